/*
 * Keeps one hook for the whole process and calls it at named steps; an atomic flag lets a step
 * without a hook skip the lock.
 */
#include "core/step_points.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tovrenic::core {

namespace {

std::mutex g_hook_lock;
std::shared_ptr<const StepHook> g_hook;
std::atomic<bool> g_hooked { false };

}

void set_step_hook(StepHook hook)
{
    std::lock_guard guard(g_hook_lock);
    g_hook = hook ? std::make_shared<const StepHook>(std::move(hook)) : nullptr;
    g_hooked = g_hook != nullptr;
}

void pass_step(std::string_view step)
{
    if (!g_hooked.load(std::memory_order_relaxed))
        return;
    // Called outside the lock through its own reference, so a hook may replace itself without
    // deadlock or being destroyed while it runs.
    std::shared_ptr<const StepHook> hook;
    {
        std::lock_guard guard(g_hook_lock);
        hook = g_hook;
    }
    if (hook)
        (*hook)(step);
}

}
