/*
 * Picks the frame rate and bitrate from the frame size, and rounds a fractional rate to whole
 * frames.
 */
#include "recording/video_settings.h"

#include <algorithm>
#include <cmath>

namespace tovrenic::recording {

uint32_t recording_fps(uint32_t width, uint32_t height)
{
    // Multiplied in 64 bits so large sizes cannot overflow. 2560x1600 is exactly the limit and
    // gets 60; 3840x2160 gets 30.
    return uint64_t(width) * height <= 4'096'000 ? 60 : 30;
}

uint32_t recording_bitrate(uint32_t width, uint32_t height, uint32_t fps)
{
    // 1920x1080 at 60 gives 8,709,120 bits a second, inside the clamp.
    double bits = double(std::max<uint32_t>(fps, 1)) * double(width) * double(height) * 0.07;
    return uint32_t(std::round(std::clamp(bits, 4'000'000.0, 45'000'000.0)));
}

uint32_t whole_fps(const std::optional<platform::FrameRate>& rate)
{
    if (!rate || rate->denominator == 0)
        return 30;
    // Adding half rounds to nearest: 30000/1001 becomes 30500/1001, so 30.
    uint32_t half = rate->denominator / 2;
    uint32_t rounded = (rate->numerator + half) / rate->denominator;
    if (rounded == 0)
        return 1;
    return std::min<uint32_t>(rounded, 120);
}

}
