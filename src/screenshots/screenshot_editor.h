#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "framework/windows.h"
#include "library/library.h"
#include "library/raw_request.h"
#include "screenshots/capture_stack_window.h"
#include "screenshots/screenshot_folder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovrenic::screenshots {

inline constexpr std::string_view kEditorLabel = "screenshot-editor";
inline constexpr std::string_view kScreenshotEditedEvent = "screenshot-edited";

// The longest annotation document kept beside a screenshot, in bytes.
inline constexpr size_t kMaxAnnotationBytes = 8 * 1024 * 1024;

// What the editor asks of the capture stack, registered as application state by the stack. Until
// it is there (or for a member left empty) the editor leaves the stack alone.
struct CaptureStackHooks {
    // Gives the cards and recent captures of the screenshot (its canonical path) the new size,
    // writes the recent list and sends the stack its view when a card changed. Never throws.
    std::function<void(
        framework::Application&, const std::filesystem::path& screenshot, uint32_t width, uint32_t height)>
        screenshot_resized;
    // The capture cards stop being always on top (false), before the editor's window is made, or
    // come back above other windows (true).
    std::function<void(framework::Application&, bool on_top)> set_stack_on_top;
    // The capture cards come back above other windows once the window of this label is gone.
    std::function<void(framework::Application&, const std::string& label)> restore_stack_when_closed;
};

// The width and height of PNG bytes, from the chunks up to the picture data. Throws "The edited
// screenshot is not a PNG" without the PNG signature, "Unreadable PNG: <decoder's message>".
std::pair<uint32_t, uint32_t> check_png_bytes(std::string_view bytes);

// Writes the bytes to the target's sibling with the extension "tmp-write", flushes it and renames
// it over the target. The target's folder must exist. On a failure the target is as it was, the
// sibling is removed and AppError::file says what failed.
void write_via_tmp_write(const std::filesystem::path& target, std::string_view bytes);

// Tells the capture cards window (whether it is open or not) that a screenshot's picture changed;
// answers the framework's error, which callers pass over.
std::optional<std::string> emit_screenshot_edited(framework::Application& app, const SavedScreenshot& saved);

// The editor's inner size in logical units for a picture of width x height pixels, at the primary
// monitor's scale, on a primary display of the given logical size (0 x 0: none).
framework::LogicalSize editor_inner_size(
    uint32_t width, uint32_t height, double scale, double display_width, double display_height);

// "index.html#screenshot-editor?path=" and the path as a form value.
std::string editor_url(const std::filesystem::path& screenshot);

// Opens the editor window for the screenshot, replacing an open one, with the capture cards below it
// while it is open; answers null.
core::Json open_screenshot_editor(
    framework::Application& app, const std::filesystem::path& folder, std::string_view path);

// {"original": the unedited picture's path, "document": the stored annotations or null}.
core::Json read_screenshot_edit(const std::filesystem::path& folder, std::string_view path);

std::string read_screenshot_file(const std::filesystem::path& folder, std::string_view path);

// Keeps the annotation document beside the screenshot, or removes it for nothing; answers null.
core::Json write_screenshot_document(
    const std::filesystem::path& folder, std::string_view path, const std::optional<std::string>& document);

// Replaces the screenshot (x-path) with the PNG body, keeping the first unedited picture as its
// ".original.png"; answers the SavedScreenshot.
core::Json write_screenshot_edit(framework::Application& app, const std::filesystem::path& folder,
    const library::RequestBody& body, const library::RequestHeaders& headers);

}
