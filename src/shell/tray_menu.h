#pragma once

#include "core/json.h"
#include "framework/facilities/tray.h"
#include "shell/shortcut_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrenic::shell {

// One row of the tray menu, as the tray shows it.
using TrayMenuEntry = framework::TrayMenuItem;
using TrayMenu = std::vector<TrayMenuEntry>;

enum class RecentCaptureKind { Screenshot, Video, Gif, Studio };

struct RecentCaptureEntry {
    std::string id;
    RecentCaptureKind kind = RecentCaptureKind::Screenshot;
    std::string path;
    std::string title;
};

// Everything the menu shows, copied before it is built.
struct TrayMenuState {
    // The organization uploads go to, or "Personal"; nothing when signed out or without organizations.
    std::optional<std::string> upload_target;
    // Nothing before the shortcuts are loaded: the rows then show no accelerators.
    std::optional<ShortcutSettings> shortcuts;
    // Newest first, only captures whose file still exists.
    std::vector<RecentCaptureEntry> recent_captures;
};

TrayMenu build_tray_menu(const TrayMenuState& state);

// What picking a row does.
struct TrayDoNothing { };
struct TrayQuit { };
struct TrayOpenSettings {
    std::string section;
};
// Opens the settings at "about" and then checks for an update.
struct TrayCheckForUpdates { };
struct TrayOpenLibrary { };
// Shows the recorder bar (not a toggle) in `mode`, or as it was when there is none.
struct TrayShowRecorder {
    std::optional<std::string> mode;
};
struct TrayReopenCapture {
    std::string id;
};
struct TrayRunShortcut {
    ShortcutAction action;
};

using TrayAction = std::variant<TrayDoNothing, TrayQuit, TrayOpenSettings, TrayCheckForUpdates, TrayOpenLibrary,
    TrayShowRecorder, TrayReopenCapture, TrayRunShortcut>;

TrayAction tray_action_for_id(std::string_view id);
// Whether `id` names one of the tray's actions (what the running copy answers ActivateAction for).
bool is_tray_action(std::string_view id);

// The payload of "open-settings".
core::Json settings_section_payload(std::string_view section);

// Rebuilds can run on several threads at once. Each takes a ticket before it reads the state it
// shows; a finished menu is put up only when no rebuild that started later has put up its own, so
// the menu never goes back to older state.
class TrayMenuRebuilds {
public:
    uint64_t begin();
    // Runs `apply` (under this object's lock, so menus go up in ticket order) unless a later
    // ticket's menu is up already; true when it ran.
    bool finish(uint64_t ticket, const std::function<void()>& apply);

private:
    std::mutex m_mutex;
    std::atomic<uint64_t> m_issued = 0;
    uint64_t m_applied = 0;
};

// Reads the state, builds the menu and hands it to `set_menu`. A failure leaves the menu that is up
// and is written to standard error.
void rebuild_tray_menu(TrayMenuRebuilds& rebuilds, const std::function<TrayMenuState()>& read_state,
    const std::function<void(const TrayMenu&)>& set_menu);

}
