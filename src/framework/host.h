#pragma once

#include "framework/events.h"
#include "framework/facilities/clipboard.h"
#include "framework/facilities/file_dialogs.h"
#include "framework/facilities/file_drag.h"
#include "framework/facilities/global_shortcuts.h"
#include "framework/facilities/tray.h"
#include "framework/main_loop.h"
#include "framework/windows.h"

#include <memory>
#include <string_view>

namespace tovrenic::framework {

class Application;

// A way of showing the program's pages: real windows (the desktop host) or pages served to a
// browser (the browser host). The core decides; the host carries out and delivers.
class Host : public MainLoop, public WindowBackend, public EventSink {
public:
    virtual std::string_view name() const = 0;
    // The operating-system name pages see as `__TOVRENIC__.os`.
    virtual std::string_view os_name() const { return "linux"; }

    virtual std::unique_ptr<Clipboard> make_clipboard() = 0;
    virtual std::unique_ptr<FileDialogs> make_file_dialogs() = 0;
    virtual std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GlobalShortcuts::Handler handler) = 0;
    virtual std::unique_ptr<Tray> make_tray(Tray::PickHandler on_pick)
    {
        return std::make_unique<RecordingTray>(std::move(on_pick));
    }
    virtual std::unique_ptr<FileDrag> make_file_drag() { return std::make_unique<RecordingFileDrag>(); }

    // Called once when the application is built, before any window exists.
    virtual void attach(Application& app) = 0;
    // Runs the event loop on the calling (main) thread until quit; calls app.loop_ready() first.
    virtual int run_loop() = 0;
};

}
