#pragma once

#include "platform/media_reader.h"

#include <cstdint>
#include <optional>

namespace tovrenic::recording {

// fps x width x height x 0.07 bits per second, kept within 4 to 45 Mbit/s: 1920 x 1080 at 30 fps
// gives 4,354,560.
// 60 frames a second up to 4,096,000 pixels (2560 x 1600), 30 above.
uint32_t recording_fps(uint32_t width, uint32_t height);

uint32_t recording_bitrate(uint32_t width, uint32_t height, uint32_t fps);

// A file's frame rate as whole frames per second: 30000/1001 -> 30, 0/1 -> 1, 240/1 -> 120,
// unknown -> 30.
uint32_t whole_fps(const std::optional<platform::FrameRate>& rate);

}
