#include "recording/recorder.h"

namespace tovrenic::recording {

namespace {

class AbandonedRecorders {
public:
    void keep(ResultThread<RecorderResult> thread)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_threads, [](auto& kept) { return kept.wait_for(std::chrono::seconds(0)); });
        m_threads.push_back(std::move(thread));
    }

private:
    std::mutex m_mutex;
    std::vector<ResultThread<RecorderResult>> m_threads;
};

AbandonedRecorders& abandoned()
{
    static AbandonedRecorders threads;
    return threads;
}

}

RecordingSession::~RecordingSession()
{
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
    return true;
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
    abandoned().keep(std::move(thread));
}

}
