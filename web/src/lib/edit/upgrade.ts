import { asArray, asObject, cloneJson, isJsonObject, setMember, type JsonObject, type JsonValue } from "./json";
import { defaultOverlayTracks, isObjectKind, videoTrack, videoTrackIds } from "./tracks";

export const storedEditStateVersion = 3;

const replacedMembers = new Set(["version", "textOverlays", "objects", "interactions", "timeline", "tracks"]);

export function isCurrentEditState(value: unknown): boolean {
  const document = asObject(value);
  return document !== undefined && document.version === storedEditStateVersion && Array.isArray(document.tracks);
}

// Brings an edit state of an older shape into the stored shape, exactly as the native
// library does when it stores one. A value that is not an object becomes an empty document.
export function upgradeEditState(value: unknown): JsonObject {
  const document = asObject(value) ?? {};
  if (isCurrentEditState(document)) return document;
  const upgraded: JsonObject = {};
  for (const [key, member] of Object.entries(document)) {
    if (!replacedMembers.has(key)) setMember(upgraded, key, cloneJson(member));
  }
  const interactions = asObject(document.interactions);
  const itemsOfKind = (source: unknown, kind: string) =>
    asArray(source)
      .filter(isJsonObject)
      .map((item) => ({ ...cloneJson(item), kind }));
  const objects = asArray(document.objects).filter((item) => isJsonObject(item) && isObjectKind(item.kind));
  const items: Record<string, JsonValue[]> = {
    text: itemsOfKind(document.textOverlays, "text"),
    objects: objects.map(cloneJson) as JsonValue[],
    clicks: itemsOfKind(interactions?.clicks, "click"),
    keys: itemsOfKind(interactions?.keys, "key"),
  };
  const newInteractions: JsonObject = {
    clicksEnabled: interactions?.clicksEnabled !== false,
    keysEnabled: interactions?.keysEnabled !== false,
  };
  if (isJsonObject(interactions?.keyStyle)) newInteractions.keyStyle = cloneJson(interactions.keyStyle);
  upgraded.version = storedEditStateVersion;
  upgraded.interactions = newInteractions;
  upgraded.tracks = [
    ...videoTrackIds.map(videoTrack),
    ...defaultOverlayTracks.map(({ id, name }) => ({
      type: "overlay",
      id,
      name,
      hidden: false,
      locked: false,
      items: items[id],
    })),
  ];
  return upgraded;
}
