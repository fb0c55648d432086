#pragma once

#include "core/file_descriptor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::core {

// An entry reached from a folder down with every folder on the way opened without following a
// link: acting on `name` relative to `parent` reaches what was checked even when a folder on the
// way is swapped for a link meanwhile.
struct OpenedEntry {
    FileDescriptor root;
    FileDescriptor parent;
    std::string name;
};

// `path` lies strictly under `root`, both canonical. Nothing when it does not, or a folder on
// the way is missing, is not a folder or has become a link. The entry itself is not opened.
std::optional<OpenedEntry> open_entry_beneath(const std::filesystem::path& root, const std::filesystem::path& path);

// The entry `name` of an opened folder opened for reading; a link is not followed and anything
// but a regular file is refused. Negative (with errno set) when it cannot be opened so.
FileDescriptor open_regular_file_at(int parent, const std::string& name);

// Whether the opened folder holds an entry of that name (a link counts, unfollowed).
bool entry_exists_at(int parent, const std::string& name);

// The bytes of an opened file from its start. Throws AppError::file with the system's message.
std::string read_opened_file(int file);

// Writes all the bytes to the open file, going on after an interrupted write. Throws AppError::file
// with the system's message.
void write_all(int fd, std::string_view bytes);

// Writes the bytes into a flushed "<name>.<random>.tmp-write" of the opened folder and renames it
// over `name` there; on failure `name` is as it was and the temporary file is gone. Throws
// AppError::file.
void write_entry_atomic(int parent, const std::string& name, std::string_view bytes);

}
