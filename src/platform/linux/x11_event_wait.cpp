/*
 * Sleeps in poll on the X connection's socket, with a timeout worked out from the deadline; events
 * already in Xlib's own queue do not wake it.
 */
#include "platform/linux/x11_event_wait.h"

#include <cerrno>
#include <poll.h>

namespace tovrenic::platform::x11 {

bool wait_for_x_input(Display* display, std::chrono::steady_clock::time_point deadline)
{
    // Cut to whole milliseconds: with 0.9 ms left the count is 0 and no poll is made.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd fd { ConnectionNumber(display), POLLIN, 0 };
    int ready = ::poll(&fd, 1, int(left.count()));
    if (ready < 0 && errno != EINTR)
        return false;
    if (fd.revents & (POLLERR | POLLHUP)) {
        // Nothing more will come; wait out the time like an idle device.
        ::poll(nullptr, 0, int(left.count()));
        return false;
    }
    return true;
}

}
