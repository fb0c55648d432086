#include "desktop_fixture.h"

#include "platform/window.h"
#include "shell/recorder_bar.h"
#include "shell/setup.h"
#include "shell/windows.h"

#include <chrono>
#include <functional>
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

// Waits up to ten seconds for the window's frame on the X server to satisfy `done`.
std::optional<platform::PixelRect> frame_when(
    platform::WindowId id, const std::function<bool(const platform::PixelRect&)>& done)
{
    std::optional<platform::PixelRect> frame;
    for (int i = 0; i < 200; ++i) {
        frame = platform::window_frame_bounds(id);
        if (frame && done(*frame))
            return frame;
        std::this_thread::sleep_for(50ms);
    }
    return frame;
}

bool inside(const platform::PixelRect& frame, const platform::MonitorRecord& monitor)
{
    return frame.left >= monitor.left && frame.top >= monitor.top && frame.right <= monitor.right
        && frame.bottom <= monitor.bottom;
}

TEST_F(DesktopWindows, TheBarWindowTakesEverySizeItsPageAsksForAndStaysOnItsDisplay)
{
    auto host = desktop_host();
    if (!host)
        GTEST_SKIP() << m_host_failure;
    auto monitor = platform::primary_display();
    ASSERT_TRUE(monitor);
    framework::ApplicationBuilder builder(config::generate_context());
    std::optional<platform::PixelRect> grown, shrunk, regrown;
    std::thread asker;
    builder.setup([&](framework::Application& app) {
        // A bar left by the user in the bottom-right corner of its display.
        auto attributes
            = framework::floating_overlay(std::string(kRecorderLabel), "index.html#nothing", "Bar size probe", 300, 72);
        attributes.position = framework::LogicalPosition { monitor->right - 310.0, monitor->bottom - 80.0 };
        app.windows().create(attributes);
        asker = std::thread([&] {
            auto id = [] {
                for (int i = 0; i < 200; ++i) {
                    if (auto found = window_titled("Bar size probe"))
                        return *found;
                    std::this_thread::sleep_for(50ms);
                }
                return platform::WindowId(0);
            }();
            auto sized = [&](int width, int height) {
                return frame_when(id, [=](const platform::PixelRect& frame) {
                    return frame.right - frame.left == width && frame.bottom - frame.top == height;
                });
            };
            sized(300, 72);
            set_recorder_size(app, 520, 400);
            grown = sized(520, 400);
            set_recorder_size(app, 300, 72);
            shrunk = sized(300, 72);
            set_recorder_size(app, 408, 368);
            regrown = sized(408, 368);
            app.loop().post([&app] { app.exit(0); });
        });
    });
    auto app = builder.build(std::move(host));
    app->run();
    asker.join();
    ASSERT_TRUE(grown && shrunk && regrown);
    EXPECT_EQ(std::pair(grown->right - grown->left, grown->bottom - grown->top), std::pair(520, 400));
    EXPECT_TRUE(inside(*grown, *monitor))
        << grown->left << "," << grown->top << " " << grown->right << "," << grown->bottom;
    EXPECT_EQ(std::pair(shrunk->right - shrunk->left, shrunk->bottom - shrunk->top), std::pair(300, 72));
    EXPECT_TRUE(inside(*shrunk, *monitor));
    // Shrinking keeps the bottom edge where growing had put it.
    EXPECT_EQ(shrunk->bottom, grown->bottom);
    EXPECT_EQ(std::pair(regrown->right - regrown->left, regrown->bottom - regrown->top), std::pair(408, 368));
    EXPECT_TRUE(inside(*regrown, *monitor));
}
}
