// The recorder bar's state and everything the bar does: choosing what to record, counting down,
// recording, the screenshot toolbar, armed shortcut actions and the helper windows it drives.
import { desktopApi } from "../../shell/desktopApi";
import { errorText } from "../../shell/errorText";
import { emitEventTo } from "../../shell/events";
import { setMirroredPref } from "../../shell/capturePrefs";
import { readStored } from "../../shell/storage";
import { featureAvailable, waylandLimits, waylandSession } from "../../shell/platform";
import type { CaptureSource } from "../../shell/records";
import { barPrefsKey, parseBarPrefs, readArea, type BarPrefs } from "../../lib/recorder/barPrefs";
import { Countdown } from "../../lib/recorder/countdown";
import { isKeyLevel, lastKeyCaptureKey, nextKeyLevel, type KeyLevel } from "../../lib/recorder/keystrokes";
import {
  defaultModeKey,
  defaultRecordMode,
  defaultRecordModeKey,
  defaultView,
  isRecordMode,
  isQuickMode,
  lastRecordModeKey,
  lastViewKey,
  recordModes,
  viewNamed,
  type BarView,
  type RecordMode,
} from "../../lib/recorder/modes";
import { generatedName } from "../../lib/recorder/names";
import type {
  AreaSelection,
  DisplayInfo,
  KeystrokeReply,
  Microphone,
  ProjectSummary,
  QuickRecordingFile,
  WindowEntry,
} from "../../lib/recorder/records";
import { parseSelfTimer, selfTimerKey, selfTimerShotSeconds, type SelfTimer } from "../../lib/recorder/selfTimer";
import { shortcutReaction, type ArmableAction, type ScreenshotAction } from "../../lib/recorder/shortcutReaction";
import { areaSource, matchWindow, pointerDisplay, rememberWindow, resolveSource, SourceError } from "../../lib/recorder/source";
import { startOptions } from "../../lib/recorder/startOptions";
import type { CameraDevice } from "../../lib/recorder/devices";
import { CameraPreview } from "./cameraLayer";
import { cameraProblem, listCameras } from "./cameraDevices";
import { RecorderController, type RecorderState } from "./recorderController";
import { waitForTeleprompterSave } from "./teleprompterSave";
import { ask } from "../../shell/ask";

export type PickerPurpose = "record" | "screenshot" | "scrolling";

export type PendingTarget = { kind: "display"; display: DisplayInfo | null; timer?: number } | { kind: "window"; window: WindowEntry };

export interface CountdownState {
  value: number;
  kind: "record" | "screenshot";
  mode: RecordMode | null;
}

export interface BarState {
  view: BarView;
  mode: RecordMode;
  prefs: BarPrefs;
  selfTimer: SelfTimer;
  displays: DisplayInfo[];
  microphones: Microphone[];
  cameras: CameraDevice[];
  screenPermission: boolean | null;
  screenAccessAsked: boolean;
  keyLevel: KeyLevel | null;
  chosenWindow: WindowEntry | null;
  countdown: CountdownState | null;
  status: string | null;
  armed: ArmableAction | null;
  pending: PendingTarget | null;
  picker: PickerPurpose | null;
  pickerArea: AreaSelection | null;
  areaSettingsOpen: boolean;
  shown: number;
  recorder: RecorderState;
  finishing: boolean;
}

export const statusShowMs = 7000;

const discardQuestion = "Discard this recording? It will not be saved.";

const teleprompterStatus = (recorder: RecorderState) => {
  if (recorder.phase === "recording") return recorder.pausedAt === null ? "recording" : "paused";
  return recorder.phase === "stopping" ? "stopped" : "ready";
};

export class BarStore {
  state: BarState;
  private listeners = new Set<() => void>();
  private readonly preview = new CameraPreview();
  private readonly recorder: RecorderController;
  private readonly countdown: Countdown;
  private countdownInfo: Omit<CountdownState, "value"> = { kind: "record", mode: null };
  private statusTimer: ReturnType<typeof setTimeout> | null = null;
  private cameraReady = false;
  /** The mode to start once the area picker answers. */
  private modeAfterPick: RecordMode | null = null;
  private windowForScreenshot = false;
  private recordingMode: RecordMode | null = null;
  private recordingTitle = "";
  private lastTeleprompterStatus: string | null = null;
  private countdownSource: CaptureSource | null = null;
  private captureProblemShown: string | null = null;

  constructor(
    private readonly confirmDiscard: (question: string) => Promise<boolean> = (text) =>
      ask({ text, confirm: "Discard", cancel: "Keep recording", danger: true }),
  ) {
    const view = defaultView(readStored(defaultModeKey), readStored(lastViewKey));
    this.state = {
      view,
      mode: defaultRecordMode(readStored(defaultRecordModeKey), readStored(lastRecordModeKey)),
      prefs: parseBarPrefs(readStored(barPrefsKey)),
      selfTimer: parseSelfTimer(readStored(selfTimerKey)),
      displays: [],
      microphones: [],
      cameras: [],
      screenPermission: null,
      screenAccessAsked: false,
      keyLevel: null,
      chosenWindow: null,
      countdown: null,
      status: null,
      armed: null,
      pending: null,
      picker: null,
      pickerArea: null,
      areaSettingsOpen: false,
      shown: 0,
      recorder: { phase: "idle" },
      finishing: false,
    };
    this.recorder = new RecorderController(
      (recorder) => this.recorderChanged(recorder),
      (message) => this.showStatus(message),
    );
    this.countdown = new Countdown({
      show: (seconds) => desktopApi.showCountdown(this.countdownSource, seconds),
      tick: (value) => void desktopApi.setCountdownValue(value),
      hide: () => desktopApi.hideCountdown(),
      changed: (value) =>
        this.patch({ countdown: value === null ? null : { value, ...this.countdownInfo } }),
      failed: (error) => this.showStatus(errorText(error, "Could not show the countdown")),
    });
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = () => this.state;

  // Derived state

  get active(): boolean {
    return this.state.recorder.phase === "recording" || this.state.recorder.phase === "stopping" || this.state.finishing;
  }

  get busy(): boolean {
    return this.state.recorder.phase === "starting" || this.state.recorder.phase === "stopping" || this.state.finishing;
  }

  get countdownRunning(): boolean {
    return this.countdown.running;
  }

  get offeredModes(): readonly RecordMode[] {
    return featureAvailable("recording") ? recordModes : [];
  }

  // Lifecycle

  async mount(): Promise<void> {
    this.sendTeleprompterStatus(false);
    // A bar made hidden (as at the program's start) asks for its cameras when it is shown: until
    // then its window starts no media engine.
    const hidden = document.visibilityState === "hidden";
    await Promise.all([this.refresh({ cameras: !hidden }), this.recorder.resumeRunning()]);
    await this.afterShowing({ camera: !hidden });
  }

  unmount(): void {
    this.countdown.cancel();
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
  }

  async refresh({ cameras: withCameras = true } = {}): Promise<void> {
    const permission = desktopApi.screenPermission().then(
      async (allowed) => {
        const granted = allowed === true;
        this.patch({ screenPermission: granted });
        if (!granted) return;
        this.patch({ displays: await this.fetchDisplays() });
      },
      () => this.patch({ screenPermission: null }),
    );
    const microphones = desktopApi.listMicrophones().then(
      (list) => this.patch({ microphones: Array.isArray(list) ? (list as Microphone[]) : [] }),
      () => this.patch({ microphones: [] }),
    );
    const keys = desktopApi.keystrokeSettings().then(
      (reply) => {
        const level = (reply as KeystrokeReply | null)?.settings?.capture;
        this.patch({ keyLevel: isKeyLevel(level) ? level : null });
      },
      () => this.patch({ keyLevel: null }),
    );
    const cameras = withCameras ? listCameras().then((list) => this.patch({ cameras: list })) : undefined;
    await Promise.all([permission, microphones, keys, cameras]);
  }

  async recorderShown(mode: unknown): Promise<void> {
    // A recording started elsewhere (the main window, an agent) while the bar was hidden is the bar's
    // to show and stop.
    const refreshed = Promise.all([this.refresh(), this.recorder.resumeRunning()]);
    this.reloadSelfTimer();
    const view = isRecordMode(mode)
      ? "record"
      : (viewNamed(mode) ?? defaultView(readStored(defaultModeKey), readStored(lastViewKey)));
    this.patch({
      view,
      ...(isRecordMode(mode) ? { mode } : {}),
      shown: this.state.shown + 1,
      armed: null,
      pending: null,
    });
    await refreshed;
    await this.afterShowing();
  }

  reloadSelfTimer(): void {
    this.patch({ selfTimer: parseSelfTimer(readStored(selfTimerKey)) });
  }

  private async afterShowing({ camera = true } = {}): Promise<void> {
    const { view, prefs } = this.state;
    if (view === "record" && camera) await this.chooseCamera(prefs.cameraId);
    else if (view !== "record") await this.dropCamera();
    if (prefs.sourceKind === "window") {
      const found = matchWindow(prefs.window, await this.fetchWindows());
      if (found) this.patch({ chosenWindow: found });
      else this.setPrefs({ sourceKind: "display" });
    }
    if (view === "record" && this.state.prefs.prompter) desktopApi.showTeleprompter(false).catch(() => {});
    if (view === "screenshot") desktopApi.hideTeleprompter().catch(() => {});
  }

  /** Close (Esc) and the end of a recording: the camera goes, then the bar hides. */
  async close(showMain = false): Promise<void> {
    await this.dropCamera();
    await desktopApi.hideRecorder().catch(() => {});
    if (showMain) await desktopApi.showMain(null).catch(() => {});
  }

  // Choices

  setView(view: BarView): void {
    this.patch({ view });
    setMirroredPref(lastViewKey, view);
    void this.afterShowing();
  }

  selectMode(mode: RecordMode): void {
    this.patch({ mode });
  }

  setPrefs(change: Partial<BarPrefs>): void {
    const prefs = { ...this.state.prefs, ...change };
    this.patch({ prefs });
    setMirroredPref(barPrefsKey, JSON.stringify(prefs));
  }

  chooseDisplaySource(): void {
    this.setPrefs({ sourceKind: "display" });
  }

  chooseDisplay(displayId: number): void {
    this.setPrefs({ displayId });
  }

  async chooseWindowSource(): Promise<void> {
    this.setPrefs({ sourceKind: "window" });
    this.windowForScreenshot = false;
    await this.run(desktopApi.openWindowPicker(), "Could not open the window picker");
  }

  async chooseAreaSource(): Promise<void> {
    this.setPrefs({ sourceKind: "area" });
    // The picker offers "Record this area": confirming it (its button, Enter there or on the bar)
    // records in the bar's mode.
    this.modeAfterPick = this.state.mode;
    await this.openPicker("record", this.state.prefs.area ?? null, !this.state.prefs.area);
  }

  async chooseCamera(cameraId: string | null): Promise<void> {
    this.cameraReady = false;
    if (cameraId === null) {
      if (this.state.prefs.cameraId !== null) this.setPrefs({ cameraId: null });
      await this.dropCamera();
      return;
    }
    if (this.state.prefs.cameraId !== cameraId) this.setPrefs({ cameraId });
    const problem = await cameraProblem(cameraId);
    if (problem) {
      this.setPrefs({ cameraId: null });
      this.showStatus(problem);
      await this.dropCamera();
      return;
    }
    this.cameraReady = true;
    try {
      await desktopApi.showCameraPreview(cameraId);
      this.preview.open = true;
    } catch (error) {
      this.showStatus(errorText(error, "Could not show the camera preview"));
    }
  }

  private async dropCamera(): Promise<void> {
    this.cameraReady = false;
    if (!this.preview.open) return;
    this.preview.open = false;
    await desktopApi.hideCameraPreview().catch(() => {});
  }

  setSelfTimer(kind: keyof SelfTimer, seconds: number): void {
    const selfTimer = { ...this.state.selfTimer, [kind]: seconds };
    this.patch({ selfTimer });
    setMirroredPref(selfTimerKey, JSON.stringify(selfTimer));
  }

  async toggleKeystrokes(): Promise<void> {
    const old = this.state.keyLevel;
    if (old === null) {
      this.showStatus("Keystroke settings are unavailable");
      return;
    }
    const next = nextKeyLevel(old, readStored(lastKeyCaptureKey));
    if (next !== "off") setMirroredPref(lastKeyCaptureKey, next);
    this.patch({ keyLevel: next });
    try {
      const current = (await desktopApi.keystrokeSettings()) as KeystrokeReply;
      const saved = (await desktopApi.saveKeystrokeSettings({ ...current.settings, capture: next })) as KeystrokeReply;
      const level = saved?.settings?.capture;
      this.patch({ keyLevel: isKeyLevel(level) ? level : next });
      if (next !== "off" && waylandSession()) {
        this.showStatus(waylandLimits.keystrokes);
      } else if (next !== "off" && saved?.permission === false) {
        this.showStatus("Allow Tovrenic under Input Monitoring to record keys");
        desktopApi.openPrivacySettings("input").catch(() => {});
      }
    } catch {
      this.patch({ keyLevel: old });
      this.showStatus("Could not change keystroke recording");
    }
  }

  async toggleTeleprompter(): Promise<void> {
    const prompter = !this.state.prefs.prompter;
    this.setPrefs({ prompter });
    if (prompter) await this.run(desktopApi.showTeleprompter(true), "Could not show the teleprompter");
    else await desktopApi.hideTeleprompter().catch(() => {});
  }

  teleprompterNotice(kind: unknown): void {
    if (kind === "loaded") this.sendTeleprompterStatus(true);
    else if (this.state.prefs.prompter) this.setPrefs({ prompter: false });
  }

  async allowScreenAccess(): Promise<void> {
    await desktopApi.requestScreenPermission().catch(() => {});
    await this.run(desktopApi.openPrivacySettings("screen"), "Could not open the privacy settings");
    this.patch({ screenAccessAsked: true });
  }

  async restartApp(): Promise<void> {
    await this.run(desktopApi.restartApp(), "Could not restart Tovrenic");
  }

  // Recording

  async start(mode: RecordMode, pickedArea?: AreaSelection): Promise<void> {
    if (this.countdown.running) {
      this.cancelCountdown();
      return;
    }
    if (this.busy || this.active || !this.offeredModes.includes(mode)) return;
    if (this.state.picker === "record" && !pickedArea) {
      this.modeAfterPick = mode;
      this.patch({ mode });
      void desktopApi.confirmAreaPicker();
      return;
    }
    this.patch({ mode });
    setMirroredPref(lastRecordModeKey, mode);
    let prefs = this.state.prefs;
    if (pickedArea) prefs = { ...prefs, sourceKind: "area", area: pickedArea, displayId: pickedArea.displayId };
    let resolved;
    try {
      const displays =
        prefs.sourceKind === "display" && prefs.displayId === undefined ? await this.fetchDisplays() : this.state.displays;
      resolved = resolveSource(prefs, displays, this.state.chosenWindow);
    } catch (error) {
      this.showStatus(error instanceof SourceError ? error.message : errorText(error));
      return;
    }
    this.patch({ armed: null, pending: null });
    this.countdownInfo = { kind: "record", mode };
    this.runCountdown(this.state.selfTimer.record, resolved.source ?? null, () => void this.beginRecording(mode, prefs, resolved));
  }

  private async beginRecording(mode: RecordMode, prefs: BarPrefs, resolved: ReturnType<typeof resolveSource>): Promise<void> {
    if (!this.offeredModes.includes(mode)) {
      this.showStatus("Recording is not offered in this window.");
      return;
    }
    const options = startOptions(mode, prefs, resolved);
    const cameraLayer = prefs.cameraId !== null && !isQuickMode(mode) && this.cameraReady;
    try {
      const project = await this.recorder.start(options, cameraLayer, this.state.screenPermission);
      if (!project) return;
      this.recordingMode = mode;
      this.recordingTitle = project.title ?? options.title ?? "";
    } catch (message) {
      this.showStatus(errorText(message, "Recording could not start"));
      void this.refresh();
    }
  }

  async pause(): Promise<void> {
    await this.run(this.recorder.pause(), "Could not pause the recording");
  }

  async resume(): Promise<void> {
    await this.run(this.recorder.resume(), "Could not resume the recording");
  }

  async stop(): Promise<void> {
    if (this.state.recorder.phase !== "recording" || this.busy) return;
    const mode = this.recordingMode ?? this.state.mode;
    const quick = isQuickMode(mode);
    if (quick) this.patch({ finishing: true });
    let project: ProjectSummary | null;
    try {
      project = await this.recorder.stop();
    } catch (message) {
      this.patch({ finishing: false });
      this.showStatus(errorText(message, "The recording could not be saved"));
      return;
    }
    if (!project) {
      this.patch({ finishing: false });
      return;
    }
    if (this.state.prefs.prompter) await waitForTeleprompterSave(project.id);
    if (quick) await this.finishQuick(project, mode);
    else await this.finishStudio(project);
    this.recordingMode = null;
  }

  private async finishQuick(project: ProjectSummary, mode: RecordMode): Promise<void> {
    try {
      const file = (await desktopApi.finishQuickRecording(project.id, project.title ?? this.recordingTitle)) as QuickRecordingFile;
      await this.close();
      await this.run(desktopApi.showRecordingCard(project.id, file.path, mode === "gif" ? "gif" : "video"), "Could not show the recording");
    } catch (error) {
      this.showStatus(errorText(error, "The recording could not be saved"));
      await this.close();
      await desktopApi.showMain(project.id).catch(() => {});
    } finally {
      this.patch({ finishing: false });
    }
  }

  private async finishStudio(project: ProjectSummary): Promise<void> {
    await this.close();
    try {
      await desktopApi.showProjectCard(project.id);
    } catch {
      await desktopApi.showMain(project.id).catch(() => {});
    }
  }

  async discard(): Promise<void> {
    if (this.state.recorder.phase !== "recording" || this.busy) return;
    if (!(await this.confirmDiscard(discardQuestion))) return;
    if (this.state.recorder.phase !== "recording" || this.busy) return;
    try {
      await this.recorder.discard();
      this.recordingMode = null;
    } catch (message) {
      this.showStatus(errorText(message, "The recording could not be discarded"));
    }
  }

  // Countdown

  private runCountdown(seconds: number, source: CaptureSource | null, action: () => void): void {
    this.countdownSource = source;
    this.countdown.run(seconds, action);
  }

  cancelCountdown(): void {
    this.countdown.cancel();
  }

  // Screenshot toolbar

  async captureArea(): Promise<void> {
    await this.openPicker("screenshot", null, true);
  }

  async previousArea(): Promise<void> {
    const area = this.state.prefs.area ?? null;
    await this.openPicker("screenshot", area, !area);
  }

  async sameAreaAgain(): Promise<void> {
    const area = this.state.prefs.area;
    if (area) this.capture(areaSource(area));
    else await this.captureArea();
  }

  async fullscreen(withTimer = false): Promise<void> {
    const display = pointerDisplay(await this.fetchDisplays());
    const source: CaptureSource | null = display ? { kind: "display", displayId: display.id } : null;
    this.capture(source, withTimer ? selfTimerShotSeconds(this.state.selfTimer) : undefined);
  }

  async captureWindow(): Promise<void> {
    this.windowForScreenshot = true;
    await this.run(desktopApi.openWindowPicker("screenshot"), "Could not open the window picker");
  }

  async scrolling(): Promise<void> {
    await this.openPicker("scrolling", null, true);
  }

  async captureText(): Promise<void> {
    await this.run(desktopApi.captureText(), "Could not capture text");
  }

  async captureSop(): Promise<void> {
    await this.run(desktopApi.startSopCapture(false), "Could not start the SOP capture");
  }

  capture(source: CaptureSource | null, seconds?: number): void {
    this.countdownInfo = { kind: "screenshot", mode: null };
    this.runCountdown(seconds ?? this.state.selfTimer.screenshot, source, () => {
      desktopApi
        .takeScreenshot(source, generatedName("Screenshot"))
        .catch((error) => this.showStatus(errorText(error, "Could not take the screenshot")));
    });
  }

  private async openPicker(purpose: PickerPurpose, current: AreaSelection | null, remembered: boolean): Promise<void> {
    this.patch({ picker: purpose });
    try {
      await desktopApi.openAreaPicker(current, { purpose, remembered });
    } catch (error) {
      this.patch({ picker: null });
      this.showStatus(errorText(error, "Could not open the area picker"));
    }
  }

  // Armed shortcut actions

  async arm(action: ArmableAction): Promise<void> {
    this.patch({ armed: action, pending: null });
    if (action === "record") {
      this.patch({ view: "record" });
      const { prefs } = this.state;
      if (prefs.sourceKind === "area") {
        this.modeAfterPick = this.state.mode;
        await this.openPicker("record", prefs.area ?? null, !prefs.area);
      } else if (prefs.sourceKind === "window" && !this.state.chosenWindow) {
        this.patch({ chosenWindow: matchWindow(prefs.window, await this.fetchWindows()) });
      }
      return;
    }
    this.patch({ view: "screenshot" });
    if (action === "capture-area") await this.captureArea();
    else if (action === "capture-previous-area") await this.previousArea();
    else if (action === "scroll-capture") await this.scrolling();
    else if (action === "capture-screen" || action === "self-timer") {
      const display = pointerDisplay(await this.fetchDisplays()) ?? null;
      const timer = action === "self-timer" ? selfTimerShotSeconds(this.state.selfTimer) : undefined;
      this.patch({ pending: { kind: "display", display, ...(timer ? { timer } : {}) } });
    } else if (action === "capture-window") {
      const found = matchWindow(this.state.prefs.window, await this.fetchWindows());
      if (found) this.patch({ pending: { kind: "window", window: found } });
      else await this.captureWindow();
    }
  }

  async confirm(): Promise<void> {
    if (this.countdown.running) {
      this.cancelCountdown();
      return;
    }
    if (this.state.picker) {
      void desktopApi.confirmAreaPicker();
      return;
    }
    const pending = this.state.pending;
    if (pending) {
      this.patch({ armed: null, pending: null });
      if (pending.kind === "window") {
        this.setPrefs({ window: rememberWindow(pending.window) });
        this.capture({ kind: "window", windowId: pending.window.id });
      } else {
        const source: CaptureSource | null = pending.display ? { kind: "display", displayId: pending.display.id } : null;
        this.capture(source, pending.timer);
      }
      return;
    }
    if (this.state.view === "record") await this.start(this.state.mode);
  }

  choosePendingDisplay(display: DisplayInfo): void {
    const pending = this.state.pending;
    if (pending?.kind === "display") this.patch({ pending: { ...pending, display } });
  }

  cancelPicker(): void {
    void desktopApi.cancelAreaPicker();
  }

  async cancelArmed(): Promise<void> {
    const hadPicker = this.state.picker !== null;
    this.patch({ armed: null, pending: null, picker: null });
    this.modeAfterPick = null;
    if (hadPicker) void desktopApi.cancelAreaPicker();
    await this.close();
  }

  async runNow(action: ScreenshotAction): Promise<void> {
    if (action === "capture-screen") await this.fullscreen();
    else if (action === "capture-previous-area") await this.sameAreaAgain();
    else if (action === "capture-window") await this.captureWindow();
    else if (action === "self-timer") await this.fullscreen(true);
    else if (action === "scroll-capture") await this.scrolling();
    else await this.captureArea();
  }

  async globalShortcut(action: string, immediate: boolean): Promise<void> {
    const recorder = this.state.recorder;
    const reaction = shortcutReaction(action, immediate, {
      recording: recorder.phase === "recording",
      stopping: recorder.phase === "stopping",
      finishing: this.state.finishing,
      busy: this.busy,
      countdown: this.countdown.running,
      armed: this.state.armed,
    });
    switch (reaction) {
      case "ignore":
        return;
      case "close":
        this.patch({ armed: null, pending: null });
        await this.close();
        return;
      case "stop":
        await this.stop();
        return;
      case "cancel-countdown":
        this.cancelCountdown();
        return;
      case "start-selected":
        await this.start(this.state.mode);
        return;
      case "show-and-start":
        this.patch({ view: "record" });
        await desktopApi.showRecorder("record").catch(() => {});
        await this.start(this.state.mode);
        return;
      case "arm":
        await this.arm(action as ArmableAction);
        return;
      case "confirm":
        await this.confirm();
        return;
      case "run":
        await this.runNow(action as ScreenshotAction);
        return;
    }
  }

  // Answers of the pickers

  async areaSelected(payload: unknown): Promise<void> {
    const area = readArea(payload);
    const purpose = this.state.picker;
    const mode = this.modeAfterPick;
    this.patch({ picker: null });
    this.modeAfterPick = null;
    if (!area) return;
    if (purpose === "scrolling") {
      this.patch({ armed: null, pending: null });
      await desktopApi.hideRecorder().catch(() => {});
      await this.run(desktopApi.startScrollCapture(areaSource(area)), "Could not start the scrolling capture");
      return;
    }
    if (purpose === "screenshot") {
      this.patch({ armed: null, pending: null });
      this.setPrefs({ area });
      this.capture(areaSource(area));
      return;
    }
    this.setPrefs({ sourceKind: "area", area, displayId: area.displayId });
    if (mode) await this.start(mode, area);
  }

  async areaCancelled(): Promise<void> {
    const wasArmed = this.state.armed !== null;
    this.patch({ picker: null });
    this.modeAfterPick = null;
    if (wasArmed) {
      this.patch({ armed: null, pending: null });
      await this.close();
    }
  }

  areaState(payload: unknown): void {
    const area = readArea((payload as { area?: unknown } | null)?.area);
    this.patch({ pickerArea: area ?? null });
  }

  windowSelected(payload: unknown): void {
    const entry = payload as WindowEntry | null;
    if (!entry || typeof entry.appName !== "string") return;
    if (this.windowForScreenshot) {
      this.windowForScreenshot = false;
      this.patch({ armed: null, pending: null });
      this.setPrefs({ window: rememberWindow(entry) });
      this.capture({ kind: "window", windowId: entry.id });
      return;
    }
    this.patch({ chosenWindow: entry });
    this.setPrefs({ sourceKind: "window", window: rememberWindow(entry) });
  }

  toggleAreaSettings(open = !this.state.areaSettingsOpen): void {
    this.patch({ areaSettingsOpen: open });
  }

  // Shared helpers

  /** The screen capture of the running recording broke: the user hears it while still recording. */
  captureProblem(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { projectId, message } = payload as { projectId?: unknown; message?: unknown };
    if (typeof message !== "string" || message === "") return;
    const recorder = this.state.recorder;
    if (recorder.phase !== "recording" || (typeof projectId === "string" && projectId !== recorder.projectId)) return;
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
    this.statusTimer = null;
    // Kept on the bar until the recording ends: the picture stays frozen until then.
    this.captureProblemShown = message;
    this.patch({ status: message });
  }

  /** A start waits on the desktop's screen-sharing dialog: the bar says so and offers Cancel. */
  startAwaitsDialog(): void {
    this.recorder.awaitingDialog();
  }

  async cancelStart(): Promise<void> {
    await this.run(this.recorder.cancelStart(), "Could not cancel the start");
  }

  showStatus(message: string): void {
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
    this.patch({ status: message });
    this.statusTimer = setTimeout(() => {
      this.statusTimer = null;
      this.patch({ status: null });
    }, statusShowMs);
  }

  private async run(action: Promise<unknown>, fallback: string): Promise<void> {
    try {
      await action;
    } catch (error) {
      this.showStatus(errorText(error, fallback));
    }
  }

  private async fetchDisplays(): Promise<DisplayInfo[]> {
    try {
      const list = await desktopApi.listDisplays();
      const displays = Array.isArray(list) ? (list as DisplayInfo[]) : [];
      this.patch({ displays });
      return displays;
    } catch {
      return this.state.displays;
    }
  }

  private async fetchWindows(): Promise<WindowEntry[]> {
    try {
      const list = await desktopApi.listWindows();
      return Array.isArray(list) ? (list as WindowEntry[]) : [];
    } catch {
      return [];
    }
  }

  private recorderChanged(recorder: RecorderState): void {
    const problem = this.captureProblemShown;
    if (problem !== null && recorder.phase !== "recording") {
      this.captureProblemShown = null;
      if (this.state.status === problem) this.patch({ status: null });
    }
    this.patch({ recorder });
    this.sendTeleprompterStatus(false);
  }

  private sendTeleprompterStatus(always: boolean): void {
    const status = teleprompterStatus(this.state.recorder);
    if (!always && status === this.lastTeleprompterStatus) return;
    this.lastTeleprompterStatus = status;
    emitEventTo("teleprompter", "teleprompter-status", { status }).catch(() => {});
  }

  private patch(change: Partial<BarState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
