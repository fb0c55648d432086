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

/** Opens the camera ("" for any camera) and closes it again; false when it cannot be opened. */
export async function cameraOpens(deviceId: string): Promise<boolean> {
  const devices = navigator.mediaDevices;
  if (!devices?.getUserMedia) return false;
  try {
    const stream = await devices.getUserMedia({
      video: deviceId ? { deviceId: { exact: deviceId } } : true,
      audio: false,
    });
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}

export function onMediaDevicesChange(handler: () => void): () => void {
  const devices = navigator.mediaDevices;
  if (!devices?.addEventListener) return () => {};
  devices.addEventListener("devicechange", handler);
  return () => devices.removeEventListener("devicechange", handler);
}
