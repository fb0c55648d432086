/*
 * Takes screenshot jobs off a channel, runs the platform's text recognizer on the pictures and
 * writes what it finds back into the capture session. The loop reads the picture file, times the
 * recognition, looks for a label near the click, and stores the lines and the label under separate
 * locks. The recognizer gives boxes as fractions of the picture, so both the line mapping and the
 * label search multiply them by a width and height first. A job that can't be read or recognized
 * is dropped without touching its step.
 */
#include "guide_capture/capture_session.h"
#include "guide_capture/labels.h"
#include "guide_capture/sop_capture.h"

#include "core/read_file.h"
#include "core/text.h"

#include <cmath>

namespace tovrenic::guide_capture {

namespace {

// Two decimals: 12.3456 becomes 1234.56, rounds to 1235 and comes back as 12.35.
double round2(double value) { return std::round(value * 100) / 100; }

Rect scaled(const screenshots::NormalizedRect& box, double width, double height)
{
    return { round2(box.x * width), round2(box.y * height), round2(box.width * width), round2(box.height * height) };
}

bool past_drain_deadline(SopSession& session)
{
    std::lock_guard lock(session.drain_mutex);
    // With no deadline set, nothing is ever too late.
    return session.drain_deadline && Clock::now() > *session.drain_deadline;
}

}

std::vector<OcrLine> map_ocr_lines(const std::vector<screenshots::RecognizedLine>& lines, double width, double height)
{
    std::vector<OcrLine> mapped;
    for (const auto& line : lines) {
        // Blank lines are left out, so the result can be shorter than the input. Kept text is not
        // trimmed, because the word start and end below are copied unchanged and refer to it.
        if (core::trim_white_space(line.text).empty())
            continue;
        OcrLine out { line.text, scaled(line.box, width, height), {} };
        for (const auto& word : line.words)
            out.words.push_back({ word.start, word.end, scaled(word.box, width, height) });
        mapped.push_back(std::move(out));
    }
    return mapped;
}

std::optional<std::string> label_near_click(
    const std::vector<screenshots::RecognizedLine>& lines, Point point, double shot_width, double shot_height)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(shot_width > 0) || !(shot_height > 0))
        return std::nullopt;
    double px = point.x * shot_width;
    double py = point.y * shot_height;
    const screenshots::RecognizedLine* chosen = nullptr;
    double best = 0;
    for (const auto& line : lines) {
        double left = line.box.x * shot_width;
        double right = left + line.box.width * shot_width;
        double top = line.box.y * shot_height;
        double bottom = top + line.box.height * shot_height;
        // Distance to the box's edge, 0 on an axis where the point lies within the box. For a box
        // from 100 to 200, a point at 230 gives 30 and one at 150 gives 0.
        double dx = std::max({ px - right, left - px, 0.0 });
        double dy = std::max({ py - bottom, top - py, 0.0 });
        double distance = std::sqrt(dx * dx + dy * dy);
        if (line.confidence < 0.4f || core::split_at_white_space(line.text).size() > 6 || distance > 36)
            continue;
        // Strictly nearer wins, so of two lines at the same distance the earlier one is kept.
        if (!chosen || distance < best) {
            chosen = &line;
            best = distance;
        }
    }
    return chosen ? clean_label(chosen->text) : std::nullopt;
}

void run_capture_ocr(std::shared_ptr<core::Channel<OcrJob>> jobs, std::shared_ptr<SopSession> session)
{
    const auto& recognize = session->owner->platform().recognize;
    while (auto job = jobs->receive()) {
        // Counted down before the early exits below, so that skipped and failed jobs leave the
        // pending count too.
        --session->ocr_pending;
        // Past the deadline jobs are still received and thrown away, which empties the channel
        // without the slow work.
        if (past_drain_deadline(*session) || !recognize)
            continue;
        auto t0 = Clock::now();
        auto bytes = core::read_whole_file(job->path, core::kPictureFileLimit);
        if (!bytes)
            continue;
        screenshots::TextRecognition recognition;
        try {
            recognition = recognize(*bytes);
        } catch (const std::exception&) {
            // The step keeps no text: nothing to report to the user.
            continue;
        }
        {
            // The time covers reading the file as well as recognizing it; failed jobs add no
            // sample.
            std::lock_guard lock(session->latency_mutex);
            session->latency.ocr.push_back(
                uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));
        }
        std::optional<std::string> label;
        if (job->point && !recognition.lines.empty())
            label = label_near_click(recognition.lines, *job->point, job->shot_width, job->shot_height);
        if (session->settings.suggest_blur) {
            auto lines = map_ocr_lines(recognition.lines, recognition.width.value_or(0), recognition.height.value_or(0));
            std::lock_guard lock(session->ocr_mutex);
            session->ocr_results[job->asset_id] = std::move(lines);
        }
        {
            std::lock_guard lock(session->step_mutex);
            for (auto& event : session->step_state.events) {
                if (!event.picture || event.picture->asset_id != job->asset_id)
                    continue;
                // A label the target already has wins over the recognized one.
                if (!event.target || !event.target->label)
                    event.ocr_label = label;
                break;
            }
        }
        session->unsaved = true;
        if (auto* owner = session->owner)
            owner->publish_progress(*session);
    }
}

}
