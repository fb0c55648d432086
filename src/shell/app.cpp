/*
 * Turns the command line into a running copy of the program, or into an early exit with a status.
 * parse_arguments only collects values and the text of a problem; run() then answers version, help
 * and usage errors before it does anything else. Next it claims the single-instance name, and a
 * start that is handed over or refused ends there. Only the copy that goes on fills StartOptions,
 * whose setup and run event callbacks share one SingleInstance, and passes them to start().
 */
#include "shell/app.h"

#include "config/app_context.h"
#include "config/build_values.h"
#include "core/app_error.h"
#include "framework/hosts/browser/browser_host.h"
#include "framework/hosts/desktop/desktop_host.h"
#include "shell/setup.h"
#include "shell/single_instance.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "shell/tray_menu.h"
#include "shell/windows.h"

#include <cstdio>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tovrenic::shell {

namespace {

// Keeps usage errors apart from the 1 that run() returns for other failures before start().
constexpr int kExitUsage = 2;

struct Arguments {
    // Empty until an option names a host; run() then chooses one from DISPLAY.
    std::string host;
    // 0 stands for no port given, since a given one must be 1 to 65535.
    int port { 0 };
    bool version { false };
    bool help { false };
    // Started by the session bus for the name its service file names.
    bool bus_service { false };
    // Text of a usage error. Unless version or help was asked for as well, run() stops on it with
    // kExitUsage.
    std::string problem;
};

// Goes through all arguments even after a problem, so a later --version or --help is still seen.
// Text without a leading dash, such as a link, is passed over here, because run() hands on the
// whole argv.
Arguments parse_arguments(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // again as an option. When the option comes last, i + 1 equals argc and a problem is set
        // instead.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                arguments.problem = std::string(argument) + " needs a value.";
                return {};
            }
            return argv[++i];
        };
        if (argument == "--version") {
            arguments.version = true;
        } else if (argument == "--help" || argument == "-h") {
            arguments.help = true;
        } else if (argument == "--bus-service") {
            arguments.bus_service = true;
        } else if (argument == "--host") {
            arguments.host = value();
        } else if (argument.starts_with("--host=")) {
            // Both `--host=` and `--port=` are 7 characters long, so `--port=8080` leaves `8080`.
            arguments.host = std::string(argument.substr(7));
        } else if (argument == "--port" || argument.starts_with("--port=")) {
            auto text = argument == "--port" ? value() : std::string(argument.substr(7));
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so `80x` leaves end at `x` and is
            // refused. Empty text would leave end at the terminator, hence its own test. A number
            // too large for long comes back as LONG_MAX, which the range refuses.
            if (text.empty() || *end != '\0' || port < 1 || port > 65535)
                arguments.problem = "--port needs a number from 1 to 65535.";
            // A refused number is stored too, but run() stops on the problem before the port is
            // used.
            arguments.port = static_cast<int>(port);
        } else if (argument.size() > 1 && argument.starts_with("-") && arguments.problem.empty()) {
            // An earlier problem is kept rather than replaced here. A lone `-` is too short to
            // count as an option.
            arguments.problem = std::string(argument) + " is not an option of this program.";
        }
    }
    return arguments;
}

constexpr const char* kUsageLine = "Usage: tovrenic [--host desktop|browser] [--port N] [--bus-service] [tovrenic://...]";

constexpr const char* kUsage = R"(Usage: tovrenic [--host desktop|browser] [--port N] [--bus-service] [tovrenic://...]

Tovrenic Desktop records the screen, takes screenshots and scrolling or text captures, and
builds step-by-step guides.

  --host desktop   open the program's windows on the X11 display (the default when DISPLAY is set)
  --host browser   serve the windows to a web browser on 127.0.0.1 (the default without a display);
                   prints the control address and the main window's page address to open
  --port N         the browser host's port on 127.0.0.1 (a free one by default)
  --bus-service    the start the session bus makes for com.tovrenic.desktop (its service file runs
                   it): the program owns that name as well, whatever HOME says, and shows what the
                   call that started it asks for
  --version        print the version and exit
  --help           print this text and exit

A tovrenic:// address among the arguments is opened as a link into the program.
)";

// The home folder of the account the program runs as, whatever HOME says.
std::optional<std::string> account_home()
{
    // sysconf answers -1 when it names no limit, hence the fallback size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r can return 0 without finding an entry; only a null found shows that.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    // pw_dir points into buffer, so the path is copied before buffer goes.
    return std::string(found->pw_dir);
}

bool display_named()
{
    // A DISPLAY that is set but empty counts as no display.
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

}

int run(int argc, char** argv)
{
    auto arguments = parse_arguments(argc, argv);
    // Version and help come before the problem test, so `--version --nope` prints the version and
    // returns 0.
    if (arguments.version) {
        std::printf("tovrenic %s\n", std::string(config::kVersion).c_str());
        return 0;
    }
    if (arguments.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!arguments.problem.empty()) {
        std::fprintf(stderr, "tovrenic: %s\n%s\nSee tovrenic --help for what each option does.\n",
            arguments.problem.c_str(), kUsageLine);
        return kExitUsage;
    }
    // Noted before the default is filled in, because only a host chosen here may later give way to
    // the browser.
    bool chosen = !arguments.host.empty();
    if (!chosen)
        arguments.host = display_named() ? "desktop" : "browser";
    if (arguments.host != "browser" && arguments.host != "desktop") {
        std::fprintf(stderr, "tovrenic: --host takes desktop or browser, not %s\n", arguments.host.c_str());
        return kExitUsage;
    }
    // One copy per desktop session: a later start hands its command line to the running copy.
    const char* home = std::getenv("HOME");
    SingleInstance::Options claim;
    claim.name = instance_bus_name(home ? home : "", account_home());
    // The bus waits for the name its service file names; a start of the bus's own owns that one too.
    if (arguments.bus_service)
        claim.also_name = activatable_bus_name();
    claim.arguments.assign(argv, argv + argc);
    claim.knows_action = is_tray_action;
    try {
        claim.library = library_root_folder();
    } catch (const core::AppError& error) {
        std::fprintf(stderr, "tovrenic: %s.\n", error.what());
        return 1;
    }
    // Shared, because the setup and run event callbacks below each keep a copy of the pointer.
    std::shared_ptr<SingleInstance> instance = SingleInstance::start(claim);
    if (instance->role() == SingleInstance::Role::HandedOver) {
        std::fputs("tovrenic: Tovrenic Desktop is already running; it took this start over.\n", stderr);
        return 0;
    }
    if (instance->role() == SingleInstance::Role::Refused)
        return 1;
    StartOptions options;
    // Captures by value, so the callback does not depend on the locals of run().
    options.make_host = [port = arguments.port, host = arguments.host, chosen]() -> std::unique_ptr<framework::Host> {
        if (host == "desktop") {
            // Test runs drive the windows through a control address of their own.
            const char* control = std::getenv("TOVRENIC_TEST_CONTROL");
            try {
                return std::make_unique<framework::DesktopHost>(
                    framework::DesktopHostOptions { {}, control && std::string_view(control) == "1", true });
            } catch (const core::AppError&) {
                // A host named on the command line is not swapped for another, so the failure goes
                // on to the caller. A default one falls through to the browser host below.
                if (chosen)
                    throw;
                // Reached only when display_named() picked the desktop, so DISPLAY is not null
                // here.
                std::fprintf(stderr,
                    "tovrenic: The display %s could not be opened; serving the windows to a browser instead.\n",
                    std::getenv("DISPLAY"));
            }
        }
        return std::make_unique<framework::BrowserHost>(
            framework::BrowserHostOptions { port, {}, true, std::string(kMainLabel) });
    };
    options.generate_context = config::generate_context;
    options.arguments.assign(argv, argv + argc);
    options.setup = [arguments = options.arguments, instance](framework::Application& app) {
        setup_app(app, arguments);
        // Serving begins after setup_app has returned, so a later start reaches an application
        // that is set up.
        instance->serve(
            [&app](std::vector<std::string> later) {
                // Posted so that the application's loop does the work, whichever thread brings the
                // later start.
                app.loop().post([&app, later = std::move(later)] { open_later_start(app, later); });
            },
            [&app](std::string action) { app.loop().post([&app, action] { on_tray_menu_event(app, action); }); });
    };
    options.on_run_event = [instance](framework::Application&, const framework::RunEvent& event) {
        // A start from now on waits for this copy to end, and then starts anew.
        if (event.kind == framework::RunEventKind::ExitRequested || event.kind == framework::RunEventKind::Exit)
            instance->quitting();
    };
    return start(std::move(options));
}

}
