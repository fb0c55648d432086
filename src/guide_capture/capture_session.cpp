/*
 * Supplies the pictures and the saved record of a running capture. Observers take frame copies
 * through ObserverShared, which asks the FrameSource for the display under a point, and that
 * display's slot copies its newest frame. A separate thread keeps repeating the window protection
 * until the source is destroyed. Saving copies the session's steps, recognised text and latency
 * samples, each under its own mutex, into one record and writes it.
 */
#include "guide_capture/capture_session.h"

#include "core/app_error.h"
#include "core/clock.h"
#include "core/thread_name.h"

#include <algorithm>

namespace tovrenic::guide_capture {

namespace {

// Answers 0 when `to` is not after `from`, because a negative span would wrap to a huge unsigned
// number.
uint64_t elapsed_ms(Clock::time_point from, Clock::time_point to)
{
    if (to <= from)
        return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Right and bottom edges are outside, so with displays at 0 to 1920 and 1920 to 3840, x = 1920
// belongs to the second alone.
bool contains(const Rect& bounds, double x, double y)
{
    return x >= bounds.x && x < bounds.x + bounds.width && y >= bounds.y && y < bounds.y + bounds.height;
}

std::string optional_line_value(const std::optional<uint64_t>& value)
{
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}

std::optional<FrameSnapshot> DisplayFrameSlot::snapshot(const Rect& bounds, uint32_t display_id)
{
    std::lock_guard lock(m_mutex);
    if (!m_source->take_latest(m_frame, m_arrival))
        return std::nullopt;
    // The frame is copied, not moved, so m_frame keeps its buffer for the next call; the lock
    // covers the copy too.
    return FrameSnapshot { m_arrival, m_frame, bounds, m_source->width(), m_source->height(), display_id };
}

FrameSource::FrameSource(std::vector<DisplayFrames> displays,
    std::vector<std::unique_ptr<platform::FrameCapture>> captures, std::function<void(platform::FrameCapture&)> protect)
    : m_displays(std::move(displays))
    , m_captures(std::move(captures))
    , m_protect(std::move(protect))
{
}

FrameSource::~FrameSource()
{
    // The thread uses m_captures and m_protect, so it must end before the members are destroyed.
    // The join can wait for a 250 ms sleep and one pass.
    m_protect_stop = true;
    if (m_protect_thread.joinable())
        m_protect_thread.join();
}

void FrameSource::protect_own_windows()
{
    if (!m_protect)
        return;
    // Passes can come from the protect thread and from a direct caller; the lock lets one run at a
    // time, so the callback needs no lock of its own.
    std::lock_guard lock(m_protect_mutex);
    for (auto& capture : m_captures)
        m_protect(*capture);
}

void FrameSource::start_protecting()
{
    // Call this at most once: assigning over a thread that is still joinable ends the program.
    if (!m_protect || m_captures.empty())
        return;
    try {
        m_protect_thread = std::thread([this] {
            core::set_current_thread_name("sop-protect");
            while (!m_protect_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                protect_own_windows();
            }
        });
    } catch (const std::system_error&) {
        // A thread that cannot be started does not stop the capture; it goes on without the
        // repeated passes.
        std::fputs("[sop] own windows opened during the capture may show in its pictures\n", stderr);
    }
}

bool FrameSource::wait_for_first_frames(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    // Displays before `next` have shown a frame and are not asked again. The time limit is checked
    // after the look, so even a limit of zero looks once.
    size_t next = 0;
    while (true) {
        while (next < m_displays.size() && m_displays[next].slot->has_frame())
            ++next;
        if (next == m_displays.size())
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

void ObserverShared::send(StepInput input)
{
    std::lock_guard lock(sender_mutex);
    // Without a sender the input is dropped.
    if (step_sender)
        step_sender->send(std::move(input));
}

std::vector<FrameSnapshot> ObserverShared::snapshot_at(double x, double y)
{
    std::lock_guard lock(frame_source_mutex);
    if (!frame_source)
        return {};
    for (const auto& display : frame_source->displays()) {
        if (!contains(display.bounds, x, y))
            continue;
        // The first display holding the point decides, so the list has one snapshot, or none when
        // that display has no frame to give.
        if (auto snapshot = display.slot->snapshot(display.bounds, display.display_id))
            return { std::move(*snapshot) };
        return {};
    }
    return {};
}

std::vector<FrameSnapshot> ObserverShared::snapshot_all()
{
    std::lock_guard lock(frame_source_mutex);
    std::vector<FrameSnapshot> frames;
    if (!frame_source)
        return frames;
    for (const auto& display : frame_source->displays()) {
        // A display without a frame is left out, so positions here need not match those in
        // displays(); display_id tells which is which.
        if (auto snapshot = display.slot->snapshot(display.bounds, display.display_id))
            frames.push_back(std::move(*snapshot));
    }
    return frames;
}

void ObserverShared::close_frame_source()
{
    // The source is moved out under the lock and destroyed after it is released, so joining its
    // thread does not hold up callers asking for snapshots.
    std::unique_ptr<FrameSource> source;
    {
        std::lock_guard lock(frame_source_mutex);
        source = std::move(frame_source);
    }
}

uint64_t SopSession::capture_time(Clock::time_point at) const { return elapsed_ms(started, at); }

std::vector<CaptureEvent> session_capture_events(SopSession& session)
{
    // The mutex is not recursive, so callers, including those of write_capture_draft, must not
    // hold step_mutex.
    std::lock_guard lock(session.step_mutex);
    return build_capture_events(session.step_state.events);
}

SopCaptureFile write_capture_draft(SopSession& session, CaptureStatus status)
{
    // Cleared before the state is copied, so a change flagged during the copy or the write stays
    // flagged for a later save.
    session.unsaved = false;
    SopCaptureFile file;
    file.id = session.id;
    file.created_at = session.created_at;
    file.updated_at = uint64_t(std::max<int64_t>(0, core::now_ms()));
    file.status = status;
    file.events = session_capture_events(session);
    {
        // Taken after step_mutex is released; no two of the session's locks are held together
        // here, which rules out a deadlock by lock order.
        std::lock_guard lock(session.ocr_mutex);
        file.ocr = session.ocr_results;
    }
    auto& info = file.capture;
    info.app_version = session.app_version;
    info.duration_ms = elapsed_ms(session.started, Clock::now());
    info.displays = session.displays;
    info.accessibility = session.accessibility;
    info.typing = session.typing;
    info.typed_text = session.settings.show_typed_text;
    info.suggest_blur = session.settings.suggest_blur;
    {
        std::lock_guard lock(session.latency_mutex);
        const auto& l = session.latency;
        auto& stats = info.latency;
        // The sample count is that of saved pictures; the other lists may have different lengths.
        stats.samples = l.saved.size();
        stats.accessibility_p50 = latency_percentile(l.accessibility, 50);
        stats.accessibility_p95 = latency_percentile(l.accessibility, 95);
        stats.frame_p50 = latency_percentile(l.frame, 50);
        stats.frame_p95 = latency_percentile(l.frame, 95);
        stats.saved_p50 = latency_percentile(l.saved, 50);
        stats.saved_p95 = latency_percentile(l.saved, 95);
        stats.frame_age_p50 = latency_percentile(l.frame_age, 50);
        stats.frame_age_p95 = latency_percentile(l.frame_age, 95);
        stats.ocr_p50 = latency_percentile(l.ocr, 50);
        stats.ocr_p95 = latency_percentile(l.ocr, 95);
    }
    write_capture_file(session.dir, file);
    return file;
}

std::string latency_line(const SopCaptureFile& file)
{
    const auto& l = file.capture.latency;
    auto v = optional_line_value;
    return "[sop] " + std::to_string(file.events.size()) + " steps; click\u2192AX p50 " + v(l.accessibility_p50)
        + " p95 " + v(l.accessibility_p95) + " ms; click\u2192frame p50 " + v(l.frame_p50) + " p95 " + v(l.frame_p95)
        + " ms; click\u2192PNG p50 " + v(l.saved_p50) + " p95 " + v(l.saved_p95) + " ms; frame age p50 "
        + v(l.frame_age_p50) + " p95 " + v(l.frame_age_p95) + " ms; OCR p50 " + v(l.ocr_p50) + " ms\n";
}

// Finds the common start and end of the two texts and reports what lies between. From "hello" to
// "help" the prefix is 3 and the suffix 0, so 2 characters are removed and "p" is inserted.
TextChange text_change(std::string_view before, std::string_view after)
{
    auto characters = [](std::string_view text) {
        std::vector<std::string_view> list;
        for (size_t i = 0; i < text.size();) {
            size_t length = 1;
            // UTF-8 continuation bytes have the form 10xxxxxx and join the byte before them, so an
            // "é" stored in two bytes counts as one character.
            while (i + length < text.size() && (uint8_t(text[i + length]) & 0xC0) == 0x80)
                ++length;
            list.push_back(text.substr(i, length));
            i += length;
        }
        return list;
    };
    auto a = characters(before);
    auto b = characters(after);
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    // The suffix may not reach into the prefix. From "aa" to "aaa" the prefix is 2 and `most` is
    // 0, giving one inserted "a"; without this limit the subtraction below would wrap.
    size_t most = std::min(a.size(), b.size()) - prefix;
    while (suffix < most && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    TextChange change;
    change.removed = std::min<size_t>(a.size() - prefix - suffix, 400);
    for (size_t i = prefix; i < b.size() - suffix && change.inserted.size() < 400; ++i)
        change.inserted.emplace_back(b[i]);
    return change;
}

}
