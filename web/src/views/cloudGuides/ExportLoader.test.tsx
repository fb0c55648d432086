// The cloud guide editor's export: what it reads from Tovrenic and what the backup's sop.json says,
// so that importing the backup again finds the same guide.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { unzipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudDatabase } from "../../lib/cloud/cloudDatabase";
import type { CloudGuideHost } from "../../lib/cloudGuides/host";
import { cloudGuideRecord } from "../../lib/cloudGuides/records";
import { newSopDocument } from "../../lib/guides/derived";
import { clearToasts } from "../../shell/toast";
import { Toaster } from "../../shell/Toaster";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { ExportLoader } from "./CloudGuideDialogs";

let native: ScriptedBridge;
const uid = "0123456789abcdef0123456789abcdef";

const step = (text: string) => ({ id: "step-aaaaaaaaaaaa", kind: "step", text });
const draftDocument = newSopDocument({ title: "Refunds", blocks: [step("Open the order, then refund")] as never });
const publishedDocument = newSopDocument({ title: "Refunds", blocks: [step("Open the order")] as never });

function show(fields: Record<string, unknown> = {}) {
  const query = vi.fn(async (_name: string, args: { draft: boolean }) =>
    args.draft ? { document: draftDocument, version: null, assetUrls: {} } : { document: publishedDocument, version: 3, assetUrls: {} },
  );
  const client = { watch: () => () => {}, query, mutation: vi.fn(), action: vi.fn(), close: async () => {} } as unknown as CloudDatabase;
  const host: CloudGuideHost = { fetchImage: () => new Promise(() => {}), uploadImage: vi.fn(), recognizeText: async () => [], videoFrames: false };
  const record = cloudGuideRecord({ _id: "g1", uid, revision: 7, publishedVersion: 3, publishedRevision: 5, document: draftDocument, assetUrls: {}, ...fields })!;
  const saveFirst = vi.fn(async () => {});
  render(
    <>
      <ExportLoader client={client} sopId="g1" record={record} host={host} saveFirst={saveFirst} onClose={() => {}} />
      <Toaster />
    </>,
  );
  return { query, saveFirst };
}

// Runs the backup export and answers its file name and the sop.json inside it.
async function backup(): Promise<{ name: string; manifest: Record<string, unknown> }> {
  const before = native.calls.filter((call) => call.name === "save_export_file").length;
  const button = (await screen.findByRole("button", { name: /^Tovrenic backup/ })) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  fireEvent.click(button);
  await waitFor(() => expect(native.calls.filter((call) => call.name === "save_export_file").length).toBe(before + 1));
  const saved = native.calls.filter((call) => call.name === "save_export_file")[before];
  const bytes = new Uint8Array(await new Blob([saved.payload as BlobPart]).arrayBuffer());
  const entries = unzipSync(bytes);
  const manifestName = Object.keys(entries).find((entry) => entry.endsWith("sop.json"));
  expect(manifestName, Object.keys(entries).join(", ")).toBeTruthy();
  const manifest = JSON.parse(new TextDecoder().decode(entries[manifestName!])) as Record<string, unknown>;
  // The export is over once its button can be pressed again.
  await waitFor(() => expect((screen.getByRole("button", { name: /^Tovrenic backup/ }) as HTMLButtonElement).disabled).toBe(false));
  return { name: decodeURIComponent(saved.headers!["x-file-name"]), manifest };
}

beforeEach(() => {
  native = installScriptedBridge();
  native.answer("save_export_file", { value: "/home/u/Downloads/refunds.zip" });
});

afterEach(() => {
  cleanup();
  clearToasts();
  removeBridge();
});

describe("exporting a cloud guide", () => {
  it("names the guide by its own uid, so an import of the backup finds it again", async () => {
    const { query, saveFirst } = show();
    const { manifest } = await backup();
    expect(query.mock.calls).toEqual([["sops:exportData", { sopId: "g1", draft: true }]]);
    expect(saveFirst).toHaveBeenCalledTimes(1);
    expect(manifest.uid).toBe(uid);
    expect(manifest.revision).toBe(7);
  });

  it("exports the published version when the owner chooses it, and the draft again after", async () => {
    const { query, saveFirst } = show();
    const draft = await backup();
    expect(draft.name).toBe("refunds-draft-tovrenic.zip");
    expect(draft.manifest.publishedVersion).toBeNull();
    expect(screen.getByText("Backup downloaded")).toBeTruthy();
    expect(screen.getByText("Includes unpublished changes")).toBeTruthy();

    fireEvent.click(screen.getByRole("radio", { name: "Published v3" }));
    await waitFor(() => expect(query).toHaveBeenCalledTimes(2));
    await waitFor(() => expect((screen.getByRole("radio", { name: "Published v3" }) as HTMLInputElement).disabled).toBe(false));
    const published = await backup();
    expect(query.mock.calls[1]).toEqual(["sops:exportData", { sopId: "g1", draft: false }]);
    expect(saveFirst).toHaveBeenCalledTimes(1);
    expect(published.name).toBe("refunds-v3-tovrenic.zip");
    expect(published.manifest).toMatchObject({ uid, revision: 5, publishedVersion: 3 });
    expect(JSON.stringify(published.manifest.document)).toContain('"Open the order"');

    fireEvent.click(screen.getByRole("radio", { name: /Current draft/ }));
    await waitFor(() => expect(query).toHaveBeenCalledTimes(3));
    await waitFor(() => expect(saveFirst).toHaveBeenCalledTimes(2));
    await waitFor(() => expect((screen.getByRole("radio", { name: /Current draft/ }) as HTMLInputElement).disabled).toBe(false));
    expect(JSON.stringify((await backup()).manifest.document)).toContain("then refund");
  });

  it("offers no published version before the first publish", async () => {
    show({ publishedVersion: null, publishedRevision: null });
    await screen.findByRole("button", { name: /^Tovrenic backup/ });
    expect((screen.getByRole("radio", { name: "Not published" }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByText("Includes unpublished changes")).toBeNull();
  });

  it("falls back to the guide's id for a guide that has no uid", async () => {
    show({ uid: null });
    expect((await backup()).manifest.uid).toBe("g1");
  });
});

