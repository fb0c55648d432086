/*
 * Scrolls a source with wheel notches, grabs a picture after each pause and stitches the pictures
 * into one tall image on a worker thread. start_scroll_thread moves the job into that thread and
 * hands back its future, run_stitcher loops there until stop is set or a grab fails, and
 * collect_stitched joins the thread and takes the image for write_stitched_image. Other threads
 * steer the loop through the stop and auto_scroll flags, and the loop clears auto_scroll itself
 * when the image is full or the content stands still. Progress is emitted from the worker thread.
 */
#include "screenshots/scroll_stitcher.h"

#include "core/app_error.h"
#include "core/thread_name.h"
#include "screenshots/png_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tovrenic::screenshots {

namespace {

using namespace std::chrono_literals;

constexpr auto kNotchPause = 12ms;
// With 5 notches a scrolling cycle sleeps 5 * 12 + 260 = 320 ms before its picture is read.
constexpr auto kAfterNotchesPause = 260ms;
// Before the first picture.
constexpr auto kFollowPause = 60ms;
// Between pictures while auto-scroll is off.
constexpr auto kIdlePause = 120ms;
constexpr auto kProgressRepeat = 1s;

// Converting a double outside the range of int32_t is undefined, so the value is clamped first:
// 3e9 becomes 2147483647, and -2.7 becomes -2.
int32_t truncate_to_i32(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(std::clamp(
        std::trunc(value), double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

bool contains(const platform::PixelRect& rect, platform::PixelPoint point)
{
    return rect.left <= point.x && point.x < rect.right && rect.top <= point.y && point.y < rect.bottom;
}

// Where the pointer must be for wheel input to reach the captured content.
std::optional<platform::PixelRect> pointer_region(const std::optional<platform::PixelRect>& fallback)
{
    std::optional<GrabRegion> region;
    {
        // The lock is held only while the region is copied, so the window query below runs without
        // it.
        auto guard = lock_window_capture();
        region = guard.region;
    }
    if (!region)
        return fallback;
    if (region->kind == GrabRegion::Kind::Rectangle)
        return region->rect;
    if (auto bounds = platform::window_frame_bounds(region->window))
        return bounds;
    return fallback;
}

void keep_pointer_inside(const ScrollCaptureJob& job, const std::optional<platform::PixelRect>& fallback)
{
    auto region = pointer_region(fallback);
    if (!region)
        return;
    auto pointer = platform::display_server().cursor_position();
    auto obstacles = job.pointer_obstacles ? job.pointer_obstacles() : std::vector<platform::PixelRect>();
    auto target = scroll_pointer_target(*region, pointer, obstacles);
    // A pointer already on the target is not moved; one that could not be read is.
    if (target && (!pointer || target->x != pointer->x || target->y != pointer->y))
        platform::move_pointer(*target);
}

// Sends one job's progress and remembers the last event, so that a repeated status can be dropped
// and a quiet spell filled. It keeps a reference to the job, which must outlive it.
class ProgressReporter {
public:
    explicit ProgressReporter(const ScrollCaptureJob& job)
        : m_job(job)
    {
    }

    void error(const std::string& text) { send({ 0, 0, ScrollStatus::Error, false, text }); }

    void report(ScrollStatus status, bool always, const Stitcher& stitcher)
    {
        // Without `always`, a report with the same status as the last event is dropped, even if
        // the row count differs.
        if (!always && m_last && m_last->status == status)
            return;
        send({ stitcher.row_count(), stitcher.frame_width(), status, m_job.auto_scroll->load(), std::nullopt });
    }

    // The controls page may load after the first events were sent; the last one is sent again
    // every second while nothing changes, so the page catches up.
    void repeat_when_quiet()
    {
        if (m_last && std::chrono::steady_clock::now() - m_sent_at >= kProgressRepeat)
            send(*m_last);
    }

    std::optional<ScrollStatus> last() const { return m_last ? std::optional(m_last->status) : std::nullopt; }

private:
    void send(const ScrollProgress& progress)
    {
        // repeat_when_quiet passes the value inside m_last itself, so this must stay harmless as a
        // self-assignment.
        m_last = progress;
        m_sent_at = std::chrono::steady_clock::now();
        if (m_job.emit_progress)
            m_job.emit_progress(progress);
    }

    const ScrollCaptureJob& m_job;
    std::optional<ScrollProgress> m_last;
    std::chrono::steady_clock::time_point m_sent_at;
};

}

std::string_view scroll_status_text(ScrollStatus status)
{
    switch (status) {
    case ScrollStatus::Starting:
        return "starting";
    case ScrollStatus::Scrolling:
        return "scrolling";
    case ScrollStatus::Idle:
        return "idle";
    case ScrollStatus::Lost:
        return "lost";
    case ScrollStatus::Full:
        return "full";
    case ScrollStatus::End:
        return "end";
    case ScrollStatus::Error:
        break;
    }
    return "error";
}

core::Json to_json(const ScrollProgress& progress)
{
    core::Json json = core::Json::object();
    json["height"] = progress.height;
    json["width"] = progress.width;
    json["status"] = scroll_status_text(progress.status);
    json["auto"] = progress.auto_scroll;
    // The key is present in either case, with null when there is no text.
    json["message"] = progress.message ? core::Json(*progress.message) : core::Json(nullptr);
    return json;
}

platform::Rect scroll_target_rect(const platform::CaptureSource& source)
{
    using Kind = platform::CaptureSource::Kind;
    switch (source.kind) {
    case Kind::Display:
        return platform::display_logical_bounds(source.display_id);
    // A window's own rectangle is not used: the target is the whole display under the cursor, else
    // the primary, else the one with id 0.
    case Kind::Window: {
        auto ids = platform::list_display_ids();
        auto id = platform::display_under_cursor(ids);
        if (!id) {
            auto primary = platform::primary_display();
            id = primary ? primary->id : 0;
        }
        return platform::display_logical_bounds(*id);
    }
    case Kind::Area:
        break;
    }
    auto display = platform::display_logical_bounds(source.display_id);
    // An area's offsets count from its display's corner, so that corner is added to get desktop
    // coordinates.
    return { display.x + source.x, display.y + source.y, source.width, source.height };
}

// Aims to scroll 45% of the height, at least 40 units, counting a notch as 100. A height of 1080
// gives 486, so 5 notches; 200 gives 90, so 1; 3000 gives 13.5, capped at 10.
uint32_t scroll_notch_count(double height)
{
    double reach = std::max(0.45 * height, 40.0);
    // A height that is infinite or not a number ends here, before the conversion to an integer.
    if (!std::isfinite(reach))
        return 1;
    return uint32_t(std::clamp(platform::round_half_away(reach / 100.0), 1.0, 10.0));
}

std::optional<platform::PixelRect> scroll_fallback_region(const platform::Rect& target)
{
    // Written as a negated comparison so that not-a-number is turned away too.
    if (!(target.width > 0) || !(target.height > 0))
        return std::nullopt;
    double scale = 1.0;
    double cx = target.x + target.width / 2;
    double cy = target.y + target.height / 2;
    for (const auto& monitor : platform::enumerate_monitors()) {
        double s = monitor.scale;
        // The target is in logical units and the monitor in pixels, so the edges are divided by
        // the monitor's scale. A monitor from 0 to 3840 at scale 2 spans 0 to 1920; a target at x
        // = 100, 800 wide, centred on it, becomes 200 to 1800. When no monitor holds the centre,
        // the scale stays 1.
        if (cx >= monitor.left / s && cx < monitor.right / s && cy >= monitor.top / s && cy < monitor.bottom / s) {
            scale = s;
            break;
        }
    }
    return platform::PixelRect { truncate_to_i32(target.x * scale), truncate_to_i32(target.y * scale),
        truncate_to_i32((target.x + target.width) * scale), truncate_to_i32((target.y + target.height) * scale) };
}

// Picks a point in the region that no obstacle covers, preferring the pointer's present place.
// Otherwise it searches the middle column outwards from the centre; when nothing there is free the
// result is empty, and keep_pointer_inside leaves the pointer alone.
std::optional<platform::PixelPoint> scroll_pointer_target(const platform::PixelRect& region,
    std::optional<platform::PixelPoint> pointer, const std::vector<platform::PixelRect>& obstacles)
{
    if (region.right <= region.left || region.bottom <= region.top)
        return std::nullopt;
    auto free = [&](platform::PixelPoint point) {
        return std::none_of(
            obstacles.begin(), obstacles.end(), [&](const platform::PixelRect& rect) { return contains(rect, point); });
    };
    if (pointer && contains(region, *pointer) && free(*pointer))
        return pointer;
    auto x = int32_t((int64_t(region.left) + region.right) / 2);
    auto centre = int32_t((int64_t(region.top) + region.bottom) / 2);
    // The larger half, so that the search covers the column to both ends when rounding makes the
    // halves differ.
    int64_t reach = std::max<int64_t>(int64_t(region.bottom) - centre, int64_t(centre) - region.top);
    // Eight pixels a step, so that even a tall region is looked over in a few hundred steps.
    for (int64_t offset = 0; offset <= reach; offset += 8) {
        // Above comes before below: for rows 0 to 1000 the order is 500, 492, 508, 484, 516 and so
        // on. Rows outside the region are dropped by the check.
        for (int64_t y : { int64_t(centre) - offset, int64_t(centre) + offset }) {
            platform::PixelPoint point { x, int32_t(y) };
            if (contains(region, point) && free(point))
                return point;
        }
    }
    return std::nullopt;
}

// Runs on the worker thread. Gives back whatever was stitched when the loop ended, or nothing when
// the grabber did not start or no picture was read.
std::optional<Stitcher> run_stitcher(ScrollCaptureJob job)
{
    ProgressReporter progress(job);
    std::unique_ptr<FrameGrabber> grabber;
    try {
        grabber = start_window_capture(job.source);
    } catch (const std::exception& error) {
        progress.error(error.what());
        return std::nullopt;
    }
    uint32_t notches = scroll_notch_count(job.target.height);
    auto fallback = scroll_fallback_region(job.target);
    std::optional<Stitcher> stitcher;
    // Whether notches were sent that the content has not yet followed, and how many cycles in a row
    // added nothing.
    bool awaiting = false;
    int unchanged_cycles = 0;

    while (!job.stop->load()) {
        // Read once a cycle, so that the pause and the handling of an unchanged picture agree even
        // if the flag is switched in between.
        bool scrolling = job.auto_scroll->load();
        if (!scrolling) {
            // Forgets notches still waited for, so switching auto-scroll back on begins with new
            // ones. Pictures are still read while it is off, so content scrolled by hand is
            // stitched as well.
            awaiting = false;
            unchanged_cycles = 0;
            job.sleep(kIdlePause);
        } else if (!stitcher) {
            // The first picture is taken where the content stands.
            job.sleep(kFollowPause);
        } else if (awaiting) {
            // A cycle that sends no notches: the content has not followed the last ones yet.
            job.sleep(kAfterNotchesPause);
        } else {
            // Must come before the notches, as the pointer's place decides what receives them.
            keep_pointer_inside(job, fallback);
            for (uint32_t i = 0; i < notches; ++i) {
                platform::send_wheel_notch_down();
                job.sleep(kNotchPause);
            }
            awaiting = true;
            job.sleep(kAfterNotchesPause);
        }

        FrameImage frame;
        try {
            frame = read_window_capture_frame(*grabber);
        } catch (const std::exception& error) {
            progress.error(error.what());
            // Leaves the loop but not the function: the rows stitched so far are still returned.
            break;
        }
        // The first picture fixes the size the stitcher is built with.
        if (!stitcher)
            stitcher.emplace(frame.width, frame.height);
        auto outcome = stitcher->stitch_frame(frame);
        // Any picture but an unchanged one shows what became of the notches: the next ones may go.
        if (outcome != StitchOutcome::Unchanged) {
            awaiting = false;
            unchanged_cycles = 0;
        }
        switch (outcome) {
        case StitchOutcome::Started:
            progress.report(ScrollStatus::Starting, true, *stitcher);
            break;
        case StitchOutcome::Appended:
            progress.report(ScrollStatus::Scrolling, true, *stitcher);
            break;
        case StitchOutcome::Lost:
            progress.report(ScrollStatus::Lost, false, *stitcher);
            break;
        case StitchOutcome::Full:
            // Only the scrolling stops here; the loop goes on reading pictures until stop is set.
            job.auto_scroll->store(false);
            progress.report(ScrollStatus::Full, false, *stitcher);
            break;
        case StitchOutcome::Unchanged:
            if (scrolling) {
                // The cycle that sent the notches counts as the first, and each waiting cycle
                // after it adds one. The counter and `awaiting` are reset together, so a new batch
                // of notches starts from zero.
                if (++unchanged_cycles >= kUnchangedCyclesBeforeEnd) {
                    job.auto_scroll->store(false);
                    awaiting = false;
                    unchanged_cycles = 0;
                    progress.report(ScrollStatus::End, false, *stitcher);
                } else {
                    progress.report(ScrollStatus::Scrolling, false, *stitcher);
                }
            } else if (progress.last() != ScrollStatus::End && progress.last() != ScrollStatus::Full) {
                // End and Full switch auto-scroll off, so the next unchanged picture comes here;
                // without the condition above, Idle would replace the status that tells why
                // scrolling stopped.
                progress.report(ScrollStatus::Idle, false, *stitcher);
            }
            break;
        }
        progress.repeat_when_quiet();
    }
    // Reached both after a stop and after a failed read, so a grabber that was started is handed
    // back either way.
    finish_window_capture(std::move(grabber));
    return stitcher;
}

ScrollThread start_scroll_thread(ScrollCaptureJob job)
{
    // The packaged task stores an exception that escapes run_stitcher in the future; thrown
    // straight out of a thread function it would terminate the process.
    std::packaged_task<std::optional<Stitcher>(ScrollCaptureJob)> task([](ScrollCaptureJob job) {
        core::set_current_thread_name("scroll-capture");
        return run_stitcher(std::move(job));
    });
    ScrollThread running;
    // The future must be taken before the task is moved into the thread.
    running.result = task.get_future();
    try {
        running.thread = std::thread(std::move(task), std::move(job));
    } catch (const std::system_error& error) {
        throw core::AppError(std::string("Could not start the scrolling capture: ") + error.what());
    }
    return running;
}

// Waits for the thread to end, so the stop flag must be set first or the loop may run on. Nothing
// stitched, less than one full row and an exception from the worker all give an empty result.
std::optional<Stitcher> collect_stitched(ScrollThread thread)
{
    if (thread.thread.joinable())
        thread.thread.join();
    std::optional<Stitcher> stitcher;
    try {
        stitcher = thread.result.get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A row takes 4 bytes a pixel, 3200 for a width of 800. The minimum of 1 makes an empty image
    // of width 0 count as nothing.
    if (!stitcher || stitcher->image().size() < std::max<size_t>(4 * stitcher->frame_width(), 1))
        return std::nullopt;
    // The thread has ended and no more pictures will be matched; only the image is needed from
    // here.
    stitcher->release_hashes();
    return stitcher;
}

ImageSize write_stitched_image(const std::filesystem::path& path, const Stitcher& stitched)
{
    size_t stride = std::max<size_t>(4 * stitched.frame_width(), 1);
    const auto& image = stitched.image();
    if (image.size() < stride)
        throw core::AppError("Nothing was captured");
    // The division drops an incomplete last row, and the span below leaves out its bytes. With a
    // stride of 3200, 960000 bytes make 300 rows.
    auto rows = uint32_t(image.size() / stride);
    auto width = uint32_t(stitched.frame_width());
    save_png_rgb(path, width, rows, std::span<const uint8_t>(image.data(), size_t(rows) * stride));
    return { width, rows };
}

// Collects and writes in one step. The stitched image is local, so unlike in save_scroll_capture
// it is gone if the write throws.
ImageSize save_stitched_image(const std::filesystem::path& path, ScrollThread thread)
{
    auto stitched = collect_stitched(std::move(thread));
    if (!stitched)
        throw core::AppError("Nothing was captured");
    return write_stitched_image(path, *stitched);
}

}
