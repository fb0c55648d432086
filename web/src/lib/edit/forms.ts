// The two forms of an edit state: the stored form (version 3), whose overlay items live in
// their overlay tracks, and the working form (version 2), which keeps them in four flat lists
// with the track layout beside them in `timeline`.
import { asArray, asObject, cloneJson, isJsonObject, setMember, type JsonObject, type JsonValue } from "./json";
import {
  defaultOverlayTracks,
  defaultTrackOfGroup,
  emptyOverlayTrack,
  groupOfKind,
  isObjectKind,
  sortTracksByType,
  videoTrack,
  videoTrackIds,
  type OverlayGroup,
} from "./tracks";
import { storedEditStateVersion, upgradeEditState } from "./upgrade";

export const workingEditStateVersion = 2;

const flatMembers = ["version", "tracks", "timeline", "textOverlays", "objects", "interactions"];

export function defaultTimelineTracks(): JsonObject[] {
  return [
    ...videoTrackIds.map(videoTrack),
    ...defaultOverlayTracks.map(({ id, name }) => ({ type: "overlay", id, name, hidden: false, locked: false })),
  ];
}

export function isDefaultTimeline(tracks: unknown[], placement: JsonObject | undefined): boolean {
  if (placement && Object.keys(placement).length > 0) return false;
  const expected = defaultTimelineTracks();
  if (tracks.length !== expected.length) return false;
  return tracks.every((track, index) => {
    const object = asObject(track);
    if (!object) return false;
    const wanted = expected[index];
    const keys = Object.keys(object);
    return keys.length === Object.keys(wanted).length && keys.every((key) => object[key] === wanted[key]);
  });
}

function groupListOf(working: JsonObject, interactions: JsonObject, group: OverlayGroup): JsonValue[] {
  if (group === "text") return working.textOverlays as JsonValue[];
  if (group === "object") return working.objects as JsonValue[];
  return (group === "click" ? interactions.clicks : interactions.keys) as JsonValue[];
}

export function toWorkingEditState(stored: unknown): JsonObject {
  const document = upgradeEditState(stored);
  const working: JsonObject = {};
  for (const [key, member] of Object.entries(document)) {
    if (!flatMembers.includes(key)) setMember(working, key, cloneJson(member));
  }
  const storedInteractions = asObject(document.interactions) ?? {};
  const interactions: JsonObject = {
    clicksEnabled: storedInteractions.clicksEnabled !== false,
    keysEnabled: storedInteractions.keysEnabled !== false,
    clicks: [],
    keys: [],
  };
  if (isJsonObject(storedInteractions.keyStyle)) interactions.keyStyle = cloneJson(storedInteractions.keyStyle);
  working.version = workingEditStateVersion;
  working.textOverlays = [];
  working.objects = [];
  working.interactions = interactions;

  const placement: JsonObject = {};
  const layout: JsonObject[] = [];
  for (const track of sortTracksByType(asArray(document.tracks))) {
    if (!isJsonObject(track)) continue;
    if (track.type !== "overlay") {
      layout.push(cloneJson(track));
      continue;
    }
    const { items, ...rest } = track;
    const layoutTrack: JsonObject = cloneJson(rest);
    const otherItems: JsonValue[] = [];
    for (const item of asArray(items)) {
      const group = isJsonObject(item) ? groupOfKind(item.kind) : undefined;
      if (!group || !isJsonObject(item)) {
        otherItems.push(cloneJson(item as JsonValue));
        continue;
      }
      const copy = cloneJson(item);
      if (group !== "object") delete copy.kind;
      groupListOf(working, interactions, group).push(copy);
      if (track.id !== defaultTrackOfGroup(group).id && typeof item.id === "string") {
        setMember(placement, `${group}:${item.id}`, track.id as JsonValue);
      }
    }
    if (otherItems.length > 0) layoutTrack.otherItems = otherItems;
    layout.push(layoutTrack);
  }
  if (!isDefaultTimeline(layout, placement)) {
    working.timeline = Object.keys(placement).length > 0 ? { tracks: layout, placement } : { tracks: layout };
  }
  return working;
}

function layoutOfStored(previous: unknown): JsonObject | undefined {
  if (!isJsonObject(previous)) return undefined;
  return asObject(toWorkingEditState(previous).timeline) ?? { tracks: defaultTimelineTracks() };
}

// Items within an overlay track: text, then objects by zIndex, then clicks, then keys and
// items of any other kind.
function itemRank(item: unknown): number {
  const kind = asObject(item)?.kind;
  if (kind === "text") return 0;
  if (isObjectKind(kind)) return 1;
  if (kind === "click") return 2;
  return 3;
}

function orderOverlayItems(items: JsonValue[]): JsonValue[] {
  const zIndex = (item: JsonValue) => {
    const value = asObject(item)?.zIndex;
    return typeof value === "number" && Number.isFinite(value) ? value : 0;
  };
  return [...items].sort((a, b) => {
    const rank = itemRank(a) - itemRank(b);
    if (rank !== 0 || itemRank(a) !== 1) return rank;
    return zIndex(a) - zIndex(b);
  });
}

export function toStoredEditState(working: unknown, previousStored?: unknown): JsonObject {
  const document = asObject(working) ?? {};
  const layout = asObject(document.timeline) ?? layoutOfStored(previousStored) ?? { tracks: defaultTimelineTracks() };
  const placement = asObject(layout.placement) ?? {};

  const videoTracks = new Map<string, JsonObject>();
  const overlayTracks = new Map<string, JsonObject>();
  const otherTracks: JsonObject[] = [];
  for (const track of asArray(layout.tracks)) {
    if (!isJsonObject(track)) continue;
    if (track.type === "video") {
      const id = track.id as string;
      if ((videoTrackIds as readonly unknown[]).includes(id) && !videoTracks.has(id)) videoTracks.set(id, cloneJson(track));
    } else if (track.type === "overlay") {
      if (typeof track.id !== "string" || overlayTracks.has(track.id)) continue;
      const { otherItems, ...rest } = track;
      overlayTracks.set(track.id, { ...cloneJson(rest), items: cloneJson(asArray(otherItems)) as JsonValue[] });
    } else {
      otherTracks.push(cloneJson(track));
    }
  }
  for (const id of videoTrackIds) if (!videoTracks.has(id)) videoTracks.set(id, videoTrack(id));

  const interactions = asObject(document.interactions) ?? {};
  const place = (group: OverlayGroup, items: unknown, kind: string | undefined) => {
    for (const item of asArray(items)) {
      if (!isJsonObject(item)) continue;
      const named = typeof item.id === "string" ? placement[`${group}:${item.id}`] : undefined;
      let track = typeof named === "string" ? overlayTracks.get(named) : undefined;
      if (!track) {
        const fallback = defaultTrackOfGroup(group);
        track = overlayTracks.get(fallback.id);
        if (!track) {
          track = emptyOverlayTrack(fallback.id, fallback.name);
          overlayTracks.set(fallback.id, track);
        }
      }
      const stored = cloneJson(item);
      if (kind) stored.kind = kind;
      (track.items as JsonValue[]).push(stored);
    }
  };
  place("text", document.textOverlays, "text");
  place("object", document.objects, undefined);
  place("click", interactions.clicks, "click");
  place("key", interactions.keys, "key");
  for (const track of overlayTracks.values()) track.items = orderOverlayItems(track.items as JsonValue[]);

  const stored: JsonObject = {};
  for (const [key, member] of Object.entries(document)) {
    if (!flatMembers.includes(key)) setMember(stored, key, cloneJson(member));
  }
  const storedInteractions: JsonObject = {
    clicksEnabled: interactions.clicksEnabled !== false,
    keysEnabled: interactions.keysEnabled !== false,
  };
  if (interactions.keyStyle !== undefined) storedInteractions.keyStyle = cloneJson(interactions.keyStyle);
  stored.version = storedEditStateVersion;
  stored.interactions = storedInteractions;
  stored.tracks = sortTracksByType([...videoTracks.values(), ...overlayTracks.values(), ...otherTracks]);
  return stored;
}
