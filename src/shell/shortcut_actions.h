#pragma once

#include "framework/application.h"
#include "framework/facilities/global_shortcuts.h"
#include "shell/shortcut_settings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrenic::shell {

// Sent to every window with {action, immediate}; the recorder bar's page arms, confirms or runs it.
inline constexpr std::string_view kGlobalShortcutEvent = "global-shortcut";

// Carries out one of the ten actions, for a global shortcut and for its tray row alike; runs on the
// main thread and absorbs every failure. The recorder-bar actions need the bar: when it cannot be
// made they do nothing. A running recording, or captureImmediately, makes them immediate: the bar is
// then left as it is and the page runs the action at once.
void run_shortcut_action(framework::Application& app, ShortcutAction action);

// The global-shortcut facility's handler: a press of one of the program's registered hot keys runs
// its action; releases and keys that are not (or no longer) registered do nothing.
void on_global_shortcut(framework::Application& app, const std::string& accelerator, framework::ShortcutState state);

// The "sop-finish" threads that finish guide captures. Threads that have ended are joined whenever a
// new one starts, so the main thread never waits on a finish; the rest are joined when the object
// goes at exit.
class GuideCaptureFinisher {
public:
    GuideCaptureFinisher() = default;
    ~GuideCaptureFinisher();
    GuideCaptureFinisher(const GuideCaptureFinisher&) = delete;
    GuideCaptureFinisher& operator=(const GuideCaptureFinisher&) = delete;

    // Throws std::system_error when the thread cannot be started.
    void start(std::function<void()> finish);

private:
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    std::mutex m_mutex;
    std::vector<Run> m_runs;
};

}
