#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tovrenic::core {

struct AtomicWriteOptions {
    // The file is readable by its owner only (mode 0600 rather than 0644), as secrets must be. A
    // file written into a folder that only its owner may open (a settings folder) is so always.
    bool owner_only { false };
    // Missing folders above the target are made first.
    bool create_folders { false };
};

// Writes a sibling "<name>.<random>.tmp-write", flushes it, renames it over the target and
// flushes the folder. On any failure the target is left exactly as it was and the sibling is removed.
// Throws AppError::file with what failed.
void write_file_atomic(
    const std::filesystem::path& target, std::string_view content, const AtomicWriteOptions& options = {});

// Copies the source's bytes the same way: into a flushed temporary sibling, then renamed over the
// target. A failure to read or write the copy throws "File error: <system message> (os error N)".
void copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);
// The same from a file already open (read from its start), so that what is copied is the file
// that was checked when it was opened, whatever its path leads to now.
void copy_file_atomic(int source, const std::filesystem::path& target);

// Writes a flushed temporary sibling of the first target like write_file_atomic, then gives it
// the first of `targets` (all in one folder) that no entry holds, never replacing one, not even
// one created meanwhile. Nothing when every target is taken; the temporary file is then removed.
std::optional<std::filesystem::path> write_file_atomic_new(
    std::span<const std::filesystem::path> targets, std::string_view content);

// Writes and flushes a temporary sibling of the target as write_file_atomic does, but leaves it
// there for move_into_place: the slow part of a replacement, done before whatever must be quick.
std::filesystem::path write_flushed_sibling_of(const std::filesystem::path& target, std::string_view content);

// Flushes an existing file's content to disk. Throws AppError::file with what failed.
void flush_file(const std::filesystem::path& path);

// Renames a flushed file over the target and flushes the target's folder. On failure the source
// is removed, the target is left as it was, and AppError::file says what failed.
void move_into_place(const std::filesystem::path& flushed, const std::filesystem::path& target);

// Gives a flushed file the first of `targets` (all in one folder) that no entry holds, as
// write_file_atomic_new does, renaming it where the file systems allow and copying it (through a
// flushed temporary sibling) where they do not. Nothing when every target is taken; the source is
// left where it was then, and on failure.
std::optional<std::filesystem::path> move_file_atomic_new(
    const std::filesystem::path& source, std::span<const std::filesystem::path> targets);

// The suffix every temporary sibling carries, so leftovers of a crash can be recognised.
inline constexpr std::string_view kTempWriteSuffix = ".tmp-write";

}
