/*
 * Tells complete PNG files from damaged ones by their first 8 and last 12 bytes, and renames the
 * damaged ones in a folder. The folder pass removes write leftovers first, then walks the
 * directory and collects the failing paths, and renames them only after the walk. Filesystem
 * errors land in error codes, so a folder that cannot be opened yields an empty list.
 */
#include "screenshots/screenshot_repair.h"

#include "core/settings_folder.h"
#include "screenshots/screenshot_folder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;

namespace {

constexpr std::array<unsigned char, 8> kSignature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// The end chunk: no data, its type, and the checksum of that type.
constexpr std::array<unsigned char, 12> kEndChunk { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 };

void set_aside(const fs::path& picture)
{
    auto aside = picture;
    aside += std::string(core::kDamagedSuffix);
    std::error_code error;
    fs::rename(picture, aside, error);
    if (error)
        std::fprintf(stderr, "tovrenic: the screenshot %s does not read whole and could not be set aside: %s\n",
            picture.c_str(), error.message().c_str());
    else
        std::fprintf(stderr, "tovrenic: the screenshot %s does not read whole; it is kept as %s\n", picture.c_str(),
            aside.filename().c_str());
}

}

bool png_reads_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, kSignature.size()> head {};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size()) || head != kSignature)
        return false;
    std::array<unsigned char, kEndChunk.size()> tail {};
    // A file shorter than 12 bytes makes this seek fail, which the next check turns into false.
    in.seekg(-std::streamoff(tail.size()), std::ios::end);
    if (!in || !in.read(reinterpret_cast<char*>(tail.data()), tail.size()))
        return false;
    // After the tail is read the position equals the file size, so this asks for at least 8 + 12 =
    // 20 bytes.
    return tail == kEndChunk && in.tellg() >= std::streamoff(head.size() + tail.size());
}

void repair_screenshot_folder(const fs::path& folder)
{
    core::remove_write_leftovers(folder);
    std::vector<fs::path> damaged;
    std::error_code error;
    for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        std::error_code type_error;
        auto name = at->path().filename().native();
        if (!name.ends_with(".png") || name.starts_with(kTextCapturePrefix) || at->is_symlink(type_error)
            || !at->is_regular_file(type_error))
            continue;
        if (!png_reads_whole(at->path()))
            damaged.push_back(at->path());
    }
    // Renaming during the walk could make the iterator show or miss entries, as that is
    // unspecified.
    for (const auto& picture : damaged)
        set_aside(picture);
}

}
