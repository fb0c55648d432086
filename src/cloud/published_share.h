#pragma once

#include "account/account_view.h"
#include "account/cloud.h"
#include "core/json.h"
#include "library/library.h"
#include "library/project.h"
#include "transcription/transcript_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::cloud {

// The options of a share: the project, whether it gets a public link, and the video's pixel size
// as the page measured it.
struct UploadOptions {
    std::string id;
    bool makePublic { false };
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
};

// Throws std::invalid_argument with what is wrong.
UploadOptions read_upload_options(const core::Json& json);

// A transcript goes to the cloud with its words cut into runs of at most this many.
inline constexpr size_t kWordsPerChunk = 2000;

// Sends the local transcript (its segments, and its words in runs of kWordsPerChunk) and the
// description to the cloud video; a failure of either goes to standard error as "<verb> without ..."
// and stops nothing.
void send_transcript_and_description(account::Cloud& cloud, std::string_view project_id, const std::string& video_id,
    const std::optional<transcription::MappedTranscript>& mapped, const std::optional<std::string>& language,
    const std::optional<std::string>& description, const std::optional<account::TenantKey>& tenant,
    std::string_view verb);

// Writes the source's audio inside the kept ranges, in range order and back to back, as AAC in an
// audio-only MP4 at `output`. False when there are no ranges or the source has no sound at all;
// "The recording has no sound in the kept ranges" when none of its sound lies in them (no file is
// left then).
bool export_transcript_audio(const std::filesystem::path& source, const std::filesystem::path& output,
    const std::vector<library::SourceRange>& ranges);

// Exports the transcript audio into a file of its own in `folder` on the blocking pool, uploads it
// as "audio.m4a" and deletes the file whatever happened; the storage id, or nothing when there was
// nothing to send.
std::optional<std::string> upload_transcript_audio(account::Cloud& cloud, const std::filesystem::path& source,
    const std::filesystem::path& folder, const std::vector<library::SourceRange>& ranges, const std::string& project_id,
    const std::optional<account::TenantKey>& tenant, const std::optional<std::string>& video_id);

// Puts the project's published render into the cloud library as a new video (with its thumbnail,
// transcript audio, local transcript and description), optionally makes it public, and records it
// as the project's cloud copy. Answers the summary of the saved project.
core::Json share_published_video(library::Library& library, account::Cloud& cloud, const UploadOptions& options);

}
