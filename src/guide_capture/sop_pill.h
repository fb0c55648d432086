#pragma once

#include "framework/application.h"

#include <string_view>

namespace tovrenic::guide_capture {

inline constexpr std::string_view kSopPillLabel = "sop-pill";

// Shows the capture controls: 400 x 56 compact, 380 x 330 with an error (created focused).
// An open pill is resized and shown in place. Throws "Could not show the SOP controls: ...".
void show_sop_pill(framework::Application& app, bool error_layout);
void close_sop_pill(framework::Application& app);

}
