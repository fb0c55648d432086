#pragma once

#include "core/channel.h"
#include "core/json.h"
#include "guide_capture/capture_file.h"
#include "guide_capture/sop_settings.h"
#include "guide_capture/step_state.h"
#include "platform/accessibility.h"
#include "platform/frame_capture.h"
#include "platform/png_image.h"
#include "platform/pointer_observer.h"
#include "screenshots/text_recognition_result.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::guide_capture {

using Clock = std::chrono::steady_clock;

// A copy of a display's newest frame, taken at a click: BGRA rows, bounds in screen pixels.
struct FrameSnapshot {
    Clock::time_point arrival;
    std::vector<uint8_t> bgra;
    Rect bounds;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t display_id = 0;
};

// The newest frame of one display of a running capture.
class DisplayFrameSlot {
public:
    explicit DisplayFrameSlot(std::shared_ptr<platform::FrameSlot> source)
        : m_source(std::move(source))
    {
    }
    bool has_frame() const { return m_source->frame_ready(); }
    std::optional<FrameSnapshot> snapshot(const Rect& bounds, uint32_t display_id);

private:
    std::shared_ptr<platform::FrameSlot> m_source;
    std::mutex m_mutex;
    std::vector<uint8_t> m_frame;
    Clock::time_point m_arrival;
};

struct DisplayFrames {
    uint32_t display_id = 0;
    // The monitor in screen pixels.
    Rect bounds;
    std::shared_ptr<DisplayFrameSlot> slot;
};

// The frame capture of every display while a guide capture runs, with the pass that keeps this
// program's own windows out of the frames.
class FrameSource {
public:
    FrameSource(std::vector<DisplayFrames> displays, std::vector<std::unique_ptr<platform::FrameCapture>> captures,
        std::function<void(platform::FrameCapture&)> protect);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    const std::vector<DisplayFrames>& displays() const { return m_displays; }
    void protect_own_windows();
    // Starts "sop-protect", which runs a protection pass every 250 ms until the source closes.
    void start_protecting();
    bool wait_for_first_frames(std::chrono::milliseconds limit);

private:
    std::vector<DisplayFrames> m_displays;
    std::vector<std::unique_ptr<platform::FrameCapture>> m_captures;
    std::function<void(platform::FrameCapture&)> m_protect;
    std::mutex m_protect_mutex;
    std::atomic<bool> m_protect_stop { false };
    std::thread m_protect_thread;
};

// A press, release or typed change seen by the observers.
struct StepInput {
    enum class Kind { MouseDown, MouseUp, Key };
    Kind kind = Kind::MouseDown;
    std::vector<FrameSnapshot> frames;
    Clock::time_point seen_at;
    double x = 0;
    double y = 0;
    uint64_t click_count = 0;
    uint8_t button = 0;
    // Key: 51 deletes one character backwards; 65535 inserts `text`.
    std::optional<std::string> text;
    uint64_t modifiers = 0;
    uint16_t key_code = 0;
};

inline constexpr uint16_t kBackspaceKey = 51;
inline constexpr uint16_t kTextKey = 0xFFFF;

// What the observers of a running capture share with the session.
struct ObserverShared {
    std::mutex frame_source_mutex;
    std::unique_ptr<FrameSource> frame_source;
    std::mutex sender_mutex;
    std::shared_ptr<core::Channel<StepInput>> step_sender;
    std::atomic<bool> paused { false };
    std::atomic<bool> stop { false };
    std::atomic<bool> frame_wanted { true };
    bool typing_enabled = true;

    void send(StepInput input);
    std::vector<FrameSnapshot> snapshot_at(double x, double y);
    std::vector<FrameSnapshot> snapshot_all();
    void close_frame_source();
};

struct StepImageJob {
    std::string asset_id;
    std::filesystem::path path;
    platform::RgbaImage picture;
    Clock::time_point click_at;
    // The click inside the picture as fractions of its bounds; none when it lies outside them.
    std::optional<Point> point;
    // The screen area the picture shows, in screen pixels.
    double shot_width = 0;
    double shot_height = 0;
};

struct OcrJob {
    std::optional<Point> point;
    std::string asset_id;
    std::filesystem::path path;
    double shot_width = 0;
    double shot_height = 0;
};

// What a capture asks of the desktop; each member can be replaced by a test.
struct CapturePlatform {
    // Throws AppError with the user's text ("No display to capture", ...).
    std::function<std::unique_ptr<FrameSource>()> start_frames;
    std::function<std::unique_ptr<platform::PointerObserver>()> pointer_observer;
    std::function<std::unique_ptr<platform::FocusedTextReader>()> focused_text_reader;
    std::function<std::optional<platform::AxElementInfo>(const platform::AxTarget&)> lookup;
    std::function<std::optional<platform::ProcessAppInfo>()> foreground_app;
    // One picture of a display with this program's windows left out; throws AppError.
    std::function<platform::RgbaImage(uint32_t display_id)> screenshot;
    std::function<std::optional<platform::PixelPoint>()> cursor_position;
    // Text lines of an encoded picture; throws AppError.
    std::function<screenshots::TextRecognition(std::string_view image)> recognize;
    // Whether the top-level window under the point belongs to this program.
    std::function<bool(int32_t x, int32_t y)> own_window_at;
    uint32_t own_pid = 0;
};

// One of the program's own global shortcuts: a key code and its modifier bits (shift 0x20000,
// control 0x40000, option 0x80000, command 0x100000), numbered as the typing reports are.
struct OwnShortcut {
    uint16_t key_code = 0;
    uint64_t modifiers = 0;
};

// The desktop's real capture, observers, accessibility service and screenshots.
CapturePlatform desktop_capture_platform();

// The five lists of millisecond samples behind the latency figures of capture.json.
struct LatencySamples {
    std::vector<uint64_t> accessibility, frame, saved, frame_age, ocr;
};

class SopCapture;

// One running guide capture, shared by the capture state and the session's threads.
struct SopSession {
    SopCapture* owner = nullptr;
    std::string id;
    std::filesystem::path dir;
    std::vector<CaptureDisplay> displays;
    Clock::time_point started;
    uint64_t created_at = 0;
    std::shared_ptr<ObserverShared> observers;
    std::mutex step_mutex;
    StepState step_state;
    std::mutex ocr_mutex;
    OcrMap ocr_results;
    std::mutex latency_mutex;
    LatencySamples latency;
    SopSettings settings;
    // Key reports that are one of these make no step.
    std::vector<OwnShortcut> own_shortcuts;
    bool accessibility = true;
    bool typing = false;
    std::atomic<bool> unsaved { false };
    // Text recognition jobs queued and not yet taken.
    std::atomic<uint64_t> ocr_pending { 0 };
    // Set by the stop: jobs taken after it are not recognised.
    std::mutex drain_mutex;
    std::optional<Clock::time_point> drain_deadline;
    std::string app_version;

    uint64_t capture_time(Clock::time_point at) const;
};

// Builds capture.json from the session and writes it; answers the written record. Throws AppError.
SopCaptureFile write_capture_draft(SopSession& session, CaptureStatus status);
std::vector<CaptureEvent> session_capture_events(SopSession& session);

// The "[sop] N steps; click→AX p50 ..." line the finish writes.
std::string latency_line(const SopCaptureFile& file);

// Thread bodies.
void run_mouse_observer(std::shared_ptr<ObserverShared> shared, const CapturePlatform& platform,
    std::shared_ptr<core::Channel<bool>> ready);
void run_typing_follower(std::shared_ptr<ObserverShared> shared, const CapturePlatform& platform);
void run_step_builder(std::shared_ptr<core::Channel<StepInput>> input,
    std::shared_ptr<core::Channel<StepImageJob>> images, std::shared_ptr<SopSession> session);
void run_image_writer(std::shared_ptr<core::Channel<StepImageJob>> jobs, std::shared_ptr<core::Channel<OcrJob>> ocr,
    std::shared_ptr<SopSession> session);
void run_capture_ocr(std::shared_ptr<core::Channel<OcrJob>> jobs, std::shared_ptr<SopSession> session);

// The recognised lines in picture pixels (two decimals); lines of white space only are left out.
std::vector<OcrLine> map_ocr_lines(const std::vector<screenshots::RecognizedLine>& lines, double width, double height);
// The cleaned text of the nearest confident line of at most six words within 36 screen pixels of
// the click (given as fractions of the shot).
std::optional<std::string> label_near_click(
    const std::vector<screenshots::RecognizedLine>& lines, Point point, double shot_width, double shot_height);

// The typed changes between two readings of a field: characters removed at the end of the common
// prefix, then the characters inserted, at most 400 of each.
struct TextChange {
    size_t removed = 0;
    std::vector<std::string> inserted;
};
TextChange text_change(std::string_view before, std::string_view after);

// The step's picture: the snapshot, or a one-shot screenshot without one, cropped to the window in
// window mode. Records it in the step and queues it for the image writer; failures go to standard error.
void grab_step_frame(SopSession& session, const std::string& step_id, std::optional<FrameSnapshot> snapshot,
    Clock::time_point click_at, double x, double y, const std::optional<Rect>& step_window_rect,
    core::Channel<StepImageJob>& images);

// Keeps the part of the picture inside `window` (screen pixels) when it is at least 16 x 16 pixels;
// answers the new bounds, or none and leaves the picture alone.
std::optional<Rect> crop_to_window(platform::RgbaImage& picture, const Rect& bounds, double ratio, const Rect& window);

}
