/*
 * Helpers shared by command bodies: clock values, the main-window check, naming of new files, and
 * reading of headers and image bodies. None keeps state in memory; unique_file_path relies on the
 * folder itself, where claim() reserves a name by creating the file. Refused input is reported by
 * throwing AppError.
 */
#include "shell/command_helpers.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/url.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tovrenic::shell {

uint64_t unix_ms(std::chrono::system_clock::time_point time)
{
    auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Without this check a time before 1970 would wrap to a huge number in the unsigned cast
    // below.
    if (time.time_since_epoch().count() < 0)
        return 0;
    return static_cast<uint64_t>(since_epoch);
}

uint64_t now_ms()
{
    return unix_ms(std::chrono::system_clock::now());
}

void require_main_window(std::string_view window_label)
{
    if (window_label != "main")
        throw core::AppError("Only the Tovrenic window can do that");
}

namespace {

enum class Claim {
    Created,
    Taken,
    Unwritable,
};

Claim claim(const std::filesystem::path& path)
{
    // O_CREAT with O_EXCL makes the existence test and the creation one step, so of two callers
    // racing for a name one gets the descriptor and the other gets EEXIST.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Claim::Created;
    }
    return errno == EEXIST ? Claim::Taken : Claim::Unwritable;
}

}

std::filesystem::path unique_file_path(const std::filesystem::path& folder, const std::string& name)
{
    auto plain = folder / name;
    switch (claim(plain)) {
    case Claim::Created:
    case Claim::Unwritable:
        return plain;
    case Claim::Taken:
        break;
    }
    auto dot = name.rfind('.');
    // The last dot splits the name and a leading one does not count: "a.tar.gz" gives "a.tar" and
    // "gz", so the second file is "a.tar 2.gz".
    bool has_extension = dot != std::string::npos && dot != 0;
    auto stem = has_extension ? name.substr(0, dot) : name;
    auto extension = has_extension ? name.substr(dot + 1) : std::string();
    for (int n = 2; n <= 9999; ++n) {
        auto candidate = folder / (stem + " " + std::to_string(n) + "." + extension);
        switch (claim(candidate)) {
        case Claim::Created:
            return candidate;
        case Claim::Unwritable:
            return candidate;
        case Claim::Taken:
            continue;
        }
    }
    throw core::AppError::file("Every name like " + name + " is taken in " + folder.string() + ".");
}

bool is_readable_header_value(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

std::string read_header_text(const framework::Headers& headers, const std::string& name)
{
    auto found = headers.find(name);
    if (found == headers.end() || !is_readable_header_value(found->second))
        throw core::AppError("Missing " + name);
    // The "v=" prefix turns the bare value into a form field the decoder accepts. Keeping just the
    // first pair is what ends the value at "&": "a+b&c" gives "a b".
    auto pairs = core::form_urldecode("v=" + found->second);
    if (pairs.empty())
        return {};
    return core::to_valid_utf8(pairs.front().second);
}

std::span<const uint8_t> image_bytes_from_body(const framework::Payload& payload)
{
    if (!payload.is_bytes())
        throw core::AppError("Expected image bytes");
    if (payload.bytes().empty())
        throw core::AppError("The image is empty");
    // The span owns nothing, so the payload must outlive it.
    return payload.bytes();
}

}
