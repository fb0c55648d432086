/*
 * Reports how long the live session has been recording and moves it in and out of a pause. The
 * work on the session runs inside Recorder::with_session; when that yields no status, pause and
 * resume throw, while the state query answers null. A pause is an open start in paused_at until
 * resume closes it into pause_ranges, and the elapsed time leaves out both kinds.
 */
#include "recording/recording_status.h"

#include "core/app_error.h"
#include "recording/stop_recording.h"

namespace tovrenic::recording {

namespace {

std::chrono::nanoseconds span(Instant from, Instant to)
{
    return to > from ? std::chrono::duration_cast<std::chrono::nanoseconds>(to - from) : std::chrono::nanoseconds(0);
}

// The status is computed in the same with_session call as the change, so the answer shows the
// state which that change left.
template<typename Change>
core::Json change_session(Recorder& recorder, Change&& change)
{
    auto status = recorder.with_session([&](RecordingSession& session) {
        change(session);
        return recording_elapsed(session, monotonic_now());
    });
    if (!status)
        throw core::AppError(kNothingRecording);
    return to_json(*status);
}

}

core::Json to_json(const RecordingStatus& status)
{
    core::Json json = core::Json::object();
    json["projectId"] = status.project_id;
    json["elapsedMs"] = status.elapsed_ms;
    json["paused"] = status.paused;
    return json;
}

// Example: started at 0 s, with a closed pause from 4 s to 6 s and an open one since 9 s, the
// answer at 12 s is 12 - 2 - 3 = 7 s, and it stays there until resume.
RecordingStatus recording_elapsed(const RecordingSession& session, Instant now)
{
    auto since_start = span(session.started_at, now);
    std::chrono::nanoseconds paused { 0 };
    for (const auto& [start, end] : session.pause_ranges)
        paused += span(start, end);
    if (session.paused_at)
        paused += span(*session.paused_at, now);
    // Held at zero, since a negative count would become a huge uint64_t.
    auto active = since_start > paused ? since_start - paused : std::chrono::nanoseconds(0);
    return { session.project_id, uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(active).count()),
        session.paused_at.has_value() };
}

core::Json pause_recording(Recorder& recorder)
{
    return change_session(recorder, [](RecordingSession& session) {
        if (session.paused_at)
            return;
        // The flag goes up before the pause's start is taken, so every tick inside the range is paused.
        session.paused->store(true);
        session.paused_at = monotonic_now();
        if (session.key_log)
            session.key_log->set_paused(true);
    });
}

core::Json resume_recording(Recorder& recorder)
{
    return change_session(recorder, [](RecordingSession& session) {
        if (!session.paused_at)
            return;
        session.pause_ranges.emplace_back(*session.paused_at, monotonic_now());
        session.paused_at.reset();
        // Lowered only after the range's end is taken, so a tick inside the range still finds the
        // flag up.
        session.paused->store(false);
        if (session.key_log)
            session.key_log->set_paused(false);
    });
}

core::Json recording_state(Recorder& recorder)
{
    auto status = recorder.with_session(
        [](RecordingSession& session) { return recording_elapsed(session, monotonic_now()); });
    if (!status)
        return nullptr;
    return to_json(*status);
}

}
