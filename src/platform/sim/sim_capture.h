#pragma once

#include "platform/frame_capture.h"
#include "platform/pointer_buttons.h"

#include <chrono>
#include <optional>
#include <string>

namespace tovrenic::platform::sim {

// How the next simulated captures behave.
struct SimCaptureScript {
    // Starting fails with exactly this text when it is not empty.
    std::string start_failure;
    // Starting takes this long, as a slow display server would.
    std::chrono::milliseconds start_delay { 0 };
    // Starting first shows a screen-sharing dialog that stays open this long, as a Wayland
    // desktop's portal does; a stop request of the start's wait closes it.
    std::chrono::milliseconds dialog { 0 };
    // False: the capture runs but never delivers a picture.
    bool deliver_frames = true;
    // Errors reported before the first picture (each on one attempt).
    int errors_before_first_frame = 0;
    std::string error_text = "The display server refused the picture";
    // After this many pictures the capture reports errors instead, until `recovers_after` failed attempts.
    std::optional<int> fail_after_frames;
    std::optional<int> recovers_after;
    // Each picture waits until the one before it was taken, and its red byte counts the pictures
    // (1 for the first), as a capture whose reader always keeps up.
    bool paced_by_reads = false;
    // The colour of every picture, as B, G, R, A bytes.
    uint8_t blue = 0x30;
    uint8_t green = 0x60;
    uint8_t red = 0x90;
};

void set_capture_script(SimCaptureScript);
SimCaptureScript capture_script();

// What the last simulated capture was told.
struct SimCaptureRecord {
    PixelSize size;
    uint32_t fps = 0;
    std::vector<WindowId> hidden_windows;
    bool running = false;
};
SimCaptureRecord last_capture();

std::unique_ptr<FrameCapture> start_frame_capture(
    const CaptureTarget& target, PixelSize size, uint32_t fps, const DialogWait& wait = {});

void set_pointer_buttons(std::optional<PointerButtons>);
std::optional<PointerButtons> pointer_buttons();

}
