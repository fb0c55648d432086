/*
 * Opens MP4 writers and turns fragmented files into plain ones, through FFmpeg or the simulated
 * platform as sim_platform() decides. Failures arrive as AppError, which the fallback answers with
 * one retry and unfragment_recording with a text. The rest is tick arithmetic and defaults for
 * writers that prepare no frames.
 */
#include "platform/media_writer.h"

#include "core/app_error.h"
#include "platform/linux/ffmpeg_media.h"
#include "platform/platform_kind.h"
#include "platform/sim/sim_media.h"

#include <algorithm>

namespace tovrenic::platform {

std::unique_ptr<Mp4Writer> open_mp4_writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
    bool audio, const Mp4WriterOptions& options)
{
    if (sim_platform())
        return sim::open_mp4_writer(path, video, audio, options);
    return ffmpeg::open_mp4_writer(path, video, audio, options);
}

std::unique_ptr<Mp4Writer> open_mp4_writer_with_fallback(const std::filesystem::path& path,
    const std::optional<VideoFormat>& video, bool audio, const Mp4WriterOptions& options)
{
    try {
        return open_mp4_writer(path, video, audio, options);
    } catch (const core::AppError&) {
        std::error_code ignored;
        // The error code keeps a failed removal from throwing, so the retry still runs.
        std::filesystem::remove(path, ignored);
    }
    return open_mp4_writer(path, video, audio, options);
}

void unfragment_mp4(const std::filesystem::path& path)
{
    if (!sim_platform()) {
        ffmpeg::unfragment_mp4(path);
        return;
    }
    sim::sim_media().edit([&](sim::SimMediaScript& script) {
        // The simulation only marks the matching files as rewritten.
        for (auto& file : script.files) {
            if (file.path == path)
                file.rewritten = true;
        }
    });
}

std::unique_ptr<PreparedFrame> Mp4Writer::prepare_video_frame(std::span<const uint8_t>)
{
    return nullptr;
}

void Mp4Writer::write_prepared_video(std::unique_ptr<PreparedFrame>, int64_t, int64_t)
{
    // A writer that overrides prepare_video_frame must override this as well, or its frames end
    // here.
    throw core::AppError("Could not write a frame: this file takes no prepared frames");
}

int64_t frame_duration_for(const std::optional<VideoFormat>& video)
{
    if (!video)
        return kFrameDurationWithoutVideo;
    // 60 fps gives 166,666; 0 fps counts as 1, which avoids a division by zero.
    return kMediaTicksPerSecond / std::max<int64_t>(video->fps, 1);
}

int64_t audio_duration_ticks(size_t byte_count)
{
    // Bytes short of a whole sample frame drop out first: 7 bytes last 208 ticks, like 4.
    return int64_t(byte_count / kAudioBytesPerFrame) * kMediaTicksPerSecond / kAudioSampleRate;
}

std::optional<std::string> unfragment_recording(const std::filesystem::path& path)
{
    try {
        unfragment_mp4(path);
        return std::nullopt;
    } catch (const core::AppError& failure) {
        std::string reason = failure.what();
        if (!reason.empty() && reason.back() != '.')
            reason += '.';
        return reason + " The recording is kept as it was written: it plays, but its preview may take a moment to start.";
    }
}

}
