#include "shell/app.h"

#include "config/app_context.h"
#include "config/build_values.h"
#include "framework/hosts/browser/browser_host.h"
#include "framework/hosts/desktop/desktop_host.h"
#include "shell/setup.h"
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tovrenic::shell {

namespace {

constexpr int kExitUsage = 2;

struct Arguments {
    std::string host;
    int port { 0 };
    bool version { false };
    std::string problem;
};

Arguments parse_arguments(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                arguments.problem = std::string(argument) + " needs a value.";
                return {};
            }
            return argv[++i];
        };
        if (argument == "--version") {
            arguments.version = true;
        } else if (argument == "--host") {
            arguments.host = value();
        } else if (argument.starts_with("--host=")) {
            arguments.host = std::string(argument.substr(7));
        } else if (argument == "--port" || argument.starts_with("--port=")) {
            auto text = argument == "--port" ? value() : std::string(argument.substr(7));
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 1 || port > 65535)
                arguments.problem = "--port needs a number from 1 to 65535.";
            arguments.port = static_cast<int>(port);
        }
    }
    return arguments;
}

}

int run(int argc, char** argv)
{
    auto arguments = parse_arguments(argc, argv);
    if (arguments.version) {
        std::printf("tovrenic %s\n", std::string(config::kVersion).c_str());
        return 0;
    }
    if (!arguments.problem.empty()) {
        std::fprintf(stderr, "tovrenic: %s\n", arguments.problem.c_str());
        return kExitUsage;
    }
    if (arguments.host.empty())
        arguments.host = "browser";
    if (arguments.host != "browser" && arguments.host != "desktop") {
        std::fprintf(stderr, "tovrenic: --host takes desktop or browser, not %s\n", arguments.host.c_str());
        return kExitUsage;
    }
    StartOptions options;
    options.make_host = [port = arguments.port, host = arguments.host]() -> std::unique_ptr<framework::Host> {
        if (host == "desktop") {
            // Test runs drive the windows through a control address of their own.
            const char* control = std::getenv("TOVRENIC_TEST_CONTROL");
            return std::make_unique<framework::DesktopHost>(
                framework::DesktopHostOptions { {}, control && std::string_view(control) == "1", true });
        }
        return std::make_unique<framework::BrowserHost>(framework::BrowserHostOptions { port, {}, true });
    };
    options.generate_context = config::generate_context;
    options.arguments.assign(argv, argv + argc);
    options.setup = [arguments = options.arguments](framework::Application& app) { setup_app(app, arguments); };
    return start(std::move(options));
}

}
