import { describe, expect, it, vi } from "vitest";
import { endInterruptedRender, exportInterruptedMessage, publishInterruptedMessage } from "../../lib/export/interruptedRender";
import { publishFromEditor } from "../../lib/export/publish";
import type { RenderRequest, RenderedVideo } from "../../lib/export/renderEditedVideo";
import { exportCancelledMessage, exportEdit } from "./publishing";
import type { Session } from "./useEditorSession";

const session = {
  project: { id: "p1", title: "Cancelled export" },
  facts: { durationMs: 8000 },
  document: { edit: {}, zooms: [], captions: { cues: [], style: { burnIn: false } } },
  opened: {},
} as unknown as Session;

const settings = { format: "mp4", quality: "standard", resolution: "1080p" } as const;

function api() {
  return {
    setExportBusy: vi.fn(async () => null),
    saveExport: vi.fn(async () => "/library/p1/exports/Cancelled-export.mp4"),
    saveExportToFolder: vi.fn(async () => "/chosen/Cancelled-export.mp4"),
    writeRenderPart: vi.fn(async () => null),
    dropRenderParts: vi.fn(async () => null),
  };
}

// A render that finishes, after `during` ran while it was writing.
function finishingRender(during: () => void) {
  return async (request: RenderRequest): Promise<RenderedVideo> => {
    request.output!.write(new Uint8Array(16), 0);
    during();
    return {
      sent: { uploadId: "render-1", sizeBytes: 16 },
      format: "mp4",
      mimeType: "video/mp4",
      extension: "mp4",
      encoder: "webcodecs",
      codecs: ["avc1"],
      sizeBytes: 16,
      frameRate: 30,
      durationMs: 8000,
    } as RenderedVideo;
  };
}

describe("exporting an edit", () => {
  it("saves the finished render into the project's exports", async () => {
    const calls = api();
    const outcome = await exportEdit(calls, session, { screenUrl: "asset://screen.mp4" }, settings, finishingRender(() => {}));
    expect(outcome.path).toBe("/library/p1/exports/Cancelled-export.mp4");
    expect(calls.saveExport).toHaveBeenCalledTimes(1);
    expect(calls.dropRenderParts).not.toHaveBeenCalled();
  });

  it("a Cancel that comes as the render finishes saves nothing and drops what was sent", async () => {
    const calls = api();
    const cancel = new AbortController();
    const exported = exportEdit(calls, session, { screenUrl: "asset://screen.mp4" }, settings, finishingRender(() => cancel.abort()), {}, {
      signal: cancel.signal,
    });
    await expect(exported).rejects.toThrow(exportCancelledMessage);
    expect(calls.saveExport).not.toHaveBeenCalled();
    expect(calls.dropRenderParts).toHaveBeenCalledWith("p1", expect.stringMatching(/^render-/));
    expect(calls.setExportBusy).toHaveBeenLastCalledWith(false);
  });
});

// A render that writes its first part and then never ends: the page stops under it.
function stoppingRender(request: RenderRequest): Promise<RenderedVideo> {
  request.output!.write(new Uint8Array(16), 0);
  return new Promise(() => {});
}

const nextPage = () => ({ ...api(), failPublish: vi.fn(async () => null) });

describe("a render whose page stops", () => {
  it("an export is ended by the next page: its parts dropped, the busy flag cleared, and a sentence", async () => {
    const calls = api();
    void exportEdit(calls, session, { screenUrl: "asset://screen.mp4" }, settings, stoppingRender);
    await vi.waitFor(() => expect(calls.setExportBusy).toHaveBeenCalledWith(true));
    const next = nextPage();
    expect(await endInterruptedRender(next)).toBe(exportInterruptedMessage);
    expect(next.dropRenderParts).toHaveBeenCalledWith("p1", expect.stringMatching(/^render-/));
    expect(next.setExportBusy).toHaveBeenCalledWith(false);
    // Told once only.
    expect(await endInterruptedRender(nextPage())).toBeUndefined();
  });

  it("a publish is recorded as failed with a sentence by the next page", async () => {
    const calls = {
      ...api(),
      saveProjectEdits: vi.fn(async () => ({ editRevision: 7 })),
      saveVersionEdits: vi.fn(async () => null),
      beginPublish: vi.fn(async () => null),
      finishPublish: vi.fn(async () => null),
      failPublish: vi.fn(async () => null),
    };
    void publishFromEditor(
      calls,
      { projectId: "p1", baseRevision: 6, edit: {} as never, zoomEffects: [], durationMs: 8000, sources: { screenUrl: "asset://screen.mp4" }, ...settings },
      stoppingRender,
    );
    await vi.waitFor(() => expect(calls.beginPublish).toHaveBeenCalledWith("p1", 7, null));
    const next = nextPage();
    expect(await endInterruptedRender(next)).toBe(publishInterruptedMessage);
    expect(next.failPublish).toHaveBeenCalledWith("p1", 7, publishInterruptedMessage, null);
    expect(next.dropRenderParts).toHaveBeenCalledWith("p1", expect.stringMatching(/^render-/));
  });

  it("a render that ended leaves nothing for the next page", async () => {
    await exportEdit(api(), session, { screenUrl: "asset://screen.mp4" }, settings, finishingRender(() => {}));
    const next = nextPage();
    expect(await endInterruptedRender(next)).toBeUndefined();
    expect(next.setExportBusy).not.toHaveBeenCalled();
  });
});
