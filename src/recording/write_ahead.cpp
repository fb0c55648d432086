#include "recording/write_ahead.h"

#include "core/app_error.h"
#include "core/channel.h"
#include "core/thread_name.h"

#include <mutex>

namespace tovrenic::recording {

namespace {

struct Write {
    bool video = false;
    int64_t time = 0;
    int64_t duration = 0;
    std::vector<uint8_t> bytes;
};

}

struct WriteAhead::Shared {
    core::Channel<Write> writes;
    core::Channel<std::vector<uint8_t>> free_frames;
    std::mutex mutex;
    std::optional<std::string> failure;
};

WriteAhead::WriteAhead(std::unique_ptr<platform::Mp4Writer> writer, size_t depth)
    : m_writer(std::move(writer))
    , m_shared(std::make_shared<Shared>())
{
    for (size_t i = 0; i < std::max<size_t>(depth, 1); ++i)
        m_shared->free_frames.send({});
    m_thread = std::thread([writer = m_writer.get(), shared = m_shared] {
        core::set_current_thread_name("mp4-writer");
        while (auto write = shared->writes.receive()) {
            bool failed = false;
            {
                std::lock_guard lock(shared->mutex);
                failed = shared->failure.has_value();
            }
            if (!failed) {
                try {
                    if (write->video)
                        writer->write_video_sample(write->bytes, write->time, write->duration);
                    else
                        writer->write_audio_sample(write->bytes, write->time);
                } catch (const std::exception& error) {
                    std::lock_guard lock(shared->mutex);
                    shared->failure = error.what();
                }
            }
            if (write->video)
                shared->free_frames.send(std::move(write->bytes));
        }
    });
}

WriteAhead::~WriteAhead()
{
    drain();
}

bool WriteAhead::has_video() const
{
    return m_writer->has_video();
}

bool WriteAhead::has_audio() const
{
    return m_writer->has_audio();
}

int64_t WriteAhead::frame_duration() const
{
    return m_writer->frame_duration();
}

void WriteAhead::write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t duration)
{
    throw_if_failed();
    auto buffer = m_shared->free_frames.receive();
    if (!buffer)
        throw core::AppError("Could not write a frame: the writer has stopped");
    buffer->assign(frame.begin(), frame.end());
    m_shared->writes.send({ true, time, duration, std::move(*buffer) });
}

void WriteAhead::write_audio_sample(std::span<const uint8_t> pcm, int64_t time)
{
    throw_if_failed();
    m_shared->writes.send({ false, time, 0, { pcm.begin(), pcm.end() } });
}

void WriteAhead::finish()
{
    drain();
    throw_if_failed();
    m_writer->finish();
}

void WriteAhead::throw_if_failed()
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->failure)
        throw core::AppError(*m_shared->failure);
}

void WriteAhead::drain()
{
    m_shared->writes.close();
    if (m_thread.joinable())
        m_thread.join();
}

}
