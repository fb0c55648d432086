// How soon the editor's preview moves after Play in the desktop host's WebKitGTK: a 20 s 1080p60
// recording opened in the editor, Play pressed, and the time until the preview's canvas first
// shows a new picture, until the recording's clock has moved and until the element presented its
// first new frame; then how many new pictures the canvas showed in the 2 s after its first.
// Pressed 3 s after the editor opened, and again 3 s after a pause (a user looks before pressing).
import { randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { canRunProgram, startProgram, writeProject } from "./desktop_program.mjs";
import { writeTestClip } from "./page_bundle.mjs";

const id = randomUUID();
const durationMs = 20_000;

// Presses Play and watches the canvas each drawing: answers the milliseconds until its picture
// differs from the one shown at the press, and until the video element's time has moved.
const pressPlay = `
  const canvas = document.querySelector("canvas[aria-label='Edited picture']");
  const video = document.querySelector("video[aria-label=Recording]");
  const probe = document.createElement("canvas");
  probe.width = 96;
  probe.height = 54;
  const context = probe.getContext("2d", { willReadFrequently: true });
  const picture = () => {
    context.drawImage(canvas, 0, 0, probe.width, probe.height);
    return context.getImageData(0, 0, probe.width, probe.height).data;
  };
  const before = picture();
  const clock = video.currentTime;
  const differs = (now, from = before) => {
    let changed = 0;
    for (let at = 0; at < now.length; at += 4) if (Math.abs(now[at] - from[at]) + Math.abs(now[at + 1] - from[at + 1]) + Math.abs(now[at + 2] - from[at + 2]) > 48) changed++;
    return changed > now.length / 4 / 100;
  };
  const started = performance.now();
  document.querySelector(".preview-controls button[aria-label=Play]").click();
  let painted;
  let moved;
  let last = before;
  let pictures = 0;
  let drawings = 0;
  let presented;
  video.requestVideoFrameCallback?.(() => (presented = performance.now() - started));
  await new Promise((resolve, reject) => {
    const look = () => {
      const now = performance.now() - started;
      const shown = picture();
      if (painted === undefined && differs(shown)) painted = now;
      if (painted !== undefined && differs(shown, last)) pictures++;
      if (painted !== undefined) drawings++;
      last = shown;
      if (moved === undefined && video.currentTime > clock + 0.05) moved = now;
      if (painted !== undefined && moved !== undefined && now > painted + 2000) return resolve();
      if (now > 32000) return reject(new Error("the preview did not move within 30 s"));
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  document.querySelector(".preview-controls button[aria-label=Pause]")?.click();
  const ran = video.currentTime - clock;
  return { painted, moved, presented, pictures, drawings, ran };`;

const work = mkdtempSync(join(tmpdir(), "tovrenic-preview-bench-"));
try {
  if (!canRunProgram()) {
    console.log("editor preview: not run (needs the built program and a display: ./dev with-services bench/export.sh)");
  } else {
    const clip = join(work, "screen.mp4");
    writeTestClip(clip, durationMs / 1000, { recorded: true, rate: 60 });
    const program = await startProgram((home) => writeProject(home, { id, title: "Preview bench", screen: readFileSync(clip), durationMs, width: 1920, height: 1080 }));
    try {
      await program.show();
      await program.waitFor(`return [...(document.querySelector('li[data-project-id="${id}"]')?.querySelectorAll("button") ?? [])].some((b) => b.textContent.trim() === "Open")`, "the project in the library");
      await program.evaluate(`[...document.querySelector('li[data-project-id="${id}"]').querySelectorAll("button")].find((b) => b.textContent.trim() === "Open").click(); return true;`);
      await program.waitFor(`const v = document.querySelector("video[aria-label=Recording]"); return v !== null && v.readyState >= 2 && document.querySelector(".preview-controls button[aria-label=Play]") !== null`, "the editor's preview loading");
      // The recording's first picture drawn on the canvas: the test picture is not of one colour.
      await program.waitFor(
        `const c = document.querySelector("canvas[aria-label='Edited picture']"); const p = document.createElement("canvas"); p.width = 16; p.height = 9;
        const x = p.getContext("2d"); x.drawImage(c, 0, 0, 16, 9); const d = x.getImageData(0, 0, 16, 9).data;
        return d.some((value, at) => at % 4 !== 3 && Math.abs(value - d[at % 4]) > 40);`,
        "the preview's first picture",
      );
      const idle = () => program.evaluateLong("await new Promise((resolve) => setTimeout(resolve, 3000)); return true;");
      await idle();
      const first = await program.evaluateLong(pressPlay);
      await program.waitFor(`return document.querySelector(".preview-controls button[aria-label=Play]") !== null`, "the pause");
      await idle();
      const again = await program.evaluateLong(pressPlay);
      const row = (what, times) => `  ${what}: first new picture ${times.painted.toFixed(0)} ms, the recording's clock moving ${times.moved.toFixed(0)} ms, its first new frame presented ${times.presented?.toFixed(0) ?? "(not told)"} ms; ${times.pictures} new pictures in the next 2 s over ${times.drawings} page drawings (the recording has 120), while its clock ran ${times.ran.toFixed(2)} s`;
      console.log("editor preview: Play on a 20 s 1080p60 recording in WebKitGTK");
      console.log(row("Play 3 s after opening", first));
      console.log(row("Play 3 s after a pause", again));
    } finally {
      await program.stop();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
