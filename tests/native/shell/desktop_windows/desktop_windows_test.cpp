#include "desktop_fixture.h"

#include "platform/window.h"
#include "shell/setup.h"

#include <chrono>
#include <optional>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;
using namespace std::chrono_literals;

namespace {

std::optional<platform::WindowId> window_titled(const std::string& title)
{
    for (auto id : platform::enum_top_level_windows()) {
        if (platform::window_title(id) == title)
            return id;
    }
    return std::nullopt;
}

// Waits up to ten seconds for the X server to show a window of that title.
std::optional<platform::PixelRect> shown_frame(const std::string& title)
{
    for (int i = 0; i < 200; ++i) {
        if (auto id = window_titled(title)) {
            if (auto frame = platform::window_frame_bounds(*id))
                return frame;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

class DesktopWindows : public DesktopTest { };

TEST_F(DesktopWindows, SetupOpensTheRecorderBarAsARealWindowWhereTheRegistryPlacedIt)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    framework::ApplicationBuilder builder(config::generate_context());
    std::optional<framework::WindowInfo> placed;
    std::optional<platform::PixelRect> frame;
    std::thread watcher;
    builder.setup([&](framework::Application& app) {
        setup_app(app, { "tovrenic" });
        placed = app.windows().get("recorder");
        watcher = std::thread([&] {
            frame = shown_frame("Tovrenic Recorder");
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    watcher.join();
    ASSERT_TRUE(placed);
    ASSERT_TRUE(frame) << "no window titled Tovrenic Recorder";
    EXPECT_EQ(frame->right - frame->left, static_cast<int32_t>(placed->width * placed->scale));
    EXPECT_EQ(frame->bottom - frame->top, static_cast<int32_t>(placed->height * placed->scale));
    EXPECT_EQ(frame->left, static_cast<int32_t>(placed->x * placed->scale));
    EXPECT_EQ(frame->top, static_cast<int32_t>(placed->y * placed->scale));
}

}
