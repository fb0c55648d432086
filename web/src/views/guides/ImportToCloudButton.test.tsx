import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountView } from "../../lib/account/account";
import { startCloudAccount } from "../../lib/account/backendClient";
import { cloudSettings, installCloudAccount, removeCloudAccount } from "../../testing/cloudAccount";
import type { FakeDatabases } from "../../testing/fakeCloudDatabase";
import type { ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { ImportToCloudButton } from "./ImportToCloudButton";

let native: ScriptedBridge;
let databases: FakeDatabases;
const ada: AccountView = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: false };

beforeEach(async () => {
  ({ native, databases } = installCloudAccount());
  native.answer("get_settings", { value: cloudSettings });
  native.answer("cloud_token", { value: "tok" });
  native.answer("account", { value: ada });
  await startCloudAccount();
  await waitFor(() => expect(databases.made.length).toBe(1));
  await act(async () => void (await databases.last().authenticate()));
});

afterEach(() => removeCloudAccount(databases));

const guideJson = (title: string) =>
  new File([JSON.stringify({ version: 1, title, blocks: [] })], "sop.json", { type: "application/json" });

describe("the Import button of the guides on Tovrenic", () => {
  it("names what it takes, and imports a file dropped on it as one chosen", async () => {
    const mutation = vi.fn(async () => {
      throw new Error("Tovrenic is busy");
    });
    databases.last().mutation = mutation as never;
    render(
      <>
        <ImportToCloudButton onImported={() => {}} />
        <Toaster />
      </>,
    );
    const button = screen.getByText("Import");
    expect(button.getAttribute("title")).toBe("Import a Tovrenic guide (.zip or sop.json)");

    const notAGuide = new File(["hello"], "notes.txt", { type: "text/plain" });
    fireEvent.drop(button, { dataTransfer: { files: [notAGuide], types: ["Files"] } });
    expect(await screen.findByText("This is not a Tovrenic guide. Choose a .zip exported from Tovrenic or a sop.json.")).toBeTruthy();
    expect(mutation).not.toHaveBeenCalled();

    fireEvent.drop(button, { dataTransfer: { files: [guideJson("Refunds")], types: ["Files"] } });
    await waitFor(() => expect(mutation).toHaveBeenCalledWith("sops:create", expect.objectContaining({ title: "Refunds" })));
    expect(await screen.findByText("Tovrenic is busy")).toBeTruthy();
  });
});
