#pragma once

#include <filesystem>
#include <string_view>

namespace tovrenic::transcription {

// Creates or truncates the file and writes the bytes in place, without a temporary file: for the
// files that are written so by design. Throws "File error: ..." with the system's reason.
void write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

}
