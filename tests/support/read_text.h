#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovrenic::test_support {

// The file's bytes; empty when it is missing.
inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}
