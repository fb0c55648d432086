// Drives one recording through the native recorder and the camera bubble's layer.
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import type { StartOptions } from "../../shell/records";
import type { ProjectSummary, RecordingStatus } from "../../lib/recorder/records";
import {
  cameraStartTimeoutMs,
  cameraStopTimeoutMs,
  requestCamera,
  type CameraCommand,
} from "./cameraLayer";

export type RecorderState =
  | { phase: "idle" }
  | {
      phase: "starting";
      /** The desktop shows its screen-sharing dialog; the start waits as long as it is open. */
      awaitingDialog?: boolean;
    }
  | {
      phase: "recording";
      projectId: string;
      startedAt: number;
      /** The camera layer is being recorded. */
      camera: boolean;
      pausedMs: number;
      pausedAt: number | null;
    }
  | { phase: "stopping" };

export type Recording = Extract<RecorderState, { phase: "recording" }>;

/** The start's failure when Cancel ended its wait on the desktop's dialog: nothing to report. */
export const startCancelledText = "Recording was cancelled before it started.";

export class RecorderController {
  state: RecorderState = { phase: "idle" };

  constructor(
    private readonly changed: (state: RecorderState) => void,
    /** A camera problem to show; it never stops the recording. */
    private readonly notice: (message: string) => void,
  ) {}

  async resumeRunning(): Promise<void> {
    let status: RecordingStatus | null;
    try {
      status = (await desktopApi.recordingState()) as RecordingStatus | null;
    } catch {
      return;
    }
    if (!status || this.state.phase !== "idle") return;
    const now = Date.now();
    this.set({
      phase: "recording",
      projectId: status.projectId,
      startedAt: now - status.elapsedMs,
      camera: false,
      pausedMs: 0,
      pausedAt: status.paused ? now : null,
    });
  }

  async start(options: StartOptions, cameraLayer: boolean, screenPermission: boolean | null): Promise<ProjectSummary | null> {
    if (this.state.phase !== "idle") return null;
    this.set({ phase: "starting" });
    try {
      if (screenPermission === false) await desktopApi.requestScreenPermission().catch(() => {});
      const project = (await desktopApi.startRecording(options)) as ProjectSummary;
      let camera = cameraLayer;
      if (camera) {
        const answer = await requestCamera({ action: "start", projectId: project.id }, cameraStartTimeoutMs);
        if (!answer.ok) {
          camera = false;
          await this.dropLayer(project.id, answer.error || "The camera could not record");
        }
      }
      this.set({ phase: "recording", projectId: project.id, startedAt: Date.now(), camera, pausedMs: 0, pausedAt: null });
      return project;
    } catch (error) {
      this.set({ phase: "idle" });
      const text = errorText(error, "Recording could not start");
      if (text === startCancelledText) return null;
      throw text;
    }
  }

  /** The start waits on the desktop's screen-sharing dialog. */
  awaitingDialog(): void {
    if (this.state.phase === "starting") this.set({ phase: "starting", awaitingDialog: true });
  }

  /** Ends the start's wait on the desktop's dialog; the start then ends without a recording. */
  async cancelStart(): Promise<void> {
    if (this.state.phase !== "starting") return;
    await desktopApi.cancelRecordingStart();
  }

  async pause(): Promise<void> {
    const recording = this.recording();
    if (!recording || recording.pausedAt !== null) return;
    await desktopApi.pauseRecording();
    this.update({ pausedAt: Date.now() });
    this.tellCamera({ action: "pause" });
  }

  async resume(): Promise<void> {
    const recording = this.recording();
    if (!recording || recording.pausedAt === null) return;
    await desktopApi.resumeRecording();
    this.update({ pausedMs: recording.pausedMs + (Date.now() - recording.pausedAt), pausedAt: null });
    this.tellCamera({ action: "resume" });
  }

  async stop(): Promise<ProjectSummary | null> {
    const recording = this.recording();
    if (!recording) return null;
    this.set({ phase: "stopping" });
    const stopped = desktopApi.stopRecording().then(
      (project) => ({ project: project as ProjectSummary }),
      (error: unknown) => ({ error }),
    );
    const camera = recording.camera
      ? requestCamera({ action: "stop" }, cameraStopTimeoutMs)
      : Promise.resolve(null);
    const [result, answer] = await Promise.all([stopped, camera]);
    if ("error" in result) {
      this.set({ phase: "idle" });
      throw errorText(result.error, "The recording could not be saved");
    }
    let project = result.project;
    const id = project?.id ?? recording.projectId;
    if (answer?.ok) {
      project = await this.reread(id, project);
    } else if (answer?.closed) {
      project = await this.reread(id, project);
      if (!project?.files?.camera) project = (await this.dropLayer(id, answer.error ?? "")) ?? project;
    } else if (answer) {
      const reason = answer.error || "The camera recording could not be saved";
      console.warn(`[recorder] camera layer dropped: ${reason}`);
      project = (await this.dropLayer(id, reason)) ?? project;
    }
    this.set({ phase: "idle" });
    return project;
  }

  /** Ends in idle only when the recording is really gone; otherwise the recording goes on as it was. */
  async discard(): Promise<void> {
    const recording = this.recording();
    if (!recording) return;
    this.set({ phase: "stopping" });
    if (recording.camera) await requestCamera({ action: "discard" }, cameraStartTimeoutMs);
    try {
      await desktopApi.discardRecording();
    } catch (error) {
      // The session may be gone although the command failed: the bar shows what the recorder says.
      const status = await desktopApi.recordingState().then(
        (reply) => reply as RecordingStatus | null,
        () => undefined,
      );
      const gone = status === null || (status !== undefined && status.projectId !== recording.projectId);
      this.set(gone ? { phase: "idle" } : { ...recording, camera: false });
      throw errorText(error, "The recording could not be discarded");
    }
    this.set({ phase: "idle" });
  }

  /** Pause and resume reach the camera bubble without waiting for its answer. */
  private tellCamera(command: CameraCommand): void {
    if (this.recording()?.camera) void requestCamera(command, cameraStartTimeoutMs);
  }

  private async dropLayer(id: string, reason: string): Promise<ProjectSummary | null> {
    this.notice(reason);
    try {
      return (await desktopApi.dropCameraLayer(id, reason)) as ProjectSummary;
    } catch {
      return null;
    }
  }

  private async reread(id: string, fallback: ProjectSummary): Promise<ProjectSummary> {
    try {
      return (await desktopApi.getProject(id)) as ProjectSummary;
    } catch {
      return fallback;
    }
  }

  private recording(): Recording | null {
    return this.state.phase === "recording" ? this.state : null;
  }

  private update(change: Partial<Recording>): void {
    const recording = this.recording();
    if (recording) this.set({ ...recording, ...change });
  }

  private set(state: RecorderState): void {
    this.state = state;
    this.changed(state);
  }
}
