// The camera bubble's side of the camera layer: on the recorder bar's requests it records its live
// camera stream and streams the recording into the project.
import { emitEventTo } from "../../shell/events";
import { errorText } from "../../shell/errorText";
import type { CameraCommand } from "../recorder/cameraLayer";
import { CameraChunkWriter, projectCameraSink, type CameraSink } from "./cameraChunkWriter";
import { liveCameraStream } from "./liveCamera";

export interface CameraReply {
  ok: boolean;
  error?: string;
}

/** Recording types in order of preference; the first the media recorder supports is used. */
export const cameraRecordingTypes = ["video/mp4;codecs=avc1", "video/mp4", "video/webm;codecs=vp9", "video/webm"];
export const cameraBitsPerSecond = 4_000_000;
export const cameraSliceMs = 1000;
export const cameraStopWaitMs = 5000;

interface CameraRecording {
  recorder: MediaRecorder;
  writer: CameraChunkWriter;
  copy: MediaStream;
  stopped: Promise<void>;
}

const fail = (error: string): CameraReply => ({ ok: false, error });

export class CameraRecorder {
  private recording: CameraRecording | null = null;
  /** The answer to every request seen, so each copy of a request gets the same one. */
  private readonly answers = new Map<string, Promise<CameraReply>>();

  constructor(private readonly sinkFor: (projectId: string) => CameraSink = projectCameraSink) {}

  answer(requestId: string, command: CameraCommand): Promise<CameraReply> {
    let answer = this.answers.get(requestId);
    if (!answer) {
      answer = this.run(command).catch((error: unknown) => fail(errorText(error, "The camera could not record")));
      this.answers.set(requestId, answer);
    }
    return answer;
  }

  /** The window goes away: its recording ends without a finish. */
  close(): void {
    const recording = this.recording;
    this.recording = null;
    if (recording) void this.end(recording);
  }

  private async run(command: CameraCommand): Promise<CameraReply> {
    switch (command.action) {
      case "start":
        return this.start(command.projectId);
      case "pause":
      case "resume":
        return this.enable(command.action === "resume");
      case "stop":
      case "discard":
        return this.stop(command.action === "stop");
    }
  }

  private async start(projectId: string): Promise<CameraReply> {
    if (this.recording) {
      const old = this.recording;
      this.recording = null;
      await this.end(old);
    }
    const live = liveCameraStream();
    if (!live?.getVideoTracks().some((track) => track.readyState === "live")) return fail("The camera is not on");
    if (typeof MediaRecorder === "undefined") return fail("This computer cannot record the camera here");
    const type = cameraRecordingTypes.find((candidate) => MediaRecorder.isTypeSupported(candidate));
    const copy = live.clone();
    const options = type ? { mimeType: type, videoBitsPerSecond: cameraBitsPerSecond } : undefined;
    let recorder: MediaRecorder;
    try {
      recorder = new MediaRecorder(copy, options);
    } catch (error) {
      copy.getTracks().forEach((track) => track.stop());
      throw error;
    }
    const writer = new CameraChunkWriter(this.sinkFor(projectId), recorder.mimeType || type || "video/webm");
    const stopped = new Promise<void>((resolve) => recorder.addEventListener("stop", () => resolve(), { once: true }));
    recorder.addEventListener("dataavailable", (event) => writer.push(event.data));
    try {
      recorder.start(cameraSliceMs);
    } catch (error) {
      copy.getTracks().forEach((track) => track.stop());
      throw error;
    }
    this.recording = { recorder, writer, copy, stopped };
    return { ok: true };
  }

  private async enable(enabled: boolean): Promise<CameraReply> {
    if (!this.recording) return { ok: false };
    this.recording.copy.getVideoTracks().forEach((track) => (track.enabled = enabled));
    return { ok: true };
  }

  private async stop(keep: boolean): Promise<CameraReply> {
    const recording = this.recording;
    if (!recording) return fail("The camera was not recording");
    this.recording = null;
    await this.end(recording);
    if (!keep) return { ok: true };
    try {
      const project = await recording.writer.finish();
      return project ? { ok: true } : fail("The camera recorded no video");
    } catch (error) {
      return fail(errorText(error, "The camera recording could not be saved"));
    }
  }

  /** Stops the media recorder, waits a while for its last chunk, and stops the copy's tracks. */
  private async end(recording: CameraRecording): Promise<void> {
    if (recording.recorder.state !== "inactive") recording.recorder.stop();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, cameraStopWaitMs)));
    await Promise.race([recording.stopped, waited]);
    clearTimeout(timer);
    recording.copy.getTracks().forEach((track) => track.stop());
  }
}

interface Request {
  requestId?: unknown;
  command?: { action?: unknown; projectId?: unknown };
}

const actions = new Set(["start", "pause", "resume", "stop", "discard"]);

function cameraCommand(request: Request): CameraCommand | null {
  const command = request?.command;
  if (typeof command !== "object" || command === null || typeof command.action !== "string") return null;
  if (!actions.has(command.action)) return null;
  if (command.action !== "start") return { action: command.action as Exclude<CameraCommand["action"], "start"> };
  return typeof command.projectId === "string" ? { action: "start", projectId: command.projectId } : null;
}

/** Runs one "camera-record" request and answers the recorder bar. */
export async function answerCameraRecord(camera: CameraRecorder, payload: unknown): Promise<void> {
  const request = payload as Request;
  if (typeof request?.requestId !== "string") return;
  const requestId = request.requestId;
  const command = cameraCommand(request);
  const reply = command ? await camera.answer(requestId, command) : fail("The camera could not record");
  await emitEventTo("recorder", "camera-record-reply", { requestId, ...reply }).catch(() => {});
}
