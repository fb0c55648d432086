#pragma once

#include <filesystem>

namespace tovrenic::screenshots {

// Whether the file holds a PNG from its signature to its end chunk: a picture whose write was cut
// short lacks one or the other. Only the first and the last bytes are read.
bool png_reads_whole(const std::filesystem::path& path);

// Settles what an earlier run left in the screenshot folder, once at start-up before the first
// command: the temporary files of writes a kill cut short are removed, and every picture that
// does not read whole (a screenshot or an edit's original) is set aside as "<name>.damaged", so
// that the library never lists it. Never throws; what it sets aside, or fails to, is told on
// standard error.
void repair_screenshot_folder(const std::filesystem::path& folder);

}
