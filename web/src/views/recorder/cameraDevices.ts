// The page's own view of the cameras: listing them and opening one briefly to see that it works.
import type { CameraDevice } from "../../lib/recorder/devices";

export async function listCameras(): Promise<CameraDevice[]> {
  const devices = navigator.mediaDevices;
  if (!devices?.enumerateDevices) return [];
  try {
    const all = await devices.enumerateDevices();
    return all.filter((d) => d.kind === "videoinput").map((d) => ({ deviceId: d.deviceId, label: d.label }));
  } catch {
    return [];
  }
}

/** Why a camera could not be opened, in words for the user, from the error the engine gave. */
export function cameraFailureText(failure: unknown): string {
  const name = failure instanceof Error || (typeof failure === "object" && failure !== null) ? String((failure as { name?: unknown }).name ?? "") : "";
  const message = failure instanceof Error ? failure.message.trim() : "";
  switch (name) {
    case "NotFoundError":
    case "OverconstrainedError":
      return "The camera could not start: no camera is connected.";
    case "NotAllowedError":
    case "SecurityError":
      return "The camera could not start: using the camera was not allowed.";
    case "NotReadableError":
    case "AbortError":
      return "The camera could not start: another program may be using it.";
    default:
      return message ? `The camera could not start: ${message.replace(/\.$/, "")}.` : "The camera could not start.";
  }
}

/** Opens the camera ("" for any camera) and closes it again; null when it works, else why not. */
export async function cameraProblem(deviceId: string): Promise<string | null> {
  const devices = navigator.mediaDevices;
  if (!devices?.getUserMedia) return "The camera could not start: this window cannot use cameras.";
  try {
    const stream = await devices.getUserMedia({
      video: deviceId ? { deviceId: { exact: deviceId } } : true,
      audio: false,
    });
    for (const track of stream.getTracks()) track.stop();
    return null;
  } catch (failure) {
    return cameraFailureText(failure);
  }
}

export function onMediaDevicesChange(handler: () => void): () => void {
  const devices = navigator.mediaDevices;
  if (!devices?.addEventListener) return () => {};
  devices.addEventListener("devicechange", handler);
  return () => devices.removeEventListener("devicechange", handler);
}
