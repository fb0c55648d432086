/*
 * Tests the small helpers that command bodies share: millisecond time, the main window check, free
 * file names, header decoding and raw image bodies. They are called directly, without an app or a
 * dispatcher, and error_of turns a thrown error into its text, with an empty string when nothing
 * is thrown. Only the file name tests touch the disk, inside a folder that is rebuilt for each of
 * them.
 */
#include "error_of.h"
#include "shell/command_helpers.h"

#include "core/app_error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <unistd.h>

using namespace tovrenic;
using namespace tovrenic::shell;
using tovrenic::test_support::error_of;
namespace fs = std::filesystem;

namespace {

// Fractions of a millisecond are dropped, so 1999 microseconds give 1. Times before the epoch give
// 0, because the unsigned result could not hold a negative count.
TEST(NowMs, CountsWholeMillisecondsSinceTheEpochAndNothingBefore)
{
    using namespace std::chrono;
    EXPECT_EQ(unix_ms(system_clock::time_point(seconds(1))), 1000u);
    EXPECT_EQ(unix_ms(system_clock::time_point(microseconds(1999))), 1u);
    EXPECT_EQ(unix_ms(system_clock::time_point(seconds(-1))), 0u);
    EXPECT_EQ(unix_ms(system_clock::time_point(microseconds(-1))), 0u);
    // A lower bound is enough here: a clock read in whole seconds would be about a thousand times
    // too small and fail.
    EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

TEST(RequireMainWindow, AcceptsExactlyMain)
{
    EXPECT_EQ(error_of([] { require_main_window("main"); }), "");
    // The match is exact, so case, a trailing space and an empty label each lead to refusal.
    for (auto label : { "Main", "main ", "recorder", "" })
        EXPECT_EQ(error_of([&] { require_main_window(label); }), "Only the Tovrenic window can do that") << label;
}

class UniqueFilePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("tovrenic-unique-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    // The temporary stream closes at the end of the statement, so the file and its text are on
    // disk before the next call.
    void touch(const std::string& name) { std::ofstream(m_folder / name) << "taken"; }

    fs::path m_folder;
};

// Numbering starts at 2 and goes before the extension: with "clip.mp4" and "clip 2.mp4" taken, the
// result is "clip 3.mp4". Only the last dot splits the name, so "a.b.c" becomes "a.b 2.c".
TEST_F(UniqueFilePath, NumbersTheStemUntilANameIsFree)
{
    touch("clip.mp4");
    touch("clip 2.mp4");
    EXPECT_EQ(unique_file_path(m_folder, "clip.mp4"), m_folder / "clip 3.mp4");
    touch("a.b.c");
    EXPECT_EQ(unique_file_path(m_folder, "a.b.c"), m_folder / "a.b 2.c");
    touch(".hidden");
    // A leading dot does not start an extension. The whole name is the stem, and the numbered form
    // still ends in a dot with nothing after it.
    EXPECT_EQ(unique_file_path(m_folder, ".hidden"), m_folder / ".hidden 2.");
    EXPECT_EQ(unique_file_path(m_folder, "fresh.png"), m_folder / "fresh.png");
}

// The returned path already exists as a file. That is what makes the second call move on to
// another name although nothing was written in between.
TEST_F(UniqueFilePath, ReservesTheNameSoExistingFilesAreNeverReplaced)
{
    touch("clip.mp4");
    auto first = unique_file_path(m_folder, "clip.mp4");
    auto second = unique_file_path(m_folder, "clip.mp4");
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(first));
    std::ifstream original(m_folder / "clip.mp4");
    std::string content;
    original >> content;
    EXPECT_EQ(content, "taken");

    std::vector<std::future<fs::path>> racing;
    // The async launch policy forces real threads. Deferred tasks would run one after another
    // inside get() and never compete for a name.
    for (int i = 0; i < 8; ++i)
        racing.push_back(std::async(std::launch::async, [&] { return unique_file_path(m_folder, "race.txt"); }));
    std::set<fs::path> distinct;
    for (auto& path : racing)
        distinct.insert(path.get());
    EXPECT_EQ(distinct.size(), 8u);
}

// When the name cannot be reserved, the helper neither throws nor keeps counting; it returns the
// unnumbered path, and the later write meets the error.
TEST_F(UniqueFilePath, AnUnwritableFolderGivesThePlainPathForTheWriterToReport)
{
    EXPECT_EQ(unique_file_path(m_folder / "missing", "clip.mp4"), m_folder / "missing" / "clip.mp4");
}

// Values are decoded like form fields: "+" becomes a space, "&" ends the value, and a "%" without
// two hex digits stays as it is. The escape %E9 alone is not valid UTF-8, so it turns into the
// replacement character.
TEST(ReadHeaderText, DecodesFormValuesAndRefusesUnreadableOnes)
{
    framework::Headers headers {
        { "x-file-name", "My%20clip%20%26%20more.mp4" },
        { "x-plus", "a+b" },
        { "x-amp", "a&b" },
        { "x-broken", "100%" },
        { "x-latin", "caf%E9" },
        { "x-empty", "" },
        { "x-high", "caf\xc3\xa9" },
        { "x-tab", "a\tb" },
    };
    struct Case {
        const char* header;
        const char* expected;
    };
    for (const auto& [header, expected] : std::vector<Case> {
             { "x-file-name", "My clip & more.mp4" },
             { "x-plus", "a b" },
             { "x-amp", "a" },
             { "x-broken", "100%" },
             { "x-latin", "caf\xEF\xBF\xBD" },
             { "x-empty", "" },
             { "x-tab", "a\tb" },
         }) {
        EXPECT_EQ(read_header_text(headers, header), expected) << header;
    }
    // Raw non-ASCII bytes in a header get the same message as an absent header, while an empty
    // value or a tab is accepted.
    EXPECT_EQ(error_of([&] { read_header_text(headers, "x-high"); }), "Missing x-high");
    EXPECT_EQ(error_of([&] { read_header_text(headers, "x-absent"); }), "Missing x-absent");
}

TEST(ImageBytesFromBody, WantsANonEmptyRawBody)
{
    EXPECT_EQ(error_of([] {
        // A JSON array of numbers is not taken as bytes; only a raw body counts.
        image_bytes_from_body(framework::Payload(core::Json::array({ 1, 2, 3 })));
    }),
        "Expected image bytes");
    EXPECT_EQ(error_of([] { image_bytes_from_body(framework::Payload(framework::Bytes {})); }), "The image is empty");
    framework::Payload body(framework::Bytes { 9, 8 });
    EXPECT_EQ(image_bytes_from_body(body).size(), 2u);
    // Equal data pointers show that the result views the payload's own buffer and copies nothing,
    // so the payload must outlive it.
    EXPECT_EQ(image_bytes_from_body(body).data(), body.bytes().data());
}

}
