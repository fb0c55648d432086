import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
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
});
