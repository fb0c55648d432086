import type { ComponentType } from "react";
import { QuestionHost } from "./QuestionHost";
import { useQuitKey } from "./quitKey";

type ViewLoader = () => Promise<ComponentType>;

// Each view is a chunk of its own, so that a window loads only the code of the view it shows.
const loadMainView: ViewLoader = () => import("../views/main/MainView").then((module) => module.MainView);

// Tested in this order; a fragment may carry parameters after the view's name ("#countdown?n=3").
export const viewsByFragment: readonly (readonly [string, ViewLoader])[] = [
  ["#recorder", () => import("../views/recorder/RecorderView").then((module) => module.RecorderView)],
  ["#area-picker", () => import("../views/areaPicker/AreaPickerView").then((module) => module.AreaPickerView)],
  ["#camera-preview", () => import("../views/helpers/CameraPreviewView").then((module) => module.CameraPreviewView)],
  ["#window-picker", () => import("../views/helpers/WindowPickerView").then((module) => module.WindowPickerView)],
  ["#recording-mask", () => import("../views/helpers/RecordingMaskView").then((module) => module.RecordingMaskView)],
  ["#countdown", () => import("../views/helpers/CountdownView").then((module) => module.CountdownView)],
  ["#scroll-capture", () => import("../views/scrollCapture/ScrollCaptureView").then((module) => module.ScrollCaptureView)],
  ["#teleprompter", () => import("../views/teleprompter/TeleprompterView").then((module) => module.TeleprompterView)],
  ["#screenshot-editor", () => import("../views/screenshotEditor/ScreenshotEditorView").then((module) => module.ScreenshotEditorView)],
  ["#text-toast", () => import("../views/textToast/TextToastView").then((module) => module.TextToastView)],
  ["#capture-stack", () => import("../views/captureStack/CaptureStackView").then((module) => module.CaptureStackView)],
  ["#sop-pill", () => import("../views/guides/SopPillView").then((module) => module.SopPillView)],
];

/** Loads the code of the view that the address fragment names (the main view for any other). */
export function loadView(fragment: string): Promise<ComponentType> {
  return (viewsByFragment.find(([prefix]) => fragment.startsWith(prefix))?.[1] ?? loadMainView)();
}

export function RootView({ view: View }: { view: ComponentType }) {
  useQuitKey();
  return (
    <>
      <View />
      <QuestionHost />
    </>
  );
}
