#pragma once

#include "core/read_file.h"

#include <filesystem>
#include <string>

namespace tovrenic::test_support {

// The file's bytes; empty when it is missing.
inline std::string read_text(const std::filesystem::path& path)
{
    return core::read_whole_file(path, core::kNoFileLimit).value_or("");
}

}
