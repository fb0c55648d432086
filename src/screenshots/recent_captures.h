#pragma once

#include "core/json.h"
#include "framework/application.h"
#include "library/library.h"
#include "screenshots/capture_stack.h"

#include <string>
#include <string_view>

namespace tovrenic::screenshots {

inline constexpr std::string_view kCaptureGone = "That capture is no longer available";
inline constexpr std::string_view kRecordingWithoutVideo = "The recording has no video";

// The recent captures whose files still exist, newest first; empty without a stack.
std::vector<Capture> recent_captures(framework::Application& app);
core::Json recent_captures_json(framework::Application& app);

// Shows the recent capture as the newest card again, on the display under the pointer. Throws
// "That capture is no longer available" or what push_capture throws.
void reopen_capture_card(framework::Application& app, const std::string& id);

// A new capture of the project's file: its title, size and duration (the published export's for
// every kind but studio), its thumbnail when that file exists. Throws the library's texts.
Capture project_capture(
    const library::Library& library, const std::string& project_id, const std::string& path, CaptureKind kind);

// A quick recording's card: kind gif only for exactly "gif", otherwise video.
void show_recording_card(framework::Application& app, const library::Library& library, const std::string& project_id,
    const std::string& path, const std::string& kind);
// The card of the project's screen recording; "The recording has no video" without one.
void show_project_card(framework::Application& app, const library::Library& library, const std::string& project_id);

}
