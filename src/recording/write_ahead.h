#pragma once

#include "platform/media_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::recording {

// An Mp4Writer that hands each write to an "mp4-convert" thread, which converts pictures for the
// encoder, and from there to an "mp4-writer" thread, which encodes them; so colour conversion and
// encoding, and their uneven pace (a key frame, a fragment written out), never hold up the recorder's
// ticks, and a frame offered goes back to its pool once converted.
// At most `depth` frames are queued or being encoded. An offered frame that finds the queue full is
// left out (offer_video_frame answers false) and nothing waits; a copied frame (write_video_sample)
// waits for room. Sound waits only behind a writer that has fallen seconds behind. A failed write is
// reported, with the writer's own text, by the next call after it.
class WriteAhead final : public platform::Mp4Writer {
public:
    WriteAhead(std::unique_ptr<platform::Mp4Writer> writer, size_t depth);
    ~WriteAhead() override;

    bool has_video() const override;
    bool has_audio() const override;
    int64_t frame_duration() const override;
    void write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t duration) override;
    bool offer_video_frame(const platform::FrameRef& frame, int64_t time, int64_t duration) override;
    void write_audio_sample(std::span<const uint8_t> pcm, int64_t time) override;
    // Waits for every write, then finishes the file.
    void finish() override;

    size_t depth() const { return m_depth; }

    struct Shared;

private:
    void throw_if_failed();
    void drain();

    std::unique_ptr<platform::Mp4Writer> m_writer;
    size_t m_depth;
    std::shared_ptr<Shared> m_shared;
    std::thread m_converter;
    std::thread m_thread;
};

}
