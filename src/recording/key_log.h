#pragma once

#include "platform/keyboard_observer.h"
#include "recording/key_labels.h"
#include "recording/keystroke_settings.h"
#include "recording/recording_clock.h"
#include "recording/result_thread.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::recording {

inline constexpr size_t kRawKeyCapacity = 4'096;
inline constexpr size_t kMostKeyEvents = 20'000;

struct KeyEvent {
    std::string label;
    // Milliseconds from the recording start instant to the moment the press was handled.
    uint64_t t_ms = 0;
    KeyLabelKind kind = KeyLabelKind::Shortcut;

    bool operator==(const KeyEvent&) const = default;
};

struct KeyLogData {
    // Start of the password-field stretch in progress.
    std::optional<uint64_t> open_secure_start;
    std::vector<KeyEvent> events;
    // Closed stretches (start, end), in the order they closed.
    std::vector<std::array<uint64_t, 2>> secure_input;
    // Presses handled so far, whether or not they gave an event.
    uint64_t presses = 0;
};

// Shared by the session's key log handle and the key log's two threads.
struct KeyLogShared {
    KeyLogShared(Instant started_at, CaptureMode capture)
        : started_at(started_at)
        , capture(capture)
    {
    }

    const Instant started_at;
    const CaptureMode capture;
    std::mutex mutex; // over `data`
    KeyLogData data;
    std::atomic<bool> paused { false };
    std::atomic<bool> stop { false };
};

// One new key press, from "key-log" to "key-log-focus".
struct RawKey {
    ModifierFlags modifiers = 0;
    uint32_t keycode = 0;
    uint32_t keysym = 0;
    std::optional<std::string> text;
    std::optional<std::string> base;
};

// Turns the observer's key transitions into new presses: a key held down (and repeated) counts
// once, modifier and lock keys alone never, and each press carries the modifiers the system
// reports together with those this filter has seen go down.
class KeyPressFilter {
public:
    std::optional<RawKey> take(const platform::KeyTransition& transition);

private:
    std::bitset<256> m_down;
    std::array<ModifierFlags, 256> m_held {};
};

// What one press shows: a shortcut while Ctrl, Alt or the Windows key is held (AltGr typing a
// character is typing, not a shortcut), else in "all" mode the key's name or its character.
std::optional<KeyLabel> key_event_label(const RawKey& key, CaptureMode capture);

// The bookkeeping of one handled press at `t_ms`: password-field stretches open at the first press
// in such a field and close at the first press outside it; such presses, presses while paused and
// presses beyond the bound yield no event. Unknown focus counts as a password field in "all" mode.
void note_press(KeyLogShared& shared, const RawKey& key, platform::FocusedField focus, uint64_t t_ms);

// The "key-log" thread with its "key-log-focus" thread, running for one recording. Only one key log
// runs at a time in the process. Destroying the handle stops the key log and waits for it.
class KeyLogHandle {
public:
    // None when the key log could not start (the reason is written to standard error).
    static std::unique_ptr<KeyLogHandle> start(Instant started_at, CaptureMode capture, KeyStyle style);
    ~KeyLogHandle();

    KeyLogShared& shared() { return *m_shared; }
    const KeyStyle& style() const { return m_style; }
    void set_paused(bool paused) { m_shared->paused.store(paused, std::memory_order_relaxed); }
    // Sets the stop flag and waits for "key-log"; presses already noted are still handled.
    void stop();

private:
    KeyLogHandle(std::shared_ptr<KeyLogShared> shared, ResultThread<void> thread, KeyStyle style);

    std::shared_ptr<KeyLogShared> m_shared;
    ResultThread<void> m_thread;
    KeyStyle m_style;
};

// The contents of keys.json.
struct KeyLog {
    uint32_t version = 1;
    CaptureMode capture = CaptureMode::Off;
    KeyStyle style;
    std::vector<KeyEvent> events;
    std::vector<std::array<uint64_t, 2>> secure_input;
};

// Stops the key log, closes a stretch still open at the stop, and takes what it logged, moved onto
// a time line that starts `offset_ms` later.
KeyLog finish_key_log(KeyLogHandle& handle, uint64_t offset_ms);

// Drops what lies before `offset_ms` and counts the rest from there; a stretch that began before
// it starts at 0.
void shift_key_log(KeyLog& log, uint64_t offset_ms);

// Compact; events as {"tMs","kind","label"}, stretches as [start, end].
std::string key_log_json(const KeyLog& log);

}
