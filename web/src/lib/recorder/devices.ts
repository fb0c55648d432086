// The names the bar gives microphones and cameras.
import type { Microphone } from "./records";

export const microphoneLabel = (mic: Microphone) => (mic.isDefault ? `${mic.name} (default)` : mic.name);

export interface CameraDevice {
  deviceId: string;
  label: string;
}

export const cameraLabel = (camera: CameraDevice, position: number) => camera.label || `Camera ${position + 1}`;
