#pragma once

#include "platform/keyboard_observer.h"

#include <memory>
#include <string>

namespace tovrenic::platform::sim {

// The simulated desktop's keyboard and accessibility service, scripted by tests.
struct SimKeyboardScript {
    // Making an observer or an inspector fails with exactly this text when it is not empty.
    std::string observer_failure;
    std::string inspector_failure;
};

void set_keyboard_script(SimKeyboardScript);

// Queued for the observer, which hands transitions out in order; the queue outlives observers.
void press_key(KeyTransition transition);
// Drops what no observer has taken yet.
void clear_pressed_keys();
// Transitions no observer has taken yet.
size_t pending_key_transitions();
// What the focus inspector answers from now on; Unknown at first.
void set_focused_field(FocusedField field);
// Observers made and not yet destroyed.
int keyboard_observers();

std::unique_ptr<KeyboardObserver> make_keyboard_observer();
std::unique_ptr<FocusInspector> make_focus_inspector();

}
