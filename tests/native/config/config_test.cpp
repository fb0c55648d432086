#include "config/app_context.h"
#include "config/embedded_assets.h"

#include "framework/operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tovrenic;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream input(path, std::ios::binary);
    std::ostringstream content;
    content << input.rdbuf();
    return content.str();
}

TEST(EmbeddedAssets, EveryEntryDecodesToItsPageBuildFile)
{
    fs::path dist = fs::path(TOVRENIC_SOURCE_DIR) / "web" / "dist";
    framework::AssetTable table(config::embedded_assets());
    ASSERT_TRUE(table.contains("/index.html"));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        auto key = "/" + fs::relative(entry.path(), dist).generic_string();
        auto decoded = table.get(key);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), read_file(entry.path())) << key;
    }
    EXPECT_EQ(table.size(), files);
    for (auto path : { "/", "" }) {
        auto served = table.serve(path);
        EXPECT_EQ(served.key, "/index.html");
        EXPECT_EQ(std::string(served.bytes.begin(), served.bytes.end()), read_file(dist / "index.html"));
    }
}

TEST(AppContext, DefinesTheHiddenMainWindowAndTheIdentity)
{
    auto context = config::generate_context();
    EXPECT_EQ(context.identity.name, "Tovrenic");
    EXPECT_EQ(context.identity.version, "0.1.1");
    EXPECT_EQ(context.identifier, "com.tovrenic.desktop");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Tovrenic");
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.inner_size->width, 1440);
    EXPECT_EQ(main.min_inner_size->height, 680);
    EXPECT_TRUE(context.security.content_policy);
}

TEST(PermissionSet, LetsAppWindowsAskForThePlatformButNotMasks)
{
    auto context = config::generate_context();
    framework::CallOrigin local { true, {} };
    EXPECT_TRUE(context.permissions.allows("platform_info", "main", local));
    EXPECT_TRUE(context.permissions.allows("platform_info", "capture-stack", local));
    EXPECT_FALSE(context.permissions.allows("platform_info", "text-toast", local));
    EXPECT_FALSE(context.permissions.allows(framework::op::kEventListen, "recording-mask-1", local));
    EXPECT_TRUE(context.permissions.allows(framework::op::kEventListen, "area-picker-3", local));
    EXPECT_FALSE(context.permissions.allows("platform_info", "main", framework::CallOrigin { false, "https://x.example/" }));
}

}
