import { afterEach, beforeEach, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { newSopDocument } from "../guides/derived";
import { callTool } from "./agentTesting";
import { forgetAvailability } from "./backend";
import { exportFileName } from "./guideFileTools";

let native: ScriptedBridge;
let drafts: Map<string, { id: string; revision: number; document: unknown }>;
let written: { name: string; fileName: string; size: number }[];

const guide = (title: string, blocks: unknown[]) => ({ ...newSopDocument({ title }), blocks });
const view = (draft: { id: string; revision: number; document: unknown }) => ({
  ...draft,
  capture: { status: "done" },
  createdAt: 0,
  dir: `/sops/${draft.id}`,
  assetsDir: `/sops/${draft.id}/assets`,
});

beforeEach(() => {
  forgetAvailability();
  native = installScriptedBridge();
  drafts = new Map([["a1b2-c3", { id: "a1b2-c3", revision: 4, document: guide("Pay an invoice", [{ id: "s1", kind: "step", text: "Open **Billing**" }]) }]]);
  written = [];
  native.answer("account", { value: { signedIn: false } });
  native.answer("get_settings", { value: { webUrl: "" } });
  native.answer("sop_cloud_link", { value: null });
  native.answer("list_sop_drafts", () => [...drafts.values()].map(view));
  native.answer("get_sop_draft", (payload) => {
    const draft = drafts.get((payload as { id: string }).id);
    if (!draft) throw "Unknown guide";
    return view(draft);
  });
  native.answer("agent_create_sop", () => {
    drafts.set("new-1", { id: "new-1", revision: 0, document: null });
    return { id: "new-1" };
  });
  native.answer("agent_save_sop", (payload) => {
    const { id, document, expectedRevision } = payload as { id: string; document: unknown; expectedRevision: number };
    const draft = drafts.get(id)!;
    if (draft.revision !== expectedRevision) throw "This guide changed.";
    Object.assign(draft, { document, revision: draft.revision + 1 });
    return draft.revision;
  });
  native.answer("write_sop_export", (payload) => {
    const { id, fileName, contents } = payload as { id: string; fileName: string; contents: string };
    written.push({ name: "text", fileName, size: contents.length });
    return `/sops/${id}/exports/${fileName}`;
  });
  native.answer("write_sop_export_file", (payload, headers) => {
    const fileName = (headers as Record<string, string>)["file-name"] ?? "";
    written.push({ name: "file", fileName, size: (payload as Uint8Array).byteLength });
    return `/sops/exports/${fileName}`;
  });
});

afterEach(() => removeBridge());

it("exports text and file formats into the guide's exports folder, and refuses other formats", async () => {
  const text = await callTool("sop_export", { sopId: "a1b2-c3", format: "markdown" });
  expect(text).toMatchObject({ sopId: "a1b2-c3", format: "markdown", imagesDir: "/sops/a1b2-c3/assets" });
  expect(text.bytes).toBeGreaterThan(0);
  const word = await callTool("sop_export", { sopId: "a1b2-c3", format: "docx" });
  expect(written.map(({ name, fileName }) => [name, fileName])).toEqual([
    ["text", expect.stringMatching(/\.md$/)],
    ["file", expect.stringMatching(/\.docx$/)],
  ]);
  expect(word.bytes).toBe(written[1]!.size);
  expect(word.bytes).toBeGreaterThan(100);
  expect(await callTool("sop_export", { sopId: "a1b2-c3", format: "pdf" })).toEqual({
    error: "format must be one of markdown, html, quorvel, json, markdown-zip, html-site, json-zip, docx.",
  });
});

it("makes export file names safe", () => {
  expect(exportFileName("../Pay: an invoice?.md", "guide.md")).toBe("Pay- an invoice-.md");
  expect(exportFileName("...", "guide.md")).toBe("guide.md");
  expect(exportFileName("x".repeat(150), "guide.md")).toHaveLength(100);
});

it("imports a file exported from a guide as its new revision, and any other as a new guide", async () => {
  expect(await callTool("sop_import", { json: "{}", path: "/tmp/a.json" })).toEqual({
    error: "Give either json (the sop.json contents) or path (a .json guide file on this computer), not both.",
  });
  expect(await callTool("sop_import", { json: "not json" })).toEqual({ error: "This file is not a Tovrenic guide (sop.json)." });
  expect(await callTool("sop_import", { json: "x".repeat(1_800_001) })).toEqual({ error: "This file is too large to import." });

  const edited = guide("Pay an invoice, again", [{ id: "s1", kind: "step", text: "Open **Invoices**" }]);
  const mine = await callTool("sop_import", { json: { format: "tovrenic.sop/v1", uid: "a1b2c3" + "0".repeat(26), document: edited } });
  expect(mine).toMatchObject({ existing: false, sopId: "new-1" });
  drafts.set("a1b2c3d4e5f60718293a4b5c6d7e8f90", { id: "a1b2c3d4e5f60718293a4b5c6d7e8f90", revision: 2, document: guide("Old", []) });
  const again = await callTool("sop_import", { json: { format: "tovrenic.sop/v1", uid: "a1b2c3d4e5f60718293a4b5c6d7e8f90", document: edited } });
  expect(again).toMatchObject({ existing: true, sopId: "a1b2c3d4e5f60718293a4b5c6d7e8f90", revision: 3, title: "Pay an invoice, again", steps: 1 });
});
