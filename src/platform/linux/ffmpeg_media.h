/*
 * Declares the functions that open media files for reading or writing, and the simple queries that
 * answer without handing out a reader.
 */
#pragma once

#include "platform/media_reader.h"
#include "platform/media_writer.h"

namespace tovrenic::platform::ffmpeg {

std::unique_ptr<Mp4Writer> open_mp4_writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
    bool audio, const Mp4WriterOptions& options);

void unfragment_mp4(const std::filesystem::path& path);

std::unique_ptr<MediaReader> open_media_reader(const std::filesystem::path& path);
std::optional<int64_t> media_duration_ticks(const std::filesystem::path& path);
std::optional<VideoProbe> probe_video_file(const std::filesystem::path& path);
/* False when opening fails, and when the file has neither video nor audio. */
bool opens_as_media(const std::filesystem::path& path);

}
