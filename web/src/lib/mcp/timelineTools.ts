// The timeline tools: overlay tracks and their items, audio tracks, clips and ducking as edit
// operations, and two readers: the track listing and the sound-effect catalogue.
import { soundEffectCategories, soundEffects } from "../edit/soundEffects";
import { maxAudioTracks, maxOverlayTracks, maxTimelineItems } from "../edit/timeline";
import { videoTrackNames, type VideoTrackId } from "../edit/tracks";
import { isObject, openAgentProject, revisionOf, versionHeader, type LibraryService, type Obj } from "./backend";
import { operationTool, type EditBackend, type OperationTool } from "./editTools";
import type { Tool } from "./protocol";
import { TEXT_PRESET_NAMES, itemsOnTrack, layoutOf } from "./timelineEngine";
import { defineTool, fail, readOnly, schema } from "./toolKit";

const ms = { type: "number", minimum: 0, description: "Source-time milliseconds." };
const fraction = { type: "number", minimum: 0, maximum: 1 };
const color = { type: "string", description: "A hex color such as #ffffff, or transparent where a background or outline allows it." };
const animation = {
  type: "object",
  description: 'Such as {"type":"fade","durationMs":500}; {"type":"none"} removes it.',
  properties: {
    type: { type: "string", enum: ["none", "fade", "slide", "pop", "typewriter"] },
    direction: { type: "string", enum: ["up", "down", "left", "right"] },
    durationMs: { type: "number", minimum: 100, maximum: 5000 },
  },
};
const textStyle = {
  preset: { type: "string", enum: TEXT_PRESET_NAMES },
  fontSize: { type: "number", minimum: 10, maximum: 160 },
  color,
  background: color,
  font: { type: "string", enum: ["sans", "serif", "mono", "rounded"] },
  weight: { type: "number", minimum: 300, maximum: 900 },
  outlineColor: color,
  outlineWidth: { type: "number", minimum: 0, maximum: 12 },
  shadow: { type: "boolean" },
  animationIn: animation,
  animationOut: animation,
};
const itemKind = {
  type: "string",
  enum: ["text", "object", "click", "key", "rectangle", "ellipse", "arrow", "callout", "image", "sticker", "gif", "video"],
};
const overlayTrackId = { type: "string", maxLength: 80, description: "An overlay track id from timeline_list_tracks." };
const clipFields = {
  trimStartMs: { type: "number", minimum: 0, description: "Where playback starts in the media file." },
  trimEndMs: { type: "number", minimum: 1, description: "Where playback ends in the media file." },
  loop: { type: "boolean" },
  volume: { type: "number", minimum: 0, maximum: 2, description: "1 unchanged, 2 is +6 dB; multiplied by the track's volume." },
  fadeInMs: { type: "number", minimum: 0, maximum: 10000 },
  fadeOutMs: { type: "number", minimum: 0, maximum: 10000 },
  role: { type: "string", enum: ["music", "sound_effect", "voiceover", "other"] },
  name: { type: "string", maxLength: 120 },
};

const mediaFields = {
  preset: { type: "string", enum: ["center", "full", "pip-top-left", "pip-top-right", "pip-bottom-left", "pip-bottom-right", "top", "bottom"] },
  x: fraction,
  y: fraction,
  width: { type: "number", minimum: 0.01, maximum: 1 },
  height: { type: "number", minimum: 0.01, maximum: 1 },
  rotation: { type: "number", minimum: -360, maximum: 360 },
  opacity: fraction,
  crop: { type: "object", description: 'Fractions of the media, each 0 to 0.45, such as {"top":0.1,"right":0,"bottom":0.1,"left":0}.' },
  cornerRadius: { type: "number", minimum: 0, maximum: 0.5, description: "Share of the item's shorter side; 0.5 is a circle or pill." },
  borderWidth: { type: "number", minimum: 0, maximum: 40, description: "Pixels on a 1080-pixel frame." },
  borderColor: color,
  shadow: { description: 'true, false or {"blur":24,"offsetY":8,"color":"#00000080"}.' },
  animationIn: animation,
  animationOut: animation,
  trimStartMs: { type: "number", minimum: 0 },
  trimEndMs: { type: "number", minimum: 1 },
  loop: { type: "boolean" },
  speed: { type: "number", minimum: 0.25, maximum: 4 },
  muted: { type: "boolean" },
};

const TIMELINE_TOOLS: OperationTool[] = [
  {
    name: "timeline_add_audio_track",
    title: "Add an audio track",
    description: "Add an audio track for music, voice-over or sound effects; position 0 is the top.",
    properties: { name: { type: "string", maxLength: 60 }, trackId: { type: "string", maxLength: 80 }, position: { type: "integer", minimum: 0 } },
  },
  {
    name: "timeline_add_audio",
    title: "Add audio to the timeline",
    description:
      "startMs is where it starts (source time, like every item; a cut inside the clip shortens it). Give endMs or durationMs unless the length is known (sound effects). " +
      'Without trackId: sound effects go on "SFX", voiceover on "Voiceover", everything else on "Music" (each created when missing).',
    properties: {
      id: { type: "string", maxLength: 80 },
      source: { type: "string", description: "A media id from media_list (kind audio) or sfx:<id> from audio_list_sound_effects." },
      trackId: { type: "string", maxLength: 80 },
      startMs: ms,
      endMs: ms,
      durationMs: { type: "number", minimum: 50 },
      ...clipFields,
    },
    required: ["source"],
  },
  {
    name: "timeline_update_audio",
    title: "Change audio clips and tracks",
    description:
      "With id: change, move (trackId) or delete (delete: true) an audio clip. Without id but with trackId: rename, mute, solo (only soloed tracks are heard), set the volume of, reorder or delete an audio track.",
    properties: {
      id: { type: "string" },
      trackId: { type: "string" },
      source: { type: "string" },
      startMs: ms,
      endMs: ms,
      durationMs: { type: "number", minimum: 50 },
      ...clipFields,
      muted: { type: "boolean" },
      solo: { type: "boolean" },
      position: { type: "integer", minimum: 0, maximum: 100 },
      delete: { type: "boolean" },
    },
    destructive: true,
  },
  {
    name: "timeline_set_ducking",
    title: "Set ducking",
    description:
      "Lower music while someone speaks. Speech comes from the transcript's words when there are any. normalize false turns off the export's loudness normalisation (−16 LUFS with a −1 dBFS peak limit).",
    properties: {
      enabled: { type: "boolean" },
      strength: { type: "number", minimum: 0, maximum: 1 },
      attackMs: { type: "number", minimum: 0, maximum: 2000 },
      releaseMs: { type: "number", minimum: 0, maximum: 5000 },
      recordingSpeech: { type: "boolean" },
      normalize: { type: "boolean" },
    },
    idempotent: true,
  },
  {
    name: "timeline_add_media",
    title: "Add a picture, GIF or video overlay",
    description:
      "Place a picture, GIF or video clip from the library's Media (media_list) over the video, sized and placed by a preset (default center; pip-bottom-right for clips), keeping its shape. Placed like timeline_add_text.",
    properties: { id: { type: "string", maxLength: 80 }, mediaId: { type: "string", maxLength: 100 }, trackId: overlayTrackId, startMs: ms, endMs: ms, ...mediaFields },
    required: ["mediaId"],
  },
  {
    name: "timeline_update_media",
    title: "Change a picture, GIF or video overlay",
    description: "Change a media overlay: its media, preset, place, crop, corners, border, shadow, animation, trim, loop, speed or sound, its time or its track.",
    properties: { id: { type: "string" }, mediaId: { type: "string", maxLength: 100 }, trackId: overlayTrackId, startMs: ms, endMs: ms, ...mediaFields },
    required: ["id"],
  },
  {
    name: "timeline_add_track",
    title: "Add an overlay track",
    description: "Add an overlay track; a higher track draws in front. position counts from the bottom (0); default on top.",
    properties: {
      trackId: { type: "string", maxLength: 80 },
      name: { type: "string", minLength: 1, maxLength: 60 },
      position: { type: "integer", minimum: 0, maximum: 100 },
      hidden: { type: "boolean" },
      locked: { type: "boolean" },
    },
  },
  {
    name: "timeline_update_track",
    title: "Rename, hide, lock or reorder a track",
    description: "Change an overlay track's name, visibility, lock or position (from the bottom).",
    properties: {
      trackId: overlayTrackId,
      name: { type: "string", maxLength: 60 },
      hidden: { type: "boolean" },
      locked: { type: "boolean" },
      position: { type: "integer", minimum: 0, maximum: 100 },
    },
    required: ["trackId"],
    idempotent: true,
  },
  {
    name: "timeline_delete_track",
    title: "Delete an overlay track",
    description: "Delete an unlocked overlay track and every item on it.",
    properties: { trackId: overlayTrackId },
    required: ["trackId"],
    destructive: true,
  },
  {
    name: "timeline_add_text",
    title: "Add a text layer",
    description:
      "Add text over the video for a range, styled by a preset and the fields given. " +
      "With trackId it goes on that track; if another item already covers that time there, it goes on a new track directly above (the result says so). Without trackId it goes on the topmost unlocked track with room, or a new track on top.",
    properties: {
      id: { type: "string", maxLength: 80 },
      trackId: overlayTrackId,
      startMs: ms,
      endMs: ms,
      text: { type: "string", maxLength: 500 },
      x: fraction,
      y: fraction,
      ...textStyle,
    },
    required: ["startMs", "endMs", "text"],
  },
  {
    name: "timeline_update_item",
    title: "Update a timeline item",
    description:
      "Change a text, object, click or key item: position, time, text and text style, a key's label, a click's colour and size. " +
      "Items on locked tracks are refused. A new time that overlaps another item on its track moves it to a new track directly above.",
    properties: {
      kind: itemKind,
      id: { type: "string" },
      startMs: ms,
      endMs: ms,
      text: { type: "string", maxLength: 500 },
      label: { type: "string", maxLength: 80 },
      size: { type: "number", minimum: 4, maximum: 240 },
      x: fraction,
      y: fraction,
      ...textStyle,
    },
    required: ["kind", "id"],
  },
  {
    name: "timeline_move_item",
    title: "Move a timeline item",
    description: "Move an item to another track or time; startMs alone keeps its length. An overlap there puts it on a new track directly above.",
    properties: { kind: itemKind, id: { type: "string" }, trackId: overlayTrackId, startMs: ms, endMs: ms },
    required: ["kind", "id"],
  },
  {
    name: "timeline_delete_item",
    title: "Delete a timeline item",
    description: "Delete a text, object, click or key item from an unlocked track.",
    properties: { kind: itemKind, id: { type: "string" } },
    required: ["kind", "id"],
    destructive: true,
  },
];

// ---- Reading the tracks ----

function itemKindOf(group: string, item: Obj): string {
  return group === "object" ? String(item.kind) : group;
}

function itemLabel(group: string, item: Obj): string | undefined {
  if (group === "text") return [...String(item.text ?? "")].slice(0, 80).join("");
  if (group === "key") return typeof item.label === "string" ? item.label : undefined;
  if (group === "object") {
    if (typeof item.mediaId === "string") return typeof item.name === "string" ? item.name : String(item.kind);
    return typeof item.text === "string" ? item.text : undefined;
  }
  return undefined;
}

export async function listTracks(library: LibraryService, videoId: string, versionId?: unknown) {
  const opened = await openAgentProject(library, videoId, versionId);
  const state = opened.current.editState;
  const layout = layoutOf(state);
  const interactions = isObject(state.interactions) ? state.interactions : {};
  let overlayLayer = 0;
  let items = 0;
  const tracks = layout.tracks.map((track) => {
    if (track.type === "video") return { type: "video", id: track.id, name: videoTrackNames[track.id as VideoTrackId] ?? String(track.id) };
    if (track.type === "audio") {
      const clips = (Array.isArray(track.items) ? track.items : []).filter(isObject);
      items += clips.length;
      return { type: "audio", id: track.id, name: track.name, muted: track.muted === true, solo: track.solo === true, volume: track.volume ?? 1, itemCount: clips.length, items: clips };
    }
    const placed = itemsOnTrack(state, layout, String(track.id)).map(({ group, item }) => {
      const label = itemLabel(group, item);
      return {
        id: item.id,
        kind: itemKindOf(group, item),
        startMs: item.startMs,
        endMs: item.endMs,
        ...(label !== undefined ? { label } : {}),
        ...(typeof item.mediaId === "string" ? { mediaId: item.mediaId } : {}),
      };
    });
    items += placed.length;
    return { type: "overlay", id: track.id, name: track.name, hidden: track.hidden === true, locked: track.locked === true, layer: ++overlayLayer, itemCount: placed.length, items: placed };
  });
  return {
    videoId,
    ...versionHeader(opened.project, opened.version),
    editRevision: revisionOf(opened.project, opened.version),
    version: 3,
    limits: { overlayTracks: maxOverlayTracks, audioTracks: maxAudioTracks, items: maxTimelineItems, trackName: 60 },
    counts: {
      overlayTracks: overlayLayer,
      audioTracks: tracks.filter((track) => track.type === "audio").length,
      items,
    },
    interactions: { clicksEnabled: interactions.clicksEnabled !== false, keysEnabled: interactions.keysEnabled !== false },
    tracks,
  };
}

export function listSoundEffects(args: Obj) {
  const category = args.category;
  if (category !== undefined && category !== null && !soundEffectCategories.some((item) => item.id === category))
    fail("category must be one of: ui, transition, fun");
  if (args.query !== undefined && args.query !== null && typeof args.query !== "string") fail("query must be a string.");
  const query = typeof args.query === "string" ? args.query.trim().toLowerCase() : "";
  const effects = soundEffects.filter(
    (effect) =>
      (category === undefined || category === null || effect.category === category) &&
      (query === "" || [effect.id, effect.name, effect.description, ...effect.tags].some((text) => text.toLowerCase().includes(query))),
  );
  return {
    categories: soundEffectCategories.map((item) => ({ ...item, count: soundEffects.filter((effect) => effect.category === item.id).length })),
    effects: effects.map((effect) => ({
      source: `sfx:${effect.id}`,
      name: effect.name,
      category: effect.category,
      description: effect.description,
      durationMs: effect.durationMs,
      tags: effect.tags,
    })),
    usage: "Pass source to timeline_add_audio with startMs (source time) to place one. Without trackId it lands on the SFX track, which is created when missing.",
  };
}

export function timelineTools<B extends EditBackend>(): Map<string, Tool<B>> {
  const list = defineTool<B>({
    name: "timeline_list_tracks",
    title: "List timeline tracks",
    description:
      "List the timeline's tracks from the bottom up: the fixed video tracks, the overlay tracks (a higher layer draws in front) with their items, and the audio tracks with their clips.",
    inputSchema: schema(
      {
        videoId: { type: "string", description: "Video ID from list_videos." },
        versionId: { type: "string", description: "A version from list_versions; omitted means Main." },
      },
      ["videoId"],
    ),
    annotations: readOnly,
    call: (backend, args) =>
      listTracks(backend.library ?? fail("The video library is not available in this window."), String(args.videoId ?? ""), args.versionId),
  });
  const effects = defineTool<B>({
    name: "audio_list_sound_effects",
    title: "List sound effects",
    description: "List the built-in sound effects (clicks, whooshes, pops and more) to place with timeline_add_audio.",
    inputSchema: schema({ category: { type: "string", enum: ["ui", "transition", "fun"] }, query: { type: "string", maxLength: 200 } }),
    annotations: readOnly,
    call: async (_backend, args) => listSoundEffects(args),
  });
  const tools = [...TIMELINE_TOOLS.map((operation) => operationTool<B>(operation)), list, effects];
  return new Map(tools.map((tool) => [tool.name, tool] as const));
}
