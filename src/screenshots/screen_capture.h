#pragma once

#include "platform/capture_target.h"
#include "platform/screen_reader.h"
#include "screenshots/frame_image.h"
#include "screenshots/screenshot_target.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovrenic::screenshots {

// One running capture for screenshots and frame grabs; closed by close_frame_capture.
struct FrameCapture {
    std::unique_ptr<platform::ScreenReader> reader;
    // Cut from each picture the reader gives (window pictures; a display's crop is read directly).
    std::optional<platform::CropRect> crop;
    std::optional<platform::PixelSize> output_size;
    // Every output pixel gets alpha 255; false for windows, which keep their own.
    bool opaque = true;
    // The image of the last successful copy.
    std::optional<FrameImage> last_image;
};

// The part of a copy_width x copy_height picture that a crop keeps: the crop's origin moved onto
// the picture's last column or row when it lies beyond, and at least 1 x 1 pixel.
platform::CropRect frame_region(
    uint32_t copy_width, uint32_t copy_height, const std::optional<platform::CropRect>& crop);

// Nearest neighbour, each direction on its own: output (c, r) takes input (c x w / pw, r x h / ph).
FrameImage resample_nearest(const FrameImage& image, platform::PixelSize size);

// This program's top-level windows, which display and area captures paint over with what lies
// beneath them wherever they are on the screen (X11 has no way to leave a window out of a capture).
// Windows not shown yet are among them, so that they never reach a picture once they are.
std::vector<platform::WindowId> enum_own_windows();

// Starts a capture of the target without `hidden`. For `one_picture` they are taken off the screen
// while the picture is read; otherwise every picture paints over this program's windows, looked up
// afresh each time. Throws the reader's start failures.
FrameCapture capture_single_frame(
    const ScreenshotTarget& target, std::vector<platform::WindowId> hidden, bool one_picture);

// The newest picture, cropped and sized. Waits up to 2.5 seconds for the first one, polling every
// 8 ms; once an image was copied, a picture the server does not give is answered by a copy of the
// last image at once. Throws "The screenshot failed: the display server sent no picture of the screen".
FrameImage copy_frame_pixels(FrameCapture& capture);

void close_frame_capture(FrameCapture& capture);

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The whole screenshot: resolves the source (none is the display under the pointer), paints this
// program's windows over for displays and areas, copies one image and writes it as a PNG at the
// path: RGB for displays and areas, RGBA for a window, which keeps its alpha. Blocks up to about
// 2.5 seconds; run it on the blocking pool. Throws the texts of check_capture_window, of the
// capture and of the PNG writer (platform::PngCreateError when the file cannot be created).
ImageSize capture_window_image(const std::optional<platform::CaptureSource>& source, const std::filesystem::path& path);

// A capture kept running for many grabs (scrolling capture, guide frames). Grabs are serialised by
// its mutex, so one grabber may be shared between threads.
struct FrameGrabber {
    std::vector<platform::WindowId> hidden;
    std::mutex mutex;
    FrameCapture capture;
};

// Starts a grabber and publishes its region as the current grab region. Throws the texts of
// check_capture_window and capture_single_frame.
std::unique_ptr<FrameGrabber> start_window_capture(const std::optional<platform::CaptureSource>& source);
// The newest frame; the first grab waits up to 2.5 seconds, later ones with nothing new return the
// previous image at once. Throws the texts of copy_frame_pixels; the grabber stays usable.
FrameImage read_window_capture_frame(FrameGrabber& grabber);
// Empties the current grab region (whichever grabber wrote it) and closes the capture.
void finish_window_capture(std::unique_ptr<FrameGrabber> grabber);

// The current grab region under its process-wide lock: the region of the grabber started last, none
// once a grabber finished. Hold the guard only while reading the region.
struct GrabRegionGuard {
    std::unique_lock<std::mutex> lock;
    std::optional<GrabRegion>& region;
};
GrabRegionGuard lock_window_capture();

}
