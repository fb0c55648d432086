import { describe, expect, it } from "vitest";
import { defaultImportTitle, importChoiceFromPaths } from "./importChoice";

describe("the import dialog's defaults", () => {
  it.each([
    ["/home/me/Quarterly review.final.mov", "Quarterly review.final"],
    ["/home/me/   .mp4", "Imported video"],
    ["/home/me/.mp4", ".mp4"],
    [`/home/me/${"t".repeat(250)}.mp4`, "t".repeat(200)],
  ])("the title of %s is %s", (path, title) => {
    expect(defaultImportTitle(path)).toBe(title);
  });

  it.each([
    ["one video is the screen", ["/a/notes.txt", "/a/talk.MOV"], { screen: "/a/talk.MOV" }],
    ["a first file naming the camera is the camera layer", ["/a/my-webcam.webm", "/a/screen.mp4"], { screen: "/a/screen.mp4", camera: "/a/my-webcam.webm" }],
    ["both naming a camera keep their order", ["/a/cam 1.mp4", "/a/face.mp4"], { screen: "/a/cam 1.mp4", camera: "/a/face.mp4" }],
    ["a word inside another word does not count", ["/a/camping.mp4", "/a/screen.mp4"], { screen: "/a/camping.mp4", camera: "/a/screen.mp4" }],
    ["digits bound a word", ["/a/FaceCam2.mov", "/a/b.mp4", "/a/c.mp4"], { screen: "/a/b.mp4", camera: "/a/FaceCam2.mov" }],
    ["nothing importable", ["/a/clip.mkv", "/a/notes.txt"], undefined],
  ])("%s", (_name, paths, choice) => {
    expect(importChoiceFromPaths(paths)).toEqual(choice);
  });
});
