/*
 * Gives each step its picture and writes it to disk. grab_step_frame, called while a step is being
 * built, picks the frame, crops it if wanted, notes its measures on the event and queues the
 * pixels. run_image_writer takes them from the queue, encodes them as PNG and passes the file on
 * for text recognition. A step can be deleted at any time in between, so both find it by id under
 * step_mutex and the writer checks before and after writing.
 */
#include "guide_capture/capture_file.h"
#include "guide_capture/capture_session.h"
#include "guide_capture/sop_capture.h"

#include "core/app_error.h"
#include "platform/display.h"

#include <cmath>
#include <cstdio>

namespace tovrenic::guide_capture {

namespace {

// Gives 0 instead of wrapping round when the order is reversed, as for a frame that arrived after
// the click.
uint64_t ms_between(Clock::time_point from, Clock::time_point to)
{
    if (to <= from)
        return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

uint32_t pixel_count(double value)
{
    double rounded = std::round(value);
    // Written as a negated test so that NaN gives 0 as well, like zero and negative values.
    if (!(rounded > 0))
        return 0;
    return rounded >= 4294967295.0 ? 4294967295u : uint32_t(rounded);
}

bool inside(const Rect& rect, double x, double y)
{
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Swaps blue and red and makes each pixel opaque. The rows are copied without regard to padding,
// and cropping later counts width x 4 bytes per row, so the snapshot must be tightly packed.
platform::RgbaImage rgba_of(const FrameSnapshot& snapshot)
{
    platform::RgbaImage picture { snapshot.width, snapshot.height, {} };
    picture.pixels.resize(snapshot.bgra.size());
    for (size_t i = 0; i + 3 < snapshot.bgra.size(); i += 4) {
        picture.pixels[i] = snapshot.bgra[i + 2];
        picture.pixels[i + 1] = snapshot.bgra[i + 1];
        picture.pixels[i + 2] = snapshot.bgra[i];
        picture.pixels[i + 3] = 255;
    }
    return picture;
}

Rect screen_bounds_of(uint32_t display_id)
{
    auto display = platform::display_by_id(display_id);
    // An unknown display gives an empty rectangle, which contains no point.
    if (!display)
        return {};
    return { double(display->left), double(display->top), double(display->width()), double(display->height()) };
}

uint32_t display_for_point(double x, double y)
{
    for (auto id : platform::list_display_ids()) {
        if (inside(screen_bounds_of(id), x, y))
            return id;
    }
    if (auto primary = platform::primary_display())
        return primary->id;
    return 0;
}

}

// Cuts the picture down to the part of the window that lies within bounds, and answers that part
// in the units of bounds. With bounds at 0, 0 and ratio 2, a window at 100, 50 of 400 x 300
// becomes 800 x 600 pixels from 200, 100. On none the picture is untouched.
std::optional<Rect> crop_to_window(platform::RgbaImage& picture, const Rect& bounds, double ratio, const Rect& window)
{
    auto visible = rect_intersection(window, bounds);
    if (!visible)
        return std::nullopt;
    uint32_t left = pixel_count((visible->x - bounds.x) * ratio);
    uint32_t top = pixel_count((visible->y - bounds.y) * ratio);
    uint32_t width = pixel_count(visible->width * ratio);
    uint32_t height = pixel_count(visible->height * ratio);
    // Also guards the subtractions below, which are unsigned and would wrap if left or top lay
    // beyond the picture.
    if (left >= picture.width || top >= picture.height || width < 16 || height < 16)
        return std::nullopt;
    // Rounding the start and the size separately can reach a pixel past the edge.
    width = std::min(width, picture.width - left);
    height = std::min(height, picture.height - top);
    std::vector<uint8_t> cropped(size_t(width) * height * 4);
    for (uint32_t row = 0; row < height; ++row) {
        const auto* from = picture.pixels.data() + (size_t(top + row) * picture.width + left) * 4;
        std::copy(from, from + size_t(width) * 4, cropped.data() + size_t(row) * width * 4);
    }
    picture = { width, height, std::move(cropped) };
    return visible;
}

void grab_step_frame(SopSession& session, const std::string& step_id, std::optional<FrameSnapshot> snapshot,
    Clock::time_point click_at, double x, double y, const std::optional<Rect>& step_window_rect,
    core::Channel<StepImageJob>& images)
{
    platform::RgbaImage picture;
    Rect bounds;
    uint64_t frame_age = 0;
    uint32_t display_id = 0;
    if (snapshot) {
        picture = rgba_of(*snapshot);
        bounds = snapshot->bounds;
        display_id = snapshot->display_id;
        // Stays 0 for a screenshot taken on the spot.
        frame_age = ms_between(snapshot->arrival, click_at);
    } else {
        display_id = display_for_point(x, y);
        try {
            const auto& screenshot = session.owner->platform().screenshot;
            if (!screenshot)
                throw core::AppError("The screenshot failed");
            picture = screenshot(display_id);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[sop] no screenshot for step %s: %s\n", step_id.c_str(), error.what());
            // The step stays, only without a picture, and nothing is queued for it.
            return;
        }
        bounds = screen_bounds_of(display_id);
    }
    uint64_t frame_latency = ms_between(click_at, Clock::now());
    // Picture pixels per unit of bounds, such as 2 for 2880 pixels over 1440 units. Cropping does
    // not scale, so it still holds afterwards.
    double ratio = bounds.width > 0 ? picture.width / bounds.width : 1.0;
    // A window that does not contain the point is not used, since the crop would cut away the very
    // place the step is about.
    if (session.settings.screenshot == ScreenshotMode::Window && step_window_rect && inside(*step_window_rect, x, y)) {
        if (auto cropped = crop_to_window(picture, bounds, ratio, *step_window_rect))
            bounds = *cropped;
    }
    {
        // If the step was deleted meanwhile, nothing matches and the writer drops the queued job.
        std::lock_guard lock(session.step_mutex);
        for (auto& event : session.step_state.events) {
            if (event.id == step_id) {
                event.picture = StepPicture { step_id, bounds, ratio, frame_age, display_id, picture.width,
                    picture.height };
                break;
            }
        }
    }
    {
        std::lock_guard lock(session.latency_mutex);
        session.latency.frame.push_back(frame_latency);
        session.latency.frame_age.push_back(frame_age);
    }
    std::optional<Point> point;
    // The point is a fraction of the final, perhaps cropped, picture: x 200 in bounds from 100 and
    // 400 wide gives 0.25. Empty bounds contain no point, so there is no division by zero.
    if (inside(bounds, x, y))
        point = Point { (x - bounds.x) / bounds.width, (y - bounds.y) / bounds.height };
    images.send({ step_id, session.dir / "assets" / (step_id + ".png"), std::move(picture), click_at, point,
        bounds.width, bounds.height });
}

void run_image_writer(std::shared_ptr<core::Channel<StepImageJob>> jobs, std::shared_ptr<core::Channel<OcrJob>> ocr,
    std::shared_ptr<SopSession> session)
{
    while (auto job = jobs->receive()) {
        bool exists = false;
        {
            std::lock_guard lock(session->step_mutex);
            // Saves the encoding for a step deleted while its job was waiting.
            for (const auto& event : session->step_state.events)
                exists = exists || event.id == job->asset_id;
        }
        if (!exists)
            continue;
        try {
            write_draft_file_atomic(job->path, platform::encode_png_rgb(job->picture));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[sop] could not write %s: %s\n", job->path.c_str(), error.what());
            continue;
        }
        {
            std::lock_guard lock(session->latency_mutex);
            session->latency.saved.push_back(ms_between(job->click_at, Clock::now()));
        }
        session->unsaved = true;
        // Steps that the accessibility service left without a name are named from the text by the click.
        bool wants_label = false;
        bool exists_now = false;
        {
            std::lock_guard lock(session->step_mutex);
            for (const auto& event : session->step_state.events) {
                if (event.id != job->asset_id)
                    continue;
                exists_now = true;
                wants_label = event.point && (!event.target || !event.target->label);
            }
        }
        if (!exists_now) {
            // The step was deleted while its picture was written.
            std::error_code ignored;
            std::filesystem::remove(job->path, ignored);
            continue;
        }
        // Text recognition serves two ends, naming the step and suggesting blurs; with neither
        // wanted the picture is finished here.
        if (!wants_label && !session->settings.suggest_blur)
            continue;
        // Counted before sending, so a waiting job is never missing from the count.
        ++session->ocr_pending;
        // The point goes along only when a name is wanted; without it the job is there for the
        // blur suggestions alone.
        ocr->send({ wants_label ? job->point : std::nullopt, job->asset_id, job->path, job->shot_width,
            job->shot_height });
    }
}

}
