#pragma once

#include "framework/app_context.h"

namespace tovrenic::config {

// The whole build-time configuration, assembled once at start-up: identity, the main window,
// security settings, the embedded page and the permission set.
framework::AppContext generate_context();

framework::WindowAttributes main_window_definition();

}
