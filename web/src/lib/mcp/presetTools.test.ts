import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { callTool as call } from "./agentTesting";
import { forgetAvailability } from "./backend";
import { presetTools, templateSummary, uniqueVersionName, type PresetBackend } from "./presetTools";

let native: ScriptedBridge;
let stored: Record<string, unknown>;
let captionTrack: unknown;
let signedIn: boolean;
let templates: Record<string, unknown>;

const mainState = {
  version: 2,
  trim: { startMs: 0, endMs: 10_000 },
  cuts: [{ id: "c1", startMs: 4000, endMs: 5000 }],
  textOverlays: [{ id: "t1", text: "Plain words", startMs: 0, endMs: 2000, x: 0.95, y: 0.95 }],
};

beforeEach(() => {
  forgetAvailability();
  signedIn = true;
  captionTrack = null;
  templates = {};
  native = installScriptedBridge();
  native.answer("account", () => ({ signedIn }));
  native.answer("get_settings", { value: { webUrl: "" } });
  stored = {
    id: "p1",
    title: "Demo",
    status: "ready",
    mode: "screen",
    durationMs: 10_000,
    files: { screen: "/videos/p1/screen.mp4" },
    editRevision: 5,
    editState: mainState,
    zoomEffects: [],
    versions: [{ id: "v-abc123def0", name: "TikTok", editRevision: 1 }],
  };
  native.answer("get_project", () => stored);
  native.answer("get_caption_track", () => captionTrack);
  native.answer("save_caption_track", (payload) => {
    captionTrack = (payload as { track: unknown }).track;
    return null;
  });
  native.answer("get_transcript", { reject: new Error("No transcript") });
  native.answer("create_versions", (payload) => {
    const { versions } = payload as { versions: Record<string, unknown>[] };
    stored = { ...stored, versions: [...(stored.versions as unknown[]), ...versions] };
    return stored;
  });
  native.answer("media_cloud_call", (payload) => {
    const { call: name, args } = payload as { call: string; args: Record<string, unknown> | null };
    if (name === "templateGet") return { ok: true, value: templates[String(args?.templateId)] ?? null };
    if (name === "templateSave") return { ok: true, value: { templateId: "tpl-new" } };
    if (name === "templateList") return { ok: true, value: Object.entries(templates).map(([templateId, item]) => ({ templateId, ...(item as object) })) };
    return { ok: false, error: "not here" };
  });
});

afterEach(() => removeBridge());

const created = () =>
  native.calls.filter((entry) => entry.name === "create_versions").flatMap((entry) => (entry.payload as { versions: Record<string, unknown>[] }).versions);

describe("format presets", () => {
  it("makes a vertical version from Main named after the format, numbered when the name is taken", async () => {
    const reply = await call("timeline_apply_preset", { videoId: "p1", kind: "format", preset: "tiktok", title: "Watch\u0007 this" });
    expect(reply).toMatchObject({ videoId: "p1", name: "TikTok 2", captions: "none", preset: "tiktok", captionStyle: { preset: "bounce", burnIn: true, animated: true } });
    expect(reply.note).toBe("The version has no captions to show: this project has no transcript yet. Transcribe it, then call captions_style.");
    const [version] = created();
    expect(version).toMatchObject({ id: reply.versionId, name: "TikTok 2", kind: "version", source: { kind: "duplicate", fromVersionId: "main" } });
    expect((version!.editState as { outputAspect: string }).outputAspect).toBe("9:16");
    const texts = (version!.editState as { tracks: { type: string; items?: Record<string, unknown>[] }[] }).tracks
      .flatMap((track) => track.items ?? [])
      .filter((item) => item.kind === "text");
    // The plain text takes the Title look and moves inside the vertical safe area; the hook title is added.
    expect(texts.find((item) => item.id === "t1")).toMatchObject({ fontSize: 72, x: 1 - 0.14 - 0.12, y: 1 - 0.2 - 0.04 });
    expect(texts.find((item) => item.text === "Watch  this")).toMatchObject({ startMs: 0, endMs: 3000, fontSize: 72 });
    expect(stored.editState).toBe(mainState);
  });

  it("adds no hook title to a recording trimmed shorter than half a second", async () => {
    stored = { ...stored, editState: { ...mainState, trim: { startMs: 1000, endMs: 1400 } } };
    const reply = await call("timeline_apply_preset", { videoId: "p1", kind: "format", preset: "square", title: "Hook" });
    expect(reply.name).toBe("Square post");
    const items = (created()[0]!.editState as { tracks: { items?: { text?: string }[] }[] }).tracks.flatMap((track) => track.items ?? []);
    expect(items.some((item) => item.text === "Hook")).toBe(false);
  });

  it.each([
    [{ preset: "story" }, "preset must be one of: reel, short, tiktok, square"],
    [{ preset: "reel", captions: "plain" }, "captions must be one of: highlight, pop, karaoke, bounce, boxed, minimal"],
    [{ preset: "reel", versionId: "v-abc123def0" }, "A format preset always starts from Main; omit versionId."],
  ])("refuses %j without making a version", async (fields, message) => {
    expect(await call("timeline_apply_preset", { videoId: "p1", kind: "format", ...fields })).toEqual({ error: message });
    expect(created()).toEqual([]);
  });

  it("refuses a 51st version", async () => {
    stored = { ...stored, versions: Array.from({ length: 49 }, (_, i) => ({ id: `v-${i}`, name: `V${i}` })) };
    expect(await call("timeline_apply_preset", { videoId: "p1", kind: "format", preset: "reel" })).toEqual({
      error: "A recording can have up to 50 versions, Main included (this one has 50).",
    });
  });

  it.each<[string, string[], string]>([
    ["Reel", [], "Reel"],
    ["Reel", ["main", "reel"], "Reel 2"],
    ["Reel", ["Reel", "REEL 2", "Reel 3"], "Reel 4"],
    ["x".repeat(80), ["x".repeat(80)], `${"x".repeat(78)} 2`],
  ])("names %s after %j as %s", (wanted, taken, name) => {
    expect(uniqueVersionName(wanted, taken)).toBe(name);
  });
});

describe("templates", () => {
  beforeEach(() => {
    templates["tpl-1"] = {
      name: "Bold vertical",
      look: {
        version: 1,
        outputAspect: "9:16",
        textLooks: [{ lookId: "callout", fontSize: 40, color: "#0f172a", background: "#fde047" }],
        transition: { type: "whip", durationMs: 300 },
        stickers: ["arrow", "🔥"],
      },
    };
  });

  it("applies a template as a new version and leaves Main unchanged", async () => {
    const before = JSON.stringify(stored.editState);
    const reply = await call("template_apply", { videoId: "p1", templateId: "tpl-1" });
    expect(reply).toMatchObject({ videoId: "p1", name: "Bold vertical", captions: "none", templateId: "tpl-1" });
    const state = created()[0]!.editState as Record<string, unknown>;
    expect(state).toMatchObject({ outputAspect: "9:16", transitions: { type: "whip", durationMs: 300 }, look: { stickerSet: ["arrow", "🔥"] } });
    expect(JSON.stringify(stored.editState)).toBe(before);
    expect(native.calls.some((entry) => entry.name === "agent_save_edits")).toBe(false);
  });

  it.each<[string, () => void, object, string]>([
    ["signed out", () => (signedIn = false), { templateId: "tpl-1" }, "Sign in to Tovrenic (Share) to use templates. Templates are saved in your Tovrenic library."],
    ["an unknown template", () => {}, { templateId: "tpl-9" }, "Template not found: tpl-9. template_list lists the templates you can use."],
    ["a blank id", () => {}, { templateId: "  " }, "templateId is required"],
    ["a template without a look", () => (templates["tpl-1"] = { name: "Empty" }), { templateId: "tpl-1" }, "A template needs a look."],
  ])("refuses %s without making a version", async (_what, arrange, args, message) => {
    arrange();
    expect(await call("template_apply", { videoId: "p1", ...args })).toEqual({ error: message });
    expect(created()).toEqual([]);
  });

  it("saves this video's look to the account and lists templates with their summaries", async () => {
    const saved = await call("template_save", { videoId: "p1", name: "  Mine  " });
    expect(saved).toMatchObject({ templateId: "tpl-new", name: "Mine", summary: "1 text look", from: { videoId: "p1", versionId: "main", versionName: "Main" } });
    const sent = native.calls.find((entry) => entry.name === "media_cloud_call" && (entry.payload as { call: string }).call === "templateSave");
    expect((sent!.payload as { args: { look: { textLooks: unknown[] } } }).args.look.textLooks).toEqual([{ fontSize: 32, color: "#ffffff", background: "#0f172acc" }]);
    const listed = await call("template_list", {});
    expect(listed.templates).toEqual([
      expect.objectContaining({ templateId: "tpl-1", name: "Bold vertical", summary: "9:16 · 1 text look · whip transitions · 2 stickers", mine: false, ownerName: null }),
    ]);
  });

  it.each<[Record<string, unknown>, string]>([
    [{}, "Default look"],
    [{ captionStyle: { preset: "karaoke", burnIn: true, animated: true }, stickers: ["new"] }, "karaoke captions · 1 sticker"],
    [{ captionStyle: { preset: "minimal", burnIn: true } }, "plain captions"],
  ])("summarises %j as %s", (look, summary) => {
    expect(templateSummary(look)).toBe(summary);
  });
});

describe("caption style", () => {
  const track = (style: object = {}) => ({ language: "en", revision: 4, cues: [{ id: "c1", startMs: 0, endMs: 1000, text: "Hello there", words: [] }], style });

  it("turns the animation off with plain, keeping the words, one revision up", async () => {
    captionTrack = track({ preset: "karaoke", animated: true, burnIn: true, lines: 2 });
    const reply = await call("captions_style", { videoId: "p1", preset: "plain" });
    expect(reply).toMatchObject({ versionId: "main", captions: "track" });
    expect(reply.style.animated).toBeUndefined();
    expect(captionTrack).toMatchObject({ revision: 5, cues: [{ text: "Hello there" }] });
  });

  it("turns an animated preset on with the editor's defaults for animation", async () => {
    captionTrack = track();
    const reply = await call("captions_style", { videoId: "p1", preset: "bounce", outlineColor: "#FF0000" });
    expect(reply.style).toMatchObject({
      preset: "bounce",
      animated: true,
      burnIn: true,
      lines: 2,
      wordsPerLine: 3,
      weight: 800,
      backgroundColor: "transparent",
      outlineColor: "#ff0000",
      outlineWidth: 3,
      shadow: true,
    });
  });

  it("changes only a version's own style, not the track's", async () => {
    captionTrack = track({ preset: "minimal" });
    const before = JSON.stringify(captionTrack);
    native.answer("update_version", () => stored);
    const reply = await call("captions_style", { videoId: "p1", versionId: "v-abc123def0", position: "top" });
    expect(reply).toMatchObject({ versionId: "v-abc123def0", versionName: "TikTok", captions: "track", style: { position: "top" } });
    const update = native.calls.find((entry) => entry.name === "update_version")!.payload as { patch?: { captionStyle: object } };
    expect(JSON.stringify(update)).toContain('"position":"top"');
    expect(JSON.stringify(captionTrack)).toBe(before);
  });

  it.each([
    [{ preset: "wild" }, "preset must be one of: highlight, pop, karaoke, bounce, boxed, minimal, plain"],
    [{ lines: 4 }, "lines must be a whole number from 1 to 3"],
    [{ fontScale: 3 }, "fontScale must be from 0.5 to 2"],
    [{ textColor: "transparent" }, "textColor must be a hex colour such as #ffffff"],
    [{ backgroundColor: "red" }, "backgroundColor must be a hex colour such as #ffffff, or transparent"],
    [{ createFromTranscript: "yes" }, "Invalid arguments for captions_style: createFromTranscript must be true or false, not a string."],
    [{ createFromTranscript: false }, "This video has no captions yet. Pass createFromTranscript: true to make them from its transcript."],
    [{}, "This video has no captions and no transcript to make them from. Transcribe it in Tovrenic first."],
  ])("refuses %j", async (args, message) => {
    expect(await call("captions_style", { videoId: "p1", ...args })).toEqual({ error: message });
  });
});

describe("a backend without social presets", () => {
  const tools = presetTools<PresetBackend>();
  it.each([
    ["timeline_apply_preset", { videoId: "p1", kind: "format", preset: "reel" }],
    ["template_save", { videoId: "p1", name: "Look" }],
    ["template_list", {}],
    ["template_apply", { templateId: "tpl-1", videoId: "p1" }],
    ["captions_style", { videoId: "p1", preset: "pop" }],
  ])("%s says the server has none", async (name, args) => {
    await expect((async () => tools.get(name)!.call({}, args))()).rejects.toThrow("Social presets are not available on this Tovrenic server.");
  });
});
