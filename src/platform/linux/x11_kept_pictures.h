#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <set>
#include <thread>

namespace tovrenic::platform::x11 {

// Has the server keep the picture of every window off-screen (Composite's automatic redirection,
// on a connection of its own) while one of this process's top-level windows is on the screen: a
// read paints those windows over with the pictures of what lies beneath them, so while none is
// shown there is nothing to paint over, and no picture is kept. A thread of its own follows our
// windows as they map and unmap. While the pictures have been kept for a moment, the windows have
// painted them, and one-picture reads paint over our windows as running captures do instead of
// taking them off the screen. Nothing happens on a server without Composite.
class LastingWindowPictures {
public:
    LastingWindowPictures();
    ~LastingWindowPictures();
    LastingWindowPictures(const LastingWindowPictures&) = delete;
    LastingWindowPictures& operator=(const LastingWindowPictures&) = delete;

private:
    void run();
    // Takes one event of the root's children into account.
    void follow(const XEvent& event);
    // Keeps the pictures while one of ours is shown; gives the redirection back when none is.
    void keep_while_ours_shown();

    Display* m_display = nullptr;
    Window m_root = 0;
    int m_wake[2] = { -1, -1 };
    std::atomic<bool> m_stop { false };
    bool m_redirected = false;
    // The root's children that hold one of our windows and are on the screen.
    std::set<Window> m_ours_shown;
    std::thread m_thread;
};

// True when a LastingWindowPictures has kept the windows' pictures for long enough that every
// window has painted its own since.
bool window_pictures_kept();

}
