/*
 * Answers display and window queries from one scripted desktop kept in memory. The first read
 * builds it from the JSON file named by the environment or from built-in values, unless
 * set_sim_desktop has already supplied one. Each server method works on a fresh copy taken under
 * the mutex, so one answer is consistent in itself while two calls may see different desktops.
 * Changing a copy has no effect until it is handed back to set_sim_desktop.
 */
#include "platform/sim/sim_desktop.h"

#include "core/app_error.h"
#include "core/strict_json.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tovrenic::platform {

namespace {

SimDesktop default_desktop()
{
    SimDesktop desktop;
    desktop.displays.push_back({ 65537, "SIM-1", { 0, 0, 1920, 1080 }, 1.0, true, true });
    // Bounds are edges, not sizes: left 1920 and right 4480 make this display 2560 wide, and it
    // starts where the first one ends.
    desktop.displays.push_back({ 65538, "SIM-2", { 1920, 0, 4480, 1440 }, 1.5, false, false });
    desktop.cursor = PixelPoint { 960, 540 };
    return desktop;
}

// Turns position and size into edges: x 100 with width 300 gives left 100 and right 400. The four
// keys have no defaults, unlike most other fields.
PixelRect rect_from_json(const core::Json& json)
{
    int32_t x = json.at("x").get<int32_t>();
    int32_t y = json.at("y").get<int32_t>();
    return { x, y, x + json.at("width").get<int32_t>(), y + json.at("height").get<int32_t>() };
}

SimDesktop initial_desktop()
{
    const char* path = std::getenv("TOVRENIC_SIM_DESKTOP");
    // An empty variable counts as unset.
    if (!path || !*path)
        return default_desktop();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // A file that could not be opened leaves the stream in a failed state, which is tested here
    // after the copy.
    if (!file)
        throw core::AppError(std::string("Could not read the scripted desktop ") + path + ".");
    try {
        return sim_desktop_from_json(core::read_json_value(text.str()));
    } catch (const core::JsonReadError& error) {
        throw core::AppError(std::string("The scripted desktop ") + path + " is not JSON: " + error.what() + ".");
    }
}

struct State {
    std::mutex mutex;
    // Empty until the first read or set. A desktop set before any read means the environment
    // variable is never looked at.
    std::optional<SimDesktop> desktop;
};

State& state()
{
    static State state;
    return state;
}

// The result points into the given desktop and is valid only as long as that object lives and its
// window list is unchanged. With duplicate ids the first, topmost window wins.
const SimWindow* find_window(const SimDesktop& desktop, WindowId id)
{
    for (auto& window : desktop.windows) {
        if (window.id == id)
            return &window;
    }
    return nullptr;
}

// The products are cut to one byte, so id 3 gives B 111, G 17 (273 - 256) and R 159, and ids 256
// apart look alike. Widening to size_t before multiplying keeps the byte count from overflowing 32
// bits.
BgraImage solid_picture(WindowId id, uint32_t width, uint32_t height)
{
    BgraImage image { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = uint8_t(id * 37);
        image.pixels[i + 1] = uint8_t(id * 91);
        image.pixels[i + 2] = uint8_t(id * 53);
        image.pixels[i + 3] = 255;
    }
    return image;
}

class SimDisplayServer final : public DisplayServer {
public:
    std::vector<MonitorRecord> monitors() override
    {
        std::vector<MonitorRecord> records;
        // The range is a member of the returned copy, which keeps that whole copy alive until the
        // loop ends.
        for (auto& display : sim_desktop().displays) {
            auto& b = display.bounds;
            records.push_back({ display.id, display.name, b.left, b.top, b.right, b.bottom, display.scale,
                display.primary, display.builtin });
        }
        return records;
    }

    std::optional<PixelPoint> cursor_position() override { return sim_desktop().cursor; }
};

class SimWindowServer final : public WindowServer {
public:
    std::vector<WindowId> top_level_windows() override
    {
        std::vector<WindowId> ids;
        for (auto& window : sim_desktop().windows)
            ids.push_back(window.id);
        return ids;
    }

    bool is_window(WindowId id) override { return with_window(id, false, [](auto&) { return true; }); }

    std::string window_title(WindowId id) override
    {
        // Cleaned on each read, so the script itself keeps the raw title.
        return with_window(id, std::string(), [](const SimWindow& window) { return clean_window_title(window.title); });
    }

    std::optional<PixelRect> window_frame_bounds(WindowId id) override
    {
        return with_window(id, std::optional<PixelRect>(), [](const SimWindow& window) {
            return std::optional<PixelRect>(window.frame);
        });
    }

    WindowTraits window_traits(WindowId id) override
    {
        return with_window(id, WindowTraits(), [](const SimWindow& window) { return window.traits; });
    }

    std::string window_app_name(WindowId id) override
    {
        return with_window(id, std::string(), [](const SimWindow& window) { return window.app_name; });
    }

    std::optional<WindowPicture> window_picture(WindowId id, uint64_t max_pixels) override
    {
        return with_window(id, std::optional<WindowPicture>(), [&](const SimWindow& window) {
            // A typed empty value, because all returns of the lambda must have the same type and
            // std::nullopt would not.
            std::optional<WindowPicture> none;
            if (window.picture_fails)
                return none;
            PixelRect rect = window.outer.value_or(window.frame);
            // At least 1 each way, so an empty or inverted rectangle still yields a one-pixel
            // picture.
            uint32_t width = std::max(rect.right - rect.left, 1);
            uint32_t height = std::max(rect.bottom - rect.top, 1);
            // Multiplied in 64 bits to avoid overflow. A 1920 x 1080 window needs 2,073,600
            // pixels: that exact limit is enough, one less gives no picture.
            if (uint64_t(width) * height > max_pixels)
                return none;
            if (window.picture)
                return std::optional<WindowPicture>({ rect, *window.picture });
            return std::optional<WindowPicture>({ rect, solid_picture(window.id, width, height) });
        });
    }

private:
    // Runs `read` on a private copy after the mutex is free, or returns `missing` for an unknown
    // id. The copy dies on return, so `read` must give back a value, never a reference or pointer
    // into the window.
    template<typename T, typename F>
    T with_window(WindowId id, T missing, F&& read)
    {
        auto desktop = sim_desktop();
        auto* window = find_window(desktop, id);
        return window ? read(*window) : missing;
    }
};

}

SimDesktop sim_desktop()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Loading under the lock lets one thread build the desktop while others wait. If loading
    // throws, the desktop stays empty and the next call tries again. The loader must not call
    // sim_desktop(), since this mutex cannot be locked twice.
    if (!s.desktop)
        s.desktop = initial_desktop();
    return *s.desktop;
}

void set_sim_desktop(SimDesktop desktop)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.desktop = std::move(desktop);
}

// Only builds a desktop; the caller has to install it. Ids and rectangles are required, the rest
// has defaults. Windows keep their order in the file, and get neither an outer rectangle nor a
// picture, so they draw in the colour of their id.
SimDesktop sim_desktop_from_json(const core::Json& json)
{
    SimDesktop desktop;
    for (auto& item : json.value("displays", core::Json::array())) {
        desktop.displays.push_back({ item.at("id").get<DisplayId>(), item.value("name", ""), rect_from_json(item),
            item.value("scale", 1.0), item.value("primary", false), item.value("builtin", false) });
    }
    // A null cursor means the same as a missing one: no pointer position.
    if (json.contains("cursor") && !json["cursor"].is_null())
        desktop.cursor = PixelPoint { json["cursor"].at("x").get<int32_t>(), json["cursor"].at("y").get<int32_t>() };
    for (auto& item : json.value("windows", core::Json::array())) {
        SimWindow window;
        window.id = item.at("id").get<WindowId>();
        window.title = item.value("title", "");
        window.app_name = item.value("appName", "");
        window.frame = rect_from_json(item);
        window.traits.visible = item.value("visible", true);
        window.traits.minimized = item.value("minimized", false);
        window.traits.tool_window = item.value("toolWindow", false);
        window.traits.owned = item.value("owned", false);
        window.traits.own_process = item.value("ownProcess", false);
        desktop.windows.push_back(std::move(window));
    }
    desktop.compositor = json.value("compositor", true);
    return desktop;
}

DisplayServer& sim_display_server()
{
    static SimDisplayServer server;
    return server;
}

WindowServer& sim_window_server()
{
    static SimWindowServer server;
    return server;
}

}
