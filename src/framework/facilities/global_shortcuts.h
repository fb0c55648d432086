#pragma once

#include "framework/facilities/facility.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tovrenic::framework {

enum class ShortcutState { Pressed, Released };

// System-wide accelerators ("Ctrl+Shift+2"). The handler runs on the main thread.
class GlobalShortcuts : public Facility {
public:
    using Handler = std::function<void(Application&, const std::string& accelerator, ShortcutState)>;

    std::string_view name() const override { return "global-shortcut"; }
    // Throws AppError when the system refuses the accelerator (taken by another program).
    virtual void register_shortcut(const std::string& accelerator) = 0;
    virtual void unregister(const std::string& accelerator) = 0;
    virtual void unregister_all() = 0;
    virtual bool is_registered(const std::string& accelerator) const = 0;
};

// Records registrations; a driver presses a shortcut with press(). For hosts without a desktop.
class VirtualGlobalShortcuts : public GlobalShortcuts {
public:
    explicit VirtualGlobalShortcuts(Handler handler);
    void attach(Application& app, const core::Json& settings) override;
    void register_shortcut(const std::string& accelerator) override;
    void unregister(const std::string& accelerator) override;
    void unregister_all() override;
    bool is_registered(const std::string& accelerator) const override;
    std::vector<std::string> registered() const;
    // Runs the handler on the main thread, as a real press would.
    void press(const std::string& accelerator);

private:
    Handler m_handler;
    Application* m_app { nullptr };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_registered;
};

}
