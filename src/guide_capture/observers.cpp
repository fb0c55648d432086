/*
 * Runs the two observer threads of a capture, which turn mouse buttons and changes of the focused
 * text into StepInput records. Both send through ObserverShared, which also holds the stop, paused
 * and frame_wanted flags they check. The mouse side listens to a pointer observer or, failing
 * that, samples the buttons; both ways end in the same press and release handlers. The typing side
 * reads no keys: it compares successive readings of the focused text and sends the difference as
 * key inputs.
 */
#include "guide_capture/capture_session.h"

#include "platform/pointer_buttons.h"
#include "platform/pointer_observer.h"

#include <cstdio>
#include <thread>

namespace tovrenic::guide_capture {

namespace {

// Which buttons went down without a step input (over one of our windows, or while paused): their
// releases are dropped too, so a press on the pill never finishes a drag of the last click.
struct DroppedPresses {
    bool button[2] = { false, false };
};

void on_mouse_down(ObserverShared& shared, const CapturePlatform& platform, DroppedPresses& dropped, double x, double y,
    uint8_t button)
{
    // There are two slots, so the button number is reduced to its lowest bit. Each press sets its
    // slot anew, which clears what an earlier press without a release left there.
    bool& drop = dropped.button[button & 1];
    drop = shared.paused || (platform.own_window_at && platform.own_window_at(int32_t(x), int32_t(y)));
    if (drop)
        return;
    StepInput input;
    input.kind = StepInput::Kind::MouseDown;
    input.seen_at = Clock::now();
    // The frames are taken here and travel with the input, because by the time the step is built
    // the click may have changed the screen.
    input.frames = shared.snapshot_at(x, y);
    input.x = x;
    input.y = y;
    input.button = button;
    shared.send(std::move(input));
}

void on_mouse_up(ObserverShared& shared, DroppedPresses& dropped, double x, double y, uint8_t button)
{
    // The mark is cleared before any return, so it covers exactly one release. A release during a
    // pause is dropped even when its press was sent.
    bool& drop = dropped.button[button & 1];
    bool dropped_press = drop;
    drop = false;
    if (dropped_press || shared.paused)
        return;
    StepInput input;
    input.kind = StepInput::Kind::MouseUp;
    input.seen_at = Clock::now();
    input.x = x;
    input.y = y;
    shared.send(std::move(input));
}

// Without button events, the button states are sampled every 4 ms.
void poll_buttons(ObserverShared& shared, const CapturePlatform& platform)
{
    bool was_down[2] = { false, false };
    DroppedPresses dropped;
    while (!shared.stop) {
        auto buttons = platform::pointer_buttons();
        auto cursor = platform.cursor_position ? platform.cursor_position() : std::nullopt;
        // If either reading fails, was_down stays as it is, and a change is still noticed at the
        // next sample that succeeds.
        if (buttons && cursor) {
            bool down[2] = { buttons->primary, buttons->secondary };
            for (uint8_t button = 0; button < 2; ++button) {
                if (down[button] && !was_down[button])
                    on_mouse_down(shared, platform, dropped, cursor->x, cursor->y, button);
                else if (!down[button] && was_down[button])
                    on_mouse_up(shared, dropped, cursor->x, cursor->y, button);
                was_down[button] = down[button];
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

// Sends one key input. If a frame is wanted, the first input of a batch carries it and the request
// is then cleared, so one burst of changes does not take a picture per character. The request is
// cleared during a pause as well.
void send_typing_update(ObserverShared& shared, bool& first_of_batch, uint16_t key_code, std::optional<std::string> text)
{
    if (!shared.paused) {
        StepInput input;
        input.kind = StepInput::Kind::Key;
        input.seen_at = Clock::now();
        if (shared.frame_wanted)
            input.frames = shared.snapshot_all();
        input.key_code = key_code;
        input.text = std::move(text);
        shared.send(std::move(input));
    }
    if (first_of_batch) {
        shared.frame_wanted = false;
        first_of_batch = false;
    }
}

}

void run_mouse_observer(std::shared_ptr<ObserverShared> shared, const CapturePlatform& platform,
    std::shared_ptr<core::Channel<bool>> ready)
{
    std::unique_ptr<platform::PointerObserver> observer;
    try {
        if (platform.pointer_observer)
            observer = platform.pointer_observer();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[sop] could not hook the mouse (%s); polling it instead\n", error.what());
    }
    // Sent whether or not the hook worked, since start waits for this signal before it goes on.
    ready->send(true);
    if (!observer)
        return poll_buttons(*shared, platform);
    DroppedPresses dropped;
    while (!shared->stop) {
        // The time limit lets the loop notice the stop flag within about 50 ms when the mouse is
        // idle.
        auto event = observer->next(std::chrono::milliseconds(50));
        if (!event)
            continue;
        if (event->down)
            on_mouse_down(*shared, platform, dropped, event->x, event->y, event->button);
        else
            on_mouse_up(*shared, dropped, event->x, event->y, event->button);
    }
}

void run_typing_follower(std::shared_ptr<ObserverShared> shared, const CapturePlatform& platform)
{
    std::unique_ptr<platform::FocusedTextReader> reader;
    try {
        if (platform.focused_text_reader)
            reader = platform.focused_text_reader();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[sop] typing cannot be followed: %s\n", error.what());
    }
    if (!reader)
        return;
    std::optional<platform::FocusedText> baseline;
    while (!shared->stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        // Forgetting the text during a pause keeps what was typed meanwhile out of the capture:
        // the first reading afterwards only sets a new baseline.
        if (shared->paused) {
            baseline.reset();
            continue;
        }
        auto candidate = reader->read();
        // Text already in a field when it gains focus was not typed now, so a first reading or
        // another element sends nothing.
        if (!candidate || !baseline || baseline->element != candidate->element) {
            baseline = std::move(candidate);
            continue;
        }
        if (baseline->text == candidate->text)
            continue;
        // Removals go out before insertions, so replaying them in order gives the new text. Two
        // removed and one inserted character make three inputs: two backspaces, then one text key.
        auto change = text_change(baseline->text, candidate->text);
        bool first_of_batch = true;
        for (size_t i = 0; i < change.removed; ++i)
            send_typing_update(*shared, first_of_batch, kBackspaceKey, std::nullopt);
        for (auto& character : change.inserted)
            send_typing_update(*shared, first_of_batch, kTextKey, std::move(character));
        baseline->text = std::move(candidate->text);
    }
}

}
