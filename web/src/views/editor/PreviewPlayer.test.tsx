import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import { normalizeEditState } from "../../lib/edit/normalize";
import { PreviewPlayer, type PlayerHandle } from "./PreviewPlayer";
import { PreviewEffects } from "./previewEffects";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the preview player", () => {
  it("keeps playing, sound effects and all, while the editor around it redraws", () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const stopped = vi.spyOn(PreviewEffects.prototype, "stop");
    const scene = { edit: normalizeEditState({}, 10_000, false), zooms: [] };
    const handleRef = createRef<PlayerHandle>();
    const player = (size: { width: number; height: number }) => (
      <PreviewPlayer screenUrl="screen.mp4" scene={scene} durationMs={10_000} sourceSize={size} handleRef={handleRef} onTime={() => {}} />
    );
    const { rerender } = render(player({ width: 1920, height: 1080 }));
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();

    // The editor passes a new object of the same size each time it draws.
    rerender(player({ width: 1920, height: 1080 }));
    rerender(player({ width: 1920, height: 1080 }));
    expect(stopped).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(stopped).toHaveBeenCalledTimes(1);
  });

  describe("in WebKitGTK, whose element plays only after as long again as it sat paused", () => {
    const webKitGtk = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
    const start = () => {
      vi.spyOn(navigator, "userAgent", "get").mockReturnValue(webKitGtk);
      const loads = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
      const plays = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
      vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
      const scene = { edit: normalizeEditState({}, 10_000, false), zooms: [] };
      render(<PreviewPlayer screenUrl="screen.mp4" scene={scene} durationMs={10_000} sourceSize={{ width: 1920, height: 1080 }} handleRef={createRef()} onTime={() => {}} />);
      fireEvent.click(screen.getByRole("button", { name: "Play" }));
      const element = screen.getByLabelText("Recording") as HTMLVideoElement;
      return { loads, plays, element };
    };

    it("loads the recording afresh on Play and plays it once its picture is there", async () => {
      const { loads, plays, element } = start();
      expect(loads).toHaveBeenCalledTimes(1);
      expect(plays).not.toHaveBeenCalled();
      fireEvent(element, new Event("loadeddata"));
      await waitFor(() => expect(plays).toHaveBeenCalledTimes(1));
      expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
    });

    it("does not play when paused again before the recording loaded", async () => {
      const { plays, element } = start();
      fireEvent.click(screen.getByRole("button", { name: "Pause" }));
      fireEvent(element, new Event("loadeddata"));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(plays).not.toHaveBeenCalled();
      expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    });
  });
});
