import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountView } from "../../lib/account/account";
import { startCloudAccount } from "../../lib/account/backendClient";
import { forgetSiteFeatures } from "../../lib/mcp/backend";
import { cloudSettings, installCloudAccount, removeCloudAccount } from "../../testing/cloudAccount";
import type { FakeDatabases } from "../../testing/fakeCloudDatabase";
import type { ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { CloudGuidesSection } from "./CloudGuidesSection";

let native: ScriptedBridge;
let databases: FakeDatabases;
const ada: AccountView = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: false };

beforeEach(() => {
  ({ native, databases } = installCloudAccount());
  native.answer("get_settings", { value: cloudSettings });
  native.answer("cloud_token", { value: "tok" });
  forgetSiteFeatures();
});

afterEach(() => {
  removeCloudAccount(databases);
  vi.unstubAllGlobals();
});

function features(value: unknown) {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(value), { status: 200 })));
}

async function signedIn() {
  native.answer("account", { value: ada });
  await startCloudAccount();
  await waitFor(() => expect(databases.made.length).toBe(1));
  await act(async () => void (await databases.last().authenticate()));
}

const guide = (fields: Record<string, unknown>) => ({ _id: "g1", title: "Refund", summary: "", category: "", status: "draft", access: "private", stepCount: 1, updatedAt: Date.now(), ...fields });

describe("the On Tovrenic section", () => {
  it("asks to sign in with its reason when signed out", async () => {
    native.answer("account", { value: { signedIn: false, name: null, email: null } });
    await startCloudAccount();
    render(<CloudGuidesSection onOpen={() => {}} />);
    expect(await screen.findByText("Sign in to see, edit and share the guides on Tovrenic. Everything on this computer keeps working without an account.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
  });

  it("says so when the site has guides turned off", async () => {
    features({ sop: false });
    await signedIn();
    render(<CloudGuidesSection onOpen={() => {}} />);
    expect(await screen.findByText("SOPs aren't turned on for your Tovrenic site")).toBeTruthy();
  });

  it("says the database cannot be reached instead of spinning, and lists once it answers", async () => {
    features({});
    await signedIn();
    const client = databases.last();
    render(<CloudGuidesSection onOpen={() => {}} />);
    await waitFor(() => expect(client.watchers.get("sops:list")?.size).toBe(1));
    act(() => client.setReachable(false));
    expect(screen.getByText("Could not reach Tovrenic. Trying again…")).toBeTruthy();
    act(() => client.setReachable(true));
    act(() => client.push("sops:list", [guide({})]));
    expect(await screen.findByText("Refund")).toBeTruthy();
    expect(screen.queryByText("Could not reach Tovrenic. Trying again…")).toBeNull();
  });

  it("shows archived guides only on their tab, restores them and offers no link without a token", async () => {
    features({});
    await signedIn();
    const client = databases.last();
    const mutation = vi.fn(async () => null);
    client.mutation = mutation as never;
    render(
      <>
        <CloudGuidesSection onOpen={() => {}} />
        <Toaster />
      </>,
    );
    await waitFor(() => expect(client.watchers.get("sops:list")?.size).toBe(1));
    act(() => client.push("sops:list", [guide({ status: "archived", publishedVersion: 2, unpublishedChanges: true, shareToken: null })]));
    expect(await screen.findByText("No guides match")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Archived" }));
    expect(screen.getByText("v2 · edited")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Guide actions" }));
    expect(screen.queryByRole("menuitem", { name: "Copy link" })).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: "Restore" }));
    await waitFor(() => expect(mutation).toHaveBeenCalledWith("sops:setArchived", { sopId: "g1", archived: false }));
    expect(await screen.findByText("Guide restored")).toBeTruthy();
  });

  it("opens a new guide, and tells a failed creation", async () => {
    features({});
    await signedIn();
    const client = databases.last();
    const opened: string[] = [];
    client.mutation = vi.fn(async () => ({ sopId: "new1" })) as never;
    render(
      <>
        <CloudGuidesSection onOpen={(id) => opened.push(id)} />
        <Toaster />
      </>,
    );
    await waitFor(() => expect(client.watchers.get("sops:list")?.size).toBe(1));
    act(() => client.push("sops:list", []));
    expect(await screen.findByText("Write your first guide")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New guide" }));
    await waitFor(() => expect(opened).toEqual(["new1"]));
    client.mutation = vi.fn(async () => {
      throw new Error("");
    }) as never;
    fireEvent.click(screen.getByRole("button", { name: "New guide" }));
    expect(await screen.findByText("The guide could not be created.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "New guide" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
