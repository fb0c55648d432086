import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadView, RootView } from "./RootView";
import { syncCapturePrefs } from "./capturePrefs";
import { loadPlatformInfo } from "./platform";

export const capturePrefsWaitMs = 500;

/** Settles when the capture preferences are restored or the wait is over; the sync may go on. */
export function capturePrefsWait(sync: Promise<void> = syncCapturePrefs(), waitMs = capturePrefsWaitMs): Promise<void> {
  const timer = new Promise<void>((resolve) => setTimeout(resolve, waitMs));
  return Promise.race([sync.catch(() => {}), timer]);
}

export async function prepare(): Promise<void> {
  await Promise.all([capturePrefsWait(), loadPlatformInfo()]);
}

export async function bootstrap(rootElement: HTMLElement | null = document.getElementById("root")): Promise<void> {
  // The view's code loads while the preferences and the platform record are read.
  const [view] = await Promise.all([loadView(window.location.hash), prepare()]);
  if (!rootElement) throw new Error("The page has no root element.");
  createRoot(rootElement).render(
    <StrictMode>
      <RootView view={view} />
    </StrictMode>,
  );
}
