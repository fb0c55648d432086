// The options the bar sends with start_recording for each mode.
import type { StartOptions } from "../../shell/records";
import type { BarPrefs } from "./barPrefs";
import { isQuickMode, type RecordMode } from "./modes";
import { generatedName } from "./names";
import type { ResolvedSource } from "./source";

export function startOptions(mode: RecordMode, prefs: BarPrefs, resolved: ResolvedSource, at: Date = new Date()): StartOptions {
  const title = mode === "studio" ? resolved.title : generatedName(mode === "gif" ? "GIF" : "Recording", at);
  const deviceId = prefs.micId !== "" && prefs.micId !== "off" ? prefs.micId : undefined;
  return {
    ...(resolved.source ? { source: resolved.source } : {}),
    title,
    microphone: prefs.micId !== "off",
    ...(deviceId ? { microphoneDeviceId: deviceId } : {}),
    systemAudio: prefs.systemAudio,
    camera: prefs.cameraId !== null,
    clickHighlights: prefs.clickHighlights,
    quick: isQuickMode(mode),
  };
}
