#pragma once

#include <string_view>

namespace tovrenic::config {

// The icon theme name the launcher installs the program's icon under.
inline constexpr std::string_view kProgramIconName = "tovrenic";

// The program's icon as an SVG document (packaging/tovrenic.svg).
std::string_view program_icon_svg();

}
