/*
 * Hands media reading to the FFmpeg backend and converts its durations from 100 ns ticks to
 * milliseconds.
 */
#include "platform/media_reader.h"

#include "platform/linux/ffmpeg_media.h"

namespace tovrenic::platform {

std::unique_ptr<MediaReader> open_media_reader(const std::filesystem::path& path)
{
    return ffmpeg::open_media_reader(path);
}

std::optional<uint64_t> media_duration_ms(const std::filesystem::path& path)
{
    auto ticks = ffmpeg::media_duration_ticks(path);
    if (!ticks)
        return std::nullopt;
    return ticks_to_ms(*ticks);
}

std::optional<VideoProbe> probe_video_file(const std::filesystem::path& path)
{
    return ffmpeg::probe_video_file(path);
}

bool opens_as_media(const std::filesystem::path& path)
{
    return ffmpeg::opens_as_media(path);
}

std::optional<uint64_t> ticks_to_ms(int64_t ticks)
{
    if (ticks <= 0)
        return std::nullopt;
    // Half a millisecond is added before the truncating division: 4,999 ticks give 0, not nullopt,
    // and 5,000 give 1.
    return (uint64_t(ticks) + 5'000) / 10'000;
}

}
