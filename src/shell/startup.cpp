#include "shell/startup.h"

#include "core/app_error.h"
#include "framework/facilities/url_opener.h"
#include "platform/platform_kind.h"
#include "screenshots/text_recognizer.h"
#include "shell/command_table.h"
#include "shell/command_tasks.h"
#include "shell/shortcut_actions.h"
#include "shell/tray.h"
#include "shell/update_settings.h"
#include "shell/updater.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cerrno>
#include <pthread.h>
#include <unistd.h>
#include <system_error>

namespace tovrenic::shell {

namespace {

constexpr size_t kConfigurationStack = 8 * 1024 * 1024;
constexpr std::chrono::seconds kCommandDrainLimit { 5 };

struct LargeStackWork {
    const std::function<void()>* work;
};

void* run_large_stack_work(void* argument)
{
    auto* job = static_cast<LargeStackWork*>(argument);
    (*job->work)();
    return nullptr;
}

std::unique_ptr<framework::UrlOpener> make_url_opener()
{
    if (platform::sim_platform())
        return std::make_unique<framework::RecordingUrlOpener>();
    return framework::make_system_url_opener();
}

// Replaces the process with a new start of the same executable; returns only on failure.
void restart_program(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "tovrenic: could not restart: %s\n", std::strerror(errno));
}

}

void run_on_large_stack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int failed = pthread_attr_setstacksize(&attributes, kConfigurationStack);
    pthread_t thread;
    LargeStackWork job { &work };
    if (failed == 0)
        failed = pthread_create(&thread, &attributes, run_large_stack_work, &job);
    pthread_attr_destroy(&attributes);
    if (failed != 0)
        throw std::system_error(failed, std::generic_category(), "unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "configuration");
    pthread_join(thread, nullptr);
}

int start(StartOptions options)
{
    std::optional<framework::AppContext> context;
    std::string configuration_failure;
    try {
        run_on_large_stack([&] {
            try {
                context = options.generate_context();
            } catch (const std::exception& error) {
                configuration_failure = error.what();
            }
        });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "tovrenic: %s\n", error.what());
        return kExitConfigurationFailed;
    }
    if (!context) {
        std::fprintf(stderr, "tovrenic: the generated configuration failed during creation: %s\n",
            configuration_failure.c_str());
        return kExitConfigurationFailed;
    }

    // A host that cannot start (no display to open) is the person's setting, not a fault of the build.
    std::unique_ptr<framework::Host> host;
    try {
        host = options.make_host();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: %s\n", error.what());
        return kExitHostFailed;
    }
    std::unique_ptr<framework::Application> app;
    try {
        framework::ApplicationBuilder builder(std::move(*context));
        if (auto updates = updater_settings(); updates.enabled())
            builder.context().facilities["updater"] = updater_facility_settings(*updates.endpoint, updates.public_key);
        builder.facility(make_url_opener())
            .facility(host->make_clipboard())
            .facility(host->make_file_dialogs())
            .facility(host->make_global_shortcuts(on_global_shortcut))
            .facility(host->make_tray(on_tray_menu_event))
            .facility(host->make_file_drag());
        builder.setup(std::move(options.setup));
        auto dispatcher = std::make_shared<Dispatcher>(make_dispatcher());
        builder.invoke_handler([dispatcher](framework::Invoke& invoke) { return dispatcher->dispatch(invoke); },
            [dispatcher](std::string_view name) { return dispatcher->knows(name); });
        app = builder.build(std::move(host));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "error while building Tovrenic Desktop: %s\n", error.what());
        return kExitBuildFailed;
    }
    int code = app->run(std::move(options.on_run_event));
    // Command tasks still running hold the application; it is torn down only once they ended.
    // One that does not end in time (a dialog whose window is gone) would run on freed objects,
    // so the process then ends without tearing anything down.
    bool restart = app->restart_requested() && !options.arguments.empty();
    if (!command_tasks().drain(kCommandDrainLimit)) {
        std::fprintf(stderr, "Tovrenic Desktop %s while %zu commands were still running.\n",
            restart ? "restarted" : "quit", command_tasks().running());
        std::fflush(nullptr);
        // Starting anew replaces the whole process, the running commands with it, and tears
        // nothing down.
        if (restart)
            restart_program(options.arguments);
        std::_Exit(code);
    }
    app.reset();
    // The lasting threads end before the exit tears down what they use.
    screenshots::end_text_recognition();
    if (!restart)
        return code;
    restart_program(options.arguments);
    return 1;
}

}
