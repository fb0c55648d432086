#pragma once

#include "platform/capture_target.h"
#include "platform/frame_capture.h"
#include "recording/recorder_loop.h"
#include "recording/recording_clock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovrenic::recording {

inline constexpr const char* kNoPictureToRecord = "The desktop did not deliver any picture to record";

// What the "recorder" thread captures and where it writes it.
struct RecorderJob {
    platform::CaptureTarget target;
    std::filesystem::path screen_path;
    std::optional<std::string> microphone_device_id;
    bool system_audio = false;
    bool microphone = true;
    bool quick = false;
    // How long the capture may take to deliver its first picture.
    std::chrono::milliseconds first_frame_wait { 6'000 };
    // Frames a second; by default the rate recording_fps gives the frame size.
    std::optional<uint32_t> fps;
    // Told once the recording has ended what became of its pictures, and how many the capture left
    // out for want of a free buffer.
    std::function<void(const FrameCounts&, uint64_t not_captured)> frames_counted;
    // Told when the capture starts failing after its first good picture; the recording goes on
    // with the last good picture.
    std::function<void(const std::string&)> capture_problem;
    // While the desktop's screen-sharing dialog is open: told once, and a stop request ends the start.
    platform::DialogWait dialog_wait;
};

// Sent once by the recorder: the frame size once capture and encoding run, or the text of the failure.
// Before it, one message with `awaiting_dialog` may say that the start waits on the desktop's dialog.
struct ReadyMessage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::string> failure;
    bool awaiting_dialog = false;
};
using ReadyChannel = core::Channel<ReadyMessage>;

// Video time zero when the recording was written whole, else the text of what went wrong; and
// what the finished file lacks, for its project to keep.
struct RecorderResult {
    std::optional<Instant> video_zero;
    std::string error;
    std::optional<std::string> warning;
};

// What a recording that lost pictures tells its owner, as whole sentences; none when it lost
// none. `not_captured` pictures the capture left out for want of a buffer; `capture_error` is the
// capture's first failure, whose ticks FrameCounts::without_capture counts.
std::optional<std::string> recording_warning(
    const FrameCounts& counts, uint64_t not_captured, uint32_t fps, const std::optional<std::string>& capture_error);

// The body of the "recorder" thread: sets up capture, sound and the MP4 writer, reports on `ready`,
// then records until `control` says stop (or closes) and finalises screen.mp4. Never throws.
RecorderResult run_screen_recorder(RecorderJob job, std::shared_ptr<ReadyChannel> ready,
    std::shared_ptr<ControlChannel> control, std::shared_ptr<std::atomic<bool>> paused);

}
