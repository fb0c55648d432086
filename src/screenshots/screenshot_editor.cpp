/*
 * Opens the annotation editor on a saved screenshot and stores what comes back from it. Each
 * request first resolves its path through open_screenshot, then reaches the picture and its
 * companion files by name relative to the folder descriptor that call returned. The first edit
 * keeps a copy of the untouched picture, and later openings start from that copy, so annotations
 * can be applied afresh instead of on top of earlier ones. The capture cards are reached through
 * optional hooks and an event, and a failed event does not fail the edit.
 */
#include "screenshots/screenshot_editor.h"

#include "core/app_error.h"
#include "core/atomic_write.h"
#include "core/encoding.h"
#include "core/opened_path.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/display.h"
#include "platform/png_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tovrenic::screenshots {

namespace fs = std::filesystem;
using core::AppError;

namespace {

// The size the editor opens at when the picture's own does not read.
constexpr uint32_t kFallbackWidth = 1280;
// Used with the width above as picture pixels, so editor_inner_size still scales and clamps them.
constexpr uint32_t kFallbackHeight = 800;

// Encodes byte by byte in the form-urlencoded way, so a multi-byte UTF-8 character becomes several
// escapes: "a b/é" gives "a+b%2F%C3%A9". The bytes are read as unsigned so that the shift yields a
// digit index from 0 to 15.
std::string form_value(std::string_view text)
{
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-'
            || c == '.' || c == '_';
        if (kept)
            encoded += char(c);
        else if (c == ' ')
            encoded += '+';
        else
            encoded += { '%', kHex[c >> 4], kHex[c & 0xF] };
    }
    return encoded;
}

// Call it right after the failing system call, before anything else can change errno.
std::string os_error_text_now()
{
    return core::os_error_text(errno);
}

// The primary display's logical width and height; 0 x 0 without a display.
std::pair<double, double> primary_display_size()
{
    auto primary = platform::primary_display();
    if (!primary)
        return { 0, 0 };
    auto bounds = platform::display_logical_bounds(primary->id);
    return { bounds.width, bounds.height };
}

double primary_monitor_scale(framework::Application& app)
{
    auto monitor = app.windows().primary_monitor();
    // A missing monitor or a scale that is not a positive finite number counts as 2. Scales below
    // 1 are then raised to 1, so editor_inner_size never divides by zero or enlarges the picture.
    double scale = monitor && std::isfinite(monitor->scale) && monitor->scale > 0 ? monitor->scale : 2.0;
    return std::max(scale, 1.0);
}

// Null until the stack has registered its hooks, so callers test the pointer and then the member
// they want.
std::shared_ptr<CaptureStackHooks> capture_stack_hooks(framework::Application& app)
{
    return app.state().try_get<CaptureStackHooks>();
}

std::string_view image_body(const library::RequestBody& body)
{
    auto bytes = library::body_bytes(body, "Expected image bytes");
    if (bytes.empty())
        throw AppError("The image is empty");
    return bytes;
}

// The name of a companion file of the opened screenshot, in the screenshot's own folder.
std::string companion_name(const OpenedScreenshot& opened, std::string_view suffix)
{
    return sidecar_path(opened.path, suffix).filename().string();
}

// The picture the editor starts from: the kept original when there is one.
std::string picture_to_edit(const OpenedScreenshot& opened)
{
    auto original = companion_name(opened, kOriginalSuffix);
    // Looked up through the held folder descriptor, so the answer concerns the same folder that
    // the picture is then read from.
    return core::entry_exists_at(opened.parent.get(), original) ? original : opened.name;
}

}

std::pair<uint32_t, uint32_t> check_png_bytes(std::string_view bytes)
{
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
    if (!bytes.starts_with(kSignature))
        throw AppError("The edited screenshot is not a PNG");
    try {
        // Decoder errors become AppError here, which is the only type open_screenshot_editor
        // catches when it falls back to the default size.
        return platform::read_png_header(bytes);
    } catch (const platform::PngError& error) {
        throw AppError(std::string("Unreadable PNG: ") + error.what());
    }
}

void write_via_tmp_write(const fs::path& target, std::string_view bytes)
{
    // The extension is replaced, not added: "shot.png" goes through "shot.tmp-write". Being in the
    // same folder keeps the rename within one file system, and O_TRUNC drops leftovers of an
    // interrupted write.
    auto temporary = fs::path(target).replace_extension("tmp-write");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw AppError::file(os_error_text_now());
    try {
        core::write_all(fd, bytes);
        // Flushed before the rename, so a crash right after it cannot leave an empty picture.
        if (::fsync(fd) != 0)
            throw AppError::file(os_error_text_now());
        if (::close(fd) != 0) {
            // The descriptor must not be closed again after a failed close, so the handler below
            // is told there is none left.
            fd = -1;
            throw AppError::file(os_error_text_now());
        }
        fd = -1;
        std::error_code error;
        fs::rename(temporary, target, error);
        if (error)
            throw AppError::file(core::os_error_text(error));
    } catch (const AppError&) {
        if (fd >= 0)
            ::close(fd);
        // A failure to remove the sibling is ignored so that the first error is the one that
        // reaches the caller.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// Exceptions become text because the new picture is already on disk when this is called from
// write_screenshot_edit.
std::optional<std::string> emit_screenshot_edited(framework::Application& app, const SavedScreenshot& saved)
{
    try {
        app.events().emit_to(
            std::string(kCaptureStackLabel), std::string(kScreenshotEditedEvent), saved_screenshot_reply(saved));
        return std::nullopt;
    } catch (const std::exception& error) {
        return error.what();
    }
}

framework::LogicalSize editor_inner_size(
    uint32_t width, uint32_t height, double scale, double display_width, double display_height)
{
    // The upper limit is never below the lower one, as std::clamp requires: 0.9 of a 1000-wide
    // display is 900, so 960 is used.
    double max_width = display_width > 0 ? std::max(0.9 * display_width, 960.0) : 1440.0;
    double max_height = display_height > 0 ? std::max(0.88 * display_height, 640.0) : 900.0;
    return {
        std::clamp(width / scale + 96, 960.0, max_width),
        std::clamp(height / scale + 124 + 96, 640.0, max_height),
    };
}

std::string editor_url(const fs::path& screenshot)
{
    return "index.html#screenshot-editor?path=" + form_value(path_text(screenshot));
}

core::Json open_screenshot_editor(framework::Application& app, const fs::path& folder, std::string_view path)
{
    // Resolved before the old editor is destroyed, so a refused path leaves an open editor alone.
    auto opened = open_screenshot(folder, fs::path(path));
    const auto& screenshot = opened.path;
    auto label = std::string(kEditorLabel);
    // Both openings use the same label, so the old window has to go first. An error here is passed
    // over, and creating the window below reports its own.
    try {
        if (app.windows().exists(label))
            app.windows().destroy(label);
    } catch (const std::exception&) {
    }
    // A picture that cannot be read stops the opening before the cards are lowered. One that reads
    // but is no valid PNG only costs the exact window size.
    auto bytes = read_entry_bytes(opened.parent.get(), picture_to_edit(opened));
    std::pair<uint32_t, uint32_t> size { kFallbackWidth, kFallbackHeight };
    try {
        size = check_png_bytes(bytes);
    } catch (const AppError&) {
    }
    auto [display_width, display_height] = primary_display_size();
    framework::WindowAttributes attributes;
    attributes.label = label;
    attributes.url = editor_url(screenshot);
    attributes.title = "Annotate Screenshot";
    attributes.inner_size
        = editor_inner_size(size.first, size.second, primary_monitor_scale(app), display_width, display_height);
    attributes.min_inner_size = framework::LogicalSize { 860, 560 };
    attributes.centered = true;
    attributes.focus = true;
    // Lowered before the editor is mapped, so the window manager puts the editor above the cards.
    auto hooks = capture_stack_hooks(app);
    if (hooks && hooks->set_stack_on_top)
        hooks->set_stack_on_top(app, false);
    try {
        app.windows().create(attributes);
    } catch (const std::exception& error) {
        // No editor window exists whose closing would bring the cards back, so they are raised
        // here.
        if (hooks && hooks->set_stack_on_top)
            hooks->set_stack_on_top(app, true);
        throw AppError(std::string("Could not open the editor: ") + error.what());
    }
    // Registered only once the window exists, because the hook waits for the window with this
    // label to go away.
    if (hooks && hooks->restore_stack_when_closed)
        hooks->restore_stack_when_closed(app, label);
    return nullptr;
}

core::Json read_screenshot_edit(const fs::path& folder, std::string_view path)
{
    auto opened = open_screenshot(folder, fs::path(path));
    core::Json document = nullptr;
    std::optional<std::string> text;
    auto annotations = core::open_regular_file_at(opened.parent.get(), companion_name(opened, kAnnotationsSuffix));
    if (annotations.get() >= 0)
        text = core::read_opened_file(annotations.get());
    // Text over the limit or with invalid UTF-8 is answered as null, like a missing file; the
    // comparison fails as soon as the conversion had to change something.
    if (text && text->size() <= kMaxAnnotationBytes && core::to_valid_utf8(*text) == *text)
        document = *text;
    return core::Json {
        { "original", path_text(opened.path.parent_path() / picture_to_edit(opened)) },
        { "document", document },
    };
}

std::string read_screenshot_file(const fs::path& folder, std::string_view path)
{
    // Unlike the other requests this one passes picture_or_original, since read_screenshot_edit
    // may hand out the kept original's path.
    auto opened = open_screenshot(folder, fs::path(path), ScreenshotFile::picture_or_original);
    return read_entry_bytes(opened.parent.get(), opened.name);
}

core::Json write_screenshot_document(
    const fs::path& folder, std::string_view path, const std::optional<std::string>& document)
{
    auto opened = open_screenshot(folder, fs::path(path));
    auto sidecar = companion_name(opened, kAnnotationsSuffix);
    // The result of the removal is ignored, so clearing annotations that were never stored
    // succeeds too.
    if (!document) {
        ::unlinkat(opened.parent.get(), sidecar.c_str(), 0);
        return nullptr;
    }
    // The same limit as in read_screenshot_edit, so a stored document is not dropped there for its
    // size.
    if (document->size() > kMaxAnnotationBytes)
        throw AppError("The annotations are too large to keep");
    // Parsed only to refuse malformed JSON; the text itself is stored byte for byte.
    try {
        (void)core::read_json_node(*document);
    } catch (const core::JsonReadError& error) {
        throw AppError(core::describe_json_error(*document, error));
    }
    core::write_entry_atomic(opened.parent.get(), sidecar, *document);
    return nullptr;
}

core::Json write_screenshot_edit(framework::Application& app, const fs::path& folder, const library::RequestBody& body,
    const library::RequestHeaders& headers)
{
    auto named = library::read_header_text(headers, "x-path");
    auto opened = open_screenshot(folder, fs::path(named));
    const auto& screenshot = opened.path;
    // Body and header are checked before any file is touched, so a bad upload changes nothing on
    // disk.
    auto bytes = image_body(body);
    auto [width, height] = check_png_bytes(bytes);
    auto original = companion_name(opened, kOriginalSuffix);
    // Copied whole or not at all: a half-written original would never be replaced.
    if (!core::entry_exists_at(opened.parent.get(), original))
        core::write_entry_atomic(opened.parent.get(), original, read_entry_bytes(opened.parent.get(), opened.name));
    // Comes after the original is kept: if that copy throws, the picture is still the unedited
    // one. The share companion is removed only once the new picture is in place.
    core::write_entry_atomic(opened.parent.get(), opened.name, bytes);
    ::unlinkat(opened.parent.get(), companion_name(opened, kShareSuffix).c_str(), 0);
    if (auto hooks = capture_stack_hooks(app); hooks && hooks->screenshot_resized)
        hooks->screenshot_resized(app, screenshot, width, height);
    SavedScreenshot saved { path_text(screenshot), path_text(screenshot.filename()), width, height };
    // The edit is already stored, so a failed event is logged and the request still succeeds.
    if (auto failure = emit_screenshot_edited(app, saved))
        std::fprintf(stderr, "tovrenic: could not tell the capture cards of the edit: %s\n", failure->c_str());
    return saved_screenshot_reply(saved);
}

}
