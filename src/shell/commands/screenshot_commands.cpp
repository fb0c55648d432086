/*
 * Takes a screenshot of the given source, or of the default one when none is given, and saves it
 * in the screenshot folder. The folder is created first, the picture is written through a callback
 * that also reports its size, and only then is a card pushed and the reply built, so a failed
 * capture leaves no card behind.
 */
#include "shell/commands/command_areas.h"

#include "core/app_error.h"
#include "platform/capture_target.h"
#include "screenshots/capture_stack_window.h"
#include "screenshots/screen_capture.h"
#include "screenshots/screenshot_folder.h"

#include <filesystem>
#include <system_error>

namespace tovrenic::shell {

namespace {

namespace fs = std::filesystem;

// The capture card's display: the source's display for a display or an area, none for a window
// or when the display under the pointer is captured.
std::optional<platform::DisplayId> card_display(const std::optional<platform::CaptureSource>& source)
{
    if (!source || source->kind == platform::CaptureSource::Kind::Window)
        return std::nullopt;
    return source->display_id;
}

}

void add_screenshot_commands(CommandBodies& bodies)
{
    bodies.add("take_screenshot", [](CommandCall& call) -> CommandResult {
        auto folder = call.state<screenshots::ScreenshotDir>("dir")->path;
        std::error_code error;
        // A folder that already exists is not an error; real failures arrive in the error code and
        // become an AppError.
        fs::create_directories(folder, error);
        if (error)
            throw core::AppError("File error: " + error.message());
        std::optional<platform::CaptureSource> source;
        // A missing source and an explicit JSON null are treated alike: both leave the optional
        // empty.
        if (auto given = call.optional_json("source"); given && !given->is_null())
            source = platform::read_capture_source(*given);
        // Filled in by the callback below, so the width and height are meaningful only once
        // save_new_screenshot has run it.
        screenshots::ImageSize size;
        auto target = screenshots::save_new_screenshot(folder, call.text("name"),
            [&](const fs::path& temporary) { size = screenshots::capture_window_image(source, temporary); });
        screenshots::SavedScreenshot saved { screenshots::path_text(target.path), target.file_name, size.width, size.height };
        screenshots::push_screenshot_card(
            call.app(), screenshots::ScreenshotCard { target.path, size.width, size.height }, card_display(source));
        return screenshots::saved_screenshot_reply(saved);
    });
}

}
