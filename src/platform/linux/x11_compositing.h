/*
 * Tells whether a compositing manager owns the default screen's selection.
 */
#pragma once

namespace tovrenic::platform {

bool x11_compositing_manager_running();

}
