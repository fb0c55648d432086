// Camera and screen clips for the cutout tests, made with FFmpeg, and the pixels of what came out.
import { execFileSync } from "node:child_process";

// A plain grey room with a head and shoulders in front of it, the way a webcam sees a person.
const figure = [
  "if(lte(pow((X-320)/58,2)+pow((Y-125)/72,2),1), if(lt(Y,85),35,V_SKIN),",
  "if(lte(pow((X-320)/190,2)+pow((Y-380)/150,2),1), V_SHIRT,",
  "if(between(X,295,345)*between(Y,180,250), V_SKIN, V_BG)))",
].join("");
const channel = (skin: number, shirt: number, bg: number) =>
  figure.replaceAll("V_SKIN", String(skin)).replaceAll("V_SHIRT", String(shirt)).replaceAll("V_BG", String(bg));

export function makeCamera(file: string): void {
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=640x360:rate=30:duration=2",
    "-vf", `geq=r='${channel(224, 40, 196)}':g='${channel(172, 70, 198)}':b='${channel(140, 140, 190)}',format=yuv420p`,
    "-c:v", "libx264", "-g", "30", file,
  ]);
}

// The screen: a magenta and green checkerboard of 40-pixel squares, without sound.
export function makeScreen(file: string): void {
  execFileSync("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "color=c=black:size=640x360:rate=30:duration=2",
    "-vf", "geq=r='if(mod(floor(X/40)+floor(Y/40),2),230,20)':g='if(mod(floor(X/40)+floor(Y/40),2),20,200)':b='if(mod(floor(X/40)+floor(Y/40),2),230,20)',format=yuv420p",
    "-c:v", "libx264", "-g", "30", file,
  ]);
}

// One frame of a video as RGB bytes.
export function frameAt(file: string, seconds: number): Buffer {
  return execFileSync("ffmpeg", ["-v", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
}
export const pixel = (frame: Buffer, x: number, y: number) => [...frame.subarray((y * 640 + x) * 3, (y * 640 + x) * 3 + 3)];
export const near = (a: number[], b: number[], tolerance = 40) => a.every((value, i) => Math.abs(value - b[i]) <= tolerance);


// What a cutout export must show: the screen's checkerboard in the room's corners, the camera's
// face and shirt where the person is.
export function expectCutout(frame: Buffer, screen: Buffer, expect: (ok: boolean, what: string) => void): void {
  for (const [x, y] of [[20, 20], [60, 300], [600, 40], [620, 200]]) expect(near(pixel(frame, x, y), pixel(screen, x, y)), `screen at ${x},${y}`);
  expect(near(pixel(frame, 320, 140), [224, 172, 140]), "face");
  expect(near(pixel(frame, 320, 320), [40, 70, 140]), "shirt");
}

export const cutoutEdit = {
  camera: { visible: true, mirror: false, x: 0.85, y: 0.8, size: 0.3, shape: "circle" },
  layoutSegments: [{ id: "cut-out", startMs: 0, endMs: 2000, view: "cutout" }],
};
