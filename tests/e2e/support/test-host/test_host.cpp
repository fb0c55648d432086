// Serves a small test page in two windows, "alpha" and "beta", through the browser host with a
// few echo commands, so the end-to-end tests can drive the bridge from Chromium; with
// "--host desktop" the same windows are real ones, driven through the desktop host's test control.
// Usage: tovrenic_test_host [--host desktop] [folder to open to the asset scheme]
#include "framework/application.h"
#include "framework/facilities/url_opener.h"
#include "framework/hosts/browser/browser_host.h"
#include "framework/hosts/desktop/desktop_host.h"
#include "framework/operations.h"

#include <brotli/encode.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::framework;

namespace {

// Every window set up in main loads this one page; the fragment after index.html tells them apart.
constexpr std::string_view kPage
    = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bridge test</title></head>"
      "<body><p id=\"status\">test page</p></body></html>";

// Returns the text as a Brotli stream, the form in which main puts the page into its asset table.
std::vector<uint8_t> compress(std::string_view text)
{
    std::vector<uint8_t> stream(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
    // buffer is then cut.
    size_t size = stream.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, stream.data());
    stream.resize(size);
    return stream;
}

// The attributes a test names, in the framework's own field names.
WindowAttributes window_attributes(const core::Json& args)
{
    WindowAttributes window;
    // The one required field: at() throws when it is missing, while the others fall back to
    // defaults. A label "gamma" alone gives the URL "index.html#gamma" and the title "gamma".
    window.label = args.at("label").get<std::string>();
    window.url = args.value("url", std::string("index.html#") + window.label);
    window.title = args.value("title", window.label);
    // Width and height come as a pair: the presence of width alone is checked, so a caller that
    // sends it must send height too. The same holds for minWidth with minHeight and for x with y.
    if (args.contains("width"))
        window.inner_size = LogicalSize { args["width"].get<double>(), args["height"].get<double>() };
    if (args.contains("minWidth"))
        window.min_inner_size = LogicalSize { args["minWidth"].get<double>(), args["minHeight"].get<double>() };
    if (args.contains("x"))
        window.position = LogicalPosition { args["x"].get<double>(), args["y"].get<double>() };
    window.centered = args.value("centered", false);
    window.resizable = args.value("resizable", true);
    window.decorated = args.value("decorated", true);
    window.transparent = args.value("transparent", false);
    window.always_on_top = args.value("alwaysOnTop", false);
    window.in_taskbar = args.value("inTaskbar", true);
    window.focus = args.value("focus", true);
    window.all_desktops = args.value("allDesktops", false);
    window.visible = args.value("visible", true);
    return window;
}

// Answers one command and returns true, or returns false for a name it does not know. A new
// command needs three entries: a branch here, its name in the predicate passed to invoke_handler,
// and a permission group in main that lists it.
bool handle(Invoke& invoke)
{
    if (invoke.command == "echo") {
        // The label in the answer lets a test check which window the call was attributed to.
        invoke.reply->json({ { "label", invoke.window_label }, { "payload", invoke.payload.json() } });
        return true;
    }
    if (invoke.command == "echo_bytes") {
        // A payload that is not raw bytes is answered with an empty byte reply, not with an error.
        invoke.reply->bytes(invoke.payload.is_bytes() ? invoke.payload.bytes() : Bytes {});
        return true;
    }
    if (invoke.command == "inspect_body") {
        core::Json headers = core::Json::object();
        for (const auto& [name, value] : invoke.headers)
            headers[name] = value;
        // JSON has no byte type, so the body is listed as an array with one element per byte. For
        // a payload that is not raw it stays empty, and "raw" tells that case from an empty raw
        // body.
        core::Json bytes = core::Json::array();
        if (invoke.payload.is_bytes()) {
            for (auto byte : invoke.payload.bytes())
                bytes.push_back(byte);
        }
        invoke.reply->json({ { "label", invoke.window_label }, { "raw", invoke.payload.is_bytes() },
            { "bytes", bytes }, { "headers", headers } });
        return true;
    }
    if (invoke.command == "opened") {
        // Reads back what the recording opener installed in main has collected.
        invoke.reply->json(invoke.app->facility<RecordingUrlOpener>()->opened());
        return true;
    }
    if (invoke.command == "fail") {
        invoke.reply->error("That did not work.");
        return true;
    }
    if (invoke.command == "open_window") {
        // A missing label or a failed creation becomes an error reply that carries the exception's
        // text.
        try {
            auto attributes = window_attributes(invoke.payload.json());
            invoke.app->windows().create(attributes);
            // Not part of the window attributes: it is applied by label, so the window has to
            // exist first.
            if (invoke.payload.json().value("ignoreCursor", false))
                invoke.app->windows().set_ignore_cursor_events(attributes.label, true);
            invoke.reply->json(nullptr);
        } catch (const std::exception& error) {
            invoke.reply->error(error.what());
        }
        return true;
    }
    if (invoke.command == "close_window") {
        invoke.app->windows().destroy(invoke.payload.json().at("label").get<std::string>());
        invoke.reply->json(nullptr);
        return true;
    }
    if (invoke.command == "grant_remote") {
        // Added while the program runs, for window beta and the origin in the payload. The group
        // holds the framework basics and "echo"; commands such as "fail" are not in it.
        invoke.app->permissions().put_group({ "test-remote", { "beta" }, false,
            { invoke.payload.json().at("origin").get<std::string>() }, { std::string(kFrameworkBasics), "echo" } });
        invoke.reply->json(nullptr);
        return true;
    }
    if (invoke.command == "native_emit") {
        const auto& args = invoke.payload.json();
        auto& events = invoke.app->events();
        // With a target the event goes through emit_to, otherwise through emit. "event" and
        // "payload" must be present in both cases.
        if (args.contains("target"))
            events.emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), args["payload"]);
        else
            events.emit(args["event"].get<std::string>(), args["payload"]);
        invoke.reply->json(nullptr);
        return true;
    }
    return false;
}

}

int main(int argc, char** argv)
{
    // Static, so the compressed page and the table entry built from it outlive the application,
    // which is destroyed when main's try block ends.
    static const auto kCompressed = compress(kPage);
    static const AssetEntry kEntries[] = { { "/index.html", kCompressed } };
    AppContext context;
    context.identity = { "Tovrenic", "0.1.1", "", "bridge test", "tovrenic-test-host" };
    context.identifier = "com.tovrenic.test-host";
    context.assets = std::make_shared<AssetTable>(kEntries);
    // Windows alpha and beta may call every command that handle knows, plus opening a URL.
    context.permissions.add_group({ "test-windows", { "alpha", "beta" }, true, {},
        { std::string(kFrameworkBasics), "echo", "echo_bytes", "inspect_body", "fail", "native_emit", "opened", "open_window", "close_window", "grant_remote",
            std::string(op::kOpenUrl) } });
    // The mask window is granted "echo" and nothing else in these groups, not even the framework
    // basics.
    context.permissions.add_group({ "masks", { "mask" }, true, {}, { "echo" } });
    for (auto label : { "alpha", "beta", "mask" }) {
        WindowAttributes window;
        window.label = label;
        window.url = std::string("index.html#") + label;
        window.title = label;
        context.windows.push_back(window);
    }
    try {
        ApplicationBuilder builder(std::move(context));
        builder.facility(std::make_unique<RecordingUrlOpener>());
        // Tells the builder which names belong to handle, so this list has to match its branches.
        builder.invoke_handler(handle, [](std::string_view name) {
            return name == "echo" || name == "echo_bytes" || name == "inspect_body" || name == "fail"
                || name == "native_emit" || name == "opened" || name == "open_window"
                || name == "close_window" || name == "grant_remote";
        });
        bool desktop = false;
        std::string folder;
        // The value after --host is consumed with it, and another argument is taken as the folder,
        // the last one winning. "--host desktop /tmp/a" gives the desktop host and the folder
        // "/tmp/a"; a host value other than "desktop" leaves the browser host.
        for (int i = 1; i < argc; ++i) {
            std::string argument = argv[i];
            if (argument == "--host" && i + 1 < argc)
                desktop = std::string(argv[++i]) == "desktop";
            else
                folder = argument;
        }
        // The folder is captured by value because the callback is stored in the builder and
        // outlives this statement.
        if (!folder.empty())
            builder.setup([folder](Application& app) { app.asset_scope().allow_directory(folder); });
        std::unique_ptr<Host> host;
        if (desktop)
            host = std::make_unique<DesktopHost>(DesktopHostOptions { {}, true, true });
        else
            host = std::make_unique<BrowserHost>();
        auto app = builder.build(std::move(host));
        return app->run();
    } catch (const std::exception& error) {
        // Failures while building or running end here, with the reason on stderr and exit code 1
        // for the process that started the host.
        std::fprintf(stderr, "tovrenic_test_host: %s\n", error.what());
        return 1;
    }
}
