#pragma once

#include <filesystem>
#include <string_view>

namespace tovrenic::guide_capture {

// Creates or truncates the file and writes all bytes, flushed to storage when asked. Throws
// AppError "File error: ..." with the system's message.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool flush);

}
