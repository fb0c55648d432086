#include "recording/own_windows.h"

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
    for (auto id : windows.top_level_windows()) {
        if (std::find(m_hidden.begin(), m_hidden.end(), id) != m_hidden.end())
            continue;
        if (std::find(m_others.begin(), m_others.end(), id) != m_others.end())
            continue;
        if (!windows.window_traits(id).own_process) {
            m_others.push_back(id);
            continue;
        }
        if (m_keep_camera_visible && windows.window_title(id) == "Camera")
            continue;
        m_hidden.push_back(id);
        added = true;
    }
    return added;
}

}
