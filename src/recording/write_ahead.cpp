/*
 * Decouples callers from a slow writer by passing each write through two channels and two threads,
 * the first preparing pictures and the second making the actual writes. A caller reserves a place
 * in a counter under the shared mutex, then sends; the place is given back only when the second
 * thread is done with the write, so the counters cover both channels and the work in hand. The
 * first error from either thread is stored and thrown to the caller by a later call. Shutdown runs
 * front to back: closing the first channel ends the converter, which closes the second channel and
 * so ends the writing thread.
 */
#include "recording/write_ahead.h"

#include "core/app_error.h"
#include "core/channel.h"
#include "core/thread_name.h"

#include <condition_variable>
#include <mutex>

namespace tovrenic::recording {

namespace {

// About two seconds of a tick's sound at 60 frames a second.
constexpr size_t kSoundWritesAhead = 120;

// One queued sample. A picture carries either a pool frame or copied bytes, and sound carries
// bytes only; prepared is filled in between the two threads. The video flag stays with the write
// to the end because it decides which counter is lowered.
struct Write {
    bool video = false;
    int64_t time = 0;
    int64_t duration = 0;
    platform::FrameRef frame;
    std::vector<uint8_t> bytes;
    std::unique_ptr<platform::PreparedFrame> prepared;
};

}

struct WriteAhead::Shared {
    // Every write, in order, to the converting thread; from there to the writing thread.
    core::Channel<Write> writes;
    core::Channel<Write> converted;
    std::mutex mutex;
    std::condition_variable room;
    // Counts of accepted writes that are not yet finished, guarded by the mutex. They go up before
    // a write is sent and down after it was written or skipped.
    size_t frames = 0;
    size_t sounds = 0;
    bool stopped = false;
    std::optional<std::string> failure;
};

namespace {

bool failed(WriteAhead::Shared& shared)
{
    std::lock_guard lock(shared.mutex);
    return shared.failure.has_value();
}

// Keeps the first failure only. Later errors are often consequences of it, and both threads may
// report one.
void fail(WriteAhead::Shared& shared, std::string text)
{
    std::lock_guard lock(shared.mutex);
    if (!shared.failure)
        shared.failure = std::move(text);
}

}

// A depth of 0 is raised to 1; with 0, each offered frame would be refused and a copied frame
// would wait for room that never comes. The threads hold a plain pointer to the writer, so they
// must be joined before m_writer is destroyed.
WriteAhead::WriteAhead(std::unique_ptr<platform::Mp4Writer> writer, size_t depth)
    : m_writer(std::move(writer))
    , m_depth(std::max<size_t>(depth, 1))
    , m_shared(std::make_shared<Shared>())
{
    // Pictures are converted for the encoder one step ahead of it, so the captured frame goes back to
    // its pool as soon as it is converted, and a slow encode never holds up the next conversion.
    m_converter = std::thread([writer = m_writer.get(), shared = m_shared] {
        core::set_current_thread_name("mp4-convert");
        while (auto write = shared->writes.receive()) {
            // After a failure nothing more is converted, but each write is still passed on,
            // because only the writing thread lowers the counters that callers may be waiting on.
            if (write->video && !failed(*shared)) {
                try {
                    if (write->frame)
                        write->prepared = writer->prepare_video_frame(write->frame->pixels());
                    else
                        write->prepared = writer->prepare_video_frame(write->bytes);
                    // The source is released only when a prepared picture came back. Without one,
                    // the writing thread still needs the frame or the bytes for the plain write.
                    if (write->prepared) {
                        write->frame.reset();
                        write->bytes = {};
                    }
                } catch (const std::exception& error) {
                    fail(*shared, error.what());
                }
            }
            shared->converted.send(std::move(*write));
        }
        // Lets the writing thread finish what is left in the second channel and then leave its
        // loop.
        shared->converted.close();
    });
    m_thread = std::thread([writer = m_writer.get(), shared = m_shared] {
        core::set_current_thread_name("mp4-writer");
        while (auto write = shared->converted.receive()) {
            if (!failed(*shared)) {
                try {
                    // A prepared picture goes first. The next two branches handle pictures that
                    // could not be prepared, from the pool frame or from the copy, and what
                    // remains is sound.
                    if (write->prepared)
                        writer->write_prepared_video(std::move(write->prepared), write->time, write->duration);
                    else if (write->video && write->frame)
                        writer->write_video_sample(write->frame->pixels(), write->time, write->duration);
                    else if (write->video)
                        writer->write_video_sample(write->bytes, write->time, write->duration);
                    else
                        writer->write_audio_sample(write->bytes, write->time);
                } catch (const std::exception& error) {
                    fail(*shared, error.what());
                }
            }
            // The frame goes back to its pool before the next one is taken on.
            write->frame.reset();
            write->prepared.reset();
            {
                std::lock_guard lock(shared->mutex);
                // Runs for skipped and failed writes too, so a caller waiting for room is released
                // even after an error.
                --(write->video ? shared->frames : shared->sounds);
            }
            // Picture and sound callers wait on the same condition with different limits, so all
            // are woken; waking one could pick a caller whose own limit is still reached.
            shared->room.notify_all();
        }
        std::lock_guard lock(shared->mutex);
        shared->stopped = true;
        shared->room.notify_all();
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
    {
        std::unique_lock lock(m_shared->mutex);
        // With a depth of 3, a fourth frame waits here until the count falls to 2. The lock is
        // released while waiting, so the writing thread can lower the count.
        m_shared->room.wait(lock, [&] { return m_shared->frames < m_depth || m_shared->stopped; });
        if (m_shared->stopped)
            throw core::AppError("Could not write a frame: the writer has stopped");
        ++m_shared->frames;
    }
    // The bytes are copied because the caller's span need not outlive this call, while the write
    // happens later on another thread.
    m_shared->writes.send({ true, time, duration, nullptr, { frame.begin(), frame.end() }, nullptr });
}

bool WriteAhead::offer_video_frame(const platform::FrameRef& frame, int64_t time, int64_t duration)
{
    throw_if_failed();
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopped)
            throw core::AppError("Could not write a frame: the writer has stopped");
        if (m_shared->frames >= m_depth)
            return false;
        ++m_shared->frames;
    }
    // The queued write holds its own reference to the frame, which keeps the pixels available
    // until the converter or the writing thread lets go of it.
    m_shared->writes.send({ true, time, duration, frame, {}, nullptr });
    return true;
}

void WriteAhead::write_audio_sample(std::span<const uint8_t> pcm, int64_t time)
{
    throw_if_failed();
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->room.wait(lock, [&] { return m_shared->sounds < kSoundWritesAhead || m_shared->stopped; });
        if (m_shared->stopped)
            throw core::AppError("Could not write audio: the writer has stopped");
        ++m_shared->sounds;
    }
    // Sound takes the same route through the converter, untouched, so it keeps its place among the
    // pictures.
    m_shared->writes.send({ false, time, 0, nullptr, { pcm.begin(), pcm.end() }, nullptr });
}

// The order matters: once both threads are joined no write is running, so the failure check sees
// the last error and the file is finished on the caller's thread alone. After a failure the inner
// finish is not called.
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

// May run twice, from finish and again from the destructor; the joinable checks make the second
// pass skip the joins. The converter is joined first because its end is what closes the writing
// thread's channel.
void WriteAhead::drain()
{
    m_shared->writes.close();
    if (m_converter.joinable())
        m_converter.join();
    if (m_thread.joinable())
        m_thread.join();
}

}
