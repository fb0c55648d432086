import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { sharedCutoutSegmenter, type CutoutSegmenter } from "../../lib/compositor/cutout";
import { drawFrame, frameSizeOf, withCutoutMask, type FrameScene } from "../../lib/compositor/drawFrame";
import { playableSourceMs, timelineOf, usesCutout, type Size } from "../../lib/compositor/scene";
import { editedToSourceMs, sourceToEditedMs } from "../../lib/edit/timeline";
import { isGStreamerWebKit } from "../../lib/export/encoderConfig";
import { formatDuration } from "../library/projectSummary";
import { Icon } from "../common/icons";
import { PreviewEffects } from "./previewEffects";

export interface PlayerHandle {
  seek(sourceMs: number): void;
  pause(): void;
}

interface Props {
  screenUrl: string;
  cameraUrl?: string;
  scene: FrameScene;
  durationMs: number;
  sourceSize: Size;
  handleRef: RefObject<PlayerHandle | null>;
  onTime(sourceMs: number): void;
  // A click on the picture, as fractions of the frame.
  onPickPoint?(x: number, y: number): void;
}

const previewBounds = { width: 1280, height: 720 };

function previewSize(frame: Size): Size {
  const scale = Math.min(1, previewBounds.width / frame.width, previewBounds.height / frame.height);
  return { width: Math.max(2, Math.round(frame.width * scale)), height: Math.max(2, Math.round(frame.height * scale)) };
}

function startPlaying(media: HTMLMediaElement | null): void {
  if (!media) return;
  try {
    void Promise.resolve(media.play()).catch(() => {});
  } catch {
    // A media element that cannot play yet starts when the user presses play again.
  }
}

// WebKitGTK's media element, once it has sat paused, starts playing only after as long again as it
// sat (so Play seems to do nothing for seconds); loaded afresh and sought to the moment, it starts
// at once. There each Play starts from a fresh load.
function playsLateAfterPause(): boolean {
  return typeof navigator !== "undefined" && isGStreamerWebKit(navigator.userAgent);
}

function once(media: HTMLMediaElement, event: string): Promise<void> {
  return new Promise((resolve) => media.addEventListener(event, () => resolve(), { once: true }));
}

// Loads the element afresh and seeks it to `seconds`; resolves once its picture there is ready.
async function reloadAt(media: HTMLMediaElement, seconds: number): Promise<void> {
  const loaded = once(media, "loadeddata");
  media.load();
  await loaded;
  if (media.seeking || Math.abs(media.currentTime - seconds) > 0.001) {
    const sought = once(media, "seeked");
    if (!media.seeking) media.currentTime = seconds;
    await sought;
  }
}

function hasPicture(media: HTMLVideoElement | null): media is HTMLVideoElement {
  return media !== null && media.readyState >= 2 && media.videoWidth > 0;
}

// Plays the recording through its edit: the hidden video elements feed the canvas, on which
// every frame is drawn by the compositor; playback jumps over cuts and stops at the trim's end.
export function PreviewPlayer({ screenUrl, cameraUrl, scene, durationMs, sourceSize, handleRef, onTime, onPickPoint }: Props) {
  const video = useRef<HTMLVideoElement>(null);
  const camera = useRef<HTMLVideoElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const sceneRef = useRef(scene);
  const [playing, setPlaying] = useState(false);
  const [timeMs, setTimeMs] = useState(scene.edit.trim.startMs);
  const timeline = useMemo(() => timelineOf(scene.edit, durationMs), [scene.edit, durationMs]);
  const timelineRef = useRef(timeline);
  const timeRef = useRef(timeMs);
  const effects = useRef(new PreviewEffects());
  // The start under way while the elements load afresh before playing.
  const starting = useRef<object | null>(null);
  const [cutout, setCutout] = useState<CutoutSegmenter>();
  const wantsCutout = Boolean(cameraUrl) && usesCutout(scene.edit);

  useLayoutEffect(() => {
    sceneRef.current = scene;
    timelineRef.current = timeline;
  });

  // By its sides, so that a caller's new object of the same size leaves the drawing, and a running
  // playback with its sound effects, undisturbed.
  const { width: sourceWidth, height: sourceHeight } = sourceSize;
  const draw = useCallback(() => {
    const surface = canvas.current;
    const context = surface?.getContext?.("2d");
    if (!surface || !context) return;
    const screen = video.current;
    const screenSize = hasPicture(screen) ? { width: screen.videoWidth, height: screen.videoHeight } : { width: sourceWidth, height: sourceHeight };
    const size = previewSize(frameSizeOf(sceneRef.current.edit, screenSize));
    if (surface.width !== size.width) surface.width = size.width;
    if (surface.height !== size.height) surface.height = size.height;
    const cam = camera.current;
    const sources = {
      screen: hasPicture(screen) ? screen : null,
      screenSize,
      camera: hasPicture(cam) ? cam : null,
      cameraSize: hasPicture(cam) ? { width: cam.videoWidth, height: cam.videoHeight } : undefined,
    };
    const maskOf = cutout && ((picture: CanvasImageSource) => cutout.maskOf(picture as HTMLVideoElement));
    drawFrame(context, sceneRef.current, withCutoutMask(sceneRef.current.edit, sources, timeRef.current, maskOf), timeRef.current, size);
  }, [sourceWidth, sourceHeight, cutout]);

  // The cutout model starts the first time the edit shows the cutout view; until then that view
  // shows the screen alone.
  useEffect(() => {
    if (!wantsCutout || cutout) return;
    let live = true;
    sharedCutoutSegmenter().then(
      (segmenter) => live && setCutout(segmenter),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wantsCutout, cutout]);

  // The caller's latest listener, without restarting a running playback when it is a new function.
  const onTimeRef = useRef(onTime);
  onTimeRef.current = onTime;
  const showTime = useCallback((ms: number) => {
    timeRef.current = ms;
    setTimeMs(ms);
    onTimeRef.current(ms);
  }, []);

  const seek = useCallback(
    (sourceMs: number) => {
      const ms = Math.max(0, Math.min(durationMs, sourceMs));
      if (video.current) video.current.currentTime = ms / 1000;
      if (camera.current) camera.current.currentTime = ms / 1000;
      showTime(ms);
      draw();
    },
    [durationMs, showTime, draw],
  );

  const pause = useCallback(() => {
    starting.current = null;
    video.current?.pause();
    camera.current?.pause();
    setPlaying(false);
    showTime(timeRef.current);
  }, [showTime]);

  useLayoutEffect(() => {
    handleRef.current = { seek, pause };
    return () => {
      handleRef.current = null;
    };
  }, [handleRef, seek, pause]);

  useEffect(draw, [draw, scene]);

  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const tick = () => {
      const screen = video.current;
      if (!screen) return;
      // While the elements load afresh to start, their time says nothing of the playhead.
      if (starting.current) {
        frame = requestAnimationFrame(tick);
        return;
      }
      const at = screen.currentTime * 1000;
      const next = playableSourceMs(timelineRef.current, at);
      if (next === undefined) {
        screen.pause();
        setPlaying(false);
        return;
      }
      effects.current.advance(sceneRef.current.edit, timeRef.current, next);
      if (next - at > 40) screen.currentTime = next / 1000;
      const cam = camera.current;
      if (cam) {
        if (Math.abs(cam.currentTime - screen.currentTime) > 0.25) cam.currentTime = screen.currentTime;
        if (cam.paused) startPlaying(cam);
      }
      timeRef.current = next;
      draw();
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    const report = setInterval(() => showTime(timeRef.current), 200);
    const sounds = effects.current;
    return () => {
      cancelAnimationFrame(frame);
      clearInterval(report);
      sounds.stop();
    };
  }, [playing, draw, showTime]);

  useEffect(() => {
    const screen = video.current;
    if (!screen) return;
    screen.muted = scene.edit.audio.muted;
    screen.volume = Math.max(0, Math.min(1, scene.edit.audio.gain));
  }, [scene.edit.audio.muted, scene.edit.audio.gain]);

  const toggle = () => {
    const screen = video.current;
    if (playing) {
      starting.current = null;
      screen?.pause();
      camera.current?.pause();
      setPlaying(false);
      showTime(timeRef.current);
      return;
    }
    if (playableSourceMs(timeline, timeRef.current) === undefined) seek(timeline.ranges[0]?.startMs ?? 0);
    const media = [screen, camera.current].filter((element): element is HTMLVideoElement => element !== null);
    setPlaying(true);
    if (!playsLateAfterPause()) {
      media.forEach(startPlaying);
      return;
    }
    const start = {};
    starting.current = start;
    const seconds = timeRef.current / 1000;
    void Promise.all(media.map((element) => reloadAt(element, seconds))).then(() => {
      // Paused meanwhile, or started again.
      if (starting.current !== start) return;
      starting.current = null;
      media.forEach(startPlaying);
    });
  };

  const pick = (event: ReactMouseEvent<HTMLCanvasElement>) => {
    if (!onPickPoint) return;
    const bounds = event.currentTarget.getBoundingClientRect();
    if (bounds.width <= 0 || bounds.height <= 0) return;
    onPickPoint((event.clientX - bounds.left) / bounds.width, (event.clientY - bounds.top) / bounds.height);
  };

  const editedMs = sourceToEditedMs(timeline, timeMs);
  return (
    <div className="preview">
      <video
        ref={video}
        className="preview-source"
        src={screenUrl}
        crossOrigin="anonymous"
        preload="auto"
        playsInline
        onLoadedData={(event) => {
          // The picture starts where the playhead is, the trim's start at first.
          const at = timeRef.current / 1000;
          if (Math.abs(event.currentTarget.currentTime - at) > 0.05) event.currentTarget.currentTime = at;
          draw();
        }}
        onSeeked={draw}
        onPause={() => setPlaying(false)}
        aria-label="Recording"
      />
      {cameraUrl && (
        <video ref={camera} className="preview-source" src={cameraUrl} crossOrigin="anonymous" preload="auto" muted playsInline onLoadedData={draw} />
      )}
      <canvas ref={canvas} className="preview-canvas" onClick={pick} aria-label="Edited picture" />
      <div className="preview-controls">
        <button type="button" onClick={toggle} aria-label={playing ? "Pause" : "Play"}>
          <Icon name={playing ? "pause" : "play"} />
        </button>
        <input
          type="range"
          aria-label="Position"
          min={0}
          max={Math.max(1, timeline.durationMs)}
          step={10}
          value={Math.round(editedMs)}
          onChange={(event) => seek(editedToSourceMs(timeline, Number(event.target.value)))}
        />
        <span className="preview-time">
          {formatDuration(editedMs)} / {formatDuration(timeline.durationMs)}
        </span>
      </div>
    </div>
  );
}
