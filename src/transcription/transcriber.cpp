/*
 * Keeps the transcription settings and runs queued jobs one after another on a thread of its own.
 * The constructor loads the settings file and starts the thread, enqueue hands it work, and the
 * destructor cancels, closes the queue and joins. The settings and the job table each have their
 * own mutex. A project's cancel flag is made by register_job, shared with its caller, set by
 * cancel_job and dropped from the table by remove_job.
 */
#include "transcription/transcriber.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "core/thread_name.h"
#include "transcription/plain_write.h"
#include "transcription/whisper_log.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tovrenic::transcription {

using core::JsonNode;

// Accepts the file's text as a whole or not at all: a missing key, a wrong type or a parse error
// gives nullopt, never a half-filled result. Other keys are ignored.
std::optional<TranscriptionSettings> read_transcription_settings(std::string_view text)
{
    try {
        auto root = core::read_json_node(text);
        if (root.kind != JsonNode::Kind::Object)
            return std::nullopt;
        const JsonNode* model = nullptr;
        const JsonNode* automatic = nullptr;
        for (const auto& member : root.members) {
            auto* slot = member.key == "model" ? &model : member.key == "autoTranscribe" ? &automatic : nullptr;
            if (!slot)
                continue;
            // A slot already filled means the key came twice, and the text is refused rather than
            // one of the values picked.
            if (*slot)
                return std::nullopt;
            *slot = &member.value;
        }
        if (!model || model->kind != JsonNode::Kind::String || !automatic || automatic->kind != JsonNode::Kind::Boolean)
            return std::nullopt;
        // The result is dropped; the call is there for its exception, which the catch below turns
        // into nullopt.
        find_transcription_model(model->text);
        return TranscriptionSettings { model->text, automatic->boolean };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks shape and types and throws a message naming the field at fault. The model id itself is
// not looked up here; save_settings does that.
TranscriptionSettings parse_transcription_settings(const core::Json& value)
{
    if (!value.is_object())
        throw std::invalid_argument("expected an object with `model` and `autoTranscribe`");
    auto model = value.find("model");
    if (model == value.end())
        throw std::invalid_argument("missing field `model`");
    if (!model->is_string())
        throw std::invalid_argument("`model` must be a string");
    auto automatic = value.find("autoTranscribe");
    if (automatic == value.end())
        throw std::invalid_argument("missing field `autoTranscribe`");
    if (!automatic->is_boolean())
        throw std::invalid_argument("`autoTranscribe` must be a boolean");
    return { model->get<std::string>(), automatic->get<bool>() };
}

void from_json(const core::Json& value, TranscriptionSettings& settings)
{
    settings = parse_transcription_settings(value);
}

// The keys must stay those that read_transcription_settings looks for, or saved settings would be
// refused at the next start.
std::string transcription_settings_text(const TranscriptionSettings& settings)
{
    core::Json object;
    object["model"] = settings.model;
    object["autoTranscribe"] = settings.auto_transcribe;
    return object.dump(2);
}

Transcriber::Transcriber(TranscriberOptions options)
    : m_settings_path(options.config_dir / std::string(kTranscriptionSettingsFileName))
    , m_models_dir(options.data_dir / "models")
    , m_model_base_url(options.model_source ? options.model_source->base_url : std::move(options.model_base_url))
    , m_model_stall_limit(options.model_stall_limit)
    , m_models(options.model_source)
    , m_http(options.http ? std::move(options.http) : std::make_shared<const core::HttpClient>())
    , m_recognizer(std::move(options.recognizer))
    , m_recognizer_threads(options.recognizer_threads)
{
    if (auto text = core::read_whole_file(m_settings_path)) {
        // When the text is refused, m_settings keeps its initial value.
        if (auto settings = read_transcription_settings(*text))
            m_settings = *settings;
    }
    // Comes last because the new thread uses this object's members at once.
    m_queue_thread = std::thread([this] { run_queue(); });
}

Transcriber::~Transcriber()
{
    // Set before the queue closes, so that jobs still waiting are taken out without being started.
    // The flags below ask registered jobs to stop, since the join waits for the running one to
    // return.
    m_exiting = true;
    {
        std::lock_guard lock(m_jobs_lock);
        for (auto& [id, flag] : m_jobs)
            flag->store(true);
    }
    m_queue.close();
    if (m_queue_thread.joinable())
        m_queue_thread.join();
}

// Returns a copy made under the lock, so callers can read it while another thread saves.
TranscriptionSettings Transcriber::snapshot_settings() const
{
    std::lock_guard lock(m_settings_lock);
    return m_settings;
}

void Transcriber::save_settings(const TranscriptionSettings& settings)
{
    // Looked up before the write, so an exception here leaves both the file and the settings in
    // memory untouched. Memory changes last, so a failed write does not leave it ahead of the
    // file.
    find_transcription_model(settings.model);
    core::write_file_atomic(
        m_settings_path, transcription_settings_text(settings), core::AtomicWriteOptions { .create_folders = true });
    std::lock_guard lock(m_settings_lock);
    m_settings = settings;
}

// Allows one job per project: nullopt means that one is already registered. The project stays
// taken until remove_job is called, even after a cancel.
std::optional<CancelFlag> Transcriber::register_job(const std::string& project_id)
{
    std::lock_guard lock(m_jobs_lock);
    if (m_jobs.contains(project_id))
        return std::nullopt;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    m_jobs.emplace(project_id, flag);
    return flag;
}

void Transcriber::remove_job(const std::string& project_id)
{
    std::lock_guard lock(m_jobs_lock);
    m_jobs.erase(project_id);
}

bool Transcriber::has_job(const std::string& project_id) const
{
    std::lock_guard lock(m_jobs_lock);
    return m_jobs.contains(project_id);
}

// Only sets the flag, which the job must check itself. False means that the project has no
// registered job.
bool Transcriber::cancel_job(const std::string& project_id)
{
    std::lock_guard lock(m_jobs_lock);
    auto found = m_jobs.find(project_id);
    if (found == m_jobs.end())
        return false;
    found->second->store(true);
    return true;
}

void Transcriber::enqueue(std::function<void()> job)
{
    // A refused job is dropped with a line on stderr; the caller gets no result.
    if (!m_queue.send(std::move(job)))
        std::fprintf(stderr, "tovrenic: the transcription queue has stopped\n");
}

void Transcriber::run_queue()
{
    core::set_current_thread_name("transcription");
    while (auto job = m_queue.receive()) {
        // A job still waiting when the program closes never starts; its project stays "pending".
        if (m_exiting.load())
            continue;
        // An exception leaving the thread function would end the program, so a failed job is
        // logged and the next one runs.
        try {
            (*job)();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: transcription job failed: %s\n", error.what());
        }
    }
}

std::shared_ptr<Transcriber> load_transcriber(TranscriberOptions options)
{
    // Called before the object exists, and so before its queue thread can run a job.
    silence_recognizer_logs();
    return std::make_shared<Transcriber>(std::move(options));
}

core::Json transcription_settings_reply(const Transcriber& transcriber)
{
    auto settings = transcriber.snapshot_settings();
    auto models = core::Json::array();
    for (const auto& model : transcriber.models().rows()) {
        core::Json row;
        row["id"] = model.id;
        row["label"] = model.label;
        row["description"] = model.description;
        row["sizeBytes"] = model.size_bytes;
        // Asked anew for each reply, not kept with the settings.
        row["downloaded"] = model_file_present(transcriber.models_dir(), model);
        models.push_back(std::move(row));
    }
    core::Json reply;
    reply["model"] = settings.model;
    reply["autoTranscribe"] = settings.auto_transcribe;
    reply["models"] = std::move(models);
    return reply;
}

core::Json save_transcription_settings(Transcriber& transcriber, const TranscriptionSettings& settings)
{
    // If this throws, no reply is built; otherwise the reply is read back from the stored
    // settings.
    transcriber.save_settings(settings);
    return transcription_settings_reply(transcriber);
}

}
