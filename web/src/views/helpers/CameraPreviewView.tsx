import { useEffect, useRef, useState } from "react";
import { onCameraDevice, onCameraRecord, useDesktopEvent } from "../../shell/events";
import { dragWindowFrom } from "../../shell/ownWindow";
import { answerCameraRecord, CameraRecorder } from "./cameraRecording";
import { fragmentQuery, useTransparentPage } from "./fragmentQuery";
import { cameraConstraints, dropLiveCameraStream, setLiveCameraStream } from "./liveCamera";
import "./helpers.css";

const stopTracks = (stream: MediaStream) => stream.getTracks().forEach((track) => track.stop());

/** The stream of one camera, opened while `deviceId` stays the same and stopped when it changes. */
function useCamera(deviceId: string) {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [unavailable, setUnavailable] = useState(false);

  useEffect(() => {
    let current = true;
    let opened: MediaStream | null = null;
    const request = navigator.mediaDevices?.getUserMedia
      ? navigator.mediaDevices.getUserMedia(cameraConstraints(deviceId))
      : Promise.reject(new Error("This page has no camera access."));
    request.then(
      (found) => {
        if (!current) return stopTracks(found);
        opened = found;
        setLiveCameraStream(found);
        setUnavailable(false);
        setStream(found);
      },
      () => current && setUnavailable(true),
    );
    return () => {
      current = false;
      if (!opened) return;
      stopTracks(opened);
      dropLiveCameraStream(opened);
      setStream((shown) => (shown === opened ? null : shown));
    };
  }, [deviceId]);

  return { stream, unavailable };
}

function CameraVideo({ stream }: { stream: MediaStream }) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (video.current) video.current.srcObject = stream;
  }, [stream]);
  return <video ref={video} className="camera-video" muted playsInline autoPlay />;
}

/** Records the camera layer on the recorder bar's requests while the bubble is open. */
function useCameraRecorder() {
  const [camera] = useState(() => new CameraRecorder());
  useDesktopEvent(onCameraRecord, (payload) => void answerCameraRecord(camera, payload));
  useEffect(() => () => camera.close(), [camera]);
}

export function CameraPreviewView() {
  useTransparentPage();
  useCameraRecorder();
  const [deviceId, setDeviceId] = useState(() => fragmentQuery().get("device") ?? "");
  useDesktopEvent(onCameraDevice, (payload) => setDeviceId(typeof payload === "string" ? payload : ""));
  const { stream, unavailable } = useCamera(deviceId);
  return (
    <main data-view="camera-preview" className="camera" onMouseDown={dragWindowFrom}>
      <div className="camera-circle">
        {stream ? (
          <CameraVideo stream={stream} />
        ) : (
          unavailable && <p className="camera-unavailable">Camera unavailable</p>
        )}
      </div>
    </main>
  );
}
