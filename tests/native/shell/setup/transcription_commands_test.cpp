/*
 * Drives the transcription commands through the app's dispatcher and compares the replies, as
 * compact JSON or "error: " texts, with what the page should receive. The fixture writes a project
 * into the library, and audio goes in as raw bytes beside the ordinary JSON commands. The job test
 * depends on its order: project and model file first, then samples, then the start, then a wait
 * until the transcript leaves "pending". The remaining tests cover the settings file and the
 * refusals.
 */
#include "setup_commands_fixture.h"

#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

constexpr const char* kProjectId = "5b0c8e2a-61d4-4f1e-9a3b-7c2d9e8f1a40";

class TranscriptionCommands : public SetupCommands {
protected:
    fs::path project_folder() const { return library_root() / (std::string(kProjectId) + ".tovrenic"); }

    void put_ready_project()
    {
        write_text(project_folder() / "project.json",
            std::string(R"({"schema":"tovrenic.desktop.project","version":1,"id":")") + kProjectId
                + R"(","title":"Take","createdAt":1000,"updatedAt":2000,"mode":"screen","status":"ready",)"
                  R"("files":{"screen":"screen.webm"}})");
    }

    // Builds the call by hand because the payload is raw bytes and the project id travels in a
    // header, not in JSON arguments. Failures get the "error: " prefix so that results compare
    // like those of reply().
    std::string send_samples(const std::string& id, std::vector<uint8_t> bytes)
    {
        // Shared between this frame and the reply callback, which may run after handle_call has
        // returned; get() below blocks until the callback sets the value.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = "write_transcription_audio";
        call.payload = framework::Payload(framework::Bytes(std::move(bytes)));
        call.headers = { { "x-project-id", id } };
        call.window_label = "main";
        call.invoke_key = m_app->app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        m_app->app().handle_call(std::move(call));
        auto response = promise->get_future().get();
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return "error: " + failure->message;
        return core::to_compact_json(std::get<core::Json>(response));
    }

    // The project's transcript state once its job has ended.
    core::Json finished_transcript()
    {
        // There is no time limit, so a job that stays "pending" hangs the test. Call this after
        // start_transcription has answered: a project without a transcript is not "pending" either
        // and would end the loop at once.
        while (true) {
            auto project = core::Json::parse(reply("get_project", { { "id", kProjectId } }));
            if (project["transcript"]["status"] != "pending")
                return project["transcript"];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

TEST_F(TranscriptionCommands, SettingsAreReadAndSavedThroughTheDispatcher)
{
    auto current = core::Json::parse(reply("transcription_settings"));
    EXPECT_EQ(current["model"], "base");
    EXPECT_EQ(current["models"].size(), 3u);

    auto saved = core::Json::parse(reply(
        "save_transcription_settings", { { "settings", { { "model", "small" }, { "autoTranscribe", false } } } }));
    EXPECT_EQ(saved["model"], "small");
    EXPECT_EQ(
        read_text(settings() / "transcription.json"), "{\n  \"model\": \"small\",\n  \"autoTranscribe\": false\n}");

    // A partial object is refused, not merged with the settings saved just above.
    EXPECT_EQ(reply("save_transcription_settings", { { "settings", { { "model", "small" } } } }),
        "error: invalid args `settings` for command `save_transcription_settings`: missing field `autoTranscribe`");
    EXPECT_EQ(
        reply("save_transcription_settings", { { "settings", { { "model", "tiny" }, { "autoTranscribe", true } } } }),
        "error: Unknown transcription model tiny");
}

TEST_F(TranscriptionCommands, AStartedJobEndsWithItsFailureRecordedInTheProject)
{
    put_ready_project();
    // A model file of the published size whose content whisper.cpp cannot load.
    fs::create_directories(local_data() / "models");
    write_text(local_data() / "models" / "ggml-base.bin", "");
    // resize_file needs an existing file, hence the empty write before it.
    fs::resize_file(local_data() / "models" / "ggml-base.bin", 147'951'465);

    // 64,000 bytes make 16,000 whole four-byte samples.
    EXPECT_EQ(send_samples(kProjectId, std::vector<uint8_t>(16'000 * 4, 0x3e)), "null");
    EXPECT_TRUE(fs::exists(project_folder() / "transcript-audio.f32"));
    EXPECT_EQ(reply("get_transcript", { { "id", kProjectId } }), "null");
    EXPECT_EQ(reply("auto_transcribe", { { "id", kProjectId } }), "false") << "a WebM screen file needs the page";

    auto started = core::Json::parse(reply("start_transcription", { { "id", kProjectId } }));
    EXPECT_EQ(started["transcript"]["status"], "pending");
    EXPECT_EQ(started["transcript"]["engine"], "whisper-base");

    auto transcript = finished_transcript();
    EXPECT_EQ(transcript["status"], "error");
    EXPECT_EQ(transcript["error"], "Could not load the transcription model: Failed to create a new whisper context.");
    // Checked right after the status changed, so the job has to delete the samples no later than
    // it publishes the error.
    EXPECT_FALSE(fs::exists(project_folder() / "transcript-audio.f32"));
    // Cancelling after the job has ended is not an error.
    EXPECT_EQ(reply("cancel_transcription", { { "id", kProjectId } }), "null");
}

TEST_F(TranscriptionCommands, RefusalsReachThePageAsTheirTexts)
{
    EXPECT_EQ(reply("get_transcript", { { "id", "35-characters-are-not-a-project-id" } }), "error: Unknown project");
    EXPECT_EQ(reply("start_transcription", { { "id", kProjectId } }), "error: This project no longer exists");
    // No project exists in this test, yet the answer is about the audio: three bytes do not fill
    // one four-byte sample, and that is reported ahead of any missing project.
    EXPECT_EQ(send_samples(kProjectId, { 1, 2, 3 }), "error: The decoded audio is empty or too long");
    EXPECT_EQ(reply("write_transcription_audio", core::Json::object()), "error: Missing x-project-id");
}

}
