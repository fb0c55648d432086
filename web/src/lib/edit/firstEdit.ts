// The first edit of a finished recording, built from what the recording left beside the
// video: left clicks become highlights and Smart Focus zooms, the keystroke log becomes key
// badges, paused stretches become cuts, and a camera layer gets the default camera bubble.
import { asArray, asObject } from "./json";
import type { ClickHighlight, Cut, KeyBadge, KeyStyle, WorkingEditState, ZoomEffect } from "./model";
import { defaultCamera, normalizeEditState } from "./normalize";
import { minimumItemMs, normalizeKeyStyle } from "./overlays";
import { smartFocusZooms } from "./smartFocus";
import { cutText, isFiniteNumber } from "./values";

const clickHighlightMs = 700;
const maxClickHighlights = 200;
const keyBadgeMs = 1200;
const typingPauseMs = 1500;
const maxTypedCharacters = 28;
const maxKeyBadges = 1000;

export interface RecordingFacts {
  mode: string;
  hasCameraFile: boolean;
  pausedRanges: readonly (readonly number[])[];
  clickHighlights: boolean | undefined;
  durationMs: number;
  cursorLog: unknown;
  keyLog: unknown;
}

export interface FirstEdit {
  editState: WorkingEditState;
  zoomEffects: ZoomEffect[];
}

export function hasCameraLayer(mode: string, hasCameraFile: boolean): boolean {
  return mode === "screen_camera" && hasCameraFile;
}

export function clickHighlightsFromCursorLog(cursorLog: unknown, durationMs: number): ClickHighlight[] {
  const highlights: ClickHighlight[] = [];
  for (const entry of asArray(asObject(cursorLog)?.clicks)) {
    if (highlights.length >= maxClickHighlights) break;
    const click = asObject(entry);
    if (!click || click.button !== "left") continue;
    const { tMs, x, y } = click;
    if (!isFiniteNumber(x) || !isFiniteNumber(y) || x < 0 || x > 1 || y < 0 || y > 1) continue;
    if (!isFiniteNumber(tMs) || tMs < 0 || !(tMs + minimumItemMs < durationMs)) continue;
    highlights.push({
      id: `click-${highlights.length + 1}`,
      startMs: tMs,
      endMs: Math.min(durationMs, tMs + clickHighlightMs),
      x,
      y,
      color: "#2563eb",
      size: 48,
    });
  }
  return highlights;
}

export function cutsFromPauses(pausedRanges: readonly (readonly number[])[], durationMs: number): Cut[] {
  const cuts: Cut[] = [];
  for (const pair of pausedRanges) {
    if (!isFiniteNumber(pair[0]) || !isFiniteNumber(pair[1])) continue;
    const startMs = Math.min(Math.max(pair[0], 0), durationMs);
    const endMs = Math.min(Math.max(pair[1], 0), durationMs);
    if (endMs - startMs >= minimumItemMs) cuts.push({ id: `pause-${cuts.length + 1}`, startMs, endMs });
  }
  return cuts;
}

const badgePositions: Record<string, { x: number; y: number }> = {
  bottom: { x: 0.5, y: 0.88 },
  bottomLeft: { x: 0.2, y: 0.88 },
  bottomRight: { x: 0.8, y: 0.88 },
  top: { x: 0.5, y: 0.12 },
};

interface KeyEvent {
  tMs: number;
  kind: unknown;
  label: string;
}

function shownTypedText(typed: string): string {
  const characters = Array.from(typed);
  if (characters.length <= maxTypedCharacters) return typed;
  return "…" + characters.slice(-(maxTypedCharacters - 1)).join("");
}

export function keyBadgesFromKeyLog(keyLog: unknown, durationMs: number): { badges: KeyBadge[]; keyStyle?: KeyStyle } {
  const log = asObject(keyLog);
  if (!log || !Array.isArray(log.events)) return { badges: [] };
  const style = asObject(log.style);
  const position = badgePositions[typeof style?.position === "string" ? style.position : ""] ?? badgePositions.bottom;
  const events: KeyEvent[] = log.events
    .map(asObject)
    .filter((event) => {
      if (!event || typeof event.label !== "string" || event.label === "") return false;
      return isFiniteNumber(event.tMs) && event.tMs >= 0 && event.tMs + minimumItemMs < durationMs;
    })
    .map((event) => ({ tMs: event!.tMs as number, kind: event!.kind, label: event!.label as string }))
    .sort((a, b) => a.tMs - b.tMs);
  const secureStarts = asArray(log.secureInput)
    .map((stretch) => (Array.isArray(stretch) ? stretch[0] : undefined))
    .filter(isFiniteNumber);
  const capturesTyping = log.capture === "all";

  const badges: KeyBadge[] = [];
  let typed = "";
  let lastTypedMs = -Infinity;
  events.slice(0, maxKeyBadges).forEach((event, index) => {
    const isTyping =
      capturesTyping && (event.kind === "text" || (event.kind === "key" && (event.label === "Space" || event.label === "⌫")));
    let label = event.label;
    if (isTyping) {
      const passwordBetween = secureStarts.some((start) => start > lastTypedMs && start <= event.tMs);
      const continues = typed !== "" && event.tMs - lastTypedMs <= typingPauseMs && !passwordBetween;
      if (!continues) typed = "";
      if (event.label === "Space") typed += " ";
      else if (event.label === "⌫") typed = Array.from(typed).slice(0, -1).join("");
      else typed += event.label;
      lastTypedMs = event.tMs;
      label = shownTypedText(typed).trim() || event.label;
    } else {
      typed = "";
    }
    const next = events[index + 1];
    badges.push({
      id: `key-${index + 1}`,
      startMs: event.tMs,
      endMs: Math.min(durationMs, event.tMs + keyBadgeMs, next ? next.tMs : Infinity),
      label: cutText(label, 80),
      x: position.x,
      y: position.y,
    });
  });
  const hasStyle = style !== undefined && (style.theme !== undefined || style.size !== undefined);
  return hasStyle ? { badges, keyStyle: normalizeKeyStyle(style) } : { badges };
}

export function firstEditOfRecording(facts: RecordingFacts): FirstEdit {
  const D = facts.durationMs;
  const withCamera = hasCameraLayer(facts.mode, facts.hasCameraFile);
  const clicks = clickHighlightsFromCursorLog(facts.cursorLog, D);
  const { badges, keyStyle } = keyBadgesFromKeyLog(facts.keyLog, D);
  const edit = normalizeEditState(
    {
      trim: { startMs: 0, endMs: D },
      cuts: cutsFromPauses(facts.pausedRanges, D),
      camera: withCamera ? { ...defaultCamera } : undefined,
      interactions: { clicksEnabled: true, keysEnabled: true, clicks, keys: badges, keyStyle },
    },
    D,
    withCamera,
  );
  const normalizedClicks = edit.interactions.clicks;
  if (facts.clickHighlights === false) edit.interactions.clicks = [];
  const zoomEffects = normalizedClicks.length > 0 ? smartFocusZooms(normalizedClicks, "subtle", D) : [];
  return { editState: edit, zoomEffects };
}

// The edit with the default camera bubble, or nothing when the edit needs none.
export function addDefaultCamera<T extends object>(
  edit: T,
  mode: string,
  hasCameraFile: boolean,
): (T & { camera: typeof defaultCamera }) | undefined {
  if (!hasCameraLayer(mode, hasCameraFile) || asObject((edit as { camera?: unknown }).camera)) return undefined;
  return { ...edit, camera: { ...defaultCamera } };
}
