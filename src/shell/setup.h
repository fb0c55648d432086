#pragma once

#include "framework/application.h"

namespace tovrenic::shell {

// Runs once on the main thread when the event loop is ready; a throw ends start-up.
void setup_app(framework::Application& app);

}
