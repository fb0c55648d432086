/*
 * Records where the pointer is on a display and when its buttons go down, and turns the result
 * into compact JSON. run_cursor_log polls the platform and feeds each reading to a CursorTracker,
 * which fills one CursorLog and gives it away by move once the stop flag is set. shift_cursor_log
 * changes the times in place, so it has to run before cursor_log_json for the text to show it.
 */
#include "recording/cursor_log.h"

#include "platform/stream_pointer.h"
#include "recording/log_json.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tovrenic::recording {

namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(33);
constexpr auto kPassPause = std::chrono::milliseconds(8);

double rounded(double value)
{
    return std::round(value * 10'000.0) / 10'000.0;
}

void append_unsigned(std::string& out, uint64_t value)
{
    out += std::to_string(value);
}

}

std::string cursor_log_json(const CursorLog& log)
{
    std::string out = "{\"version\":";
    append_unsigned(out, log.version);
    out += ",\"display\":";
    out += platform::write_rect_json(log.display);
    out += ",\"sampleHz\":";
    append_unsigned(out, log.sample_hz);
    out += ",\"samples\":[";
    for (size_t i = 0; i < log.samples.size(); ++i) {
        const auto& sample = log.samples[i];
        out += i ? ",[" : "[";
        append_log_number(out, sample.t_ms);
        out += ',';
        append_log_number(out, sample.x);
        out += ',';
        append_log_number(out, sample.y);
        out += ']';
    }
    out += "],\"clicks\":[";
    for (size_t i = 0; i < log.clicks.size(); ++i) {
        const auto& click = log.clicks[i];
        out += i ? ",{\"tMs\":" : "{\"tMs\":";
        append_unsigned(out, click.t_ms);
        out += ",\"x\":";
        append_log_number(out, click.x);
        out += ",\"y\":";
        append_log_number(out, click.y);
        // The button name is written without escaping, so it must hold no quote or backslash; pass
        // stores only "left" and "right".
        out += ",\"button\":\"" + click.button + "\"}";
    }
    out += "]}";
    return out;
}

void shift_cursor_log(CursorLog& log, uint64_t offset_ms)
{
    if (offset_ms == 0)
        return;
    auto offset = double(offset_ms);
    std::erase_if(log.samples, [&](const CursorSample& sample) { return sample.t_ms < offset; });
    for (auto& sample : log.samples)
        sample.t_ms -= offset;
    // With an offset of 500, a click at 480 goes and one at 520 becomes 20. Erasing first keeps
    // the unsigned subtraction below from wrapping.
    std::erase_if(log.clicks, [&](const CursorClick& click) { return click.t_ms < offset_ms; });
    for (auto& click : log.clicks)
        click.t_ms -= offset_ms;
}

CursorTracker::CursorTracker(platform::Rect display, Instant started_at)
    : m_started_at(started_at)
{
    m_log.display = display;
}

void CursorTracker::pass(Instant now, std::optional<std::pair<double, double>> position,
    std::optional<platform::PointerButtons> buttons)
{
    uint64_t t = whole_ms_between(m_started_at, now);
    std::optional<std::pair<double, double>> normalised;
    if (position) {
        const auto& r = m_log.display;
        // On a display at x 100 that is 1,000 wide, a pointer at 350 gives 0.25 and one at 50
        // gives -0.05. The minimum of 1 avoids a division by zero for an empty rect.
        normalised = std::make_pair(rounded((position->first - r.x) / std::max(r.width, 1.0)),
            rounded((position->second - r.y) / std::max(r.height, 1.0)));
    }
    if (!m_next_sample || now >= *m_next_sample) {
        // Counted from this pass, not from the time the sample was due, so a late pass is not
        // followed by a burst of samples.
        m_next_sample = now + kSampleInterval;
        if (normalised && m_log.samples.size() < kMostCursorSamples)
            m_log.samples.push_back({ double(t), normalised->first, normalised->second });
    }
    bool pressed[2] = { buttons && buttons->primary, buttons && buttons->secondary };
    const char* names[2] = { "left", "right" };
    for (int i = 0; i < 2; ++i) {
        if (pressed[i] && !m_pressed[i] && normalised)
            m_log.clicks.push_back({ names[i], t, normalised->first, normalised->second });
        // Updated even when the position is unknown, so a press first seen then gives no late
        // click once the position returns.
        m_pressed[i] = pressed[i];
    }
}

CursorLog CursorTracker::take()
{
    return std::move(m_log);
}

CursorLog run_cursor_log(platform::Rect display, const std::atomic<bool>& stop, Instant started_at)
{
    CursorTracker tracker(display, started_at);
    while (!stop.load()) {
        auto now = monotonic_now();
        auto position = platform::recording_pointer_position();
        tracker.pass(now, position, platform::pointer_buttons());
        std::this_thread::sleep_for(kPassPause);
    }
    return tracker.take();
}

}
