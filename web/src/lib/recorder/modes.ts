// Record modes, the bar's two views, and which of them the bar opens with.

export type RecordMode = "studio" | "quick" | "gif";
export type BarView = "record" | "screenshot";

export const recordModes: readonly RecordMode[] = ["studio", "quick", "gif"];

export const modeLabels: Record<RecordMode, string> = {
  studio: "Record in Studio Mode",
  quick: "Record Video",
  gif: "Record GIF",
};

export const lastViewKey = "tovrenic-last-view";
export const lastRecordModeKey = "tovrenic-last-record-mode";
export const defaultModeKey = "tovrenic-default-mode";
export const defaultRecordModeKey = "tovrenic-default-record-mode";

export const isRecordMode = (value: unknown): value is RecordMode => recordModes.includes(value as RecordMode);

/** Quick and GIF recordings become a file at once; only studio recordings keep a project with layers. */
export const isQuickMode = (mode: RecordMode) => mode !== "studio";

export function viewNamed(value: unknown): BarView | null {
  if (value === "screenshot") return "screenshot";
  if (value === "record" || value === "video") return "record";
  return null;
}

export function defaultView(defaultMode: string | null, lastView: string | null): BarView {
  if (defaultMode === "last") return viewNamed(lastView) ?? "record";
  return defaultMode === "screenshot" ? "screenshot" : "record";
}

export function defaultRecordMode(defaultSetting: string | null, lastMode: string | null): RecordMode {
  if (isRecordMode(defaultSetting)) return defaultSetting;
  return isRecordMode(lastMode) ? lastMode : "studio";
}

export interface EnterKey {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

/** The mode that Enter starts in the record view, or null when this Enter does nothing. */
export function enterKeyMode(
  key: EnterKey,
  armedMode: RecordMode | null,
  offered: readonly RecordMode[] = recordModes,
): RecordMode | null {
  if (key.key !== "Enter" || key.shiftKey || key.metaKey || key.repeat || key.isComposing) return null;
  if (key.altKey && key.ctrlKey) return null;
  if (key.altKey) return "gif";
  if (key.ctrlKey) return "studio";
  if (armedMode) return armedMode;
  return offered.includes("quick") ? "quick" : "studio";
}

/** The key hint each mode button shows. */
export function modeHints(armedMode: RecordMode | null): Record<RecordMode, string | null> {
  const plain = armedMode && armedMode !== "quick" ? armedMode : "quick";
  return {
    studio: plain === "studio" ? "Enter" : "Ctrl+Enter",
    quick: plain === "quick" ? "Enter" : null,
    gif: plain === "gif" ? "Enter" : "Alt+Enter",
  };
}

export const studioHelpText = (ctrlKeys: boolean) =>
  `Studio Mode records the screen, camera, cursor, clicks and keys as separate layers, then opens the editor for zooms, cuts, backgrounds and captions. Shortcut: ${ctrlKeys ? "Ctrl+Enter" : "⌘↩"}.`;
