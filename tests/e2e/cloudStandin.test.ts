// The stand-in cloud itself: the cloud database's own client against its WebSocket sync, its HTTP
// function API and scripted replies, its storage, its sign-in redirect and its entry point.
import { execFile, spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { ConvexClient, ConvexError, ConvexHttpClient, WebSocket } from "../support/cloud-standin/src/clients";
import { launchBrowser } from "./support/browser";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
let standin: RunningStandin;

beforeAll(async () => {
  standin = await startCloudStandin();
});

afterAll(async () => {
  await standin?.stop();
});

beforeEach(async () => {
  await standin.reset();
});

// A backend token for the personal account, as the sign-in would issue it.
async function token(format: "opaque" | "jwt" = "opaque"): Promise<string> {
  await standin.control("POST", "settings", { tokenFormat: format });
  return (await standin.control("POST", "token", {})).token;
}

async function call(kind: string, path: string, args: unknown, bearer?: string) {
  const response = await fetch(`${standin.convex}/api/${kind}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) },
    body: JSON.stringify({ args, format: "json", path }),
  });
  return { status: response.status, text: await response.text() };
}

async function value(kind: string, path: string, args: unknown, bearer: string) {
  const reply = JSON.parse((await call(kind, path, args, bearer)).text);
  if (reply.status !== "success") throw new Error(reply.errorMessage);
  return reply.value;
}

// Uploads bytes the way the program does: begin, then per part sign, PUT and record, then complete.
async function multipartUpload(bearer: string, data: Buffer, fileName = "clip.mp4"): Promise<string> {
  const begun = await value("action", "multipartUploads:begin", { contentType: "video/mp4", fileName, sizeBytes: data.length }, bearer);
  for (let part = 1; part <= begun.partCount; part++) {
    const { url } = await value("action", "multipartUploads:signPart", { partNumber: part, sessionId: begun.sessionId }, bearer);
    const bytes = data.subarray((part - 1) * begun.partSizeBytes, part * begun.partSizeBytes);
    const put = await fetch(url, { method: "PUT", body: new Uint8Array(bytes) });
    expect(put.status).toBe(200);
    const etag = put.headers.get("etag")!;
    await value("mutation", "multipartUploadData:recordPart", { etag, partNumber: part, sessionId: begun.sessionId, sizeBytes: bytes.length }, bearer);
  }
  return value("action", "multipartUploads:complete", { sessionId: begun.sessionId }, bearer);
}

async function createVideo(bearer: string, title = "First take"): Promise<string> {
  const storageId = await multipartUpload(bearer, randomBytes(3000));
  const created = await value(
    "action",
    "videoActions:create",
    { durationMs: 1500, mimeType: "video/mp4", mode: "screen", sizeBytes: 3000, storageId, title },
    bearer,
  );
  return created.videoId;
}

// What the client complained about, in the last client made.
let complaints: string[] = [];

function client(bearer: string): ConvexClient {
  complaints = [];
  const complain = (...args: unknown[]) => complaints.push(args.map(String).join(" "));
  const logger = { logVerbose() {}, log() {}, warn: complain, error: complain };
  const convex = new ConvexClient(standin.convex, { webSocketConstructor: WebSocket as any, logger });
  convex.setAuth(async () => bearer);
  return convex;
}

describe("the cloud database's own client over WebSocket", () => {
  test("a live query is sent again after a mutation changes what it read, and an action runs", async () => {
    const bearer = await token("jwt");
    const convex = client(bearer);
    try {
      const videoId = await convex.action("videoActions:create" as any, {
        durationMs: 900,
        mimeType: "video/mp4",
        mode: "screen",
        sizeBytes: 4,
        storageId: (await standin.control("POST", "files?contentType=video/mp4", undefined)).storageId,
        title: "Draft",
      });
      expect(videoId.videoId).toMatch(/^[a-z0-9]{32}$/);

      const titles: string[][] = [];
      const unsubscribe = convex.onUpdate("videos:list" as any, {}, (videos: any[]) => titles.push(videos.map((video) => video.title)));
      await expect.poll(() => titles.at(-1)).toEqual(["Draft"]);
      await convex.mutation("videos:update" as any, { title: "Final cut", videoId: videoId.videoId });
      await expect.poll(() => titles.at(-1)).toEqual(["Final cut"]);
      unsubscribe();

      const sent = (await standin.received()).filter((request) => request.origin === "sync");
      expect(sent.map((request) => `${request.kind} ${request.fn ?? ""}`.trim())).toEqual(
        expect.arrayContaining(["authenticate", "action videoActions:create", "query videos:list", "mutation videos:update"]),
      );
      expect(sent.find((request) => request.fn === "videos:update")?.args).toEqual({ title: "Final cut", videoId: videoId.videoId });
      expect(complaints).toEqual([]);
    } finally {
      await convex.close();
    }
  });

  test("a change made over HTTP, as the native half makes it, reaches a live query of another connection", async () => {
    const bearer = await token("jwt");
    const videoId = await createVideo(bearer, "Before");
    const convex = client(bearer);
    try {
      const seen: string[] = [];
      convex.onUpdate("videos:get" as any, { videoId }, (video: any) => seen.push(video?.title));
      await expect.poll(() => seen.at(-1)).toBe("Before");
      await value("mutation", "videos:update", { title: "After", videoId }, bearer);
      await expect.poll(() => seen.at(-1)).toBe("After");
      // A write that does not touch what the query read sends it nothing new.
      const count = seen.length;
      await value("action", "screenshots:create", { shared: true, storageId: (await standin.control("POST", "files", undefined)).storageId, title: "Shot" }, bearer);
      await new Promise((resolve) => setTimeout(resolve, 200));
      expect(seen.length).toBe(count);
    } finally {
      await convex.close();
    }
  });

  test("after the database was unreachable for a while, the client reconnects and its live query goes on", async () => {
    const bearer = await token("jwt");
    const videoId = await createVideo(bearer, "Before");
    const convex = client(bearer);
    try {
      const seen: string[] = [];
      convex.onUpdate("videos:get" as any, { videoId }, (video: any) => seen.push(video?.title));
      await expect.poll(() => seen.at(-1)).toBe("Before");
      await standin.control("POST", "offline", { convex: true });
      await standin.control("POST", "online");
      await value("mutation", "videos:update", { title: "After the outage", videoId }, bearer);
      await expect.poll(() => seen.at(-1), { timeout: 20_000 }).toBe("After the outage");
      expect((await standin.received()).filter((request) => request.kind === "authenticate").length).toBeGreaterThan(1);
    } finally {
      await convex.close();
    }
  });

  test("a scripted error reaches the client as its error, with its data", async () => {
    const convex = client(await token("jwt"));
    try {
      await standin.script({ fn: "videos:update", errorMessage: "Uncaught Error: Slow down", errorData: { code: "rate_limited" }, times: 1 });
      const error = await convex.mutation("videos:update" as any, { videoId: "a".repeat(32) }).catch((caught) => caught);
      expect(error).toBeInstanceOf(ConvexError);
      expect((error as ConvexError<any>).data).toEqual({ code: "rate_limited" });

      await standin.script({ fn: "screenshots:list", errorMessage: "Uncaught Error: The list is down" });
      await expect(convex.query("screenshots:list" as any, {})).rejects.toThrow("The list is down");

      // Without the rule the model answers again: no such video.
      await expect(convex.mutation("videos:update" as any, { videoId: "a".repeat(32) })).rejects.toThrow("Video not found");
    } finally {
      await convex.close();
    }
  });

  test("a token the stand-in did not issue is refused", async () => {
    const convex = new ConvexClient(standin.convex, { webSocketConstructor: WebSocket as any, logger: false });
    const changes: boolean[] = [];
    convex.setAuth(async () => "forged-token", (signedIn) => changes.push(signedIn));
    try {
      await expect.poll(() => changes).toContain(false);
    } finally {
      await convex.close();
    }
  });
});

describe("the HTTP function API", () => {
  test("scripted replies give the status, envelope or raw body asked for, for as many calls as asked", async () => {
    const bearer = await token();
    const cases: { rule: Record<string, unknown>; status: number; text: string | RegExp }[] = [
      { rule: { status: 500, value: { n: 5242880.0 } }, status: 500, text: '{"status":"success","value":{"n":5242880},"logLines":[]}' },
      { rule: { body: "[]" }, status: 200, text: "[]" },
      { rule: { status: 502, body: "<html>Bad gateway</html>", contentType: "text/html" }, status: 502, text: "<html>Bad gateway</html>" },
      { rule: { body: '{"status":"succ' }, status: 200, text: '{"status":"succ' },
      { rule: { errorMessage: "Uncaught Error: Nope\n    at handler (x.ts:1:1)", errorData: null }, status: 560, text: '{"status":"error","errorMessage":"Uncaught Error: Nope\\n    at handler (x.ts:1:1)","errorData":null,"logLines":[]}' },
      { rule: { errorData: "  Plain text  " }, status: 560, text: /"errorData":"  Plain text  "/ },
      { rule: { status: 503 }, status: 503, text: '{"status":"success","value":[],"logLines":[]}' },
    ];
    for (const { rule, status, text } of cases) {
      await standin.script({ fn: "videos:list", times: 1, ...rule });
      const reply = await call("query", "videos:list", {}, bearer);
      expect(reply.status, JSON.stringify(rule)).toBe(status);
      if (typeof text === "string") expect(reply.text).toBe(text);
      else expect(reply.text).toMatch(text);
    }
    expect(await call("query", "videos:list", {}, bearer)).toEqual({ status: 200, text: '{"status":"success","value":[],"logLines":[]}' });
  });

  test("the database's own HTTP client reads its values and its failures", async () => {
    const http = new ConvexHttpClient(standin.convex, { logger: false });
    http.setAuth(await token());
    expect(await http.query("organizations:mine" as any, {})).toEqual({ organizations: [] });
    await standin.script({ fn: "videos:update", errorMessage: "Uncaught ConvexError: Busy", errorData: { code: "busy" }, times: 1 });
    const error = await http.mutation("videos:update" as any, { videoId: "a".repeat(32) }).catch((caught) => caught);
    expect(error).toBeInstanceOf(ConvexError);
    expect((error as ConvexError<any>).data).toEqual({ code: "busy" });
    await expect(http.action("videoShares:regenerate" as any, { videoId: "a".repeat(32) })).rejects.toThrow("Video not found");
  });

  test("unknown functions, wrong kinds and bad arguments answer the database's error envelopes", async () => {
    const bearer = await token();
    const cases: [string, string, unknown, RegExp][] = [
      ["query", "videos:nothing", {}, /^Could not find public function for 'videos:nothing'/],
      ["query", "videos:update", { videoId: "a".repeat(32) }, /^Trying to execute videos:update as Query, but it is defined as Mutation\./],
      ["query", "videos:get", {}, /^ArgumentValidationError: Object is missing the required field `videoId`/],
      ["query", "videos:get", { videoId: "a".repeat(32), extra: 1 }, /^ArgumentValidationError: Object contains extra field `extra`/],
      ["action", "videoShares:setVisibility", { videoId: "a".repeat(32), visibility: "Public" }, /^ArgumentValidationError: Value does not match validator\.\nPath: \.visibility/],
      ["action", "videoShares:setVisibility", { videoId: "a".repeat(32), visibility: "public" }, /^Uncaught Error: Video not found\n {4}at /],
    ];
    for (const [kind, path, args, message] of cases) {
      const reply = JSON.parse((await call(kind, path, args, bearer)).text);
      expect(reply.status, path).toBe("error");
      expect(reply.errorMessage).toMatch(message);
    }
    expect(await call("query", "organizations:mine", {}, "forged")).toMatchObject({ status: 401 });
  });

  test("a stalled reply never answers, and an address taken offline refuses connections", async () => {
    const bearer = await token();
    await standin.script({ fn: "videos:list", stall: true, times: 1 });
    const stalled = await Promise.race([call("query", "videos:list", {}, bearer).then(() => "answered"), new Promise((resolve) => setTimeout(() => resolve("still waiting"), 500))]);
    expect(stalled).toBe("still waiting");

    // A download that stops after some bytes: the headers promise the whole length.
    await standin.script({ method: "GET", path: "/api/storage/*", body: "0123456789", contentType: "video/mp4", stallAfterBytes: 4, times: 1 });
    const download = await fetch(`${standin.convex}/api/storage/anything`);
    expect(download.headers.get("content-length")).toBe("10");
    const reader = download.body!.getReader();
    let received = "";
    const more = async () => {
      for (;;) {
        const { done, value: chunk } = await reader.read();
        if (done) return "ended";
        received += Buffer.from(chunk).toString();
      }
    };
    expect(await Promise.race([more(), new Promise((resolve) => setTimeout(() => resolve("still waiting"), 500))])).toBe("still waiting");
    expect(received).toBe("0123");
    void reader.cancel().catch(() => {});

    await standin.control("POST", "offline", { web: true });
    await expect(fetch(`${standin.web}/api/features`)).rejects.toThrow();
    await standin.reset();
    expect(await (await fetch(`${standin.web}/api/features`)).json()).toEqual({ auth: "better-auth" });
  });
});

describe("hostile replies", () => {
  test("a body drips at the rate asked, a deep body nests as deep as asked, a huge reply is as long as asked, and a redirect leads to another address", async () => {
    const bearer = await token();
    await standin.script({ method: "GET", path: "/api/storage/*", body: "0123456789", contentType: "video/mp4", dripBytesPerSecond: 20, times: 1 });
    const dripped = await fetch(`${standin.convex}/api/storage/anything`);
    expect(dripped.headers.get("content-length")).toBe("10");
    const pieces: string[] = [];
    const started = Date.now();
    const reader = dripped.body!.getReader();
    for (;;) {
      const { done, value: chunk } = await reader.read();
      if (done) break;
      pieces.push(Buffer.from(chunk).toString());
    }
    expect(pieces.join("")).toBe("0123456789");
    // Spread over nine gaps of 50 ms, not sent at once. A busy reader may take two bytes in one read.
    expect(Date.now() - started).toBeGreaterThanOrEqual(400);
    expect(pieces.length).toBeGreaterThan(1);

    await standin.script({ fn: "videos:list", deepBody: 100_000, times: 1 });
    const deep = await call("query", "videos:list", {}, bearer);
    expect(deep.text.length).toBe(200_000);
    expect(deep.text.startsWith("[[[[") && deep.text.endsWith("]]]]")).toBe(true);

    await standin.script({ fn: "videos:list", hugeBody: 3_000_000, times: 1 });
    const huge = await call("query", "videos:list", {}, bearer);
    expect(huge.text.length).toBe(3_000_000);
    const reply = JSON.parse(huge.text);
    expect(reply.status).toBe("success");
    expect(reply.value).toMatch(/^x+$/);

    await standin.script({ method: "GET", path: "/api/features", redirectTo: "control", times: 1 });
    const moved = await fetch(`${standin.web}/api/features`, { redirect: "manual" });
    expect(moved.status).toBe(302);
    expect(moved.headers.get("location")).toBe(`${standin.addresses.control}/state`);

    const refused = await fetch(`${standin.addresses.control}/script`, { method: "POST", body: JSON.stringify({ fn: "x:y", redirectTo: "elsewhere" }) });
    expect(refused.status).toBe(400);
  });
});

describe("the model", () => {
  test("every function the program calls exists, as the kind it is called as", async () => {
    const bearer = await token();
    const functions: [string, string][] = [
      ["query", "organizations:mine"], ["action", "multipartUploads:begin"], ["action", "multipartUploads:signPart"],
      ["mutation", "multipartUploadData:recordPart"], ["action", "multipartUploads:complete"], ["action", "multipartUploads:abort"],
      ["action", "videoActions:create"], ["query", "videos:get"], ["query", "videos:list"], ["mutation", "videos:update"],
      ["query", "videos:analytics"], ["action", "videoShares:setVisibility"], ["action", "videoShares:regenerate"],
      ["action", "videoPasswords:setPassword"], ["action", "videoActions:replaceThumbnail"], ["mutation", "videoTranscriptEditing:saveClientTranscript"],
      ["query", "desktopSync:status"], ["query", "desktopSync:versions"], ["action", "desktopSync:apply"],
      ["action", "screenshots:create"], ["query", "screenshots:list"],
      ["mutation", "sops:create"], ["action", "sops:registerAsset"], ["mutation", "sops:save"], ["mutation", "sops:importDocument"],
      ["query", "sops:get"], ["query", "sops:list"], ["mutation", "sops:duplicate"], ["mutation", "sops:setArchived"], ["mutation", "sops:remove"],
      ["mutation", "sops:publish"], ["query", "sops:versions"], ["query", "sops:getVersion"], ["mutation", "sops:restoreVersion"],
      ["query", "sops:exportData"], ["mutation", "sops:setAccess"], ["mutation", "sops:regenerateLink"], ["action", "sopPasswords:setPassword"],
      ["query", "sops:insights"], ["mutation", "sopVideos:appendBlocks"], ["mutation", "sopVideos:replaceBlock"], ["query", "sopVideos:videoChoices"],
      ["query", "sopVideos:forSop"],
      ["query", "docArticles:list"], ["query", "docArticles:get"], ["query", "docArticles:recordingContext"], ["mutation", "docArticles:create"],
      ["mutation", "docArticles:save"], ["query", "docArticles:exportData"], ["query", "kb:categories"], ["mutation", "kb:moveArticle"],
      ["mutation", "kb:createCategory"], ["mutation", "kb:updateCategory"], ["mutation", "kb:setSummary"], ["query", "kb:siteSettings"],
      ["mutation", "kb:saveSite"], ["mutation", "kb:saveHeaderLinks"], ["query", "kbTranslate:languages"], ["mutation", "kbTranslate:saveLanguages"],
      ["query", "kbTranslate:get"], ["mutation", "kbTranslate:save"], ["mutation", "kbTranslate:publish"],
      ["query", "bugReports:agentFormats"], ["action", "bugReportActions:agentContext"], ["mutation", "bugReports:agentSave"],
      ["action", "bugReportActions:agentDiagnostics"],
      ["query", "media:list"], ["mutation", "media:prepareUpload"], ["action", "media:finishUpload"], ["action", "media:searchGifs"],
      ["query", "media:gifSearchStatus"], ["query", "aiVoiceover:status"], ["mutation", "aiVoiceover:generate"], ["query", "aiVoiceover:job"],
      ["query", "aiVoiceover:recentJobs"], ["mutation", "aiVoiceover:regenerateLine"],
      ["query", "socialPresets:listTemplates"], ["query", "socialPresets:getTemplate"], ["mutation", "socialPresets:saveTemplate"],
    ];
    for (const [kind, path] of functions) {
      const reply = JSON.parse((await call(kind, path, {}, bearer)).text);
      if (reply.status === "error") expect(reply.errorMessage, path).not.toMatch(/Could not find public function|Trying to execute/);
    }
  });

  test("a video is shared, protected, synced and refused when it changed on the web", async () => {
    const bearer = await token();
    const videoId = await createVideo(bearer);
    await value("action", "videoPasswords:setPassword", { password: "hunter2", videoId }, bearer);
    const { shareToken } = await value("action", "videoShares:setVisibility", { videoId, visibility: "public" }, bearer);
    expect((await fetch(`${standin.web}/v/${shareToken}`)).status).toBe(401);
    const unlocked = await fetch(`${standin.web}/v/${shareToken}`, { method: "POST", body: new URLSearchParams({ password: "hunter2" }) });
    expect(unlocked.status).toBe(200);

    const video = await value("query", "videos:get", { editStateVersion: 3, videoId }, bearer);
    expect(video).toMatchObject({ _id: videoId, hasPassword: true, visibility: "public", shareToken });
    expect(video.password).toBeUndefined();
    expect((await fetch(video.url, { method: "HEAD" })).headers.get("content-length")).toBe("3000");

    const storageId = await multipartUpload(bearer, randomBytes(10));
    const apply = { durationMs: 10, editState: { cuts: [] }, expectedRevision: 0, kind: "edits", mimeType: "video/mp4", overwrite: false, storageId, videoId };
    expect(await value("action", "desktopSync:apply", apply, bearer)).toMatchObject({ editRevision: 1 });
    const refused = JSON.parse((await call("action", "desktopSync:apply", apply, bearer)).text);
    expect(refused.errorData).toEqual({ code: "edited_on_web", editRevision: 1 });
    expect(await value("query", "desktopSync:status", { videoId }, bearer)).toEqual({ canUpdate: true, editRevision: 1 });

    // Another organization's token sees nothing of it.
    const other = (await standin.control("POST", "token", { orgId: "org_other" })).token;
    expect(await value("query", "videos:list", {}, other)).toEqual([]);
    expect(JSON.parse((await call("query", "videos:get", { videoId }, other)).text).errorMessage).toMatch(/^Uncaught Error: Not authorized/);
  });

  test("a seeded video belongs to the user and its files are served at the addresses videos:get gives", async () => {
    const bearer = await token();
    const screen = await standin.control("POST", "files?contentType=video/mp4", undefined);
    const camera = await (await fetch(`${standin.addresses.control}/files?contentType=video/webm`, { method: "POST", body: "camera bytes" })).json();
    const [seeded] = await standin.control("POST", "tables/videos", { cameraStorageId: camera.storageId, storageId: screen.storageId, title: "Imported" });
    const video = await value("query", "videos:get", { editStateVersion: 3, videoId: seeded._id }, bearer);
    expect(video).toMatchObject({ title: "Imported", url: screen.url, screenUrl: screen.url, cameraUrl: camera.url, audioUrl: null });
    const download = await fetch(video.cameraUrl);
    expect(download.headers.get("content-type")).toBe("video/webm");
    expect(await download.text()).toBe("camera bytes");
    expect((await value("query", "videos:list", {}, bearer)).map((entry: any) => entry._id)).toEqual([seeded._id]);
  });

  test("a guide keeps its uid, its assets and its revisions, and refuses a stale save", async () => {
    const bearer = await token();
    const created = await value("mutation", "sops:create", { title: "Onboarding", uid: "u".repeat(32) }, bearer);
    expect(await value("mutation", "sops:create", { title: "Again", uid: "u".repeat(32) }, bearer)).toMatchObject({ existed: true, sopId: created.sopId });
    const image = await standin.control("POST", "files?contentType=image/png", undefined);
    const asset = await value("action", "sops:registerAsset", { height: 10, role: "image", sopId: created.sopId, storageId: image.storageId, width: 20 }, bearer);
    const document = { steps: [{ image: asset.assetId }], title: "Onboarding" };
    expect(created.revision).toBe(1);
    expect(await value("mutation", "sops:save", { document, expectedRevision: 1, force: false, sopId: created.sopId }, bearer)).toEqual({ revision: 2 });
    const stale = JSON.parse((await call("mutation", "sops:save", { document, expectedRevision: 1, force: false, sopId: created.sopId }, bearer)).text);
    expect(stale.errorData.code).toBe("SOP_CONFLICT");
    expect(await value("mutation", "sops:save", { document, expectedRevision: 1, force: true, sopId: created.sopId }, bearer)).toEqual({ revision: 3 });

    const record = await value("query", "sops:get", { sopId: created.sopId }, bearer);
    expect(record).toMatchObject({ revision: 3, stepCount: 1, document });
    expect(record.assetUrls[asset.assetId]).toMatch(/X-Amz-Signature=/);
    expect(await value("mutation", "sops:publish", { changeNote: "", expectedRevision: 3, sopId: created.sopId }, bearer)).toMatchObject({ version: 1 });
    await value("mutation", "sops:setAccess", { access: "link", sopId: created.sopId }, bearer);
    expect((await fetch(`${standin.web}/p/${record.shareToken}`)).status).toBe(200);
    await value("mutation", "sops:remove", { sopId: created.sopId }, bearer);
    const gone = JSON.parse((await call("mutation", "sops:save", { document, expectedRevision: 3, force: false, sopId: created.sopId }, bearer)).text);
    expect(gone.errorData.message).toContain("Guide not found");
  });

  test("a media upload goes through its upload address and shows on the shelf", async () => {
    const bearer = await token();
    const { uploadUrl } = await value("mutation", "media:prepareUpload", { contentType: "audio/mpeg", sizeBytes: 5 }, bearer);
    const posted = await (await fetch(uploadUrl, { method: "POST", headers: { "Content-Type": "audio/mpeg" }, body: "ID3xx" })).json();
    expect((await fetch(uploadUrl, { method: "POST", body: "again" })).status).toBe(403);
    await value("action", "media:finishUpload", { durationMs: 1000, name: "Jingle", storageId: posted.storageId }, bearer);
    const shelf = await value("query", "media:list", { kinds: ["audio"], search: "jin" }, bearer);
    expect(shelf).toHaveLength(1);
    expect(shelf[0]).toMatchObject({ name: "Jingle", kind: "audio", sizeBytes: 5 });
  });
});

describe("storage", () => {
  test("multipart uploads keep each object's size and sha256, and media addresses serve its bytes and ranges", async () => {
    const bearer = await token();
    await standin.control("POST", "settings", { partSizeBytes: 1000 });
    for (const size of [3000, 3456]) {
      const data = randomBytes(size);
      const storageId = await multipartUpload(bearer, data);
      const stored = (await standin.table("storage")).find((file) => file.storageId === storageId);
      expect(stored).toMatchObject({ size, sha256: createHash("sha256").update(data).digest("hex") });
      const puts = (await standin.received()).filter((request) => request.method === "PUT" && request.origin === "storage");
      expect(puts.slice(-Math.ceil(size / 1000)).map((request) => request.size)).toEqual(size === 3000 ? [1000, 1000, 1000] : [1000, 1000, 1000, 456]);

      const media = `${standin.convex}/api/storage/${storageId}`;
      const head = await fetch(media, { method: "HEAD" });
      expect(head.headers.get("content-length")).toBe(String(size));
      const range = await fetch(media, { headers: { Range: "bytes=990-1009" } });
      expect(range.status).toBe(206);
      expect(Buffer.from(await range.arrayBuffer())).toEqual(data.subarray(990, 1010));
      expect(Buffer.from(await (await fetch(media)).arrayBuffer())).toEqual(data);
    }
    const session = (await standin.table("multipartUploads")).at(-1);
    expect(session.parts.map((part: any) => part.sizeBytes)).toEqual([1000, 1000, 1000, 456]);
  });

  test("without kept bytes an upload keeps its size and sha256 only, a part sent twice included", async () => {
    const bearer = await token();
    await standin.control("POST", "settings", { keepBytes: false, partSizeBytes: 100 });
    const data = randomBytes(250);
    const begun = await value("action", "multipartUploads:begin", { contentType: "video/mp4", fileName: "big.mp4", sizeBytes: 250 }, bearer);
    for (const part of [1, 2, 2, 3]) {
      const { url } = await value("action", "multipartUploads:signPart", { partNumber: part, sessionId: begun.sessionId }, bearer);
      const bytes = data.subarray((part - 1) * 100, part * 100);
      const etag = (await fetch(url, { method: "PUT", body: new Uint8Array(bytes) })).headers.get("etag");
      await value("mutation", "multipartUploadData:recordPart", { etag, partNumber: part, sessionId: begun.sessionId, sizeBytes: bytes.length }, bearer);
    }
    const storageId = await value("action", "multipartUploads:complete", { sessionId: begun.sessionId }, bearer);
    expect((await standin.table("storage")).find((file) => file.storageId === storageId)).toMatchObject({
      size: 250,
      sha256: createHash("sha256").update(data).digest("hex"),
    });
    const media = `${standin.convex}/api/storage/${storageId}`;
    expect((await fetch(media, { method: "HEAD" })).headers.get("content-length")).toBe("250");
    expect((await fetch(media)).status).toBe(410);
  });

  test("a part cut off mid-way, a reset during an upload and garbage on the sync socket leave the stand-in serving", async () => {
    const bearer = await token();
    const begun = await value("action", "multipartUploads:begin", { contentType: "video/mp4", fileName: "a.mp4", sizeBytes: 1000 }, bearer);
    const { url } = await value("action", "multipartUploads:signPart", { partNumber: 1, sessionId: begun.sessionId }, bearer);
    const target = new URL(url);
    const { connect } = await import("node:net");
    await new Promise<void>((resolve) => {
      const socket = connect(Number(target.port), "127.0.0.1", () => {
        socket.write(`PUT ${target.pathname}${target.search} HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789`);
        setTimeout(async () => {
          await standin.reset();
          socket.destroy();
          resolve();
        }, 100);
      });
    });
    const socket = new WebSocket(`${standin.convex.replace("http", "ws")}/api/1.0.0/sync`);
    await new Promise((resolve) => socket.once("open", resolve));
    socket.send("not json");
    socket.send(JSON.stringify({ type: "ModifyQuerySet", modifications: "nonsense" }));
    socket.send(JSON.stringify({ type: "Mutation", requestId: 1, udfPath: 5, args: null }));
    const answer = await new Promise<string>((resolve) => socket.once("message", (data) => resolve(String(data))));
    socket.close();
    expect(JSON.parse(answer).type).toBe("Transition");
    expect(await (await fetch(`${standin.web}/api/features`)).json()).toEqual({ auth: "better-auth" });
  });

  test("a part with a wrong signature is refused, and a recorded ETag must be the one storage gave", async () => {
    const bearer = await token();
    const begun = await value("action", "multipartUploads:begin", { contentType: "image/png", fileName: "a.png", sizeBytes: 4 }, bearer);
    const { url } = await value("action", "multipartUploads:signPart", { partNumber: 1, sessionId: begun.sessionId }, bearer);
    expect((await fetch(url.replace(/X-Signature=[^&]+/, "X-Signature=forged"), { method: "PUT", body: "abcd" })).status).toBe(403);
    const put = await fetch(url, { method: "PUT", body: "abcd" });
    expect(put.headers.get("etag")).toBe(`"${createHash("sha256").update("abcd").digest("hex").slice(0, 32)}"`);
    const wrong = JSON.parse((await call("mutation", "multipartUploadData:recordPart", { etag: '"x"', partNumber: 1, sessionId: begun.sessionId, sizeBytes: 4 }, bearer)).text);
    expect(wrong.errorMessage).toMatch(/^Uncaught Error: Part 1 has the ETag/);
  });
});

describe("the web app and the entry point", () => {
  test("curl -L on the sign-in page reaches the program's loopback listener", async () => {
    let hit: URL | undefined;
    const listener: Server = createServer((request, response) => {
      hit = new URL(request.url ?? "/", "http://127.0.0.1");
      response.end("You're signed in");
    });
    await new Promise<void>((resolve) => listener.listen(0, "127.0.0.1", () => resolve()));
    try {
      const port = (listener.address() as AddressInfo).port;
      const page = `${standin.web}/desktop/sign-in?port=${port}&state=${"s".repeat(32)}&code_challenge=abc&code_challenge_method=S256`;
      const { stdout } = await promisify(execFile)("curl", ["-sSL", page]);
      expect(stdout).toBe("You're signed in");
      expect(hit?.pathname).toBe("/callback");
      expect(hit?.searchParams.get("state")).toBe("s".repeat(32));
      expect(hit?.searchParams.get("code")).toMatch(/^code/);
    } finally {
      listener.close();
    }
  });

  test("in the window mode the site's sign-in library signs a person in and hands out tenant tokens", async () => {
    await standin.setUser({ name: "Grace Hopper", organizations: [{ orgId: "org_navy", name: "Navy", role: "org:admin" }] });
    await standin.control("POST", "settings", { authMode: "window" });
    expect(await (await fetch(`${standin.web}/api/features`)).json()).toEqual({ auth: "clerk" });
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${standin.web}/videos`);
      expect(await page.evaluate(() => (window as any).Clerk.session)).toBeNull();
      await page.getByRole("button", { name: "Sign in as Grace Hopper" }).click();
      await page.getByText("Signed in as Grace Hopper.").waitFor();
      const seen = await page.evaluate(async () => {
        const clerk = (window as any).Clerk;
        const personal = await clerk.session.getToken({ template: "convex" });
        await clerk.setActive({ organization: "org_navy" });
        const navy = await clerk.session.getToken({ template: "convex", organizationId: "org_navy" });
        const refused = await clerk.setActive({ organization: "org_other" }).then(() => "switched", (error: Error) => error.message);
        return { personal, navy, refused, memberships: clerk.user.organizationMemberships, email: clerk.user.primaryEmailAddress.emailAddress };
      });
      expect(seen).toMatchObject({ personal: "backend-1-personal", navy: "backend-2-org_navy", refused: "Not a member of that organization." });
      expect(seen.memberships).toEqual([{ role: "org:admin", organization: { id: "org_navy", name: "Navy", slug: null, imageUrl: null } }]);
      expect(await value("query", "organizations:mine", {}, seen.navy)).toMatchObject({ organizations: [{ orgId: "org_navy" }] });
      expect((await standin.control("GET", "state")).activeOrganization).toBe("org_navy");
    } finally {
      await browser.close();
    }
  });

  test("share pages show what was shared, and only while it is public", async () => {
    const bearer = await token();
    const videoId = await createVideo(bearer, "Quarterly <demo>");
    const { shareToken } = await value("action", "videoShares:setVisibility", { videoId, visibility: "public" }, bearer);
    const shared = await fetch(`${standin.web}/v/${shareToken}`);
    expect(shared.status).toBe(200);
    expect(await shared.text()).toContain("<h1>Quarterly &#60;demo&#62;</h1>");
    expect((await value("query", "videos:analytics", { videoId }, bearer)).totalViews).toBe(1);
    await value("action", "videoShares:setVisibility", { videoId, visibility: "private" }, bearer);
    expect((await fetch(`${standin.web}/v/${shareToken}`)).status).toBe(404);
  });

  test("./dev cloud-standin prints its addresses as its first line within 2 seconds", async () => {
    const started = Date.now();
    const child = spawn(join(root, "dev"), ["cloud-standin"], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const line = await new Promise<string>((resolve, reject) => {
        let output = "";
        child.stdout!.on("data", (chunk: Buffer) => {
          output += chunk.toString();
          if (output.includes("\n")) resolve(output.slice(0, output.indexOf("\n")));
        });
        child.once("exit", (code) => reject(new Error(`it ended with ${code}: ${output}`)));
      });
      const elapsed = Date.now() - started;
      const addresses = JSON.parse(line);
      expect(Object.keys(addresses)).toEqual(["web", "convex", "control"]);
      for (const address of Object.values(addresses)) expect(address).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      expect(elapsed).toBeLessThan(2000);
      expect((await fetch(`${addresses.control}/state`)).status).toBe(200);
    } finally {
      child.kill("SIGTERM");
    }
  });
});
