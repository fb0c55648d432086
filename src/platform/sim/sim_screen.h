#pragma once

#include "platform/screen_reader.h"

#include <functional>
#include <string>

namespace tovrenic::platform::sim {

// Answers every read of a simulated screenshot capture; none is a read that got no picture.
using ScreenScript = std::function<std::optional<RgbaImage>(const ScreenReadTarget&)>;

// Without a script every read is a grey picture of the rectangle, or of the window's frame size.
void set_screen_script(ScreenScript script);
// Opening a reader fails with exactly this text when it is not empty.
void set_screen_start_failure(std::string text);

// What the simulated captures and synthetic input were asked to do since the last reset.
struct SimScreenRecord {
    std::vector<ScreenReadTarget> opened;
    int open_readers = 0;
    int wheel_notches = 0;
    std::vector<PixelPoint> pointer_moves;
};
SimScreenRecord screen_record();
// Also forgets the script and the start failure.
void reset_screen_record();

std::unique_ptr<ScreenReader> open_screen_reader(const ScreenReadTarget& target);
bool send_wheel_notch_down();
// Moves the scripted desktop's pointer too.
bool move_pointer(PixelPoint point);

}
