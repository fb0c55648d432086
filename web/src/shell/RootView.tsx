import type { ComponentType } from "react";
import { QuestionHost } from "./QuestionHost";
import { MainView } from "../views/main/MainView";
import { RecorderView } from "../views/recorder/RecorderView";
import { AreaPickerView } from "../views/areaPicker/AreaPickerView";
import { CameraPreviewView } from "../views/helpers/CameraPreviewView";
import { WindowPickerView } from "../views/helpers/WindowPickerView";
import { RecordingMaskView } from "../views/helpers/RecordingMaskView";
import { CountdownView } from "../views/helpers/CountdownView";
import { ScrollCaptureView } from "../views/scrollCapture/ScrollCaptureView";
import { TeleprompterView } from "../views/teleprompter/TeleprompterView";
import { ScreenshotEditorView } from "../views/screenshotEditor/ScreenshotEditorView";
import { TextToastView } from "../views/textToast/TextToastView";
import { CaptureStackView } from "../views/captureStack/CaptureStackView";
import { SopPillView } from "../views/guides/SopPillView";

// Tested in this order; a fragment may carry parameters after the view's name ("#countdown?n=3").
export const viewsByFragment: readonly (readonly [string, ComponentType])[] = [
  ["#recorder", RecorderView],
  ["#area-picker", AreaPickerView],
  ["#camera-preview", CameraPreviewView],
  ["#window-picker", WindowPickerView],
  ["#recording-mask", RecordingMaskView],
  ["#countdown", CountdownView],
  ["#scroll-capture", ScrollCaptureView],
  ["#teleprompter", TeleprompterView],
  ["#screenshot-editor", ScreenshotEditorView],
  ["#text-toast", TextToastView],
  ["#capture-stack", CaptureStackView],
  ["#sop-pill", SopPillView],
];

export function viewForFragment(fragment: string): ComponentType {
  return viewsByFragment.find(([prefix]) => fragment.startsWith(prefix))?.[1] ?? MainView;
}

export function RootView() {
  const View = viewForFragment(window.location.hash);
  return (
    <>
      <View />
      <QuestionHost />
    </>
  );
}
