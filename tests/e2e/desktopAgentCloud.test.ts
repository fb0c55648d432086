// An agent reaching the cloud through the desktop program: the MCP SDK's client calls the
// documentation, bug-report, media, voice-over and guide tools, the main window's page answers
// them through the pass-through commands, and the stand-in cloud keeps what they wrote.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callTool, connectAgent } from "./support/agentClient";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { startDesktop, type RunningDesktop } from "./support/desktop";
import { writeRecordingProject } from "./support/recordingProject";

const hasDisplay = Boolean(process.env.DISPLAY);
const auth = "tovrenic-auth";

describe.skipIf(!hasDisplay)("an agent using the cloud through the desktop host", () => {
  let standin: RunningStandin;
  let desktop: RunningDesktop;
  let client: Client;

  const invoke = (name: string, args: object) =>
    desktop.evaluate<any>("main", `return await window.__TOVRENIC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
  // The command's error text, or "" when it succeeded.
  const refusal = (name: string, args: object) =>
    desktop.evaluate<string>(
      "main",
      `try { await window.__TOVRENIC__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}); return ""; } catch (error) { return String(error?.message ?? error); }`,
    );
  const tool = (name: string, args: Record<string, unknown>) => callTool(client, name, args);
  // Stills are drawn and read for text in the window: on a busy machine that outlasts the client's 60 s default.
  const slowTool = async (name: string, args: Record<string, unknown>) => {
    const reply = (await client.callTool({ name, arguments: args }, undefined, { timeout: 110_000 })) as { content: { text: string }[]; isError?: boolean };
    if (reply.isError) throw new Error(`${name} failed: ${reply.content[0]!.text}`);
    return JSON.parse(reply.content[0]!.text);
  };
  const calls = async (fn: string) => (await standin.received()).filter((request) => request.fn === fn);

  beforeAll(async () => {
    standin = await startCloudStandin();
    await standin.setUser({ id: "user_agentcloud", name: "Mary Jackson", email: "mary@example.com", organizations: [] });
    await standin.control("POST", "settings", { authMode: "window", features: { aiVoiceover: true } });
    desktop = await startDesktop("tovrenic", ["--host", "desktop"], {
      prepare(home) {
        const folder = join(home, ".config", "com.tovrenic.desktop");
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "settings.json"), JSON.stringify({ webUrl: standin.web, convexUrl: standin.convex, organizations: false }));
        return {};
      },
    });
    await desktop.waitFor("main", "return typeof window.__TOVRENIC__ === 'object' && document.readyState === 'complete'");
    await invoke("sign_in", {});
    await desktop.waitForWindow(auth, (window) => window.visible);
    await desktop.waitFor(auth, "return document.getElementById('sign-in') !== null", 20_000);
    await desktop.evaluate(auth, "document.getElementById('sign-in').click(); return true");
    await desktop.waitForWindow(auth, (window) => !window.visible);
    if ((await invoke("refresh_account", {})).signedIn !== true) throw new Error("the program did not sign in");
    client = await connectAgent(invoke);
  }, 90_000);

  afterAll(async () => {
    await client?.close();
    await desktop?.stop();
    await standin?.stop();
  });

  test("documentation: a category the agent makes is a row of the knowledge base", async () => {
    const made = await tool("doc_create_category", { name: "Billing", description: "Paying and refunds", icon: "lucide:credit-card" });
    expect(made).toMatchObject({ name: "Billing", description: "Paying and refunds", icon: "lucide:credit-card", articleCount: 0 });
    expect((await standin.table("kbCategories")).map((row) => row.name)).toEqual(["Billing"]);
    expect((await tool("doc_list_categories", {})).categories.map((row: { name: string }) => row.name)).toEqual(["Billing"]);
  }, 30_000);

  test("bug reports: a saved report is stored, and a ready one is refused without overwrite", async () => {
    const saved = await tool("bug_save_report", {
      videoId: "cloud-video-1",
      title: "Checkout fails",
      fields: { expected: "Paid", actual: "Spinner" },
      steps: [{ text: "Press **Pay**", t_ms: 1200 }],
      ready: true,
    });
    const rows = await standin.table("bugReports");
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ videoId: "cloud-video-1", title: "Checkout fails", steps: [{ text: "Press **Pay**", tMs: 1200 }], ready: true });
    await expect(tool("bug_save_report", { reportId: saved.reportId, title: "Again" })).rejects.toThrow(
      "This bug report is already marked ready; save with overwrite to replace it.",
    );
    // The same refusal straight from the pass-through carries the cloud's error data.
    const envelope = await invoke("bug_cloud_call", { call: "save", args: { reportId: saved.reportId, title: "Again", overwrite: null } });
    expect(envelope).toEqual({
      error: { code: "REPORT_READY", message: "This bug report is already marked ready; save with overwrite to replace it." },
      ok: false,
    });
  }, 30_000);

  test("media: a list of 500 asks the cloud for 200", async () => {
    expect(await tool("media_list", { limit: 500 })).toEqual({ media: [], gifSearch: false });
    const asked = await calls("media:list");
    expect(asked.at(-1)!.args).toEqual({ limit: 200, view: "all" });
  }, 30_000);

  test("voice-over: a script becomes a job of the account, returned once it is done", async () => {
    await standin.script({ fn: "aiVoiceover:job", value: { jobId: "job-1", status: "done", lines: [] } });
    const job = await tool("voiceover_generate", { script: "Welcome to the demo.", speed: 1.25 });
    expect(job).toEqual({ jobId: "job-1", status: "done", lines: [] });
    const jobs = await standin.table("voiceoverJobs");
    expect(jobs).toHaveLength(1);
    expect(jobs[0]).toMatchObject({ source: { kind: "script", text: "Welcome to the demo." }, speed: 1.25 });
  }, 30_000);

  test("documentation: a draft made without a recording is saved again with a second topic and exported", async () => {
    const made = await tool("doc_create_draft", {
      title: "  Refund   a payment ",
      description: "How refunds work",
      topics: [{ type: "task", title: "Refund a payment", blocks: [{ kind: "step", text: "Open **Payments**" }, { kind: "step", text: "Press **Refund**" }] }],
    });
    expect(made).toMatchObject({ title: "Refund a payment", revision: 0, summary: "How refunds work", published: false, topics: [{ type: "task", blocks: 2 }] });
    let [row] = await standin.table("docArticles");
    expect(row.document.topics.map((topic: { type: string }) => topic.type)).toEqual(["task"]);

    const saved = await tool("doc_save_draft", {
      articleId: made.articleId,
      expectedRevision: 0,
      topics: [{ type: "concept", title: "About refunds", blocks: [{ kind: "paragraph", text: "A refund returns the money." }] }],
    });
    expect(saved).toMatchObject({ revision: 1, topics: [{ type: "task" }, { type: "concept" }] });
    [row] = await standin.table("docArticles");
    expect(row.revision).toBe(1);
    expect(row.document.topics.map((topic: { type: string }) => topic.type)).toEqual(["task", "concept"]);
    await expect(tool("doc_save_draft", { articleId: made.articleId, expectedRevision: 0, topics: [{ type: "task", title: "x", blocks: [] }] })).rejects.toThrow(
      "The article changed since you read it (now at revision 1). Read it again with doc_get and retry with expectedRevision 1.",
    );

    const exported = await tool("doc_export", { articleId: made.articleId, format: "markdown" });
    expect(exported).toMatchObject({ format: "markdown", filename: "refund-a-payment-markdown.zip", files: 1, missingImages: 0 });
    expect(exported.path).toMatch(/\/doc-exports\/refund-a-payment-markdown\.zip$/);
    const zip = readFileSync(exported.path);
    expect(zip.length).toBe(exported.bytes);
    expect(zip.subarray(0, 2).toString()).toBe("PK");
    const docbook = await tool("doc_export", { articleId: made.articleId, format: "docbook" });
    expect(existsSync(docbook.path)).toBe(true);
  }, 60_000);

  test("guides: a draft from a recording gets its stills, then is uploaded, published and shared", async () => {
    const project = writeRecordingProject(desktop.home, { title: "Billing walkthrough", seconds: 4 });
    const created = await slowTool("sop_create_from_video", { videoId: project.id });
    expect(created.draftKind).toBe("interval");
    expect(created.steps).toBeGreaterThan(0);
    expect(created.message).toContain("the stills are rendered.");
    const failures = created.document.blocks.flatMap((block: { pendingFrame?: { error?: string } }) => block.pendingFrame?.error ?? []);
    expect(failures).toEqual([]);
    expect(created.message).not.toContain("could not be rendered");
    const paths = Object.values(created.imagePaths) as string[];
    expect(paths).toHaveLength(created.steps);
    for (const path of paths) expect(readFileSync(path).subarray(1, 4).toString()).toBe("PNG");

    const still = await slowTool("sop_add_frame", {
      sopId: created.sopId,
      videoId: project.id,
      timeMs: 1500,
      text: "Press **Pay**",
      annotate: [{ kind: "redact", x: 0.1, y: 0.1, width: 0.3, height: 0.2 }],
    });
    expect(still).toMatchObject({ text: "Press **Pay**", timeMs: 1500, blurred: true, revision: created.revision + 1 });
    expect(readFileSync(still.imagePath).subarray(1, 4).toString()).toBe("PNG");

    const guide = await tool("sop_get", { sopId: created.sopId });
    if (guide.pendingBlurs.length > 0) await slowTool("sop_blur", { sopId: created.sopId });
    const uploaded = await tool("sop_upload", { sopId: created.sopId });
    expect(uploaded).toMatchObject({ uploaded: true, note: "Uploaded as a private draft on Tovrenic. Unblurred originals stayed on this computer." });
    const [sop] = await standin.table("sops");
    expect(sop._id).toBe(uploaded.cloudSopId);
    expect(sop.document.blocks.filter((block: { kind: string }) => block.kind === "step")).toHaveLength(created.steps + 1);
    expect((await standin.table("sopAssets")).length).toBeGreaterThanOrEqual(created.steps + 1);

    const published = await tool("sop_publish", { sopId: created.sopId, changeNote: "First version" });
    expect(published).toMatchObject({ cloudSopId: uploaded.cloudSopId, version: 1, uploadedFirst: false, access: "private" });
    expect((await standin.table("sopVersions")).map((row) => row.changeNote)).toEqual(["First version"]);

    const shared = await tool("sop_share", { sopId: created.sopId, access: "link", allowEmbed: true });
    expect(shared).toMatchObject({ access: "link", allowEmbed: true, publishedVersion: 1, uploadedFirst: false });
    expect(shared.shareUrl).toBe(`${standin.web.replace(/\/+$/, "")}/p/${(await standin.table("sops"))[0].shareToken}`);
  }, 240_000);

  test("guides: a still that shows an email address is not uploaded until Smart Blur's find is blurred", async () => {
    const project = writeRecordingProject(desktop.home, { title: "Account page", seconds: 2, text: "mary@example.com" });
    const created = await slowTool("sop_create_from_video", { videoId: project.id, mode: "empty", title: "Account page" });
    const still = await slowTool("sop_add_frame", { sopId: created.sopId, videoId: project.id, timeMs: 1000, text: "Open the account page" });
    expect(still.pendingBlurs).toEqual([{ stepId: still.stepId, step: 1, suggestions: [expect.objectContaining({ kind: "email", label: "Email address" })] }]);

    const before = (await standin.received()).length;
    const refused = (await client.callTool({ name: "sop_upload", arguments: { sopId: created.sopId } })) as { content: { text: string }[]; isError?: boolean };
    expect(refused.isError).toBe(true);
    expect(refused.content[0]!.text).toBe(
      "Not uploaded: Smart Blur found 1 possible private detail that is not blurred: step 1 (Email address). The review asks the owner before uploading these; an agent cannot. Blur them with sop_blur, or ask the owner to review them in Tovrenic Desktop (SOPs on this computer). Nothing was sent.",
    );
    const sent = (await standin.received()).slice(before).filter((request) => request.origin === "storage" || /^(sops|fileStorage):/.test(String(request.fn ?? "")));
    expect(sent).toEqual([]);

    expect(await slowTool("sop_blur", { sopId: created.sopId })).toMatchObject({ blurred: 1, pendingBlurs: [] });
    const uploaded = await tool("sop_upload", { sopId: created.sopId });
    expect(uploaded).toMatchObject({ uploaded: true });
    const sop = (await standin.table("sops")).find((row) => row._id === uploaded.cloudSopId);
    expect(sop.document.blocks.filter((block: { kind: string }) => block.kind === "step")).toHaveLength(1);
  }, 120_000);

  test("an unknown call and a local image link are refused before any traffic", async () => {
    const before = (await calls("docArticles:get")).length;
    const unknown = await refusal("doc_cloud_call", { call: "docArticles:get", args: { articleId: "a" } });
    expect(unknown).toContain("unknown variant `docArticles:get`, expected one of `list`, `get`, `recordingContext`");
    expect(await refusal("doc_fetch_image", { url: `https://127.0.0.1:1/x.png` })).toBe("Not an image link from Tovrenic");
    expect(await refusal("doc_fetch_image", { url: "http://images.example.com/x.png" })).toBe("Not an image link from Tovrenic");
    expect(await calls("docArticles:get")).toHaveLength(before);
  }, 30_000);
});
