#pragma once

#include "platform/global_shortcuts.h"

#include <memory>
#include <string>

namespace tovrenic::platform {

// Whether the desktop portal on the session bus offers org.freedesktop.portal.GlobalShortcuts
// (KDE Plasma does; GNOME 43 and the wlroots portal do not). Asked once per process.
bool portal_offers_global_shortcuts();

// The trigger the portal is asked for, in the shortcut form of the desktop's settings: modifiers
// "CTRL", "ALT", "SHIFT", "LOGO" and the key's keysym name, joined by "+" ("CTRL+SHIFT+a").
std::string portal_trigger(const Accelerator& accelerator);

// Global shortcuts through the desktop portal's GlobalShortcuts interface, on a D-Bus connection
// of their own: every registration binds the whole set again in a new session, since the portal
// binds a session's shortcuts once. The desktop may let the person confirm or change the keys in
// its own settings. A thread named "global-shortcut" receives the Activated and Deactivated
// signals and hands them to the handler as presses and releases.
class PortalGlobalShortcuts final : public GlobalShortcuts {
public:
    // Throws AppError when the session bus cannot be reached.
    explicit PortalGlobalShortcuts(Handler handler);
    ~PortalGlobalShortcuts() override;

    bool register_shortcut(const Accelerator& accelerator) override;
    void unregister_all() override;

private:
    struct Portal;
    std::unique_ptr<Portal> m_portal;
};

}
