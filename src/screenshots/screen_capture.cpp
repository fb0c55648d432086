/*
 * Takes single screenshots and runs longer captures of a window or of a rectangle of the desktop.
 * Both go through capture_single_frame, which opens a reader, and copy_frame_pixels, which polls
 * it and passes each picture through shaped for cropping, alpha and size. A one-off screenshot
 * closes its capture before the PNG is written. A grabber keeps its capture open until
 * finish_window_capture, with its own mutex around reads. The grab region is separate process-wide
 * state under a second mutex, and finish_window_capture takes the two one after the other.
 */
#include "screenshots/screen_capture.h"

#include "core/app_error.h"
#include "screenshots/png_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tovrenic::screenshots {

namespace {

constexpr auto kFirstFrameWait = std::chrono::milliseconds(2500);
constexpr auto kPollInterval = std::chrono::milliseconds(8);
constexpr const char* kNoPicture = "The screenshot failed: the display server sent no picture of the screen";

// Guards g_region; lock_window_capture hands this lock out together with a reference to the value.
std::mutex g_region_mutex;
std::optional<GrabRegion> g_region;

FrameImage cut(const FrameImage& image, const platform::CropRect& region)
{
    FrameImage out;
    out.width = region.width;
    out.height = region.height;
    out.pixels.assign(size_t(region.width) * region.height * 4, 0);
    size_t row_bytes = size_t(region.width) * 4;
    for (uint32_t r = 0; r < region.height; ++r) {
        // Offsets are computed in size_t, because a product of two 32-bit sizes and 4 can exceed
        // 32 bits.
        size_t from = (size_t(region.y) + r) * image.width * 4 + size_t(region.x) * 4;
        // A row whose bytes would run past the source buffer is skipped and stays zero, so a short
        // buffer is never read beyond its end.
        if (from + row_bytes > image.pixels.size())
            continue;
        std::memcpy(out.pixels.data() + r * row_bytes, image.pixels.data() + from, row_bytes);
    }
    return out;
}

// Cropping comes before resizing because the output size describes the cropped part; the other way
// round, the crop's coordinates would no longer fit the picture.
FrameImage shaped(FrameImage image, const FrameCapture& capture)
{
    if (capture.crop) {
        auto region = frame_region(image.width, image.height, capture.crop);
        if (region.x != 0 || region.y != 0 || region.width != image.width || region.height != image.height)
            image = cut(image, region);
    }
    if (capture.opaque) {
        // Pixels are four bytes with alpha last, so index 3 and every fourth byte after it are
        // set.
        for (size_t i = 3; i < image.pixels.size(); i += 4)
            image.pixels[i] = 0xFF;
    }
    if (capture.output_size
        && (capture.output_size->width != image.width || capture.output_size->height != image.height))
        image = resample_nearest(image, *capture.output_size);
    return image;
}

}

platform::CropRect frame_region(
    uint32_t copy_width, uint32_t copy_height, const std::optional<platform::CropRect>& crop)
{
    // An empty picture counts as 1 x 1, which keeps width - 1 from wrapping around below.
    uint32_t width = std::max(copy_width, 1u);
    uint32_t height = std::max(copy_height, 1u);
    if (!crop)
        return { 0, 0, width, height };
    platform::CropRect region;
    region.x = std::min(crop->x, width - 1);
    region.y = std::min(crop->y, height - 1);
    // The width is cut at the picture's right edge. On 1920 columns, a crop at x 1900 that is 100
    // wide keeps 20; one at x 2000 moves to 1919 and keeps 1.
    region.width = crop->width == 0 ? 1 : std::min(crop->width, std::max(width - region.x, 1u));
    region.height = crop->height == 0 ? 1 : std::min(crop->height, std::max(height - region.y, 1u));
    return region;
}

FrameImage resample_nearest(const FrameImage& image, platform::PixelSize size)
{
    FrameImage out;
    out.width = size.width;
    out.height = size.height;
    out.pixels.resize(size_t(size.width) * size.height * 4);
    if (image.width == 0 || image.height == 0)
        return out;
    for (uint64_t r = 0; r < size.height; ++r) {
        // The 64-bit product cannot overflow, and as r is below size.height the result stays below
        // image.height. Shrinking 4 rows to 2 takes rows 0 and 2.
        uint64_t sy = r * image.height / size.height;
        for (uint64_t c = 0; c < size.width; ++c) {
            uint64_t sx = c * image.width / size.width;
            std::memcpy(
                out.pixels.data() + (r * size.width + c) * 4, image.pixels.data() + (sy * image.width + sx) * 4, 4);
        }
    }
    return out;
}

std::vector<platform::WindowId> enum_own_windows()
{
    return platform::own_windows();
}

FrameCapture capture_single_frame(
    const ScreenshotTarget& target, std::vector<platform::WindowId> hidden, bool one_picture)
{
    platform::ScreenReadTarget read;
    FrameCapture capture;
    capture.output_size = target.output_size;
    // A window is read whole and its crop applied to each picture later. A display's crop goes
    // into the rectangle instead, and capture.crop stays empty so that it isn't cut a second time.
    if (target.kind == ScreenshotTarget::Kind::Window) {
        read.kind = platform::ScreenReadTarget::Kind::Window;
        read.window = target.window;
        capture.crop = target.crop;
        capture.opaque = false;
    } else {
        const auto& display = target.display;
        auto region = frame_region(display.width, display.height, target.crop);
        // Summed as signed 64-bit: a display's left edge can be negative, and adding an unsigned
        // offset in 32 bits would wrap. Left -1920 with x 100 gives -1820.
        int64_t left = int64_t(display.left) + region.x;
        int64_t top = int64_t(display.top) + region.y;
        read.rect = { int32_t(left), int32_t(top), int32_t(left + region.width), int32_t(top + region.height) };
        read.hidden = std::move(hidden);
        read.single_frame = one_picture;
        read.follow_own_windows = !one_picture;
    }
    capture.reader = platform::open_screen_reader(read);
    return capture;
}

// The capture must still be open, since the reader is used without a check. Exceptions from read
// pass through and leave last_image as it was.
FrameImage copy_frame_pixels(FrameCapture& capture)
{
    auto deadline = std::chrono::steady_clock::now() + kFirstFrameWait;
    for (;;) {
        if (auto picture = capture.reader->read()) {
            capture.last_image = shaped(std::move(*picture), capture);
            return *capture.last_image;
        }
        if (capture.last_image)
            return *capture.last_image;
        // Checked after a read, so at least one attempt is made however late the thread runs.
        if (std::chrono::steady_clock::now() >= deadline)
            throw core::AppError(kNoPicture);
        std::this_thread::sleep_for(kPollInterval);
    }
}

void close_frame_capture(FrameCapture& capture)
{
    capture.reader.reset();
    capture.last_image.reset();
}

ImageSize capture_window_image(const std::optional<platform::CaptureSource>& source, const std::filesystem::path& path)
{
    auto target = check_capture_window(source);
    // Stays empty for a window target, where capture_single_frame ignores the list.
    std::vector<platform::WindowId> hidden;
    if (target.kind == ScreenshotTarget::Kind::Display)
        hidden = enum_own_windows();
    auto capture = capture_single_frame(target, std::move(hidden), true);
    FrameImage image;
    try {
        image = copy_frame_pixels(capture);
    } catch (...) {
        close_frame_capture(capture);
        throw;
    }
    close_frame_capture(capture);
    if (target.kind == ScreenshotTarget::Kind::Window)
        save_png_rgba(path, image.width, image.height, image.pixels);
    else
        save_png_rgb(path, image.width, image.height, image.pixels);
    return { image.width, image.height };
}

std::unique_ptr<FrameGrabber> start_window_capture(const std::optional<platform::CaptureSource>& source)
{
    auto target = check_capture_window(source);
    auto grabber = std::make_unique<FrameGrabber>();
    if (target.kind == ScreenshotTarget::Kind::Display)
        grabber->hidden = enum_own_windows();
    // The region is published only after this succeeds; if starting throws, the region already
    // there stays.
    grabber->capture = capture_single_frame(target, grabber->hidden, false);
    std::lock_guard lock(g_region_mutex);
    g_region = target.region;
    return grabber;
}

FrameImage read_window_capture_frame(FrameGrabber& grabber)
{
    std::lock_guard lock(grabber.mutex);
    return copy_frame_pixels(grabber.capture);
}

void finish_window_capture(std::unique_ptr<FrameGrabber> grabber)
{
    {
        std::lock_guard lock(g_region_mutex);
        g_region.reset();
    }
    if (!grabber)
        return;
    // Taken after the region lock is released, so the two are never held together. It also waits
    // for a grab in progress, and is unlocked before the grabber that owns the mutex is destroyed.
    std::lock_guard lock(grabber->mutex);
    close_frame_capture(grabber->capture);
}

GrabRegionGuard lock_window_capture()
{
    // The caller owns the lock until the guard goes. Starting or finishing a capture on the same
    // thread meanwhile would block on this non-recursive mutex.
    return { std::unique_lock(g_region_mutex), g_region };
}

}
