// Requests to the camera bubble, which records the camera layer beside the screen recording.
import { emitEventTo, onCameraRecordReply } from "../../shell/events";
import type { Unlisten } from "../../shell/bridge";
import { openWindowLabels } from "../../shell/windowList";

export type CameraCommand = { action: "start"; projectId: string } | { action: "pause" | "resume" | "stop" | "discard" };

export interface CameraAnswer {
  ok: boolean;
  error?: string;
  /** The camera bubble was gone, so nobody could answer. */
  closed?: boolean;
}

export const cameraResendMs = 400;
export const cameraStartTimeoutMs = 6000;
export const cameraStopTimeoutMs = 120000;

interface Reply {
  requestId?: unknown;
  ok?: unknown;
  error?: unknown;
}

/** Whether the bar has opened the camera bubble and not yet closed it itself. */
export class CameraPreview {
  open = false;
}

/**
 * Whether the camera bubble is gone, by the framework's window list: the user, the window manager or
 * a stopped page may have closed it without the bar knowing. A list that cannot be read says nothing.
 */
async function cameraWindowGone(): Promise<boolean> {
  try {
    return !(await openWindowLabels()).includes("camera-preview");
  } catch {
    return false;
  }
}

export async function requestCamera(command: CameraCommand, timeoutMs: number): Promise<CameraAnswer> {
  if (command.action !== "start" && (await cameraWindowGone()))
    return { ok: false, closed: true, error: "The camera preview was closed during the recording" };
  const requestId = crypto.randomUUID();
  let settle: (answer: CameraAnswer) => void = () => {};
  const answered = new Promise<CameraAnswer>((resolve) => (settle = resolve));
  let unlisten: Unlisten;
  try {
    unlisten = await onCameraRecordReply<Reply>((reply) => {
      if (reply?.requestId !== requestId) return;
      settle({ ok: reply.ok === true, ...(typeof reply.error === "string" ? { error: reply.error } : {}) });
    });
  } catch {
    return { ok: false, error: "The camera preview could not be reached" };
  }
  const send = () => emitEventTo("camera-preview", "camera-record", { requestId, command }).catch(() => {});
  send();
  const resend = setInterval(send, cameraResendMs);
  const timeout = setTimeout(() => settle({ ok: false, error: "The camera preview did not answer" }), timeoutMs);
  const answer = await answered;
  clearInterval(resend);
  clearTimeout(timeout);
  unlisten();
  return answer;
}
