// The working form of an edit state after normalization: what the editor edits.
import type { JsonObject, JsonValue } from "./json";
import type { ObjectKind } from "./tracks";

export interface TimeRange {
  startMs: number;
  endMs: number;
}

export interface Cut extends TimeRange {
  id: string;
}

export interface Crop {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface ScreenFrame {
  x: number;
  y: number;
  scale: number;
  cornerRadius: number;
}

export type CameraShape = "circle" | "rounded" | "square";

export interface CameraLayer {
  x: number;
  y: number;
  size: number;
  shape: CameraShape;
  strokeWidth: number;
  strokeColor: string;
  mirror: boolean;
  visible: boolean;
}

export interface RecordingAudio {
  muted: boolean;
  gain: number;
  fadeInMs: number;
  fadeOutMs: number;
}

export interface Animation {
  type: "fade" | "slide" | "pop" | "typewriter";
  direction?: "up" | "down" | "left" | "right";
  durationMs: number;
}

export interface AnimationPair {
  in?: Animation;
  out?: Animation;
}

export interface TextTemplate {
  theme: string;
  layout: "lower-third" | "card";
  subtitle?: string;
  accent?: string;
}

export interface TextStyle {
  preset?: "title" | "subtitle" | "caption" | "label";
  font: "sans" | "serif" | "mono" | "rounded";
  weight: number;
  outlineColor?: string;
  outlineWidth?: number;
  shadow: boolean;
}

export interface TextOverlay extends Cut {
  text: string;
  x: number;
  y: number;
  fontSize: number;
  color: string;
  background: string;
  template?: TextTemplate;
  style?: TextStyle;
  animation?: AnimationPair;
}

export interface MediaShadow {
  blur: number;
  offsetY: number;
  color: string;
}

export interface OverlayObject extends Cut {
  kind: ObjectKind;
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
  opacity: number;
  zIndex: number;
  fill: string;
  stroke: string;
  strokeWidth: number;
  text?: string;
  textColor?: string;
  fontSize?: number;
  assetId?: string;
  sticker?: string;
  animation?: AnimationPair;
  mediaId?: string;
  name?: string;
  crop?: Crop;
  cornerRadius?: number;
  shadow?: MediaShadow;
  mediaDurationMs?: number;
  trimStartMs?: number;
  trimEndMs?: number;
  loop?: boolean;
  speed?: number;
  muted?: boolean;
}

export interface ClickHighlight extends Cut {
  x: number;
  y: number;
  color: string;
  size: number;
}

export interface KeyBadge extends Cut {
  label: string;
  x: number;
  y: number;
}

export interface KeyStyle {
  theme: "light" | "dark";
  size: "small" | "medium" | "large";
}

export interface Interactions {
  clicksEnabled: boolean;
  keysEnabled: boolean;
  clicks: ClickHighlight[];
  keys: KeyBadge[];
  keyStyle?: KeyStyle;
}

export type LayoutView = "camera" | "screen" | "split" | "cutout";

export interface LayoutSegment extends Cut {
  view: LayoutView;
}

export interface AudioClip extends Cut {
  kind: "audio";
  mediaId: string;
  name?: string;
  role?: "music" | "sound_effect" | "voiceover";
  mediaDurationMs?: number;
  trimStartMs?: number;
  trimEndMs?: number;
  loop: boolean;
  volume?: number;
  fadeInMs?: number;
  fadeOutMs?: number;
}

export interface VideoLayoutTrack {
  type: "video";
  id: string;
}

export interface OverlayLayoutTrack {
  type: "overlay";
  id: string;
  name: string;
  hidden: boolean;
  locked: boolean;
  otherItems?: JsonObject[];
}

export interface AudioTrack {
  type: "audio";
  id: string;
  name: string;
  muted: boolean;
  solo: boolean;
  volume: number;
  items: AudioClip[];
}

export type LayoutTrack = VideoLayoutTrack | OverlayLayoutTrack | AudioTrack;

export interface TimelineLayout {
  tracks: LayoutTrack[];
  placement?: Record<string, string>;
}

export interface CameraSilence {
  enabled: boolean;
  source?: "transcript";
  thresholdDb?: number;
  minSilenceMs?: number;
  paddingMs?: number;
  ranges: TimeRange[];
}

export type FrameBackground =
  | { kind: "color"; color: string }
  | { kind: "gradient"; colors: string[]; angle: number }
  | { kind: "image"; assetId: string; color: string };

export interface FrameStyle {
  background: FrameBackground;
  padding: number;
  radius: number;
  shadow: number;
}

export interface TitleThemes {
  title: string;
  thumbnail: string;
  linked: boolean;
}

export type TransitionType = "fade" | "zoom" | "whip";

export interface CutTransition {
  cutId: string;
  type: TransitionType | "none";
  durationMs?: number;
}

export interface Transitions {
  type: TransitionType;
  durationMs: number;
  cuts: CutTransition[];
}

export interface Look {
  titleLook?: "title" | "subtitle" | "callout" | "lower-third" | "big-number" | "quote";
  stickerSet?: string[];
}

export interface Ducking {
  enabled: boolean;
  strength: number;
  attackMs: number;
  releaseMs: number;
  recordingSpeech: boolean;
  source?: "transcript" | "energy";
  speech: TimeRange[];
}

export interface AudioMix {
  ducking?: Ducking;
  normalize: boolean;
}

export type OutputAspect = "16:9" | "1:1" | "4:5" | "9:16";

export interface WorkingEditState {
  version: 2;
  trim: TimeRange;
  cuts: Cut[];
  crop: Crop;
  screen: ScreenFrame;
  camera?: CameraLayer;
  textOverlays: TextOverlay[];
  audio: RecordingAudio;
  objects: OverlayObject[];
  interactions: Interactions;
  layoutSegments?: LayoutSegment[];
  outputAspect?: OutputAspect;
  outputFit?: "fill" | "fit";
  cameraSilence?: CameraSilence;
  frameStyle?: FrameStyle;
  titleThemes?: TitleThemes;
  transitions?: Transitions;
  look?: Look;
  audioMix?: AudioMix;
  timeline?: TimelineLayout;
}

// One element of `zoomEffects`, stored beside the edit state.
export interface ZoomEffect extends Cut {
  x: number;
  y: number;
  scale: number;
}

export type StoredEditState = JsonObject & { version: 3; tracks: JsonValue[] };
