/*
 * Converts captures and stack settings to and from JSON and keeps them, with the collapsed flag,
 * in three files of one folder. Text is parsed into nodes, and the read helpers check a node's
 * kind and throw JsonReadError through refuse; read_file_form turns that into none, while
 * stack_settings_from_json passes the reason on as std::invalid_argument. load_capture_stack uses
 * defaults where a reader gives none and applies the limits the readers leave alone. The save
 * functions take no lock, so a caller passing live contents must hold the stack's until they
 * return.
 */
#include "screenshots/capture_stack.h"

#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"

#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tovrenic::screenshots {

namespace {

namespace fs = std::filesystem;
using core::JsonNode;
using core::JsonReadError;

// Indexed by the enum's value in both directions, so the order must follow CaptureKind;
// kCornerNames is tied to StackCorner in the same way.
constexpr std::array<std::string_view, 4> kKindNames = { "screenshot", "video", "gif", "studio" };
constexpr std::array<std::string_view, 2> kCornerNames = { "bottom-right", "bottom-left" };

[[noreturn]] void refuse(const std::string& reason, const JsonNode& node)
{
    throw JsonReadError(reason, node.end);
}

const std::string& read_string(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::String)
        refuse("invalid type: expected a string", node);
    return node.text;
}

uint64_t read_u64(const JsonNode& node, uint64_t max = std::numeric_limits<uint64_t>::max())
{
    if (node.kind != JsonNode::Kind::Unsigned)
        refuse("invalid type: expected an unsigned integer", node);
    if (node.unsigned_value > max)
        refuse("invalid value: the number is too large", node);
    return node.unsigned_value;
}

// The bound makes the cast lossless: 4294967295 is accepted, 4294967296 is refused instead of
// wrapping to 0.
uint32_t read_u32(const JsonNode& node)
{
    return static_cast<uint32_t>(read_u64(node, 0xffffffffu));
}

bool read_bool(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::Boolean)
        refuse("invalid type: expected a boolean", node);
    return node.boolean;
}

// Only null becomes none; a value of the wrong kind is still refused by `read`. The decay is
// needed because read_string returns a reference, which std::optional cannot hold, so the text is
// copied out of the node.
template<typename Read>
auto read_optional(const JsonNode& node, Read read) -> std::optional<std::decay_t<decltype(read(node))>>
{
    if (node.kind == JsonNode::Kind::Null)
        return std::nullopt;
    return read(node);
}

// Returns the position of the name, which callers cast to the matching enum. The comparison is
// exact, so "Video" is refused where "video" is accepted.
template<size_t N> size_t read_choice(const JsonNode& node, const std::array<std::string_view, N>& names)
{
    const auto& text = read_string(node);
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == text)
            return i;
    }
    refuse("unknown variant `" + text + "`", node);
}

// The positions are the case labels and the required indexes in read_capture; inserting or moving
// a key means renumbering both.
constexpr std::array<std::string_view, 13> kCaptureKeys = { "id", "kind", "path", "projectId", "title", "width",
    "height", "durationMs", "thumbnail", "createdAt", "displayId", "makingGif", "shareUrl" };

Capture read_capture(const JsonNode& node)
{
    Capture capture;
    auto seen = core::read_known_members(node, kCaptureKeys, [&](size_t key, const JsonNode& value) {
        switch (key) {
        case 0:
            capture.id = read_string(value);
            break;
        case 1:
            capture.kind = static_cast<CaptureKind>(read_choice(value, kKindNames));
            break;
        case 2:
            capture.path = read_string(value);
            break;
        case 3:
            capture.project_id = read_optional(value, read_string);
            break;
        case 4:
            capture.title = read_string(value);
            break;
        case 5:
            capture.width = read_u32(value);
            break;
        case 6:
            capture.height = read_u32(value);
            break;
        case 7:
            // A lambda, because a default argument is lost when a function is passed by pointer:
            // read_u64 itself would then need its second argument.
            capture.duration_ms = read_optional(value, [](const JsonNode& n) { return read_u64(n); });
            break;
        case 8:
            capture.thumbnail = read_optional(value, read_string);
            break;
        case 9:
            capture.created_at = read_u64(value);
            break;
        case 10:
            capture.display_id = read_optional(value, read_u32);
            break;
        case 11:
            capture.making_gif = read_bool(value);
            break;
        case 12:
            // Unlike projectId or thumbnail, a null is refused here: having no link is expressed
            // by leaving the member out, as capture_to_json does for an empty one.
            capture.share_url = read_string(value);
            break;
        }
    });
    // These are id, kind, path, title and createdAt. The other members may be absent and keep the
    // defaults of Capture, such as width 0 or no project.
    for (size_t required : { 0, 1, 2, 4, 9 }) {
        if (!seen[required])
            refuse("missing field `" + std::string(kCaptureKeys[required]) + "`", node);
    }
    return capture;
}

StackSettings read_settings_node(const JsonNode& node)
{
    StackSettings settings;
    core::read_known_members(node, std::array<std::string_view, 2> { "corner", "autoDismissSeconds" },
        [&](size_t key, const JsonNode& value) {
            if (key == 0)
                settings.corner = static_cast<StackCorner>(read_choice(value, kCornerNames));
            else
                settings.auto_dismiss_seconds = read_u32(value);
        });
    return settings;
}

// Catches nothing but JsonReadError, so a failure of another type, such as running out of memory,
// still reaches the caller.
template<typename Read>
auto read_file_form(std::string_view text, Read read) -> std::optional<decltype(read(JsonNode {}))>
{
    try {
        return read(core::read_json_node(text));
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_file_text(const fs::path& folder, std::string_view name)
{
    return core::read_whole_file(folder / std::string(name), core::kRecordFileLimit);
}

void save_file(const fs::path& folder, std::string_view name, const core::Json& value)
{
    std::error_code error;
    // The error is dropped on purpose of the next step: if the folder could not be made, the write
    // below is what fails and gets reported.
    fs::create_directories(folder, error);
    try {
        core::write_file_atomic(folder / std::string(name), core::to_pretty_json(value));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tovrenic: could not write %s: %s\n", std::string(name).c_str(), failure.what());
    }
}

// None is written as an explicit null, which read_optional turns back into none when the file is
// read.
template<typename T> core::Json optional_json(const std::optional<T>& value)
{
    if (!value)
        return nullptr;
    return *value;
}

}

std::string_view capture_kind_name(CaptureKind kind)
{
    return kKindNames[static_cast<size_t>(kind)];
}

std::optional<CaptureKind> capture_kind_from_name(std::string_view name)
{
    for (size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name)
            return static_cast<CaptureKind>(i);
    }
    return std::nullopt;
}

std::string_view stack_corner_name(StackCorner corner)
{
    return kCornerNames[static_cast<size_t>(corner)];
}

core::Json capture_to_json(const Capture& capture)
{
    core::Json json = core::Json::object();
    json["id"] = capture.id;
    json["kind"] = capture_kind_name(capture.kind);
    json["path"] = capture.path;
    json["projectId"] = optional_json(capture.project_id);
    json["title"] = capture.title;
    json["width"] = capture.width;
    json["height"] = capture.height;
    json["durationMs"] = optional_json(capture.duration_ms);
    json["thumbnail"] = optional_json(capture.thumbnail);
    json["createdAt"] = capture.created_at;
    json["displayId"] = optional_json(capture.display_id);
    json["makingGif"] = capture.making_gif;
    if (!capture.share_url.empty())
        json["shareUrl"] = capture.share_url;
    return json;
}

void write_capture(const Capture& capture, std::string& out)
{
    out += core::to_compact_json(capture_to_json(capture));
}

core::Json stack_settings_to_json(const StackSettings& settings)
{
    return core::Json { { "corner", stack_corner_name(settings.corner) },
        { "autoDismissSeconds", settings.auto_dismiss_seconds } };
}

void write_stack_settings(const StackSettings& settings, std::string& out)
{
    out += core::to_compact_json(stack_settings_to_json(settings));
}

// Goes through text so that a value from a command meets the same strict reader as the settings
// file: same known members, same types, same corner names.
StackSettings stack_settings_from_json(const core::Json& value)
{
    try {
        return read_settings_node(core::read_json_node(value.dump()));
    } catch (const JsonReadError& error) {
        throw std::invalid_argument(error.what());
    }
}

// One bad entry throws out of the loop and makes the whole list none; the entries read before it
// are not kept.
std::optional<std::vector<Capture>> read_recent_captures(std::string_view text)
{
    return read_file_form(text, [](const JsonNode& node) {
        if (node.kind != JsonNode::Kind::Array)
            refuse("invalid type: expected an array", node);
        std::vector<Capture> captures;
        for (const auto& item : node.items)
            captures.push_back(read_capture(item));
        return captures;
    });
}

std::optional<StackSettings> read_stack_settings(std::string_view text)
{
    return read_file_form(text, read_settings_node);
}

// An object without the member, such as {}, is valid and gives false; none is kept for text that
// cannot be read.
std::optional<bool> read_stack_collapsed(std::string_view text)
{
    return read_file_form(text, [](const JsonNode& node) {
        bool collapsed = false;
        core::read_known_members(node, std::array<std::string_view, 1> { "collapsed" },
            [&](size_t, const JsonNode& value) { collapsed = read_bool(value); });
        return collapsed;
    });
}

std::shared_ptr<CaptureStack> load_capture_stack(const std::filesystem::path& folder)
{
    StackContents contents;
    if (auto text = read_file_text(folder, kRecentCapturesFile)) {
        if (auto recent = read_recent_captures(*text))
            contents.recent = std::move(*recent);
    }
    // The list is newest first, so cutting the tail drops the oldest: of 8 entries in the file,
    // the first 5 stay.
    if (contents.recent.size() > kRecentLimit)
        contents.recent.resize(kRecentLimit);
    if (auto text = read_file_text(folder, kStackSettingsFile)) {
        if (auto settings = read_stack_settings(*text))
            contents.settings = *settings;
    }
    // read_stack_settings hands the time over as written, so the limit has to be applied here:
    // 3600 in the file becomes 600 in memory, and the file is left as it is.
    contents.settings.auto_dismiss_seconds = std::min(contents.settings.auto_dismiss_seconds, kMaxAutoDismissSeconds);
    if (auto text = read_file_text(folder, kStackStateFile))
        contents.collapsed = read_stack_collapsed(*text).value_or(false);
    // Cards are not among the files read, so the stack begins without any, even when the recent
    // list has entries.
    return std::make_shared<CaptureStack>(folder, std::move(contents));
}

// Entries whose file is gone, or cannot be examined, are left out of the copy but stay in the
// stack's own list, so they show up again if the file returns. The lock is held during the file
// checks.
std::vector<Capture> recent_captures_snapshot(CaptureStack& stack)
{
    std::vector<Capture> present;
    auto locked = stack.lock();
    for (const auto& capture : locked->recent) {
        std::error_code error;
        if (fs::is_regular_file(capture.path, error))
            present.push_back(capture);
    }
    return present;
}

void save_recent_captures(const std::filesystem::path& folder, const std::vector<Capture>& recent)
{
    auto list = core::Json::array();
    for (const auto& capture : recent)
        list.push_back(capture_to_json(capture));
    save_file(folder, kRecentCapturesFile, list);
}

void save_stack_settings(const std::filesystem::path& folder, const StackSettings& settings)
{
    save_file(folder, kStackSettingsFile, stack_settings_to_json(settings));
}

void save_stack_collapsed(const std::filesystem::path& folder, bool collapsed)
{
    save_file(folder, kStackStateFile, core::Json { { "collapsed", collapsed } });
}

}
