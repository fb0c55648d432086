// The camera bubble's live stream, for the camera-layer recorder that runs in the same page.
let live: MediaStream | null = null;

/** The stream the bubble shows now, or null while the camera is off or unavailable. */
export function liveCameraStream(): MediaStream | null {
  return live;
}

export function setLiveCameraStream(stream: MediaStream): void {
  live = stream;
}

/** Drops `stream` as the live stream, unless another one has replaced it meanwhile. */
export function dropLiveCameraStream(stream: MediaStream): void {
  if (live === stream) live = null;
}

export function cameraConstraints(deviceId: string): MediaStreamConstraints {
  return {
    audio: false,
    video: {
      ...(deviceId !== "" ? { deviceId: { exact: deviceId } } : {}),
      width: { ideal: 1280 },
      height: { ideal: 720 },
      frameRate: { ideal: 30 },
    },
  };
}
