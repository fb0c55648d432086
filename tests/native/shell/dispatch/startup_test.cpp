#include "shell/startup.h"

#include "config/app_context.h"
#include "core/app_error.h"
#include "framework/facilities/url_opener.h"
#include "framework/hosts/browser/browser_host.h"
#include "shell/update_settings.h"

#include <gtest/gtest.h>
#include <pthread.h>

using namespace tovrenic;
using namespace tovrenic::shell;

namespace {

std::unique_ptr<framework::Host> quiet_host()
{
    return std::make_unique<framework::BrowserHost>(framework::BrowserHostOptions { 0, [](const std::string&) { } });
}

TEST(Startup, BuildsTheConfigurationOnAnEightMebibyteStack)
{
    size_t stack = 0;
    run_on_large_stack([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, AConfigurationFailureExitsWith101)
{
    StartOptions options;
    options.make_host = quiet_host;
    options.generate_context = []() -> framework::AppContext { throw core::AppError("broken pattern"); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(std::move(options)), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "tovrenic: the generated configuration failed during creation: broken pattern\n");
}

TEST(Startup, ASetupFailureEndsStartUpWithItsText)
{
    StartOptions options;
    options.make_host = quiet_host;
    options.generate_context = config::generate_context;
    options.setup = [](framework::Application&) { throw core::AppError("Could not find your Videos folder"); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start(std::move(options)), kExitSetupFailed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not find your Videos folder\n");
}

TEST(Startup, RegistersFacilitiesInOrderAndRunsSetupWithTheMainWindowHidden)
{
    StartOptions options;
    options.make_host = quiet_host;
    options.generate_context = config::generate_context;
    std::vector<std::string> facilities;
    std::optional<framework::WindowInfo> main;
    options.setup = [&](framework::Application& app) {
        facilities = app.facility_names();
        main = app.windows().get("main");
        app.exit(0);
    };
    EXPECT_EQ(start(std::move(options)), 0);
    EXPECT_EQ(facilities, (std::vector<std::string> { "opener", "clipboard", "dialog", "global-shortcut", "tray", "file-drag" }));
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(main->width, 1440);
    EXPECT_EQ(main->height, 900);
    EXPECT_EQ(main->title, "Tovrenic");
}

TEST(UpdateSettings, TheFacilitySectionNamesTheManifestAndKey)
{
    auto settings = updater_facility_settings("https://u.example/m.json", "KEY");
    EXPECT_EQ(core::to_compact_json(settings),
        R"({"endpoints":["https://u.example/m.json"],"pubkey":"KEY","requireSignedVersion":true,"windows":{"installMode":"passive"}})");
}

}
