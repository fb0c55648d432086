#include "recording/own_windows.h"

#include "platform/screen_reader.h"

#include <algorithm>

namespace tovrenic::recording {

void OwnWindowHiding::update(platform::FrameCapture& capture)
{
    if (capture.can_hide_windows() && look_again())
        capture.hide_windows(m_hidden);
}

bool OwnWindowHiding::look_again()
{
    auto& windows = platform::window_server();
    bool added = false;
    std::vector<platform::WindowId> untitled;
    // Also the windows not shown yet and those no window manager lists: they are hidden from the
    // first picture they could be in.
    for (auto id : platform::own_windows()) {
        if (std::find(m_hidden.begin(), m_hidden.end(), id) != m_hidden.end())
            continue;
        if (m_keep_camera_visible) {
            auto title = windows.window_title(id);
            if (title == "Camera")
                continue;
            // A window only just made may not carry its title yet: it is looked at once more.
            if (title.empty() && std::find(m_untitled.begin(), m_untitled.end(), id) == m_untitled.end()) {
                untitled.push_back(id);
                continue;
            }
        }
        m_hidden.push_back(id);
        added = true;
    }
    m_untitled = std::move(untitled);
    return added;
}

}
