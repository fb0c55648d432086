#pragma once

#include "core/json.h"

#include <array>
#include <cstdint>
#include "core/file_descriptor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

// The screenshot folder: the library root's "Screenshots", as start-up made it (not canonical).
struct ScreenshotDir {
    std::filesystem::path path;
};

inline constexpr std::string_view kOriginalSuffix = ".original.png";
inline constexpr std::string_view kAnnotationsSuffix = ".annotations.json";
inline constexpr std::string_view kShareSuffix = ".share.json";
// The cloud screenshot a local copy was made from ({"cloudId": text}); it stays through edits.
inline constexpr std::string_view kCloudOriginSuffix = ".cloud.json";
// Every loop over a screenshot's companion files goes through them in this order.
inline constexpr std::array<std::string_view, 4> kSidecarSuffixes { kOriginalSuffix, kAnnotationsSuffix, kShareSuffix,
    kCloudOriginSuffix };

// Temporary pictures of the text capture carry this prefix; they are never screenshots.
inline constexpr std::string_view kTextCapturePrefix = "text-capture-";

// A newly written screenshot picture, as commands reply it.
struct SavedScreenshot {
    std::string path;
    std::string file_name;
    uint32_t width = 0;
    uint32_t height = 0;
};

// {"path", "fileName", "width", "height"} in this order.
core::Json saved_screenshot_reply(const SavedScreenshot& saved);

// The path as text, with every byte that is no valid UTF-8 turned into U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether `path` is `folder` or lies below it, compared whole component by whole component.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// What a command that takes a screenshot path may be given.
enum class ScreenshotFile {
    // A screenshot picture: a regular "<name>.png" that is not a companion file.
    picture,
    // A picture or the ".original.png" kept beside an edited one.
    picture_or_original,
};

// The canonical form of a screenshot path the page sent, once it is known to be a regular file of
// the kind asked for that lies below the folder (never the folder itself). Throws "That screenshot
// no longer exists", "The screenshot folder is missing" or "Not a Tovrenic screenshot", checked in
// that order, before anything touches the file. Every command that takes a screenshot path from a
// page checks it here.
std::filesystem::path check_screenshot_path(const std::filesystem::path& folder, const std::filesystem::path& path,
    ScreenshotFile kind = ScreenshotFile::picture);

// A checked screenshot held through its folders: from the screenshot folder down each folder was
// opened without following links, so acting on `name` relative to `parent` reaches the file that
// was checked even when a folder on the way is swapped for a link meanwhile.
struct OpenedScreenshot {
    // Canonical, as check_screenshot_path answers it.
    std::filesystem::path path;
    core::FileDescriptor folder;
    core::FileDescriptor parent;
    std::string name;
};

// check_screenshot_path, then the folders opened one by one; a link met on the way, or an entry
// that is no longer a regular file, is "Not a Tovrenic screenshot".
OpenedScreenshot open_screenshot(const std::filesystem::path& folder, const std::filesystem::path& path,
    ScreenshotFile kind = ScreenshotFile::picture);

// The bytes of an entry of the opened parent, read without following a link.
std::string read_entry_bytes(int parent, const std::string& name);

// The name without every trailing ".png" (exact lower case): "a.png.png" gives "a".
std::string without_png_endings(std::string name);

// Whether anything, even a dangling link, holds the path; a failed query counts as nothing.
bool entry_exists(const std::filesystem::path& path);

// The file's bytes; throws AppError::file with the system's reason (a folder does not read).
std::string read_file_bytes(const std::filesystem::path& path);

// The most bytes of a name before ".png": room is left for a " (n)" number and the longest
// companion ending within the 255 bytes that a file name may have.
inline constexpr size_t kLongestStemBytes = 200;

// A safe file name ending in ".png" for any title, its stem cut to kLongestStemBytes on a
// character boundary; never fails.
std::string sanitize_file_stem(std::string_view title);

struct ScreenshotName {
    std::filesystem::path path;
    std::string file_name;
};

// A name that no entry of the folder holds and that no companion file could be mistaken for:
// the sanitised title, else "<stem> (2).png", "<stem> (3).png" and so on. Nothing is created:
// save_new_screenshot gives a written picture the name.
ScreenshotName unique_screenshot_path(const std::filesystem::path& folder, std::string_view title);

// Writes a new screenshot through `write`, which is handed a hidden temporary name of the folder
// ending in ".tmp-write", flushes it, and then gives it the title's free name in one rename that
// never replaces an entry (the next free name when another screenshot took that one meanwhile).
// So the folder never holds a screenshot whose picture is not whole, and two screenshots taken at
// once never share a name. On any failure the temporary file is removed and the error thrown.
ScreenshotName save_new_screenshot(const std::filesystem::path& folder, std::string_view title,
    const std::function<void(const std::filesystem::path& temporary)>& write);

// The companion file: the screenshot's name without its last extension, followed by the suffix.
std::filesystem::path sidecar_path(const std::filesystem::path& screenshot, std::string_view suffix);

// The link of the last upload from the ".share.json" companion; nothing when it is missing or
// not a valid record ({"shareUrl": text, "uploadedAt": whole number of at least 0}).
std::optional<std::string> read_share_link(const std::filesystem::path& screenshot);

// The cloud id of the screenshot this file is a copy of; nothing when it is none or the record does
// not read.
std::optional<std::string> read_cloud_origin(const std::filesystem::path& screenshot);
// Records it beside the screenshot; a failure is written to standard error (the copy is made).
void write_cloud_origin(const std::filesystem::path& screenshot, std::string_view cloud_id);

// Writes {"shareUrl", "uploadedAt": now} compact beside the screenshot. A failure is written to
// standard error: the upload that made the link has succeeded.
void write_share_record(const std::filesystem::path& screenshot, std::string_view share_url);

// The same record beside the entry `name` of an opened folder, written there without following a link.
void write_share_record_at(int parent, const std::string& name, std::string_view share_url);

// An upload of the screenshot that got its picture into cloud storage and then asked the cloud to
// keep it, whose answer may never have come (the program was killed meanwhile). Kept in the
// ".share.json" companion as "pendingUpload" beside the last link, if any, until the link of the
// upload replaces the record; an edit of the picture removes it with the link.
struct PendingShare {
    std::string site;
    std::string tenant;
    std::string storage_id;
    // The picture the upload sent: its size and the time it was last written, in nanoseconds.
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const PendingShare&) const = default;
};

// Writes the pending upload into the record beside the entry `name` of an opened folder, keeping
// the record's last link. Throws the file error: without it a retry could not know of the upload.
void write_pending_share_at(int parent, const std::string& name, const PendingShare& pending);

// The pending upload of that record; nothing when there is none or it is not a valid one.
std::optional<PendingShare> read_pending_share_at(int parent, const std::string& name);

}
