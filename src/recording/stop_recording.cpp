/*
 * Ends a recording and settles its project. Stop and discard share one path: take_session takes
 * the session out of the recorder and sends Stop, then finish_recording_files joins the threads,
 * writes the logs and checks the video. Pauses and logs are moved onto the video's timeline, whose
 * zero is known only once the recorder is joined, so that join comes first. A stop then writes the
 * outcome to the project, while a discard removes the folder.
 */
#include "recording/stop_recording.h"

#include "core/app_error.h"
#include "core/text.h"
#include "library/project_summary.h"
#include "platform/media_reader.h"
#include "platform/media_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tovrenic::recording {

namespace {

constexpr const char* kCursorFile = "cursor.json";
constexpr const char* kKeysFile = "keys.json";
constexpr const char* kScreenFile = "screen.mp4";
constexpr size_t kWarningLength = 500;

// A plain create-or-truncate write, as the editor's logs have always been written.
void write_log_file(const std::filesystem::path& path, const std::string& content)
{
    // Cleared so that an older error is not reported for this write; a stream that fails without
    // setting errno is reported as EIO.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(content.data(), std::streamsize(content.size()));
    // Closing flushes what the stream still buffers, so a full disk may show only here; the state
    // is therefore tested again afterwards.
    if (out)
        out.close();
    if (!out)
        throw core::AppError::file(core::os_error_text(errno ? errno : EIO));
}

// A good recording is not lost for want of one of its logs: a failed write is only reported.
bool write_log_quietly(const std::filesystem::path& folder, const char* name, const std::string& content)
{
    try {
        write_log_file(folder / name, content);
        return true;
    } catch (const core::AppError& error) {
        std::fprintf(stderr, "tovrenic: could not write %s: %s\n", name, error.what());
        return false;
    }
}

RecorderResult join_recorder(RecordingSession& session)
{
    // A handle without a thread has no result to take, so it becomes a failed result here, as does
    // an exception from the thread. The caller can then still finish the logs.
    if (!session.recorder.running())
        return { std::nullopt, "The recorder is not running", std::nullopt };
    try {
        return session.recorder.join();
    } catch (const std::exception&) {
        return { std::nullopt, "The recorder stopped unexpectedly", std::nullopt };
    }
}

bool finish_cursor_log(RecordingSession& session, const std::filesystem::path& folder, uint64_t offset_ms)
{
    // Raised before the join, which waits for the log's body to return.
    session.cursor_log.stop->store(true);
    if (!session.cursor_log.thread.running())
        return false;
    CursorLog log;
    try {
        log = session.cursor_log.thread.join();
    } catch (const std::exception&) {
        // A log whose thread threw is replaced by an empty one, and cursor.json is still written.
        log = CursorLog {};
    }
    shift_cursor_log(log, offset_ms);
    return write_log_quietly(folder, kCursorFile, cursor_log_json(log));
}

bool finish_keys_log(RecordingSession& session, const std::filesystem::path& folder, uint64_t offset_ms)
{
    if (!session.key_log)
        return false;
    auto log = finish_key_log(*session.key_log, offset_ms);
    session.key_log.reset();
    return write_log_quietly(folder, kKeysFile, key_log_json(log));
}

// The recorder is told to stop first, so that it writes what it has while the masks close.
RecordingSession take_session(Recorder& recorder)
{
    auto session = recorder.take();
    if (session)
        session->control->send(RecorderControl::Stop);
    // Runs even without a session, before the error is thrown, so masks do not stay up after a
    // stop that finds nothing.
    if (auto close = recorder.hooks().close_recording_masks)
        close();
    if (!session)
        throw core::AppError(kNothingRecording);
    return std::move(*session);
}

}

// Example with `base` at 10.0 s: a pause from 9.5 s to 10.2 s becomes {0, 200}, and one from 9.0 s
// to 9.8 s becomes 0 to 0 and is dropped. So is a pause that starts and ends within the same
// millisecond.
std::vector<std::array<uint64_t, 2>> instants_to_offsets_ms(
    const std::vector<std::pair<Instant, Instant>>& ranges, Instant base)
{
    std::vector<std::array<uint64_t, 2>> offsets;
    for (const auto& [start, end] : ranges) {
        uint64_t start_ms = whole_ms_between(base, start);
        uint64_t end_ms = whole_ms_between(base, end);
        if (start_ms < end_ms)
            offsets.push_back({ start_ms, end_ms });
    }
    return offsets;
}

StopOutcome finish_recording_files(RecordingSession session, const std::filesystem::path& folder, bool kept)
{
    // A stop during a pause closes it here; the offsets below are built from pause_ranges alone
    // and would miss a pause still open.
    if (session.paused_at) {
        session.pause_ranges.emplace_back(*session.paused_at, monotonic_now());
        session.paused_at.reset();
    }
    // A second Stop, after the one take_session sent, changes nothing.
    session.control->send(RecorderControl::Stop);
    auto result = join_recorder(session);

    // Example: started at 100.000 s with video zero at 100.350 s, the logs are shifted by 350 ms
    // and a pause begun at 105.350 s lands at 5000. Without a video zero the start itself is the
    // base and the shift is 0, so the logs can still be written.
    Instant base = result.video_zero.value_or(session.started_at);
    uint64_t offset = result.video_zero ? whole_ms_between(session.started_at, *result.video_zero) : 0;
    StopOutcome outcome;
    outcome.paused_ranges = instants_to_offsets_ms(session.pause_ranges, base);
    outcome.cursor_written = finish_cursor_log(session, folder, offset);
    outcome.keys_written = finish_keys_log(session, folder, offset);

    if (!result.video_zero)
        throw core::AppError("The recording could not be saved: " + result.error);
    // The error_code form turns a missing file into the same AppError as an empty one, which
    // stop_recording records as the project's failure.
    std::error_code error;
    auto size = std::filesystem::file_size(folder / kScreenFile, error);
    if (error || size == 0)
        throw core::AppError("The recording file is empty");
    // Written in fragments so that a crash loses little; kept as one plain file, which the
    // editor's preview plays at once where a fragmented one stalls on its first Play.
    // A recording thrown away is never rewritten.
    std::optional<std::string> kept_fragmented;
    if (kept)
        kept_fragmented = platform::unfragment_recording(folder / kScreenFile);
    // A text here means the rewrite did not happen. The recording still counts as good, and the
    // text joins the warning below.
    if (kept_fragmented)
        std::fprintf(stderr, "tovrenic: the recording stays fragmented: %s\n", kept_fragmented->c_str());
    auto duration = platform::media_duration_ms(folder / kScreenFile);
    // Without a readable duration, the time since video zero stands in. It includes pauses, as
    // does the timeline that paused_ranges counts on.
    outcome.duration_ms = duration ? *duration : whole_ms_between(*result.video_zero, monotonic_now());
    outcome.width = session.width;
    outcome.height = session.height;
    outcome.warning = result.warning;
    if (kept_fragmented)
        outcome.warning = outcome.warning ? *outcome.warning + " " + *kept_fragmented : *kept_fragmented;
    return outcome;
}

core::Json stop_recording(library::Library& library, Recorder& recorder)
{
    auto session = take_session(recorder);
    // Copied now, because the session is moved away below and the id is needed afterwards.
    auto id = session.project_id;
    auto folder = library::project_dir(library, id);

    std::optional<StopOutcome> outcome;
    std::string failure;
    try {
        outcome = finish_recording_files(std::move(session), folder, true);
    } catch (const core::AppError& error) {
        // Kept as text instead of thrown on, so that the project is marked failed before the
        // command reports the same failure.
        failure = error.what();
    } catch (const std::exception& error) {
        throw core::AppError(std::string("The recording could not be finished: ") + error.what());
    }

    auto project = library::update_project(library, id, [&](library::Project& project) {
        if (!outcome) {
            project.status = "failed";
            project.failure = failure;
            return;
        }
        project.status = "ready";
        project.duration_ms = outcome->duration_ms;
        project.width = outcome->width;
        project.height = outcome->height;
        project.files.screen = kScreenFile;
        project.files.cursor = kCursorFile;
        // The project names a key log only if keys.json was really written; a recording without
        // one, or a failed write, clears the entry.
        if (outcome->keys_written)
            project.files.keys = kKeysFile;
        else
            project.files.keys.reset();
        if (outcome->warning)
            project.recording_warning = core::cut_to_characters(*outcome->warning, kWarningLength);
        else
            project.recording_warning.reset();
        project.paused_ranges.clear();
        for (const auto& range : outcome->paused_ranges)
            project.paused_ranges.push_back({ range[0], range[1] });
    });
    if (!outcome)
        throw core::AppError(failure);
    return library::project_summary_json(library::project_summary(library, std::move(project)));
}

core::Json discard_recording(library::Library& library, Recorder& recorder)
{
    auto session = take_session(recorder);
    auto id = session.project_id;
    auto folder = library::project_dir(library, id);
    try {
        // The full finish runs although its result is dropped: the recorder and the logs must have
        // stopped writing before the folder is removed.
        finish_recording_files(std::move(session), folder, false);
    } catch (const std::exception&) {
        // The recording is thrown away: how it ended does not matter once its threads have.
    }
    // The session is gone already, so the answer is the same either way: a folder that stays
    // behind is only told to the log.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    library.changed(id, library::ProjectChange::removed);
    if (error || std::filesystem::exists(folder))
        std::fprintf(stderr, "tovrenic: could not remove the discarded recording %s: %s\n", folder.c_str(),
            error ? error.message().c_str() : "it is still there");
    return nullptr;
}

}
