#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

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

// Runs `work` on the main thread and answers its result or throws what it threw; on the main
// thread (`on_main`) it runs at once. `post` queues a function onto the main thread. When the
// queued work is dropped without running, the wait throws std::future_error.
template<typename Post, typename F> auto run_on_main_and_wait(bool on_main, Post&& post, F&& work) -> decltype(work())
{
    if (on_main)
        return work();
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // The queued work holds the only reference, so that dropping it breaks the promise.
    post([promise = std::move(promise), work = std::forward<F>(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

}
