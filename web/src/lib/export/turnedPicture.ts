// Pictures of a track whose header turns them for showing (a phone held upright), turned the same
// way before they are drawn: decoders hand them over as they were stored.
import type { MediaTrack } from "../mp4/sampleTable";

export function turnedSize(track: Pick<MediaTrack, "width" | "height" | "rotation">): { width: number; height: number } {
  return track.rotation === 90 || track.rotation === 270 ? { width: track.height, height: track.width } : { width: track.width, height: track.height };
}

// Draws each picture turned by `rotation` degrees clockwise onto a surface of its own and answers
// that; the picture itself where it is not turned.
export function pictureTurner(track: Pick<MediaTrack, "width" | "height" | "rotation">): (picture: CanvasImageSource) => CanvasImageSource {
  if (!track.rotation) return (picture) => picture;
  const { width, height } = turnedSize(track);
  const surface = document.createElement("canvas");
  surface.width = width;
  surface.height = height;
  const context = surface.getContext("2d");
  if (!context) return (picture) => picture;
  const turns: Record<90 | 180 | 270, [number, number, number]> = {
    90: [width, 0, Math.PI / 2],
    180: [width, height, Math.PI],
    270: [0, height, -Math.PI / 2],
  };
  const [x, y, angle] = turns[track.rotation];
  return (picture) => {
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.translate(x, y);
    context.rotate(angle);
    context.drawImage(picture, 0, 0, track.width, track.height);
    return surface;
  };
}
