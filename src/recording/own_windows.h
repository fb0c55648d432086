#pragma once

#include "platform/frame_capture.h"
#include "platform/window.h"

#include <vector>

namespace tovrenic::recording {

// Keeps this program's own top-level windows (recorder bar, masks, main window, pickers) out of a
// recording: X11 cannot exclude a window from screen capture, so the capture paints them over with
// what lies beneath. Windows of other programs are never touched.
class OwnWindowHiding {
public:
    // In quick recordings the camera bubble, titled exactly "Camera", stays in the picture. A window
    // without a title is given one more look to take its title (a window only just made may not
    // carry it yet); untitled then (a popup, a menu), it is hidden.
    explicit OwnWindowHiding(bool keep_camera_visible)
        : m_keep_camera_visible(keep_camera_visible)
    {
    }

    // Adds the own windows opened since the last call and hands the whole list to the capture.
    void update(platform::FrameCapture& capture);
    // Adds the own windows opened since the last call; true when there were any.
    bool look_again();

    const std::vector<platform::WindowId>& hidden() const { return m_hidden; }

private:
    bool m_keep_camera_visible;
    std::vector<platform::WindowId> m_hidden;
    std::vector<platform::WindowId> m_untitled;
};

}
