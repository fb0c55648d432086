/*
 * Exercises how transcription settings are loaded, reported and saved, and how models are looked
 * up. A transcriber is loaded from a folder, and its state is then observed three ways: through
 * the JSON reply, through the in-memory snapshot and through the raw text of the settings file.
 * Comparing these shows whether a save reached both disk and memory or neither. One test forks a
 * process that saves without pause and kills it, to check that the file on disk is whole at any
 * moment.
 */
#include "transcription/transcriber.h"

#include "transcription_test_support.h"

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrenic::transcription::testing {

namespace {

// Gives the tests the path of the settings file and a way to load a new transcriber from given
// file text.
class TranscriberSettingsTest : public TranscriptionTest {
protected:
    fs::path settings_file() const { return config_dir() / "transcription.json"; }

    core::Json reply_after_loading(const std::optional<std::string>& file_text)
    {
        // Without a text nothing is written or removed, so a file already on disk would be loaded.
        // A caller that wants the no-file case has to clear the path first.
        if (file_text)
            write_text(settings_file(), *file_text);
        return transcription_settings_reply(*load_transcriber(options()));
    }
};

TEST_F(TranscriberSettingsTest, ReadsTheFileOrFallsBackToTheDefaultsAsAWhole)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string model;
        bool automatic;
    };
    // The rejected JSON texts name a different model than the default, so a reader that kept the
    // good half of a bad file would be caught: {"model":"small"} alone must still give base, not
    // small.
    const std::vector<Case> cases {
        { "no file", std::nullopt, "base", true },
        { "both keys", R"({"model":"small","autoTranscribe":false})", "small", false },
        { "an extra key is ignored", R"({"model":"large-v3-turbo","autoTranscribe":false,"theme":1})", "large-v3-turbo",
            false },
        { "a model outside the catalogue", R"({"model":"medium","autoTranscribe":false})", "base", true },
        { "a missing key", R"({"model":"small"})", "base", true },
        { "a repeated key", R"({"model":"small","model":"small","autoTranscribe":false})", "base", true },
        { "a wrong type", R"({"model":"small","autoTranscribe":"no"})", "base", true },
        { "text after the object", R"({"model":"small","autoTranscribe":false} x)", "base", true },
        { "not JSON", "model=small", "base", true },
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // Each case starts without a file, so no text carries over from the case before. The
        // error_code overload reports a failure instead of throwing.
        fs::remove(settings_file(), ignored);
        auto reply = reply_after_loading(c.file);
        EXPECT_EQ(reply["model"], c.model) << c.name;
        EXPECT_EQ(reply["autoTranscribe"], c.automatic) << c.name;
    }
    // This relies on the "not JSON" case being the last one in the list, as its text is what
    // remains on disk.
    EXPECT_EQ(read_text(settings_file()), "model=small") << "the file is not rewritten at start-up";
}

TEST_F(TranscriberSettingsTest, ReplyListsTheCatalogueWithDownloadMarks)
{
    fs::create_directories(models_dir());
    write_text(models_dir() / "ggml-base.bin", std::string(10, 'x'));
    // A folder under the model's own file name: the path exists, yet it must not count as a
    // download.
    fs::create_directories(models_dir() / "ggml-small.bin");
    auto transcriber = load_transcriber(options());
    // The file grows only after the transcriber was loaded, so the mark must come from the disk at
    // the time of the reply. Growing it also avoids writing 147 MB of data; the content is no real
    // model, and the size alone earns the mark.
    fs::resize_file(models_dir() / "ggml-base.bin", 147'951'465);

    auto reply = transcription_settings_reply(*transcriber);

    ASSERT_EQ(reply["models"].size(), 3u);
    const auto& base = reply["models"][0];
    // Comparing the dumped text pins the order of the members as well as their values.
    EXPECT_EQ(base.dump(),
        R"({"id":"base","label":"Fast","description":"Whisper base. Quick on any computer; good for clear speech.","sizeBytes":147951465,"downloaded":true})");
    EXPECT_EQ(reply["models"][1]["id"], "small");
    EXPECT_EQ(reply["models"][1]["downloaded"], false) << "a folder is not a model";
    EXPECT_EQ(reply["models"][2]["id"], "large-v3-turbo");
    EXPECT_EQ(reply["models"][2]["downloaded"], false);

    fs::resize_file(models_dir() / "ggml-base.bin", 147'951'464);
    EXPECT_EQ(transcription_settings_reply(*transcriber)["models"][0]["downloaded"], false) << "one byte short";
}

TEST_F(TranscriberSettingsTest, SavingWritesFourLinesAndReplacesTheSettings)
{
    auto transcriber = load_transcriber(options());

    auto reply = save_transcription_settings(*transcriber, { "small", false });

    EXPECT_EQ(read_text(settings_file()), "{\n  \"model\": \"small\",\n  \"autoTranscribe\": false\n}");
    EXPECT_EQ(reply["model"], "small");
    EXPECT_EQ(reply["autoTranscribe"], false);
    EXPECT_EQ(transcriber->snapshot_settings().model, "small");
    // A second transcriber has only the file to go by, so this shows that the saved text is also
    // accepted on reading.
    EXPECT_EQ(transcription_settings_reply(*load_transcriber(options()))["model"], "small");
}

TEST_F(TranscriberSettingsTest, SavingAnUnknownModelChangesNothing)
{
    write_text(settings_file(), R"({"model":"small","autoTranscribe":false})");
    auto transcriber = load_transcriber(options());

    // Ids are case-sensitive, so "Base" is refused although "base" exists. The refusal has to come
    // before either the file or the memory is touched.
    EXPECT_EQ(error_of([&] {
        save_transcription_settings(*transcriber, { "Base", true });
    }),
        "Unknown transcription model Base");

    EXPECT_EQ(read_text(settings_file()), R"({"model":"small","autoTranscribe":false})");
    EXPECT_EQ(transcriber->snapshot_settings().model, "small");
}

TEST_F(TranscriberSettingsTest, AFailedWriteKeepsTheSettingsInMemory)
{
    // With a plain file at the folder's path, no settings file can be created below it. Loading
    // still works and gives the defaults, which is why the model is base afterwards.
    write_text(config_dir(), "a file where the folder should be");
    auto transcriber = load_transcriber(options());

    auto error = error_of([&] { save_transcription_settings(*transcriber, { "small", false }); });

    EXPECT_EQ(error.rfind("File error: ", 0), 0u) << error;
    EXPECT_EQ(transcriber->snapshot_settings().model, "base");
}

TEST_F(TranscriberSettingsTest, SavingReplacesTheFileWholeRatherThanWritingIntoIt)
{
    write_text(settings_file(), R"({"model":"base","autoTranscribe":true})");
    // A second name for the old file: a write into the file would change what it shows.
    fs::create_hard_link(settings_file(), m_folder / "before.json");
    auto transcriber = load_transcriber(options());
    save_transcription_settings(*transcriber, { "small", false });
    // The hard link still shows the old text, so the settings path now names a different file than
    // before the save.
    EXPECT_EQ(read_text(m_folder / "before.json"), R"({"model":"base","autoTranscribe":true})");
    EXPECT_EQ(read_text(settings_file()), "{\n  \"model\": \"small\",\n  \"autoTranscribe\": false\n}");
}

// Ten save loops, each over its own settings folder, killed at a random moment fifty times: every
// file holds the one settings text or the other, never a torn or empty one.
TEST_F(TranscriberSettingsTest, AKillDuringSavesLeavesEveryFileOldOrNew)
{
    constexpr int kLoops = 10;
    const std::string first = "{\n  \"model\": \"base\",\n  \"autoTranscribe\": true\n}";
    const std::string second = "{\n  \"model\": \"small\",\n  \"autoTranscribe\": false\n}";
    // The fixed seed repeats the same delays in each test run, though thread scheduling still
    // varies.
    std::mt19937 random(20261217);
    for (int run = 0; run < 50; ++run) {
        std::vector<TranscriberOptions> folders;
        for (int loop = 0; loop < kLoops; ++loop) {
            auto settings = options();
            // Each loop of each run has its own folder, such as run-3/7, so no two loops write the
            // same file and no run sees what a killed one left behind.
            settings.config_dir = m_folder / ("run-" + std::to_string(run)) / std::to_string(loop);
            // Written before the fork, so a kill that comes ahead of the first save still finds a
            // valid text.
            write_text(settings.config_dir / "transcription.json", first);
            folders.push_back(settings);
        }
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The threads are started in the child after the fork, because a fork copies only the
        // calling thread.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<std::thread> loops;
            for (const auto& settings : folders)
                loops.emplace_back([settings] {
                    auto transcriber = load_transcriber(settings);
                    // The first save writes the small settings, which differ from the text on
                    // disk; after that the two alternate.
                    for (bool flip = false;; flip = !flip)
                        save_transcription_settings(*transcriber, flip ? TranscriptionSettings { "base", true }
                                                                        : TranscriptionSettings { "small", false });
                });
            (void)!::write(ready[1], "x", 1);
            // The loops have no end, so the child stays here until it is killed and does not run
            // on into the parent's checks.
            for (auto& loop : loops)
                loop.join();
            ::_exit(0);
        }
        char byte;
        // Blocks until the child has started all its threads, so the random delay of 0 to 19,999
        // microseconds is spent on the loops and not on process start-up.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        // Waiting for the child's end before reading makes sure no save is still under way when
        // the files are checked.
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const auto& settings : folders) {
            auto text = read_text(settings.config_dir / "transcription.json");
            EXPECT_TRUE(text == first || text == second) << "run " << run << ": \"" << text << "\"";
        }
    }
}

TEST(TranscriptionModels, AreFoundByTheirExactId)
{
    // The file name carries a suffix that the id lacks, so it cannot be built from the id.
    EXPECT_EQ(find_transcription_model("large-v3-turbo").file, "ggml-large-v3-turbo-q5_0.bin");
    for (const auto* id : { "BASE", "base ", "", "medium" })
        EXPECT_EQ(error_of([&] { find_transcription_model(id); }), std::string("Unknown transcription model ") + id);
    // A SHA-256 digest is 32 bytes, or 64 hex digits. Only the length is checked here, not the
    // digest itself.
    for (const auto& model : transcription_models())
        EXPECT_EQ(model.sha256.size(), 64u) << model.id;
}

}

}
