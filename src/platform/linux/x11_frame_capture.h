#pragma once

#include "platform/frame_capture.h"
#include "platform/pointer_buttons.h"

namespace tovrenic::platform::x11 {

// XShmGetImage (XGetImage without MIT-SHM) of the captured rectangle on a connection of its own, the
// cursor drawn in from XFixes, own windows painted over from the Composite pixmaps of what lies beneath.
std::unique_ptr<FrameCapture> start_frame_capture(
    const CaptureTarget& target, PixelSize size, uint32_t fps, bool with_pointer, std::vector<WindowId> hidden);

std::optional<PointerButtons> pointer_buttons();

}
