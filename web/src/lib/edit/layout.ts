// Normalization of the track layout of a working edit state (`timeline`) and of the audio
// clips on its audio tracks.
import { isDefaultTimeline } from "./forms";
import { asObject, cloneJson, isJsonObject, type JsonObject } from "./json";
import type { AudioClip, AudioTrack, LayoutTrack, OverlayLayoutTrack, TimelineLayout, VideoLayoutTrack } from "./model";
import { soundEffectOfMediaId } from "./soundEffects";
import { isOverlayGroup, sortTracksByType, videoTrackIds } from "./tracks";
import {
  cleanText,
  cutText,
  firstEntries,
  isFiniteNumber,
  isMediaId,
  isSafeId,
  itemId,
  numberIn,
  oneOf,
  roundTo,
  trueOnlyWhenTrue,
} from "./values";

const maxClipsPerTrack = 100;
const maxClipsPerDocument = 200;

function trackName(value: unknown, fallback: string): string {
  return cleanText(value, 60) || fallback;
}

function normalizeAudioClip(item: JsonObject, durationMs: number): AudioClip | undefined {
  const id = itemId(item.id);
  const mediaId = typeof item.mediaId === "string" ? item.mediaId : "";
  const effect = soundEffectOfMediaId(mediaId);
  if (!id || durationMs < 1 || !(effect || isMediaId(mediaId))) return undefined;
  const startMs = Math.round(numberIn(item.startMs, 0, 0, durationMs - 1));
  const endMs = Math.round(numberIn(item.endMs, durationMs, startMs + 1, durationMs));
  const clip: AudioClip = { id, kind: "audio", mediaId, startMs, endMs, loop: trueOnlyWhenTrue(item.loop) };
  const name = typeof item.name === "string" ? cutText(item.name.replace(/\p{Cc}/gu, " ").trim(), 120) : "";
  if (name) clip.name = name;
  const role = oneOf(item.role, ["music", "sound_effect", "voiceover"] as const);
  if (role) clip.role = role;
  let mediaLength = effect?.durationMs ?? Infinity;
  if (!effect && isFiniteNumber(item.mediaDurationMs) && item.mediaDurationMs > 0) {
    clip.mediaDurationMs = Math.min(Math.round(item.mediaDurationMs), 14_400_000);
    mediaLength = clip.mediaDurationMs;
  }
  const trimStart = numberIn(item.trimStartMs, 0, 0, Math.max(0, mediaLength - 50));
  if (trimStart > 0) clip.trimStartMs = trimStart;
  if (isFiniteNumber(item.trimEndMs) && item.trimEndMs > trimStart && item.trimEndMs < mediaLength) {
    clip.trimEndMs = item.trimEndMs;
  }
  const volume = roundTo(numberIn(item.volume, 1, 0, 2), 3);
  if (volume !== 1) clip.volume = volume;
  const maxFade = Math.min(10_000, (endMs - startMs) / 2);
  const fadeInMs = Math.round(numberIn(item.fadeInMs, 0, 0, maxFade));
  const fadeOutMs = Math.round(numberIn(item.fadeOutMs, 0, 0, maxFade));
  if (fadeInMs > 0) clip.fadeInMs = fadeInMs;
  if (fadeOutMs > 0) clip.fadeOutMs = fadeOutMs;
  return clip;
}

export function normalizeTimeline(value: unknown, durationMs: number): TimelineLayout | undefined {
  const timeline = asObject(value);
  if (!timeline) return undefined;
  const tracks: LayoutTrack[] = [];
  const videoIds = new Set<string>();
  const trackIds = new Set<string>();
  const clipIds = new Set<string>();
  let clipCount = 0;
  for (const entry of firstEntries(timeline.tracks, 100)) {
    const track = asObject(entry);
    if (!track) continue;
    if (track.type === "video") {
      const id = oneOf(track.id, videoTrackIds);
      if (id && !videoIds.has(id)) {
        videoIds.add(id);
        tracks.push({ type: "video", id });
      }
      continue;
    }
    if ((track.type !== "overlay" && track.type !== "audio") || !isSafeId(track.id) || trackIds.has(track.id)) continue;
    trackIds.add(track.id);
    if (track.type === "overlay") {
      const overlay: OverlayLayoutTrack = {
        type: "overlay",
        id: track.id,
        name: trackName(track.name, "Overlay"),
        hidden: trueOnlyWhenTrue(track.hidden),
        locked: trueOnlyWhenTrue(track.locked),
      };
      const otherItems = firstEntries(track.otherItems, Infinity).filter(isJsonObject).map(cloneJson);
      if (otherItems.length > 0) overlay.otherItems = otherItems;
      tracks.push(overlay);
      continue;
    }
    const clips: AudioClip[] = [];
    for (const item of firstEntries(track.items, Infinity)) {
      if (clips.length >= maxClipsPerTrack || clipCount >= maxClipsPerDocument) break;
      const clip = isJsonObject(item) ? normalizeAudioClip(item, durationMs) : undefined;
      if (!clip || clipIds.has(clip.id)) continue;
      clipIds.add(clip.id);
      clips.push(clip);
      clipCount++;
    }
    const audio: AudioTrack = {
      type: "audio",
      id: track.id,
      name: trackName(track.name, "Audio"),
      muted: trueOnlyWhenTrue(track.muted),
      solo: trueOnlyWhenTrue(track.solo),
      volume: numberIn(track.volume, 1, 0, 2),
      items: clips.sort((a, b) => a.startMs - b.startMs),
    };
    tracks.push(audio);
  }
  for (const id of videoTrackIds) {
    if (!videoIds.has(id)) tracks.push({ type: "video", id } satisfies VideoLayoutTrack);
  }
  const sorted = sortTracksByType(tracks);
  const overlayIds = new Set(sorted.filter((track) => track.type === "overlay").map((track) => track.id));
  const placement: Record<string, string> = {};
  for (const [key, trackId] of Object.entries(asObject(timeline.placement) ?? {}).slice(0, 4000)) {
    const group = key.split(":", 1)[0];
    if (key.includes(":") && isOverlayGroup(group) && typeof trackId === "string" && overlayIds.has(trackId)) {
      placement[key] = trackId;
    }
  }
  const hasPlacement = Object.keys(placement).length > 0;
  if (isDefaultTimeline(sorted, hasPlacement ? (placement as JsonObject) : undefined)) return undefined;
  return hasPlacement ? { tracks: sorted, placement } : { tracks: sorted };
}
