// Caption storage and caption files of the running program, through desktopApi.
import { desktopApi } from "../../shell/desktopApi";
import { captionsToSubRip, captionsToWebVtt } from "./captionText";
import { exportFileName } from "./exportName";
import { captionTrackToSave, type CaptionCue, type CaptionStorage, type CaptionTrack } from "./track";

export const desktopCaptionStorage: CaptionStorage = {
  getCaptionTrack: (projectId) => desktopApi.getCaptionTrack(projectId),
  saveCaptionTrack: async (projectId, track) => {
    await desktopApi.saveCaptionTrack(projectId, track as unknown as Record<string, unknown> | null);
  },
};

// Saves the edited captions; a named version keeps the edited style as its own.
export async function saveEditedCaptions(
  projectId: string,
  edited: Pick<CaptionTrack, "language" | "cues" | "style">,
  stored: CaptionTrack | undefined,
  versionId?: string | null,
): Promise<CaptionTrack> {
  const { track, versionCaptionStyle } = captionTrackToSave(edited, stored, versionId);
  await desktopCaptionStorage.saveCaptionTrack(projectId, track);
  if (versionCaptionStyle && versionId) {
    await desktopApi.updateVersion(projectId, versionId, { captionStyle: versionCaptionStyle });
  }
  return track;
}

export const captionFileSavedMessage = "Saved in the project's exports folder";

export async function saveCaptionFile(
  projectId: string,
  cues: readonly CaptionCue[],
  format: "srt" | "vtt",
  name: string,
): Promise<string> {
  const text = format === "srt" ? captionsToSubRip(cues) : captionsToWebVtt(cues);
  const type = format === "srt" ? "application/x-subrip" : "text/vtt";
  await desktopApi.saveExport(new Blob([text], { type }), projectId, exportFileName(name, `.${format}`));
  return captionFileSavedMessage;
}
