// Captions burned into the rendered video, as text overlays of the edit.
import type { TextOverlay } from "../edit/model";
import { clamp, cutText } from "../edit/values";
import type { CaptionCue, CaptionStyle, CaptionWord } from "./track";

export interface BurnedInCaption
  extends Pick<TextOverlay, "id" | "startMs" | "endMs" | "text" | "x" | "y" | "fontSize" | "color" | "background"> {
  // Present for animated captions, which are drawn word by word.
  words?: CaptionWord[];
  captionStyle?: CaptionStyle;
}

const positionY = { top: 0.14, middle: 0.5, bottom: 0.84 } as const;

export function burnedInCaptions(cues: readonly CaptionCue[], style: CaptionStyle): BurnedInCaption[] {
  if (!style.burnIn) return [];
  const look = {
    x: 0.5,
    y: positionY[style.position] ?? positionY.bottom,
    fontSize: Math.round(42 * clamp(style.fontScale, 0.5, 2)),
    color: style.textColor,
    background: style.backgroundColor,
  };
  if (!style.animated) {
    return cues.map((cue) => ({
      id: cutText(`caption-${cue.id}`, 80),
      startMs: cue.startMs,
      endMs: cue.endMs,
      text: cue.text,
      ...look,
    }));
  }
  const groupSize = (style.lines ?? 2) * (style.wordsPerLine ?? 4);
  const captions: BurnedInCaption[] = [];
  for (const cue of cues) {
    const source = cue.words.length > 0 ? cue.words : [{ text: cue.text, startMs: cue.startMs, endMs: cue.endMs }];
    const words = source.filter((word) => word.text.trim() !== "");
    const groups: CaptionWord[][] = [];
    for (let i = 0; i < words.length; i += groupSize) groups.push(words.slice(i, i + groupSize));
    groups.forEach((group, index) => {
      const first = group[0];
      const last = group[group.length - 1];
      const startMs = index === 0 ? Math.min(cue.startMs, first.startMs) : first.startMs;
      const next = groups[index + 1];
      const endMs = next ? next[0].startMs : Math.max(cue.endMs, last.endMs);
      if (endMs <= startMs) return;
      captions.push({
        id: cutText(`caption-${cue.id}-${index + 1}`, 80),
        startMs,
        endMs,
        text: group.map((word) => word.text).join(" "),
        ...look,
        words: group,
        captionStyle: style,
      });
    });
  }
  return captions;
}
