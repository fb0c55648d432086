/*
 * Reads the recent list and turns library projects into capture cards. Reopening looks up a recent
 * capture by id and pushes a copy of it; recordings and projects first resolve their file through
 * the library and take title, size and duration from the project. All these cards go through
 * push_capture, which is where the stack's lists change.
 */
#include "screenshots/recent_captures.h"

#include "core/app_error.h"
#include "core/clock.h"
#include "core/encoding.h"
#include "core/text.h"
#include "platform/display.h"
#include "screenshots/capture_stack_window.h"

#include <algorithm>
#include <system_error>

namespace tovrenic::screenshots {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path)
{
    return core::to_valid_utf8(path.string());
}

// Checked when the card is made; a thumbnail that is missing or cannot be examined leaves the card
// without one instead of failing it.
std::optional<std::string> existing_thumbnail(const fs::path& folder, const std::optional<std::string>& name)
{
    if (!name)
        return std::nullopt;
    auto path = folder / *name;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    return path_text(path);
}

}

std::vector<Capture> recent_captures(framework::Application& app)
{
    auto stack = app.state().try_get<CaptureStack>();
    if (!stack)
        return {};
    return recent_captures_snapshot(*stack);
}

core::Json recent_captures_json(framework::Application& app)
{
    auto list = core::Json::array();
    for (const auto& capture : recent_captures(app))
        list.push_back(capture_to_json(capture));
    return list;
}

void reopen_capture_card(framework::Application& app, const std::string& id)
{
    auto recent = recent_captures(app);
    auto found = std::find_if(recent.begin(), recent.end(), [&](const Capture& capture) { return capture.id == id; });
    if (found == recent.end())
        throw core::AppError(std::string(kCaptureGone));
    // The copy keeps its id, so the push replaces the old recent entry and any card still showing
    // it.
    auto capture = *found;
    // Overrides the display it was captured on. With none under the pointer, the stack stays where
    // it is while it has cards.
    capture.display_id = platform::display_under_cursor(platform::list_display_ids());
    push_capture(app, std::move(capture));
}

// Does not set a display, so pushing the result leaves a stack that has cards where it is.
Capture project_capture(
    const library::Library& library, const std::string& project_id, const std::string& path, CaptureKind kind)
{
    auto project = library::load_project(library, project_id);
    auto folder = library::project_dir(library, project_id);
    Capture capture;
    capture.id = new_capture_id();
    capture.kind = kind;
    capture.path = core::to_valid_utf8(path);
    capture.project_id = project_id;
    capture.title = project.title;
    capture.width = project.width;
    capture.height = project.height;
    // With a project of 60000 ms and a published export of 45000 ms, a video or gif card shows
    // 45000 and a studio card 60000. Without an export, all kinds use the project's own duration.
    capture.duration_ms
        = kind != CaptureKind::Studio && project.published ? project.published->duration_ms : project.duration_ms;
    capture.thumbnail = existing_thumbnail(folder, project.files.thumbnail);
    capture.created_at = static_cast<uint64_t>(std::max<int64_t>(core::now_ms(), 0));
    capture.making_gif = kind == CaptureKind::Gif;
    return capture;
}

void show_recording_card(framework::Application& app, const library::Library& library, const std::string& project_id,
    const std::string& path, const std::string& kind)
{
    auto file = library::resolve_library_file(library, path);
    auto capture_kind = kind == "gif" ? CaptureKind::Gif : CaptureKind::Video;
    push_capture(app, project_capture(library, project_id, path_text(file), capture_kind));
}

void show_project_card(framework::Application& app, const library::Library& library, const std::string& project_id)
{
    auto project = library::load_project(library, project_id);
    // Must come before the name is dereferenced below. The project is loaded here only for that
    // name; project_capture loads it again for the card's fields.
    if (!project.files.screen)
        throw core::AppError(std::string(kRecordingWithoutVideo));
    auto file
        = library::resolve_library_file(library, library::project_dir(library, project_id) / *project.files.screen);
    push_capture(app, project_capture(library, project_id, path_text(file), CaptureKind::Studio));
}

}
