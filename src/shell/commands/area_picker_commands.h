#pragma once

#include "framework/application.h"
#include "screenshots/area_picker.h"
#include "screenshots/text_capture.h"

#include <filesystem>
#include <memory>

namespace tovrenic::shell {

// The area pickers' state, remembering and reading areas through the capture preferences.
std::shared_ptr<screenshots::AreaPicker> make_area_picker(framework::Application& app);

// The text captures' state: the temporary picture goes into `screenshot_folder`; until the
// one-frame capture is wired in, a capture fails with a sentence.
std::shared_ptr<screenshots::TextCaptures> make_text_captures(std::filesystem::path screenshot_folder);

// Registers the pickers and the text captures, and fills in the capture-text action of the
// shortcuts and tray in the registered screenshot services (registering them when none are).
void register_area_picker_states(framework::Application& app, const std::filesystem::path& screenshot_folder);

}
