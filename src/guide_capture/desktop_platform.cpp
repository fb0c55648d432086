/*
 * Connects a guide capture to the real desktop by filling a CapturePlatform with functions.
 * Starting the frames opens one capture per monitor and gives the FrameSource a callback that
 * keeps this program's windows hidden. A single screenshot opens a capture of its own, waits for
 * fresh frames and converts the pixels. Another function tells whether a point lies on one of this
 * program's windows.
 */
#include "guide_capture/capture_session.h"

#include "core/app_error.h"
#include "platform/capture_target.h"
#include "platform/pointer_observer.h"
#include "recording/own_windows.h"
#include "screenshots/text_recognizer.h"

#include <map>
#include <thread>
#include <unistd.h>

namespace tovrenic::guide_capture {

namespace {

constexpr uint32_t kFramesPerSecond = 30;

// The `hidden` windows are left out from the start; a caller that passes none has to hand them
// over afterwards, as screenshot_of does.
std::unique_ptr<platform::FrameCapture> capture_display(
    const platform::MonitorRecord& monitor, std::vector<platform::WindowId> hidden = {})
{
    platform::CaptureSource source;
    source.display_id = monitor.id;
    auto target = platform::resolve_capture_target(source, monitor.id);
    // Step pictures show the screen without the pointer.
    return platform::start_frame_capture(target, platform::capture_frame_size(target), kFramesPerSecond,
        platform::PointerInFrames::LeftOut, std::move(hidden));
}

std::unique_ptr<FrameSource> start_display_frames()
{
    std::vector<DisplayFrames> displays;
    std::vector<std::unique_ptr<platform::FrameCapture>> captures;
    // Shared with the protect callback, so the hiding state lives as long as the callback. The
    // keys are the captures' addresses, which stay the same when their unique_ptr moves.
    auto hiding = std::make_shared<std::map<platform::FrameCapture*, recording::OwnWindowHiding>>();
    for (const auto& monitor : platform::enumerate_monitors()) {
        // Our windows are known to the capture before it reads its first frame.
        recording::OwnWindowHiding own(false);
        own.look_again();
        auto capture = capture_display(monitor, own.hidden());
        hiding->emplace(capture.get(), std::move(own));
        displays.push_back({ monitor.id,
            Rect { double(monitor.left), double(monitor.top), double(monitor.width()), double(monitor.height()) },
            std::make_shared<DisplayFrameSlot>(capture->slot()) });
        // Moved last, because the map key and the slot above are read through `capture`.
        captures.push_back(std::move(capture));
    }
    auto protect = [hiding](platform::FrameCapture& capture) {
        // Finds the entry made above and would create one only for an unknown capture. The map has
        // no lock; FrameSource runs one pass at a time.
        hiding->try_emplace(&capture, false).first->second.update(capture);
    };
    return std::make_unique<FrameSource>(std::move(displays), std::move(captures), std::move(protect));
}

// One picture of a display with this program's windows painted over: the first frame taken after
// the windows were handed to the capture.
platform::RgbaImage screenshot_of(uint32_t display_id)
{
    auto monitor = platform::display_by_id(display_id);
    if (!monitor)
        throw core::AppError("No display to capture");
    auto capture = capture_display(*monitor);
    recording::OwnWindowHiding hiding(false);
    hiding.update(*capture);
    auto slot = capture->slot();
    // A frame counts when it arrived since the last look; the first may have been read before the
    // capture knew our windows, so the second is the picture.
    platform::FrameRef taken;
    int fresh_frames = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Ends at two fresh frames or after two seconds. If only one arrived by then, that one is
    // used; with none, the call throws.
    while (fresh_frames < 2 && std::chrono::steady_clock::now() < deadline) {
        bool fresh = false;
        // `fresh` starts false on each turn, so a frame already seen is not counted twice.
        auto latest = slot->frame_ready() ? slot->latest(&fresh) : nullptr;
        if (fresh && latest) {
            taken = std::move(latest);
            ++fresh_frames;
            // Looks again at once; the sleep is only for turns that found nothing new.
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!taken)
        throw core::AppError("The screenshot failed");
    auto frame = taken->pixels();
    platform::RgbaImage picture { slot->width(), slot->height(), std::vector<uint8_t>(frame.size()) };
    // Swaps blue and red and makes each pixel opaque: bytes 10, 20, 30, 0 become 30, 20, 10, 255.
    // The `i + 3` bound keeps the reads inside the frame when its size is no multiple of four.
    for (size_t i = 0; i + 3 < frame.size(); i += 4) {
        picture.pixels[i] = frame[i + 2];
        picture.pixels[i + 1] = frame[i + 1];
        picture.pixels[i + 2] = frame[i];
        picture.pixels[i + 3] = 255;
    }
    return picture;
}

// The first shown window whose frame holds the point decides, so the result rests on the order of
// top_level_windows(). Another program's window earlier in the list gives false even when one of
// ours lies under the same point.
bool own_window_at(int32_t x, int32_t y)
{
    auto& windows = platform::window_server();
    for (auto id : windows.top_level_windows()) {
        // Hidden, minimized and other-desktop windows still have frames, and would otherwise claim
        // points where the user sees something else.
        auto traits = windows.window_traits(id);
        if (!traits.visible || traits.minimized || traits.on_other_desktop)
            continue;
        auto frame = windows.window_frame_bounds(id);
        if (frame && x >= frame->left && x < frame->right && y >= frame->top && y < frame->bottom)
            return traits.own_process;
    }
    return false;
}

}

// Sets every member, so callers can use each function without testing for an empty one. Nothing is
// captured or observed until a function is called.
CapturePlatform desktop_capture_platform()
{
    CapturePlatform platform;
    platform.start_frames = start_display_frames;
    platform.pointer_observer = [] { return platform::make_pointer_observer(); };
    platform.focused_text_reader = [] { return platform::make_focused_text_reader(); };
    platform.lookup = [](const platform::AxTarget& target) { return platform::lookup_ax_element(target); };
    platform.foreground_app = [] { return platform::foreground_app_info(); };
    platform.screenshot = screenshot_of;
    platform.cursor_position = [] { return platform::display_server().cursor_position(); };
    platform.own_window_at = own_window_at;
    platform.recognize = [](std::string_view image) { return screenshots::recognize_image_text(image); };
    platform.own_pid = uint32_t(::getpid());
    return platform;
}

}
