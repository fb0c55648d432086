import type { JsonObject } from "./json";

export const videoTrackIds = ["video", "screen", "cuts", "zoom", "layout"] as const;
export type VideoTrackId = (typeof videoTrackIds)[number];

export const videoTrackNames: Record<VideoTrackId, string> = {
  video: "Video",
  screen: "Screen",
  cuts: "Cuts",
  zoom: "Zoom",
  layout: "Layout",
};

export const objectKinds = ["rectangle", "ellipse", "arrow", "callout", "image", "sticker", "gif", "video"] as const;
export type ObjectKind = (typeof objectKinds)[number];

export function isObjectKind(kind: unknown): kind is ObjectKind {
  return typeof kind === "string" && (objectKinds as readonly string[]).includes(kind);
}

// Overlay items fall into four groups; each group has a default overlay track.
export type OverlayGroup = "text" | "object" | "click" | "key";
export const overlayGroups: readonly OverlayGroup[] = ["text", "object", "click", "key"];

export const defaultOverlayTracks: readonly { id: string; name: string; group: OverlayGroup }[] = [
  { id: "text", name: "Text", group: "text" },
  { id: "objects", name: "Objects", group: "object" },
  { id: "clicks", name: "Clicks", group: "click" },
  { id: "keys", name: "Keys", group: "key" },
];

export function defaultTrackOfGroup(group: OverlayGroup): { id: string; name: string } {
  return defaultOverlayTracks.find((track) => track.group === group)!;
}

export function groupOfKind(kind: unknown): OverlayGroup | undefined {
  if (kind === "text") return "text";
  if (kind === "click") return "click";
  if (kind === "key") return "key";
  if (isObjectKind(kind)) return "object";
  return undefined;
}

export function isOverlayGroup(text: string): text is OverlayGroup {
  return (overlayGroups as readonly string[]).includes(text);
}

export function videoTrack(id: VideoTrackId): JsonObject {
  return { type: "video", id };
}

export function emptyOverlayTrack(id: string, name: string): JsonObject {
  return { type: "overlay", id, name, hidden: false, locked: false, items: [] };
}

export function trackTypeRank(track: unknown): number {
  const type = (track as { type?: unknown } | null)?.type;
  if (type === "video") return 0;
  if (type === "overlay") return 1;
  if (type === "audio") return 2;
  return 3;
}

export function sortTracksByType<T>(tracks: T[]): T[] {
  return tracks
    .map((track, index) => ({ track, index, rank: trackTypeRank(track) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map(({ track }) => track);
}
