#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tovrenic::platform {

// A press or release of the left (0) or right (1) button anywhere on the desktop, with the pointer's
// position in screen pixels at that moment.
struct PointerButtonEvent {
    bool down = false;
    uint8_t button = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// Watches the mouse buttons of the whole desktop, never taking a click.
class PointerObserver {
public:
    virtual ~PointerObserver() = default;
    // Waits at most `timeout`; none when nothing happened meanwhile.
    virtual std::optional<PointerButtonEvent> next(std::chrono::milliseconds timeout) = 0;
};

// Throws AppError naming what failed (no display, no XInput2). Belongs to the thread that made it.
std::unique_ptr<PointerObserver> make_pointer_observer();

}
