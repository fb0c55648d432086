import { afterEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge } from "../../testing/scriptedBridge";
import {
  command,
  fetchSiteFeatures,
  forgetAvailability,
  forgetSiteFeatures,
  makeId,
  openAgentProject,
  probeAvailability,
  siteHasDocs,
  siteHasVoiceover,
  unavailableTools,
  versionHeader,
} from "./backend";

afterEach(() => {
  removeBridge();
  forgetSiteFeatures();
  forgetAvailability();
  vi.unstubAllGlobals();
});

const project = (extra: object = {}) => ({
  id: "p1",
  status: "ready",
  mode: "screen",
  durationMs: 10_000,
  files: { screen: "/lib/p1/screen.mp4" },
  editRevision: 4,
  pausedRanges: [[2000, 3000]],
  versions: [{ id: "v-abcdef", name: "Short", editRevision: 9, zoomEffects: [{ id: "z" }] }],
  ...extra,
});

const library = (reply: unknown, probed = 0) => ({
  getProject: async () => {
    if (reply instanceof Error) throw reply;
    return reply;
  },
  probeDurationMs: async () => probed,
  cursorLog: async () => null,
  keyLog: async () => null,
});

describe("opening a project for an agent", () => {
  it.each<[string, unknown, number, string]>([
    ["an unknown project", new Error("Unknown project"), 0, "Project not found: p1. list_videos lists the projects on this computer."],
    ["a failed one", project({ status: "failed", failure: "Disk full" }), 0, "This project could not be recorded or imported: Disk full"],
    ["a failed one without a reason", project({ status: "failed" }), 0, "This project could not be recorded or imported: unknown error"],
    ["one still recording", project({ status: "recording" }), 0, "This project is still being recorded or imported. Try again when it is ready."],
    ["one without a screen file", project({ files: {} }), 0, "This project has no screen video"],
    ["an unreadable duration", project({ durationMs: 0 }), 0, "The recording file could not be read"],
  ])("refuses %s", async (_, reply, probed, text) => {
    await expect(openAgentProject(library(reply, probed), "p1")).rejects.toThrow(text);
  });

  it("builds the first edit from the pauses when none is stored, and probes a missing duration", async () => {
    const opened = await openAgentProject(library(project({ durationMs: 0 }), 8000), "p1", "main");
    expect(opened.durationMs).toBe(8000);
    expect(opened.version).toBeUndefined();
    expect((opened.current.editState.cuts as { id: string }[]).map((cut) => cut.id)).toEqual(["pause-1"]);
  });

  it("uses a version's own zoom effects over the main edit, and refuses an unknown version", async () => {
    const opened = await openAgentProject(library(project()), "p1", "v-abcdef");
    expect(opened.current.zoomEffects).toEqual([{ id: "z" }]);
    expect(versionHeader(opened.project, opened.version)).toEqual({ versionId: "v-abcdef", versionName: "Short", isDefaultVersion: false });
    await expect(openAgentProject(library(project()), "p1", "v-zzzzzz")).rejects.toThrow(
      "Version not found: v-zzzzzz. list_versions lists this project's versions.",
    );
  });

  it("names Main by the project's own name and default", () => {
    expect(versionHeader({ mainVersionName: "Original" }, undefined)).toEqual({ versionId: "main", versionName: "Original", isDefaultVersion: true });
  });
});

describe("the shared rules", () => {
  it("passes a command's refusal on word for word, with a fallback for an empty one", async () => {
    await expect(command(() => Promise.reject("Unknown project"))).rejects.toThrow("Unknown project");
    await expect(command(() => Promise.reject({}))).rejects.toThrow("Tovrenic could not complete the request");
  });

  it("makes ids from a prefix and 8 characters", () => {
    expect(makeId("zoom")).toMatch(/^zoom-[0-9a-f]{8}$/);
  });
});

describe("site features", () => {
  it("shares one request per site and asks again after a failure", async () => {
    installScriptedBridge().answer("account", { value: { signedIn: true } });
    const fetcher = vi.fn(async () => new Response("[]", { status: 200 }));
    vi.stubGlobal("fetch", fetcher);
    expect(await Promise.all([fetchSiteFeatures("https://s.example/"), fetchSiteFeatures("https://s.example")])).toEqual([null, null]);
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(fetcher).toHaveBeenCalledWith("https://s.example/api/features", { cache: "no-store", credentials: "omit" });
    fetcher.mockImplementation(async () => new Response('{"docs":false}', { status: 200 }));
    expect(await fetchSiteFeatures("https://s.example")).toEqual({ docs: false });
    await fetchSiteFeatures("https://s.example");
    expect(fetcher).toHaveBeenCalledTimes(2);
  });

  it.each<[string, string, boolean, Response | Error, boolean, boolean]>([
    ["no site", "", true, new Response("{}"), true, false],
    ["a failing site", "https://s.example", true, new Response("", { status: 500 }), true, false],
    ["a network failure", "https://s.example", true, new Error("offline"), true, false],
    ["docs off, voice-over on", "https://s.example", true, new Response('{"docs":false,"aiVoiceover":true}'), false, true],
    // Nobody signed in: the site is not asked, and voice-over stays hidden.
    ["nobody signed in", "https://s.example", false, new Response('{"docs":false,"aiVoiceover":true}'), true, false],
  ])("with %s", async (_, webUrl, signedIn, reply, docs, voiceover) => {
    const native = installScriptedBridge();
    native.answer("get_settings", { value: { webUrl } });
    native.answer("account", { value: { signedIn } });
    const fetcher = vi.fn(async () => {
      if (reply instanceof Error) throw reply;
      return reply.clone();
    });
    vi.stubGlobal("fetch", fetcher);
    expect(await siteHasDocs()).toBe(docs);
    expect(await siteHasVoiceover()).toBe(voiceover);
    if (!signedIn) expect(fetcher).not.toHaveBeenCalled();
  });
});

describe("tool availability", () => {
  it("reuses the answers for a minute for the same media service", async () => {
    let now = 1000;
    const calls: string[] = [];
    const media = {
      signedIn: async () => true,
      siteHasMedia: async () => true,
      siteHasVoiceover: async () => {
        calls.push("voiceover");
        return false;
      },
      call: async (name: string) => {
        calls.push(name);
        return { ok: true, value: { enabled: false } };
      },
    };
    expect(await probeAvailability(media, () => now)).toEqual({ gifSearch: false, voiceover: false });
    now += 59_999;
    await probeAvailability(media, () => now);
    expect([...calls].sort()).toEqual(["gifStatus", "voiceover"]);
    now += 1;
    await probeAvailability(media, () => now);
    expect(calls).toHaveLength(4);
  });

  it("counts a failing probe as not available and a missing service as available", async () => {
    const media = { signedIn: async () => Promise.reject(new Error("x")), siteHasVoiceover: async () => true };
    expect(await probeAvailability(media)).toEqual({ gifSearch: false, voiceover: true });
    expect(await probeAvailability(undefined)).toEqual({ gifSearch: true, voiceover: true });
    expect(unavailableTools({ gifSearch: false, voiceover: false })).toEqual([
      "media_search_gifs",
      "voiceover_list_voices",
      "voiceover_generate",
      "voiceover_status",
      "voiceover_regenerate_line",
    ]);
  });
});
