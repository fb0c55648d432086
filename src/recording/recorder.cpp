/*
 * Hands one recording slot from start to stop under a single mutex: a start reserves it, then
 * stores its session or releases the reservation, and a stop takes the session out.
 */
#include "recording/recorder.h"

namespace tovrenic::recording {

RecordingSession::~RecordingSession()
{
    // Both signals go out before the members' destructors wait for the threads; in a moved-from
    // session these pointers are null.
    if (control)
        control->close();
    if (cursor_log.stop)
        cursor_log.stop->store(true);
}

bool Recorder::reserve_start()
{
    std::lock_guard lock(m_mutex);
    if (m_session || m_starting)
        return false;
    m_starting = true;
    // A used stop source stays stopped, so an earlier cancel would end this start too.
    m_start_stop = std::stop_source();
    return true;
}

bool Recorder::cancel_start()
{
    std::lock_guard lock(m_mutex);
    if (!m_starting)
        return false;
    m_start_stop.request_stop();
    return true;
}

std::stop_token Recorder::start_stop()
{
    std::lock_guard lock(m_mutex);
    return m_start_stop.get_token();
}

void Recorder::release_start()
{
    std::lock_guard lock(m_mutex);
    m_starting = false;
}

void Recorder::store(RecordingSession session)
{
    std::lock_guard lock(m_mutex);
    m_session = std::move(session);
    m_starting = false;
}

std::optional<RecordingSession> Recorder::take()
{
    std::lock_guard lock(m_mutex);
    auto session = std::move(m_session);
    // A moved-from optional still holds a value; without the reset, recording() would stay true
    // and reserve_start() would refuse.
    m_session.reset();
    return session;
}

bool Recorder::recording()
{
    std::lock_guard lock(m_mutex);
    return m_session.has_value();
}

void keep_abandoned_recorder(ResultThread<RecorderResult> thread)
{
    keep_until_ended(std::move(thread));
}

}
