#pragma once

namespace tovrenic::platform {

// True while a compositing manager runs on the default screen: on X11, while some client owns the
// _NET_WM_CM_S<screen> selection. Without one, transparent windows show black where they draw
// nothing, so overlays draw a frozen picture of the screen or only their outlines instead. False when
// no display server can be reached.
bool compositing_manager_running();

}
