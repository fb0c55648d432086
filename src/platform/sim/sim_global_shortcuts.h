#pragma once

#include "platform/global_shortcuts.h"

#include <mutex>
#include <set>

namespace tovrenic::platform {

// Hot keys held in memory. Tests press them by id and can mark keys as held by another program.
class SimGlobalShortcuts final : public GlobalShortcuts {
public:
    explicit SimGlobalShortcuts(Handler handler);

    bool register_shortcut(const Accelerator& accelerator) override;
    void unregister_all() override;

    void hold_elsewhere(uint32_t id);
    std::set<uint32_t> registered() const;

    // Calls the handler on the calling thread, as the system would, when `id` is registered.
    void press(uint32_t id);
    void release(uint32_t id);

private:
    void deliver(uint32_t id, ShortcutState state);

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::set<uint32_t> m_registered;
    std::set<uint32_t> m_held_elsewhere;
};

}
