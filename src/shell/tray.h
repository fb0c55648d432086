#pragma once

#include "framework/application.h"
#include "shell/tray_menu.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::shell {

inline constexpr std::string_view kTrayIconId = "tovrenic";
inline constexpr std::string_view kTrayTitle = "Tovrenic";
// The icon's name in the icon theme (`./dev install` puts it there) and what screen readers say
// of it. A build that is not installed writes its picture under that name into the cache
// folder's "icons" for the desktop to read.
inline constexpr std::string_view kTrayIconName = "tovrenic-tray";
inline constexpr std::string_view kTrayIconDescription = "Tovrenic: record the screen, take screenshots";
inline constexpr std::string_view kOpenSettingsEvent = "open-settings";
inline constexpr std::string_view kRecentCapturesChangedEvent = "recent-captures-changed";

// The organization uploads go to, shown at the top of the tray menu; empty when signed out or
// without organizations. The account state writes it.
class UploadTargetLabel {
public:
    std::optional<std::string> text() const;
    void set_text(std::optional<std::string> text);

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
};

// The tray icon once it is up; rebuilds of its menu go through it, so the newest one wins.
struct TrayIcon {
    TrayMenuRebuilds rebuilds;
    // The menu last put up, for the main window to offer where the desktop shows no icon.
    std::mutex menu_mutex;
    TrayMenu menu;
};

// The picture of the icon: a 44 x 44 RGBA PNG, a black rounded frame with a dot in it.
std::string_view tray_icon_png();

// Creates the UploadTargetLabel when it is missing, builds the menu, rebuilds it on every
// "recent-captures-changed" and puts up the icon with it. On a host without a tray there is no
// icon. Throws AppError when the icon cannot be made.
void build_tray_icon(framework::Application& app);

// Builds the menu afresh from the upload target, the shortcuts and the recent captures and puts it
// up; nothing before the icon exists. Runs on any thread; a failure leaves the menu that is up.
void rebuild_tray_menu(framework::Application& app);

// What picking a menu row does; on the main thread. Failures are dropped.
void on_tray_menu_event(framework::Application& app, const std::string& id);

// What the main window shows of the tray: {"shown": whether the desktop shows the icon (null until
// it has answered), "menu": the rows of the menu last put up}. The main window hears
// "tray-status" {shown} each time the desktop's answer changes.
core::Json tray_status(framework::Application& app);
// A row of the tray menu picked in the main window: as a pick in the tray.
core::Json pick_tray_row(framework::Application& app, const std::string& id);
// Quits, as the tray's "Quit Tovrenic" does.
core::Json quit_app(framework::Application& app);

inline constexpr std::string_view kTrayStatusEvent = "tray-status";

// Shows the library window and sends "open-settings" {section} to it alone.
void open_settings_section(framework::Application& app, std::string_view section);

}
