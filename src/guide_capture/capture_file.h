#pragma once

#include "core/json.h"
#include "guide_capture/capture_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::guide_capture {

// The smallest sample with at least p percent of the samples at or below it; none without samples.
std::optional<uint64_t> latency_percentile(std::span<const uint64_t> samples, double p);

// None unless the rectangles overlap with a positive width and height.
std::optional<Rect> rect_intersection(const Rect& a, const Rect& b);
// The part of a screen rectangle inside a picture, in picture pixels rounded to two decimals.
std::optional<Rect> rect_in_shot(const Rect& rect, const Rect& shot_bounds, double ratio);

// The capture-file form of the recorded events, in order.
std::vector<CaptureEvent> build_capture_events(std::span<const SessionEvent> events);

core::Json capture_events_json(std::span<const CaptureEvent> events);
core::Json capture_file_json(const SopCaptureFile& file);

// Writes capture.json in the folder (pretty, two-space indent). Throws AppError: "File error: ..."
// when the folder, the temporary file or the rename fails; capture.json then keeps what it held.
void write_capture_file(const std::filesystem::path& folder, const SopCaptureFile& file);

// Writes through a sibling named like the target with its extension replaced by "tmp-write"
// (capture.json through capture.tmp-write; "name" through "name.tmp-write"), creating missing folders.
void write_draft_file_atomic(const std::filesystem::path& path, std::string_view bytes);
std::filesystem::path draft_temporary_path(const std::filesystem::path& path);

// Reads a capture file by its rules: unknown keys are skipped, repeated keys, missing required keys,
// unknown enumeration values and wrong types are refused. Throws AppError "Project data error: ..."
// naming the fault and its line and column.
SopCaptureFile read_capture_file(std::string_view text);

}
