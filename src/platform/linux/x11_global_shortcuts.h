#pragma once

#include "platform/global_shortcuts.h"

#include <memory>

namespace tovrenic::platform {

// Passive key grabs on the root window, over a connection of its own. Each shortcut is grabbed
// with every combination of Caps Lock, Num Lock and Scroll Lock, so those locks never hide it.
// A thread named "global-shortcut" reads the connection and hands presses and releases to the
// handler; a key held down calls it once, not once per auto-repeat.
class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    explicit X11GlobalShortcuts(Handler handler);
    ~X11GlobalShortcuts() override;

    bool register_shortcut(const Accelerator& accelerator) override;
    void unregister_all() override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

}
