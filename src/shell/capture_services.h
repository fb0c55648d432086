#pragma once

#include "framework/application.h"
#include "shell/tray_menu.h"

#include <functional>
#include <string>
#include <vector>

namespace tovrenic::shell {

// What screenshots and text capture offer the shortcuts and the tray, registered as application
// state by that part of the program. Until it is there (or for a member left empty), the
// text-capture action does nothing, the tray lists no recent captures and picking one does nothing.
struct ScreenshotServices {
    // Opens the area pickers for a text capture; throws AppError.
    std::function<void(framework::Application&)> start_text_capture;
    // Newest first, at most five, only captures whose file still exists.
    std::function<std::vector<RecentCaptureEntry>(framework::Application&)> recent_captures_snapshot;
    // Shows the capture as a card again; throws AppError ("That capture is no longer available").
    std::function<void(framework::Application&, const std::string& id)> reopen_capture_card;
};

// What guide capture offers the capture-sop action, registered as application state by guide
// capture. Until it is there (or while a member is empty), the action does nothing.
struct GuideCaptureServices {
    std::function<bool(framework::Application&)> sop_capture_active;
    // Starts a guide capture on the calling thread; throws AppError with the text for the user.
    std::function<void(framework::Application&)> start_capture_session;
    // Shows a failed start in the guide-capture pill.
    std::function<void(framework::Application&, const std::string& error)> report_capture_start_error;
    // Finishes the running guide capture; called on a thread of its own. Throws AppError.
    std::function<void(framework::Application&)> finish_capture_flow;
};

}
