#include "platform/linux/x11_pointer_observer.h"

#include "core/app_error.h"
#include "platform/linux/x11_event_wait.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <deque>

namespace tovrenic::platform::x11 {

namespace {

// Raw button events of every pointer on the root window; their positions are read from the
// server when they arrive.
class X11PointerObserver final : public PointerObserver {
public:
    X11PointerObserver()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            throw core::AppError("Could not observe the mouse: no X server can be reached.");
        int event = 0;
        int error = 0;
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(m_display, "XInputExtension", &m_xi_opcode, &event, &error)
            || XIQueryVersion(m_display, &major, &minor) != Success || major < 2) {
            XCloseDisplay(m_display);
            throw core::AppError("Could not observe the mouse: the X server has no XInput 2.");
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XSync(m_display, False);
    }

    ~X11PointerObserver() override { XCloseDisplay(m_display); }

    std::optional<PointerButtonEvent> next(std::chrono::milliseconds timeout) override
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                handle(event);
            }
            if (!m_ready.empty()) {
                auto first = m_ready.front();
                m_ready.pop_front();
                return first;
            }
            if (!wait_for_x_input(m_display, deadline))
                return std::nullopt;
        }
    }

private:
    void handle(XEvent& event)
    {
        if (event.type != GenericEvent || event.xcookie.extension != m_xi_opcode)
            return;
        if (!XGetEventData(m_display, &event.xcookie))
            return;
        int type = event.xcookie.evtype;
        if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // Master devices report logical buttons: a left-handed mapping already makes the right one 1.
            int button = raw->detail;
            if (button == 1 || button == 3) {
                auto [x, y] = pointer_position();
                m_ready.push_back({ type == XI_RawButtonPress, uint8_t(button == 1 ? 0 : 1), x, y });
            }
        }
        XFreeEventData(m_display, &event.xcookie);
    }

    std::pair<int32_t, int32_t> pointer_position()
    {
        Window root = 0;
        Window child = 0;
        int root_x = 0;
        int root_y = 0;
        int window_x = 0;
        int window_y = 0;
        unsigned int mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &root_x, &root_y, &window_x,
            &window_y, &mask);
        return { root_x, root_y };
    }

    Display* m_display = nullptr;
    int m_xi_opcode = 0;
    std::deque<PointerButtonEvent> m_ready;
};

}

std::unique_ptr<PointerObserver> make_pointer_observer()
{
    return std::make_unique<X11PointerObserver>();
}

}
