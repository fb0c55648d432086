// Captures as the capture stack lists them, for tests of the stack and its cards.
import type { Capture } from "../views/captureStack/stackModel";

export function capture(members: Partial<Capture> = {}): Capture {
  return {
    id: "c1",
    kind: "screenshot",
    path: "/home/u/Videos/Tovrenic/Screenshots/Shot.png",
    projectId: null,
    title: "Shot",
    width: 1920,
    height: 1080,
    durationMs: null,
    thumbnail: null,
    createdAt: 1,
    displayId: null,
    makingGif: false,
    ...members,
  };
}

// A screen recording's capture: a video of a project, with its export.
export const recording = (members: Partial<Capture> = {}) =>
  capture({
    id: "r1",
    kind: "video",
    path: "/home/u/Videos/Tovrenic/p.tovrenic/exports/My Recording.mp4",
    projectId: "8c3e9d2a-1f4b-4c6d-9e8f-0a1b2c3d4e5f",
    title: "My Recording",
    durationMs: 65_000,
    ...members,
  });
