#pragma once

#include <filesystem>
#include <string_view>

namespace tovrenic::core {

// Writes a sibling "<name>.<random>.tmp-write", flushes it, renames it over the target and
// flushes the folder. On any failure the target is left exactly as it was and the sibling is removed.
// Throws AppError::file with what failed.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);

// The suffix every temporary sibling carries, so leftovers of a crash can be recognised.
inline constexpr std::string_view kTempWriteSuffix = ".tmp-write";

}
