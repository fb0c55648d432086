/*
 * Decides which paths count as screenshots, names and writes new ones, and keeps small JSON
 * records beside them. A given path is made canonical, checked and then opened through its
 * folders, so that later work can go by descriptor and name. New pictures are written under a
 * temporary name and renamed into place. The companions' names are made by sidecar_path from the
 * picture's stem. The last link and a pending upload share one record: writing a link starts the
 * record anew, while writing a pending upload keeps the other keys.
 */
#include "screenshots/screenshot_folder.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/file_descriptor.h"
#include "core/opened_path.h"
#include "core/random.h"
#include "core/read_file.h"
#include "core/text.h"
#include "core/strict_json.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// fs::canonical needs the path to exist, so nothing stands for a missing path as well as for one
// that cannot be resolved, such as a loop of links.
std::optional<fs::path> canonical_or_nothing(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical;
}

bool ends_with_sidecar_suffix(std::string_view name)
{
    for (auto suffix : kSidecarSuffixes) {
        if (name.ends_with(suffix))
            return true;
    }
    return false;
}

}

std::string without_png_endings(std::string name)
{
    constexpr std::string_view kPng = ".png";
    // Repeats until no ending is left, so a name made of endings only, such as ".png.png", becomes
    // empty.
    while (name.ends_with(kPng))
        name.resize(name.size() - kPng.size());
    return name;
}

bool entry_exists(const fs::path& path)
{
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

core::Json saved_screenshot_reply(const SavedScreenshot& saved)
{
    return core::Json {
        { "path", saved.path },
        { "fileName", saved.file_name },
        { "width", saved.width },
        { "height", saved.height },
    };
}

// Linux file names are plain bytes, while JSON text has to be Unicode; names go through here
// before they enter a record.
std::string path_text(const fs::path& path)
{
    return core::to_valid_utf8(path.native());
}

// "/a/bc" does not lie within "/a/b", though a comparison of plain text would say so. Nothing is
// resolved here: ".." is a component like any other, so callers compare canonical paths.
bool lies_within(const fs::path& folder, const fs::path& path)
{
    auto inner = path.begin();
    for (const auto& part : folder) {
        // A trailing slash yields an empty last component that has no counterpart in the longer
        // path.
        if (part.empty())
            continue;
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return true;
}

fs::path check_screenshot_path(const fs::path& folder, const fs::path& path, ScreenshotFile kind)
{
    auto screenshot = canonical_or_nothing(path);
    if (!screenshot)
        throw AppError("That screenshot no longer exists");
    auto canonical_folder = canonical_or_nothing(folder);
    if (!canonical_folder)
        throw AppError("The screenshot folder is missing");
    // Both sides are canonical, so a link or ".." that leads out of the folder shows up here as a
    // path outside it. The second test turns away the folder itself, which lies within itself.
    if (!lies_within(*canonical_folder, *screenshot) || lies_within(*screenshot, *canonical_folder))
        throw AppError("Not a Tovrenic screenshot");
    // The canonical path holds no link, so its own status is the file's.
    std::error_code error;
    if (fs::symlink_status(*screenshot, error).type() != fs::file_type::regular || error)
        throw AppError("Not a Tovrenic screenshot");
    auto name = screenshot->filename().native();
    // The length test refuses a file called just ".png". Of the companions only the kept original
    // passes as a picture, since the others end in ".json"; it therefore gets its own test below.
    bool picture = name.size() > 4 && name.ends_with(".png");
    bool original = name.size() > kOriginalSuffix.size() && name.ends_with(kOriginalSuffix);
    if (!picture || (original && kind != ScreenshotFile::picture_or_original))
        throw AppError("Not a Tovrenic screenshot");
    return *screenshot;
}

namespace {

std::string read_all(core::FileDescriptor file)
{
    // A negative descriptor is the caller's failed open. errno must still hold the reason, so
    // nothing that could change it may come between the two.
    if (file.get() < 0)
        throw AppError::file(core::os_error_text(errno));
    std::string bytes;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        auto got = ::read(file.get(), buffer.data(), buffer.size());
        // A signal that arrives before any byte was read is no failure; the read is simply
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw AppError::file(core::os_error_text(errno));
        // Only 0 marks the end of the file. A read shorter than the buffer is normal, and the loop
        // goes on.
        if (got == 0)
            return bytes;
        bytes.append(buffer.data(), size_t(got));
    }
}

}

std::string read_file_bytes(const fs::path& path)
{
    // O_CLOEXEC keeps the descriptor from being inherited by programs that this one starts.
    return read_all(core::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

std::string read_entry_bytes(int parent, const std::string& name)
{
    auto file = core::open_regular_file_at(parent, name);
    if (file.get() < 0)
        throw AppError::file(core::os_error_text(errno));
    return core::read_opened_file(file.get());
}

OpenedScreenshot open_screenshot(const fs::path& folder, const fs::path& path, ScreenshotFile kind)
{
    auto screenshot = check_screenshot_path(folder, path, kind);
    // Resolved again because check_screenshot_path answers only the screenshot's path; the folder
    // may also have gone since.
    auto canonical_folder = canonical_or_nothing(folder);
    if (!canonical_folder)
        throw AppError("The screenshot folder is missing");
    auto opened = core::open_entry_beneath(*canonical_folder, screenshot);
    if (!opened)
        throw AppError("Not a Tovrenic screenshot");
    struct stat facts { };
    // The entry can have been replaced since the check, so its type is tested once more through
    // the opened parent, where a link shows as a link and not as its target.
    if (::fstatat(opened->parent.get(), opened->name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(facts.st_mode))
        throw AppError("Not a Tovrenic screenshot");
    // The opened root is kept as the folder, which is where a rename puts its target; parent is
    // where the picture lies now.
    return OpenedScreenshot {
        std::move(screenshot), std::move(opened->root), std::move(opened->parent), std::move(opened->name)
    };
}

std::string sanitize_file_stem(std::string_view title)
{
    auto name = core::sanitize_file_stem(title);
    auto stem = without_png_endings(name);
    if (stem.size() <= kLongestStemBytes)
        return name;
    size_t cut = kLongestStemBytes;
    // UTF-8 continuation bytes have the form 10xxxxxx. When the first byte cut off is one, the cut
    // would split a character, so it moves back to that character's start: with a three-byte
    // character at 199 to 201 it goes from 200 to 199 and the whole character is dropped. The stem
    // is longer than the limit here, so stem[cut] exists.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    // The cut may leave a space at the end, and trimming may leave nothing, in which case the
    // fixed name is used.
    auto kept = core::trim_trailing_white_space(std::string_view(stem).substr(0, cut));
    return std::string(kept.empty() ? "Tovrenic Screenshot" : kept) + ".png";
}

ScreenshotName unique_screenshot_path(const fs::path& folder, std::string_view title)
{
    auto name = sanitize_file_stem(title);
    auto stem = without_png_endings(name);
    // Each number is added to the original stem, not to the last try: "a.png", "a (2).png", "a
    // (3).png".
    for (uint64_t n = 2;; ++n) {
        auto candidate = folder / name;
        // A title such as "a.original" is passed over even when its name is free; "a.original
        // (2).png" no longer ends like a companion.
        if (!ends_with_sidecar_suffix(name) && !entry_exists(candidate))
            return { candidate, name };
        name = stem + " (" + std::to_string(n) + ").png";
    }
}

ScreenshotName save_new_screenshot(
    const fs::path& folder, std::string_view title, const std::function<void(const fs::path&)>& write)
{
    // The leading dot keeps the half-written file out of the list. It lies in the target folder
    // itself, so the final rename does not have to cross file systems, and the random part keeps
    // saves running at once apart.
    auto temporary = folder / ("." + core::random_hex(8) + std::string(core::kTempWriteSuffix));
    try {
        write(temporary);
        // Flushed before the rename, so that after a crash the final name does not stand for a
        // picture whose bytes had not reached the disk.
        core::flush_file(temporary);
        for (;;) {
            auto free = unique_screenshot_path(folder, title);
            std::array<fs::path, 1> targets { free.path };
            // A false answer means the name was taken after it was found free; the search then
            // starts again from the plain title.
            if (core::move_file_atomic_new(temporary, targets))
                return free;
        }
    } catch (...) {
        // Removal reports through an error code because an exception thrown here would replace the
        // one being passed on.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// Only the last extension goes: "a.b.png" has "a.b.share.json". A bare name has no parent path and
// gives a bare name back, which the functions working on an opened folder rely on.
fs::path sidecar_path(const fs::path& screenshot, std::string_view suffix)
{
    auto stem = screenshot.has_filename() ? screenshot.stem().native() : std::string("Screenshot");
    return screenshot.parent_path() / (stem + std::string(suffix));
}

std::optional<std::string> read_share_link(const fs::path& screenshot)
{
    auto text = core::read_whole_file(sidecar_path(screenshot, kShareSuffix));
    if (!text)
        return std::nullopt;
    // Malformed text becomes JSON null, which is no object, so the next test refuses it together
    // with records of the wrong type.
    auto record = core::parse_json_value(*text).value_or(nullptr);
    if (!record.is_object())
        return std::nullopt;
    auto url = record.find("shareUrl");
    auto uploaded = record.find("uploadedAt");
    // The upload time is not answered, but a record without a valid one is refused. A record that
    // holds only a pending upload has neither key and counts as no link.
    if (url == record.end() || !url->is_string() || uploaded == record.end() || !uploaded->is_number_unsigned())
        return std::nullopt;
    return url->get<std::string>();
}

std::optional<std::string> read_cloud_origin(const fs::path& screenshot)
{
    auto text = core::read_whole_file(sidecar_path(screenshot, kCloudOriginSuffix));
    if (!text)
        return std::nullopt;
    auto record = core::parse_json_value(*text).value_or(nullptr);
    if (!record.is_object())
        return std::nullopt;
    auto id = record.find("cloudId");
    // The order matters: the key must be found before its type is tested, and it must be text
    // before it is read as a string.
    if (id == record.end() || !id->is_string() || !core::is_cloud_id(id->get<std::string>()))
        return std::nullopt;
    return id->get<std::string>();
}

void write_cloud_origin(const fs::path& screenshot, std::string_view cloud_id)
{
    auto target = sidecar_path(screenshot, kCloudOriginSuffix);
    try {
        core::write_file_atomic(target, core::to_compact_json(core::Json { { "cloudId", std::string(cloud_id) } }));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not note the cloud screenshot beside %s: %s\n", target.c_str(), error.what());
    }
}

namespace {

std::string share_record_text(std::string_view share_url)
{
    auto now = core::now_ms();
    // A clock before 1970 is stored as 0, because read_share_link accepts only an unsigned time
    // and would refuse the whole record over a negative one.
    core::Json record { { "shareUrl", core::to_valid_utf8(share_url) },
        { "uploadedAt", now > 0 ? uint64_t(now) : uint64_t { 0 } } };
    return core::to_compact_json(record);
}

}

void write_share_record(const fs::path& screenshot, std::string_view share_url)
{
    auto target = sidecar_path(screenshot, kShareSuffix);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << share_record_text(share_url);
    // Closing writes out what is still buffered, so a full disk may show only now. A failed open
    // also leaves the stream in its failed state, so the one test below covers opening, writing
    // and closing.
    out.close();
    if (!out)
        std::fprintf(stderr, "tovrenic: could not keep the share link beside %s\n", target.c_str());
}

// The record is built from the link alone, so a pending upload noted in it is gone once this
// succeeds.
void write_share_record_at(int parent, const std::string& name, std::string_view share_url)
{
    auto target = sidecar_path(fs::path(name), kShareSuffix).native();
    try {
        core::write_entry_atomic(parent, target, share_record_text(share_url));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not keep the share link beside %s: %s\n", name.c_str(), error.what());
    }
}

namespace {

// A missing, unreadable or malformed record reads as an empty object, so callers can look up or
// set keys without further tests.
core::Json read_record_at(int parent, const std::string& name)
{
    auto target = sidecar_path(fs::path(name), kShareSuffix).native();
    auto file = core::open_regular_file_at(parent, target);
    if (file.get() < 0)
        return core::Json::object();
    try {
        auto record = core::parse_json_value(core::read_opened_file(file.get())).value_or(nullptr);
        return record.is_object() ? record : core::Json::object();
    } catch (const std::exception&) {
        return core::Json::object();
    }
}

}

void write_pending_share_at(int parent, const std::string& name, const PendingShare& pending)
{
    auto record = read_record_at(parent, name);
    // Only this key is set: an earlier pending upload is replaced, while shareUrl and uploadedAt
    // are written back as they were read.
    record["pendingUpload"] = core::Json { { "site", pending.site }, { "tenant", pending.tenant },
        { "storageId", pending.storage_id }, { "size", pending.size }, { "modifiedNs", pending.modified_ns } };
    core::write_entry_atomic(parent, sidecar_path(fs::path(name), kShareSuffix).native(), core::to_compact_json(record));
}

std::optional<PendingShare> read_pending_share_at(int parent, const std::string& name)
{
    auto record = read_record_at(parent, name);
    auto pending = record.find("pendingUpload");
    if (pending == record.end() || !pending->is_object())
        return std::nullopt;
    // A missing key and a value of another type both give nothing, so one test below can refuse
    // the record.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto value = pending->find(key);
        if (value == pending->end() || !value->is_string())
            return std::nullopt;
        return value->get<std::string>();
    };
    auto site = text("site");
    auto tenant = text("tenant");
    auto storage_id = text("storageId");
    auto size = pending->find("size");
    auto modified = pending->find("modifiedNs");
    // Each member is found before its type is tested, since an end iterator must not be
    // dereferenced. An empty storageId is refused, while site and tenant may be empty. The size
    // must be unsigned, but modifiedNs may be negative, as for a file dated before 1970.
    if (!site || !tenant || !storage_id || storage_id->empty() || size == pending->end() || !size->is_number_unsigned()
        || modified == pending->end() || !modified->is_number_integer())
        return std::nullopt;
    return PendingShare { *site, *tenant, *storage_id, size->get<uint64_t>(), modified->get<int64_t>() };
}

}
