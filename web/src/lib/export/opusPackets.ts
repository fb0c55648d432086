// How long an Opus packet plays, read from its table-of-contents byte (RFC 6716, section 3.1), so
// that packets can be given their times from the sound they hold rather than the times an engine
// stamps on them (WebKitGTK stamps every packet of one input chunk with that chunk's time).

// Each configuration's frame length in 48 kHz samples: SILK-only 10, 20, 40 and 60 ms; hybrid 10
// and 20 ms; CELT-only 2.5, 5, 10 and 20 ms.
const frameSamples = [
  ...[0, 1, 2].flatMap(() => [480, 960, 1920, 2880]),
  480, 960, 480, 960,
  ...[0, 1, 2, 3].flatMap(() => [120, 240, 480, 960]),
];

// The packet's length in 48 kHz samples; 0 for a packet too short or malformed to tell.
export function opusPacketSamples(packet: Uint8Array): number {
  if (packet.byteLength < 1) return 0;
  const toc = packet[0];
  const perFrame = frameSamples[toc >> 3];
  const code = toc & 3;
  if (code === 0) return perFrame;
  if (code !== 3) return 2 * perFrame;
  if (packet.byteLength < 2) return 0;
  const count = packet[1] & 0x3f;
  // No packet holds more than 120 ms.
  return count * perFrame <= 5760 ? count * perFrame : 0;
}

// Gives each packet of one Opus stream the time at which its sound starts: the sum of the packets
// before it, in microseconds at 48 kHz.
export class OpusTimes {
  private samples = 0;

  // The packet's start and length in microseconds; a packet whose length cannot be read counts
  // as 20 ms, the length every encoder uses by default.
  next(packet: Uint8Array): { timestamp: number; duration: number } {
    const length = opusPacketSamples(packet) || 960;
    const timestamp = Math.round((this.samples * 1_000_000) / 48_000);
    this.samples += length;
    return { timestamp, duration: Math.round((this.samples * 1_000_000) / 48_000) - timestamp };
  }
}
