/*
 * Turns the PNG files of one folder into JSON records and carries out copy, rename and delete on
 * them. A record is built from file metadata, the PNG header and the companion files, so listing
 * decodes no pictures. The three commands first pass the given path through open_screenshot and
 * then work on names relative to the folders it opened. Rename and delete deal with the companions
 * before the picture and emit the change event as their last step before answering; copy emits
 * nothing.
 */
#include "screenshots/screenshot_files.h"

#include "core/app_error.h"
#include "core/read_file.h"
#include "core/text.h"
#include "platform/png_image.h"
#include "platform/trash.h"
#include "screenshots/screenshot_folder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;
using core::AppError;

namespace {

struct FileFacts {
    uint64_t size_bytes = 0;
    uint64_t created_at = 0;
};

// Whole milliseconds, cut rather than rounded: 5 s and 1,999,999 ns give 5001. Seconds before 1970
// are negative and would wrap to a huge unsigned number, so they become 0.
uint64_t unix_ms(const struct statx_timestamp& time)
{
    if (time.tv_sec < 0)
        return 0;
    return uint64_t(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Follows links; nothing for anything but a regular file.
std::optional<FileFacts> regular_file_facts(const fs::path& path)
{
    struct statx facts { };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &facts) != 0)
        return std::nullopt;
    if (!S_ISREG(facts.stx_mode))
        return std::nullopt;
    // statx succeeds even where no birth time is kept; only the returned mask tells whether
    // stx_btime was filled in. That is why both times are requested above.
    bool has_birth_time = facts.stx_mask & STATX_BTIME;
    return FileFacts { facts.stx_size, unix_ms(has_birth_time ? facts.stx_btime : facts.stx_mtime) };
}

// Needs four readable bytes, highest first: 00 00 07 80 gives 7 * 256 + 128 = 1920. Each byte is
// widened before the shift, because an unsigned char would be promoted to signed int, where a top
// byte of 0x80 or more does not fit after a shift by 24.
uint32_t big_endian_u32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// A PNG's header chunk comes first, right after the signature, so the size is in the first 24
// bytes: no picture data is read.
std::pair<uint32_t, uint32_t> png_header_size(const fs::path& path)
{
    constexpr std::array<unsigned char, 8> kSignature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    auto bytes = core::read_file_head(path, 24);
    // An unreadable file, a short one and a wrong header share the answer 0 by 0, which
    // read_screenshot_info passes on without dropping the entry.
    if (!bytes || bytes->size() < 24)
        return { 0, 0 };
    std::array<unsigned char, 24> head {};
    // head has room for exactly 24 bytes, so this relies on read_file_head giving no more than it
    // was asked for.
    std::copy(bytes->begin(), bytes->end(), head.begin());
    if (!std::equal(kSignature.begin(), kSignature.end(), head.begin()))
        return { 0, 0 };
    // Bytes 8 to 11 hold the length of the first chunk and 12 to 15 its type. IHDR data is 13
    // bytes long and starts with the width at 16 and the height at 20.
    if (big_endian_u32(&head[8]) != 13 || std::string_view(reinterpret_cast<const char*>(&head[12]), 4) != "IHDR")
        return { 0, 0 };
    auto width = big_endian_u32(&head[16]);
    auto height = big_endian_u32(&head[20]);
    // The format allows sides of 1 to 2^31 - 1 only.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return { 0, 0 };
    return { width, height };
}

// The suffix test is needed because the companion "a.original.png" ends in ".png" as well. Letter
// case counts: "a.PNG" is not listed.
bool names_a_screenshot(std::string_view name)
{
    if (!name.ends_with(".png") || name.starts_with(kTextCapturePrefix) || name.starts_with("."))
        return false;
    return std::none_of(kSidecarSuffixes.begin(), kSidecarSuffixes.end(),
        [name](std::string_view suffix) { return name.ends_with(suffix); });
}

// Two paths are the same when each lies within the other. This compares components only, without
// asking the file system, so another spelling of the same file counts as different;
// is_the_same_file covers that case.
bool same_path(const fs::path& a, const fs::path& b)
{
    return lies_within(a, b) && lies_within(b, a);
}

// On a file system that ignores letter case the target may be the screenshot itself under
// another spelling; anywhere else an entry there is another file.
bool is_the_same_file(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    // A failed query counts as different files, which makes rename_screenshot refuse the name
    // instead of moving onto it.
    return fs::equivalent(a, b, error) && !error;
}

// A dangling link counts as an entry too, so a companion that is a link moves along as the link
// itself.
bool entry_exists_at(int folder, const std::string& name)
{
    struct stat facts { };
    return ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
}

// Replaces a file that already holds the target name. It serves the companions and a mere change
// of spelling; a picture moving to a new name goes through rename_entry_anew.
void rename_entry(int from_folder, const std::string& from, int to_folder, const std::string& to)
{
    if (::renameat(from_folder, from.c_str(), to_folder, to.c_str()) != 0)
        throw AppError::file(core::os_error_text(errno));
}

// Never replaces an entry of that name, also one that appeared after the names were compared.
void rename_entry_anew(int from_folder, const std::string& from, int to_folder, const std::string& to)
{
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // The kernel tests and renames in one step. The message is the one rename_screenshot gives
    // when its own earlier comparison finds the name taken.
    if (errno == EEXIST)
        throw AppError("A screenshot with that name already exists");
    throw AppError::file(core::os_error_text(errno));
}

// Companion files move before the picture; when a move fails the ones already moved go back, so
// the screenshot keeps its companions under its old name. Both ends are entries of opened
// folders: the target is a name directly in the screenshot folder.
void move_with_companions(const OpenedScreenshot& from, const fs::path& to, bool same_file)
{
    auto target_name = to.filename().string();
    std::vector<std::pair<std::string, std::string>> moved;
    try {
        for (auto suffix : kSidecarSuffixes) {
            auto companion = sidecar_path(from.path, suffix).filename().string();
            if (!entry_exists_at(from.parent.get(), companion))
                continue;
            // Only the stem changes: renaming "a.png" to "b.png" moves "a.share.json" to
            // "b.share.json".
            auto target = sidecar_path(to, suffix).filename().string();
            rename_entry(from.parent.get(), companion, from.folder.get(), target);
            // Noted only after the rename succeeded, so that the undo below touches nothing that
            // stayed in place.
            moved.emplace_back(companion, target);
        }
        // Going from "a.png" to "A.png" on a file system that ignores case finds the picture
        // itself at the target, and a rename that refuses taken names could not be relied on to
        // carry that out.
        if (same_file)
            rename_entry(from.parent.get(), from.name, from.folder.get(), target_name);
        else
            rename_entry_anew(from.parent.get(), from.name, from.folder.get(), target_name);
    } catch (const AppError&) {
        // Undone in reverse order. The results are ignored so that the caller gets the error that
        // stopped the move.
        for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo)
            ::renameat(from.folder.get(), undo->second.c_str(), from.parent.get(), undo->first.c_str());
        throw;
    }
}

// Takes the image by value and moves its pixels into the clipboard's image type, so the caller
// gives its picture up.
framework::RgbaImage clipboard_image(platform::RgbaImage image)
{
    return framework::RgbaImage { image.width, image.height, std::move(image.pixels) };
}

}

// The link and the cloud id are written as null when unset, so each record has the same ten keys.
core::Json to_json(const ScreenshotEntry& entry)
{
    return core::Json {
        { "path", entry.path },
        { "fileName", entry.file_name },
        { "title", entry.title },
        { "width", entry.width },
        { "height", entry.height },
        { "sizeBytes", entry.size_bytes },
        { "createdAt", entry.created_at },
        { "edited", entry.edited },
        { "shareUrl", entry.share_url ? core::Json(*entry.share_url) : core::Json(nullptr) },
        { "cloudId", entry.cloud_id ? core::Json(*entry.cloud_id) : core::Json(nullptr) },
    };
}

// The name is tested first, then the file's type, and only then are the header and the companions
// read, so other entries of the folder cost little.
std::optional<ScreenshotEntry> read_screenshot_info(const fs::path& path)
{
    if (!path.has_filename())
        return std::nullopt;
    auto name = path_text(path.filename());
    if (!names_a_screenshot(name))
        return std::nullopt;
    auto facts = regular_file_facts(path);
    if (!facts)
        return std::nullopt;
    auto [width, height] = png_header_size(path);
    ScreenshotEntry entry;
    entry.path = path_text(path);
    entry.file_name = name;
    entry.title = without_png_endings(name);
    entry.width = width;
    entry.height = height;
    entry.size_bytes = facts->size_bytes;
    entry.created_at = facts->created_at;
    // The kept original is what marks a picture as edited; its presence is enough and its content
    // is not read.
    entry.edited = entry_exists(sidecar_path(path, kOriginalSuffix));
    entry.share_url = read_share_link(path);
    entry.cloud_id = read_cloud_origin(path);
    return entry;
}

core::Json list_screenshots(const fs::path& folder)
{
    std::vector<ScreenshotEntry> entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return core::Json::array();
    // A failure part-way ends the loop, and the entries read so far are still listed.
    for (auto at = fs::begin(listing); at != fs::end(listing); at.increment(error)) {
        if (error)
            break;
        if (auto entry = read_screenshot_info(folder / at->path().filename()))
            entries.push_back(std::move(*entry));
    }
    // Entries whose time is 0 come last.
    std::stable_sort(entries.begin(), entries.end(),
        [](const ScreenshotEntry& a, const ScreenshotEntry& b) { return a.created_at > b.created_at; });
    auto list = core::Json::array();
    for (const auto& entry : entries)
        list.push_back(to_json(entry));
    return list;
}

core::Json copy_screenshot(const fs::path& folder, std::string_view path, framework::Clipboard* clipboard)
{
    auto screenshot = open_screenshot(folder, fs::path(path));
    auto bytes = read_entry_bytes(screenshot.parent.get(), screenshot.name);
    platform::RgbaImage image;
    try {
        image = platform::decode_png_pixels(bytes);
    } catch (const platform::PngError& error) {
        throw AppError(std::string("Could not read the screenshot: ") + error.what());
    }
    // A null clipboard is an accepted argument. It is tested after decoding, so a bad path or an
    // unreadable picture is reported first.
    if (!clipboard)
        throw AppError("Could not copy the screenshot: this program cannot use the clipboard here");
    try {
        clipboard->write_image(clipboard_image(std::move(image)));
    } catch (const std::exception& error) {
        throw AppError(std::string("Could not copy the screenshot: ") + error.what());
    }
    return nullptr;
}

// A title that gives the current name moves nothing, yet the event is still sent and the record
// answered.
core::Json rename_screenshot(
    const fs::path& folder, std::string_view path, std::string_view title, const library::EventEmitter& emit)
{
    auto opened = open_screenshot(folder, fs::path(path));
    const auto& current = opened.path;
    std::error_code error;
    // opened.path is canonical, so the target must be built on the canonical folder too; otherwise
    // same_path would see two different paths for one place.
    auto canonical_folder = fs::canonical(folder, error);
    if (error)
        throw AppError("The screenshot folder is missing");
    auto trimmed = core::trim_white_space(title);
    // Refused here because sanitize_file_stem makes up a usable name for any title, even a blank
    // one.
    if (trimmed.empty())
        throw AppError("Enter a name");
    auto name = sanitize_file_stem(trimmed);
    // The title "a.original" would turn the picture into what looks like the companion of "a.png",
    // and it would drop out of the list. The other companion endings are ".json" and cannot match
    // a name ending in ".png".
    if (name.ends_with(kOriginalSuffix))
        throw AppError("Choose a different name");
    // Built on the folder, not on the picture's parent: renaming "sub/a.png" to "b" gives "b.png"
    // in the folder itself.
    auto target = canonical_folder / name;
    if (!same_path(target, current)) {
        bool same_file = entry_exists(target) && is_the_same_file(target, current);
        // Turns a taken name away before any companion has moved. rename_entry_anew still guards
        // against an entry that appears after this test.
        if (entry_exists(target) && !same_file)
            throw AppError("A screenshot with that name already exists");
        move_with_companions(opened, target, same_file);
    }
    // Read back from the file, so the share link, cloud id and edited mark come from the
    // companions under their new names.
    auto entry = read_screenshot_info(target);
    if (!entry)
        throw AppError("The screenshot could not be read after renaming");
    emit(std::string(kScreenshotsChangedEvent), nullptr);
    return to_json(*entry);
}

core::Json delete_screenshot(const fs::path& folder, std::string_view path, const library::EventEmitter& emit)
{
    auto screenshot = open_screenshot(folder, fs::path(path));
    for (auto suffix : kSidecarSuffixes) {
        auto companion = sidecar_path(screenshot.path, suffix);
        auto name = companion.filename().string();
        struct stat facts { };
        if (::fstatat(screenshot.parent.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A companion that cannot be moved must not keep the picture from being deleted, so its
        // error is dropped; the picture's own error below is thrown.
        try {
            platform::move_entry_to_trash(screenshot.parent.get(), name, companion);
        } catch (const std::exception&) {
        }
    }
    try {
        platform::move_entry_to_trash(screenshot.parent.get(), screenshot.name, screenshot.path);
    } catch (const std::exception& error) {
        throw AppError(std::string("Could not move the screenshot to the Trash: ") + error.what());
    }
    // Reached only once the picture's move has returned without an error.
    emit(std::string(kScreenshotsChangedEvent), nullptr);
    return nullptr;
}

}
