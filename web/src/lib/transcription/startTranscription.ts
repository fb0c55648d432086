// Starting a transcription: the page decodes the audio itself when the native loader cannot read
// any of the project's files, hands the samples over, then starts the job.
import { desktopApi } from "../../shell/desktopApi";
import { assetUrl } from "../../shell/bridge";
import { featureAvailable, notAvailableText } from "../../shell/platform";
import type { TranscribableProject, TranscriptionProgress } from "./types";

const decodable = /\.(mp4|mov|m4v|m4a)$/i;
export const readingTheAudio = "Reading the audio";

export function mediaNames(project: TranscribableProject): string[] {
  const { audio, screen, camera } = project.files ?? {};
  return [audio, screen, camera].filter((name): name is string => typeof name === "string" && name !== "");
}

/** Whether the page has to decode the audio: there is media, and none the native side reads. */
export function needsPageDecoding(project: TranscribableProject): boolean {
  const names = mediaNames(project);
  return names.length > 0 && !names.some((name) => decodable.test(name));
}

/** Several channels averaged sample by sample over the shortest one; one channel as it is. */
export function mixToMono(channels: Float32Array[]): Float32Array {
  if (channels.length === 1) return channels[0];
  const length = Math.min(...channels.map((channel) => channel.length));
  const mono = new Float32Array(length);
  for (let i = 0; i < length; i++) {
    let sum = 0;
    for (const channel of channels) sum += channel[i];
    mono[i] = sum / channels.length;
  }
  return mono;
}

export interface AudioDecoder {
  decode(bytes: ArrayBuffer): Promise<Float32Array[]>;
}

// An offline context of one channel at 16 kHz resamples whatever it decodes to that rate.
export const webAudioDecoder: AudioDecoder = {
  async decode(bytes) {
    const context = new OfflineAudioContext(1, 1, 16_000);
    const buffer = await context.decodeAudioData(bytes);
    return Array.from({ length: buffer.numberOfChannels }, (_, i) => buffer.getChannelData(i));
  },
};

function joinPath(dir: string, name: string): string {
  return dir.endsWith("/") ? dir + name : `${dir}/${name}`;
}

async function decodeInPage(project: TranscribableProject, decoder: AudioDecoder): Promise<void> {
  const name = mediaNames(project)[0];
  if (!name || !project.dir) throw "This video has no audio to transcribe.";
  const response = await fetch(assetUrl(joinPath(project.dir, name)));
  if (!response.ok) throw `Could not read the video (${response.status})`;
  let channels: Float32Array[];
  try {
    channels = await decoder.decode(await response.arrayBuffer());
  } catch {
    throw "This video's audio could not be decoded on this computer.";
  }
  await desktopApi.writeTranscriptionAudio(mixToMono(channels), project.id);
}

/** Runs the start procedure and answers the project as start_transcription does. */
export async function startTranscription(
  project: TranscribableProject,
  onProgress: (progress: TranscriptionProgress) => void = () => {},
  decoder: AudioDecoder = webAudioDecoder,
): Promise<unknown> {
  if (!featureAvailable("localTranscription"))
    throw `Transcribing on this computer: ${notAvailableText()}`;
  if (needsPageDecoding(project)) {
    onProgress({ projectId: project.id, stage: "audio", fraction: null, message: readingTheAudio });
    await decodeInPage(project, decoder);
  }
  return desktopApi.startTranscription(project.id);
}
