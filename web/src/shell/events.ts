// Listening helpers for the events that views follow; each hears the event sent to any window and
// resolves to a function that stops listening.
import { useEffect, useLayoutEffect, useRef } from "react";
import { bridge, type Unlisten } from "./bridge";

type Payload = { [member: string]: unknown };

function listenPayload<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridge().listen(event, (message) => handler(message.payload as T));
}

function member<T>(payload: unknown, key: string): T {
  return (typeof payload === "object" && payload !== null ? (payload as Payload)[key] : undefined) as T;
}

const payloadOf =
  (event: string) =>
  <T = unknown>(handler: (payload: T) => void) =>
    listenPayload<T>(event, handler);

const nothingOf = (event: string) => (handler: () => void) => listenPayload(event, () => handler());

const memberOf =
  (event: string, key: string) =>
  <T = unknown>(handler: (value: T) => void) =>
    listenPayload(event, (payload) => handler(member<T>(payload, key)));

export const onTovrenicUpdate = payloadOf("tovrenic-update");
export const onTovrenicAccount = payloadOf("tovrenic-account");
export const onTovrenicSettings = payloadOf("tovrenic-settings");
export const onTovrenicSignInError = payloadOf("tovrenic-sign-in-error");
export const onTovrenicSignInWaiting = payloadOf("tovrenic-sign-in-waiting");
export const onAreaSelected = payloadOf("area-selected");
export const onAreaState = payloadOf("area-state");
export const onAreaCancelled = nothingOf("area-cancelled");
export const onCaptureStackChanged = payloadOf("capture-stack-changed");
export const onScreenshotEdited = payloadOf("screenshot-edited");
export const onScrollCaptureProgress = payloadOf("scroll-capture-progress");
export const onOpenSettings = memberOf("open-settings", "section");
export const onTrayStatus = payloadOf("tray-status");
export const onProjectEdited = payloadOf("project-edited");
export const onProjectRenamed = payloadOf("project-renamed");
export const onLibraryChanged = payloadOf("library-changed");
export const onScreenshotsChanged = nothingOf("screenshots-changed");
export const onExportCloseRequested = nothingOf("export-close-requested");
export const onSopCaptureState = payloadOf("sop-capture-state");
export const onSopEdited = payloadOf("sop-edited");
export const onOpenSop = memberOf("open-sop", "id");
export const onOpenProject = memberOf("open-project", "projectId");
export const onWindowSelected = payloadOf("window-selected");
export const onImportProgress = payloadOf("import-progress");
export const onImportStarted = payloadOf("import-started");
export const onTranscriptionProgress = payloadOf("transcription-progress");
export const onDesktopLink = payloadOf("desktop-link");
export const onUploadProgress = payloadOf("upload-progress");
export const onRecordingCaptureProblem = payloadOf("recording-capture-problem");
export const onRecordingStartAwaitsDialog = payloadOf("recording-start-awaits-dialog");

// Page-to-page events between the recorder bar and its helper windows.
export const onCountdownValue = payloadOf("countdown-value");
export const onCameraDevice = payloadOf("camera-device");
export const onTeleprompterStatus = memberOf("teleprompter-status", "status");
export const onTeleprompterSave = memberOf("teleprompter-save", "projectId");
export const onRecorderShown = memberOf("recorder-shown", "mode");
export const onTeleprompterNotice = memberOf("teleprompter-notice", "kind");
export const onTeleprompterSaved = memberOf("teleprompter-saved", "projectId");
export const onCameraRecord = payloadOf("camera-record");
export const onCameraRecordReply = payloadOf("camera-record-reply");

export function onGlobalShortcut(handler: (action: string, immediate: boolean) => void): Promise<Unlisten> {
  return listenPayload("global-shortcut", (payload) =>
    handler(member<string>(payload, "action"), member(payload, "immediate") !== false),
  );
}

export function emitEvent(event: string, payload: unknown): Promise<void> {
  return Promise.resolve(bridge().emit(event, payload));
}

export function emitEventTo(label: string, event: string, payload: unknown): Promise<void> {
  return Promise.resolve(bridge().emitTo(label, event, payload));
}

/**
 * Follows an event while the component is mounted: `subscribe` is one of the helpers above.
 * The latest handler is called, so it may close over fresh state.
 */
export function useDesktopEvent<H extends (...args: never[]) => void>(
  subscribe: (handler: H) => Promise<Unlisten>,
  handler: H,
): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let stopped = false;
    let unlisten: Unlisten | null = null;
    // A failure to listen (no bridge, a refused event) leaves the view without the event.
    const listening = (() => {
      try {
        return subscribe(((...args: never[]) => latest.current(...args)) as H);
      } catch (failure) {
        return Promise.reject(failure);
      }
    })();
    listening.then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      () => {},
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [subscribe]);
}
