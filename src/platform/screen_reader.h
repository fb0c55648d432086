#pragma once

#include "platform/display.h"
#include "platform/png_image.h"
#include "platform/window.h"

#include <memory>
#include <optional>
#include <vector>

namespace tovrenic::platform {

// What one screenshot capture reads: a rectangle of the desktop, or one window's own contents.
struct ScreenReadTarget {
    enum class Kind { Rectangle, Window };

    Kind kind = Kind::Rectangle;
    // Desktop pixels, right and bottom exclusive; rectangles only.
    PixelRect rect;
    WindowId window = 0;
    // Painted over with what lies beneath them in every picture of a rectangle: X11 cannot leave a
    // window out of a screen capture.
    std::vector<WindowId> hidden;
    // One picture only: the hidden windows are taken off the screen for the moment of the read, so
    // the picture shows what really lies beneath them (painting over cannot know the desktop's
    // background, nor what a window beneath has not drawn off-screen yet).
    bool single_frame = false;
    // Many pictures: the hidden windows are this process's windows, looked up again at every read,
    // so windows opened after the start are painted over too, from the first picture they could be in.
    bool follow_own_windows = false;
};

// A running capture for screenshots and frame grabs. Each read asks the display server for the
// current picture: X11 keeps no queue of frames. The pointer is never part of the picture.
class ScreenReader {
public:
    virtual ~ScreenReader() = default;
    // A rectangle: exactly its pixels, black where no screen lies, alpha 255. A window: its contents at
    // its current size, with the alpha it draws. None when the display server gives no picture.
    virtual std::optional<RgbaImage> read() = 0;
};

// Throws "Screenshots need an X server, and none can be reached." without a display server,
// "Screenshots of a window need the Composite extension, which this X server does not offer." and
// "That window can't be captured. Choose it again." for a window the server will not hand over.
std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target);

// Made once at start-up: while it lives, and while one of this process's windows is on the screen,
// the display server keeps every window's picture off-screen (X11 with the Composite extension), so
// one-picture reads of a rectangle paint over this process's windows with what lies beneath, as
// running captures do, instead of taking them off the screen for a moment. While none of our windows
// is shown no picture is kept. On Wayland its end closes the screen casts that screenshots keep
// open; it does nothing in the simulation or without Composite.
class KeptWindowPictures {
public:
    virtual ~KeptWindowPictures() = default;
};
std::shared_ptr<KeptWindowPictures> keep_window_pictures();

// This process's top-level windows, mapped or not and whether a window manager lists them or not:
// a window among them that is on the screen when a picture is read is painted over.
std::vector<WindowId> own_windows();

// One notch of the mouse wheel, scrolling the content under the pointer down. False when the
// display server cannot take synthetic input.
bool send_wheel_notch_down();
// Moves the pointer to a desktop pixel. False when the display server refused.
bool move_pointer(PixelPoint point);

}
