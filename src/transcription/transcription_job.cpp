/*
 * Turns one queued project into a written transcript or a readable error. start_transcription_job
 * moves the job into a closure on the transcriber's queue, run_job does the work and throws each
 * failure, and run_transcription_job turns the outcome into the stored project state and the final
 * event. The cancel flag is shared: it is read before the model step and after recognition, and is
 * handed to both in between. The order at the end matters: project record first, then the job
 * entry, then the final event.
 */
#include "transcription/transcription_job.h"

#include "core/app_error.h"
#include "transcription/catalogue.h"
#include "transcription/model_download.h"
#include "transcription/progress.h"
#include "transcription/recognizer.h"
#include "transcription/transcriber.h"
#include "transcription/transcript_file.h"
#include "transcription/transcription_audio.h"

#include <charconv>
#include <cmath>

namespace tovrenic::transcription {

namespace {

// Compared with the sample count, not with a time: 3,999 samples count as no audio, 4,000 go on to
// the loudness check.
constexpr uint64_t kMinimumSamples = 4'000;
// One sample of this magnitude is enough to count as sound: a peak of 0.0005 is silent, a single
// -0.002 is audible.
constexpr float kAudibleLevel = 0.001f;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// Reads the number after the last colon that follows the marker: "Generic whisper error: -6."
// becomes " -6.", then "-6", then -6. Without a colon the marker text itself reaches the parser
// and the result is empty.
std::optional<int32_t> generic_whisper_code(const std::string& error)
{
    auto at = error.find("Generic whisper error");
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view rest(error);
    rest = rest.substr(at);
    auto colon = rest.rfind(':');
    if (colon != std::string_view::npos)
        rest = rest.substr(colon + 1);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
        rest.remove_prefix(1);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.remove_suffix(1);
    while (!rest.empty() && rest.back() == '.')
        rest.remove_suffix(1);
    // One optional sign: "+7" and "-4" are codes, "+-4" and "++7" are not.
    bool plus = !rest.empty() && rest.front() == '+';
    if (plus)
        rest.remove_prefix(1);
    // std::from_chars takes a minus but no plus, so the plus was removed by hand. Without this
    // check "+-4" would then parse as -4.
    if (rest.empty() || rest.front() == '+' || (plus && rest.front() == '-'))
        return std::nullopt;
    int32_t code = 0;
    auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    // The whole rest must be one number: "5 items" stops early and a value outside int32_t reports
    // an error, and both give no code.
    if (failure != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    return code;
}

// The job from its turn to the written transcript; throws the failure.
TranscriptFile run_job(const TranscriptionJob& job)
{
    auto& transcriber = *job.transcriber;
    // The job may have been cancelled while it waited in the queue. The word "cancelled" matters,
    // because transcription_error_message recognises it by its "cancel" part.
    if (job.cancel->load())
        throw core::AppError("cancelled");
    const auto& model = transcriber.models().find(job.model_id);
    emit_transcription_progress(
        job.emit, job.project_id, "model", 0.0, "Preparing the " + std::string(model.label) + " model");
    auto model_path = ensure_model_file(transcriber, model, job.emit, job.project_id, job.cancel);
    emit_transcription_progress(job.emit, job.project_id, "audio", std::nullopt, std::string("Reading the audio"));

    auto project = library::load_project(*job.library, job.project_id);
    auto folder = library::project_dir(*job.library, job.project_id);
    std::vector<float> samples;
    // An AppError already carries its own text and passes unchanged; other exceptions get a prefix
    // that names the step.
    try {
        samples = load_transcription_audio(folder, project);
    } catch (const core::AppError&) {
        throw;
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Audio decoding stopped: ") + error.what());
    }
    if (samples.size() < kMinimumSamples)
        throw core::AppError("This video has no audio to transcribe.");
    // NaN and infinite samples are skipped, so broken values alone cannot make a recording count
    // as audible.
    bool audible = std::any_of(samples.begin(), samples.end(),
        [](float value) { return std::isfinite(value) && std::fabs(value) >= kAudibleLevel; });
    if (!audible)
        throw core::AppError("This video's audio is silent, so there is nothing to transcribe. Check that the "
                             "microphone was on while recording.");
    // Taken before the samples are moved into the request. Widening to 64 bits first keeps the
    // multiplication by 1000 from overflowing where size_t is 32 bits.
    uint64_t measured_ms = uint64_t(samples.size()) * 1000 / kTranscriptionSampleRate;

    emit_transcription_progress(job.emit, job.project_id, "transcribing", 0.0, std::string("Loading the model"));
    RecognitionRequest request;
    request.model_id = job.model_id;
    request.model_path = model_path;
    request.samples = std::move(samples);
    // The callback holds its own copies of the emitter and project id, so it does not depend on
    // the job object.
    request.progress
        = [emit = job.emit, id = job.project_id](int percentage) { emit_transcribing_progress(emit, id, percentage); };
    request.cancel = job.cancel;
    RecognitionResult result;
    try {
        // A recognizer set on the transcriber replaces run_whisper. Just one branch runs, so the
        // request is moved once.
        result = transcriber.recognizer() ? transcriber.recognizer()(transcriber, std::move(request))
                                          : run_whisper(transcriber, std::move(request));
    } catch (const core::AppError&) {
        throw;
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Transcription stopped: ") + error.what());
    }
    // A cancel that arrives while recognition finishes still counts: the result is dropped before
    // anything is written.
    if (job.cancel->load())
        throw core::AppError("cancelled");
    if (result.segments.empty())
        throw core::AppError("No speech was found in this video.");
    // The project's own duration wins; zero means it is not known, and the length measured from
    // the samples takes its place.
    auto duration = project.duration_ms != 0 ? project.duration_ms : measured_ms;
    auto file = new_transcript_file("whisper-" + job.model_id, std::move(result.language), duration,
        std::move(result.segments), std::move(result.words));
    // The file is written before the caller marks the project done, so a failed write ends as an
    // error state.
    write_transcript_file(folder, file);
    return file;
}

// Builds a fresh state instead of editing the old one, so no field of the previous "pending" state
// survives.
library::TranscriptState error_state(const TranscriptionJob& job, const std::string& text)
{
    library::TranscriptState state;
    state.status = "error";
    state.engine = "whisper-" + job.model_id;
    state.error = text;
    state.word_count = 0;
    state.updated_at = library::record_time_now();
    return state;
}

void run_transcription_job(const TranscriptionJob& job)
{
    std::optional<TranscriptFile> file;
    std::optional<std::string> failure;
    try {
        file = run_job(job);
    } catch (const std::exception& error) {
        failure = transcription_error_message(error.what());
    }
    // Stopped because the program is closing: the project keeps its "pending" state, which the next
    // start-up turns into "Tovrenic closed before transcription finished."
    if (failure && job.transcriber->exiting()) {
        // Just a failed job ends here, without a final event. One that succeeded while the program
        // was closing goes on and is recorded as done.
        job.transcriber->remove_job(job.project_id);
        return;
    }

    std::optional<std::string> save_failure;
    try {
        // Either file or failure is set at this point, which is what makes reading *failure in the
        // other branch valid.
        library::update_project(*job.library, job.project_id, [&](library::Project& project) {
            project.transcript = file ? transcript_state_done(*file) : error_state(job, *failure);
        });
    } catch (const std::exception& error) {
        save_failure = error.what();
    }
    // Must come before the final event: a listener that retries at once would otherwise meet the
    // old entry, and no new job would start.
    job.transcriber->remove_job(job.project_id);

    // The job's own failure takes precedence over a failure to save it. A transcript that was made
    // but not recorded in the project is reported as an error too.
    if (failure)
        emit_transcription_progress(job.emit, job.project_id, "error", std::nullopt, *failure);
    else if (save_failure)
        emit_transcription_progress(job.emit, job.project_id, "error", std::nullopt, *save_failure);
    else
        emit_transcription_progress(job.emit, job.project_id, "done", 1.0, std::nullopt);
}

}

// The tests run in order and the first match wins, so a cancelled download reads as stopped, not
// as a network problem. Matching is by lower-cased substring: "Connection refused" matches
// "connect". The whisper code is looked up in the original text because its marker is
// case-sensitive. Text that matches nothing is returned as it came.
std::string transcription_error_message(const std::string& error)
{
    auto lowered = ascii_lower(error);
    if (contains(lowered, "cancel") || contains(lowered, "abort"))
        return "Transcription was stopped.";
    if (contains(lowered, "network error") || contains(lowered, "dns") || contains(lowered, "connect"))
        return "Could not download the transcription model. Check your internet connection, then retry. (" + error
            + ")";
    if (auto code = generic_whisper_code(error))
        return "Transcription failed. " + whisper_error_message(*code);
    return error;
}

void start_transcription_job(TranscriptionJob job)
{
    // Sent before the job is queued, so it cannot arrive after the progress of a job that starts
    // at once.
    emit_transcription_progress(job.emit, job.project_id, "queued", std::nullopt, std::nullopt);
    auto transcriber = job.transcriber;
    transcriber->enqueue([job = std::move(job)] { run_transcription_job(job); });
}

}
