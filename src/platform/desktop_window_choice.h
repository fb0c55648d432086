#pragma once

#include "platform/window.h"

namespace tovrenic::platform {

// The window id that stands for a window of another program which the desktop's own dialog lets
// the person choose when the capture starts (the ScreenCast portal of a Wayland session). No window
// of the window list has it: 0 is no window on X11.
inline constexpr WindowId kWindowChosenByDesktop = 0;

// Whether a capture of window `id` is a window chosen in the desktop's dialog: in a Wayland session,
// the id kWindowChosenByDesktop.
bool chosen_by_desktop(WindowId id);

// Whether this desktop's portal shares single windows (GNOME's and KDE's do, the wlroots portal
// does not), so a window of a Wayland program can be chosen in its dialog. Asked once.
bool desktop_chooses_windows();

// Forgets which window the desktop's dialog chose last, so that the next window chosen by the
// desktop is asked for in its dialog again.
void forget_window_chosen_by_desktop();

}
