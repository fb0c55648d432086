#pragma once

#include "framework/app_context.h"
#include "framework/application.h"
#include "framework/host.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrenic::shell {

// Exit statuses of a start-up that could not finish.
inline constexpr int kExitConfigurationFailed = 101;
inline constexpr int kExitBuildFailed = 101;
inline constexpr int kExitSetupFailed = 1;
inline constexpr int kExitHostFailed = 1;

struct StartOptions {
    std::function<std::unique_ptr<framework::Host>()> make_host;
    std::function<framework::AppContext()> generate_context;
    framework::SetupHook setup;
    framework::RunEventHandler on_run_event;
    // The command line, for a restart; the program starts anew with the same arguments.
    std::vector<std::string> arguments;
};

// Builds the configuration on a thread with an 8 MiB stack, assembles the framework with its
// facilities in order, installs the setup hook and the dispatcher, builds the application and
// runs its loop. Answers the exit status; failures write their message to standard error.
int start(StartOptions options);

// Runs `work` on a new thread with an 8 MiB stack and waits for it. Throws std::system_error
// when the thread cannot be made.
void run_on_large_stack(const std::function<void()>& work);

}
