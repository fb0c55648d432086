// The capture stack as the page sees it, and the small rules its cards follow.

export type CaptureKind = "screenshot" | "video" | "gif" | "studio";

export interface Capture {
  id: string;
  kind: CaptureKind;
  path: string;
  projectId: string | null;
  title: string;
  width: number;
  height: number;
  durationMs: number | null;
  thumbnail: string | null;
  createdAt: number;
  displayId: number | null;
  makingGif: boolean;
  shareUrl?: string;
}

export interface StackCard {
  capture: Capture;
  pinned: boolean;
}

export interface StackSettings {
  corner: "bottom-right" | "bottom-left";
  autoDismissSeconds: number;
}

export interface StackView {
  cards: StackCard[];
  settings: StackSettings;
  collapsed: boolean;
}

export const emptyView: StackView = {
  cards: [],
  settings: { corner: "bottom-right", autoDismissSeconds: 0 },
  collapsed: false,
};

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/** A view sent by the native side; anything that is not one reads as the empty view. */
export function readView(value: unknown): StackView {
  if (!isObject(value) || !Array.isArray(value.cards)) return emptyView;
  const settings = isObject(value.settings) ? value.settings : {};
  return {
    cards: value.cards.filter((card): card is StackCard => isObject(card) && isObject(card.capture)),
    settings: {
      corner: settings.corner === "bottom-left" ? "bottom-left" : "bottom-right",
      autoDismissSeconds: typeof settings.autoDismissSeconds === "number" ? settings.autoDismissSeconds : 0,
    },
    collapsed: value.collapsed === true,
  };
}

export const cardWidth = 232;
export const dragThreshold = 6;
export const collapseDistance = 60;
export const slideMs = 180;
export const flashMs = 2000;
export const pulseMs = 1400;
export const pillSwipe = 12;
export const gifLimitMs = 300_000;

/** The preview's height for a capture of that size: 84 to 168 pixels, 10 by 16 when the size is unknown. */
export function previewHeight(width: number, height: number): number {
  const ratio = width > 0 && height > 0 ? height / width : 10 / 16;
  return Math.min(168, Math.max(84, Math.floor(cardWidth * ratio + 0.5)));
}

/** m:ss, or h:mm:ss from one hour on. */
export function durationText(ms: number): string {
  const total = Math.round(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

/** The saved GIF's file name, made from the recording's. */
export function gifFileName(mp4Path: string): string {
  const name = (mp4Path.split(/[\\/]/).pop() ?? "").replace(/\.mp4$/, "");
  const stem = name.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^[-.]+|[-.]+$/g, "");
  return `${stem || "Tovrenic-Recording"}.gif`;
}

export function withoutScheme(link: string): string {
  return link.replace(/^https?:\/\//, "");
}

export const gifLimitText = `GIFs stop at ${gifLimitMs / 60_000} minutes. The recording is saved as an MP4 instead.`;
export const gifFailedText = "The GIF could not be made; the MP4 is kept";
export const revealLabel = "Show in File Manager";
