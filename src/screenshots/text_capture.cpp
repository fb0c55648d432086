/*
 * Takes a picked screen area to recognised text on the clipboard and a small toast window. On the
 * blocking pool the area is written to a temporary PNG, read back, deleted and recognised, then
 * the text or a code is copied. The outcome, failure included, is kept in TextCaptures before the
 * toast opens, so that the toast's page can fetch it with text_capture_result. A mutex guards that
 * one outcome, which the pool thread writes and commands read. The other commands serve the open
 * toast: copying, opening links, resizing and closing.
 */
#include "screenshots/text_capture.h"

#include "core/app_error.h"
#include "core/read_file.h"
#include "core/text.h"
#include "core/thread_pool.h"
#include "core/uuid.h"
#include "framework/facilities/clipboard.h"
#include "framework/facilities/url_opener.h"
#include "screenshots/text_recognizer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tovrenic::screenshots {

namespace {

namespace fs = std::filesystem;

constexpr double kToastWidth = 360;
constexpr double kToastMargin = 24;
constexpr double kToastTop = 48;
constexpr double kCodeRowHeight = 56;
constexpr size_t kMaxCodeRows = 3;

bool is_blank(std::string_view text)
{
    return core::trim_white_space(text).empty();
}

std::string read_capture_file(const fs::path& path)
{
    auto read = core::read_regular_file(path, core::kPictureFileLimit);
    if (!read.bytes)
        throw core::AppError::file("could not read " + path.string() + ": " + read.reason());
    return std::move(*read.bytes);
}

void create_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw core::AppError::file(core::os_error_text(error));
}

platform::CaptureSource area_source(const SelectedArea& area)
{
    platform::CaptureSource source;
    source.kind = platform::CaptureSource::Kind::Area;
    source.display_id = area.display_id;
    source.x = area.x;
    source.y = area.y;
    source.width = area.width;
    source.height = area.height;
    source.pixel_width = area.pixel_width;
    source.pixel_height = area.pixel_height;
    return source;
}

// Puts the text, else the first code's payload, on the clipboard; what was copied, if anything.
std::optional<std::string> copy_recognised(framework::Application& app, const TextRecognition& recognition)
{
    std::string content;
    std::string copied;
    // Text made of white space alone counts as none and lets the first code through; other text is
    // copied untrimmed.
    if (!is_blank(recognition.text)) {
        content = recognition.text;
        copied = "text";
    } else if (!recognition.barcodes.empty()) {
        content = recognition.barcodes.front().payload;
        copied = "barcode";
    } else {
        return std::nullopt;
    }
    auto* clipboard = app.facility<framework::Clipboard>();
    if (!clipboard)
        return std::nullopt;
    // A clipboard failure only leaves the copied mark empty; the recognition is still stored and
    // shown.
    try {
        clipboard->write_text(content);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return copied;
}

void destroy_toast(framework::Application& app)
{
    try {
        if (app.windows().exists(std::string(kTextToastLabel)))
            app.windows().destroy(std::string(kTextToastLabel));
    } catch (const std::exception&) {
        // A toast that is already gone needs no closing.
    }
}

platform::Rect primary_work_area()
{
    auto primary = platform::primary_display();
    return primary ? platform::display_work_area(primary->id) : platform::Rect {};
}

void open_toast(framework::Application& app, double height)
{
    auto rect = toast_rect(primary_work_area(), height);
    auto attributes = overlay_window(std::string(kTextToastLabel), "index.html#text-toast", "Copied text", rect);
    attributes.all_desktops = true;
    attributes.focus = false;
    attributes.role = framework::WindowRole::Notification;
    try {
        app.windows().create(attributes);
    } catch (const std::exception&) {
        // The result stays stored for a later text_capture_result.
    }
}

}

core::Json to_json(const TextCaptureResult& capture)
{
    return core::Json {
        { "result", capture.result ? write_text_recognition(*capture.result) : core::Json(nullptr) },
        { "copied", capture.copied ? core::Json(*capture.copied) : core::Json(nullptr) },
        { "error", capture.error ? core::Json(*capture.error) : core::Json(nullptr) },
    };
}

TextCaptures::TextCaptures(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

// Answers a copy made under the lock, so the caller can use it while another capture stores its
// result.
std::optional<TextCaptureResult> TextCaptures::last() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

void TextCaptures::store(TextCaptureResult capture)
{
    std::lock_guard lock(m_mutex);
    m_last = std::move(capture);
}

void TextCaptures::clear()
{
    std::lock_guard lock(m_mutex);
    m_last.reset();
}

TextRecognition TextCaptures::capture_and_recognize(const SelectedArea& area) const
{
    if (!m_hooks.screenshot_folder || !m_hooks.capture_area)
        throw core::AppError("Text capture could not start because the screen capture is not set up.");
    auto folder = m_hooks.screenshot_folder();
    create_folder(folder);
    // A fresh UUID gives each capture its own file, so overlapping captures do not overwrite each
    // other.
    auto path = folder / (std::string(kTextCaptureFilePrefix) + core::new_uuid_v4() + ".png");
    std::string bytes;
    try {
        m_hooks.capture_area(area_source(area), path);
        bytes = read_capture_file(path);
    } catch (...) {
        // The picture must not stay behind when capturing or reading fails. This form of remove
        // reports a failed deletion through its argument instead of throwing, so the first failure
        // is the one rethrown.
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
    // Deleted before recognition, which works from the bytes in memory, so a failing recogniser
    // leaves no picture behind.
    std::error_code ignored;
    fs::remove(path, ignored);
    if (m_hooks.recognize)
        return m_hooks.recognize(bytes);
    return recognize_image_text(bytes);
}

// A failure gives 72 + 44 = 116, an empty reading 96. Otherwise up to three codes add 56 each:
// copied text with five codes takes 132 + 3 * 56 = 300, the same text uncopied 240, and two codes
// without text 184.
double toast_height(const TextCaptureResult& capture)
{
    if (!capture.result)
        return 72 + 44;
    const auto& result = *capture.result;
    double codes = kCodeRowHeight * static_cast<double>(std::min(result.barcodes.size(), kMaxCodeRows));
    if (!is_blank(result.text))
        return (capture.copied == "text" ? 132 : 72) + codes;
    if (!result.barcodes.empty())
        return 72 + codes;
    return 72 + 24;
}

// For a rectangle at 0, 25 that is 1440 wide, x is 1440 - 360 - 24 = 1056 and y is 25 + 48 = 73.
// open_toast passes the work area, so the distances count from its edges.
platform::Rect toast_rect(const platform::Rect& primary, double height)
{
    return { primary.x + primary.width - kToastWidth - kToastMargin, primary.y + kToastTop, kToastWidth, height };
}

// Unlike close_text_toast, this leaves the last result stored.
void start_text_capture(framework::Application& app, AreaPicker& picker)
{
    destroy_toast(app);
    open_area_pickers(app, picker, std::nullopt, std::string("text"), true);
}

void run_text_capture(framework::Application& app, const SelectedArea& area)
{
    auto captures = app.state().try_get<TextCaptures>();
    TextCaptureResult outcome;
    try {
        // Thrown inside the try so that this case ends in a toast too, though nothing can be
        // stored then.
        if (!captures)
            throw core::AppError("Text capture could not start because the screen capture is not set up.");
        outcome.result = captures->capture_and_recognize(area);
        outcome.copied = copy_recognised(app, *outcome.result);
    } catch (const std::exception& error) {
        // Replaces the whole outcome, so a result and an error do not stand together, even if
        // copying threw after a good recognition.
        outcome = TextCaptureResult { std::nullopt, std::nullopt, error.what() };
    }
    // Measured here because the outcome is moved away below.
    double height = toast_height(outcome);
    if (captures)
        captures->store(std::move(outcome));
    destroy_toast(app);
    open_toast(app, height);
}

void run_text_capture_in_background(framework::Application& app, const SelectedArea& area)
{
    // The area is copied into the job, as the caller's reference may be gone when it runs; app is
    // held by reference and must outlive the job.
    core::blocking_pool().post([&app, area] { run_text_capture(app, area); });
}

core::Json text_capture_result(const TextCaptures& captures)
{
    auto last = captures.last();
    return last ? to_json(*last) : core::Json(nullptr);
}

core::Json copy_text(framework::Application& app, const std::string& text)
{
    auto* clipboard = app.facility<framework::Clipboard>();
    if (!clipboard)
        throw core::AppError("Could not copy: this program has no clipboard here");
    try {
        clipboard->write_text(text);
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Could not copy: ") + error.what());
    }
    return nullptr;
}

core::Json open_barcode_link(framework::Application& app, const std::string& url)
{
    // What gets opened is the address as web_link rewrote it, not the text received.
    auto link = web_link(url);
    if (!link)
        throw core::AppError("Only web links can be opened");
    auto* opener = app.facility<framework::UrlOpener>();
    if (!opener)
        throw core::AppError("Could not open the link: this program cannot open links here");
    try {
        opener->open_url(*link);
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Could not open the link: ") + error.what());
    }
    return nullptr;
}

core::Json set_text_toast_size(framework::Application& app, double height)
{
    // std::clamp would pass a NaN straight through.
    if (!std::isfinite(height))
        throw core::AppError("The toast height must be a number");
    auto label = std::string(kTextToastLabel);
    auto toast = app.windows().get(label);
    if (!toast)
        return nullptr;
    auto area = primary_work_area();
    // Leaves room for the toast's distance from the top: a work area 900 high allows 852. Without
    // a usable area the requested height is its own limit.
    double limit = area.height > kToastTop ? area.height - kToastTop : height;
    // The inner max keeps the upper bound at 1 or more, as std::clamp is undefined when its bounds
    // cross.
    double wanted = std::clamp(height, 1.0, std::max(1.0, limit));
    // Differences under half a unit are ignored, so 300.3 asked of a toast 300 high changes
    // nothing.
    if (std::abs(toast->height - wanted) < 0.5)
        return nullptr;
    try {
        app.windows().set_size(label, { toast->width, wanted });
    } catch (const std::exception&) {
        // A toast that went meanwhile needs no size.
    }
    return nullptr;
}

// Clearing makes text_capture_result answer null until another capture is stored.
core::Json close_text_toast(framework::Application& app, TextCaptures& captures)
{
    destroy_toast(app);
    captures.clear();
    return nullptr;
}

}
