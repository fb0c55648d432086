import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { newSopDocument } from "../guides/derived";
import { callTool, levelsAt } from "./agentTesting";
import { forgetAvailability } from "./backend";

// A draft store as the native guide commands keep it: revisions checked on every save.
interface Draft {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  revision: number;
  document: unknown;
  capture: Record<string, unknown>;
}

let native: ScriptedBridge;
let drafts: Map<string, Draft>;
let saves: { id: string; summary: string; expectedRevision: number }[];

const all = levelsAt;
const view = (draft: Draft) => ({ ...draft, stepCount: 0, apps: [], dir: `/sops/${draft.id}`, assetsDir: `/sops/${draft.id}/assets` });

const step = (id: string, text: string, extra: object = {}) => ({ id, kind: "step", text, ...extra });
const guide = (title: string, blocks: unknown[]) => ({ ...newSopDocument({ title }), blocks });

function addDraft(id: string, document: unknown, extra: Partial<Draft> = {}) {
  drafts.set(id, { id, title: "", createdAt: 0, updatedAt: 0, revision: 3, document, capture: { status: "done" }, ...extra });
}

beforeEach(() => {
  forgetAvailability();
  native = installScriptedBridge();
  drafts = new Map();
  saves = [];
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
    addDraft("new-1", null, { revision: 0 });
    return { id: "new-1" };
  });
  native.answer("agent_save_sop", (payload) => {
    const { id, document, expectedRevision, summary } = payload as { id: string; document: { title: string }; expectedRevision: number; summary: string };
    const draft = drafts.get(id)!;
    if (draft.revision !== expectedRevision) throw `This guide changed (now at revision ${draft.revision}).`;
    saves.push({ id, summary, expectedRevision });
    Object.assign(draft, { document, title: document.title, revision: draft.revision + 1 });
    return draft.revision;
  });
  native.answer("agent_delete_sop", (payload) => {
    drafts.delete((payload as { id: string }).id);
    return null;
  });
});

afterEach(() => removeBridge());

const call = callTool;

describe("guide tools", () => {
  it("lists the drafts filtered by title and sorted as asked, cut to the limit", async () => {
    addDraft("a", guide("Alpha", []), { title: "Alpha setup", createdAt: 1, updatedAt: 9 });
    addDraft("b", guide("Beta", []), { title: "beta SETUP", createdAt: 2, updatedAt: 5 });
    addDraft("c", guide("Gamma", []), { title: "Gamma", createdAt: 3, updatedAt: 1 });
    const ids = async (args: object) => ((await call("sop_list", args)) as { sops: { sopId: string }[] }).sops.map((entry) => entry.sopId);
    expect(await ids({})).toEqual(["c", "b", "a"]);
    expect(await ids({ query: "Setup", sort: "updated" })).toEqual(["a", "b"]);
    expect(await ids({ sort: "name", limit: 2 })).toEqual(["a", "b"]);
    expect(await call("sop_list", { query: "setup", limit: 1 })).toMatchObject({ total: 2 });
  });

  it.each<[string, string, object, string]>([
    ["a bad sort", "sop_list", { sort: "size" }, "sort must be newest, oldest, updated or name."],
    ["a bad status", "sop_list", { status: "gone" }, "status must be draft, published or archived."],
    ["a fractional limit", "sop_list", { limit: 2.5 }, "limit must be a whole number from 1 to 200."],
    ["no sopId", "sop_get", {}, "sopId is required."],
    ["an unknown guide", "sop_get", { sopId: "zz" }, "Guide not found: zz. sop_list lists the guides on this computer."],
    ["no revision", "sop_update", { sopId: "g", operations: [] }, "expectedRevision is required: read the guide with sop_get first."],
    ["a negative revision", "sop_update", { sopId: "g", expectedRevision: -1, operations: [] }, "expectedRevision must be the revision number from sop_get."],
    ["no operations", "sop_update", { sopId: "g", expectedRevision: 3, operations: [] }, "operations must be a non-empty array."],
    [
      "an unknown operation",
      "sop_update",
      { sopId: "g", expectedRevision: 3, operations: [{ type: "explode" }] },
      "operations[0].type must be one of set_title, set_summary, insert_blocks, update_block, remove_blocks, move_blocks, merge_steps, split_step, regenerate_text.",
    ],
    [
      "a field a step cannot change",
      "sop_update",
      { sopId: "g", expectedRevision: 3, operations: [{ type: "update_block", id: "s1", patch: { tone: "tip", text: "x" } }] },
      "operations[0] (update_block): A step block can change text, note, description, imageHidden; not tone.",
    ],
    [
      "a missing block",
      "sop_update",
      { sopId: "g", expectedRevision: 3, operations: [{ type: "set_title", title: "T" }, { type: "remove_blocks", ids: ["nope"] }] },
      "operations[1] (remove_blocks): No block nope in this guide. Read it again with sop_get.",
    ],
    [
      "an inserted image",
      "sop_update",
      { sopId: "g", expectedRevision: 3, operations: [{ type: "insert_blocks", blocks: [{ kind: "image" }] }] },
      "operations[0] (insert_blocks): blocks[0]: images cannot be inserted directly. Use sop_add_frame for a still from a recording.",
    ],
    ["an empty title", "rename_sop", { sopId: "g", title: "   " }, "title cannot be empty."],
    ["a long title", "rename_sop", { sopId: "g", title: "x".repeat(161) }, "title can be at most 160 characters."],
  ])("refuses %s", async (_, name, args, text) => {
    addDraft("g", guide("Guide", [step("s1", "Open **Mail**")]));
    expect(await call(name, args)).toEqual({ error: text });
    expect(saves).toEqual([]);
  });

  it("builds a fresh capture into a guide once and saves it", async () => {
    addDraft("cap", null, {
      revision: 0,
      capture: {
        status: "done",
        id: "cap",
        createdAt: Date.UTC(2026, 0, 1),
        events: [{ tMs: 0, type: "click", point: { x: 5, y: 5 }, target: { label: "Save", role: "button", app: "Files" } }],
      },
    });
    const first = await call("sop_get", { sopId: "cap" });
    const second = await call("sop_get", { sopId: "cap" });
    expect(saves).toEqual([{ id: "cap", summary: "Built from the capture", expectedRevision: 0 }]);
    expect(first).toMatchObject({ sopId: "cap", revision: 1, steps: 1, uploaded: false, cloudUrl: null, mainVideoBlockId: null });
    expect(second.revision).toBe(1);
  });

  it("refuses a guide whose capture is still running", async () => {
    addDraft("live", null, { capture: { status: "capturing" } });
    expect(await call("sop_get", { sopId: "live" })).toEqual({
      error: "This guide is still being captured. Try again when the capture is finished.",
    });
  });

  it("lists pending Smart Blur suggestions by step without their text", async () => {
    const image = {
      assetId: "shot-1",
      width: 100,
      height: 80,
      viewMode: "auto",
      suggestedRedactions: [
        { id: "r1", rect: { x: 1, y: 1, width: 5, height: 5 }, kind: "email", source: "ocr" },
        { id: "r2", rect: { x: 9, y: 9, width: 5, height: 5 }, kind: "phone", source: "ocr" },
      ],
    };
    addDraft("g", guide("Guide", [step("s1", "One"), step("s2", "Two", { image })]));
    const got = await call("sop_get", { sopId: "g" });
    expect(got.pendingBlurs).toEqual([
      { stepId: "s2", step: 2, suggestions: [
          { id: "r1", kind: "email", label: "Email address" },
          { id: "r2", kind: "phone", label: "Phone number" },
        ],
      },
    ]);
    expect(got.imagePaths).toEqual({ "shot-1": "/sops/g/assets/shot-1.png" });
  });

  it("edits a guide as one revision against the revision the agent read", async () => {
    addDraft("g", guide("Guide", [step("s1", "Open **Mail**"), step("s2", "Click **Send**")]));
    const reply = await call("sop_update", {
      sopId: "g",
      expectedRevision: 3,
      operations: [
        { type: "set_title", title: "  Sending mail  " },
        { type: "insert_blocks", after: null, blocks: [{ kind: "callout", tone: "tip", text: "Have an account ready." }] },
        { type: "update_block", id: "s2", patch: { text: "Click **Send now**" } },
        { type: "move_blocks", ids: ["s1"], to: 99 },
      ],
    });
    expect(reply).toMatchObject({ sopId: "g", revision: 4, steps: 2 });
    expect(reply.insertedIds).toHaveLength(1);
    const stored = drafts.get("g")!.document as { title: string; blocks: { id: string; text: string; textEdited?: boolean }[] };
    expect(stored.title).toBe("Sending mail");
    expect(stored.blocks.map((block) => block.id)).toEqual([reply.insertedIds[0], "s2", "s1"]);
    expect(stored.blocks[1]).toMatchObject({ text: "Click **Send now**", textEdited: true });
    expect(saves).toEqual([{ id: "g", summary: "MCP: 4 change(s)", expectedRevision: 3 }]);
    // The revision read before this edit is stale now; the store refuses it and the agent sees why.
    expect(await call("sop_update", { sopId: "g", expectedRevision: 3, operations: [{ type: "set_title", title: "Again" }] })).toEqual({
      error: "This guide changed (now at revision 4).",
    });
  });

  it("creates a guide with its blocks, renames it and moves it to the Trash", async () => {
    const created = await call("sop_create", { title: "Filing", blocks: [{ kind: "step", text: "Open **Files**" }] });
    expect(created).toMatchObject({ sopId: "new-1", title: "Filing", revision: 1, steps: 1 });
    expect(saves.map((save) => save.summary)).toEqual(["Created by an AI agent"]);
    expect(await call("rename_sop", { sopId: "new-1", title: "Filing" })).toEqual({ sopId: "new-1", title: "Filing", revision: 1, changed: false });
    expect(await call("rename_sop", { sopId: "new-1", title: " Filing v2 " })).toEqual({
      sopId: "new-1",
      title: "Filing v2",
      previousTitle: "Filing",
      revision: 2,
      changed: true,
    });
    expect(await call("sop_delete", { sopId: "new-1" })).toEqual({ sopId: "new-1", title: "Filing v2", movedToTrash: true });
    expect(drafts.has("new-1")).toBe(false);
  });

  it("turns a native command that is not built yet into a tool error", async () => {
    native.answer("list_sop_drafts", { reject: "This is not available in this build yet." });
    expect(await call("sop_list", {})).toEqual({ error: "This is not available in this build yet." });
  });

  it("is refused to a token that may only read guides", async () => {
    addDraft("g", guide("Guide", []));
    const levels = { ...all("none"), sops: "read" as const };
    expect(await call("rename_sop", { sopId: "g", title: "X" }, levels)).toEqual({
      refused:
        "Permission denied: rename_sop needs Guides (SOPs): Edit, and this token has Guides (SOPs): Read. Ask the owner to change this token's permissions in Tovrenic Desktop → Settings → AI agents.",
    });
    expect(await call("sop_get", { sopId: "g" }, levels)).toMatchObject({ sopId: "g" });
  });
});

describe("guides on Tovrenic", () => {
  const image = {
    assetId: "shot-1",
    width: 100,
    height: 80,
    viewMode: "auto",
    suggestedRedactions: [{ id: "r1", rect: { x: 1, y: 1, width: 5, height: 5 }, kind: "email", source: "ocr" }],
  };

  beforeEach(() => {
    native.answer("account", { value: { signedIn: true } });
    native.answer("sop_cloud_begin", { value: { sopId: "cloud-1" } });
    native.answer("sop_cloud_asset", { value: "asset-1" });
    native.answer("sop_cloud_save", { value: { status: "saved", link: { sopId: "cloud-1", url: "https://site.example/sops/cloud-1", revision: 1, assets: {} } } });
  });

  it("refuses to upload while a suggested private detail is not blurred, and sends nothing", async () => {
    addDraft("g", guide("Guide", [step("s1", "One"), step("s2", "Two", { image })]));
    const reply = await callTool("sop_upload", { sopId: "g" });
    expect(reply.error).toBe(
      "Not uploaded: Smart Blur found 1 possible private detail that is not blurred: step 2 (Email address). The review asks the owner before uploading these; an agent cannot. Blur them with sop_blur, or ask the owner to review them in Tovrenic Desktop (SOPs on this computer). Nothing was sent.",
    );
    expect(native.calls.filter((entry) => entry.name.startsWith("sop_cloud_") && entry.name !== "sop_cloud_link")).toEqual([]);
  });

  it("uploads a clean guide with its shown images and answers its cloud copy", async () => {
    const { suggestedRedactions: _none, ...clean } = image;
    addDraft("g", guide("Guide", [step("s1", "One", { image: clean })]));
    expect(await callTool("sop_upload", { sopId: "g" })).toEqual({
      sopId: "g",
      uploaded: true,
      cloudSopId: "cloud-1",
      url: "https://site.example/sops/cloud-1",
      note: "Uploaded as a private draft on Tovrenic. Unblurred originals stayed on this computer.",
    });
    expect(native.calls.filter((entry) => entry.name === "sop_cloud_asset").map((entry) => entry.payload)).toEqual([{ id: "g", assetId: "shot-1" }]);
    const save = native.calls.find((entry) => entry.name === "sop_cloud_save")!.payload as { document: { blocks: { image: { assetId: string } }[] }; fingerprint: string };
    expect(save.document.blocks[0].image.assetId).toBe("asset-1");
    expect(save.fingerprint).toMatch(/^[0-9a-f]{16}$/);
  });

  it("refuses a stale revision before publishing, and a conflict on Tovrenic with the replace advice", async () => {
    addDraft("g", guide("Guide", [step("s1", "One")]));
    expect((await callTool("sop_publish", { sopId: "g", expectedRevision: 2 })).error).toBe(
      "This guide changed since you read it (you have revision 2, it is now 3). Read it again with sop_get and retry.",
    );
    native.answer("editor_sop_call", { reject: "This guide was changed in another tab." });
    expect((await callTool("sop_publish", { sopId: "g" })).error).toContain("call sop_upload with replace: true");
    expect((await callTool("sop_share", { sopId: "g", access: "password" })).error).toBe("access must be private or link (set a password in the app).");
  });
});
