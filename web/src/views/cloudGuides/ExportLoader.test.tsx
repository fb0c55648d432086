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
  fireEvent.click(await screen.findByRole("button", { name: /^Tovrenic backup/ }));
  await waitFor(() => expect(native.calls.filter((call) => call.name === "save_export_file").length).toBe(before + 1));
  const saved = native.calls.filter((call) => call.name === "save_export_file")[before];
  const bytes = new Uint8Array(await new Blob([saved.payload as BlobPart]).arrayBuffer());
  const entries = unzipSync(bytes);
  const manifestName = Object.keys(entries).find((entry) => entry.endsWith("sop.json"));
  expect(manifestName, Object.keys(entries).join(", ")).toBeTruthy();
  const manifest = JSON.parse(new TextDecoder().decode(entries[manifestName!])) as Record<string, unknown>;
  await screen.findByText("Backup downloaded");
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

  it("falls back to the guide's id for a guide that has no uid", async () => {
    show({ uid: null });
    expect((await backup()).manifest.uid).toBe("g1");
  });
});

