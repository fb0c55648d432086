// Decoded sound as the two float channels the export mixes: copied out of the engine's AudioData
// in a format that makes the engine convert, and mixed down to stereo.
export type Channels = [Float32Array, Float32Array];

type SampleFormat = "u8" | "s16" | "s32" | "f32";

// The interleaved formats asked for, in order. WebKitGTK brings its web process down on a copy
// that needs no conversion (a planar copy of its planar sound, and of mono sound any copy in
// float, planar and interleaved being one layout there), and copies well wherever it converts;
// so a format the sound is already in, or one laid out as it is, is never asked for.
const interleavedFormats: SampleFormat[] = ["f32", "s32", "s16"];

function sameLayout(format: SampleFormat, data: AudioData): boolean {
  const own = data.format ?? "";
  return own === format || (data.numberOfChannels === 1 && own === `${format}-planar`);
}

function arrayFor(format: SampleFormat, length: number): Float32Array | Int32Array | Int16Array | Uint8Array {
  if (format === "f32") return new Float32Array(length);
  if (format === "s32") return new Int32Array(length);
  if (format === "s16") return new Int16Array(length);
  return new Uint8Array(length);
}

const scaleOf: Record<SampleFormat, [number, number]> = { f32: [1, 0], s32: [1 / 2_147_483_648, 0], s16: [1 / 32_768, 0], u8: [1 / 128, 128] };

// The sound interleaved as floats, or undefined when the engine would not convert it.
function interleaved(data: AudioData): Float32Array | undefined {
  const length = data.numberOfFrames * data.numberOfChannels;
  for (const format of interleavedFormats) {
    if (sameLayout(format, data)) continue;
    const copy = arrayFor(format, length);
    try {
      data.copyTo(copy, { planeIndex: 0, format });
    } catch {
      continue;
    }
    if (copy instanceof Float32Array) return copy;
    const [scale, zero] = scaleOf[format];
    const floats = new Float32Array(length);
    for (let i = 0; i < length; i++) floats[i] = (copy[i] - zero) * scale;
    return floats;
  }
  return undefined;
}

// Each channel as float, plane by plane: engines that convert to no interleaved format do this.
function planes(data: AudioData): Float32Array[] {
  return Array.from({ length: data.numberOfChannels }, (_, plane) => {
    const channel = new Float32Array(data.numberOfFrames);
    data.copyTo(channel, { planeIndex: plane, format: "f32-planar" });
    return channel;
  });
}

// Two channels from any number: mono feeds both; 5.1 and other layouts in the usual order (front
// left, front right, centre, low frequency, then the left and right surrounds) are mixed down as
// FFmpeg mixes them, the centre and each surround at -3 dB into its side and the low frequencies
// left out.
export function stereoOf(channels: Float32Array[]): Channels {
  if (channels.length === 1) return [channels[0], channels[0]];
  if (channels.length === 2) return [channels[0], channels[1]];
  const frames = channels[0].length;
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  const side = Math.SQRT1_2;
  const centre = channels.length >= 3 ? channels[2] : undefined;
  const surroundLeft = channels.length >= 5 ? channels[4] : undefined;
  const surroundRight = channels.length >= 6 ? channels[5] : surroundLeft;
  for (let i = 0; i < frames; i++) {
    const middle = centre ? centre[i] * side : 0;
    left[i] = channels[0][i] + middle + (surroundLeft ? surroundLeft[i] * side : 0);
    right[i] = channels[1][i] + middle + (surroundRight ? surroundRight[i] * side : 0);
  }
  return [left, right];
}

// The decoded sound in two float channels.
export function stereoSamples(data: AudioData): Channels {
  const frames = data.numberOfFrames;
  const count = data.numberOfChannels;
  const all = interleaved(data);
  if (!all) return stereoOf(planes(data));
  const channels = Array.from({ length: count }, (_, c) => {
    const channel = new Float32Array(frames);
    for (let i = 0; i < frames; i++) channel[i] = all[i * count + c];
    return channel;
  });
  return stereoOf(channels);
}
