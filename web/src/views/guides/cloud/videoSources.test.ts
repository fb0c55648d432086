import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScriptedBridge, removeBridge, type ScriptedBridge } from "../../../testing/scriptedBridge";
import { desktopVideoSourcesWith } from "./videoSources";

let native: ScriptedBridge;

beforeEach(() => {
  native = installScriptedBridge();
});

afterEach(() => removeBridge());

const project = {
  id: "p9",
  dir: "/home/ada/Videos/Tovrenic/p9.tovrenic",
  title: "Refunds",
  published: { file: "published.mp4", durationMs: 42_000, editRevision: 3 },
};

describe("sharing a local video from the guide's video picker", () => {
  it("shares it as the Share dialog does: thumbnail frame first, the video's size with the upload", async () => {
    native.answer("get_project", { value: project });
    native.answer("upload_published", { value: { ...project, cloud: { videoId: "v1" } } });
    const frame = new Blob(["jpeg"], { type: "image/jpeg" });
    const makeThumbnail = vi.fn(async () => frame);
    const measure = vi.fn(async () => ({ width: 1920, height: 1080 }));
    const sources = desktopVideoSourcesWith({ makeThumbnail, measure });

    await sources.share("p9", () => {});

    const video = `asset://localhost/${encodeURIComponent(`${project.dir}/published.mp4`)}`;
    expect(makeThumbnail).toHaveBeenCalledWith(video, 42_000);
    expect(measure).toHaveBeenCalledWith(video);
    const names = native.calls.map((call) => call.name);
    expect(names.indexOf("write_project_file")).toBeGreaterThan(-1);
    expect(names.indexOf("write_project_file")).toBeLessThan(names.indexOf("upload_published"));
    expect(native.calls.find((call) => call.name === "write_project_file")?.headers).toMatchObject({ "x-project-id": "p9" });
    expect(native.calls.find((call) => call.name === "upload_published")?.payload).toEqual({
      options: { id: "p9", makePublic: true, width: 1920, height: 1080 },
    });
  });

  it("still shares a video whose frame and size cannot be read, without them", async () => {
    native.answer("get_project", { value: project });
    const sources = desktopVideoSourcesWith({ makeThumbnail: async () => null, measure: async () => null });
    await sources.share("p9", () => {});
    expect(native.calls.map((call) => call.name)).not.toContain("write_project_file");
    expect(native.calls.find((call) => call.name === "upload_published")?.payload).toEqual({ options: { id: "p9", makePublic: true } });
  });
});
