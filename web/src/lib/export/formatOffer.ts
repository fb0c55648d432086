// The formats the export menu offers: those this engine can encode directly, or, where it has no
// WebCodecs encoder, the containers its media recorder writes.
import { engineSupport, hasWebCodecs, offeredFormats, type EncoderSupport } from "./encoderConfig";
import type { FormatId, QualityId, ResolutionId } from "./formats";
import { recorderTypes } from "./realTime";
import { realExport } from "./renderEditedVideo";

// The size a resolution usually gives; the offer only needs the codec level it calls for.
const typicalSizes: Record<ResolutionId, { width: number; height: number }> = {
  "2160p": { width: 3840, height: 2160 },
  "1080p": { width: 1920, height: 1080 },
  "720p": { width: 1280, height: 720 },
  native: { width: 1920, height: 1080 },
};

export function recordedFormats(isSupported: (type: string) => boolean): FormatId[] {
  const supported = recorderTypes.filter(isSupported);
  const formats: FormatId[] = [];
  if (supported.some((type) => type.startsWith("video/mp4"))) formats.push("mp4", "mov");
  if (supported.some((type) => type.startsWith("video/webm"))) formats.push("webm");
  return formats;
}

export async function exportFormatChoices(
  resolution: ResolutionId,
  quality: QualityId,
  support: EncoderSupport = engineSupport,
): Promise<FormatId[]> {
  if (realExport && hasWebCodecs()) {
    const offers = await offeredFormats({ ...typicalSizes[resolution], frameRate: 30, quality }, support);
    if (offers.length > 0) return offers.map((offer) => offer.format.id);
  }
  if (typeof MediaRecorder === "undefined") return [];
  return recordedFormats((type) => MediaRecorder.isTypeSupported(type));
}
