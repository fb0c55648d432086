#pragma once

#include <filesystem>
#include <string_view>

namespace tovrenic::agent {

// Writes the bytes to the sibling whose extension is replaced by "tmp-write", flushes it to the
// disk and renames it over the path. Throws "File error: <system message>" at the first failing step.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}
