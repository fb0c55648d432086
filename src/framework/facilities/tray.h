#pragma once

#include "framework/facilities/facility.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::framework {

// One row of a tray menu.
struct TrayMenuItem {
    enum class Kind { Item, Separator, Submenu };

    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    // "CmdOrCtrl+Shift+Digit2"; text that is not an accelerator leaves the row without one.
    std::optional<std::string> accelerator;
    bool enabled = true;
    std::vector<TrayMenuItem> children;

    bool operator==(const TrayMenuItem&) const = default;
};

// How the tray icon looks: a name in the desktop's icon theme, the description screen readers give
// for it, and a folder holding a picture under that name (`<name>.png`) for a desktop whose theme
// lacks it (an uninstalled build); an empty folder for none.
struct TrayIconLook {
    std::string icon_name;
    std::string description;
    std::string fallback_folder;

    bool operator==(const TrayIconLook&) const = default;
};

// The program's icon in the desktop's status area and its menu. Requests may come from any
// thread; the host carries them out on the main thread. Picks reach the handler on the main thread.
class Tray : public Facility {
public:
    using PickHandler = std::function<void(Application&, const std::string& id)>;

    std::string_view name() const override { return "tray"; }
    // Puts up the icon once. Throws AppError when the icon cannot be made.
    virtual void create(const std::string& id, const std::string& title, const TrayIconLook& look) = 0;
    // Replaces the whole menu; does nothing before create.
    virtual void set_menu(const std::vector<TrayMenuItem>& menu) = 0;
    // Whether the desktop shows the icon (a status-notifier host is there); nothing until the
    // desktop has answered. Any thread.
    virtual std::optional<bool> shown() const = 0;
    // Called on the main thread each time the desktop's answer changes; set before create.
    void on_shown_changed(std::function<void(bool shown)> handler) { m_shown_changed = std::move(handler); }

protected:
    void tell_shown_changed(bool shown) const
    {
        if (m_shown_changed)
            m_shown_changed(shown);
    }

private:
    std::function<void(bool)> m_shown_changed;
};

// Keeps the menu it was given; a driver picks a row with pick(). For hosts without a desktop.
class RecordingTray : public Tray {
public:
    explicit RecordingTray(PickHandler on_pick);
    void attach(Application& app, const core::Json& settings) override;
    void create(const std::string& id, const std::string& title, const TrayIconLook& look) override;
    void set_menu(const std::vector<TrayMenuItem>& menu) override;
    // The driver stands in for the desktop: the icon counts as shown once it is created.
    std::optional<bool> shown() const override;
    bool created() const;
    // What create was given: the id, the title, and the icon's name, description and fallback folder.
    std::vector<std::string> icon() const;
    std::vector<TrayMenuItem> menu() const;
    // Runs the handler on the main thread, as a real pick would.
    void pick(const std::string& id);

private:
    PickHandler m_on_pick;
    Application* m_app { nullptr };
    mutable std::mutex m_mutex;
    bool m_created { false };
    std::vector<std::string> m_icon;
    std::vector<TrayMenuItem> m_menu;
};

}
