/*
 * Reads a media file as a series of BGRA pictures and PCM sound blocks, timed in ticks. Nothing is
 * decoded until a stream is selected; after that read_next_sample pulls packets, and each goes
 * through decode to a video or audio path that converts the result and puts it in one shared
 * queue. Video frames wait one step before the queue so that a missing duration can be filled in.
 * At the end of the file the decoders and the resampler are emptied into the same queue. The free
 * functions at the bottom answer short questions about a file and turn an AppError into an empty
 * or false answer.
 */
#include "core/app_error.h"
#include "platform/linux/ffmpeg_handles.h"
#include "platform/linux/ffmpeg_media.h"

#include <algorithm>
#include <deque>

namespace tovrenic::platform::ffmpeg {

namespace {

constexpr std::string_view kReadToEndFailed = "The recording could not be read to the end";
// 256 bytes, which is 64 BGRA pixels of four bytes each.
constexpr size_t kConverterOverrun = 64 * 4;

InputFormat open_input(const std::filesystem::path& path)
{
    quiet_library_log();
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees its context itself, so the owning handle takes the
    // pointer only after the check.
    check(avformat_open_input(&raw, file_url(path.string()).c_str(), nullptr, nullptr), "Could not open the recording");
    InputFormat format(raw);
    // Some containers say little in their header; this reads ahead into the packets to fill in the
    // stream parameters used below.
    check(avformat_find_stream_info(format.get(), nullptr), "Could not read the recording");
    return format;
}

// Gives the index of the first stream of the type, or -1 when there is none.
int first_stream(const AVFormatContext& format, AVMediaType type)
{
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (stream->codecpar->codec_type != type)
            continue;
        // Cover art is stored as a video stream with a single picture; taking it would make a
        // sound file look like a video.
        if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        return int(i);
    }
    return -1;
}

// The longest stream's own duration, exact in its time base; the container's rounded figure
// only when no stream gives one.
std::optional<int64_t> duration_ticks(const AVFormatContext& format)
{
    // Streams count in different units, so each duration is brought to ticks before comparing:
    // 90,000 units of 1/90000 s become 10,000,000 ticks. Unknown and non-positive durations are
    // passed over, and zero here means that none was found.
    int64_t longest = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest, av_rescale_q(stream->duration, stream->time_base, kTickTimeBase));
    }
    if (longest == 0 && format.duration != AV_NOPTS_VALUE && format.duration > 0)
        longest = av_rescale_q(format.duration, AV_TIME_BASE_Q, kTickTimeBase);
    if (longest <= 0)
        return std::nullopt;
    return longest;
}

// The context is the text put in front of any error, so the caller decides how a failure reads.
CodecContext open_decoder(const AVStream& stream, std::string_view context)
{
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec)
        fail(AVERROR_DECODER_NOT_FOUND, context);
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        fail(AVERROR(ENOMEM), context);
    check(avcodec_parameters_to_context(decoder.get(), stream.codecpar), context);
    // Set before opening, because the codec parameters do not carry the unit in which the packets'
    // timestamps are counted.
    decoder->pkt_timebase = stream.time_base;
    check(avcodec_open2(decoder.get(), codec, nullptr), context);
    return decoder;
}

// One reader goes through its file once, front to back. The packet and the frame are single
// objects reused for each read, so their contents must be released before the next one arrives.
class FfmpegMediaReader final : public MediaReader {
public:
    explicit FfmpegMediaReader(const std::filesystem::path& path)
        : m_format(open_input(path))
        , m_video_index(first_stream(*m_format, AVMEDIA_TYPE_VIDEO))
        , m_audio_index(first_stream(*m_format, AVMEDIA_TYPE_AUDIO))
        , m_packet(av_packet_alloc())
        , m_frame(av_frame_alloc())
    {
        if (!m_packet || !m_frame)
            fail(AVERROR(ENOMEM), "Could not read the recording");
        // Streams start out discarded, so the demuxer can skip their packets until a select method
        // turns one on.
        deselect_all();
    }

    std::optional<VideoStreamInfo> video_stream() const override
    {
        if (m_video_index < 0)
            return std::nullopt;
        const AVStream* stream = m_format->streams[m_video_index];
        VideoStreamInfo info { uint32_t(stream->codecpar->width), uint32_t(stream->codecpar->height), std::nullopt };
        // The average rate is preferred, with the stream's base rate as the fallback. It stays a
        // fraction, so 30000/1001 is not rounded to 30; with neither rate usable the field stays
        // empty.
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            info.frame_rate = FrameRate { uint32_t(rate.num), uint32_t(rate.den) };
        return info;
    }

    bool has_audio() const override { return m_audio_index >= 0; }

    void deselect_all() override
    {
        m_video.reset();
        m_audio.reset();
        m_held_frame.reset();
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }

    // Fixes the output size to the one the stream declares. A later frame of another size is
    // scaled to it, so the returned pictures all have m_width * m_height * 4 bytes.
    void select_bgra_video() override
    {
        constexpr std::string_view context = "Could not decode the video";
        if (m_video_index < 0)
            throw core::AppError("The recording has no video");
        AVStream* stream = m_format->streams[m_video_index];
        if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
            fail(AVERROR_INVALIDDATA, context);
        m_video = open_decoder(*stream, context);
        m_width = stream->codecpar->width;
        m_height = stream->codecpar->height;
        stream->discard = AVDISCARD_DEFAULT;
    }

    void select_pcm_audio() override
    {
        if (m_audio_index < 0)
            fail(AVERROR_STREAM_NOT_FOUND, "Could not read the audio");
        AVStream* stream = m_format->streams[m_audio_index];
        m_audio = open_decoder(*stream, "Could not decode the audio");
        // The next decoded frame makes ensure_resampler build a new one, so no state is carried
        // over from an earlier selection.
        m_resampler.reset();
        stream->discard = AVDISCARD_DEFAULT;
    }

    // A packet may yield no sample, when its stream is not selected or the decoder still needs
    // more input, or it may yield several. The loop therefore reads until something is queued, and
    // the surplus waits in m_pending for later calls.
    std::optional<DecodedSample> read_next_sample(StreamEnds& ends) override
    {
        while (!(ends.video && ends.audio)) {
            if (!m_pending.empty()) {
                DecodedSample sample = std::move(m_pending.front());
                m_pending.pop_front();
                return sample;
            }
            // Tested after the queue, because the read that sets m_at_end also queues the last
            // samples, and those must be handed out before the ends are reported.
            if (m_at_end) {
                ends.video = true;
                ends.audio = true;
                break;
            }
            read_packet();
        }
        return std::nullopt;
    }

private:
    // Handles one packet, or the end of the file. Any result that is negative but not end of file
    // throws.
    void read_packet()
    {
        int result = av_read_frame(m_format.get(), m_packet.get());
        if (result == AVERROR_EOF) {
            m_at_end = true;
            if (m_video) {
                // A null packet tells the decoder that no more input follows, which makes it give
                // up the frames it kept for reordering.
                decode(m_video.get(), nullptr);
                // Must follow the decoder flush, which may replace the held frame several times;
                // only then is the held one the last.
                release_held_frame(stream_end_ticks());
            }
            if (m_audio) {
                decode(m_audio.get(), nullptr);
                // Comes after the decoder flush, since the frames from that flush still pass
                // through the resampler.
                flush_resampler();
            }
            return;
        }
        check(result, "Could not read the recording");
        AVCodecContext* decoder = nullptr;
        if (m_video && m_packet->stream_index == m_video_index)
            decoder = m_video.get();
        else if (m_audio && m_packet->stream_index == m_audio_index)
            decoder = m_audio.get();
        if (decoder)
            decode(decoder, m_packet.get());
        av_packet_unref(m_packet.get());
    }

    // Takes out all available frames after each packet, so the decoder has room when the next
    // packet is sent. Needing more input and having reached the end are both normal ways to leave
    // the loop; other errors throw.
    void decode(AVCodecContext* decoder, const AVPacket* packet)
    {
        int result = avcodec_send_packet(decoder, packet);
        if (result < 0 && result != AVERROR_EOF)
            throw core::AppError(std::string(kReadToEndFailed));
        while (true) {
            result = avcodec_receive_frame(decoder, m_frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0)
                throw core::AppError(std::string(kReadToEndFailed));
            if (decoder == m_video.get())
                queue_video_frame();
            else
                queue_audio_frame();
            av_frame_unref(m_frame.get());
        }
    }

    // Prefers the decoder's best estimate over the frame's own timestamp, and falls back to zero
    // when both are unknown. A timestamp of 3,003 in units of 1/90000 s becomes 333,667 ticks.
    int64_t frame_time(AVRational time_base) const
    {
        int64_t pts = m_frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = m_frame->pts;
        if (pts == AV_NOPTS_VALUE)
            return 0;
        return av_rescale_q(pts, time_base, kTickTimeBase);
    }

    void queue_video_frame()
    {
        const AVStream* stream = m_format->streams[m_video_index];
        AVPixelFormat source_format = AVPixelFormat(m_frame->format);
        // sws_getCachedContext either returns the scaler it was given or frees it and makes
        // another, so ownership is released to it first; keeping it here as well would free it
        // twice.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), m_frame->width, m_frame->height, source_format, m_width,
            m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler)
            fail(AVERROR(EINVAL), "Could not decode the video");
        // Frames tagged BT.709 are read with its coefficients and others with the library default.
        // The flag after the coefficients says whether the source uses full range; the output is
        // set to full range.
        int space = m_frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(space), m_frame->color_range == AVCOL_RANGE_JPEG,
            sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);

        DecodedSample sample;
        sample.video = true;
        // The converter writes whole blocks of pixels, past the end of a row whose width is not a multiple of
        // its block: the last row gets room to spare, which is cut off again afterwards.
        size_t frame_bytes = size_t(m_width) * size_t(m_height) * 4;
        sample.bytes.resize(frame_bytes + kConverterOverrun);
        uint8_t* planes[4] = { sample.bytes.data(), nullptr, nullptr, nullptr };
        int strides[4] = { m_width * 4, 0, 0, 0 };
        sws_scale(m_scaler.get(), m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        sample.bytes.resize(frame_bytes);
        sample.time = frame_time(stream->time_base);
        if (m_frame->pkt_duration > 0)
            sample.duration = av_rescale_q(m_frame->pkt_duration, stream->time_base, kTickTimeBase);
        // The time of this frame closes the one before it, so the older frame is queued before the
        // new one takes its place.
        release_held_frame(sample.time);
        m_held_frame = std::move(sample);
    }

    // Files with reordered frames often carry no frame durations; a frame held back until the
    // next one arrives lasts until that one starts, and the last one until its stream ends.
    void release_held_frame(std::optional<int64_t> next_time)
    {
        if (!m_held_frame)
            return;
        // A duration given by the file is kept. A frame at 0 without one, followed by a frame at
        // 333,667, gets 333,667; when the next time is unknown or not later, the duration stays as
        // it was.
        if (m_held_frame->duration <= 0 && next_time && *next_time > m_held_frame->time)
            m_held_frame->duration = *next_time - m_held_frame->time;
        m_pending.push_back(std::move(*m_held_frame));
        m_held_frame.reset();
    }

    std::optional<int64_t> stream_end_ticks() const
    {
        const AVStream* stream = m_format->streams[m_video_index];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
            return std::nullopt;
        // Frame times include the stream's start, so the end must too: a start of 9,000 and a
        // duration of 90,000 at 1/90000 s end at 11,000,000 ticks.
        int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        return av_rescale_q(start + stream->duration, stream->time_base, kTickTimeBase);
    }

    // Built from the first decoded frame, whose sample format, rate and channel layout are the
    // actual input. Later frames reuse it.
    void ensure_resampler()
    {
        if (m_resampler)
            return;
        constexpr std::string_view context = "Could not decode the audio";
        AVChannelLayout stereo {};
        av_channel_layout_default(&stereo, kAudioChannels);
        SwrContext* resampler = nullptr;
        check(swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, kAudioSampleRate, &m_frame->ch_layout,
                  AVSampleFormat(m_frame->format), m_frame->sample_rate, 0, nullptr),
            context);
        m_resampler.reset(resampler);
        check(swr_init(m_resampler.get()), context);
    }

    void queue_audio_frame()
    {
        ensure_resampler();
        const AVStream* stream = m_format->streams[m_audio_index];
        // Sound still inside the resampler comes out ahead of this frame's, so the block starts
        // earlier than the frame by that delay. A delay of a tenth of kAudioSampleRate moves the
        // start back by a tenth of a second.
        int64_t delay = swr_get_delay(m_resampler.get(), kAudioSampleRate);
        int64_t time = frame_time(stream->time_base) - delay * kMediaTicksPerSecond / kAudioSampleRate;
        convert_audio(const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples, time);
    }

    void flush_resampler()
    {
        if (!m_resampler)
            return;
        // No frame supplies a time here, so the remainder continues where the last block ended.
        convert_audio(nullptr, 0, m_resampled_end);
    }

    void convert_audio(const uint8_t** input, int input_frames, int64_t time)
    {
        // An upper limit that includes sound buffered earlier; the block is cut to the real count
        // after conversion.
        int capacity = swr_get_out_samples(m_resampler.get(), input_frames);
        if (capacity <= 0)
            return;
        DecodedSample sample;
        sample.time = time;
        sample.bytes.resize(size_t(capacity) * kAudioBytesPerFrame);
        uint8_t* output[1] = { sample.bytes.data() };
        int frames = swr_convert(m_resampler.get(), output, capacity, input, input_frames);
        if (frames < 0)
            throw core::AppError(std::string(kReadToEndFailed));
        // The resampler may keep all its input for now, and then no empty sample is queued.
        if (frames == 0)
            return;
        sample.bytes.resize(size_t(frames) * kAudioBytesPerFrame);
        sample.duration = int64_t(frames) * kMediaTicksPerSecond / kAudioSampleRate;
        m_resampled_end = sample.time + sample.duration;
        m_pending.push_back(std::move(sample));
    }

    // Declared before the stream indexes because they are computed from it during construction,
    // and members are initialised in declaration order.
    InputFormat m_format;
    int m_video_index;
    int m_audio_index;
    Packet m_packet;
    Frame m_frame;
    CodecContext m_video;
    CodecContext m_audio;
    Scaler m_scaler;
    Resampler m_resampler;
    int m_width = 0;
    int m_height = 0;
    int64_t m_resampled_end = 0;
    // The newest video frame, waiting to learn when the next one starts.
    std::optional<DecodedSample> m_held_frame;
    std::deque<DecodedSample> m_pending;
    bool m_at_end = false;
};

}

std::unique_ptr<MediaReader> open_media_reader(const std::filesystem::path& path)
{
    return std::make_unique<FfmpegMediaReader>(path);
}

std::optional<int64_t> media_duration_ticks(const std::filesystem::path& path)
{
    try {
        // The temporary handle lives until the full expression ends, so the file stays open while
        // its durations are read.
        return duration_ticks(*open_input(path));
    } catch (const core::AppError&) {
        return std::nullopt;
    }
}

// Needs a known duration, a video stream and a positive size; without any one of these the result
// is empty. Missing audio is only reported in the last field.
std::optional<VideoProbe> probe_video_file(const std::filesystem::path& path)
{
    try {
        InputFormat format = open_input(path);
        auto ticks = duration_ticks(*format);
        int video = first_stream(*format, AVMEDIA_TYPE_VIDEO);
        if (!ticks || video < 0)
            return std::nullopt;
        const AVCodecParameters& parameters = *format->streams[video]->codecpar;
        if (parameters.width <= 0 || parameters.height <= 0)
            return std::nullopt;
        return VideoProbe { *ticks_to_ms(*ticks), uint32_t(parameters.width), uint32_t(parameters.height),
            first_stream(*format, AVMEDIA_TYPE_AUDIO) >= 0 };
    } catch (const core::AppError&) {
        return std::nullopt;
    }
}

bool opens_as_media(const std::filesystem::path& path)
{
    try {
        InputFormat format = open_input(path);
        return first_stream(*format, AVMEDIA_TYPE_VIDEO) >= 0 || first_stream(*format, AVMEDIA_TYPE_AUDIO) >= 0;
    } catch (const core::AppError&) {
        return false;
    }
}

}
