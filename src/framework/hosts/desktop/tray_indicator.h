#pragma once

#include "framework/facilities/tray.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::framework {

using IndicatorMenuItem = TrayMenuItem;

// The program's icon in the desktop's status area, as a StatusNotifierItem (Ayatana AppIndicator)
// with a GTK menu. Made, used and destroyed on the GTK main thread. Where no status-notifier host
// runs, nothing is shown and everything else goes on working.
class TrayIndicator {
public:
    // `title` is what the host shows for the icon; the look's fallback folder is offered to the
    // host only when GTK's icon theme has no icon of that name. `on_pick` gets the id of each row
    // the user picks, on the main thread.
    TrayIndicator(const std::string& id, const std::string& title, const TrayIconLook& look,
        std::function<void(const std::string& id)> on_pick);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // Replaces the whole menu.
    void set_menu(const std::vector<IndicatorMenuItem>& menu);

    // True while a status-notifier host shows the icon.
    bool shown() const;

    // Whether a status-notifier host is there to show the icon, as the desktop's watcher
    // (org.kde.StatusNotifierWatcher) tells: false without a watcher, nothing until it has answered.
    std::optional<bool> host_present() const;
    // Called on the main thread each time that answer changes.
    void on_host_changed(std::function<void(bool present)> handler);

    // The GtkMenu now attached, for tests.
    void* gtk_menu() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
