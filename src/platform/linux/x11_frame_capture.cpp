#include "platform/linux/x11_frame_capture.h"

#include "core/app_error.h"
#include "core/thread_name.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_screen_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace tovrenic::platform::x11 {

namespace {

constexpr const char* kWindowGone = "That window is no longer open.";
constexpr const char* kNoPicture = "The display server did not return the picture";

class X11FrameCapture final : public FrameCapture {
public:
    X11FrameCapture(Display* display, const CaptureTarget& target, PixelSize size, uint32_t fps, bool with_pointer,
        std::vector<WindowId> hidden)
        : m_display(display)
        , m_target(target)
        , m_slot(std::make_shared<FrameSlot>(size.width, size.height))
        , m_interval(std::chrono::nanoseconds(1'000'000'000 / std::max<uint32_t>(fps, 1)))
    {
        int event_base = 0;
        int error_base = 0;
        m_fixes = with_pointer && XFixesQueryExtension(display, &event_base, &error_base);
        if (m_fixes) {
            int major = 2;
            int minor = 0;
            XFixesQueryVersion(display, &major, &minor);
        }
        m_reader->keep_window_pictures();
        if (XShmQueryExtension(display)) {
            // Frames in shared memory: the server writes the screen into the very buffer the encoder reads.
            m_slot->pool().set_allocator([display, size](size_t) -> std::unique_ptr<FrameMemory> {
                return ShmFrameMemory::attach(display, int(size.width), int(size.height));
            });
        }
        m_hidden = std::move(hidden);
        m_thread = std::thread([this] { run(); });
    }

    ~X11FrameCapture() override
    {
        m_stop.store(true);
        m_thread.join();
        // Frames still read elsewhere keep their memory; no new one is made on this connection.
        m_slot->pool().set_allocator({});
        m_reader.reset();
        QuietDisplays::shared().remove(m_display);
        XCloseDisplay(m_display);
    }

    std::shared_ptr<FrameSlot> slot() const override { return m_slot; }
    bool can_hide_windows() const override { return m_reader->can_hide_windows(); }

    void hide_windows(std::vector<WindowId> windows) override
    {
        std::lock_guard lock(m_hidden_mutex);
        m_hidden = std::move(windows);
    }

private:
    void run()
    {
        core::set_current_thread_name("screen-capture");
        using namespace std::chrono;
        // Reads start this long before the recorder takes the picture: the longest recent read, which
        // then fades, and a margin for the thread to be woken.
        constexpr auto kWakeMargin = milliseconds(3);
        nanoseconds lead = milliseconds(5);
        auto next = steady_clock::now();
        while (!m_stop.load()) {
            auto begun = steady_clock::now();
            m_slot->set_reading(true);
            auto error = capture_one();
            m_slot->set_reading(false);
            if (error)
                m_slot->report_error(*error);
            auto now = steady_clock::now();
            lead = std::max<nanoseconds>(now - begun, lead * 15 / 16);
            if (auto reading = m_slot->next_reading(now, lead + kWakeMargin)) {
                next = *reading;
            } else {
                next += m_interval;
                if (next < now)
                    next = now;
            }
            std::this_thread::sleep_until(next);
        }
    }

    // The desktop rectangle to read this frame, before it is cut to the screen.
    std::optional<Box> source_box()
    {
        const auto& monitor = m_target.monitor;
        if (m_target.kind == CaptureTarget::Kind::Window) {
            auto bounds = window_frame_bounds(m_target.window);
            if (!bounds)
                return std::nullopt;
            return Box { bounds->left, bounds->top, bounds->right, bounds->bottom };
        }
        if (m_target.crop) {
            const auto& crop = *m_target.crop;
            int left = monitor.left + int(crop.x);
            int top = monitor.top + int(crop.y);
            return Box { left, top, left + int(crop.width), top + int(crop.height) };
        }
        return Box { monitor.left, monitor.top, monitor.right, monitor.bottom };
    }

    std::optional<std::string> capture_one()
    {
        auto box = source_box();
        if (!box)
            return std::string(kWindowGone);
        auto frame = m_slot->pool().acquire();
        if (!frame) {
            // Every buffer waits to be encoded: this picture is left out rather than memory grown.
            m_slot->count_missed();
            return std::nullopt;
        }
        // A box of the frame's size is drawn straight into the frame; any other is read at its own
        // size and scaled into it.
        bool direct = uint32_t(box->width()) == frame->width() && uint32_t(box->height()) == frame->height();
        SourcePicture& picture = direct ? m_frame_picture : m_picture;
        if (direct) {
            auto* memory = dynamic_cast<ShmFrameMemory*>(&frame->memory());
            picture.draw_into(*box, frame->pixels().data(), memory ? memory->image() : nullptr);
        }
        if (m_target.kind == CaptureTarget::Kind::Window && m_reader->can_hide_windows()) {
            auto read = read_own_picture(picture, *box);
            if (read == OwnPicture::Gone)
                return std::string(kWindowGone);
            // Minimised or unmapped: the recording keeps the window's last picture.
            if (read == OwnPicture::NotShown)
                return std::nullopt;
        } else {
            std::vector<WindowId> hidden;
            {
                std::lock_guard lock(m_hidden_mutex);
                hidden = m_hidden;
            }
            if (!m_reader->read(picture, *box, hidden))
                return std::string(kNoPicture);
        }
        draw_cursor(picture);
        if (!direct)
            scale_bgra_nearest(picture.pixels, size_t(picture.box.width()) * 4, uint32_t(picture.box.width()),
                uint32_t(picture.box.height()), frame->pixels(), frame->width(), frame->height());
        m_slot->publish(std::move(frame));
        return std::nullopt;
    }

    enum class OwnPicture { Read, NotShown, Gone };

    // Reads the recorded window's own off-screen picture (its top-level frame, kept by the
    // server since the capture started), so that windows over it never reach the recording.
    // `box` is the window's place on the desktop, which the picture takes.
    OwnPicture read_own_picture(SourcePicture& picture, const Box& box)
    {
        auto frame = top_level_frame(m_display, Window(m_target.window));
        if (!frame)
            return OwnPicture::Gone;
        // Covered when the capture started, its picture holds the windows over it until it repaints.
        m_reader->wait_for_repaint_of(WindowId(*frame));
        XWindowAttributes attributes;
        // The window itself first: a window manager takes it off the screen before its frame,
        // and the frame's picture in between is empty.
        if (!XGetWindowAttributes(m_display, Window(m_target.window), &attributes))
            return OwnPicture::Gone;
        if (attributes.map_state != IsViewable)
            return OwnPicture::NotShown;
        if (!XGetWindowAttributes(m_display, *frame, &attributes))
            return OwnPicture::Gone;
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly || !attributes.visual)
            return OwnPicture::NotShown;
        Box frame_box = window_box(attributes);
        Box part = intersect(frame_box, box);
        if (part.empty())
            return OwnPicture::NotShown;
        Pixmap pixmap = XCompositeNameWindowPixmap(m_display, *frame);
        XImage* image = XGetImage(m_display, pixmap, part.left - frame_box.left, part.top - frame_box.top,
            unsigned(part.width()), unsigned(part.height()), AllPlanes, ZPixmap);
        XFreePixmap(m_display, pixmap);
        if (!image)
            return OwnPicture::NotShown; // unmapped between the two requests
        if (picture.box != box || !picture.has_pixels())
            picture.reset(box);
        else if (part != box)
            picture.fill_black(box);
        picture.copy(image, part,
            { attributes.visual->red_mask, attributes.visual->green_mask, attributes.visual->blue_mask });
        XDestroyImage(image);
        return OwnPicture::Read;
    }

    void draw_cursor(SourcePicture& picture)
    {
        if (!m_fixes)
            return;
        XFixesCursorImage* cursor = XFixesGetCursorImage(m_display);
        if (!cursor)
            return;
        picture.draw_cursor(*cursor);
        XFree(cursor);
    }

    Display* m_display;
    CaptureTarget m_target;
    std::shared_ptr<FrameSlot> m_slot;
    std::chrono::nanoseconds m_interval;
    bool m_fixes = false;
    std::unique_ptr<ScreenPictureReader> m_reader = std::make_unique<ScreenPictureReader>(m_display);
    // A picture of another size than the frames, scaled into each frame.
    SourcePicture m_picture;
    // A picture drawn into the frame being filled.
    SourcePicture m_frame_picture;
    std::mutex m_hidden_mutex;
    std::vector<WindowId> m_hidden;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

std::string display_name()
{
    const char* name = std::getenv("DISPLAY");
    return name && *name ? name : "no DISPLAY is set";
}

}

std::unique_ptr<FrameCapture> start_frame_capture(
    const CaptureTarget& target, PixelSize size, uint32_t fps, bool with_pointer, std::vector<WindowId> hidden)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::string reason = "the X server cannot be reached (" + display_name() + ")";
        if (target.kind == CaptureTarget::Kind::Window)
            throw core::AppError("Could not capture that window (" + reason + "). Choose it again.");
        throw core::AppError("Could not capture that display: " + reason);
    }
    QuietDisplays::shared().add(display);
    try {
        return std::make_unique<X11FrameCapture>(display, target, size, fps, with_pointer, std::move(hidden));
    } catch (const std::system_error& error) {
        QuietDisplays::shared().remove(display);
        XCloseDisplay(display);
        throw core::AppError(std::string("Could not start screen capture: ") + error.what());
    }
}

std::optional<PointerButtons> pointer_buttons()
{
    auto& x = X11Connection::shared();
    auto lock = x.lock();
    if (!x.display())
        return std::nullopt;
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x.display(), x.root(), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    // The mask names logical buttons: a left-handed mapping already makes the right button number 1.
    return PointerButtons { (mask & Button1Mask) != 0, (mask & Button3Mask) != 0 };
}

}
