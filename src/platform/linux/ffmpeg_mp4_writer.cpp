/*
 * Encodes screen pictures as H.264 and PCM sound as AAC into one MP4 file. The constructor opens
 * the container, adds the wanted streams and writes the header; samples may follow until finish
 * empties the encoders and writes the trailer. A picture is converted to I420 in one step and
 * encoded in another, so the two can overlap, with a locked pool of pictures between them. Sound
 * is laid on a gapless timeline counted in sample frames, cut into encoder-sized pieces through a
 * FIFO, and encoded. Packets of both kinds leave through drain, which sets their times for the
 * stream and interleaves them.
 */
#include "core/app_error.h"
#include "platform/band_workers.h"
#include "platform/bgrx_to_i420.h"
#include "platform/linux/ffmpeg_handles.h"
#include "platform/linux/ffmpeg_media.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrenic::platform::ffmpeg {

namespace {

constexpr int64_t kAudioBitrate = 160'000;
// The capacity of m_planes. Longer runs are cut to it: 10,000 sample frames go through as 4,800,
// 4,800 and 400.
constexpr int kAudioChunkFrames = 4'800;

AVChannelLayout stereo_layout()
{
    AVChannelLayout layout {};
    av_channel_layout_default(&layout, kAudioChannels);
    return layout;
}

// Turns a null from an allocating call into an out-of-memory AppError, and otherwise passes the
// pointer on for a handle to own.
template<typename T> T* created(T* object, std::string_view context)
{
    if (!object)
        fail(AVERROR(ENOMEM), context);
    return object;
}

class FfmpegMp4Writer final : public Mp4Writer {
public:
    FfmpegMp4Writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video, bool audio,
        const Mp4WriterOptions& options)
        : m_frame_duration(frame_duration_for(video))
        , m_fragmented(options.fragmented)
    {
        quiet_library_log();
        // The container comes first, because adding a stream needs its context and its format
        // flags.
        open_container(path);
        if (video)
            add_video(*video, options);
        if (audio)
            add_audio();
        // The header describes the streams, so it can be written only after both have been added.
        start(options);
        m_packet.reset(created(av_packet_alloc(), "Could not prepare the MP4"));
    }

    // Answers by the encoder's presence, so it turns false once finish has released the encoders.
    bool has_video() const override { return m_video_codec != nullptr; }
    bool has_audio() const override { return m_audio_codec != nullptr; }
    int64_t frame_duration() const override { return m_frame_duration; }

    void write_video_sample(std::span<const uint8_t> frame, int64_t time, int64_t duration) override
    {
        write_prepared_video(prepare_video_frame(frame), time, duration);
    }

    std::unique_ptr<PreparedFrame> prepare_video_frame(std::span<const uint8_t> frame) override
    {
        constexpr std::string_view context = "Could not write a frame";
        if (!has_video())
            throw core::AppError("This file has no video");
        size_t row_bytes = static_cast<size_t>(std::abs(static_cast<int64_t>(m_format_in.stride)));
        // A row may carry padding but must hold four bytes per pixel. At 1920 by 1080 that means
        // at least 7,680 bytes a row and 8,294,400 bytes in all.
        if (row_bytes < size_t(m_format_in.width) * 4 || frame.size() < row_bytes * m_format_in.height)
            fail(AVERROR(EINVAL), context);

        auto prepared = std::make_unique<Converted>(spare_picture());
        AVFrame* picture = prepared->picture.get();
        check(av_frame_make_writable(picture), "Could not allocate a frame");
        const uint8_t* source = frame.data();
        if (m_format_in.stride < 0) {
            // With a negative stride the bottom row lies first in memory, so the top row is the
            // last one stored. For 1,080 rows of 7,680 bytes the pointer moves on by 8,286,720,
            // and the negative stride then walks back up.
            source += row_bytes * (m_format_in.height - 1);
            const uint8_t* planes[4] = { source, nullptr, nullptr, nullptr };
            int strides[4] = { m_format_in.stride, 0, 0, 0 };
            sws_scale(m_scaler.get(), planes, strides, 0, int(m_format_in.height), picture->data, picture->linesize);
        } else {
            convert(source, row_bytes, *picture);
        }
        return prepared;
    }

    void write_prepared_video(std::unique_ptr<PreparedFrame> frame, int64_t time, int64_t duration) override
    {
        constexpr std::string_view context = "Could not write a frame";
        // Frames arrive by their base type; null and other kinds of prepared frame both give a
        // null result here.
        auto* converted = dynamic_cast<Converted*>(frame.get());
        if (!converted)
            throw core::AppError("Could not write a frame: it was prepared for another file");
        if (m_spent)
            fail(AVERROR(EINVAL), context);
        AVFrame* picture = converted->picture.get();
        picture->pts = time;
        // The encoder may return packets in another order than the pictures went in, so the
        // duration is stored under the timestamp for drain to find. Zero or a negative duration
        // means one nominal frame.
        m_durations[time] = duration > 0 ? duration : m_frame_duration;
        int sent = avcodec_send_frame(m_video_codec.get(), picture);
        // The picture serves a later frame; while the encoder still holds its buffer, that frame's
        // conversion writes into a new one (av_frame_make_writable).
        give_back(std::move(converted->picture));
        // Checked after the picture went back, so a failed send does not cost the pool a picture.
        check(sent, context);
        drain(true, context);
    }

    // Places the block by its time against what is already queued. Sound that overlaps the queue
    // is dropped from the front of the block, and a gap is filled with silence, so the track stays
    // continuous.
    void write_audio_sample(std::span<const uint8_t> pcm, int64_t time) override
    {
        constexpr std::string_view context = "Could not write audio";
        if (!has_audio())
            throw core::AppError("This file has no audio");
        if (m_spent || pcm.size() % kAudioBytesPerFrame != 0)
            fail(AVERROR(EINVAL), context);

        int64_t frames = int64_t(pcm.size() / kAudioBytesPerFrame);
        // With 1,000 sample frames queued, a block of 480 starting at 900 loses its first 100 and
        // adds 380. One starting at 1,500 is preceded by 500 frames of silence.
        int64_t start = nearest_audio_frame(time);
        const uint8_t* data = pcm.data();
        if (start < m_audio_end) {
            int64_t overlap = std::min(frames, m_audio_end - start);
            data += overlap * kAudioBytesPerFrame;
            frames -= overlap;
            start += overlap;
        }
        // A block that lies wholly in the past has no frames left and a start still below
        // m_audio_end; the negative count makes push_silence do nothing, as zero does in push_pcm.
        push_silence(start - m_audio_end);
        push_pcm(data, frames);
    }

    void finish() override
    {
        constexpr std::string_view context = "Could not finish the MP4";
        if (m_spent)
            fail(AVERROR(EINVAL), context);
        // Set before the work begins, so a finish that throws cannot be repeated and later writes
        // are refused.
        m_spent = true;
        try {
            if (has_video()) {
                // A null frame ends the encoder's input and makes it hand over the pictures it
                // still holds.
                check(avcodec_send_frame(m_video_codec.get(), nullptr), context);
                drain(true, context);
            }
            if (has_audio()) {
                // Passes the last, possibly short, piece of sound to the encoder before that
                // encoder is flushed.
                encode_queued_audio(true, context);
                check(avcodec_send_frame(m_audio_codec.get(), nullptr), context);
                drain(false, context);
            }
            // The trailer indexes the packets written, so both encoders must be drained by now.
            check(av_write_trailer(m_format.get()), context);
            // Closed here rather than left to the handle, because only here can a failed close be
            // reported. The call also clears the pointer, so OutputFormatFree does not close it
            // again.
            check(avio_closep(&m_format->pb), context);
        } catch (...) {
            release();
            throw;
        }
        release();
    }

private:
    struct Converted final : PreparedFrame {
        explicit Converted(Frame picture)
            : picture(std::move(picture))
        {
        }
        Frame picture;
    };

    // A picture of the encoder's size and format, one given back earlier when there is one.
    Frame spare_picture()
    {
        {
            // The lock covers the list alone; a new picture is allocated after it is released, so
            // a write giving one back need not wait.
            std::lock_guard lock(m_spare_mutex);
            if (!m_spare.empty()) {
                Frame picture = std::move(m_spare.back());
                m_spare.pop_back();
                return picture;
            }
        }
        constexpr std::string_view context = "Could not allocate a frame";
        Frame picture(created(av_frame_alloc(), context));
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = int(m_format_in.width);
        picture->height = int(m_format_in.height);
        check(av_frame_get_buffer(picture.get(), 0), context);
        return picture;
    }

    void give_back(Frame picture)
    {
        std::lock_guard lock(m_spare_mutex);
        m_spare.push_back(std::move(picture));
    }

    void open_container(const std::filesystem::path& path)
    {
        AVFormatContext* format = nullptr;
        check(avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr), "Could not prepare the MP4");
        m_format.reset(created(format, "Could not prepare the MP4"));
        // Stored in the context at once, so OutputFormatFree closes the file if a later setup step
        // throws.
        check(avio_open(&m_format->pb, file_url(path.string()).c_str(), AVIO_FLAG_WRITE),
            "Could not create the MP4 file");
    }

    void add_video(const VideoFormat& format, const Mp4WriterOptions& options)
    {
        constexpr std::string_view context = "Could not set up video";
        m_format_in = format;
        // A rate of zero becomes one, which keeps the frame rate and the keyframe distance valid.
        int fps = int(std::max<uint32_t>(format.fps, 1));
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            fail(AVERROR_ENCODER_NOT_FOUND, context);
        m_video_codec.reset(created(avcodec_alloc_context3(codec), context));
        AVCodecContext* c = m_video_codec.get();
        c->width = int(format.width);
        c->height = int(format.height);
        // Timestamps passed to the encoder are ticks, so write_prepared_video can use its time
        // unchanged.
        c->time_base = kTickTimeBase;
        c->framerate = { fps, 1 };
        c->sample_aspect_ratio = { 1, 1 };
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->bit_rate = format.bitrate;
        // At most two seconds of frames between keyframes at the nominal rate: 60 frames at 30
        // fps.
        c->gop_size = fps * 2;
        // As many encoder threads as the machine has cores (libavcodec's default is one): a screen
        // recording is encoded as it happens and must keep up.
        c->thread_count = 0;
        c->field_order = AV_FIELD_PROGRESSIVE;
        // A fragmented file has no edit list to hide the reordering delay of B-frames, which would
        // shift every picture later than its own time.
        if (options.fragmented)
            c->max_b_frames = 0;
        // These tags tell players how to turn the picture back into RGB. They must agree with the
        // limited range and BT.709 coefficients set on the scaler below; changing one side alone
        // shifts the colours.
        c->color_range = AVCOL_RANGE_MPEG;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        // MP4 keeps the codec's headers once in the stream description instead of repeating them
        // in the packets, and the encoder must know this before it is opened.
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(av_opt_set(c->priv_data, "preset", "veryfast", 0), context);
        check(av_opt_set(c->priv_data, "profile", "high", 0), context);
        check(avcodec_open2(c, codec, nullptr), "The video format is not supported");

        m_video_stream = created(avformat_new_stream(m_format.get(), nullptr), "Could not add the video stream");
        // Copied after opening, since opening the encoder fills in the headers that the stream
        // description needs.
        check(avcodec_parameters_from_context(m_video_stream->codecpar, c), "Could not add the video stream");
        m_video_stream->time_base = kTickTimeBase;
        m_video_stream->avg_frame_rate = { fps, 1 };

        // Puts one picture in the pool now, so the first frame finds it ready and a failed
        // allocation shows during setup.
        give_back(spare_picture());

        // Pictures stored bottom-up go through the media library's converter.
        m_scaler.reset(sws_getContext(c->width, c->height, AV_PIX_FMT_BGR0, c->width, c->height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler)
            fail(AVERROR(EINVAL), "The video format is not supported");
        // The source is full-range RGB and the result limited-range BT.709, as tagged on the
        // encoder.
        sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
            sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }

    // Bands of rows a picture is converted in side by side, so a 4K frame takes no longer than the
    // encoder has for it.
    static int band_count(uint32_t height) { return std::clamp(int(height) / 540, 1, 4); }

    // Converted where it lies, by the converter made for screen pictures; a large picture in bands
    // shared with the writer's own band threads.
    void convert(const uint8_t* source, size_t row_bytes, AVFrame& picture) const
    {
        int height = int(m_format_in.height);
        int bands = band_count(m_format_in.height);
        // Rounded to an even count, because two rows share one chroma row and a band must not
        // start in the middle of a pair. A height of 1,080 gives two bands of 540; 1,082 gives 542
        // and 540.
        int band_rows = (height / bands + 1) & ~1;
        std::function<void(size_t)> band = [&](size_t index) {
            int first = int(index) * band_rows;
            if (first >= height)
                return;
            int rows = std::min(band_rows, height - first);
            uint8_t* const* data = picture.data;
            const int* lines = picture.linesize;
            bgrx_to_i420(source + size_t(first) * row_bytes, row_bytes, int(m_format_in.width), rows,
                { data[0] + size_t(first) * lines[0], lines[0], data[1] + size_t(first / 2) * lines[1], lines[1],
                    data[2] + size_t(first / 2) * lines[2], lines[2] });
        };
        // Rounds up, so a shorter last band is still counted.
        m_bands.run(size_t((height + band_rows - 1) / band_rows), band);
    }

    void add_audio()
    {
        constexpr std::string_view context = "Could not set up audio";
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            fail(AVERROR_ENCODER_NOT_FOUND, context);
        m_audio_codec.reset(created(avcodec_alloc_context3(codec), context));
        AVCodecContext* c = m_audio_codec.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = kAudioSampleRate;
        c->ch_layout = stereo_layout();
        c->bit_rate = kAudioBitrate;
        c->profile = FF_PROFILE_AAC_LOW;
        // One unit is one sample frame, so m_audio_pts serves directly as a timestamp.
        c->time_base = { 1, kAudioSampleRate };
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(c, codec, nullptr), "The audio format is not supported");

        m_audio_stream = created(avformat_new_stream(m_format.get(), nullptr), "Could not add the audio stream");
        check(avcodec_parameters_from_context(m_audio_stream->codecpar, c), "Could not add the audio stream");
        m_audio_stream->time_base = c->time_base;

        SwrContext* resampler = nullptr;
        AVChannelLayout layout = stereo_layout();
        // The rate is the same on both sides, so this only turns packed 16-bit samples into the
        // planar floats the encoder takes.
        check(swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLTP, kAudioSampleRate, &layout, AV_SAMPLE_FMT_S16,
                  kAudioSampleRate, 0, nullptr),
            context);
        m_resampler.reset(created(resampler, context));
        check(swr_init(m_resampler.get()), context);

        // Starts with room for four encoder frames; av_audio_fifo_write enlarges it when a longer
        // run arrives.
        m_fifo.reset(created(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kAudioChannels, c->frame_size * 4), context));
        m_audio_frame.reset(created(av_frame_alloc(), context));
        m_audio_frame->format = AV_SAMPLE_FMT_FLTP;
        m_audio_frame->sample_rate = kAudioSampleRate;
        m_audio_frame->ch_layout = stereo_layout();
        // The buffer is made for a full encoder frame. The last piece may set a smaller count but
        // never needs a larger buffer.
        m_audio_frame->nb_samples = c->frame_size;
        check(av_frame_get_buffer(m_audio_frame.get(), 0), context);

        // Scratch space for one chunk of converted sound or silence on its way into the FIFO.
        m_planes.reset(created(av_frame_alloc(), context));
        m_planes->format = AV_SAMPLE_FMT_FLTP;
        m_planes->sample_rate = kAudioSampleRate;
        m_planes->ch_layout = stereo_layout();
        m_planes->nb_samples = kAudioChunkFrames;
        check(av_frame_get_buffer(m_planes.get(), 0), context);
    }

    void start(const Mp4WriterOptions& options)
    {
        AVDictionary* settings = nullptr;
        if (options.fragmented) {
            // Every packet goes to the file at once, so a killed process loses at most the open fragment.
            m_format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
            // The index at the front is written without samples and each fragment describes its
            // own, so what is on disk can be read without a trailer. A fragment ends at a keyframe
            // or after two seconds, as frag_duration counts microseconds.
            av_dict_set(&settings, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
            av_dict_set(&settings, "frag_duration", "2000000", 0);
        }
        int result = avformat_write_header(m_format.get(), &settings);
        // Freed before the result is checked, because check may throw and the header call leaves
        // unused entries behind.
        av_dict_free(&settings);
        check(result, "Could not start writing the MP4");
    }

    static int64_t nearest_audio_frame(int64_t time)
    {
        // A tick is far finer than a sample frame, so rounding to the nearest puts a time that was
        // cut to whole ticks back on its own frame.
        return av_rescale_rnd(time, kAudioSampleRate, kMediaTicksPerSecond, AV_ROUND_NEAR_INF);
    }

    void push_silence(int64_t frames)
    {
        while (frames > 0) {
            int count = int(std::min<int64_t>(frames, kAudioChunkFrames));
            check(av_frame_make_writable(m_planes.get()), "Could not write audio");
            // Writes planar float directly, since silence needs no conversion.
            av_samples_set_silence(m_planes->data, 0, count, kAudioChannels, AV_SAMPLE_FMT_FLTP);
            queue_planes(count);
            frames -= count;
        }
    }

    void push_pcm(const uint8_t* data, int64_t frames)
    {
        while (frames > 0) {
            int count = int(std::min<int64_t>(frames, kAudioChunkFrames));
            check(av_frame_make_writable(m_planes.get()), "Could not write audio");
            const uint8_t* input[1] = { data };
            int converted = swr_convert(m_resampler.get(), m_planes->data, kAudioChunkFrames, input, count);
            check(converted, "Could not write audio");
            queue_planes(converted);
            // Moves on by the input consumed, in packed 16-bit frames, not by the planar output.
            data += int64_t(count) * kAudioBytesPerFrame;
            frames -= count;
        }
    }

    // Sound and silence both enter the FIFO here, which keeps m_audio_end equal to everything
    // queued since time zero. Encoding at once keeps less than one encoder frame waiting between
    // calls.
    void queue_planes(int count)
    {
        int written = av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(m_planes->data), count);
        check(written, "Could not write audio");
        m_audio_end += count;
        encode_queued_audio(false, "Could not write audio");
    }

    void encode_queued_audio(bool final, std::string_view context)
    {
        int frame_size = m_audio_codec->frame_size;
        // The encoder puts initial_padding priming frames ahead of the sound. Here the same number
        // of real frames is dropped at the start, and drain moves the packets later by that
        // amount, so the rest keeps its time. With a padding of 1,024, frame 1,024 is sent with
        // timestamp 0 and plays at 1,024. Short blocks may need several calls, which m_primed adds
        // up.
        if (m_fragmented && m_audio_pts == 0 && m_primed < m_audio_codec->initial_padding) {
            int skip = std::min(m_audio_codec->initial_padding - m_primed, av_audio_fifo_size(m_fifo.get()));
            check(av_audio_fifo_drain(m_fifo.get(), skip), context);
            m_primed += skip;
        }
        // Only full frames are encoded while recording; the final call also sends the shorter
        // remainder.
        while (av_audio_fifo_size(m_fifo.get()) >= frame_size || (final && av_audio_fifo_size(m_fifo.get()) > 0)) {
            int count = std::min(frame_size, av_audio_fifo_size(m_fifo.get()));
            // The encoder may still refer to the buffer from the previous round, and writing into
            // it would change sound not yet encoded.
            check(av_frame_make_writable(m_audio_frame.get()), context);
            m_audio_frame->nb_samples = count;
            check(av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(m_audio_frame->data), count), context);
            m_audio_frame->pts = m_audio_pts;
            m_audio_pts += count;
            check(avcodec_send_frame(m_audio_codec.get(), m_audio_frame.get()), context);
            drain(false, context);
        }
    }

    // Called after each send, so the encoder's output never piles up. The encoder asking for more
    // input is the usual way out, and end of stream is the one after a flush.
    void drain(bool video, std::string_view context)
    {
        AVCodecContext* codec = video ? m_video_codec.get() : m_audio_codec.get();
        AVStream* stream = video ? m_video_stream : m_audio_stream;
        while (true) {
            int result = avcodec_receive_packet(codec, m_packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            check(result, context);
            if (video)
                m_packet->duration = take_duration(m_packet->pts);
            else if (m_fragmented) {
                // A fragmented file has no edit list to skip the encoder's priming samples, so they
                // are played at time zero in place of the first sound (see encode_queued_audio).
                m_packet->pts += codec->initial_padding;
                m_packet->dts += codec->initial_padding;
            }
            // Writing the header may change a stream's time base from the one requested, so the
            // current value is used rather than the encoder's.
            av_packet_rescale_ts(m_packet.get(), codec->time_base, stream->time_base);
            m_packet->stream_index = stream->index;
            result = av_interleaved_write_frame(m_format.get(), m_packet.get());
            // Emptied before the check, so m_packet is ready for reuse even when the write failed.
            av_packet_unref(m_packet.get());
            check(result, context);
        }
    }

    // Each entry is removed when used, so the map holds only pictures still inside the encoder. An
    // unknown timestamp gets the nominal frame duration.
    int64_t take_duration(int64_t pts)
    {
        auto found = m_durations.find(pts);
        if (found == m_durations.end())
            return m_frame_duration;
        int64_t duration = found->second;
        m_durations.erase(found);
        return duration;
    }

    // Runs after success and failure alike. If finish failed before closing the file, resetting
    // m_format closes it.
    void release()
    {
        m_video_codec.reset();
        m_audio_codec.reset();
        m_format.reset();
    }

    int64_t m_frame_duration;
    bool m_fragmented = false;
    VideoFormat m_format_in {};
    OutputFormat m_format;
    Packet m_packet;
    // True once finish has begun; from then on writing and finishing again are refused.
    bool m_spent = false;

    CodecContext m_video_codec;
    // Owned by m_format, like m_audio_stream, so neither pointer may be used after release.
    AVStream* m_video_stream = nullptr;
    // Pictures for the encoder, made by one thread's prepare_video_frame while the writes go on.
    std::mutex m_spare_mutex;
    std::vector<Frame> m_spare;
    Scaler m_scaler;
    // Threads for the conversion's bands past the first, started once for the whole file.
    mutable BandWorkers m_bands { 3 };
    std::map<int64_t, int64_t> m_durations;

    CodecContext m_audio_codec;
    AVStream* m_audio_stream = nullptr;
    Resampler m_resampler;
    AudioFifo m_fifo;
    Frame m_audio_frame;
    Frame m_planes;
    int64_t m_audio_end = 0; // sample frames queued so far, counted from time zero
    // The timestamp of the next frame for the encoder. Between calls m_audio_end equals this plus
    // m_primed plus what waits in the FIFO.
    int64_t m_audio_pts = 0;
    int m_primed = 0; // sample frames the priming stands in for, in a fragmented file
};

}

std::unique_ptr<Mp4Writer> open_mp4_writer(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
    bool audio, const Mp4WriterOptions& options)
{
    return std::make_unique<FfmpegMp4Writer>(path, video, audio, options);
}

}
