#pragma once

#include <optional>
#include <utility>

namespace tovrenic::platform {

// The pointer as a running screen cast reports it beside its pictures (the desktop portal's cursor
// metadata), for desktops where the program cannot read it otherwise: Xwayland sees the pointer only
// over X11 windows. Positions are in logical desktop units.
class StreamPointer {
public:
    // A capture whose stream reports the pointer starts and ends its reports; while any does, its
    // positions are the pointer's.
    static void begin();
    static void end();
    static void report(double x, double y);
    // The last reported position while a stream reports the pointer and has reported one; none
    // otherwise.
    static std::optional<std::pair<double, double>> position();
};

// Where the pointer is, for the cursor track of a recording: from the screen cast where it reports
// the pointer, otherwise from the display server (cursor_position_logical).
std::optional<std::pair<double, double>> recording_pointer_position();

}
