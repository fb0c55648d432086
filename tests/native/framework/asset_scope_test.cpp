/*
 * Builds a small folder tree with links in and out of an allowed folder and checks which paths
 * AssetScope resolves. What counts is where a path really ends, not how it is spelled, so results
 * are compared with the canonical path.
 */
#include "framework/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace tovrenic::framework;
namespace fs = std::filesystem;

namespace {

TEST(AssetScope, StartsEmptyAndServesAtAnyDepthOnlyInsideItsFolders)
{
    // The process id keeps runs at the same time apart, and the removal clears what an earlier
    // process with the same id left.
    auto root = fs::temp_directory_path() / ("tovrenic-asset-scope-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "library" / "a" / "b");
    fs::create_directories(root / "library-other");
    std::ofstream(root / "library" / "a" / "b" / "screen.mp4") << "x";
    std::ofstream(root / "library-other" / "x.mp4") << "x";
    std::ofstream(root / "outside.mp4") << "x";
    fs::create_symlink(root / "outside.mp4", root / "library" / "escape.mp4");
    fs::create_symlink(root / "library" / "a", root / "alias");

    AssetScope scope;
    auto inside = (root / "library" / "a" / "b" / "screen.mp4").string();
    EXPECT_FALSE(scope.resolve(inside));
    scope.allow_directory(root / "library");
    EXPECT_EQ(scope.resolve(inside), fs::canonical(inside));
    // The alias lies outside the library but leads into it, so it resolves to the real file.
    EXPECT_EQ(scope.resolve((root / "alias" / "b" / "screen.mp4").string()), fs::canonical(inside));
    // The sibling folder shares the prefix "library", which a plain text comparison would let
    // through. The folder itself is refused as well, since it is not a file.
    for (const auto& refused : std::vector<std::string> {
             (root / "outside.mp4").string(),
             (root / "library" / ".." / "outside.mp4").string(),
             (root / "library" / "escape.mp4").string(),
             (root / "library-other" / "x.mp4").string(),
             (root / "library").string(),
             (root / "library" / "missing.mp4").string(),
             "library/a/b/screen.mp4",
             "",
         }) {
        EXPECT_FALSE(scope.resolve(refused)) << refused;
    }
    fs::remove_all(root);
}

}
