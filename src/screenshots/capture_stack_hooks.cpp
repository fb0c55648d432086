/*
 * Connects the screenshot editor to the capture stack: an edited screenshot's new size is copied
 * to its cards and recent entries, and windows are moved below or back as the editor asks. The
 * size update runs under the stack lock from the first comparison to the event.
 */
#include "screenshots/capture_stack_hooks.h"

#include "screenshots/capture_stack_window.h"
#include "screenshots/screenshot_folder.h"

#include <system_error>

namespace tovrenic::screenshots {

namespace {

namespace fs = std::filesystem;

bool refers_to(const Capture& capture, const std::string& text, const fs::path& screenshot)
{
    if (capture.kind != CaptureKind::Screenshot)
        return false;
    if (capture.path == text)
        return true;
    // Catches the same file under another spelling or through a link. If either path cannot be
    // examined, the answer is no match.
    std::error_code error;
    return fs::equivalent(fs::path(capture.path), screenshot, error) && !error;
}

bool resize(Capture& capture, uint32_t width, uint32_t height)
{
    bool changed = capture.width != width || capture.height != height;
    capture.width = width;
    capture.height = height;
    return changed;
}

}

void resize_screenshot_captures(
    framework::Application& app, const fs::path& screenshot, uint32_t width, uint32_t height)
{
    auto stack = app.state().try_get<CaptureStack>();
    if (!stack)
        return;
    auto text = path_text(screenshot);
    auto locked = stack->lock();
    bool card_changed = false;
    for (auto& card : locked->cards) {
        // resize must stand left of ||: the other way round, once one card had changed, the
        // remaining ones would be skipped.
        if (refers_to(card.capture, text, screenshot))
            card_changed = resize(card.capture, width, height) || card_changed;
    }
    for (auto& capture : locked->recent) {
        if (refers_to(capture, text, screenshot))
            resize(capture, width, height);
    }
    save_recent_captures(stack->folder(), locked->recent);
    if (card_changed)
        emit_capture_stack_changed(app, capture_stack_view(*locked));
}

std::shared_ptr<CaptureStackHooks> make_capture_stack_hooks()
{
    return std::make_shared<CaptureStackHooks>(CaptureStackHooks {
        resize_screenshot_captures,
        // The bar goes below with the stack, so that neither covers the editor's picture.
        [](framework::Application& app, bool on_top) {
            // The flag is inverted: on_top false asks for both windows to be kept below.
            keep_capture_stack_below(app, !on_top);
            keep_recorder_bar_below(app, !on_top);
        },
        restore_stack_when_closed,
    });
}

}
