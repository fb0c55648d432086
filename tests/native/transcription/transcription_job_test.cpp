/*
 * Runs whole jobs from the queue to their outcome and checks the order of events, the state stored
 * in the project and the files left behind. The fixture supplies a model file of full size and
 * ready-made samples, so a job normally needs neither a download nor a video, and a scripted
 * recognizer takes the place of whisper. Tests steer that recognizer from their own thread, start
 * jobs and wait on the event log before they look at the results. The last two tests need no job
 * and check progress payloads and error wording directly.
 */
#include "transcription/transcription_job.h"

#include "library/project_repair.h"
#include "transcription/progress.h"
#include "transcription/transcript_file.h"
#include "transcription/transcription_commands.h"
#include "transcription_test_support.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

namespace tovrenic::transcription::testing {

namespace {

// The recognizer runs on the job's thread and reads m_recognize there, so a test sets it while no
// job is running. Scripts often capture locals of the test by reference, and those are gone before
// TearDown, so a test must see its jobs end before it returns.
class TranscriptionJobTest : public TranscriptionTest {
protected:
    void SetUp() override
    {
        TranscriptionTest::SetUp();
        fs::create_directories(models_dir());
        write_text(models_dir() / "ggml-base.bin", "");
        // The size alone makes the model count as downloaded; the content does not matter to the
        // scripted recognizer.
        fs::resize_file(models_dir() / "ggml-base.bin", find_transcription_model("base").size_bytes);
        m_result.segments = { { 0, 900, "Hello world" } };
        m_result.words = { { 0, 400, "Hello" }, { 500, 900, "world" } };
        m_result.language = "en";
    }

    void TearDown() override
    {
        // Stops the jobs before their folder is removed. It cannot be left to the destructor:
        // m_events, m_result and m_recognize are declared after m_transcriber and would be
        // destroyed before it.
        m_transcriber.reset();
        TranscriptionTest::TearDown();
    }

    // Called by each test rather than by SetUp, so that a test can first change the model folder
    // or choose another download address.
    void make_transcriber(std::string model_base_url = "http://127.0.0.1:9/models")
    {
        auto transcriber_options = options();
        transcriber_options.model_base_url = std::move(model_base_url);
        transcriber_options.recognizer = [this](Transcriber&, RecognitionRequest request) {
            // Looked up on each run, so a script may be set or replaced after the transcriber has
            // been loaded.
            if (m_recognize)
                return m_recognize(request);
            // Without a script, one report of 50 percent gives the second "transcribing" event,
            // with the fraction 0.5.
            request.progress(50);
            return m_result;
        };
        m_transcriber = load_transcriber(std::move(transcriber_options));
    }

    // A ready project whose audio is the page's samples file.
    std::string ready_project(const std::vector<float>& samples, uint64_t duration_ms = 0)
    {
        auto project = library::create_project(*m_library, "screen", "Take", "ready");
        // Zero leaves the project without a duration of its own, and the job then measures the
        // samples.
        if (duration_ms)
            library::update_project(*m_library, project.id, [&](library::Project& p) { p.duration_ms = duration_ms; });
        // The samples file is the bare floats in memory order, four bytes each, with no header.
        std::string bytes(samples.size() * 4, '\0');
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        write_text(folder_of(project.id) / "transcript-audio.f32", bytes);
        return project.id;
    }

    fs::path folder_of(const std::string& id) const { return library::project_dir(*m_library, id); }

    // Use it once per project: the wait returns the first "done" or "error" the log holds for that
    // id, so a second run would get the outcome of the first.
    core::Json run(const std::string& id)
    {
        begin_transcription(*m_transcriber, m_library, m_events.emitter(), id);
        return m_events.wait_for_end(id);
    }

    // Needs a project whose transcription has been started, since the optional state is read
    // without a check.
    library::TranscriptState state_of(const std::string& id) const
    {
        return *library::load_project(*m_library, id).transcript;
    }

    // A sine wave, so the samples swing between plus and minus the level; the first one is zero.
    static std::vector<float> tone(size_t count, float level = 0.3f)
    {
        std::vector<float> samples(count);
        for (size_t i = 0; i < count; ++i)
            samples[i] = level * float(std::sin(double(i) * 0.1));
        return samples;
    }

    std::shared_ptr<Transcriber> m_transcriber;
    EventLog m_events;
    RecognitionResult m_result;
    std::function<RecognitionResult(RecognitionRequest&)> m_recognize;
};

TEST_F(TranscriptionJobTest, RunsFromModelToTranscriptAndRecordsTheOutcome)
{
    make_transcriber();
    auto id = ready_project(tone(16'000));

    auto last = run(id);

    // "transcribing" comes twice: once while the model loads, without a percentage, and once for
    // the recognizer's 50 percent.
    EXPECT_EQ(m_events.stages(id),
        (std::vector<std::string> { "queued", "model", "audio", "transcribing", "transcribing", "done" }));
    auto events = m_events.payloads(id);
    EXPECT_EQ(events[0].dump(), R"({"projectId":")" + id + R"(","stage":"queued","fraction":null,"message":null})");
    EXPECT_EQ(events[1]["message"], "Preparing the Fast model");
    EXPECT_EQ(events[2]["message"], "Reading the audio");
    EXPECT_EQ(events[3]["message"], "Loading the model");
    EXPECT_EQ(events[4]["fraction"], 0.5);
    EXPECT_EQ(last.dump(), R"({"projectId":")" + id + R"(","stage":"done","fraction":1.0,"message":null})");

    auto state = state_of(id);
    EXPECT_EQ(state.status, "done");
    EXPECT_EQ(state.engine, "whisper-base");
    EXPECT_EQ(state.language, "en");
    EXPECT_EQ(state.word_count, 2u);
    auto file = read_transcript_file(folder_of(id));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->duration_ms, 1000u) << "measured from 16,000 samples";
    EXPECT_EQ(file->words, m_result.words);
    EXPECT_FALSE(m_transcriber->has_job(id)) << "the entry is gone before the last event";
    // The samples file is used up by a finished job.
    EXPECT_FALSE(fs::exists(folder_of(id) / "transcript-audio.f32"));
}

TEST_F(TranscriptionJobTest, ChecksTheSoundBeforeRecognising)
{
    make_transcriber();
    // 4000 samples are a quarter of a second, the shortest audio accepted. With sound in the last
    // one only, a check that stopped early would call it silent.
    auto quiet_until_the_last = std::vector<float>(4000, 0.0f);
    quiet_until_the_last.back() = 0.001f;
    struct Case {
        const char* name;
        std::vector<float> samples;
        uint64_t duration_ms;
        std::string outcome;
        uint64_t transcript_duration;
    };
    // One sample too few is refused even at full level, and samples that are not numbers count as
    // silence. 4000 samples give 250 ms, while a duration stored in the project wins over the
    // measured one: 16,000 samples would give 1000, but 1234 is kept.
    const std::vector<Case> cases {
        { "a quarter second less one sample", tone(3999, 1.0f), 0, "This video has no audio to transcribe.", 0 },
        { "all not-a-number", std::vector<float>(4000, std::nanf("")), 0,
            "This video's audio is silent, so there is nothing to transcribe. Check that the microphone was on "
            "while recording.",
            0 },
        { "only the last sample audible", quiet_until_the_last, 0, "done", 250 },
        { "the project's own duration", tone(16'000), 1234, "done", 1234 },
    };
    for (const auto& c : cases) {
        // Each case gets its own project, since the log would otherwise return the end of an
        // earlier case.
        auto id = ready_project(c.samples, c.duration_ms);
        auto last = run(id);
        if (c.outcome == "done") {
            EXPECT_EQ(last["stage"], "done") << c.name;
            EXPECT_EQ(read_transcript_file(folder_of(id))->duration_ms, c.transcript_duration) << c.name;
        } else {
            EXPECT_EQ(last["message"], c.outcome) << c.name;
            EXPECT_EQ(state_of(id).error, c.outcome) << c.name;
            EXPECT_EQ(state_of(id).status, "error") << c.name;
        }
    }
}

TEST_F(TranscriptionJobTest, RunsOneJobAtATimeInTheOrderTheyStarted)
{
    Gate gate;
    m_recognize = [&](RecognitionRequest& request) {
        // The recognizer is not told the project, so the number of samples tells the two jobs
        // apart.
        gate.enter_and_wait(request.samples.size() == 16'000 ? "first" : "second", request.cancel);
        return m_result;
    };
    make_transcriber();
    auto first = ready_project(tone(16'000));
    auto second = ready_project(tone(8000));

    begin_transcription(*m_transcriber, m_library, m_events.emitter(), first);
    // Makes sure that the first job holds the worker before the second is started; otherwise the
    // order would be left to chance.
    gate.wait_for_entry("first");
    begin_transcription(*m_transcriber, m_library, m_events.emitter(), second);
    // A waiting job is already marked pending and announced as queued, but does not even prepare
    // its model.
    EXPECT_EQ(m_events.stages(second), (std::vector<std::string> { "queued" }));
    EXPECT_EQ(state_of(second).status, "pending");

    gate.open("first");
    // The gate remembers what was opened, so this works although the second job has not reached it
    // yet.
    gate.open("second");
    m_events.wait_for_end(second);

    auto all = m_events.payloads();
    // Returns the number of events when there is no match, so a missing "done" fails the
    // comparison below.
    auto index_of = [&](const std::string& id, const std::string& stage) {
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i]["projectId"] == id && all[i]["stage"] == stage)
                return i;
        }
        return all.size();
    };
    // The second job may not begin its first stage until the first has sent its last event, so
    // whole jobs are kept apart, not just recognitions.
    EXPECT_LT(index_of(first, "done"), index_of(second, "model"));
    EXPECT_EQ(state_of(second).status, "done");
}

TEST_F(TranscriptionJobTest, AJobCancelledWhileQueuedNeverStarts)
{
    Gate gate;
    m_recognize = [&](RecognitionRequest& request) {
        gate.enter_and_wait("first", request.cancel);
        return m_result;
    };
    make_transcriber();
    auto first = ready_project(tone(16'000));
    auto second = ready_project(tone(16'000));
    begin_transcription(*m_transcriber, m_library, m_events.emitter(), first);
    gate.wait_for_entry("first");
    begin_transcription(*m_transcriber, m_library, m_events.emitter(), second);

    // The first job is still held in the gate, so the second is certain to be cancelled while it
    // waits.
    cancel_transcription(*m_transcriber, second);
    gate.open("first");
    auto last = m_events.wait_for_end(second);

    // No "model" stage in between: the cancelled job is ended without doing any of its work.
    EXPECT_EQ(m_events.stages(second), (std::vector<std::string> { "queued", "error" }));
    EXPECT_EQ(last["message"], "Transcription was stopped.");
    EXPECT_EQ(state_of(second).error, "Transcription was stopped.");
    EXPECT_EQ(state_of(second).word_count, 0u);
    EXPECT_EQ(state_of(first).status, "done");
}

// Closing the program stops the running job and drops the queued one without a word in either
// project: both stay "pending", which the next start-up tells as the program having closed.
TEST_F(TranscriptionJobTest, ClosingTheProgramLeavesRunningAndQueuedJobsForTheNextStartToTell)
{
    std::promise<void> entered;
    m_recognize = [&](RecognitionRequest& request) -> RecognitionResult {
        // A promise can be set only once, so this script serves a single run; the queued job must
        // never get here.
        entered.set_value();
        // As whisper's abort callback does, the run polls its cancel flag.
        while (!request.cancel->load())
            std::this_thread::yield();
        // Returns a full result although the run was cancelled. On closing, even that must not be
        // stored, or the project would not stay pending.
        return m_result;
    };
    make_transcriber();
    auto running = ready_project(tone(16'000));
    auto queued = ready_project(tone(16'000));
    begin_transcription(*m_transcriber, m_library, m_events.emitter(), running);
    entered.get_future().wait();
    begin_transcription(*m_transcriber, m_library, m_events.emitter(), queued);

    // Must both set the cancel flag and wait for the job: the recognizer leaves its loop only on
    // that flag, and the checks below read the projects at once.
    m_transcriber.reset();

    for (const auto& id : { running, queued }) {
        EXPECT_EQ(state_of(id).status, "pending") << id;
        for (const auto& stage : m_events.stages(id))
            EXPECT_NE(stage, "error") << id;
    }
    // Does what the next start-up does with projects left pending, and turns them into errors with
    // a message of their own.
    library::repair_projects(*m_library);
    for (const auto& id : { running, queued }) {
        EXPECT_EQ(state_of(id).status, "error") << id;
        EXPECT_EQ(state_of(id).error, "Tovrenic closed before transcription finished.") << id;
    }
}

TEST_F(TranscriptionJobTest, CancellingDuringOrJustAfterRecognitionDiscardsTheResult)
{
    Gate gate;
    // Lets the gate give way to the cancel flag, so the recognizer is never opened by name in this
    // test.
    gate.release_on_cancel();
    bool throw_when_released = true;
    std::string run_name;
    m_recognize = [&](RecognitionRequest& request) -> RecognitionResult {
        gate.enter_and_wait(run_name, request.cancel);
        // Throwing plays a recognizer that was interrupted; returning plays one that had just
        // finished when the cancel came. Both must end alike, with nothing written.
        if (throw_when_released)
            throw core::AppError("cancelled");
        return m_result;
    };
    make_transcriber();
    for (bool during : { true, false }) {
        throw_when_released = during;
        // A name for each round, because the gate remembers entries: with one shared name the
        // second wait would return before the second job had arrived.
        run_name = during ? "during" : "after";
        auto id = ready_project(tone(16'000));
        begin_transcription(*m_transcriber, m_library, m_events.emitter(), id);
        gate.wait_for_entry(run_name);
        cancel_transcription(*m_transcriber, id);
        // Cancelling sets the flag but does not notify the gate, so without this the recognizer
        // would sleep on. It has to follow the cancel, as the gate checks the flag only when
        // woken.
        gate.wake();
        auto last = m_events.wait_for_end(id);
        EXPECT_EQ(last["message"], "Transcription was stopped.") << during;
        EXPECT_FALSE(fs::exists(folder_of(id) / "transcript.json")) << during;
    }
}

TEST_F(TranscriptionJobTest, FailuresAfterRecognitionAreReportedAsTheyHappen)
{
    make_transcriber();
    // An empty result is a failure with its own message and not an empty transcript.
    m_recognize = [&](RecognitionRequest&) { return RecognitionResult {}; };
    auto nothing = ready_project(tone(16'000));
    EXPECT_EQ(run(nothing)["message"], "No speech was found in this video.");
    EXPECT_FALSE(fs::exists(folder_of(nothing) / "transcript.json"));

    auto folder_gone = ready_project(tone(16'000));
    m_recognize = [&](RecognitionRequest&) {
        // Removing the folder during recognition makes the later write of the transcript fail.
        // Only the start of that message is compared, as the rest comes from the system.
        fs::remove_all(folder_of(folder_gone));
        return m_result;
    };
    auto last = run(folder_gone);
    EXPECT_EQ(last["message"].get<std::string>().rfind("File error: ", 0), 0u) << last.dump();
    // Recording the error must not create the folder again.
    EXPECT_FALSE(fs::exists(folder_of(folder_gone))) << "no project.json is brought back";

    auto project_gone = ready_project(tone(16'000));
    m_recognize = [&](RecognitionRequest&) {
        // Here the folder stays and only the project file goes. The transcript is written before
        // the project is updated, so transcript.json is left although the job ends in an error.
        fs::remove(folder_of(project_gone) / "project.json");
        return m_result;
    };
    last = run(project_gone);
    EXPECT_EQ(last["message"], "This project no longer exists");
    EXPECT_TRUE(fs::exists(folder_of(project_gone) / "transcript.json"));
}

TEST_F(TranscriptionJobTest, ANetworkFailureOfTheDownloadReadsAsAConnectionProblem)
{
    // Without the file the job has to download the model, and the loopback address makes that fail
    // without leaving the machine.
    fs::remove(models_dir() / "ggml-base.bin");
    make_transcriber("http://127.0.0.1:9/models");
    auto id = ready_project(tone(16'000));

    auto message = run(id)["message"].get<std::string>();

    // The wording around the network error is fixed, while its own text varies, so only the start
    // and the closing bracket are compared. The project must store the same message as the event.
    const std::string expected
        = "Could not download the transcription model. Check your internet connection, then retry. (Network error: ";
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
    EXPECT_EQ(message.back(), ')');
    EXPECT_EQ(state_of(id).error, message);
}

TEST(TranscriptionProgress, ClampsTheRecognizersPercentageAndSendsNoNonNumbers)
{
    std::vector<core::Json> sent;
    library::EventEmitter emit = [&](const std::string&, const core::Json& payload) { sent.push_back(payload); };
    // Percentages become fractions held between 0 and 1: 50 gives 0.5, -3 gives 0.0 and 250 gives
    // 1.0.
    for (int percentage : { 50, -3, 250, 0, 100 })
        emit_transcribing_progress(emit, "p1", percentage);
    std::vector<double> fractions;
    for (const auto& payload : sent)
        fractions.push_back(payload["fraction"].get<double>());
    EXPECT_EQ(fractions, (std::vector<double> { 0.5, 0.0, 1.0, 0.0, 1.0 }));

    // Infinities are not clamped like large numbers but sent as null, as is not-a-number, since
    // JSON can write none of them.
    for (double odd : { std::nan(""), double(INFINITY), -double(INFINITY) })
        EXPECT_TRUE(transcription_progress("p1", "model", odd, std::nullopt)["fraction"].is_null()) << odd;
    EXPECT_EQ(core::to_compact_json(transcription_progress("p1", "audio", std::nullopt, "Reading the audio")),
        R"({"projectId":"p1","stage":"audio","fraction":null,"message":"Reading the audio"})");
}

TEST(TranscriptionErrors, ReadAsTheUserSeesThem)
{
    const std::string retry = " Retry, or choose another model in Settings → Transcription. (whisper.cpp error -4)";
    // Cancelling is recognised in any letter case and in the middle of a sentence. A whisper error
    // is reworded only when a whole number follows the code label: "+7." is shown as 7, while
    // "soon", "+-4" and "++7" leave the text as it was. A message already meant for the user also
    // passes through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "cancelled", "Transcription was stopped." },
        { "The user ABORTED it", "Transcription was stopped." },
        { "Network error: Could not connect to server",
            "Could not download the transcription model. Check your internet connection, then retry. (Network error: "
            "Could not connect to server)" },
        { "DNS lookup failed",
            "Could not download the transcription model. Check your internet connection, then retry. (DNS lookup "
            "failed)" },
        { "Generic whisper error. Varies depending on the function. Error code: -4",
            "Transcription failed. The transcription model failed." + retry },
        { "Generic whisper error. Error code: +7.",
            "Transcription failed. The transcription model failed. Retry, or "
            "choose another model in Settings → Transcription. (whisper.cpp "
            "error 7)" },
        { "Generic whisper error: soon", "Generic whisper error: soon" },
        { "Generic whisper error. Error code: +-4", "Generic whisper error. Error code: +-4" },
        { "Generic whisper error. Error code: ++7", "Generic whisper error. Error code: ++7" },
        { "This video has no audio to transcribe.", "This video has no audio to transcribe." },
    };
    for (const auto& [error, shown] : cases)
        EXPECT_EQ(transcription_error_message(error), shown) << error;
}

}

}
