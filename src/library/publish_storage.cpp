/*
 * Stores finished renders and a few other files in project folders and keeps the record in step
 * with them. begin_publish marks an edit as rendering for one revision; then either finish_publish
 * puts the render in place, or fail_publish stores the message. The main edit and the versions
 * share this path through PublishTarget. A file and its record cannot change in one step, so
 * finish_publish keeps the old render under a second name until the record is saved and stamps the
 * new one with the record's time. settle_interrupted_publishes reads those two traces after a run
 * that was cut off.
 */
#include "library/publish_storage.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/step_points.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "library/project_summary.h"
#include "library/project_versions.h"
#include "library/render_parts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>

namespace tovrenic::library {

namespace fs = std::filesystem;
using core::AppError;
using core::JsonNode;
using core::JsonReadError;

namespace {

constexpr size_t kPublishErrorLength = 500;
constexpr std::array<std::string_view, 3> kPublishedExtensions { "mp4", "webm", "mov" };
constexpr std::array<std::string_view, 4> kProjectFileNames { "camera.webm", "camera.mp4", "thumbnail.jpg",
    "thumbnail.png" };

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds only the first text, so the second has to be given in lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size()
        && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

// Gives back the starting position when no digit stands there, which is how callers notice an
// empty run of digits.
size_t skip_digits(std::string_view text, size_t at)
{
    while (at < text.size() && is_digit(text[at]))
        ++at;
    return at;
}

// Digits with an optional point and an optional exponent, after an optional sign.
bool is_decimal_number(std::string_view text)
{
    size_t at = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
    size_t mantissa_start = at;
    at = skip_digits(text, at);
    size_t digits = at - mantissa_start;
    if (at < text.size() && text[at] == '.') {
        size_t fraction_start = ++at;
        at = skip_digits(text, at);
        digits += at - fraction_start;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" fail.
    if (digits == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        size_t exponent_start = at;
        at = skip_digits(text, at);
        // Refuses "1e" and "1e+", where strtod would read the 1 and ignore the rest.
        if (at == exponent_start)
            return false;
    }
    return at == text.size();
}

// strtod in the C locale, whatever locale the toolkit has set for the process.
double parse_decimal(const std::string& text)
{
    // Made once and kept for the life of the process. Under a locale with a decimal comma, plain
    // strtod would stop at the point and read "1.5" as 1.
    static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text.c_str(), nullptr, c_locale);
}

// Rounds to whole milliseconds, halves upwards: 1499.5 gives 1500 and 0.4 gives 0. NaN and
// negative values give 0.
uint64_t saturating_milliseconds(double value)
{
    if (std::isnan(value) || value <= 0)
        return 0;
    value = std::round(value);
    // This is 2 to the power of 64. The largest uint64_t has no exact double, and converting a
    // double at or above this bound is undefined, so the test comes before the cast.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

// Takes a range as [start, end] or as an object with startMs and endMs. Other members of the
// object are ignored, but both of these must be there and be numbers. The order of start and end
// is not looked at here; merge_ranges drops reversed ranges.
std::optional<SourceRange> range_from_node(const JsonNode& node)
{
    if (node.kind == JsonNode::Kind::Array) {
        if (node.items.size() != 2)
            return std::nullopt;
        auto start = core::number_value(node.items[0]);
        auto end = core::number_value(node.items[1]);
        if (!start || !end)
            return std::nullopt;
        return SourceRange { *start, *end };
    }
    if (node.kind != JsonNode::Kind::Object)
        return std::nullopt;
    std::optional<double> start;
    std::optional<double> end;
    for (const auto& member : node.members) {
        auto* slot = member.key == "startMs" ? &start : member.key == "endMs" ? &end : nullptr;
        if (!slot)
            continue;
        // A repeated key makes the range invalid, so that neither value silently wins.
        if (*slot)
            return std::nullopt;
        *slot = core::number_value(member.value);
        if (!*slot)
            return std::nullopt;
    }
    if (!start || !end)
        return std::nullopt;
    return SourceRange { *start, *end };
}

// Gives sorted ranges that neither overlap nor touch. For example 50-200, 0-100, 200-300 and
// 400-400.5 become the single range 0-300: the last is shorter than 1 ms and goes, and the others
// join up.
std::vector<SourceRange> merge_ranges(std::vector<SourceRange> ranges)
{
    std::erase_if(ranges,
        [](const SourceRange& range) { return !std::isfinite(range.start_ms) || !std::isfinite(range.end_ms); });
    // Done before the length test, so that -50 to 0.5 becomes 0 to 0.5 and is then dropped as too
    // short.
    for (auto& range : ranges)
        range.start_ms = std::max(range.start_ms, 0.0);
    std::erase_if(ranges, [](const SourceRange& range) { return range.end_ms - range.start_ms < 1; });
    std::stable_sort(ranges.begin(), ranges.end(),
        [](const SourceRange& a, const SourceRange& b) { return a.start_ms < b.start_ms; });
    std::vector<SourceRange> merged;
    for (const auto& range : ranges) {
        // Touching ranges are joined too. The larger end is kept because a range may lie inside
        // the one before it, as 10-20 does in 0-100.
        if (!merged.empty() && range.start_ms <= merged.back().end_ms) {
            merged.back().end_ms = std::max(merged.back().end_ms, range.end_ms);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

// The publish fields of one edit: the project's own, or one version's.
struct PublishTarget {
    // References into the record, so writing through a target changes the project itself. A target
    // must not outlive its Project or a resize of the versions vector.
    uint64_t& edit_revision;
    std::optional<PublishedFile>& published;
    std::optional<std::string>& publish_status;
    std::optional<std::string>& publish_error;
    std::optional<uint64_t>& publishing_revision;
};

template<typename Edit> PublishTarget publish_target_of(Edit& edit)
{
    // The values are matched to the members of PublishTarget by position, so the two orders must
    // stay the same.
    return { edit.edit_revision, edit.published, edit.publish_status, edit.publish_error, edit.publishing_revision };
}

PublishTarget find_publish_target(Project& project, const std::optional<std::string>& version_id)
{
    // Covers an absent id as well, which makes the dereference below valid. An id that no version
    // has throws from find_project_version.
    if (is_main_version(version_id))
        return publish_target_of(project);
    return publish_target_of(find_project_version(project.versions, *version_id));
}

// Where an edit's renders live, relative to the project folder: "" or "versions/<id>/".
std::string render_prefix(const std::optional<std::string>& version_id)
{
    if (is_main_version(version_id))
        return {};
    // The id goes into a path without a check here. Callers that touch files with the result test
    // it with is_valid_version_id first.
    return "versions/" + *version_id + "/";
}

// The render's modification time is the record's createdAt, to the millisecond: what tells, after
// a kill between the move of a render and the save of its record, which render the record names.
void stamp_render(const fs::path& render, uint64_t created_at)
{
    // The first entry is the access time, left as it is, and the second the modification time. A
    // created_at of 1,234,567 becomes 1,234 seconds and 567,000,000 nanoseconds.
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(created_at / 1000);
    times[1].tv_nsec = long(created_at % 1000) * 1'000'000;
    if (::utimensat(AT_FDCWD, render.c_str(), times, 0) != 0)
        throw AppError::file(core::os_error_text(errno));
}

// Compares whole milliseconds, the precision stamp_render writes. A render that is missing counts
// as not stamped.
bool stamped_at(const fs::path& render, uint64_t created_at)
{
    struct stat facts { };
    if (::stat(render.c_str(), &facts) != 0)
        return false;
    return uint64_t(facts.st_mtim.tv_sec) * 1000 + uint64_t(facts.st_mtim.tv_nsec) / 1'000'000 == created_at;
}

// The same device and inode mean two names of one file, as a hard link makes them. If either name
// is missing the answer is false.
bool same_file(const fs::path& a, const fs::path& b)
{
    struct stat first { };
    struct stat second { };
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// One edit's render names in its folder (the project's, or a version's), as the record left them.
void settle_edit_renders(const fs::path& folder, const std::optional<PublishedFile>& published, const std::string& prefix)
{
    // A record naming a file of another kind (a quick recording's export) leaves the renders alone.
    bool names_other_file = published && !published->file.starts_with(prefix + "published.");
    for (auto extension : kPublishedExtensions) {
        auto name = "published." + std::string(extension);
        auto stored = folder / name;
        auto kept = folder / (name + std::string(kReplacedRenderSuffix));
        std::error_code error;
        bool named = published && published->file == prefix + name;
        // A kept file shows that a replacement did not run to its end. If the stored render
        // carries the record's time, the record was saved and the kept one goes. Otherwise the
        // kept one returns to the stored name, also when nothing is there any more.
        if (fs::exists(kept, error)) {
            // The record names the new render once it is saved; until then the old one is its.
            // Kept aside before the new render moved, both names still hold the old one.
            bool drop = same_file(stored, kept) || (named && stamped_at(stored, published->created_at));
            // Two names of one file need the removal: POSIX rename does nothing between them and
            // would leave both.
            if (drop)
                fs::remove(kept, error);
            else
                fs::rename(kept, stored, error);
            if (error)
                std::fprintf(stderr, "tovrenic: could not settle the render %s: %s\n", kept.c_str(),
                    error.message().c_str());
        } else if (!named && !names_other_file && fs::is_regular_file(fs::symlink_status(stored, error))) {
            // A first render of this kind moved into place whose record was never saved.
            fs::remove(stored, error);
        }
    }
}

// Removes the edit's earlier render when the record named another of the edit's own render
// names. The removed path is built from those names, never from what the record stored.
void remove_replaced_render(const fs::path& folder, const std::string& prefix,
    const std::optional<PublishedFile>& previous, const std::string& new_file)
{
    // With an unchanged name the new render has already taken the old one's place, and removing
    // that name would delete it. The loop below matters when the kind changes, as from
    // published.mp4 to published.webm.
    if (!previous || previous->file == new_file)
        return;
    for (auto extension : kPublishedExtensions) {
        auto name = prefix + "published." + std::string(extension);
        if (previous->file == name) {
            std::error_code ignored;
            fs::remove(folder / name, ignored);
        }
    }
}

void create_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw AppError::file("could not create " + folder.string() + ": " + error.message());
}

// The render becomes the edit's published file, ready and without an error.
void store_published_file(PublishTarget target, PublishedFile file)
{
    // The target is passed by value but holds references, so the record is changed.
    // publishing_revision is left alone; finish_publish clears it itself.
    target.published = std::move(file);
    target.publish_status = "ready";
    target.publish_error.reset();
}

core::Json summary_reply(const Library& library, Project project)
{
    return project_summary_json(project_summary(library, std::move(project)));
}

}

bool is_main_version(const std::optional<std::string>& version_id)
{
    // Absent, empty and "main" all mean the project's own edit. Callers rely on a false answer to
    // dereference the id.
    return !version_id || version_id->empty() || *version_id == kMainVersionId;
}

std::optional<uint64_t> parse_edit_revision(std::string_view text)
{
    // One leading plus is allowed: "+7" gives 7, while "+", "++7" and "-7" give nothing.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || skip_digits(text, 0) != text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. At 1844674407370955161 a next digit of
        // 5 gives exactly the largest value and passes, while for 6 the limit is one lower and the
        // text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<uint64_t> parse_duration_ms(std::string_view text)
{
    // "nan" in any letter case, with or without a sign, counts as 0. "inf" is refused as not being
    // a decimal number, but "1e999" overflows to infinity in strtod and ends at the largest
    // uint64_t.
    auto unsigned_text = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
    if (equals_ignoring_ascii_case(unsigned_text, "nan"))
        return 0;
    if (!is_decimal_number(text))
        return std::nullopt;
    return saturating_milliseconds(parse_decimal(std::string(text)));
}

// One bad item makes the whole list invalid. An empty array is valid and gives an empty list,
// which finish_publish keeps apart from a missing header.
std::optional<std::vector<SourceRange>> parse_audio_ranges(std::string_view text)
{
    JsonNode root;
    try {
        root = core::read_json_node(text);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
    if (root.kind != JsonNode::Kind::Array)
        return std::nullopt;
    std::vector<SourceRange> ranges;
    for (const auto& item : root.items) {
        auto range = range_from_node(item);
        if (!range)
            return std::nullopt;
        ranges.push_back(*range);
    }
    return merge_ranges(std::move(ranges));
}

PublishedMedia published_media(std::string_view mime_header)
{
    // Without a semicolon, find gives npos and the whole header is taken. "video/webm; codecs=vp9"
    // gives the type "video/webm" and the extension "webm".
    auto type = mime_header.substr(0, mime_header.find(';'));
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && is_blank(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && is_blank(type.back()))
        type.remove_suffix(1);
    // Only the extension falls back to mp4; the type is returned as it came, even if it is empty.
    std::string extension = type == "video/quicktime" ? "mov" : type == "video/webm" ? "webm" : "mp4";
    return { std::string(type), extension };
}

core::Json begin_publish(
    Library& library, std::string_view id, uint64_t edit_revision, const std::optional<std::string>& version_id)
{
    auto project = update_project(library, id, [&](Project& project) {
        auto target = find_publish_target(project, version_id);
        // A caller that saw an older state of the edit is turned away here, before any publish
        // field changes.
        if (target.edit_revision != edit_revision) {
            throw AppError(is_main_version(version_id) ? "The project changed. Try publishing again."
                                                       : "The version changed. Try publishing again.");
        }
        target.publish_status = "rendering";
        target.publish_error.reset();
        // Remembered so that fail_publish can tell whether a failure belongs to this render. The
        // published file stays as it is, so an earlier render remains named meanwhile.
        target.publishing_revision = edit_revision;
    });
    return summary_reply(library, std::move(project));
}

core::Json fail_publish(Library& library, std::string_view id, uint64_t edit_revision, std::string_view message,
    const std::optional<std::string>& version_id)
{
    auto project = update_project(library, id, [&](Project& project) {
        auto target = find_publish_target(project, version_id);
        // A late failure is ignored: if the render of revision 5 fails after one for revision 6
        // began, the newer one keeps its status. The caller still gets the current summary.
        if (target.publishing_revision != edit_revision)
            return;
        target.publish_status = "error";
        target.publish_error = core::cut_to_characters(message, kPublishErrorLength);
        target.publishing_revision.reset();
    });
    return summary_reply(library, std::move(project));
}

core::Json finish_publish(Library& library, const RequestBody& body, const RequestHeaders& headers)
{
    // The header checks come before stage_render, so a malformed request ends before anything is
    // staged in the project folder.
    auto id = required_header(headers, "x-project-id");
    auto revision = parse_edit_revision(required_header(headers, "x-edit-revision"));
    if (!revision)
        throw AppError("Invalid edit revision");
    auto duration_ms = parse_duration_ms(required_header(headers, "x-duration-ms"));
    if (!duration_ms)
        throw AppError("Invalid duration");
    auto media = published_media(required_header(headers, "x-mime-type"));
    std::optional<std::vector<SourceRange>> audio_ranges;
    if (auto text = optional_header(headers, "x-audio-ranges")) {
        audio_ranges = parse_audio_ranges(*text);
        if (!audio_ranges)
            throw AppError("Invalid audio ranges");
    }
    auto render = read_render_body(body, headers, "The rendered video is empty");
    auto folder = project_dir(library, id);
    auto version_id = optional_header(headers, "x-version-id");
    bool main = is_main_version(version_id);
    if (!main && !is_valid_version_id(*version_id))
        throw AppError("Invalid version");

    // Writing and flushing a long render takes a while: done before the lock, so that other
    // library commands go on meanwhile; under the lock the file only changes its name.
    auto staged = stage_render(folder, render);
    // The name is relative to the project folder, for example "versions/v-abc123/published.webm".
    // The record stores it in this form, and settle_edit_renders compares against the same form at
    // start-up.
    auto prefix = render_prefix(version_id);
    auto file = prefix + "published." + media.extension;
    // Run at once as a function of its own, so that the lock is released before the summary
    // measures the folder.
    auto project = [&] {
        std::lock_guard guard(library.lock());
        auto project = load_project(library, id);
        auto target = find_publish_target(project, version_id);
        // Checked on the record loaded under the lock, because the edit may have changed while the
        // video was being rendered and staged.
        if (target.edit_revision != *revision) {
            throw AppError(main ? "The project changed while rendering. Publish again to include the latest edits."
                                : "The version changed while rendering. Publish again to include the latest edits.");
        }
        // Made only after the revision check, so a refused publish leaves no empty version folder
        // behind.
        if (!main)
            create_folder(folder / prefix);
        // An equally named old render is kept aside until the record naming the new one is saved,
        // so a failed save leaves the old render and the record as they were, and the next start
        // after a kill tells by the render's time which of the two the record names.
        auto stored = folder / file;
        auto kept = folder / (file + std::string(kReplacedRenderSuffix));
        std::error_code error;
        // A kept file from an earlier publish has to go first, as a hard link cannot be made over
        // an existing name.
        fs::remove(kept, error);
        bool keeping = fs::exists(stored, error);
        if (keeping) {
            // Gives the old render a second name without copying its bytes; if no link can be
            // made, a copy is written instead. Either way the old render stays under its own name
            // until the new one is moved there.
            fs::create_hard_link(stored, kept, error);
            if (error)
                core::copy_file_atomic(stored, kept);
        }
        core::pass_step("publish: old render kept aside");
        // Copied before store_published_file overwrites it: the new time and the removal of a
        // replaced render both depend on it.
        auto previous = target.published;
        // Later than the render it replaces even within one millisecond, so their times differ.
        auto created_at = std::max(record_time_now(), previous ? previous->created_at + 1 : 0);
        // Stamped while still staged, so the render already carries its time when it appears under
        // its final name.
        stamp_render(staged.path(), created_at);
        store_published_file(target,
            PublishedFile {
                .file = file,
                .mime_type = media.mime_type,
                .edit_revision = *revision,
                .duration_ms = *duration_ms,
                .size_bytes = staged.size(),
                .created_at = created_at,
                .audio_ranges = std::move(audio_ranges),
            });
        target.publishing_revision.reset();
        try {
            staged.move_to(stored);
            core::pass_step("publish: new render in place");
            save_project(library, project);
            core::pass_step("publish: record saved");
        } catch (...) {
            // Puts the old render back over whatever stands at the stored name, or removes the new
            // one if there was none. The changed record was only in memory and goes with the
            // exception.
            if (keeping)
                fs::rename(kept, stored, error);
            else
                fs::remove(stored, error);
            throw;
        }
        // The saved record now names the new render. If this removal fails, the next start drops
        // the kept file, as the stored one carries the record's time.
        if (keeping)
            fs::remove(kept, error);
        // Comes after the save, because until then the record on disk may still name the earlier
        // file.
        remove_replaced_render(folder, prefix, previous, file);
        return project;
    }();
    return summary_reply(library, std::move(project));
}

// Changes files only and takes the record as it is, so it has to be the saved one. repair_projects
// calls it under the lock.
void settle_interrupted_publishes(const fs::path& project_folder, const Project& project)
{
    settle_edit_renders(project_folder, project.published, "");
    for (const auto& version : project.versions) {
        // The id was read from the record and is about to become part of a path, so a version with
        // an unusable id is passed over.
        if (!is_valid_version_id(version.id))
            continue;
        auto prefix = render_prefix(version.id);
        settle_edit_renders(project_folder / prefix, version.published, prefix);
    }
}

Project record_published_file(Library& library, std::string_view id, PublishedFile file)
{
    return update_project(library, id, [&](Project& project) {
        // Takes the record's current revision without comparing it to anything, unlike
        // finish_publish. The file is moved out of the capture below, so the callback is good for
        // one run.
        file.edit_revision = project.edit_revision;
        store_published_file(publish_target_of(project), std::move(file));
    });
}

core::Json write_project_file(Library& library, const RequestBody& body, const RequestHeaders& headers)
{
    auto id = required_header(headers, "x-project-id");
    auto name = required_header(headers, "x-file-name");
    // The name must equal one of the fixed names, so it cannot carry a folder part when it is
    // joined to the project folder.
    if (std::find(kProjectFileNames.begin(), kProjectFileNames.end(), name) == kProjectFileNames.end())
        throw AppError("That file name is not allowed");
    auto bytes = body_bytes(body, "Expected file bytes");
    auto folder = project_dir(library, id);
    auto version_id = optional_header(headers, "x-version-id");
    bool main = is_main_version(version_id);
    // Versions have no camera file of their own here. After the check above, the prefix is enough
    // to tell a thumbnail.
    if (!main && (!is_valid_version_id(*version_id) || !name.starts_with("thumbnail.")))
        throw AppError("Only a thumbnail can be written for a version");

    auto project = [&] {
        std::lock_guard guard(library.lock());
        auto project = load_project(library, id);
        if (main) {
            // The file is written before the record names it, so a failed write leaves the saved
            // record as it was.
            core::write_file_atomic(folder / name, bytes);
            (name.starts_with("camera.") ? project.files.camera : project.files.thumbnail) = name;
        } else {
            // Looked up before the folder is made, so an unknown version throws without leaving a
            // folder behind.
            auto& version = find_project_version(project.versions, *version_id);
            auto relative = render_prefix(version_id) + name;
            create_folder(folder / render_prefix(version_id));
            core::write_file_atomic(folder / relative, bytes);
            // Stored relative to the project folder, for example
            // "versions/v-abc123/thumbnail.jpg".
            version.thumbnail = relative;
        }
        save_project(library, project);
        return project;
    }();
    return summary_reply(library, std::move(project));
}

}
