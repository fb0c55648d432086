#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace tovrenic::shell {

inline constexpr std::string_view kClosingText = "Tovrenic is closing, so the command was not run.";

// Counts the async command tasks that run, so that the application is torn down only after they
// ended. Once closed it admits none.
class CommandTasks {
public:
    // False once closed; otherwise the task counts as running until leave().
    bool enter();
    void leave();
    // Closes, then waits up to `limit` for the running tasks to end. False when some still run.
    bool drain(std::chrono::milliseconds limit);
    size_t running() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    size_t m_running = 0;
    bool m_closed = false;
};

// The tasks of the program's dispatcher.
CommandTasks& command_tasks();

}
