// Whether the engine's video encoder spends the configured bit rate over a second or on every frame.
// WebKit's GStreamer encoder tells the encoder a rate of one frame a second whatever the
// configuration and the frames' times say, so each frame is offered the whole second's bits; the
// encoder's buffer model, sized at a fraction of a second of that rate, then lets each frame take
// only about two thirds of them. Small frames of noise, which take the bits they are given, encoded
// first at the bit rate over 30 frames a second and at a thirtieth of it over one frame a second,
// tell the two kinds apart: an encoder that keeps to the frame rate gives the frames of both the
// same share, one that keeps to a rate of its own gives the first thirty times the bits. Where the
// encoder spends the bit rate on each frame, the export asks for the bit rate that gives the wanted
// one at the share of it each frame was seen to take.
const probeWidth = 320;
const probeHeight = 192;
const probeFrames = 10;
// High enough that noise at 30 frames a second still gets more than the least an encoder spends,
// low enough that noise can take all of it in one frame.
const probeBitrate = 600_000;
const probeRate = 30;
// Above this, the frames of the first probe got far more than the share the frame rate gives them.
const firstGainsAbove = 4;

export interface ProbeEncoder {
  // The bytes of each frame after the first of `frames` pictures of noise, at the configuration's frame rate.
  encodeNoise(config: VideoEncoderConfig, frames: number): Promise<number[]>;
}

function noisePicture(context: OffscreenCanvasRenderingContext2D, seed: number): void {
  const image = context.createImageData(probeWidth, probeHeight);
  let state = seed * 2_654_435_761 + 1;
  for (let at = 0; at < image.data.length; at += 4) {
    state = (state * 1_664_525 + 1_013_904_223) >>> 0;
    image.data[at] = state & 0xff;
    image.data[at + 1] = (state >>> 8) & 0xff;
    image.data[at + 2] = (state >>> 16) & 0xff;
    image.data[at + 3] = 0xff;
  }
  context.putImageData(image, 0, 0);
}

export const engineProbe: ProbeEncoder = {
  async encodeNoise(config, frames) {
    const canvas = new OffscreenCanvas(probeWidth, probeHeight);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no 2D context");
    const sizes: number[] = [];
    let failure: unknown;
    const encoder = new VideoEncoder({ output: (chunk) => sizes.push(chunk.byteLength), error: (error) => (failure = error) });
    try {
      encoder.configure(config);
      const interval = 1_000_000 / (config.framerate ?? 30);
      for (let index = 0; index < frames; index++) {
        noisePicture(context, index);
        const picture = new VideoFrame(canvas, { timestamp: Math.round(index * interval), duration: Math.round(interval) });
        encoder.encode(picture, { keyFrame: index === 0 });
        picture.close();
      }
      await encoder.flush();
    } finally {
      if (encoder.state !== "closed") encoder.close();
    }
    if (failure) throw failure;
    return sizes.slice(1);
  },
};

function meanBits(sizes: number[]): number {
  return sizes.length ? (sizes.reduce((sum, size) => sum + size, 0) * 8) / sizes.length : 0;
}

// What a probe found, by the encoder configuration it probed: the engine does not change while the
// page runs, so each configuration is probed once.
const found = new WeakMap<ProbeEncoder, Map<string, Promise<number | null>>>();

// The share of the configured bit rate each frame takes where the encoder spends it on every frame
// whatever the frame rate; null where it keeps to the frame rate it is told.
async function frameShare(config: VideoEncoderConfig, probe: ProbeEncoder): Promise<number | null> {
  const small = { ...config, width: probeWidth, height: probeHeight };
  let atRate: number;
  let atOne: number;
  try {
    atRate = meanBits(await probe.encodeNoise({ ...small, bitrate: probeBitrate, framerate: probeRate }, probeFrames));
    atOne = meanBits(await probe.encodeNoise({ ...small, bitrate: probeBitrate / probeRate, framerate: 1 }, probeFrames));
  } catch {
    return null;
  }
  if (!atRate || !atOne || atRate / atOne <= firstGainsAbove) return null;
  // Never more than the whole rate a frame: an encoder cannot be trusted to spend more.
  return Math.min(1, atRate / probeBitrate);
}

// The configuration whose files come out at the bit rate it names: `config` itself, or where the
// engine spends the bit rate on each frame, `config` with the bit rate that gives each frame its
// share of the wanted one. A probe that fails leaves the configuration as it is.
export async function withKeptBitrate(config: VideoEncoderConfig, probe: ProbeEncoder = engineProbe): Promise<VideoEncoderConfig> {
  const frameRate = config.framerate ?? 30;
  if (!config.bitrate || frameRate <= 1) return config;
  let byConfig = found.get(probe);
  if (!byConfig) found.set(probe, (byConfig = new Map()));
  const key = [config.codec, config.latencyMode, config.bitrateMode, config.hardwareAcceleration].join(" ");
  let probed = byConfig.get(key);
  if (!probed) byConfig.set(key, (probed = frameShare(config, probe)));
  const share = await probed;
  if (share === null) return config;
  return { ...config, bitrate: Math.max(1, Math.round(config.bitrate / frameRate / share)) };
}
