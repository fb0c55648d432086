/*
 * Starts, cancels and reads the transcription of a project. Manual and automatic starts both pass
 * through begin_transcription, which records the pending state in the project, registers a cancel
 * flag with the Transcriber and hands both on to the job.
 */
#include "transcription/transcription_commands.h"

#include "core/app_error.h"
#include "library/project_summary.h"
#include "transcription/transcript_file.h"
#include "transcription/transcription_audio.h"
#include "transcription/transcription_job.h"

#include <algorithm>

namespace tovrenic::transcription {

library::Project begin_transcription(Transcriber& transcriber, const std::shared_ptr<library::Library>& library,
    const library::EventEmitter& emit, const std::string& id)
{
    auto project = library::load_project(*library, id);
    if (project.status != "ready")
        throw core::AppError("This video is not ready yet");
    // Checked before the update, so that a running job's record is not set back to pending.
    if (transcriber.has_job(id))
        return project;
    auto model = transcriber.snapshot_settings().model;
    auto saved = library::update_project(*library, id, [&](library::Project& record) {
        library::TranscriptState pending;
        pending.status = "pending";
        pending.engine = "whisper-" + model;
        // Carries over the word count of the earlier transcript while the new one is pending.
        pending.word_count = record.transcript ? record.transcript->word_count : 0;
        pending.updated_at = library::record_time_now();
        record.transcript = pending;
    });
    auto cancel = transcriber.register_job(id);
    // Another call may have registered a job since the has_job check. That call's job then stands,
    // and no second one is started here.
    if (!cancel)
        return saved;
    start_transcription_job({ &transcriber, library, emit, id, model, *cancel });
    return saved;
}

core::Json get_transcript(const library::Library& library, const std::string& id)
{
    auto file = read_transcript_file(library::project_dir(library, id));
    if (!file)
        return nullptr;
    return transcript_to_json(*file);
}

core::Json start_transcription(Transcriber& transcriber, const std::shared_ptr<library::Library>& library,
    const library::EventEmitter& emit, const std::string& id)
{
    auto project = begin_transcription(transcriber, library, emit, id);
    return library::project_summary_reply(*library, std::move(project));
}

bool auto_transcribe(Transcriber& transcriber, const std::shared_ptr<library::Library>& library,
    const library::EventEmitter& emit, const std::string& id)
{
    auto settings = transcriber.snapshot_settings();
    auto project = library::load_project(*library, id);
    const auto& model = transcriber.models().find(settings.model);
    // A transcript state of any status blocks an automatic start, so a project that already has
    // one needs a manual start.
    if (!settings.auto_transcribe || project.transcript || project.status != "ready")
        return false;
    auto candidates = audio_source_candidates(project);
    if (std::none_of(
            candidates.begin(), candidates.end(), [](const auto& name) { return is_decodable_media_extension(name); }))
        return false;
    // An automatic start does not go ahead without the model file, whereas begin_transcription
    // makes no such check.
    if (!model_file_present(transcriber.models_dir(), model))
        return false;
    begin_transcription(transcriber, library, emit, id);
    return true;
}

void cancel_transcription(Transcriber& transcriber, const std::string& id)
{
    // The result is dropped, so cancelling a project without a job does nothing and reports
    // nothing.
    transcriber.cancel_job(id);
}

}
