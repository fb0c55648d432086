#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace tovrenic::core {

// The largest settings file the program reads: far above any it writes, so that a file in its place
// that is larger (or a link to a device that never ends) is refused rather than read into memory.
inline constexpr uint64_t kSettingsFileLimit = 4ull * 1024 * 1024;
// The largest record of the library the program reads whole (a project, a guide, a history, a
// transcript): the JSON reader's own limit.
inline constexpr uint64_t kRecordFileLimit = 64ull * 1024 * 1024;
// The largest picture the program reads whole (a screenshot, a guide step's picture).
inline constexpr uint64_t kPictureFileLimit = 1024ull * 1024 * 1024;
// For the few files whose size the program bounds otherwise.
inline constexpr uint64_t kNoFileLimit = std::numeric_limits<uint64_t>::max();

enum class FileReadProblem {
    NoProblem,
    // Nothing of that name (or a folder on the way is missing).
    Missing,
    // A folder, a FIFO, a socket or a device (also through a link): never opened for reading.
    NotRegular,
    // Larger than the limit the caller gave.
    TooLarge,
    // It could not be opened or read: `detail` holds the system's message.
    Unreadable,
};

struct FileRead {
    std::optional<std::string> bytes;
    FileReadProblem problem { FileReadProblem::NoProblem };
    std::string detail;
    // Why nothing was read, as the end of a sentence ("it is not a regular file"); empty when the
    // bytes were read.
    std::string reason() const;
};

// Reads a whole file without ever blocking on it: only a regular file (a link is followed to one),
// of at most `limit` bytes, read up to that limit even when it grows meanwhile.
FileRead read_regular_file(const std::filesystem::path& path, uint64_t limit);

// The file's bytes by read_regular_file; none when it is missing, not a regular file, larger than
// `limit` or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, uint64_t limit = kSettingsFileLimit);

// The first `count` bytes of a regular file (fewer when it is shorter), by the same rule; none when
// it is not a regular file or cannot be read.
std::optional<std::string> read_file_head(const std::filesystem::path& path, size_t count);

}
