#include "recording/recorder_thread.h"

#include "core/app_error.h"
#include "core/step_points.h"
#include "platform/audio_capture.h"
#include "platform/frame_capture.h"
#include "platform/media_writer.h"
#include "recording/own_windows.h"
#include "recording/video_settings.h"
#include "recording/write_ahead.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tovrenic::recording {

namespace {

// Half a second of pictures (at least 6): enough to ride out the encoder's slow frames (its first
// second, a key frame, a fragment written out) on a busy machine. They wait converted for the
// encoder, in less than half the memory of a captured frame.
size_t frames_written_ahead(uint32_t fps)
{
    return std::max<size_t>(6, fps / 2);
}

// Captured frames besides those waiting to be converted: the latest picture, the one the loop last
// wrote, and the one being captured.
constexpr size_t kFramesBesidesTheQueue = 4;
// Captured frames that may wait for the conversion, which keeps up unless the machine is starved.
constexpr size_t kFramesBeforeConversion = 3;

struct AudioSlot {
    std::shared_ptr<platform::AudioQueue> queue;
    platform::AudioCapture capture;
};

std::optional<AudioSlot> start_sound(const platform::AudioSource& source)
{
    auto queue = std::make_shared<platform::AudioQueue>();
    auto capture = platform::start_audio_capture(source, queue);
    if (!capture)
        return std::nullopt;
    return AudioSlot { std::move(queue), std::move(*capture) };
}

// Everything the set-up started; the members stop in reverse order when it is dropped.
struct RunningCapture {
    std::unique_ptr<platform::FrameCapture> capture;
    std::optional<AudioSlot> microphone;
    std::optional<AudioSlot> system_audio;

    std::vector<std::shared_ptr<platform::AudioQueue>> queues() const
    {
        std::vector<std::shared_ptr<platform::AudioQueue>> queues;
        if (microphone)
            queues.push_back(microphone->queue);
        if (system_audio)
            queues.push_back(system_audio->queue);
        return queues;
    }

    void stop_sound()
    {
        if (microphone)
            platform::stop_audio_capture(microphone->capture);
        if (system_audio)
            platform::stop_audio_capture(system_audio->capture);
    }
};

void wait_for_first_frame(const platform::FrameSlot& slot, std::chrono::milliseconds wait)
{
    auto deadline = monotonic_now() + wait;
    for (;;) {
        if (slot.frame_ready())
            return;
        // A capture that cannot read the screen says so at once, not at the end of the wait.
        if (auto error = slot.capture_error())
            throw core::AppError("Screen capture could not read the screen: " + *error);
        if (monotonic_now() > deadline)
            throw core::AppError(kNoPictureToRecord);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}

RecorderResult run_screen_recorder(RecorderJob job, std::shared_ptr<ReadyChannel> ready,
    std::shared_ptr<ControlChannel> control, std::shared_ptr<std::atomic<bool>> paused)
{
    RunningCapture running;
    OwnWindowHiding hiding(job.quick);
    std::unique_ptr<RecorderLoop> loop;
    Instant video_zero {};
    uint32_t fps = 0;
    try {
        auto size = platform::capture_frame_size(job.target);
        fps = job.fps.value_or(recording_fps(size.width, size.height));
        // Our windows are known to the capture before it reads its first frame.
        hiding.look_again();
        // The start waits as long as the desktop's dialog is open, and says so.
        platform::DialogWait wait;
        wait.stop = job.dialog_wait.stop;
        wait.dialog_open = [&] {
            ready->send({ 0, 0, std::nullopt, true });
            if (job.dialog_wait.dialog_open)
                job.dialog_wait.dialog_open();
        };
        running.capture = platform::start_frame_capture(
            job.target, size, fps, platform::PointerInFrames::Drawn, hiding.hidden(), wait);
        if (job.microphone) {
            platform::check_microphone_consent();
            std::string id = job.microphone_device_id.value_or("");
            running.microphone = start_sound(platform::AudioSource::microphone(id));
        }
        if (job.system_audio)
            running.system_audio = start_sound(platform::AudioSource::system_audio());
        // A window the desktop's dialog chose has its size known only now.
        auto* slot = running.capture->slot().get();
        if (slot->width() != size.width || slot->height() != size.height) {
            size = { slot->width(), slot->height() };
            fps = job.fps.value_or(recording_fps(size.width, size.height));
        }
        size_t depth = frames_written_ahead(fps);
        running.capture->slot()->pool().reserve(std::min(depth, kFramesBeforeConversion) + kFramesBesidesTheQueue);
        wait_for_first_frame(*running.capture->slot(), job.first_frame_wait);

        platform::VideoFormat format { size.width, size.height, fps, recording_bitrate(size.width, size.height, fps),
            int32_t(size.width * 4) };
        auto queues = running.queues();
        std::unique_ptr<platform::Mp4Writer> writer = std::make_unique<WriteAhead>(
            platform::open_mp4_writer_with_fallback(job.screen_path, format, !queues.empty(), { .fragmented = true }),
            depth);
        for (auto& queue : queues)
            platform::clear_audio_queue(*queue);
        video_zero = monotonic_now();
        loop = std::make_unique<RecorderLoop>(std::move(writer), running.capture->slot(), queues, format, video_zero);
        ready->send({ size.width, size.height, std::nullopt });
    } catch (const std::exception& error) {
        std::string text = error.what();
        if (!dynamic_cast<const core::AppError*>(&error))
            text = "Could not start recording: " + text;
        running.stop_sound();
        running.capture.reset();
        ready->send({ 0, 0, text });
        return { std::nullopt, text, std::nullopt };
    }

    std::optional<std::string> loop_error;
    try {
        loop_error = loop->run(*control, *paused, [&] { hiding.update(*running.capture); }, job.capture_problem);
    } catch (const std::exception& error) {
        loop_error = error.what();
    }
    uint64_t not_captured = running.capture->slot()->missed();
    // What was recorded reaches the file before anything else the stop does, so that a kill
    // during the rest of it loses none of the last seconds.
    std::optional<std::string> finish_error;
    try {
        loop->finish();
    } catch (const std::exception& error) {
        finish_error = error.what();
    }
    running.capture.reset();
    core::pass_step("recording: capture stopped");
    running.stop_sound();
    const auto& counts = loop->frame_counts();
    if (counts.dropped > 0 || not_captured > 0)
        std::fprintf(stderr,
            "tovrenic: the recording left out %llu of %llu frames and captured %llu fewer: the encoder fell behind\n",
            static_cast<unsigned long long>(counts.dropped),
            static_cast<unsigned long long>(counts.dropped + counts.written),
            static_cast<unsigned long long>(not_captured));
    if (job.frames_counted)
        job.frames_counted(counts, not_captured);
    if (loop_error)
        return { std::nullopt, *loop_error, std::nullopt };
    if (finish_error)
        return { std::nullopt, *finish_error, std::nullopt };
    return { video_zero, {}, recording_warning(counts, not_captured, fps, loop->first_capture_error()) };
}

std::optional<std::string> recording_warning(
    const FrameCounts& counts, uint64_t not_captured, uint32_t fps, const std::optional<std::string>& capture_error)
{
    std::string text;
    if (counts.without_capture > 0) {
        double seconds = double(counts.without_capture) / std::max<uint32_t>(fps, 1);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.1f", std::max(seconds, 0.1));
        text = "The screen capture stopped for " + std::string(shown) + " s";
        if (capture_error && !capture_error->empty())
            text += " (" + *capture_error + ")";
        text += ": the video shows the last picture for that time.";
    }
    uint64_t lost = counts.dropped + not_captured;
    if (lost > 0) {
        uint64_t total = counts.written + counts.dropped;
        if (!text.empty())
            text += " ";
        text += std::to_string(lost) + " of " + std::to_string(std::max(total, lost))
            + " pictures were left out because the computer could not keep up: the video stutters there.";
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

}
