#include "shell/platform_info.h"

#include "platform/desktop_window_choice.h"
#include "platform/global_shortcuts.h"
#include "platform/platform_kind.h"

namespace tovrenic::shell {

core::Json platform_info()
{
    core::Json info = {
        { "os", "linux" },
        { "features",
            {
                { "recording", true },
                { "screenshots", true },
                { "scrollCapture", true },
                { "textRecognition", true },
                { "localTranscription", true },
                { "keystrokes", true },
                { "sopCapture", true },
            } },
    };
    // The page says there what a Wayland desktop keeps from the program.
    if (platform::wayland_session()) {
        info["session"] = "wayland";
        // Through the desktop portal's GlobalShortcuts where it offers them, else through Xwayland.
        info["shortcuts"] = platform::shortcuts_through_portal() ? "portal" : "xwayland";
        // Windows of Wayland programs chosen in the portal's own dialog where it shares windows;
        // else only the windows of X11 programs, through Xwayland.
        info["windows"] = platform::desktop_chooses_windows() ? "portal" : "xwayland";
    }
    return info;
}

}
