#include "transcription/transcription_commands.h"

#include "transcription/transcript_file.h"
#include "transcription_test_support.h"

namespace tovrenic::transcription::testing {

namespace {

class TranscriptionCommandsTest : public TranscriptionTest {
protected:
    void SetUp() override
    {
        TranscriptionTest::SetUp();
        auto transcriber_options = options();
        // A loopback address keeps model downloads off the network; a test whose job should reach
        // recognition places a model file itself.
        transcriber_options.model_base_url = "http://127.0.0.1:9/models";
        transcriber_options.recognizer = [this](Transcriber&, RecognitionRequest request) {
            // The gate is not told to release on cancel here, so setting the cancel flag alone
            // does not end this wait. Only opening "recognition" does, and the gate remembers
            // that, so later jobs pass straight through.
            m_gate.enter_and_wait("recognition", request.cancel);
            return RecognitionResult { { { 0, 100, "Hi" } }, {}, std::nullopt };
        };
        m_transcriber = load_transcriber(std::move(transcriber_options));
    }

    void TearDown() override
    {
        // Comes before the reset: a recognition still held in the gate ignores cancellation, and a
        // reset that waits for it would never return.
        m_gate.open("recognition");
        m_transcriber.reset();
        TranscriptionTest::TearDown();
    }

    // Gives the model file an exact length without real weights, which is enough because the
    // recognizer is replaced. Calling it again with another size shrinks or grows the same file.
    void place_model(const std::string& id, uint64_t size)
    {
        fs::create_directories(models_dir());
        auto path = models_dir() / std::string(find_transcription_model(id).file);
        write_text(path, "");
        fs::resize_file(path, size);
    }

    // Creates the project with its status first and applies the change as a separate update, so
    // the returned project already holds both.
    library::Project project(
        const std::string& status = "ready",
        const std::function<void(library::Project&)>& change = [](library::Project&) {})
    {
        auto created = library::create_project(*m_library, "screen", "Take", status);
        return library::update_project(*m_library, created.id, change);
    }

    fs::path folder_of(const std::string& id) const { return library::project_dir(*m_library, id); }

    Gate m_gate;
    EventLog m_events;
    std::shared_ptr<Transcriber> m_transcriber;
};

// Only records the name in the project; no video file is created.
void with_mp4_screen(library::Project& project)
{
    project.files.screen = "screen.mp4";
}

TEST_F(TranscriptionCommandsTest, StartingMarksTheProjectPendingAndKeepsTheWordCount)
{
    save_transcription_settings(*m_transcriber, { "small", true });
    // The old transcript came from another model and has 812 words. The new pending state must
    // name the chosen model and drop the language, yet still show 812.
    auto id = project("ready", [](library::Project& p) {
        p.transcript = library::TranscriptState { "done", "whisper-base", "en", std::nullopt, 812, 1 };
    }).id;

    auto reply = start_transcription(*m_transcriber, m_library, m_events.emitter(), id);

    // Comparing the dumped text also fixes the order of the keys. The time is taken from the reply
    // itself, since it differs on each run.
    EXPECT_EQ(reply["transcript"].dump(),
        R"({"status":"pending","engine":"whisper-small","language":null,)"
        R"("error":null,"wordCount":812,"updatedAt":)"
            + std::to_string(reply["transcript"]["updatedAt"].get<uint64_t>()) + "}");
    EXPECT_EQ(reply["id"], id);
    EXPECT_TRUE(reply.contains("dir"));
    EXPECT_TRUE(m_transcriber->has_job(id));
}

TEST_F(TranscriptionCommandsTest, AProjectThatIsNotReadyIsRefusedAndLeftAsItWas)
{
    auto id = project("recording").id;
    // The raw text is kept, so even a rewrite that changed nothing but a time would be noticed.
    auto before = read_text(folder_of(id) / "project.json");

    EXPECT_EQ(error_of([&] { start_transcription(*m_transcriber, m_library, m_events.emitter(), id); }),
        "This video is not ready yet");
    EXPECT_EQ(read_text(folder_of(id) / "project.json"), before);
    EXPECT_FALSE(m_transcriber->has_job(id));
    EXPECT_EQ(error_of([&] { start_transcription(*m_transcriber, m_library, m_events.emitter(), "short"); }),
        "Unknown project");
}

TEST_F(TranscriptionCommandsTest, ASecondStartWhileTheJobRunsStartsNoSecondJob)
{
    place_model("base", find_transcription_model("base").size_bytes);
    auto id = project("ready", with_mp4_screen).id;
    // 16,000 floats of four bytes each. With every byte 0x3f each sample is about 0.75, so the job
    // finds sound and goes on to recognition.
    write_text(folder_of(id) / "transcript-audio.f32", std::string(16'000 * 4, '\x3f'));

    auto first = start_transcription(*m_transcriber, m_library, m_events.emitter(), id);
    // With the job held inside recognition, the project file read next is a steady reference for
    // the second start.
    m_gate.wait_for_entry("recognition");
    auto project_file = read_text(folder_of(id) / "project.json");
    auto second = start_transcription(*m_transcriber, m_library, m_events.emitter(), id);

    EXPECT_EQ(first["transcript"]["status"], "pending");
    // Equality includes updatedAt, so the second call returned the stored state instead of marking
    // the project pending anew.
    EXPECT_EQ(second["transcript"], first["transcript"]);
    EXPECT_EQ(read_text(folder_of(id) / "project.json"), project_file);
    m_gate.open("recognition");
    // The stages are counted only after the job has ended; one "queued" then means that one job
    // ran.
    m_events.wait_for_end(id);
    auto stages = m_events.stages(id);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "queued"), 1);

    auto third = start_transcription(*m_transcriber, m_library, m_events.emitter(), id);
    EXPECT_EQ(third["transcript"]["status"], "pending") << "the finished job's entry is gone";
}

TEST_F(TranscriptionCommandsTest, AutomaticStartsOnlyWhenEverythingIsInPlace)
{
    const auto base_size = find_transcription_model("base").size_bytes;
    struct Case {
        const char* name;
        bool automatic;
        uint64_t model_size;
        std::function<void(library::Project&)> change;
        std::string status;
        bool started;
    };
    // The first row meets every condition and each later row breaks just one, so a wrong start
    // points at the condition that was missed. A model one byte short counts as not downloaded.
    const std::vector<Case> cases {
        { "everything in place", true, base_size, with_mp4_screen, "ready", true },
        { "automatic transcription is off", false, base_size, with_mp4_screen, "ready", false },
        { "the model is not downloaded", true, base_size - 1, with_mp4_screen, "ready", false },
        { "an earlier attempt failed", true, base_size,
            [](library::Project& p) {
                with_mp4_screen(p);
                p.transcript = library::TranscriptState { "error", "whisper-base", std::nullopt, "No", 0, 1 };
            },
            "ready", false },
        { "only a WebM file", true, base_size, [](library::Project& p) { p.files.screen = "screen.webm"; }, "ready",
            false },
        { "still recording", true, base_size, with_mp4_screen, "recording", false },
    };
    for (const auto& c : cases) {
        save_transcription_settings(*m_transcriber, { "base", c.automatic });
        place_model("base", c.model_size);
        auto id = project(c.status, c.change).id;
        EXPECT_EQ(auto_transcribe(*m_transcriber, m_library, m_events.emitter(), id), c.started) << c.name;
        // The state is optional: a project that was never started may have none, and the one with
        // the earlier failure keeps "error".
        auto state = library::load_project(*m_library, id).transcript;
        EXPECT_EQ(state && state->status == "pending", c.started) << c.name;
    }
}

TEST_F(TranscriptionCommandsTest, CancellingWithoutAJobChangesNothing)
{
    auto id = project().id;
    auto before = read_text(folder_of(id) / "project.json");
    cancel_transcription(*m_transcriber, id);
    // A malformed id must be ignored too, without an exception, unlike in the start and read
    // commands.
    cancel_transcription(*m_transcriber, "not even an id");
    EXPECT_EQ(read_text(folder_of(id) / "project.json"), before);
    EXPECT_TRUE(m_events.payloads().empty());
}

TEST_F(TranscriptionCommandsTest, ReadsTheTranscriptOrNull)
{
    auto id = project().id;
    EXPECT_EQ(get_transcript(*m_library, id), nullptr);
    // A well-formed id without a project reads as null, like a project without a transcript. Only
    // an id of the wrong shape, here one character short, is an error.
    EXPECT_EQ(get_transcript(*m_library, "00000000-0000-4000-8000-000000000000"), nullptr);
    EXPECT_EQ(error_of([&] { get_transcript(*m_library, id.substr(1)); }), "Unknown project");

    auto file = new_transcript_file("whisper-base", "de", 1000, { { 0, 10, "Hallo" } }, {});
    write_transcript_file(folder_of(id), file);
    EXPECT_EQ(get_transcript(*m_library, id), transcript_to_json(file));

    // An unfinished JSON object must be reported, not taken for a missing transcript. Only the
    // start of the message is compared, as the rest depends on the parser.
    write_text(folder_of(id) / "transcript.json", "{");
    auto error = error_of([&] { get_transcript(*m_library, id); });
    EXPECT_EQ(error.rfind("Project data error: ", 0), 0u) << error;
}

}

}
