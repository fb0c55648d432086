#pragma once

#include <string_view>

namespace tovrenic::platform {

// The orientation tag (1 to 8) of a PNG's eXIf chunk or a JPEG's Exif block: how the stored
// picture is to be turned to be seen upright, as cameras write it. 1 (as stored) when the picture
// has none or the tag cannot be read.
int image_orientation(std::string_view encoded);

}
