// The bar's keys: Enter starts or confirms, Escape cancels, each in the order the bar's state asks for.
import { featureAvailable } from "../../shell/platform";
import { enterKeyMode } from "../../lib/recorder/modes";
import type { BarStore } from "./barStore";

function inFormField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "SELECT", "TEXTAREA"].includes(target.tagName);
}

/** Handles one key press on the bar; true when it was the bar's key. */
export function handleBarKey(store: BarStore, event: KeyboardEvent): boolean {
  if (store.active || store.busy) return false;
  const { state } = store;
  const formField = inFormField(event.target);
  if (event.key === "Escape" && state.areaSettingsOpen) {
    store.toggleAreaSettings(false);
    return true;
  }
  if (state.picker && !formField) {
    if (event.key === "Enter") {
      const mode = state.armed === "record" && state.picker === "record" ? enterKeyMode(event, state.mode) : null;
      if (mode) void store.start(mode);
      else void store.confirm();
      return true;
    }
    if (event.key === "Escape") {
      store.cancelPicker();
      return true;
    }
  }
  if (event.key === "Escape") {
    if (store.countdownRunning) store.cancelCountdown();
    else if (state.armed) void store.cancelArmed();
    else void store.close();
    return true;
  }
  if (event.key !== "Enter") return false;
  if (state.view === "screenshot") {
    if (!state.pending) return false;
    void store.confirm();
    return true;
  }
  if (formField || state.screenPermission === false || !featureAvailable("recording")) return false;
  const mode = enterKeyMode(event, state.armed === "record" ? state.mode : null, store.offeredModes);
  if (!mode) return false;
  void store.start(mode);
  return true;
}
