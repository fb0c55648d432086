#pragma once

#include "platform/display.h"
#include "screenshots/scroll_stitcher.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrenic::screenshots {

inline constexpr const char* kScrollControlsLabel = "scroll-capture";
inline constexpr const char* kScrollProgressEvent = "scroll-capture-progress";
inline constexpr double kScrollControlsWidth = 480;
inline constexpr double kScrollControlsHeight = 64;

// The running scrolling capture.
struct ScrollSession {
    // The source's display; none for a window. It becomes the capture card's display.
    std::optional<platform::DisplayId> display_id;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> auto_scroll;
    ScrollThread thread;
    // Once a Done has stopped the thread: what it stitched, kept while it is not saved yet.
    std::optional<Stitcher> stitched;
};

// A stitched image written into the screenshot folder.
struct StitchedScreenshot {
    std::filesystem::path path;
    std::string file_name;
    uint32_t width = 0;
    uint32_t height = 0;
};

// What finishing a capture needs of the screenshot folder and the capture stack; start-up wires them.
struct ScrollCaptureServices {
    // Writes a new screenshot through `write` (handed the path to write) and gives it a free name in
    // the folder for the name the user gave (empty: the default name): the path and its file name.
    std::function<std::pair<std::filesystem::path, std::string>(const std::filesystem::path& folder,
        const std::string& name, const std::function<void(const std::filesystem::path&)>& write)>
        save_new_screenshot;
    // Shows the new screenshot as a card; throws its failure.
    std::function<void(const StitchedScreenshot& screenshot, std::optional<platform::DisplayId> display_id)>
        push_screenshot_card;
};

// The one scrolling capture of the process, and the stopped ones whose threads are still ending.
class ScrollCaptures {
public:
    ScrollCaptures() = default;
    // Joins every thread still ending.
    ~ScrollCaptures();
    ScrollCaptures(const ScrollCaptures&) = delete;
    ScrollCaptures& operator=(const ScrollCaptures&) = delete;

    // Moves the running session out, leaving none.
    std::optional<ScrollSession> take_scroll_session();
    void store(ScrollSession session);
    // Stores the session only when no capture is running (a Done that failed, while a newer
    // capture may have started during its save); false, and `session` left as it was, otherwise.
    bool store_unless_running(ScrollSession& session);
    bool running() const;
    // Throws "No scrolling capture is running".
    void set_auto(bool enabled);
    // Sets the session's stop flag and keeps its thread until it has ended; its image is discarded.
    void release(std::optional<ScrollSession> session);

    ScrollCaptureServices services;

private:
    void join_ended_locked();

    mutable std::mutex m_mutex;
    std::optional<ScrollSession> m_session;
    std::vector<ScrollThread> m_released;
};

// The controls' top-left corner, logical units: centred on the target rectangle below it, else above
// it, else inside near its bottom edge, keeping 8 units from the sides of the placement bounds.
platform::Rect scroll_controls_rect(const platform::Rect& target, const platform::Rect& bounds);

// Stops the capture, then writes the stitched image under a free name in the folder (created when
// missing) and pushes its card. Throws "Nothing was captured", with `session.stitched` left empty;
// or the folder's error or the PNG writer's, with the stitched image kept in `session.stitched` for
// another try. A card that cannot be shown is only logged: the screenshot is saved.
StitchedScreenshot save_scroll_capture(const ScrollCaptureServices& services, const std::filesystem::path& folder,
    const std::string& name, ScrollSession& session);

}
