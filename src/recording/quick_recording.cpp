/*
 * Turns a finished recording into an MP4 in the project's exports folder, with the paused
 * stretches cut out. The pauses are inverted into kept ranges, the requested name is reduced to a
 * plain file name, and a blocking job renders the ranges and measures the result. Only then is the
 * file entered in the library and the reply built, so a failed render leaves no record of an
 * export.
 */
#include "recording/quick_recording.h"

#include "core/app_error.h"
#include "library/blocking_job.h"
#include "library/exports.h"
#include "library/project_summary.h"
#include "library/publish_storage.h"
#include "platform/media_reader.h"

#include <algorithm>

namespace tovrenic::recording {

namespace fs = std::filesystem;
using core::AppError;

namespace {

constexpr uint64_t kShortestKeptMs = 50;
// Counted in bytes and without the ".mp4" ending.
constexpr size_t kLongestStem = 120;
constexpr std::string_view kDefaultStem = "Tovrenic-Recording";
constexpr std::string_view kExportsFolder = "exports";

// The dash is left out on purpose: it takes the replacing branch in quick_recording_file_name,
// which merges runs of dashes into one.
bool is_kept_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

std::string trim_dashes_and_dots(std::string_view text)
{
    auto is_edge = [](char c) { return c == '-' || c == '.'; };
    while (!text.empty() && is_edge(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_edge(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Replaces each pair of dots, taken from the left without overlap, by a single dot: "a..b" becomes
// "a.b".
std::string halve_double_dots(std::string_view text)
{
    std::string result;
    for (size_t at = 0; at < text.size(); ++at) {
        result += text[at];
        if (text.substr(at, 2) == "..")
            ++at;
    }
    return result;
}

// Needs ranges whose end is not before their start, as compute_kept_ranges builds them; the
// unsigned difference would wrap otherwise.
uint64_t total_length_ms(const std::vector<MsRange>& ranges)
{
    uint64_t total = 0;
    for (const MsRange& range : ranges)
        total += range.end_ms - range.start_ms;
    return total;
}

// Without a measured duration, finish_quick_recording uses the summed length of the kept ranges.
struct RenderedFile {
    std::optional<uint64_t> duration_ms;
};

// The media work of one export: the kept ranges into the output, then the output measured.
RenderedFile render_and_measure(const KeptRangesJob& job)
{
    render_kept_ranges(job);
    return { platform::media_duration_ms(job.output) };
}

AppError file_error(const std::error_code& error)
{
    return AppError::file(core::os_error_text(error));
}

uint64_t output_size(const fs::path& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error)
        throw file_error(error);
    return size;
}

library::Project record_quick_export(library::Library& library, std::string_view id,
    const std::vector<MsRange>& kept_ranges, const std::string& file, uint64_t duration_ms, uint64_t size_bytes)
{
    std::vector<library::SourceRange> audio_ranges;
    for (const MsRange& range : kept_ranges)
        audio_ranges.push_back({ double(range.start_ms), double(range.end_ms) });
    return library::record_published_file(library, id,
        library::PublishedFile {
            .file = file,
            .mime_type = "video/mp4",
            .duration_ms = duration_ms,
            .size_bytes = size_bytes,
            .created_at = library::record_time_now(),
            .audio_ranges = std::move(audio_ranges),
        });
}

}

// Sweeps a cursor over the sorted pauses and keeps the gaps between them. For 10,000 ms with
// pauses [2000, 3000] and [2500, 4000], it keeps [0, 2000] and [4000, 10000]. The result is sorted
// and free of overlaps.
std::vector<MsRange> compute_kept_ranges(uint64_t duration_ms, std::span<const library::PausedRange> paused_ranges)
{
    std::vector<MsRange> pauses;
    for (const auto& [start, end] : paused_ranges) {
        // Clipping to the recording's length also lets the next check drop pauses that are empty,
        // reversed or wholly past the end.
        uint64_t clipped_end = std::min(end, duration_ms);
        if (start < clipped_end)
            pauses.push_back({ start, clipped_end });
    }
    std::sort(pauses.begin(), pauses.end(), [](const MsRange& a, const MsRange& b) {
        return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
    });
    std::vector<MsRange> kept;
    uint64_t cursor = 0;
    for (const MsRange& pause : pauses) {
        if (cursor < pause.start_ms)
            kept.push_back({ cursor, pause.start_ms });
        // The maximum matters for a pause lying inside an earlier one: its smaller end would pull
        // the cursor back into paused time.
        cursor = std::max(cursor, pause.end_ms);
    }
    if (cursor < duration_ms)
        kept.push_back({ cursor, duration_ms });
    // A range of exactly 50 ms stays. The result can be empty, for instance when the whole
    // recording is shorter than that.
    std::erase_if(kept, [](const MsRange& range) { return range.end_ms - range.start_ms < kShortestKeptMs; });
    return kept;
}

// Each run of other characters becomes one dash, so "My demo: take 2!" gives "My-demo-take-2.mp4".
// Bytes outside ASCII count as other characters, so a name made only of them ends up as the
// default stem.
std::string quick_recording_file_name(std::string_view name)
{
    std::string built;
    for (char c : name) {
        if (is_kept_name_character(c))
            built += c;
        else if (!built.ends_with('-'))
            built += '-';
    }
    auto stem = halve_double_dots(trim_dashes_and_dots(built));
    if (stem.size() > kLongestStem)
        stem.resize(kLongestStem);
    // Trimmed a second time because the cut at 120 bytes can leave a dash or dot at the end.
    stem = trim_dashes_and_dots(stem);
    if (stem.empty())
        stem = kDefaultStem;
    return stem + ".mp4";
}

// Checks the video, the name and the kept ranges before it renders, and throws an AppError if one
// of them will not do. The record comes last because it needs the size and duration of the
// finished file.
core::Json finish_quick_recording(library::Library& library, std::string_view id, std::string_view name)
{
    auto project = library::load_project(library, id);
    auto folder = library::project_dir(library, id);
    if (!project.files.screen)
        throw AppError("The recording has no video");
    auto file_name = quick_recording_file_name(name);
    if (!library::check_export_file_name(file_name, library::kExportFileEndings))
        throw AppError("That file name is not allowed");

    auto exports = folder / kExportsFolder;
    std::error_code error;
    fs::create_directories(exports, error);
    if (error)
        throw file_error(error);
    auto kept = compute_kept_ranges(project.duration_ms, project.paused_ranges);
    if (kept.empty())
        throw AppError("Nothing was recorded outside the pauses");
    // True only when one range covers the full length, so that nothing has to be cut; it is passed
    // to the renderer with the job.
    bool whole = kept.size() == 1 && kept.front().start_ms == 0 && kept.front().end_ms == project.duration_ms;

    KeptRangesJob job { folder / *project.files.screen, exports / file_name, kept, whole };
    // The lambda holds its own copy of the job, so the work does not depend on this function's
    // variables.
    auto rendered = library::wait_for_blocking_job([job] { return render_and_measure(job); },
        "finish_quick_recording failed: ", library::JobFailure::AnswerAppErrors);
    uint64_t size_bytes = output_size(job.output);
    uint64_t duration_ms = rendered.duration_ms.value_or(total_length_ms(kept));

    // Stored relative to the project folder with a forward slash, while the reply carries the full
    // path.
    auto relative = std::string(kExportsFolder) + "/" + file_name;
    auto saved = record_quick_export(library, id, kept, relative, duration_ms, size_bytes);
    core::Json reply = core::Json::object();
    reply["project"] = library::project_summary_json(library::project_summary(library, std::move(saved)));
    reply["path"] = job.output.string();
    reply["fileName"] = file_name;
    reply["sizeBytes"] = size_bytes;
    reply["durationMs"] = duration_ms;
    return reply;
}

}
