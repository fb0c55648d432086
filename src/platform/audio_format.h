#pragma once

namespace tovrenic::platform {

// Captured and encoded sound alike: interleaved stereo at 48 kHz.
inline constexpr int kAudioSampleRate = 48'000;
inline constexpr int kAudioChannels = 2;

}
