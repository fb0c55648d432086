/*
 * Connects the area pickers and text capture to the application: it builds both with their hooks,
 * registers them as state and adds the commands that their windows call. Areas cross between the
 * preferences' type and the pickers' type in the two converters at the top. A picker reads
 * remembered areas from CapturePrefsStore through one hook and sends a confirmed area back through
 * the other. Text capture can start from the capture_text command or from ScreenshotServices, and
 * both end in the same function.
 */
#include "shell/commands/area_picker_commands.h"

#include "screenshots/screen_capture.h"
#include "shell/capture_prefs.h"
#include "shell/capture_services.h"
#include "shell/commands/command_areas.h"
#include "shell/commands/command_support.h"

namespace tovrenic::shell {

namespace {

// The fields are filled by position, so the order must match SelectedArea. Swapping two of the
// doubles, such as width and height, would still compile.
screenshots::SelectedArea selected_area(const AreaSelection& area)
{
    return { area.display_id, area.x, area.y, area.width, area.height, area.pixel_width, area.pixel_height };
}

// The reverse of selected_area, with the same dependence on field order.
AreaSelection area_selection(const screenshots::SelectedArea& area)
{
    return { area.display_id, area.x, area.y, area.width, area.height, area.pixel_width, area.pixel_height };
}

// Copies just what the pickers need; the storage map and the bar positions stay behind.
screenshots::RememberedAreas remembered_areas(const CapturePrefs& prefs)
{
    screenshots::RememberedAreas remembered;
    for (const auto& [key, area] : prefs.areas)
        remembered.areas.emplace(key, selected_area(area));
    remembered.last_area_display = prefs.last_area_display;
    if (prefs.text_area)
        remembered.text_area = selected_area(*prefs.text_area);
    return remembered;
}

// A missing "current" and a JSON null both mean that there is no area to start from.
std::optional<screenshots::SelectedArea> current_area(const CommandCall& call)
{
    auto current = call.optional_json("current");
    if (!current || current->is_null())
        return std::nullopt;
    try {
        return selected_area(area_from_json(*current));
    } catch (const core::AppError&) {
        // Caught ahead of the general handler so that its own text reaches the page instead of
        // being wrapped as an argument error.
        throw;
    } catch (const std::exception& error) {
        throw call.argument_error("current", error.what());
    }
}

// Throws when no picker is registered, so callers can dereference the result directly.
std::shared_ptr<screenshots::AreaPicker> picker_of(framework::Application& app)
{
    auto picker = app.state().try_get<screenshots::AreaPicker>();
    if (!picker)
        throw core::AppError("Area picker is unavailable");
    return picker;
}

}

std::shared_ptr<screenshots::AreaPicker> make_area_picker(framework::Application& app)
{
    screenshots::AreaPicker::Hooks hooks;
    // The hooks hold the application by reference, so it must outlive the picker. They look the
    // store up on each call, so it may be registered after the picker; while it is absent there
    // are no remembered areas and a confirmed one is not kept.
    hooks.remembered_areas = [&app]() -> std::optional<screenshots::RememberedAreas> {
        auto store = app.state().try_get<CapturePrefsStore>();
        if (!store)
            return std::nullopt;
        // The snapshot is a copy, so the conversion works on data that later changes cannot touch.
        return remembered_areas(store->snapshot());
    };
    hooks.remember_area = [&app](const screenshots::SelectedArea& area, bool text_capture) {
        // This writes the preferences file before it returns; a failed write does not throw, so
        // the selection goes on.
        if (auto store = app.state().try_get<CapturePrefsStore>())
            store->confirm_area(area_selection(area), text_capture);
    };
    return std::make_shared<screenshots::AreaPicker>(std::move(hooks));
}

std::shared_ptr<screenshots::TextCaptures> make_text_captures(std::filesystem::path screenshot_folder)
{
    screenshots::TextCaptures::Hooks hooks;
    // The lambda owns its copy of the folder path, because the parameter is gone by the time the
    // hook runs.
    hooks.screenshot_folder = [screenshot_folder] { return screenshot_folder; };
    hooks.capture_area = [](const platform::CaptureSource& area, const std::filesystem::path& png) {
        auto size = screenshots::capture_window_image(area, png);
        return platform::PictureSize { size.width, size.height };
    };
    return std::make_shared<screenshots::TextCaptures>(std::move(hooks));
}

void register_area_picker_states(framework::Application& app, const std::filesystem::path& screenshot_folder)
{
    auto picker = make_area_picker(app);
    app.state().manage<screenshots::AreaPicker>(picker);
    app.state().manage<screenshots::TextCaptures>(make_text_captures(screenshot_folder));
    // An existing ScreenshotServices is extended rather than replaced, so members that were set
    // earlier survive. The order in which the parts register therefore does not matter here,
    // provided the others do the same.
    auto services = app.state().try_get<ScreenshotServices>();
    if (!services) {
        services = std::make_shared<ScreenshotServices>();
        app.state().manage<ScreenshotServices>(services);
    }
    services->start_text_capture
        = [picker](framework::Application& app) { screenshots::start_text_capture(app, *picker); };
    // The listener holds the picker weakly and does not prolong its life; an event that arrives
    // after the picker is gone does nothing.
    std::weak_ptr<screenshots::AreaPicker> weak = picker;
    app.events().listen(std::string(screenshots::kAreaPickerReadyEvent), [&app, weak](const core::Json& payload) {
        // A payload that is not an object, or has no label, gives a null label. The string test
        // below then drops it, as it does a payload such as {"label": 3}.
        auto label = payload.is_object() ? payload.value("label", core::Json()) : core::Json();
        if (auto open = weak.lock(); open && label.is_string())
            screenshots::show_ready_picker(app, *open, label.get<std::string>());
    });
}

void add_area_picker_commands(CommandBodies& bodies)
{
    bodies.add("open_area_picker", [](CommandCall& call) -> CommandResult {
        auto current = current_area(call);
        auto purpose = call.optional_text("purpose");
        // When the flag is left out, remembered areas are not requested.
        bool remembered = call.optional_boolean("remembered").value_or(false);
        screenshots::open_area_pickers(
            call.app(), *call.state<screenshots::AreaPicker>("picker"), current, purpose, remembered);
        return nullptr;
    });
    bodies.add("area_selected", [](CommandCall& call) -> CommandResult {
        // The page sends no display id; the label of the calling window goes along with the
        // rectangle instead. The pixel sizes are optional, like those in AreaSelection.
        screenshots::finish_area_selection(call.app(), *call.state<screenshots::AreaPicker>("picker"),
            call.window_label(), call.number("x"), call.number("y"), call.number("width"), call.number("height"),
            call.optional_u32("pixelWidth"), call.optional_u32("pixelHeight"));
        return nullptr;
    });
    bodies.add("close_area_picker", [](CommandCall& call) -> CommandResult {
        screenshots::close_area_picker(call.app(), *call.state<screenshots::AreaPicker>("picker"), call.window_label());
        return nullptr;
    });
    bodies.add("area_picker_backdrop", [](CommandCall& call) -> CommandResult {
        auto png = screenshots::area_picker_backdrop(*call.state<screenshots::AreaPicker>("picker"), call.window_label());
        // Copies the picture into a raw byte reply, so it is not encoded as JSON.
        return framework::Bytes(png.begin(), png.end());
    });
    bodies.add("area_snap_targets", [](CommandCall& call) -> CommandResult {
        core::Json targets = core::Json::array();
        try {
            // The search runs on the blocking pool, and this body waits for the result before it
            // builds the list.
            for (const auto& rect : on_blocking_pool([] { return screenshots::area_snap_targets(); }, call.command()))
                targets.push_back(platform::rect_to_json(rect));
        } catch (const std::exception&) {
            // Snapping is an aid, so a failure gives the page an empty list instead of an error. A
            // fresh array is returned, which drops targets already added.
            return core::Json::array();
        }
        return targets;
    });
    bodies.add("capture_text", [](CommandCall& call) -> CommandResult {
        // Uses picker_of, so a missing picker is reported as "Area picker is unavailable".
        screenshots::start_text_capture(call.app(), *picker_of(call.app()));
        return nullptr;
    });
    bodies.add("text_capture_result", [](CommandCall& call) -> CommandResult {
        return screenshots::text_capture_result(*call.state<screenshots::TextCaptures>("captures"));
    });
    bodies.add("copy_text",
        [](CommandCall& call) -> CommandResult { return screenshots::copy_text(call.app(), call.text("text")); });
    bodies.add("open_barcode_link", [](CommandCall& call) -> CommandResult {
        return screenshots::open_barcode_link(call.app(), call.text("url"));
    });
    bodies.add("set_text_toast_size", [](CommandCall& call) -> CommandResult {
        return screenshots::set_text_toast_size(call.app(), call.number("height"));
    });
    bodies.add("close_text_toast", [](CommandCall& call) -> CommandResult {
        // Closing is harmless to repeat without TextCaptures: with no such state registered the
        // command replies null instead of failing.
        auto captures = call.app().state().try_get<screenshots::TextCaptures>();
        if (captures)
            return screenshots::close_text_toast(call.app(), *captures);
        return nullptr;
    });
}

}
