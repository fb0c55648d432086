/*
 * Exercises saving, reading and removing the caption track that a project keeps as captions.json
 * in its folder. Saving checks shape, cue count and byte size and throws when it refuses, while
 * reading answers null for content that is no track and leaves the file as it is. The tests
 * therefore look at the file on disk as well as at the answer.
 */
#include "library/captions.h"

#include "library_test_support.h"

#include <gtest/gtest.h>

using namespace tovrenic::library;
using namespace tovrenic::library::testing;
using tovrenic::core::Json;

namespace {

// Cue i starts at i seconds and lasts 900 ms, so cue 2 runs from 2000 to 2900. The language and
// revision members show that a round trip keeps more than the cues.
Document track_with_cues(size_t count)
{
    auto cues = Document::array();
    for (size_t i = 0; i < count; ++i)
        cues.push_back(Document { { "startMs", i * 1000 }, { "endMs", i * 1000 + 900 }, { "text", "Line" } });
    return Document { { "cues", cues }, { "language", "en" }, { "revision", 3 } };
}

// A track whose compact text is exactly `bytes` long.
Document track_of_size(size_t bytes)
{
    // The frame is 20 bytes and each 'p' adds one, so a track of 100 bytes gets 80 of them. A size
    // under 20 would wrap the unsigned subtraction.
    const std::string frame = R"({"cues":[],"pad":""})";
    return Document { { "cues", Document::array() }, { "pad", std::string(bytes - frame.size(), 'p') } };
}

class Captions : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        m_project = put_project_file(kSampleId, minimal_project_text(kSampleId));
    }
    fs::path captions_file() const { return m_project / "captions.json"; }

    fs::path m_project;
};

}

TEST_F(Captions, TrackOfAtMostTwoThousandCuesIsStoredAndReadBack)
{
    EXPECT_EQ(save_caption_track(library(), kSampleId, track_with_cues(2000)), nullptr);
    EXPECT_EQ(get_caption_track(library(), kSampleId), Json(track_with_cues(2000)));

    auto before = read_text(captions_file());
    EXPECT_EQ(error_of([&] { save_caption_track(library(), kSampleId, track_with_cues(2001)); }),
        "That caption track could not be read");
    EXPECT_EQ(read_text(captions_file()), before);

    // Writing the file directly gets past the check on saving, so this shows that reading applies
    // the cue limit too, and does so without deleting the file.
    write_text(captions_file(), track_with_cues(2001).dump());
    EXPECT_EQ(get_caption_track(library(), kSampleId), nullptr);
    EXPECT_TRUE(fs::exists(captions_file()));
}

TEST_F(Captions, SizeLimitIsExactToTheByte)
{
    const size_t limit = 4194304;
    // Proves the helper first: if it were off by one byte, the checks on both sides of the limit
    // would mean nothing.
    ASSERT_EQ(track_of_size(limit).dump().size(), limit);
    save_caption_track(library(), kSampleId, track_of_size(limit));
    EXPECT_EQ(fs::file_size(captions_file()), limit);
    EXPECT_EQ(error_of([&] { save_caption_track(library(), kSampleId, track_of_size(limit + 1)); }),
        "The caption track is too large");
    EXPECT_EQ(fs::file_size(captions_file()), limit);
}

TEST_F(Captions, OnlyObjectsWithACueArrayAreTracks)
{
    EXPECT_EQ(save_caption_track(library(), kSampleId, Document::parse(R"({"cues":[]})")), nullptr);
    for (auto bad : { R"({"cues":{}})", R"(["cues"])", R"({"language":"en"})", R"("cues")" })
        EXPECT_EQ(error_of([&] { save_caption_track(library(), kSampleId, Document::parse(bad)); }),
            "That caption track could not be read")
            << bad;
    // Still the text of the first save, so none of the four refusals touched the file.
    EXPECT_EQ(read_text(captions_file()), R"({"cues":[]})");
}

TEST_F(Captions, MembersComeBackSortedAsSaved)
{
    save_caption_track(library(), kSampleId,
        Document::parse(R"({"style":{"size":2,"font":"Sans"},"cues":[{"text":"Hi","id":"c1"}],"language":"de"})"));
    // Keys are sorted at each depth, inside the cue and the style as well, while arrays keep their
    // order.
    EXPECT_EQ(read_text(captions_file()),
        R"({"cues":[{"id":"c1","text":"Hi"}],"language":"de","style":{"font":"Sans","size":2}})");
    EXPECT_EQ(tovrenic::core::to_compact_json(get_caption_track(library(), kSampleId)), read_text(captions_file()));
    for (auto& entry : fs::directory_iterator(m_project))
        EXPECT_EQ(entry.path().filename().string().find("tmp-write"), std::string::npos);
}

TEST_F(Captions, MissingOrDamagedFileReadsAsNoTrack)
{
    EXPECT_EQ(get_caption_track(library(), kSampleId), nullptr);
    for (auto text : { "not json", R"({"cues":[)", "", R"({"cues":"many"})", "[1,2]" }) {
        write_text(captions_file(), text);
        EXPECT_EQ(get_caption_track(library(), kSampleId), nullptr) << text;
        EXPECT_EQ(read_text(captions_file()), text);
    }
    // A well-formed id without a project reads as no track, although saving to that same id is an
    // error.
    EXPECT_EQ(get_caption_track(library(), "00000000-0000-4000-8000-00000000abcd"), nullptr);
}

TEST_F(Captions, NullRemovesTheTrack)
{
    // Removing a track that was never saved succeeds as well.
    EXPECT_EQ(save_caption_track(library(), kSampleId, nullptr), nullptr);
    save_caption_track(library(), kSampleId, track_with_cues(1));
    EXPECT_EQ(save_caption_track(library(), kSampleId, nullptr), nullptr);
    EXPECT_FALSE(fs::exists(captions_file()));
}

TEST_F(Captions, FailuresNameTheirCause)
{
    EXPECT_EQ(error_of([&] { get_caption_track(library(), "bad"); }), "Unknown project");
    EXPECT_EQ(error_of([&] { save_caption_track(library(), "bad", track_with_cues(1)); }), "Unknown project");
    EXPECT_EQ(
        error_of([&] { save_caption_track(library(), "00000000-0000-4000-8000-00000000abcd", track_with_cues(1)); }),
        "This project no longer exists");

    save_caption_track(library(), kSampleId, track_with_cues(1));
    auto before = read_text(captions_file());
    std::string message;
    {
        // Three cues cannot fit into 16 bytes, so the write fails partway. The limit ends with
        // this block, before the old track is compared.
        FileSizeLimit limit(16);
        message = error_of([&] { save_caption_track(library(), kSampleId, track_with_cues(3)); });
    }
    EXPECT_TRUE(message.starts_with("File error: ")) << message;
    EXPECT_EQ(read_text(captions_file()), before);

    // With a folder in the file's place the read itself fails, and that is reported instead of
    // passing as no track.
    fs::remove(captions_file());
    fs::create_directories(captions_file() / "inside");
    message = error_of([&] { get_caption_track(library(), kSampleId); });
    EXPECT_TRUE(message.starts_with("File error: ")) << message;
}
