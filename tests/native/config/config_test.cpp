/*
 * Compares the page files built into the program with the page build on disk, then checks the main
 * window and the window permissions of the generated context. The asset tests look keys up in an
 * AssetTable made from the embedded data. They check the presence of each expected file and the
 * total count, since only both together show that nothing is missing and nothing extra is shipped.
 * The page build must exist in the source tree when these tests run.
 */
#include "config/app_context.h"
#include "config/embedded_assets.h"

#include "framework/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace tovrenic;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are, which the byte comparison needs. A file that cannot be
// opened reads as empty text.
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
    // Checked first, so that an empty table stops the test here with a clear cause.
    ASSERT_TRUE(table.contains("/index.html"));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // Turns a path on disk into a table key: "sfx/pop.m4a" below dist becomes "/sfx/pop.m4a".
        // The generic form uses forward slashes on every platform.
        auto key = "/" + fs::relative(entry.path(), dist).generic_string();
        auto decoded = table.get(key);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), read_file(entry.path())) << key;
    }
    // Each file on disk has been found in the table by now, so equal counts mean that the table
    // holds no entry without a file.
    EXPECT_EQ(table.size(), files);
    // The root is served as the index page whether or not the request has its slash.
    for (auto path : { "/", "" }) {
        auto served = table.serve(path);
        EXPECT_EQ(served.key, "/index.html");
        EXPECT_EQ(std::string(served.bytes.begin(), served.bytes.end()), read_file(dist / "index.html"));
    }
}

// A page build's output file under "/assets/": a stem, "-", the eight-character content hash and
// the extension.
bool is_hashed_asset(std::string_view key, std::string_view stem, std::string_view extension)
{
    // For the stem "index" and ".js" the length must be 8 + 5 + 1 + 8 + 3 = 25. The length is
    // tested first, which keeps the positions used after it within the key. The eight characters
    // of the hash may be anything.
    return key.size() == 8 + stem.size() + 1 + 8 + extension.size() && key.starts_with("/assets/")
        && key.substr(8, stem.size()) == stem && key[8 + stem.size()] == '-' && key.ends_with(extension);
}

// A missing key gives empty text, the same as an empty file.
std::string decoded_text(const framework::AssetTable& table, std::string_view key)
{
    auto bytes = table.get(key);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Every file the program ships in its page: the page build's bundles carry a content hash that
// each build rewrites, so they are matched by their stem and extension. Besides the entry script,
// its style sheet and the camera-cutout bundle, the page build splits the views into chunks of
// their own, each loaded by the entry script or by another chunk.
TEST(EmbeddedAssets, HoldsExactlyTheShippedFiles)
{
    const std::vector<std::string> fixed = {
        "/index.html",
        "/vendor/mediapipe/wasm/vision_wasm_internal.js",
        "/vendor/mediapipe/wasm/vision_wasm_internal.wasm",
        "/vendor/mediapipe/wasm/vision_wasm_nosimd_internal.js",
        "/vendor/mediapipe/wasm/vision_wasm_nosimd_internal.wasm",
        "/models/selfie_segmenter_landscape.tflite",
        "/models/README.md",
        "/logo.svg",
        "/sfx/boing.m4a", "/sfx/bubble-pop.m4a", "/sfx/camera-shutter.m4a", "/sfx/cash-ding.m4a",
        "/sfx/click.m4a", "/sfx/downer.m4a", "/sfx/drum-hit.m4a", "/sfx/error.m4a",
        "/sfx/glitch.m4a", "/sfx/impact.m4a", "/sfx/notification.m4a", "/sfx/pop.m4a",
        "/sfx/riser.m4a", "/sfx/soft-click.m4a", "/sfx/sparkle.m4a", "/sfx/success.m4a",
        "/sfx/swoosh-down.m4a", "/sfx/swoosh-up.m4a", "/sfx/tap.m4a", "/sfx/toggle-off.m4a",
        "/sfx/toggle-on.m4a", "/sfx/typewriter-key.m4a", "/sfx/whoosh-long.m4a", "/sfx/whoosh-short.m4a",
    };
    const std::vector<std::pair<std::string, std::string>> hashed = {
        { "index", ".js" },
        { "index", ".css" },
        { "vision_bundle", ".js" },
    };
    framework::AssetTable table(config::embedded_assets());
    for (const auto& key : fixed)
        EXPECT_TRUE(table.contains(key)) << key;
    // Counts the files accounted for so far. With the split chunks added at the end it must equal
    // the size of the table.
    size_t matched = fixed.size();
    // Holds views and not copies, so the key text they point to has to outlive this list.
    std::vector<std::string_view> entry_bundles;
    for (const auto& [stem, extension] : hashed) {
        size_t found = 0;
        for (const auto& key : table.keys()) {
            if (is_hashed_asset(key, stem, extension)) {
                ++found;
                entry_bundles.push_back(key);
            }
        }
        // Exactly one match is wanted: none means the bundle is missing, and two would mean that
        // output of different builds was mixed.
        EXPECT_EQ(found, 1u) << stem << "-*" << extension;
        matched += found;
    }
    // The entry document loads the entry script and its style sheet and nothing else.
    auto document = decoded_text(table, "/index.html");
    for (auto key : entry_bundles) {
        // The document writes its links relative to itself, as "./assets/...", hence the dot in
        // front of the key.
        bool named = document.find("." + std::string(key)) != std::string::npos;
        // The cutout bundle is the exception: it is shipped, but the document must not name it.
        EXPECT_EQ(named, !key.starts_with("/assets/vision_bundle-")) << key;
    }
    auto occurrences = [&document](std::string_view part) {
        size_t count = 0;
        // The search resumes one character after each match, so it moves forward and ends.
        for (auto at = document.find(part); at != std::string::npos; at = document.find(part, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(occurrences("<script"), 1u);
    EXPECT_EQ(occurrences("<link"), 1u);

    // The split chunks: every other file under "/assets/" is a hashed script or style sheet that
    // some script of the page names, so none is shipped that nothing loads.
    std::string scripts;
    for (const auto& key : table.keys()) {
        if (key.starts_with("/assets/") && key.ends_with(".js"))
            scripts += decoded_text(table, key);
    }
    size_t chunks = 0;
    for (const auto& key : table.keys()) {
        if (std::find(fixed.begin(), fixed.end(), key) != fixed.end()
            || std::find(entry_bundles.begin(), entry_bundles.end(), key) != entry_bundles.end())
            continue;
        // Removes the "/assets/" part. A key shorter than eight characters would make `substr`
        // throw, so the start is held at its length and the name comes out empty.
        auto name = key.substr(std::min<size_t>(key.size(), 8));
        // Whatever is not a script is tried as a style sheet, so a file of any other type fails
        // the shape check below.
        auto extension = key.ends_with(".js") ? std::string_view(".js") : std::string_view(".css");
        // The stem is what remains without the extension and the nine characters of "-" and hash:
        // "Home-abcd1234.js" has 16 characters, and 16 - 3 - 9 leaves "Home". The size test comes
        // first because the subtraction is unsigned and would wrap around for a short name.
        bool shaped = name.size() > 1 + 8 + extension.size()
            && is_hashed_asset(key, name.substr(0, name.size() - extension.size() - 9), extension);
        EXPECT_TRUE(shaped) << "the page build shipped a file that is not in the list: " << key;
        EXPECT_NE(scripts.find("/" + std::string(name)), std::string::npos) << "no script loads " << key;
        chunks += shaped ? 1 : 0;
    }
    EXPECT_GT(chunks, 0u) << "the views are not split into chunks";
    // Closes the count, so that a file belonging to none of the three groups cannot slip through.
    EXPECT_EQ(table.size(), matched + chunks);

    auto pop = table.get("/sfx/pop.m4a");
    ASSERT_TRUE(pop);
    ASSERT_GT(pop->size(), 12u);
    // An MP4 file starts with a four-byte box size followed by the box type "ftyp", so this shows
    // real audio data and not just a matching name.
    EXPECT_EQ(std::string(pop->begin() + 4, pop->begin() + 8), "ftyp");
    auto logo = table.get("/logo.svg");
    ASSERT_TRUE(logo);
    std::string svg(logo->begin(), logo->end());
    for (auto part : { "viewBox=\"0 0 64 64\"", "rx=\"18\"", "#3b82f6", "#1d4ed8", "role=\"img\"", "aria-label=\"Kestavo\"", "stroke-width=\"5\"" })
        EXPECT_NE(svg.find(part), std::string::npos) << part;
}

TEST(AppContext, DefinesTheHiddenMainWindowAndTheIdentity)
{
    auto context = config::generate_context();
    EXPECT_EQ(context.identity.name, "Tovrenic");
    EXPECT_EQ(context.identity.version, "0.1.1");
    EXPECT_EQ(context.identifier, "com.tovrenic.desktop");
    // Must stop the test on failure, since the next line takes the first window.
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
    // Stands for a page that the program serves itself, which therefore has no address.
    framework::CallOrigin local { true, {} };
    EXPECT_TRUE(context.permissions.allows("platform_info", "main", local));
    EXPECT_TRUE(context.permissions.allows("platform_info", "capture-stack", local));
    EXPECT_FALSE(context.permissions.allows("platform_info", "text-toast", local));
    EXPECT_FALSE(context.permissions.allows(framework::op::kEventListen, "recording-mask-1", local));
    EXPECT_TRUE(context.permissions.allows(framework::op::kEventListen, "area-picker-3", local));
    // The command and window are the same as in the first check, so only the remote origin can be
    // the reason for the refusal.
    EXPECT_FALSE(context.permissions.allows("platform_info", "main", framework::CallOrigin { false, "https://x.example/" }));
}

}
