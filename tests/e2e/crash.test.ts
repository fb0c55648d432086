// The program killed with SIGKILL at random moments of each operation that writes more than one
// file, then started again on the same home: the library reads as before the operation or as
// after it, never half, and the next operation works. The kill moments come from a seeded
// generator; the seed is printed, and TOVRENIC_CRASH_SEED repeats a run (TOVRENIC_CRASH_RUNS sets
// how many kills each operation gets).
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { callTool, freePort } from "./support/agentClient";
import { chromiumOptions } from "./support/browser";
import { startCloudStandin, type RunningStandin } from "./support/cloudStandin";
import { writeCapturedDraft, draftsFolder, png } from "./support/guideDraft";
import { buildDir, readControlLine, removeTemporaryHome, temporaryHome } from "./support/host";
import { firstOpened } from "./support/signInHost";
import { makeRecording } from "./support/media";
import { writeRecordingProject, type RecordingProject } from "./support/recordingProject";
import { until } from "./support/until";

const seed = Number(process.env.TOVRENIC_CRASH_SEED ?? Math.floor(Math.random() * 2 ** 31));
const runs = Number(process.env.TOVRENIC_CRASH_RUNS ?? 20);
// Screenshots, annotations, cloud syncs and imports: a few well-placed kills each in the usual
// run, as many as the others when TOVRENIC_CRASH_RUNS is given (bench/kill-runs/run.sh gives 100).
const fewRuns = process.env.TOVRENIC_CRASH_RUNS ? runs : 4;
// Bounds each operation's test by its kills: a start and an operation take a few seconds each.
const longest = Math.max(600_000, runs * 30_000);
console.log(`crash suite: seed ${seed}, ${runs} kills per operation (TOVRENIC_CRASH_SEED=${seed} repeats it)`);

// mulberry32: small, seedable, good enough to spread kill moments.
function generator(start: number): () => number {
  let state = start >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}
const random = generator(seed);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let browser: Browser;
const { home, env } = temporaryHome();
// Set for the suites on the cloud stand-in: its addresses and a default browser that writes down
// each address it is handed.
let cloudEnv: Record<string, string> = {};

// One run of the program on the suite's home, its main page open in Chromium.
class Program {
  private constructor(
    private child: ChildProcess,
    private exited: Promise<void>,
    private context: BrowserContext,
    readonly page: Page,
    readonly output: { stdout: string; stderr: string },
  ) {}

  static async start(): Promise<Program> {
    const child = spawn(join(buildDir, "tovrenic"), ["--host", "browser"], {
      env: { ...process.env, ...env, ...cloudEnv },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const output = { stdout: "", stderr: "" };
    child.stderr!.on("data", (chunk: Buffer) => (output.stderr += chunk.toString()));
    const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
    const control = await readControlLine(child, output);
    let main: { url: string } | undefined;
    await until(async () => {
      const windows = (await (await fetch(control + "windows")).json()) as { label: string; url: string }[];
      main = windows.find((window) => window.label === "main");
      return main !== undefined;
    }, "the main window");
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(main!.url);
    await page.locator("main[data-view='main']").waitFor({ timeout: 30_000 });
    return new Program(child, exited, context, page, output);
  }

  invoke(name: string, payload: object = {}): Promise<any> {
    return this.page.evaluate(([command, args]) => (window as any).__TOVRENIC__.invoke(command, args), [name, payload] as const);
  }

  async kill(): Promise<void> {
    this.child.kill("SIGKILL");
    await this.exited;
    await this.context.close().catch(() => {});
  }

  async stop(): Promise<void> {
    await this.context.close().catch(() => {});
    if (this.child.exitCode === null) this.child.kill("SIGTERM");
    await this.exited;
  }
}

let program: Program;
const restart = async () => {
  program = await Program.start();
};

// Runs the operation, and kills the program at a random moment between its start and a little
// past the time one such operation took; a call cut short by the kill is expected to fail.
async function killDuring(operation: () => Promise<unknown>, typicalMs: number): Promise<void> {
  const moment = random() * typicalMs * 1.2;
  const running = operation().catch(() => {});
  await sleep(moment);
  await program.kill();
  await running;
  await restart();
}

// How long the operation takes once, to spread the kill moments over it.
async function timed(operation: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  await operation();
  return Math.max(performance.now() - started, 5);
}

// The library lists every project as readable, none apart as damaged.
async function expectLibraryReads(): Promise<any[]> {
  const listed: any[] = await program.invoke("list_projects");
  expect(listed.filter((entry) => entry.damaged)).toEqual([]);
  return listed;
}

beforeAll(async () => {
  browser = await chromium.launch(chromiumOptions);
  await restart();
}, 60_000);

afterAll(async () => {
  await program?.stop();
  await browser?.close();
  await removeTemporaryHome(home);
});

describe("an agent's edits, undo and restore killed at random moments", () => {
  let recording: RecordingProject;
  let token = "";
  let port = 0;
  let client: Client | undefined;

  const connect = async () => {
    await client?.close().catch(() => {});
    client = new Client({ name: "tovrenic-crash", version: "1.0.0" });
    await client.connect(
      new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
      }),
    );
  };
  const tool = (name: string, args: Record<string, unknown>) => callTool(client!, name, args);
  const stored = () => {
    const record = recording.record();
    return JSON.stringify({ editState: record.editState, zoomEffects: record.zoomEffects });
  };
  const afterRestart = async () => {
    await until(async () => {
      try {
        await connect();
        return true;
      } catch {
        return false;
      }
    }, "the agent endpoint after the restart");
  };
  // Each edit gives the one text another wording, so that every one changes the stored edit and
  // none adds to the timeline.
  let edits = 0;
  const nextEdit = () => {
    edits += 1;
    return { type: "upsert_text", id: "crash-text", text: `Text ${edits}`, startMs: 0, endMs: 1000 };
  };

  // `chain` holds the last states of the edit, the current one last. The operation, where it was
  // kept, either added a state (`adds`) or took the last one back. After the restart the edit is
  // one of the two, and an undo takes back exactly one step of the history.
  async function checkAfterKill(chain: string[], adds: boolean) {
    const [third, second, last] = chain.slice(-3);
    const now = stored();
    if (!adds) expect([last, second]).toContain(now);
    await expectLibraryReads();
    const kept = adds ? now !== last : now === second;
    await tool("undo_last_edit", { videoId: recording.id });
    expect(stored()).toBe(adds ? (kept ? last : second) : kept ? third : second);
  }

  // Two edits, so that an undo has something to go back to whatever the kill left.
  async function twoEdits(): Promise<string[]> {
    const chain = [stored()];
    for (let i = 0; i < 2; i++) {
      await tool("apply_edits", { videoId: recording.id, operations: [nextEdit()] });
      chain.push(stored());
    }
    return chain;
  }

  beforeAll(async () => {
    recording = writeRecordingProject(home, { title: "Crash take", seconds: 3 });
    port = await freePort();
    await program.invoke("save_local_mcp_settings", { settings: { enabled: true, port } });
    token = (await program.invoke("create_local_mcp_token", { name: "Crash suite" })).token;
    await connect();
    await tool("apply_edits", { videoId: recording.id, operations: [nextEdit()] });
  }, 60_000);

  afterAll(async () => {
    await client?.close().catch(() => {});
  });

  // The render runs in the page; the program writes the published file and then the project.
  test("a publish", async () => {
    const publishedState = () => {
      const record = recording.record();
      return { status: record.publishStatus, published: record.published };
    };
    const publish = async () => {
      const asked = await tool("request_export", { videoId: recording.id });
      await until(
        async () => (await tool("get_export_status", { videoId: recording.id })).published?.editRevision === asked.editRevision,
        "the published video",
        90_000,
      );
    };
    await tool("apply_edits", { videoId: recording.id, operations: [nextEdit()] });
    const typical = await timed(publish);
    for (let run = 0; run < Math.max(3, Math.ceil(runs / 4)); run++) {
      const before = publishedState().published;
      await tool("apply_edits", { videoId: recording.id, operations: [nextEdit()] });
      const revision = recording.record().editRevision;
      await killDuring(publish, typical);
      await afterRestart();
      await expectLibraryReads();
      const { status, published } = publishedState();
      expect(status).not.toBe("rendering");
      if (published?.editRevision === revision) {
        const file = join(recording.folder, published.file);
        expect(readFileSync(file).length).toBe(published.sizeBytes);
      } else {
        expect(published).toEqual(before);
      }
      const files = readdirSync(recording.folder).filter((name) => name.startsWith("published."));
      expect(files).toEqual(published ? [published.file] : []);
      await publish();
    }
  }, longest);

  test("an edit", async () => {
    const typical = await timed(() => tool("apply_edits", { videoId: recording.id, operations: [nextEdit()] }));
    for (let run = 0; run < runs; run++) {
      const chain = await twoEdits();
      const change = nextEdit();
      await killDuring(() => tool("apply_edits", { videoId: recording.id, operations: [change] }), typical);
      await afterRestart();
      await checkAfterKill(chain, true);
    }
  }, longest);

  test("an undo", async () => {
    const typical = await timed(() => tool("undo_last_edit", { videoId: recording.id }));
    for (let run = 0; run < runs; run++) {
      const chain = await twoEdits();
      await killDuring(() => tool("undo_last_edit", { videoId: recording.id }), typical);
      await afterRestart();
      await checkAfterKill(chain, false);
    }
  }, longest);

  test("a restore of a snapshot", async () => {
    const first = (await tool("list_edit_history", { videoId: recording.id })).snapshots[0];
    const typical = await timed(() => tool("restore_edit_snapshot", { videoId: recording.id, snapshotId: first.snapshotId }));
    for (let run = 0; run < runs; run++) {
      const chain = await twoEdits();
      const snapshots = (await tool("list_edit_history", { videoId: recording.id })).snapshots;
      const target = snapshots[Math.floor(random() * snapshots.length)];
      await killDuring(() => tool("restore_edit_snapshot", { videoId: recording.id, snapshotId: target.snapshotId }), typical);
      await afterRestart();
      await checkAfterKill(chain, true);
    }
  }, longest);
});

describe("a guide's local save killed at random moments", () => {
  const id = "5d1f0c3a-7b2e-4c59-9a41-0e6b8f2d3c71";
  const documentWith = (step: string) => ({
    version: 1,
    title: "Crash guide",
    summary: "",
    blocks: [{ id: "step-aaaaaaaaaaaa", kind: "step", text: step }],
  });
  const stepOf = (draft: any) => draft.document.blocks[0].text;

  beforeAll(() => {
    writeCapturedDraft(home, id, documentWith("step 0"), {});
  });

  test("the document and its revision read together, and the next save takes the revision it reads", async () => {
    const save = (step: string, baseRevision: number) =>
      program.invoke("save_sop_document", { id, document: documentWith(step), baseRevision, overwrite: false });
    let draft = await program.invoke("get_sop_draft", { id });
    const typical = await timed(() => save("step 1", draft.revision));
    draft = await program.invoke("get_sop_draft", { id });
    for (let run = 0; run < runs; run++) {
      const before = { step: stepOf(draft), revision: draft.revision };
      const after = { step: `kill ${run}`, revision: draft.revision + 1 };
      await killDuring(() => save(after.step, before.revision), typical);
      draft = await program.invoke("get_sop_draft", { id });
      expect([before, after]).toContainEqual({ step: stepOf(draft), revision: draft.revision });
      expect(readdirSync(join(draftsFolder(home), id)).filter((name) => name.endsWith(".tmp-write"))).toEqual([]);
      await save(`after kill ${run}`, draft.revision);
      draft = await program.invoke("get_sop_draft", { id });
      expect(stepOf(draft)).toBe(`after kill ${run}`);
    }
  }, longest);
});

describe("an import killed at random moments", () => {
  const video = join(home, "source.mp4");
  const projectFolders = () => readdirSync(join(home, "Videos", "Tovrenic")).filter((name) => name.endsWith(".tovrenic"));
  const leftovers = () =>
    projectFolders().flatMap((folder) =>
      readdirSync(join(home, "Videos", "Tovrenic", folder))
        .filter((name) => name.endsWith(".part") || name.endsWith(".tmp-write"))
        .map((name) => `${folder}/${name}`),
    );
  const importVideo = () => program.invoke("import_video", { request: { path: video, cameraPath: null, title: null } });

  beforeAll(() => {
    makeRecording(video, 2);
  });

  test("each import is either a ready project with its video or a failed one saying why, with no part file left", async () => {
    const typical = await timed(importVideo);
    for (let run = 0; run < runs; run++) {
      const before = new Set(projectFolders());
      await killDuring(importVideo, typical);
      const listed = await expectLibraryReads();
      expect(leftovers()).toEqual([]);
      for (const project of listed.filter((entry) => !before.has(`${entry.id}.tovrenic`))) {
        if (project.status === "ready") {
          expect(readFileSync(join(project.dir, "screen.mp4")).equals(readFileSync(video))).toBe(true);
        } else {
          expect(project).toMatchObject({ status: "failed", failure: "Tovrenic closed before this import finished. Import the video again." });
        }
      }
      const next = await importVideo();
      expect(next.status).toBe("ready");
    }
  }, longest);
});

describe("version changes killed at random moments", () => {
  let recording: RecordingProject;
  let made = 0;
  const newVersion = () => ({
    id: `v-crash${(made += 1)}`,
    name: `Version ${made}`,
    kind: "version",
    editState: {},
    zoomEffects: [],
  });
  const versionIds = () => (recording.record().versions ?? []).map((version: any) => version.id);
  const versionFolders = () => {
    const folder = join(recording.folder, "versions");
    return existsSync(folder) ? readdirSync(folder) : [];
  };

  beforeAll(() => {
    recording = writeRecordingProject(home, { title: "Versions take", seconds: 2 });
  });

  test("a version made or deleted is there whole or not at all, and the next change works", async () => {
    const make = (version: object) => program.invoke("create_versions", { id: recording.id, versions: [version] });
    const remove = (versionId: string) => program.invoke("delete_version", { id: recording.id, versionId });
    const warm = newVersion();
    const typical = await timed(() => make(warm));
    await remove(warm.id);
    for (let run = 0; run < runs; run++) {
      const version = newVersion();
      const deleting = run % 2 === 1;
      if (deleting) await make(version);
      const had = versionIds();
      await killDuring(() => (deleting ? remove(version.id) : make(version)), typical);
      await expectLibraryReads();
      const now = versionIds();
      const changed = deleting ? had.filter((id: string) => id !== version.id) : [...had, version.id];
      expect([had, changed]).toContainEqual(now);
      // A folder of a version the project no longer names is not left behind.
      for (const folder of versionFolders()) expect(now).toContain(folder);
      if (now.includes(version.id)) await remove(version.id);
      else await make(newVersion());
      expect(recording.record().status).toBe("ready");
    }
  }, longest);
});

describe("a screenshot taken or annotated and killed at random moments", () => {
  const folder = join(home, "Videos", "Tovrenic", "Screenshots");
  const entries = () => (existsSync(folder) ? readdirSync(folder) : []);
  const pngcheck = (file: string) => spawnSync("pngcheck", ["-q", file]).status;

  // Every listed screenshot reads whole, and nothing of a cut-off write is left.
  async function expectWholeScreenshots(): Promise<any[]> {
    const listed: any[] = await program.invoke("list_screenshots");
    for (const shot of listed) expect(pngcheck(shot.path), shot.fileName).toBe(0);
    expect(entries().filter((name) => name.endsWith(".tmp-write"))).toEqual([]);
    return listed;
  }

  test("the library lists only whole pictures, and the next screenshot works", async () => {
    const take = () => program.invoke("take_screenshot", { name: "Crash shot", source: null });
    const typical = await timed(take);
    for (let run = 0; run < fewRuns; run++) {
      const before = (await expectWholeScreenshots()).length;
      await killDuring(take, typical);
      const listed = await expectWholeScreenshots();
      expect([before, before + 1]).toContain(listed.length);
      await take();
      expect((await expectWholeScreenshots()).length).toBe(listed.length + 1);
    }
  }, longest);

  test("an annotation is the old one or the new one, with no temporary file left", async () => {
    const [shot] = await expectWholeScreenshots();
    expect(shot).toBeTruthy();
    const annotations = join(folder, `${shot.title}.annotations.json`);
    // Large, so that the write takes a moment to be killed in.
    const documentOf = (label: string) => JSON.stringify({ label, shapes: Array.from({ length: 60_000 }, (_, i) => ({ kind: "arrow", x: i, y: i })) });
    const annotate = (label: string) => program.invoke("write_screenshot_document", { path: shot.path, document: documentOf(label) });
    const typical = await timed(() => annotate("first"));
    for (let run = 0; run < fewRuns; run++) {
      const before = JSON.parse(readFileSync(annotations, "utf8")).label;
      await killDuring(() => annotate(`kill ${run}`), typical);
      await expectWholeScreenshots();
      expect([before, `kill ${run}`]).toContain(JSON.parse(readFileSync(annotations, "utf8")).label);
      await annotate(`after kill ${run}`);
    }
  }, longest);
});

describe("a guide's cloud save killed at random moments", () => {
  const id = "8a3e5b71-2c4d-4f6a-b8e9-1d0c7f5a2b94";
  const openedFile = join(home, "opened.txt");
  let standin: RunningStandin;
  let sopId = "";
  const documentWith = (step: string) => ({
    version: 1,
    title: "Cloud crash guide",
    summary: "",
    blocks: [{ id: "step-bbbbbbbbbbbb", kind: "step", text: step }],
  });
  const cloudStep = async () => (await standin.table("sops")).find((row: any) => row._id === sopId)?.document?.blocks?.[0]?.text;
  const save = (step: string) => program.invoke("sop_cloud_save", { id, document: documentWith(step), force: false });

  // Signed in again after each start, as the sign-in page in the default browser would.
  const signIn = async () => {
    if ((await program.invoke("account")).signedIn) return;
    rmSync(openedFile, { force: true });
    await program.invoke("sign_in");
    await fetch(await firstOpened(openedFile));
    await until(async () => (await program.invoke("account")).signedIn === true, "signing in");
  };

  beforeAll(async () => {
    standin = await startCloudStandin();
    const folder = join(home, ".config", "com.tovrenic.desktop");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "settings.json"), JSON.stringify({ webUrl: standin.web, convexUrl: standin.convex, organizations: false }));
    const opener = join(home, "browser.sh");
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
    chmodSync(opener, 0o755);
    cloudEnv = { BROWSER: opener, DISPLAY: "", WAYLAND_DISPLAY: "", XDG_CURRENT_DESKTOP: "" };
    await program.stop();
    await restart();
    await signIn();
    writeCapturedDraft(home, id, documentWith("step 0"), {});
    sopId = (await program.invoke("sop_cloud_begin", { id, title: "Cloud crash guide" })).sopId;
    expect(sopId).toBeTruthy();
  }, 60_000);

  afterAll(async () => {
    await standin?.stop();
  });

  const sha256 = (file: string) => createHash("sha256").update(readFileSync(file)).digest("hex");
  // What the cloud keeps as the video's file: its content's digest.
  const cloudDigest = async (videoId: string) => {
    const row = (await standin.table("videos")).find((entry: any) => entry._id === videoId);
    const stored = (await standin.table("storage")).find((entry: any) => entry.storageId === row?.storageId);
    return stored?.sha256 as string | undefined;
  };
  const storeInCloud = async (file: string) => {
    const stored = await fetch(`${standin.addresses.control}/files?contentType=video%2Fmp4&path=${encodeURIComponent(file)}`, { method: "POST", body: "" });
    return ((await stored.json()) as { storageId: string }).storageId;
  };

  test("a sync killed at random moments leaves the project whole and the cloud copy one whole render", async () => {
    const recording = writeRecordingProject(home, { title: "Synced take", seconds: 1 });
    // Two renders the syncs take turns to send, so that each one changes the cloud copy.
    const renders = [1, 2].map((seconds) => {
      const file = join(home, `render-${seconds}.mp4`);
      makeRecording(file, seconds);
      return file;
    });
    const useRender = (index: number) => {
      copyFileSync(renders[index], join(recording.folder, "published.mp4"));
      const record = recording.record();
      record.published = {
        file: "published.mp4",
        mimeType: "video/mp4",
        editRevision: record.editRevision,
        durationMs: (index + 1) * 1000,
        sizeBytes: statSync(renders[index]).size,
        createdAt: Date.now(),
        audioRanges: [],
      };
      writeFileSync(join(recording.folder, "project.json"), JSON.stringify(record, null, 2));
    };
    const sync = (overwrite: boolean) => program.invoke("sync_project", { options: { id: recording.id, overwrite } });
    useRender(0);
    await program.invoke("upload_published", { options: { id: recording.id, makePublic: false } });
    const videoId = recording.record().cloud.videoId;
    expect(await cloudDigest(videoId)).toBe(sha256(renders[0]));
    useRender(1);
    const typical = await timed(() => sync(false));
    for (let run = 0; run < fewRuns; run++) {
      const before = run % 2 === 0 ? 1 : 0;
      const next = 1 - before;
      useRender(next);
      await killDuring(() => sync(false), typical);
      await signIn();
      await expectLibraryReads();
      expect(recording.record().cloud?.videoId).toBe(videoId);
      const digest = await cloudDigest(videoId);
      expect([sha256(renders[before]), sha256(renders[next])]).toContain(digest);
      // The next sync goes through; a sync the cloud applied before the kill reads as the web's
      // change, which an overwrite then replaces.
      let answer = await sync(false);
      if (answer.status === "conflict") {
        expect(digest).toBe(sha256(renders[next]));
        answer = await sync(true);
      }
      expect(answer.status).toBe("synced");
      expect(await cloudDigest(videoId)).toBe(sha256(renders[next]));
    }
  }, longest);

  test("an import from the cloud killed at random moments is a ready project or a failed one, and the next import works", async () => {
    const clip = join(home, "cloud-clip.mp4");
    makeRecording(clip, 2);
    const rows = await standin.control("POST", "tables/videos", { title: "Cloud take", storageId: await storeInCloud(clip), mimeType: "video/mp4", durationMs: 2000 });
    const videoId = (Array.isArray(rows) ? rows[0] : rows)._id;
    const library = join(home, "Videos", "Tovrenic");
    const projectFolders = () => readdirSync(library).filter((name) => name.endsWith(".tovrenic"));
    const leftovers = () =>
      projectFolders().flatMap((folder) =>
        readdirSync(join(library, folder))
          .filter((name) => name.endsWith(".part") || name.endsWith(".tmp-write"))
          .map((name) => `${folder}/${name}`),
      );
    const importVideo = () => program.invoke("import_cloud_video", { videoId });
    const typical = await timed(importVideo);
    const cloudBefore = await cloudDigest(videoId);
    for (let run = 0; run < fewRuns; run++) {
      const before = new Set(projectFolders());
      await killDuring(importVideo, typical);
      await signIn();
      const listed = await expectLibraryReads();
      expect(leftovers()).toEqual([]);
      for (const project of listed.filter((entry) => !before.has(`${entry.id}.tovrenic`))) {
        if (project.status === "ready") {
          const record = JSON.parse(readFileSync(join(project.dir, "project.json"), "utf8"));
          expect(sha256(join(project.dir, record.files.screen))).toBe(sha256(clip));
        } else {
          expect(project).toMatchObject({ status: "failed", failure: "Tovrenic closed before this import finished. Import the video again." });
        }
      }
      expect(await cloudDigest(videoId)).toBe(cloudBefore);
      const next = await importVideo();
      expect(next.status).toBe("ready");
    }
  }, longest);

  test("a save the cloud took before the kill is known as the draft's own: the next save is no conflict", async () => {
    const typical = await timed(() => save("step 1"));
    for (let run = 0; run < runs; run++) {
      const before = await cloudStep();
      await killDuring(() => save(`kill ${run}`), typical);
      await signIn();
      expect([before, `kill ${run}`]).toContain(await cloudStep());
      const next = await save(`after kill ${run}`);
      expect(next).toMatchObject({ status: "saved" });
      expect(await cloudStep()).toBe(`after kill ${run}`);
    }
  }, longest);
});
