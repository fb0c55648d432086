#pragma once

#include "screenshots/screenshot_editor.h"

#include <memory>

namespace tovrenic::screenshots {

// What the screenshot editor asks of the registered capture stack: edited screenshots get their
// new size on the cards and in the recent list, and the cards stay below the open editor.
std::shared_ptr<CaptureStackHooks> make_capture_stack_hooks();

// Gives every card and recent capture of the screenshot the new size, writes the recent list and,
// when a card changed, sends the stack its view. A capture refers to the screenshot when its path
// text is the screenshot's, or names the same file. Nothing happens without a registered stack.
void resize_screenshot_captures(
    framework::Application& app, const std::filesystem::path& screenshot, uint32_t width, uint32_t height);

}
