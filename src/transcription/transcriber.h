#pragma once

#include "core/channel.h"
#include "core/http_client.h"
#include "core/json.h"
#include "transcription/catalogue.h"
#include "transcription/recognition.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tovrenic::transcription {

inline constexpr std::string_view kTranscriptionSettingsFileName = "transcription.json";

// The content of transcription.json.
struct TranscriptionSettings {
    std::string model { "base" };
    bool auto_transcribe { true };
};

// Both keys required, other keys ignored; throws std::invalid_argument with the reason otherwise.
TranscriptionSettings parse_transcription_settings(const core::Json& value);
void from_json(const core::Json& value, TranscriptionSettings& settings);
// What transcription.json holds: nothing when it is not JSON, repeats or lacks a key, or names a
// model outside the catalogue.
std::optional<TranscriptionSettings> read_transcription_settings(std::string_view text);
// Four lines, two-space indent, no line break after the closing brace.
std::string transcription_settings_text(const TranscriptionSettings& settings);

// Where published models are downloaded from: "<base>/<file>".
inline constexpr std::string_view kModelBaseUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";

struct TranscriberOptions {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
    std::string model_base_url { kModelBaseUrl };
    // Another host with its own files in place of the published ones; its address replaces
    // `model_base_url`.
    std::optional<ModelSource> model_source;
    // The client model downloads go through; start-up hands over the program's shared one.
    std::shared_ptr<const core::HttpClient> http;
    // Empty: whisper.cpp.
    Recognizer recognizer;
    // Threads of one recognition; 0: the processors available, at most 8.
    int recognizer_threads { 0 };
    // A model host that sends nothing for this long has stopped: the download fails.
    std::chrono::milliseconds model_stall_limit { 60'000 };
};

// A loaded recognizer model, shared by the cache and the run that uses it.
struct RecognizerContext;

// The one state of transcription: settings, the jobs with their cancel flags, the queue that runs
// one job at a time in the order they were started, and the recognizer model kept loaded.
class Transcriber {
public:
    explicit Transcriber(TranscriberOptions options);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    const std::filesystem::path& settings_path() const { return m_settings_path; }
    const std::filesystem::path& models_dir() const { return m_models_dir; }
    const std::string& model_base_url() const { return m_model_base_url; }
    std::chrono::milliseconds model_stall_limit() const { return m_model_stall_limit; }
    // The rows downloads, jobs and the settings view use.
    const ModelCatalogue& models() const { return m_models; }
    const core::HttpClient& http() const { return *m_http; }
    const Recognizer& recognizer() const { return m_recognizer; }
    int recognizer_threads() const { return m_recognizer_threads; }

    // A copy of the settings; the defaults when the lock was poisoned.
    TranscriptionSettings snapshot_settings() const;
    // Writes transcription.json in place, then replaces the settings in memory.
    void save_settings(const TranscriptionSettings& settings);

    // Registers a fresh flag for the project; nothing when one is registered already.
    std::optional<CancelFlag> register_job(const std::string& project_id);
    void remove_job(const std::string& project_id);
    bool has_job(const std::string& project_id) const;
    // Sets the project's flag when it has a job; false when it has none.
    bool cancel_job(const std::string& project_id);

    // Runs the work after every job queued before it has ended; the queue thread is "transcription".
    void enqueue(std::function<void()> job);

    // The model kept loaded between runs; the lock is held while it is compared, dropped or loaded.
    std::mutex& context_lock() { return m_context_lock; }
    std::optional<std::pair<std::string, std::shared_ptr<RecognizerContext>>>& context_cache()
    {
        return m_context_cache;
    }

    // True from the moment the program starts to close: what is queued then is dropped, and a job
    // stopped by it records nothing, so the next start-up tells that the program closed.
    bool exiting() const { return m_exiting.load(); }

private:
    void run_queue();

    std::filesystem::path m_settings_path;
    std::filesystem::path m_models_dir;
    std::string m_model_base_url;
    std::chrono::milliseconds m_model_stall_limit;
    ModelCatalogue m_models;
    std::shared_ptr<const core::HttpClient> m_http;
    Recognizer m_recognizer;
    int m_recognizer_threads;

    mutable std::mutex m_settings_lock;
    TranscriptionSettings m_settings;

    mutable std::mutex m_jobs_lock;
    std::map<std::string, CancelFlag, std::less<>> m_jobs;

    std::mutex m_context_lock;
    std::optional<std::pair<std::string, std::shared_ptr<RecognizerContext>>> m_context_cache;

    std::atomic<bool> m_exiting { false };
    core::Channel<std::function<void()>> m_queue;
    std::thread m_queue_thread;
};

// Silences the recognizer's logs and reads transcription.json (the defaults, as a whole, when it is
// missing or not valid settings). Never fails.
std::shared_ptr<Transcriber> load_transcriber(TranscriberOptions options);

// {model, autoTranscribe, models: [{id, label, description, sizeBytes, downloaded}]}
core::Json transcription_settings_reply(const Transcriber& transcriber);

// The command: checks the model, writes the file, replies the settings view.
core::Json save_transcription_settings(Transcriber& transcriber, const TranscriptionSettings& settings);

}
