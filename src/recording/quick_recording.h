#pragma once

#include "core/json.h"
#include "library/library.h"
#include "library/project.h"
#include "recording/kept_ranges.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::recording {

// What remains of [0, duration_ms) outside the pauses, in order: pauses are clipped to the
// recording and merged where they overlap or touch, and pieces shorter than 50 ms are dropped.
std::vector<MsRange> compute_kept_ranges(uint64_t duration_ms, std::span<const library::PausedRange> paused_ranges);

// "<stem>.mp4": ASCII letters, digits, "." and "_" of the name kept, every run of anything else
// one "-", no "-" or "." at either end, ".." made ".", at most 120 characters; an empty stem is
// "Tovrenic-Recording". An extension in the name stays part of the stem.
std::string quick_recording_file_name(std::string_view name);

// The finish_quick_recording command: writes the project's screen.mp4 without its paused stretches
// to exports/<file name>, makes that the project's published file, and answers {project, path,
// fileName, sizeBytes, durationMs}. Waits for the media work on the blocking pool.
core::Json finish_quick_recording(library::Library& library, std::string_view id, std::string_view name);

}
