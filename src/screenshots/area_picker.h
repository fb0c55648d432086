#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "platform/display.h"
#include "platform/png_image.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::screenshots {

inline constexpr std::string_view kAreaPickerPrefix = "area-picker-";
inline constexpr std::string_view kAreaPickerTitle = "Select an area to record";
inline constexpr std::string_view kAreaSelectedEvent = "area-selected";
inline constexpr std::string_view kAreaCancelledEvent = "area-cancelled";
inline constexpr std::string_view kRecorderLabel = "recorder";
// Sent by a picker page that opened hidden, with {"label"}, once it has drawn its frozen picture.
inline constexpr std::string_view kAreaPickerReadyEvent = "area-picker-ready";

// An area on one display, logical units from the display's top-left corner; the pixel size is
// given for both sides or for none.
struct SelectedArea {
    platform::DisplayId display_id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<uint32_t> pixel_width;
    std::optional<uint32_t> pixel_height;

    bool operator==(const SelectedArea&) const = default;
};

// A transparent, undecorated, always-on-top window at `bounds` (logical units), off the taskbar and
// without a shadow: the shape of the pickers and the text toast.
framework::WindowAttributes overlay_window(
    std::string label, std::string url, std::string title, const platform::Rect& bounds);

// The "area-selected" payload: the pixel size only when there is one.
core::Json to_json(const SelectedArea& area);

// What the capture preferences remember for the pickers; `areas` is keyed by the display id in decimal.
struct RememberedAreas {
    std::map<std::string, SelectedArea> areas;
    std::optional<platform::DisplayId> last_area_display;
    std::optional<SelectedArea> text_area;
};

// The display a picker window covers, with the logical bounds the window was given.
struct PickerDisplay {
    platform::DisplayId display_id = 0;
    platform::Rect bounds;

    bool operator==(const PickerDisplay&) const = default;
};

// The open picker windows, one per display, and whether they serve a text capture. One per process.
class AreaPicker {
public:
    // Reads the remembered areas (none when the preferences are not available); keeps a confirmed
    // area, as the text capture's area or as its display's. Either may be left empty.
    struct Hooks {
        std::function<std::optional<RememberedAreas>()> remembered_areas;
        std::function<void(const SelectedArea& area, bool text_capture)> remember_area;
    };

    explicit AreaPicker(Hooks hooks = {});

    void record(const std::string& label, const PickerDisplay& display);
    std::optional<PickerDisplay> find(const std::string& label) const;
    // Every recorded label, leaving none.
    std::map<std::string, PickerDisplay> take_all();
    std::map<std::string, PickerDisplay> windows() const;

    // The frozen pictures of the displays, taken before the pickers opened, for desktops without a
    // compositing manager; kept while pickers are open and dropped by take_all.
    void keep_backdrop(platform::DisplayId display, std::shared_ptr<const platform::RgbaImage> picture);
    std::shared_ptr<const platform::RgbaImage> backdrop(platform::DisplayId display) const;
    std::map<platform::DisplayId, std::shared_ptr<const platform::RgbaImage>> take_backdrops();

    std::optional<RememberedAreas> remembered_areas() const;
    void remember_area(const SelectedArea& area, bool text_capture) const;

    // Set while the open pickers serve a text capture; taken by exchange on confirmation.
    std::atomic<bool> text_capture { false };

private:
    Hooks m_hooks;
    mutable std::mutex m_mutex;
    std::map<std::string, PickerDisplay> m_windows;
    std::map<platform::DisplayId, std::shared_ptr<const platform::RgbaImage>> m_backdrops;
};

// "index.html#area-picker?display=…&displays=…" and, as given, the area drawn in advance (global
// logical units), the purpose and the restored mark.
struct PickerAddress {
    platform::DisplayId display_id = 0;
    std::string displays;
    std::optional<platform::Rect> area;
    std::optional<std::string> purpose;
    bool restored = false;
    // The page draws the display's frozen picture behind the selection ("&backdrop=1").
    bool backdrop = false;
};
std::string picker_address(const PickerAddress& address);

// "screenshot", "scrolling" and "text" pass; anything else is a recording area.
std::optional<std::string> picker_purpose(const std::optional<std::string>& purpose);

std::optional<SelectedArea> remembered_area_for_display(std::optional<platform::DisplayId> id,
    const std::vector<platform::DisplayId>& current, const RememberedAreas& remembered);

// What the pickers show behind the selection. With a compositing manager they are translucent and
// the live screen shows through. Without one they would be black where the page draws nothing, so
// `take` is asked for each display's picture before any picker appears; such pickers open hidden
// and are shown by their page once it has drawn the picture. A display whose picture cannot be
// taken gets a translucent, visible picker.
struct PickerBackdrops {
    bool frozen = false;
    std::function<std::optional<platform::RgbaImage>(const platform::MonitorRecord& display)> take;
};
// From the display server: frozen exactly when no compositing manager runs.
PickerBackdrops screen_backdrops();

// Replaces any open pickers with one per display that has an area. Without `current` and with
// `remembered`, the remembered area of the purpose is drawn, marked restored. Throws "No display
// found" or "Could not open the area picker: " with the host's text.
void open_area_pickers(framework::Application& app, AreaPicker& picker, const std::optional<SelectedArea>& current,
    const std::optional<std::string>& purpose, bool remembered, const PickerBackdrops& backdrops = screen_backdrops());

// Shows and focuses a hidden picker whose page has drawn its picture, keeping the recorder bar above
// it. Any other label, and a picker already shown, change nothing.
void show_ready_picker(framework::Application& app, const AreaPicker& picker, const std::string& label);

// The frozen picture behind the calling picker as a PNG. Throws "Not allowed" when the caller is
// not an open picker, and "This picker has no picture of the screen." when it was opened without one.
std::string area_picker_backdrop(const AreaPicker& picker, const std::string& caller);

// Destroys every recorded picker window; never fails.
void close_area_pickers(framework::Application& app, AreaPicker& picker);

// The cancel of a picker window; from any other window it does nothing.
void close_area_picker(framework::Application& app, AreaPicker& picker, const std::string& caller);

// The confirmed rectangle (logical units of the calling picker's window) fitted into its display:
// shifted by the window's offset from the display origin when that is smaller than the display,
// at least 16 units a side, rounded; the pixel size kept only when both sides are given, each
// within 2 … 16384.
SelectedArea fit_selected_area(const PickerDisplay& display, std::optional<platform::Rect> window_bounds, double x,
    double y, double width, double height, std::optional<uint32_t> pixel_width, std::optional<uint32_t> pixel_height);

// The body of area_selected. Throws "Not allowed" when the caller is not an open picker.
// A text capture's area starts the text capture in the background; any other is announced
// with "area-selected" to every window.
void finish_area_selection(framework::Application& app, AreaPicker& picker, const std::string& caller, double x,
    double y, double width, double height, std::optional<uint32_t> pixel_width, std::optional<uint32_t> pixel_height);

// The frames of other programs' top-level windows of at least 80 x 60, at most 64, logical units.
std::vector<platform::Rect> area_snap_targets();

}
