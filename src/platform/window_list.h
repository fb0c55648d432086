#pragma once

#include "core/json.h"
#include "platform/png_image.h"
#include "platform/window.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::platform {

struct TopWindow {
    std::string title;
    std::string app_name;
    WindowId id = 0;
    PixelRect frame_bounds;
};

// The windows a user may choose, in stacking order (topmost first): visible, not minimised, on this
// workspace, taking input, not tool, transient or desktop windows, not ours, with frame bounds of at
// least the minimum size in logical units. The window picker asks 120 x 80, snap targets 80 x 60.
std::vector<TopWindow> list_top_windows(double min_width, double min_height);

// The part of the picture inside the frame bounds, box-averaged down to at most 640 pixels wide.
std::optional<RgbaImage> window_thumbnail(const WindowPicture& picture, const PixelRect& frame_bounds);

// The reply of list_windows: empties the previews folder, then one entry per window with a title and
// an application name (at most 48, sorted by lower-cased application name, stacking order within
// one application): "id", "title", "appName", "width", "height" (frame pixels) and "thumbnail", the
// path of a PNG preview written into the folder, or null when none could be made.
// Throws when the folder cannot be created. Calls run one at a time.
core::Json list_window_previews(const std::filesystem::path& previews);

}
