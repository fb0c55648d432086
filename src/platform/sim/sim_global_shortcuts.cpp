/*
 * Keeps registered ids and ids held by others in two sets under one mutex, and passes a press or
 * release to the handler only while its id is registered.
 */
#include "platform/sim/sim_global_shortcuts.h"

namespace tovrenic::platform {

SimGlobalShortcuts::SimGlobalShortcuts(Handler handler)
    : m_handler(std::move(handler))
{
}

bool SimGlobalShortcuts::register_shortcut(const Accelerator& accelerator)
{
    std::lock_guard lock(m_mutex);
    // Registering the same id twice fails too, until unregister_all frees it.
    if (m_held_elsewhere.contains(accelerator.id) || m_registered.contains(accelerator.id))
        return false;
    m_registered.insert(accelerator.id);
    return true;
}

void SimGlobalShortcuts::unregister_all()
{
    std::lock_guard lock(m_mutex);
    m_registered.clear();
}

// Affects later registrations only: an id already registered keeps working, and unregister_all
// does not lift the mark.
void SimGlobalShortcuts::hold_elsewhere(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    m_held_elsewhere.insert(id);
}

std::set<uint32_t> SimGlobalShortcuts::registered() const
{
    std::lock_guard lock(m_mutex);
    return m_registered;
}

void SimGlobalShortcuts::press(uint32_t id)
{
    deliver(id, ShortcutState::Pressed);
}

void SimGlobalShortcuts::release(uint32_t id)
{
    deliver(id, ShortcutState::Released);
}

void SimGlobalShortcuts::deliver(uint32_t id, ShortcutState state)
{
    {
        // The lock ends before the handler runs, so the handler may register or unregister
        // shortcuts without deadlock.
        std::lock_guard lock(m_mutex);
        if (!m_registered.contains(id))
            return;
    }
    if (m_handler)
        m_handler(id, state);
}

}
