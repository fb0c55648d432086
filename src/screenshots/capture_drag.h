#pragma once

#include "framework/application.h"
#include "screenshots/capture_stack.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

inline constexpr std::string_view kFileNotReady = "That file is not ready";
inline constexpr uint32_t kPreviewSide = 160;
// Decoded pictures larger than this get the built-in icon instead of a preview.
inline constexpr uint64_t kPreviewDecodeLimit = 64ull * 1024 * 1024;

// A PNG of the screenshot at most 160 pixels on its longer side (nearest-neighbour, 8-bit RGBA);
// none when the file is no readable PNG or too large to decode.
std::optional<std::string> stack_preview_image(const std::filesystem::path& path);

// The program's icon, 64 x 64 RGBA, dragged under the pointer when no preview can be made.
const std::string& builtin_drag_icon();

// Starts an operating-system drag of the card's file from the calling window on the main thread
// and returns without waiting for the drop. Throws "That card is closed" or "That file is not
// ready" (gone, a folder, or a GIF still being made).
void drag_capture(
    framework::Application& app, CaptureStack& stack, const std::string& window_label, const std::string& id);

}
