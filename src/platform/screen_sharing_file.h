#pragma once

#include <string_view>

namespace tovrenic::platform {

// The settings folder's file of the screen-sharing permissions the desktop portal gave.
inline constexpr std::string_view kScreenSharingFileName = "screen-sharing.json";

// Whether the text is such a file: one object whose "displays" is an object. Anything else is
// read as no permission kept.
bool screen_sharing_text_reads(std::string_view text);

}
