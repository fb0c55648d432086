#pragma once

#include "core/json.h"
#include "library/library.h"

#include <string_view>

namespace tovrenic::library {

inline constexpr std::string_view kCaptionsFileName = "captions.json";
inline constexpr size_t kMaxCaptionCues = 2000;
// Compact JSON bytes of a stored caption track.
inline constexpr size_t kMaxCaptionTrackBytes = 4194304;

// The stored track, or null when the project has none that can be used. Takes no lock and does not
// load the record, so a project that does not exist reads as having no track.
core::Json get_caption_track(const Library& library, std::string_view id);

// Stores the track (an object whose `cues` is an array of at most 2000) in one atomic replacement;
// null removes it. Replies null.
core::Json save_caption_track(const Library& library, std::string_view id, const Document& track);

}
