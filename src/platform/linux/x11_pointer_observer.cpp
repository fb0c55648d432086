#include "platform/linux/x11_pointer_observer.h"

#include "core/app_error.h"
#include "platform/linux/x11_event_wait.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <deque>
#include <vector>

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
        read_button_mapping();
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
        // Every client hears of a new mapping, asked for or not.
        if (event.type == MappingNotify && event.xmapping.request == MappingPointer) {
            read_button_mapping();
            return;
        }
        if (event.type != GenericEvent || event.xcookie.extension != m_xi_opcode)
            return;
        if (!XGetEventData(m_display, &event.xcookie))
            return;
        int type = event.xcookie.evtype;
        if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // Raw events carry the physical button: a left-handed mapping makes the right one 1.
            int button = logical_button(raw->detail);
            if (button == 1 || button == 3) {
                auto [x, y] = pointer_position();
                m_ready.push_back({ type == XI_RawButtonPress, uint8_t(button == 1 ? 0 : 1), x, y });
            }
        }
        XFreeEventData(m_display, &event.xcookie);
    }

    // The user's button mapping (a left-handed one swaps 1 and 3), as the X server applies it to
    // every other pointer event.
    void read_button_mapping()
    {
        unsigned char map[256] = {};
        int count = XGetPointerMapping(m_display, map, int(sizeof map));
        m_mapping.assign(map, map + std::clamp(count, 0, int(sizeof map)));
    }

    int logical_button(int physical) const
    {
        if (physical >= 1 && size_t(physical) <= m_mapping.size())
            return m_mapping[size_t(physical) - 1];
        return physical;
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
    // Logical button of each physical one, from 1.
    std::vector<unsigned char> m_mapping;
};

}

std::unique_ptr<PointerObserver> make_pointer_observer()
{
    return std::make_unique<X11PointerObserver>();
}

}
