import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../../testing/scriptedBridge";
import { resetAccountForTests, startAccount } from "../../../lib/account/account";
import { forgetSiteFeaturesForTests } from "../../../lib/guides/cloudPublish";
import { normalizeSopDocument, type SopDocument } from "../../../lib/guides/document";
import { sopFingerprint, type SopCloudLink } from "../../../lib/guides/upload";
import { clearToasts } from "../../../shell/toast";
import { Toaster } from "../../../shell/Toaster";
import { SopCloudToolbar } from "./SopCloudToolbar";

let native: ScriptedBridge;
const document = normalizeSopDocument({ version: 1, title: "Pay", blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: "Open" }] }) as SopDocument;
const link = (fields: Partial<SopCloudLink> = {}): SopCloudLink => ({
  convexUrl: "c",
  sopId: "sop1",
  uid: "u",
  revision: 8,
  assets: {},
  uploadedAt: 1,
  url: "https://site.test/sops/sop1",
  fingerprint: sopFingerprint(document),
  ...fields,
});
const sopCalls = () => native.calls.filter((call) => call.name === "editor_sop_call").map((call) => call.payload as { call: string; args: Record<string, unknown> });

beforeEach(() => {
  native = installScriptedBridge();
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 200 })));
  native.answer("get_settings", { value: { webUrl: "https://site.test", convexUrl: "c", organizations: true } });
  native.answer("editor_sop_call", (payload) => {
    const { call } = payload as { call: string };
    if (call === "get") return { _id: "sop1", revision: 8, publishedVersion: 3, publishedRevision: 7, access: "private", shareToken: "t" };
    if (call === "publish") return { version: 4 };
    return null;
  });
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
  resetAccountForTests();
  forgetSiteFeaturesForTests();
  vi.unstubAllGlobals();
});

async function signIn(view: Record<string, unknown> = {}) {
  resetAccountForTests();
  const account = { signedIn: true, name: "Ada", email: "ada@example.com", ...view };
  native.answer("account", { value: account });
  native.answer("refresh_account", { value: account });
  await act(async () => {
    await startAccount();
  });
}

function toolbar(cloud: SopCloudLink, upload = vi.fn(async () => null as SopCloudLink | null)) {
  render(
    <>
      <SopCloudToolbar document={document} link={cloud} site="on" upload={upload} disabled={false} />
      <Toaster />
    </>,
  );
  return upload;
}

describe("the review screen's cloud toolbar", () => {
  it("publishes local changes only after the upload, with the new link's revision", async () => {
    await signIn();
    const upload = toolbar(link({ fingerprint: "0000000000000000" }), vi.fn(async () => link({ revision: 9 })));
    await screen.findByText("Published v3 · changes not published");
    fireEvent.click(screen.getByRole("button", { name: "Publish" }));
    fireEvent.click(await screen.findByRole("button", { name: "Update and publish" }));
    await screen.findByText("Published v4");
    expect(upload).toHaveBeenCalledTimes(1);
    expect(sopCalls().find((call) => call.call === "publish")).toEqual({ call: "publish", args: { sopId: "sop1", expectedRevision: 9 } });
  });

  // As on the review screen, the upload's new link replaces the toolbar's link while the publish
  // that follows it is still running.
  it("keeps its dialog through the upload it makes: one publish, and the note survives a failure", async () => {
    await signIn();
    const publishes: Array<{ resolve(value: unknown): void; reject(error: unknown): void }> = [];
    native.answer("editor_sop_call", (payload) => {
      const { call } = payload as { call: string };
      if (call === "get") return { _id: "sop1", revision: 9, publishedVersion: 3, publishedRevision: 7, access: "private", shareToken: "t" };
      if (call === "publish") return new Promise((resolve, reject) => publishes.push({ resolve, reject }));
      return null;
    });
    function Host() {
      const [current, setCurrent] = useState(link({ fingerprint: "0000000000000000" }));
      const upload = async () => {
        const next = link({ revision: 9 });
        setCurrent(next);
        return next;
      };
      return <SopCloudToolbar document={document} link={current} site="on" upload={upload} disabled={false} />;
    }
    render(
      <>
        <Host />
        <Toaster />
      </>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Publish" }));
    const dialog = await screen.findByRole("dialog", { name: "Publish v4" });
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "New first step" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Update and publish" }));
    await waitFor(() => expect(publishes).toHaveLength(1));
    // The record of the new revision has been read; the same dialog is still the one on screen.
    await waitFor(() => expect(sopCalls().filter((call) => call.call === "get").length).toBeGreaterThan(1));
    await act(async () => {});
    expect(screen.getByRole("dialog", { name: "Publish v4" })).toBe(dialog);
    for (const button of within(dialog).getAllByRole("button", { name: /publish/i })) expect(button).toHaveProperty("disabled", true);
    fireEvent.click(within(dialog).getAllByRole("button", { name: /publish/i })[0]);
    expect(publishes).toHaveLength(1);

    await act(async () => publishes[0].reject("Tovrenic request failed (network down)"));
    await screen.findByText("Tovrenic request failed (network down)");
    expect(screen.getByRole("dialog", { name: "Publish v4" })).toBe(dialog);
    expect((within(dialog).getByRole("textbox") as HTMLTextAreaElement).value).toBe("New first step");
    expect(sopCalls().filter((call) => call.call === "publish").map((call) => call.args)).toEqual([
      { sopId: "sop1", expectedRevision: 9, changeNote: "New first step" },
    ]);
  });

  it("stops when the upload yields nothing", async () => {
    await signIn();
    toolbar(link({ fingerprint: "0000000000000000" }));
    fireEvent.click(await screen.findByRole("button", { name: "Publish" }));
    fireEvent.click(await screen.findByRole("button", { name: "Update and publish" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Update and publish" })).toHaveProperty("disabled", false));
    expect(sopCalls().some((call) => call.call === "publish")).toBe(false);
    expect(screen.getByRole("dialog", { name: "Publish v4" })).toBeTruthy();
  });

  it("hides itself for a guide uploaded under another organization", async () => {
    await signIn({ organizationsEnabled: true, organizations: [{ id: "o1", name: "One", slug: null, role: "admin", imageUrl: null }], activeOrgId: "o1" });
    const { container } = render(<SopCloudToolbar document={document} link={link({ orgId: "o2" })} site="on" upload={async () => null} disabled={false} />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(container.textContent).toBe("");
    cleanup();
    toolbar(link({ orgId: "o1" }));
    await screen.findByText("Published v3 · changes not published");
  });
});
