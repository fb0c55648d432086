/*
 * Opens an audio file with FFmpeg and hands out its sound as blocks of interleaved float samples.
 * open_audio_file picks a stream, prepares its decoder and moves both into the reader. Each
 * next_block() call first asks the decoder for a finished frame and feeds it another packet only
 * when there is none; at the end of the file the decoder is flushed for its last frames. Damaged
 * packets become silent blocks where their length is known, so that later sound keeps its place in
 * time.
 */
#include "platform/audio_file.h"

#include "platform/linux/ffmpeg_handles.h"

#include <cerrno>
#include <cstring>

namespace tovrenic::platform {

namespace {

using namespace ffmpeg;

std::string error_text(int code)
{
    char description[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, description, sizeof description) == 0 && description[0] != '\0')
        return description;
    return "error " + std::to_string(code);
}

// What a decoder answers for a packet it cannot make sense of. Decoders report damage with
// codes of their own besides AVERROR_INVALIDDATA, so every failure except a lack of memory or a
// fault of the library itself counts as a damaged packet.
bool is_damage(int code)
{
    // EAGAIN and EOF are ordinary answers of the send and receive calls, asking for more input or
    // marking the end, so they are not damage either.
    return code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF && code != AVERROR(ENOMEM) && code != AVERROR_BUG
        && code != AVERROR_BUG2 && code != AVERROR_EXTERNAL;
}

// Integers are divided by half their range, which maps the lowest value to exactly -1 and the
// highest to just below 1. There is no general definition, so a new sample type needs its own
// specialisation.
template <typename T> float sample_as_float(T value);
// Unsigned samples have their zero line at 128: 0 becomes -1, 128 becomes 0 and 255 about 0.992.
template <> float sample_as_float(uint8_t value) { return float(value) / 128.0f - 1.0f; }
template <> float sample_as_float(int16_t value) { return float(value) / 32768.0f; }
template <> float sample_as_float(int32_t value) { return float(double(value) / 2147483648.0); }
template <> float sample_as_float(int64_t value) { return float(double(value) / 9223372036854775808.0); }
// Floating-point samples are not clamped, so values beyond -1 and 1 reach the caller.
template <> float sample_as_float(float value) { return value; }
template <> float sample_as_float(double value) { return float(value); }

// Planar frames keep one plane per channel, packed ones keep everything interleaved in plane 0.
// For channel 1 of 2 at i = 3, planar input reads element 3 of plane 1 and packed input element 7
// of plane 0; both land in out[7].
template <typename T>
void convert(const AVFrame& frame, uint32_t channels, bool planar, std::vector<float>& out)
{
    size_t frames = size_t(frame.nb_samples);
    out.resize(frames * channels);
    for (uint32_t channel = 0; channel < channels; ++channel) {
        for (size_t i = 0; i < frames; ++i) {
            T value;
            // Copying the bytes avoids relying on the buffer's alignment for T. extended_data is
            // used because the frame's plain data array has room for only eight planes.
            if (planar)
                std::memcpy(&value, frame.extended_data[channel] + i * sizeof(T), sizeof(T));
            else
                std::memcpy(&value, frame.extended_data[0] + (i * channels + channel) * sizeof(T), sizeof(T));
            out[i * channels + channel] = sample_as_float(value);
        }
    }
}

void to_interleaved_float(const AVFrame& frame, uint32_t channels, std::vector<float>& out)
{
    auto format = AVSampleFormat(frame.format);
    bool planar = av_sample_fmt_is_planar(format);
    // The packed equivalent of a planar format has the same sample type, so one case serves both
    // layouts, as S16 does for S16P.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return convert<uint8_t>(frame, channels, planar, out);
    case AV_SAMPLE_FMT_S16: return convert<int16_t>(frame, channels, planar, out);
    case AV_SAMPLE_FMT_S32: return convert<int32_t>(frame, channels, planar, out);
    case AV_SAMPLE_FMT_S64: return convert<int64_t>(frame, channels, planar, out);
    case AV_SAMPLE_FMT_FLT: return convert<float>(frame, channels, planar, out);
    case AV_SAMPLE_FMT_DBL: return convert<double>(frame, channels, planar, out);
    default: throw std::runtime_error("the decoder gave samples of an unknown format");
    }
}

// Reads packets of one stream and decodes them in order. It owns the format and decoder contexts,
// and reuses a single packet and frame, which must be unreferenced after each use.
class FfmpegAudioFile final : public AudioFileDecoder {
public:
    FfmpegAudioFile(InputFormat format, int stream, CodecContext decoder)
        : m_format(std::move(format))
        , m_stream(stream)
        , m_decoder(std::move(decoder))
        , m_packet(av_packet_alloc())
        , m_frame(av_frame_alloc())
    {
    }

    // Returns the next block, or nothing once the file has ended. One packet may give several
    // frames, so a call does not always read from the file.
    std::optional<AudioBlock> next_block() override
    {
        while (true) {
            if (auto block = receive())
                return block;
            // Has to follow receive(), which sets the flag on finding the decoder empty.
            if (m_drained)
                return std::nullopt;
            int read = av_read_frame(m_format.get(), m_packet.get());
            if (read == AVERROR_EOF) {
                // A null packet starts draining: the decoder gives out the frames it held back and
                // then reports AVERROR_EOF, which ends the loop through m_drained.
                avcodec_send_packet(m_decoder.get(), nullptr);
                continue;
            }
            if (read < 0)
                throw std::runtime_error(error_text(read));
            // Other streams are already marked for discarding when the file is opened; this
            // catches packets that the demuxer passes on regardless.
            if (m_packet->stream_index != m_stream) {
                av_packet_unref(m_packet.get());
                continue;
            }
            int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
            if (is_damage(sent)) {
                // The duration has to be read before the unref clears the packet. If it is
                // unknown, the packet is skipped without silence.
                auto gap = silence_for_packet();
                av_packet_unref(m_packet.get());
                if (gap)
                    return gap;
                continue;
            }
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                av_packet_unref(m_packet.get());
                throw std::runtime_error(error_text(sent));
            }
            // Kept because receive() may report the damage only after the packet has been
            // released.
            m_last_packet_duration = m_packet->duration;
            av_packet_unref(m_packet.get());
        }
    }

private:
    // An empty result means that the decoder wants another packet, has been drained, or met damage
    // of unknown length; next_block() checks m_drained to recognise the end.
    std::optional<AudioBlock> receive()
    {
        if (m_drained)
            return std::nullopt;
        int got = avcodec_receive_frame(m_decoder.get(), m_frame.get());
        if (got == AVERROR(EAGAIN))
            return std::nullopt;
        if (got == AVERROR_EOF) {
            m_drained = true;
            return std::nullopt;
        }
        if (is_damage(got)) {
            // The packet that was sent last is the damaged one.
            return silence_of(m_last_packet_duration);
        }
        if (got < 0)
            throw std::runtime_error(error_text(got));
        AudioBlock block;
        block.sample_rate = m_frame->sample_rate > 0 ? uint32_t(m_frame->sample_rate) : 0;
        block.channels = m_frame->ch_layout.nb_channels > 0 ? uint32_t(m_frame->ch_layout.nb_channels) : 1u;
        to_interleaved_float(*m_frame, block.channels, block.samples);
        av_frame_unref(m_frame.get());
        // Later silence uses the rate that the decoder really delivered, in preference to the one
        // stated in the stream's parameters.
        m_frame_rate = block.sample_rate;
        // A frame without samples is passed over, so callers do not receive an empty block from
        // it.
        if (block.samples.empty())
            return receive();
        return block;
    }

    std::optional<AudioBlock> silence_for_packet() { return silence_of(m_packet->duration); }

    // Builds a silent block for a duration in the stream's time base, or nothing if the length or
    // the rate is unknown.
    std::optional<AudioBlock> silence_of(int64_t duration)
    {
        const AVStream* stream = m_format->streams[m_stream];
        uint32_t rate = m_frame_rate > 0 ? m_frame_rate : uint32_t(std::max(0, stream->codecpar->sample_rate));
        if (duration <= 0 || rate == 0)
            return std::nullopt;
        // Converts to sample frames, rounding to the nearest: a duration of 26 in units of 1/1000
        // second at 44100 Hz is 1146.6, so 1147 frames.
        auto frames = av_rescale_q(duration, stream->time_base, AVRational { 1, int(rate) });
        if (frames <= 0)
            return std::nullopt;
        AudioBlock block;
        block.sample_rate = rate;
        // Silence is mono whatever the file has, so callers must go by each block's own channel
        // count.
        block.channels = 1;
        block.samples.assign(size_t(frames), 0.0f);
        block.damaged = true;
        return block;
    }

    InputFormat m_format;
    int m_stream;
    CodecContext m_decoder;
    Packet m_packet;
    Frame m_frame;
    bool m_drained { false };
    // Stays 0 until a frame has been decoded.
    uint32_t m_frame_rate { 0 };
    // In units of the stream's time base, like the packet's own duration.
    int64_t m_last_packet_duration { 0 };
};

}

// Throws AudioFileError with a kind for the stage that failed: unreadable while opening and
// probing, no_audio when no stream fits, unsupported when the decoder cannot be set up.
std::unique_ptr<AudioFileDecoder> open_audio_file(const std::filesystem::path& path)
{
    ffmpeg::quiet_library_log();
    AVFormatContext* raw = nullptr;
    int opened = avformat_open_input(&raw, ffmpeg::file_url(path.string()).c_str(), nullptr, nullptr);
    // avformat_open_input frees the context itself on failure, so ownership is taken only after
    // this check.
    if (opened < 0)
        throw AudioFileError(AudioFileError::Kind::unreadable, error_text(opened));
    ffmpeg::InputFormat format(raw);
    // Reads ahead into the file to fill in parameters that the header may lack, such as the sample
    // rate used for the choice below.
    int info = avformat_find_stream_info(format.get(), nullptr);
    if (info < 0)
        throw AudioFileError(AudioFileError::Kind::unreadable, error_text(info));
    int chosen = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        // A positive sample rate is what marks a stream as audio here, and the first match wins:
        // with video at 0 and audio at 1 and 2, stream 1 is chosen.
        if (parameters->codec_id != AV_CODEC_ID_NONE && parameters->sample_rate > 0) {
            chosen = int(i);
            break;
        }
    }
    if (chosen < 0)
        throw AudioFileError(AudioFileError::Kind::no_audio, "the file has no audio track");
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == chosen ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream* stream = format->streams[chosen];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw AudioFileError(AudioFileError::Kind::unsupported,
            std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id));
    ffmpeg::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        throw AudioFileError(AudioFileError::Kind::unsupported, "the decoder could not be made");
    int copied = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (copied < 0)
        throw AudioFileError(AudioFileError::Kind::unsupported, error_text(copied));
    // Tells the decoder the unit of packet times. This and the flag below are set before
    // avcodec_open2 so that they are in place when the decoder starts.
    decoder->pkt_timebase = stream->time_base;
    // The encoder's leading delay stays in the samples.
    decoder->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    int ready = avcodec_open2(decoder.get(), codec, nullptr);
    if (ready < 0)
        throw AudioFileError(AudioFileError::Kind::unsupported, error_text(ready));
    return std::make_unique<FfmpegAudioFile>(std::move(format), chosen, std::move(decoder));
}

}
