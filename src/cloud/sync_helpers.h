#pragma once

#include "core/json.h"
#include "library/project.h"
#include "transcription/transcript_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::cloud {

// The web video a project syncs to.
struct SyncTarget {
    std::string videoId;
    std::optional<std::string> orgId;
    std::optional<std::string> orgName;
    // "edits": the project came from that video; "replace": the project was shared as it.
    std::string kind;
    // The web revision remembered for the video, 0 when none is.
    uint64_t webRevision { 0 };
    bool fromOrigin { false };

    bool operator==(const SyncTarget&) const = default;
};

// The video of this site that the project came from or was shared as; when it has both, the cloud
// copy when it was uploaded strictly later than the origin was synced (or the project created).
// Nothing when neither belongs to `web_url`.
std::optional<SyncTarget> sync_target(const library::Project& project, std::string_view web_url);

// A sync failure in words the user can act on: the backend's missing function or a gone or
// foreign video get their own sentence; any other text stays.
std::string sync_error_message(std::string_view text);

// The audio a published file keeps, as "<start>-<end>" ranges in whole milliseconds joined by ","
// ("unknown" when the render did not say).
std::string published_audio_key(const library::PublishedFile& file);

// True when exactly one is present, or both are and differ byte for byte.
bool optional_text_differs(const std::optional<std::string>& stored, const std::optional<std::string>& wanted);

// The cloud's transcript shape: [{start, end, text}, ...] and one such array per word chunk.
core::Json transcript_segments_json(const std::vector<transcription::TimedText>& segments);
core::Json transcript_word_chunks_json(const std::vector<std::vector<transcription::TimedText>>& chunks);

}
