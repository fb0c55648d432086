#pragma once

#include "platform/frame_capture.h"
#include "platform/screen_reader.h"

namespace tovrenic::platform::wayland {

// Displays and areas of a Wayland session through the desktop portal's ScreenCast, the frames read
// from the PipeWire stream it shares (shared memory, or DMA-BUF buffers that can be mapped). The
// program's own windows, which run through Xwayland, are painted over with what the display showed
// there before they covered it (black where it never showed anything else). A window target is a
// window the desktop's dialog chooses: the frames have the size of its first picture. While the
// desktop's dialog is open, `wait` is told and can end the start.
std::unique_ptr<FrameCapture> start_frame_capture(const CaptureTarget& target, PixelSize size, uint32_t fps,
    bool with_pointer, std::vector<WindowId> hidden, const DialogWait& wait = {});

// The same capture of a PipeWire video stream that is shared already: the node `node` on the
// PipeWire connection `pipewire_fd`, which it takes over, its pictures showing `target.monitor`.
// The stream's end is reported on the slot as a sentence.
std::unique_ptr<FrameCapture> capture_pipewire_stream(int pipewire_fd, uint32_t node, const CaptureTarget& target,
    PixelSize size, uint32_t fps, std::vector<WindowId> hidden);

// Rectangles of one display from the same kind of stream, or the window the desktop's dialog
// chooses, at its own size. A single picture takes the hidden windows
// off the screen for the moment of the read, as on X11; many pictures paint them over.
// A one-picture read (a screenshot) uses the display's screen cast kept from the last one, so a
// second one asks nothing; the cast ends a minute after the last screenshot, when the desktop ends
// it, when the displays change, or at close_kept_screen_casts().
std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target);
void close_kept_screen_casts();

// Paints the desktop rectangles `boxes` (relative to the picture's top-left corner) of a BGRX
// picture over with `memory`, the last picture painted, and then makes the painted picture the new
// memory, except within `kept` (the frames of the windows painted over), where the memory stays as
// it was: pixels of a window that its drawn rectangles missed for a moment (a page that drew only
// after they were read) never become what lay beneath it. A memory of another size counts as black.
void paint_from_memory(std::span<uint8_t> picture, uint32_t width, uint32_t height, const std::vector<PixelRect>& boxes,
    std::vector<uint8_t>& memory, const std::vector<PixelRect>& kept = {});

}
