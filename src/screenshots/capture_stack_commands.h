#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "library/library.h"
#include "screenshots/capture_stack.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

inline constexpr std::string_view kHeightNotNumber = "The stack height must be a number";
inline constexpr std::string_view kCardClosed = "That card is closed";

// The bodies of the stack window's and the settings screen's commands. Each holds the stack lock
// from its first read to its last event; file and window failures are ignored.
core::Json capture_stack_view_reply(CaptureStack& stack);
// A change below 0.5 is no change; a new height lays the window out. Sends no event.
// `parts` (the page's cards and menus: [{x, y, width, height}] in the window's units), when given,
// are all the window draws on a desktop without a compositing manager, which would show the rest
// opaque.
core::Json set_capture_stack_size(
    framework::Application& app, CaptureStack& stack, double height, const std::optional<core::Json>& parts = std::nullopt);
// Writes the state file only when the flag changes; lays out and sends the view either way.
core::Json set_capture_stack_collapsed(framework::Application& app, CaptureStack& stack, bool collapsed);
// Removes every card with the id; with none left the window goes and the height is forgotten.
core::Json close_capture_card(framework::Application& app, CaptureStack& stack, const std::string& id);
core::Json pin_capture_card(framework::Application& app, CaptureStack& stack, const std::string& id, bool pinned);
// The GIF made for a recording card (a library file), or none when making it failed: the card
// and its recent entry then become a video of the MP4.
core::Json capture_gif_ready(framework::Application& app, CaptureStack& stack, const library::Library& library,
    const std::string& id, const std::optional<std::string>& path);
core::Json capture_stack_settings(CaptureStack& stack);
// Stores the settings with the auto-dismiss time lowered to 600 and replies them.
core::Json save_capture_stack_settings(framework::Application& app, CaptureStack& stack, StackSettings settings);

}
