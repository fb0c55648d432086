/*
 * Runs the overlay windows in which the user draws an area, from opening one per display to
 * handing over the result. Opening works out a starting area, replaces earlier pickers, builds
 * each window's address and records the window's label with its display. That record then decides
 * which callers may confirm an area, fetch a frozen picture or have their hidden window shown. A
 * confirmed rectangle is fitted into its display, remembered through the hooks, and either starts
 * a text capture or is announced as an event. The windows, the pictures and the text capture flag
 * live in AreaPicker, whose maps are guarded by one mutex.
 */
#include "screenshots/area_picker.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "platform/compositing.h"
#include "platform/screen_reader.h"
#include "platform/window_list.h"
#include "screenshots/text_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tovrenic::screenshots {

namespace {

// In logical units, unlike the two pixel limits below, which apply to the requested output size.
constexpr double kMinAreaSide = 16;
constexpr uint32_t kMinPixelSide = 2;
constexpr uint32_t kMaxPixelSide = 16384;
constexpr double kSnapTargetMinWidth = 80;
constexpr double kSnapTargetMinHeight = 60;
constexpr size_t kMaxSnapTargets = 64;

// Each request is wrapped on its own, so that one failing does not keep the next from being tried.
// Only exceptions derived from std::exception are swallowed.
template<typename Request> void ignoring_failure(Request&& request)
{
    try {
        request();
    } catch (const std::exception&) {
        // A secondary window request never fails the action that made it.
    }
}

// The label is the prefix followed by the display id, so display 3 gets "area-picker-3".
// Cancelling recognises pickers by this prefix, so the two must stay in step.
std::string picker_label(platform::DisplayId id)
{
    return std::string(kAreaPickerPrefix) + std::to_string(id);
}

// One display as six comma-separated fields: id, x, y, width, height and scale. The scale falls
// back to 1 when the display can no longer be looked up.
std::string display_descriptor(platform::DisplayId id, const platform::Rect& bounds)
{
    auto display = platform::display_by_id(id);
    double scale = display ? display->scale : 1.0;
    return std::to_string(id) + "," + core::decimal_text(bounds.x) + "," + core::decimal_text(bounds.y) + ","
        + core::decimal_text(bounds.width) + "," + core::decimal_text(bounds.height) + "," + core::decimal_text(scale);
}

framework::WindowAttributes picker_window(platform::DisplayId id, const platform::Rect& bounds, std::string url)
{
    auto attributes = overlay_window(picker_label(id), std::move(url), std::string(kAreaPickerTitle), bounds);
    attributes.focus = true;
    return attributes;
}

// The area to draw in advance, and whether it came from the remembered ones instead of the caller.
struct StartArea {
    std::optional<SelectedArea> area;
    bool restored = false;
};

// An area passed by the caller wins over anything remembered. A text capture looks only at its own
// remembered area and has no fallback. Other purposes try the display under the cursor, then the
// display used last: with the cursor on display 2, nothing remembered there and display 1 used
// last, the area of display 1 is drawn. Areas of displays that are no longer listed are passed
// over.
StartArea start_area(const AreaPicker& picker, const std::optional<SelectedArea>& current,
    const std::optional<std::string>& purpose, bool remembered)
{
    if (current || !remembered)
        return { current, false };
    auto areas = picker.remembered_areas();
    if (!areas)
        return {};
    auto ids = platform::list_display_ids();
    std::optional<SelectedArea> area;
    if (purpose == "text") {
        if (areas->text_area && std::ranges::find(ids, areas->text_area->display_id) != ids.end())
            area = areas->text_area;
    } else {
        area = remembered_area_for_display(platform::display_under_cursor(ids), ids, *areas);
        if (!area)
            area = remembered_area_for_display(areas->last_area_display, ids, *areas);
    }
    return { area, area.has_value() };
}

// Dropping the always-on-top state and setting it again makes the window system restack the bar
// above pickers that were put on top after it. A hidden or absent bar is left alone.
void lift_recorder_bar(framework::Application& app)
{
    auto bar = app.windows().get(std::string(kRecorderLabel));
    if (!bar || !bar->visible)
        return;
    ignoring_failure([&] { app.windows().set_always_on_top(bar->label, false); });
    ignoring_failure([&] { app.windows().set_always_on_top(bar->label, true); });
}

void emit_to_all(framework::Application& app, std::string_view event, const core::Json& payload)
{
    ignoring_failure([&] { app.events().emit(std::string(event), payload); });
}

}

framework::WindowAttributes overlay_window(
    std::string label, std::string url, std::string title, const platform::Rect& bounds)
{
    framework::WindowAttributes attributes;
    attributes.label = std::move(label);
    attributes.url = std::move(url);
    attributes.title = std::move(title);
    attributes.position = framework::LogicalPosition { bounds.x, bounds.y };
    attributes.inner_size = framework::LogicalSize { bounds.width, bounds.height };
    attributes.resizable = false;
    attributes.decorated = false;
    attributes.shadow = false;
    attributes.transparent = true;
    attributes.always_on_top = true;
    attributes.in_taskbar = false;
    attributes.role = framework::WindowRole::Overlay;
    return attributes;
}

core::Json to_json(const SelectedArea& area)
{
    core::Json json = {
        { "displayId", area.display_id },
        { "x", area.x },
        { "y", area.y },
        { "width", area.width },
        { "height", area.height },
    };
    // Tests that both values are present, not that they are nonzero.
    if (area.pixel_width && area.pixel_height) {
        json["pixelWidth"] = *area.pixel_width;
        json["pixelHeight"] = *area.pixel_height;
    }
    return json;
}

AreaPicker::AreaPicker(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

// Recording a label again replaces its display.
void AreaPicker::record(const std::string& label, const PickerDisplay& display)
{
    std::lock_guard lock(m_mutex);
    m_windows[label] = display;
}

// Returns a copy, so the caller holds no reference into the map once the lock is released. An
// empty result is also how callers that are not open pickers are turned away.
std::optional<PickerDisplay> AreaPicker::find(const std::string& label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return std::nullopt;
    return found->second;
}

// Empties both maps under one lock and hands the labels out, so the windows can be destroyed
// without holding the mutex. Pictures still wanted must be taken with take_backdrops beforehand.
std::map<std::string, PickerDisplay> AreaPicker::take_all()
{
    std::lock_guard lock(m_mutex);
    m_backdrops.clear();
    return std::exchange(m_windows, {});
}

std::map<std::string, PickerDisplay> AreaPicker::windows() const
{
    std::lock_guard lock(m_mutex);
    return m_windows;
}

void AreaPicker::keep_backdrop(platform::DisplayId display, std::shared_ptr<const platform::RgbaImage> picture)
{
    std::lock_guard lock(m_mutex);
    m_backdrops[display] = std::move(picture);
}

// Hands out shared ownership, so a picture being encoded stays alive even if the pickers are
// closed meanwhile.
std::shared_ptr<const platform::RgbaImage> AreaPicker::backdrop(platform::DisplayId display) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_backdrops.find(display);
    return found == m_backdrops.end() ? nullptr : found->second;
}

std::map<platform::DisplayId, std::shared_ptr<const platform::RgbaImage>> AreaPicker::take_backdrops()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_backdrops, {});
}

// The hook runs without the mutex held; m_hooks is not changed after construction.
std::optional<RememberedAreas> AreaPicker::remembered_areas() const
{
    if (!m_hooks.remembered_areas)
        return std::nullopt;
    return m_hooks.remembered_areas();
}

void AreaPicker::remember_area(const SelectedArea& area, bool text_capture_area) const
{
    if (m_hooks.remember_area)
        m_hooks.remember_area(area, text_capture_area);
}

// Optional parts are left out entirely when not set, and the restored mark appears only along with
// an area. The purpose is added as it stands, so it should be one that picker_purpose let through.
std::string picker_address(const PickerAddress& address)
{
    std::string url = "index.html#area-picker?display=" + std::to_string(address.display_id);
    url += "&displays=" + address.displays;
    if (address.area) {
        url += "&gx=" + core::decimal_text(address.area->x) + "&gy=" + core::decimal_text(address.area->y)
            + "&gw=" + core::decimal_text(address.area->width) + "&gh=" + core::decimal_text(address.area->height);
    }
    if (address.purpose)
        url += "&purpose=" + *address.purpose;
    if (address.area && address.restored)
        url += "&restored=1";
    if (address.backdrop)
        url += "&backdrop=1";
    return url;
}

std::optional<std::string> picker_purpose(const std::optional<std::string>& purpose)
{
    // An empty optional equals none of the words, so it also ends as no purpose.
    if (purpose == "screenshot" || purpose == "scrolling" || purpose == "text")
        return purpose;
    return std::nullopt;
}

// An id missing from the current list gives nothing even if an area is stored for it, so no area
// is restored onto a display that is gone.
std::optional<SelectedArea> remembered_area_for_display(std::optional<platform::DisplayId> id,
    const std::vector<platform::DisplayId>& current, const RememberedAreas& remembered)
{
    if (!id || std::ranges::find(current, *id) == current.end())
        return std::nullopt;
    auto found = remembered.areas.find(std::to_string(*id));
    if (found == remembered.areas.end())
        return std::nullopt;
    return found->second;
}

PickerBackdrops screen_backdrops()
{
    PickerBackdrops backdrops;
    // Read once per call. As this function is the default argument of open_area_pickers, the check
    // is made anew each time pickers are opened without explicit backdrops.
    backdrops.frozen = !platform::compositing_manager_running();
    backdrops.take = [](const platform::MonitorRecord& display) -> std::optional<platform::RgbaImage> {
        platform::ScreenReadTarget target;
        // The rectangle is given by its four edges, not by a corner and a size.
        target.rect = { display.left, display.top, display.right, display.bottom };
        return platform::open_screen_reader(target)->read();
    };
    return backdrops;
}

// The steps depend on their order: the old pictures are taken before closing, which would drop
// them, and the text flag is set after the old pickers are gone. All displays are listed before
// the first address is built, because each picker is told about all of them.
void open_area_pickers(framework::Application& app, AreaPicker& picker, const std::optional<SelectedArea>& current,
    const std::optional<std::string>& purpose, bool remembered, const PickerBackdrops& backdrops)
{
    auto start = start_area(picker, current, purpose, remembered);
    // Pickers still open cover the screen: their pictures are what lies beneath them.
    auto earlier = picker.take_backdrops();
    close_area_pickers(app, picker);
    picker.text_capture.store(purpose == "text");

    std::vector<PickerDisplay> displays;
    auto ids = platform::list_display_ids();
    std::span<const platform::DisplayId> rest(ids);
    // The span is handed in again on each pass and changed nowhere else here, so the loop relies
    // on the call moving it past the displays already seen.
    while (auto next = platform::next_display_with_area(rest))
        displays.push_back({ next->first, next->second });

    PickerAddress address;
    address.purpose = picker_purpose(purpose);
    for (const auto& display : displays) {
        if (!address.displays.empty())
            address.displays += ";";
        address.displays += display_descriptor(display.display_id, display.bounds);
        if (start.area && start.area->display_id == display.display_id) {
            // Turns the area from display units into global ones: an area at x 100 on a display
            // whose bounds start at x 1920 gets 2020. An area whose display is not among those
            // listed is not drawn.
            address.area = platform::Rect { display.bounds.x + start.area->x, display.bounds.y + start.area->y,
                start.area->width, start.area->height };
            address.restored = start.restored;
        }
    }

    // All pictures are gathered in a loop of their own before any window is created; taken in the
    // loop below, a later picture could already contain an earlier picker.
    std::map<platform::DisplayId, std::shared_ptr<const platform::RgbaImage>> pictures;
    if (backdrops.frozen) {
        for (const auto& display : displays) {
            std::shared_ptr<const platform::RgbaImage> picture;
            if (auto found = earlier.find(display.display_id); found != earlier.end()) {
                picture = found->second;
            } else if (auto record = platform::display_by_id(display.display_id); record && backdrops.take) {
                // A failed read is logged and costs only this display its picture; the others keep
                // theirs and the pickers still open.
                try {
                    if (auto taken = backdrops.take(*record))
                        picture = std::make_shared<const platform::RgbaImage>(std::move(*taken));
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "tovrenic: the screen behind the area picker could not be read: %s\n",
                        error.what());
                }
            }
            if (picture)
                pictures[display.display_id] = std::move(picture);
        }
    }

    for (const auto& display : displays) {
        address.display_id = display.display_id;
        auto picture = pictures.find(display.display_id);
        // Set for each display in turn, before the address is built from it, since the address is
        // shared by all passes.
        address.backdrop = picture != pictures.end();
        auto attributes = picker_window(display.display_id, display.bounds, picker_address(address));
        // Shown by the page once the picture is drawn, so that no black frame comes first.
        attributes.visible = !address.backdrop;
        // Kept before the window is created, so the picture is in place when the page asks for it.
        if (address.backdrop)
            picker.keep_backdrop(display.display_id, picture->second);
        try {
            app.windows().create(attributes);
        } catch (const std::exception& error) {
            throw core::AppError(std::string("Could not open the area picker: ") + error.what());
        }
        // Only windows that were really created are recorded, under the same label that find and
        // closing use later.
        picker.record(attributes.label, display);
    }
    // Any pickers open before have been closed by the time this is thrown.
    if (displays.empty())
        throw core::AppError("No display found");
    // Done once after the loop, because each new picker is itself always on top and may cover the
    // bar.
    lift_recorder_bar(app);
}

void close_area_pickers(framework::Application& app, AreaPicker& picker)
{
    // The record is emptied first, so a picker stops counting as open before its window goes. A
    // window that has already vanished is skipped, and a failed destroy does not stop the rest.
    for (const auto& [label, display] : picker.take_all()) {
        if (app.windows().exists(label))
            ignoring_failure([&] { app.windows().destroy(label); });
    }
}

void close_area_picker(framework::Application& app, AreaPicker& picker, const std::string& caller)
{
    if (!caller.starts_with(kAreaPickerPrefix))
        return;
    // The flag is cleared so that a cancelled text capture leaves nothing behind for a later
    // selection.
    picker.text_capture.store(false);
    close_area_pickers(app, picker);
    emit_to_all(app, kAreaCancelledEvent, nullptr);
}

// Example: on a 1920 x 1080 display at the origin, with the window pushed down to y 30, a
// rectangle drawn at y 100 lands at 130. The position is limited first and the size then gets what
// is left: x 1910 becomes 1904, which leaves exactly 16 for the width.
SelectedArea fit_selected_area(const PickerDisplay& display, std::optional<platform::Rect> window_bounds, double x,
    double y, double width, double height, std::optional<uint32_t> pixel_width, std::optional<uint32_t> pixel_height)
{
    const auto& bounds = display.bounds;
    double ox = 0;
    double oy = 0;
    if (window_bounds) {
        double wx = window_bounds->x - bounds.x;
        double wy = window_bounds->y - bounds.y;
        // An offset as large as the display cannot describe a window lying on it, so it is ignored
        // and the coordinates count from the display's corner.
        if (std::abs(wx) < bounds.width && std::abs(wy) < bounds.height) {
            ox = wx;
            oy = wy;
        }
    }
    // Used in place of std::clamp, which requires low not to exceed high. On a display narrower
    // than 16 units the upper limit for x is negative, and here the upper limit simply wins.
    auto clamp = [](double value, double low, double high) { return std::min(std::max(value, low), high); };
    double xc = clamp(x + ox, 0, bounds.width - kMinAreaSide);
    double yc = clamp(y + oy, 0, bounds.height - kMinAreaSide);
    double w = clamp(width, kMinAreaSide, bounds.width - xc);
    double h = clamp(height, kMinAreaSide, bounds.height - yc);

    SelectedArea area;
    area.display_id = display.display_id;
    // Rounding comes after the limits; a side of at least 16 stays at least 16.
    area.x = std::round(xc);
    area.y = std::round(yc);
    area.width = std::round(w);
    area.height = std::round(h);
    // Each side is limited by itself, so 1 becomes 2 and 20000 becomes 16384, which can change the
    // ratio of the two. A single given side is dropped.
    if (pixel_width && pixel_height) {
        area.pixel_width = std::clamp(*pixel_width, kMinPixelSide, kMaxPixelSide);
        area.pixel_height = std::clamp(*pixel_height, kMinPixelSide, kMaxPixelSide);
    }
    return area;
}

// The caller's label must be on record, which also supplies the display, so the page does not
// choose the display itself. If the window's position cannot be read, the area is fitted without
// an offset.
void finish_area_selection(framework::Application& app, AreaPicker& picker, const std::string& caller, double x,
    double y, double width, double height, std::optional<uint32_t> pixel_width, std::optional<uint32_t> pixel_height)
{
    auto display = picker.find(caller);
    if (!display)
        throw core::AppError("Not allowed");
    std::optional<platform::Rect> window_bounds;
    if (auto info = app.windows().get(caller))
        window_bounds = platform::Rect { info->x, info->y, info->width, info->height };
    auto area = fit_selected_area(*display, window_bounds, x, y, width, height, pixel_width, pixel_height);

    // Reads and clears the flag in one step, so two confirmations arriving together cannot both
    // start a text capture.
    if (picker.text_capture.exchange(false)) {
        // The pickers lie over the chosen area, so they are closed before the text capture starts.
        // The other path announces the area first and closes them afterwards.
        close_area_pickers(app, picker);
        picker.remember_area(area, true);
        run_text_capture_in_background(app, area);
        return;
    }
    picker.remember_area(area, false);
    emit_to_all(app, kAreaSelectedEvent, to_json(area));
    close_area_pickers(app, picker);
}

void show_ready_picker(framework::Application& app, const AreaPicker& picker, const std::string& label)
{
    if (!picker.find(label))
        return;
    auto info = app.windows().get(label);
    // Makes a repeated ready message harmless: a picker already shown is not focused again.
    if (!info || info->visible)
        return;
    ignoring_failure([&] { app.windows().show(label); });
    ignoring_failure([&] { app.windows().focus(label); });
    // The picker has just come to the front, so the bar has to be raised once more.
    lift_recorder_bar(app);
}

std::string area_picker_backdrop(const AreaPicker& picker, const std::string& caller)
{
    auto display = picker.find(caller);
    if (!display)
        throw core::AppError("Not allowed");
    // The lookup goes by display, not by label. The PNG is made from the shared picture after the
    // mutex is released, so encoding does not block other users of the picker.
    auto picture = picker.backdrop(display->display_id);
    if (!picture)
        throw core::AppError("This picker has no picture of the screen.");
    return platform::encode_png_fast(*picture);
}

// The size limits are applied by the window listing itself. The first 64 windows in its order are
// kept, and their frames are converted to logical units, the units the pickers work in.
std::vector<platform::Rect> area_snap_targets()
{
    std::vector<platform::Rect> targets;
    for (const auto& window : platform::list_top_windows(kSnapTargetMinWidth, kSnapTargetMinHeight)) {
        if (targets.size() == kMaxSnapTargets)
            break;
        targets.push_back(platform::rect_to_logical(window.frame_bounds));
    }
    return targets;
}

}
