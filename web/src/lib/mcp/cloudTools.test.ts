import { strFromU8, unzipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../testing/scriptedBridge";
import { callTool } from "./agentTesting";
import { forgetAvailability, forgetSiteFeatures } from "./backend";
import { replyErrorText } from "./cloudServices";
import { POLL_FOR_MS, STILL_MAKING } from "./voiceoverTools";

type Handler = (args: Record<string, unknown>) => unknown;

let native: ScriptedBridge;
let signedIn: boolean;
let features: Record<string, unknown> | null;
// Replies of the cloud behind the pass-through commands, by command and call name.
let cloud: Record<string, Record<string, Handler>>;

const passThrough = (command: string) => (payload: unknown) => {
  const { call, args } = payload as { call: string; args: Record<string, unknown> | null };
  const handler = cloud[command]?.[call];
  if (!handler) throw `Could not find public function for '${call}'`;
  return handler(args ?? {});
};
const ok = (value: unknown) => ({ ok: true, value });
const sent = (command: string, call?: string) =>
  native.calls
    .filter((entry) => entry.name === command && (call === undefined || (entry.payload as { call: string }).call === call))
    .map((entry) => (entry.payload as { args: unknown }).args);

const projects: Record<string, Record<string, unknown>> = {
  shared: { id: "shared", title: "Checkout bug", status: "ready", cloud: { videoId: "cv1" } },
  local: { id: "local", title: "Local demo", status: "ready", durationMs: 4000 },
};

beforeEach(() => {
  forgetAvailability();
  forgetSiteFeatures();
  native = installScriptedBridge();
  signedIn = true;
  features = { aiVoiceover: true };
  cloud = {
    media_cloud_call: { gifStatus: () => ok({ enabled: true }) },
    bug_cloud_call: {},
    doc_cloud_call: {},
  };
  native.answer("account", () => ({ signedIn }));
  native.answer("get_settings", { value: { webUrl: "https://site.example" } });
  native.answer("get_project", (payload) => {
    const found = projects[(payload as { id: string }).id];
    if (!found) throw "Unknown project";
    return found;
  });
  native.answer("get_transcript", () => null);
  for (const command of ["media_cloud_call", "bug_cloud_call", "doc_cloud_call"]) native.answer(command, passThrough(command));
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(JSON.stringify(features), { status: features ? 200 : 500 })),
  );
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the guarded cloud call", () => {
  it("refuses in the order sign-in, site feature, missing function, reply error", async () => {
    const cases: { name: string; setup: () => void; error: string }[] = [
      {
        name: "signed out",
        setup: () => (signedIn = false),
        error: "Tovrenic Desktop is not signed in to Tovrenic. Bug reports live on your Tovrenic account: ask the owner to sign in under Settings → Tovrenic account, then try again.",
      },
      {
        name: "feature off",
        setup: () => (features = { recordingLinks: false }),
        error: "Bug reports are not turned on for your Tovrenic site (NEXT_PUBLIC_FEATURE_RECORDING_LINKS). Ask the site's admin.",
      },
      {
        name: "site without the function",
        setup: () => delete cloud.bug_cloud_call!.formats,
        error: "Your Tovrenic site does not have bug reports yet. It needs the update that adds them.",
      },
      {
        name: "a module text that mentions signing in",
        setup: () =>
          (cloud.bug_cloud_call!.formats = () => {
            throw "bugReports: not signed in";
          }),
        error: "bugReports: not signed in",
      },
      {
        name: "reply error",
        setup: () => (cloud.bug_cloud_call!.formats = () => ({ ok: false, error: { message: "  No workspace  " } })),
        error: "No workspace",
      },
    ];
    for (const { name, setup, error } of cases) {
      forgetSiteFeatures();
      signedIn = true;
      features = {};
      cloud.bug_cloud_call = { formats: () => ok([]) };
      setup();
      expect(await callTool("list_bug_report_formats", {}), name).toEqual({ error });
    }
  });

  it("words a reply error by its shape", () => {
    expect(replyErrorText({ code: "DOC_CONFLICT", revision: 7, message: "x" })).toBe(
      "The article changed since you read it (now at revision 7). Read it again with doc_get and retry with expectedRevision 7.",
    );
    expect(replyErrorText({ code: "DOC_CONFLICT", revision: "7", message: "Changed" })).toBe("Changed");
    expect(replyErrorText({ code: "DOC_CONFLICT", revision: "7" })).toBe("Tovrenic could not complete the request.");
    expect(replyErrorText("  Limit  ")).toBe("Limit");
    expect(replyErrorText("   ")).toBe("Tovrenic could not complete the request.");
  });
});

describe("bug-report tools", () => {
  beforeEach(() => {
    cloud.bug_cloud_call = {
      save: (args) => ok({ reportId: "r1", revision: 1, echo: args }),
      diagnostics: () => ok({ entries: [], total: 0 }),
      recordingContext: (args) => ok({ report: null, asked: args }),
    };
  });

  it("checks the recording and the report before any call", async () => {
    const cases: [string, object, string][] = [
      ["bug_save_report", { formatId: "standard" }, "Give reportId, or videoId to start a report for a recording."],
      ["bug_save_report", { videoId: "cv1", fields: ["x"] }, "Invalid arguments for bug_save_report: fields must be an object, not an array."],
      ["bug_save_report", { videoId: "cv1", steps: "x" }, "Invalid arguments for bug_save_report: steps must be an array, not a string."],
      ["bug_get_recording_context", {}, "Give reportId or videoId."],
      [
        "get_video_diagnostics",
        { videoId: "local" },
        "Local demo is not on Tovrenic yet, and bug reports are made from the copy there. Share it first (request_export, then share_video), then try again.",
      ],
    ];
    for (const [tool, args, error] of cases) expect(await callTool(tool, args), tool).toEqual({ error });
    expect(sent("bug_cloud_call")).toEqual([]);
  });

  it("sends steps, fields and diagnostics filters in the cloud's shape, a shared project as its video", async () => {
    await callTool("bug_save_report", {
      videoId: "shared",
      title: "Pay fails",
      fields: { expected: "Paid", actual: null, count: "3" },
      steps: [{ text: "Open settings" }, { text: "", t_ms: 100, screenshot_at_ms: 150 }],
      ready: false,
    });
    expect(await callTool("bug_save_report", { videoId: "shared", fields: { count: 3 }, steps: [{ text: 5, t_ms: "12" }] })).toEqual({
      error:
        "Invalid arguments for bug_save_report: fields.count must be a string or null, not an integer; steps[0].text must be a string, not an integer; steps[0].t_ms must be a number, not a string.",
    });
    expect(sent("bug_cloud_call", "save")).toEqual([
      {
        videoId: "cv1",
        title: "Pay fails",
        fields: { expected: "Paid", actual: null, count: "3" },
        steps: [{ text: "Open settings" }, { text: "", tMs: 100, screenshotAtMs: 150 }],
        ready: false,
      },
    ]);
    await callTool("get_video_diagnostics", { videoId: "raw-cloud-id", kinds: ["console", "screen"], level: "trace", from_ms: 5, limit: 20 });
    expect(sent("bug_cloud_call", "diagnostics")).toEqual([{ videoId: "raw-cloud-id", kinds: ["console"], fromMs: 5, limit: 20 }]);
    await callTool("bug_get_recording_context", { reportId: "r1" });
    expect(sent("bug_cloud_call", "recordingContext")).toEqual([{ reportId: "r1" }]);
  });
});

describe("media tools", () => {
  beforeEach(() => {
    cloud.media_cloud_call = {
      ...cloud.media_cloud_call,
      list: () => ok([{ id: "m1", kind: "picture" }]),
      prepareUpload: () => ok({ uploadUrl: "https://up.example/x", storageId: "s1", contentType: "image/png" }),
      searchGifs: () => ok({ results: [] }),
    };
  });

  it("asks for at most 200 items and says whether GIF search is on", async () => {
    expect(await callTool("media_list", { limit: 500, search: "  logo ", kind: "picture" })).toEqual({ media: [{ id: "m1", kind: "picture" }], gifSearch: true });
    await callTool("media_list", {});
    await callTool("media_list", { limit: 0.2 });
    expect(sent("media_cloud_call", "list")).toEqual([
      { kinds: ["picture"], view: "all", search: "logo", limit: 200 },
      { view: "all", limit: 100 },
      { view: "all", limit: 1 },
    ]);
    cloud.media_cloud_call!.gifStatus = () => ({ ok: false, error: "off" });
    expect((await callTool("media_list", {})).gifSearch).toBe(false);
  });

  it("refuses bad upload arguments before any call and adds how to upload", async () => {
    const cases: [string, object, string][] = [
      ["media_upload_url", { contentType: "image/png", sizeBytes: 0 }, "sizeBytes is required: the file's exact size in bytes."],
      ["media_upload_url", { contentType: " ", sizeBytes: 5 }, "contentType is required, for example image/png or video/mp4."],
      ["media_finish_upload", {}, "storageId is required: the one media_upload_url returned."],
      ["media_list", { kind: "sticker" }, "kind must be one of picture, gif, video, audio."],
      ["media_list", { view: "old" }, "view must be all, recent or inUse."],
      ["media_search_gifs", { offset: -1 }, "offset must be 0 or more."],
    ];
    for (const [tool, args, error] of cases) expect(await callTool(tool, args), tool).toEqual({ error });
    expect(sent("media_cloud_call").filter((args) => args !== null)).toEqual([]);

    const upload = await callTool("media_upload_url", { contentType: "image/png", sizeBytes: 10.4 });
    expect(sent("media_cloud_call", "prepareUpload")).toEqual([{ contentType: "image/png", sizeBytes: 10 }]);
    expect(upload).toMatchObject({ uploadUrl: "https://up.example/x", method: "PUT", headers: { "Content-Type": "image/png" } });
    expect(upload.limits.video).toEqual({ contentTypes: ["video/mp4", "video/webm", "video/quicktime"], maxBytes: 209_715_200, maxDurationMs: 180_000 });
    expect((await callTool("media_search_gifs", { query: " cats " })).attribution).toBe("Powered by GIPHY");
  });
});

describe("voice-over tools", () => {
  let job: Record<string, unknown>;
  beforeEach(() => {
    job = { jobId: "j1", status: "running", lines: [{ index: 0, status: "running" }] };
    cloud.media_cloud_call = {
      ...cloud.media_cloud_call,
      voiceoverGenerate: () => ok({ jobId: "j1" }),
      voiceoverJob: () => ok(job),
      voiceoverRecent: () => ok([]),
      voiceoverRegenerate: () => ok(null),
    };
  });

  it("are left out of the tool list when the site has no AI voice-over", async () => {
    features = { aiVoiceover: false };
    expect(await callTool("voiceover_status", {})).toEqual({ refused: "Unknown tool: voiceover_status" });
  });

  it("checks the script, window and voice before any call", async () => {
    const cases: [object, string][] = [
      [{}, "Give a script (the text to read), or a videoId to read its transcript (optionally startMs and endMs)."],
      [{ script: "  " }, "The script is empty."],
      [{ script: "Hi.", startMs: -1 }, "startMs must be 0 or more (milliseconds of source time)."],
      [{ script: "Hi.", startMs: 500, endMs: 500 }, "endMs must be after startMs."],
      [{ script: "Hi.", provider: "openai" }, "provider must be one of: xai, elevenlabs."],
      [{ script: "Hi.", voice: "a b" }, "voice must be a voice id from voiceover_list_voices."],
      [{ script: "Hi.", speed: 2 }, "speed must be from 0.75 to 1.5."],
      [{ videoId: "nowhere" }, "Video not found: nowhere. Use list_videos to see the projects on this computer."],
      [{ videoId: "local" }, "This project has no transcript yet. Transcribe it in the Tovrenic editor first, or give a script."],
    ];
    for (const [args, error] of cases) expect(await callTool("voiceover_generate", args), JSON.stringify(args)).toEqual({ error });
    expect(sent("media_cloud_call", "voiceoverGenerate")).toEqual([]);
  });

  it("polls every second and returns a job finished after 3 s without a note", async () => {
    vi.useFakeTimers();
    setTimeout(() => (job = { ...job, status: "done" }), 3000);
    const reply = callTool("voiceover_generate", { script: "Hello there.", videoId: "local", startMs: 5, voice: "ara", speed: 1 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(await reply).toEqual({ jobId: "j1", status: "done", lines: [{ index: 0, status: "running" }] });
    expect(sent("media_cloud_call", "voiceoverGenerate")).toEqual([{ source: { kind: "script", text: "Hello there." }, voice: "ara", speed: 1 }]);
    expect(sent("media_cloud_call", "voiceoverJob")).toHaveLength(4);
  });

  it("gives up after 20 s with the note", async () => {
    vi.useFakeTimers();
    const reply = callTool("voiceover_regenerate_line", { jobId: "j1", lineIndex: 0, text: "Again." });
    await vi.advanceTimersByTimeAsync(POLL_FOR_MS + 1000);
    expect(await reply).toEqual({ ...job, note: STILL_MAKING });
    expect(sent("media_cloud_call", "voiceoverRegenerate")).toEqual([{ jobId: "j1", index: 0, text: "Again." }]);
    // One look at once, then one a second up to the 20th second.
    expect(sent("media_cloud_call", "voiceoverJob").length).toBe(21);
  });

  it("lists the 10 most recent without a job and refuses an unknown job", async () => {
    expect(await callTool("voiceover_status", {})).toEqual({ jobs: [] });
    expect(sent("media_cloud_call", "voiceoverRecent")).toEqual([{ limit: 10 }]);
    cloud.media_cloud_call!.voiceoverJob = () => ok(null);
    expect(await callTool("voiceover_status", { jobId: "gone" })).toEqual({ error: "Voiceover not found. It may have been made in another library." });
  });
});

describe("documentation tools", () => {
  const articles = [
    { _id: "a3", title: "Refunds", categoryId: "c1", order: 2, _creationTime: 3 },
    { _id: "a1", title: "Pay by card", categoryId: "c1", order: 0, _creationTime: 1 },
    { _id: "a2", title: "Pay later", categoryId: "c1", _creationTime: 2 },
    { _id: "a4", title: "Payouts", categoryId: "gone", _creationTime: 4 },
  ];
  let site: Record<string, unknown>;
  beforeEach(() => {
    site = { name: "Help", slug: "help", configured: true, visibility: "public", live: true };
    cloud.doc_cloud_call = {
      list: () => ok(articles),
      categories: () => ok([{ _id: "c1", name: "Billing" }]),
      create: () => ok({ articleId: "new1", revision: 0 }),
      moveArticle: () => ok(null),
      siteSettings: () => ok(site),
      languages: () => ok({ enabled: false, defaultLang: "en", others: [] }),
      saveSite: () => ok(null),
      saveHeaderLinks: () => ok(null),
    };
  });

  it("lists by title and category in knowledge-base order, with editor links", async () => {
    const listed = await callTool("doc_list", { query: "PAY", categoryId: "c1" });
    expect(listed.map((entry: { articleId: string }) => entry.articleId)).toEqual(["a1", "a2"]);
    expect(listed[0]).toMatchObject({ categoryId: "c1", categoryName: "Billing", editorPath: "/docs/a1", editorUrl: "https://site.example/docs/a1" });
    const loose = await callTool("doc_list", { categoryId: "uncategorized" });
    expect(loose.map((entry: { articleId: string; categoryId: unknown }) => [entry.articleId, entry.categoryId])).toEqual([["a4", null]]);
  });

  it("creates an article from a shared recording only", async () => {
    expect(await callTool("doc_create_article", { videoId: "shared", sopId: "g1" })).toEqual({ error: "Give videoId or sopId, not both." });
    expect(await callTool("doc_create_article", { videoId: "local" })).toEqual({
      error: "Local demo is not on Tovrenic yet, and articles are made from the copy there. Share it first (request_export, then share_video), then try again.",
    });
    const created = await callTool("doc_create_article", { videoId: "shared", types: ["concept", "faq", "task"], title: "Paying" });
    expect(sent("doc_cloud_call", "create")).toEqual([{ videoId: "cv1", types: ["task", "concept"], title: "Paying" }]);
    expect(created).toMatchObject({ articleId: "new1", editorPath: "/docs/new1" });
  });

  it("moves an article before the one at the index, or last", async () => {
    await callTool("doc_move_article", { articleId: "a3", categoryId: "c1", index: 0 });
    await callTool("doc_move_article", { articleId: "a3", categoryId: "c1", index: 9 });
    await callTool("doc_move_article", { articleId: "a1", categoryId: "uncategorized" });
    expect(sent("doc_cloud_call", "moveArticle")).toEqual([
      { articleId: "a3", categoryId: "c1", beforeId: "a1" },
      { articleId: "a3", categoryId: "c1", beforeId: null },
      { articleId: "a1", categoryId: null, beforeId: null },
    ]);
    expect(await callTool("doc_move_article", { articleId: "a1", categoryId: "c9" })).toEqual({
      error: 'Category not found. Use a categoryId from doc_list_categories, or "uncategorized".',
    });
  });

  it("saves only the header links of a help centre that is set up, and a new site as internal", async () => {
    await callTool("doc_update_help_centre", { headerLinks: [{ label: "Home", url: "https://x.example" }] });
    expect(sent("doc_cloud_call", "saveSite")).toEqual([]);
    expect(sent("doc_cloud_call", "saveHeaderLinks")).toEqual([{ links: [{ label: "Home", url: "https://x.example" }] }]);
    site = { name: "", slug: "", suggestedName: "Acme help" };
    await callTool("doc_update_help_centre", { tagline: "Answers" });
    expect(sent("doc_cloud_call", "saveSite")).toEqual([
      { name: "Acme help", slug: "", tagline: "Answers", brandColor: "#2563eb", visibility: "internal", live: false },
    ]);
    expect(await callTool("doc_update_help_centre", {})).toEqual({
      error: "Nothing to change: give name, slug, tagline, brandColor, visibility, live, headerLinks or languages.",
    });
  });

  it.each<[string, object, object, string]>([
    ["in a language asked for", { language: " de " }, { articleId: "a1", lang: "de" }, '<html lang="de">'],
    ["in the article's own language", {}, { articleId: "a1" }, '<html lang="en">'],
  ])("exports an article %s", async (_what, args, asked, marked) => {
    const document = { version: 1, title: "Pay by card", topics: [{ id: "t1", type: "task", title: "Pay", blocks: [{ id: "b1", kind: "paragraph", text: "Bezahlen" }] }] };
    cloud.doc_cloud_call.exportData = () => ok({ articleId: "a1", title: "Pay by card", document, assetUrls: {} });
    native.answer("write_doc_export", () => "/library/doc-exports/pay-by-card-html.zip");
    const reply = await callTool("doc_export", { articleId: "a1", format: "html", ...args });
    expect(reply).toMatchObject({ format: "html", path: "/library/doc-exports/pay-by-card-html.zip", filename: "pay-by-card-html.zip" });
    expect(sent("doc_cloud_call", "exportData")).toEqual([asked]);
    const written = native.calls.find((entry) => entry.name === "write_doc_export")!.payload as ArrayBuffer | Uint8Array;
    const files = unzipSync(ArrayBuffer.isView(written) ? new Uint8Array(written.buffer, written.byteOffset, written.byteLength) : new Uint8Array(written));
    const pages = Object.entries(files).filter(([name]) => name.endsWith(".html"));
    expect(pages.length).toBe(2);
    for (const [, bytes] of pages) expect(strFromU8(bytes)).toContain(marked);
  });

  it("refuses knowledge-base tools when the site has no knowledge base", async () => {
    features = { knowledgeBase: false };
    expect(await callTool("doc_list_categories", {})).toEqual({
      error: "The knowledge base is not turned on for your Tovrenic site (NEXT_PUBLIC_FEATURE_KNOWLEDGE_BASE). Ask the site's admin.",
    });
    expect((await callTool("doc_list", {}))[0].categoryId).toBeNull();
  });
});
