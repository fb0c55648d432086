// Serves a small test page in two windows, "alpha" and "beta", through the browser host with a
// few echo commands, so the end-to-end tests can drive the bridge from Chromium.
// Usage: tovrenic_test_host [folder to open to the asset scheme]
#include "framework/application.h"
#include "framework/facilities/url_opener.h"
#include "framework/hosts/browser/browser_host.h"
#include "framework/operations.h"

#include <brotli/encode.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace tovrenic;
using namespace tovrenic::framework;

namespace {

constexpr std::string_view kPage
    = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bridge test</title></head>"
      "<body><p id=\"status\">test page</p></body></html>";

std::vector<uint8_t> compress(std::string_view text)
{
    std::vector<uint8_t> stream(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = stream.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, stream.data());
    stream.resize(size);
    return stream;
}

bool handle(Invoke& invoke)
{
    if (invoke.command == "echo") {
        invoke.reply->json({ { "label", invoke.window_label }, { "payload", invoke.payload.json() } });
        return true;
    }
    if (invoke.command == "echo_bytes") {
        invoke.reply->bytes(invoke.payload.is_bytes() ? invoke.payload.bytes() : Bytes {});
        return true;
    }
    if (invoke.command == "inspect_body") {
        core::Json headers = core::Json::object();
        for (const auto& [name, value] : invoke.headers)
            headers[name] = value;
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
        invoke.reply->json(invoke.app->facility<RecordingUrlOpener>()->opened());
        return true;
    }
    if (invoke.command == "fail") {
        invoke.reply->error("That did not work.");
        return true;
    }
    if (invoke.command == "native_emit") {
        const auto& args = invoke.payload.json();
        auto& events = invoke.app->events();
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
    static const auto kCompressed = compress(kPage);
    static const AssetEntry kEntries[] = { { "/index.html", kCompressed } };
    AppContext context;
    context.identity = { "Tovrenic", "0.1.1", "", "bridge test", "tovrenic-test-host" };
    context.identifier = "com.tovrenic.test-host";
    context.assets = std::make_shared<AssetTable>(kEntries);
    context.permissions.add_group({ "test-windows", { "alpha", "beta" }, true, {},
        { std::string(kFrameworkBasics), "echo", "echo_bytes", "inspect_body", "fail", "native_emit", "opened", std::string(op::kOpenUrl) } });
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
        builder.invoke_handler(handle, [](std::string_view name) {
            return name == "echo" || name == "echo_bytes" || name == "inspect_body" || name == "fail"
                || name == "native_emit" || name == "opened";
        });
        if (argc > 1) {
            std::string folder = argv[1];
            builder.setup([folder](Application& app) { app.asset_scope().allow_directory(folder); });
        }
        auto app = builder.build(std::make_unique<BrowserHost>());
        return app->run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic_test_host: %s\n", error.what());
        return 1;
    }
}
