/*
 * Keeps a list of registered accelerators under a mutex and simulates presses of them. A press
 * reaches the handler only after attach has stored the application, and only through that
 * application's loop, not on the caller's thread.
 */
#include "framework/facilities/global_shortcuts.h"

#include "core/app_error.h"
#include "framework/application.h"

#include <algorithm>

namespace tovrenic::framework {

VirtualGlobalShortcuts::VirtualGlobalShortcuts(Handler handler)
    : m_handler(std::move(handler))
{
}

void VirtualGlobalShortcuts::attach(Application& app, const core::Json&)
{
    m_app = &app;
}

void VirtualGlobalShortcuts::register_shortcut(const std::string& accelerator)
{
    std::lock_guard lock(m_mutex);
    // Accelerators are compared as exact text, so "Ctrl+A" and "ctrl+a" count as two shortcuts.
    if (std::find(m_registered.begin(), m_registered.end(), accelerator) != m_registered.end())
        throw core::AppError("The shortcut " + accelerator + " is already registered.");
    m_registered.push_back(accelerator);
}

void VirtualGlobalShortcuts::unregister(const std::string& accelerator)
{
    std::lock_guard lock(m_mutex);
    // Removing an accelerator that is not registered does nothing.
    std::erase(m_registered, accelerator);
}

void VirtualGlobalShortcuts::unregister_all()
{
    std::lock_guard lock(m_mutex);
    m_registered.clear();
}

bool VirtualGlobalShortcuts::is_registered(const std::string& accelerator) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_registered.begin(), m_registered.end(), accelerator) != m_registered.end();
}

std::vector<std::string> VirtualGlobalShortcuts::registered() const
{
    std::lock_guard lock(m_mutex);
    return m_registered;
}

void VirtualGlobalShortcuts::press(const std::string& accelerator)
{
    // is_registered locks and unlocks by itself, so the mutex is free again before the task is
    // posted.
    if (!m_app || !m_handler || !is_registered(accelerator))
        return;
    // The task captures copies rather than this object, so it does not read the members later.
    // Both states go out in one task, the press first.
    auto* app = m_app;
    auto handler = m_handler;
    app->loop().post([app, handler, accelerator] {
        handler(*app, accelerator, ShortcutState::Pressed);
        handler(*app, accelerator, ShortcutState::Released);
    });
}

}
