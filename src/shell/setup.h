#pragma once

#include "framework/application.h"
#include "screenshots/screenshot_folder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::shell {

// Where the window list keeps its thumbnails: the cache folder's "window-previews".
struct WindowPreviewsDir {
    std::filesystem::path path;
};

using screenshots::ScreenshotDir;

// Sent to the recorder bar with { projectId, message } when the screen capture of a running
// recording starts failing.
inline constexpr std::string_view kCaptureProblemEvent = "recording-capture-problem";
// A recording start waits on the desktop's screen-sharing dialog.
inline constexpr std::string_view kStartAwaitsDialogEvent = "recording-start-awaits-dialog";

// The folders setup works with; each throws when the system cannot give it.
std::filesystem::path library_root_folder();
// The roaming settings folder, the local data folder and the cache folder (what the program can
// make again), each followed by the identifier.
std::filesystem::path settings_folder(const framework::Application& app);
std::filesystem::path local_data_folder(const framework::Application& app);
std::filesystem::path cache_folder(const framework::Application& app);

// The page may talk to the cloud addresses of these settings (the web app, and the database over
// https and its WebSocket sync); called at start and after every save. Addresses Settings accepts
// are allowed from the start anyway, so a save never needs a page to reload.
void follow_cloud_addresses(framework::Application& app, const std::string& web_url, const std::string& convex_url);

// Runs once on the main thread when the event loop is ready; a throw ends start-up with its text.
// Settles what the last run left unfinished, opens the library to the page, registers every state
// object in order and wires deep links (from `arguments`, the program path first), the main
// window's close guard, the tray, the recorder bar, the shortcuts and the update loop.
void setup_app(framework::Application& app, const std::vector<std::string>& arguments);

// A later start's command line (the program path first), handed to this running copy: its link
// opens in the main window; without one the main window comes to the front. On the main thread.
void open_later_start(framework::Application& app, const std::vector<std::string>& arguments);

}
