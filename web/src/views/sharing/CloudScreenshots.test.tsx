import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { startCloudAccount } from "../../lib/account/backendClient";
import { cloudSettings, installCloudAccount, removeCloudAccount } from "../../testing/cloudAccount";
import type { FakeDatabases } from "../../testing/fakeCloudDatabase";
import type { ScriptedBridge } from "../../testing/scriptedBridge";
import { Toaster } from "../../shell/Toaster";
import { CloudScreenshots, cloudOnlyScreenshots } from "./CloudScreenshots";

let native: ScriptedBridge;
let databases: FakeDatabases;

const ada = { signedIn: true, name: "Ada", email: "ada@example.com", organizationsEnabled: false, organizations: [], activeOrgId: null };
const token = "0123456789abcdef01234567";
const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 9, 9]);
const calls = (name: string) => native.calls.filter((call) => call.name === name);

const shots = [
  { _id: "shot1", title: "Invoice form", shareToken: token, shared: true, url: "https://storage/1" },
  { _id: "shot2", title: "Kept here", shareToken: "ffffffffffffffffffffffff", shared: true, url: "https://storage/2" },
  { _id: "shot3", title: "Private one", shareToken: "aaaaaaaaaaaaaaaaaaaaaaaa", shared: false, url: "https://storage/3" },
];

async function show(bytesOf: Record<string, Uint8Array>) {
  native.answer("get_settings", { value: cloudSettings });
  native.answer("account", { value: ada });
  native.answer("list_screenshots", { value: [{ path: "/shots/a.png", shareUrl: "https://app.example/s/ffffffffffffffffffffffff" }] });
  native.answer("cloud_screenshot_image", (payload) => bytesOf[(payload as { screenshotId: string }).screenshotId].slice().buffer);
  await startCloudAccount();
  await waitFor(() => expect(databases.made.length).toBeGreaterThan(0));
  render(
    <>
      <CloudScreenshots />
      <Toaster />
    </>,
  );
  act(() => databases.last().push("screenshots:list", shots));
  await screen.findByText("Invoice form");
}

beforeEach(() => {
  ({ native, databases } = installCloudAccount());
});

afterEach(() => {
  removeCloudAccount(databases);
  vi.unstubAllGlobals();
});

describe("screenshots only on Tovrenic", () => {
  it("lists those without a copy on this computer", () => {
    const none = { links: [], cloudIds: [] };
    const ids = (local: { links: string[]; cloudIds: string[] }) => cloudOnlyScreenshots(shots, local).map((shot) => shot._id);
    expect(ids({ links: ["https://app.example/s/ffffffffffffffffffffffff"], cloudIds: [] })).toEqual(["shot1", "shot3"]);
    // A copy made from the cloud screenshot counts whether or not it has (or kept) a link.
    expect(ids({ links: [], cloudIds: ["shot3", "shot1"] })).toEqual(["shot2"]);
    expect(cloudOnlyScreenshots([{ title: "no id" }, null, { _id: "x" }], none).map((shot) => [shot._id, shot.title])).toEqual([["x", "Screenshot"]]);
    expect(cloudOnlyScreenshots(null, none)).toEqual([]);
  });

  it("copies the recognised text of the cloud image", async () => {
    native.answer("recognize_text_bytes", { value: { text: "Total 42.00\n", lines: [] } });
    await show({ shot1: png });
    expect(screen.queryByText("Kept here")).toBeNull();
    fireEvent.click(document.querySelector('[data-cloud-screenshot="shot1"] button')!);
    await screen.findByText("Text copied");
    expect(calls("cloud_screenshot_image").map((call) => call.payload)).toEqual([{ screenshotId: "shot1" }]);
    expect(new Uint8Array(calls("recognize_text_bytes")[0].payload as ArrayBuffer)).toEqual(png);
    expect(calls("copy_text").map((call) => call.payload)).toEqual([{ text: "Total 42.00" }]);
  });

  it("stores a PNG copy with its link, then opens the editor on it", async () => {
    native.answer("save_cloud_screenshot", { value: { path: "/shots/Invoice form.png" } });
    await show({ shot1: png, shot3: jpeg });
    fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    await waitFor(() => expect(calls("open_screenshot_editor")).toHaveLength(1));
    const saved = calls("save_cloud_screenshot")[0];
    expect(new Uint8Array(saved.payload as ArrayBuffer)).toEqual(png);
    expect(decodeURIComponent(saved.headers!["x-title"])).toBe("Invoice form");
    expect(decodeURIComponent(saved.headers!["x-share-url"])).toBe(`https://app.example/s/${token}`);
    expect(saved.headers!["x-cloud-id"]).toBe("shot1");
    expect(calls("open_screenshot_editor")[0].payload).toEqual({ path: "/shots/Invoice form.png" });
    // The copy stands for it from now on: no second Edit of the same screenshot.
    await waitFor(() => expect(screen.queryByText("Invoice form")).toBeNull());

    // Another kind of picture is drawn again as PNG; one that cannot be drawn says so.
    vi.stubGlobal("createImageBitmap", async () => {
      throw new Error("undecodable");
    });
    fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    await screen.findByText("The screenshot could not be converted");
    expect(calls("save_cloud_screenshot")).toHaveLength(1);
    expect(screen.getByText("Private one")).toBeTruthy();
  });

  it("leaves out a screenshot a copy on this computer was made from, link or none", async () => {
    await show({});
    native.answer("list_screenshots", { value: [{ path: "/shots/b.png", shareUrl: null, cloudId: "shot3" }] });
    act(() => native.deliver("screenshots-changed", {}));
    await waitFor(() => expect(screen.queryByText("Private one")).toBeNull());
    expect(screen.getByText("Invoice form")).toBeTruthy();
    expect(screen.getByText("Kept here")).toBeTruthy();
  });
});
