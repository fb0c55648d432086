#pragma once

#include <functional>

namespace tovrenic::framework {

// The host's event loop on the main thread.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Queues work to run on the main thread after the current work has returned.
    virtual void post(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;
    // Ends the loop; run answers the code.
    virtual void quit(int exit_code) = 0;
};

}
