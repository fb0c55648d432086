#pragma once

#include "platform/display.h"
#include "platform/pointer_buttons.h"
#include "recording/recording_clock.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::recording {

// Times are milliseconds from the recording start instant (from video time zero once a stop has
// moved them); x and y are the cursor position relative to `display`, 0 at its left or top edge and
// 1 at its right or bottom edge, not clamped, rounded to four decimal places.
struct CursorSample {
    double t_ms = 0;
    double x = 0;
    double y = 0;
};

struct CursorClick {
    std::string button; // "left" (the primary button) or "right"
    uint64_t t_ms = 0;
    double x = 0;
    double y = 0;
};

struct CursorLog {
    uint32_t version = 1;
    platform::Rect display;
    uint32_t sample_hz = 30;
    std::vector<CursorSample> samples;
    std::vector<CursorClick> clicks;
};

inline constexpr size_t kMostCursorSamples = 324'000;

// The contents of cursor.json: compact, keys in the order of the fields above, clicks as
// {"tMs","x","y","button"}.
std::string cursor_log_json(const CursorLog& log);

// Drops what was taken before `offset_ms` and counts the rest from there.
void shift_cursor_log(CursorLog& log, uint64_t offset_ms);

// The bookkeeping of the "cursor-log" thread, one pass at a time: a sample every 33 ms or a little
// more, a click at the pass where a press is first seen.
class CursorTracker {
public:
    CursorTracker(platform::Rect display, Instant started_at);

    // `position` in logical desktop units; none when it could not be read.
    void pass(Instant now, std::optional<std::pair<double, double>> position,
        std::optional<platform::PointerButtons> buttons);
    CursorLog take();

private:
    CursorLog m_log;
    Instant m_started_at;
    std::optional<Instant> m_next_sample;
    bool m_pressed[2] = { false, false };
};

// The thread body: passes every 8 ms until `stop` is set.
CursorLog run_cursor_log(platform::Rect display, const std::atomic<bool>& stop, Instant started_at);

}
