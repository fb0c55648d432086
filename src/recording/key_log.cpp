/*
 * Logs the key presses of one recording on two threads and turns the log into JSON. The "key-log"
 * thread polls the keyboard observer, filters its transitions down to new presses and queues them.
 * The "key-log-focus" thread takes each press, asks which kind of field has the focus, and notes
 * an event or a password-field stretch under the shared mutex. Starting blocks until both threads
 * have answered. The stop flag ends the first thread, which closes the queue and thereby ends the
 * second, and finish_key_log then collects the data.
 */
#include "recording/key_log.h"

#include "core/channel.h"
#include "core/json.h"

#include <cstdio>

namespace tovrenic::recording {

namespace {

using RawKeyChannel = core::Channel<RawKey>;
using StartChannel = core::Channel<bool>;

// The longest wait for a transition before the loop reads the stop flag again, so a quiet keyboard
// delays a stop by about this much.
constexpr auto kObserverWake = std::chrono::milliseconds(100);
// How long a stopping key log lets the focus thread work off the queue before it leaves that
// thread to finish alone.
constexpr auto kFocusThreadWait = std::chrono::seconds(2);

// At most one key log observes the keyboard at a time.
class KeyboardClaim {
public:
    // A refused claim leaves m_held false, so the destructor of the loser does not release the
    // claim of the log that is running.
    bool take()
    {
        std::lock_guard lock(s_mutex);
        if (s_claimed)
            return false;
        s_claimed = true;
        m_held = true;
        return true;
    }
    ~KeyboardClaim()
    {
        if (!m_held)
            return;
        std::lock_guard lock(s_mutex);
        s_claimed = false;
    }

private:
    bool m_held = false;
    static inline std::mutex s_mutex;
    static inline bool s_claimed = false;
};

void report(const char* what)
{
    std::fprintf(stderr, "tovrenic: recording without a keystroke log: %s\n", what);
}

// Sends one start answer before it touches the queue, since run_key_hook waits for it. The
// inspector is created and used on this thread alone. The loop ends when the closed queue has
// nothing more to give.
void run_key_log_focus(
    std::shared_ptr<RawKeyChannel> presses, std::shared_ptr<StartChannel> started, std::shared_ptr<KeyLogShared> shared)
{
    std::unique_ptr<platform::FocusInspector> inspector;
    try {
        inspector = platform::make_focus_inspector();
    } catch (const std::exception& error) {
        report(error.what());
        started->send(false);
        return;
    }
    started->send(true);
    while (auto key = presses->receive()) {
        auto focus = inspector->focused_field();
        // Read after the focus query, so a slow query moves the time of the press later.
        uint64_t t = whole_ms_between(shared->started_at, monotonic_now());
        note_press(*shared, *key, focus, t);
    }
}

// Drops a std::exception that the join passes on. The handle's destructor reaches this through
// stop(), and an exception leaving a destructor would end the process.
void join_quietly(ResultThread<void>& thread)
{
    try {
        thread.join();
    } catch (const std::exception&) {
    }
}

// Brings up the focus thread, the claim and the observer in that order, and answers on `reply`
// once: false on each early exit, true when the observer exists. KeyLogHandle::start blocks on
// that answer, so a new exit path must send one too.
void run_key_hook(std::shared_ptr<StartChannel> reply, std::shared_ptr<KeyLogShared> shared)
{
    auto presses = std::make_shared<RawKeyChannel>(kRawKeyCapacity);
    auto focus_started = std::make_shared<StartChannel>();
    ResultThread<void> focus;
    try {
        focus = ResultThread<void>::start(
            "key-log-focus", [presses, focus_started, shared] { run_key_log_focus(presses, focus_started, shared); });
    } catch (const std::system_error& error) {
        report(error.what());
        reply->send(false);
        return;
    }
    // Closes the queue before joining: a focus thread that has started sits in receive(), and the
    // join would otherwise wait for it forever.
    auto fail = [&] {
        presses->close();
        join_quietly(focus);
        reply->send(false);
    };
    if (focus_started->receive() != std::optional<bool>(true))
        return fail();

    // Declared before the observer so that it is destroyed after it: the next key log can claim
    // the keyboard only once this observer is gone.
    KeyboardClaim claim;
    if (!claim.take()) {
        report("another recording's keystroke log is running");
        return fail();
    }
    std::unique_ptr<platform::KeyboardObserver> observer;
    try {
        observer = platform::make_keyboard_observer();
    } catch (const std::exception& error) {
        report(error.what());
        return fail();
    }
    reply->send(true);

    KeyPressFilter filter;
    while (!shared->stop.load()) {
        auto transition = observer->next(kObserverWake);
        if (!transition)
            continue;
        // A full queue drops the press rather than hold up the keyboard's events.
        if (auto key = filter.take(*transition))
            presses->send(std::move(*key));
    }
    // The observer goes first, so no keys are observed while the queue is being emptied.
    observer.reset();
    presses->close();
    // A focus query can outlast the wait. The thread holds its own shared pointers to the queue
    // and the log, so it may outlive this function and the handle.
    if (focus.wait_for(kFocusThreadWait))
        join_quietly(focus);
    else
        keep_until_ended(std::move(focus));
}

void append_event(core::Json& events, const KeyEvent& event)
{
    core::Json json = core::Json::object();
    json["tMs"] = event.t_ms;
    json["kind"] = key_label_kind_name(event.kind);
    json["label"] = event.label;
    events.push_back(std::move(json));
}

}

// Keeps its state per keycode, which must fit the 256 entries of both tables. Because each held
// modifier has its own slot, releasing the left Ctrl key while the right one is down still leaves
// Ctrl in the union.
std::optional<RawKey> KeyPressFilter::take(const platform::KeyTransition& transition)
{
    if (transition.keycode > 255)
        return std::nullopt;
    auto code = transition.keycode;
    // A release clears both slots without looking at the keysym, so it also works when the key's
    // symbol changed while it was down.
    if (!transition.down) {
        m_down[code] = false;
        m_held[code] = 0;
        return std::nullopt;
    }
    if (is_modifier_key(transition.keysym)) {
        m_down[code] = true;
        m_held[code] = held_modifier_flag(transition.keysym);
        return std::nullopt;
    }
    // A second "down" without a release in between is auto-repeat and gives no press.
    if (m_down[code])
        return std::nullopt;
    m_down[code] = true;
    ModifierFlags modifiers = transition.modifiers;
    for (auto held : m_held)
        modifiers |= held;
    return RawKey { modifiers, code, transition.keysym, transition.text, transition.base };
}

// AltGr shows up as Ctrl and Alt together without the Windows key. If such a press types a
// printable character, the shortcut bits are removed and it is labelled as typing; if not, it
// stays a shortcut and needs `base`. The text is fetched for AltGr even in shortcuts mode, because
// this decision depends on it.
std::optional<KeyLabel> key_event_label(const RawKey& key, CaptureMode capture)
{
    ModifierFlags modifiers = key.modifiers;
    bool alt_gr
        = (modifiers & platform::kKeyCtrl) && (modifiers & platform::kKeyAlt) && !(modifiers & platform::kKeyWin);
    std::optional<std::string> text;
    if (alt_gr || capture == CaptureMode::All)
        text = key.text;
    std::optional<std::string> base;
    if (alt_gr && text && !strip_control_chars(*text).empty())
        modifiers &= ~platform::kShortcutModifiers;
    else if (modifiers & platform::kShortcutModifiers)
        base = key.base;
    return key_combo_label(true, capture, key_code_for_key(key.keysym, key.keycode), modifiers, base, text);
}

void note_press(KeyLogShared& shared, const RawKey& key, platform::FocusedField focus, uint64_t t_ms)
{
    std::lock_guard lock(shared.mutex);
    auto& data = shared.data;
    ++data.presses;
    bool secure = focus == platform::FocusedField::Password
        || (focus == platform::FocusedField::Unknown && shared.capture == CaptureMode::All);
    if (secure) {
        // Only the first press of a stretch sets the start. Password presses at 1,000 and 1,500
        // followed by one elsewhere at 2,000 give the stretch [1000, 2000].
        if (!data.open_secure_start)
            data.open_secure_start = t_ms;
        return;
    }
    // Comes before the pause and bound checks, so the stretch closes even when this press itself
    // is not logged.
    if (data.open_secure_start) {
        data.secure_input.push_back({ *data.open_secure_start, t_ms });
        data.open_secure_start.reset();
    }
    if (shared.paused.load(std::memory_order_relaxed) || data.events.size() >= kMostKeyEvents)
        return;
    if (auto label = key_event_label(key, shared.capture))
        data.events.push_back({ std::move(label->label), t_ms, label->kind });
}

std::unique_ptr<KeyLogHandle> KeyLogHandle::start(Instant started_at, CaptureMode capture, KeyStyle style)
{
    auto shared = std::make_shared<KeyLogShared>(started_at, capture);
    auto reply = std::make_shared<StartChannel>();
    ResultThread<void> thread;
    try {
        thread = ResultThread<void>::start("key-log", [reply, shared] { run_key_hook(reply, shared); });
    } catch (const std::system_error& error) {
        report(error.what());
        return nullptr;
    }
    // An empty answer counts as a failure just like false. The thread is on its way out then, so
    // the join leaves nothing running behind the null result.
    if (reply->receive() != std::optional<bool>(true)) {
        join_quietly(thread);
        return nullptr;
    }
    return std::unique_ptr<KeyLogHandle>(new KeyLogHandle(std::move(shared), std::move(thread), style));
}

KeyLogHandle::KeyLogHandle(std::shared_ptr<KeyLogShared> shared, ResultThread<void> thread, KeyStyle style)
    : m_shared(std::move(shared))
    , m_thread(std::move(thread))
    , m_style(style)
{
}

KeyLogHandle::~KeyLogHandle()
{
    stop();
}

// May be called more than once: finish_key_log stops the log and the destructor does so again,
// when the running check skips the join.
void KeyLogHandle::stop()
{
    m_shared->stop.store(true);
    if (m_thread.running())
        join_quietly(m_thread);
}

KeyLog finish_key_log(KeyLogHandle& handle, uint64_t offset_ms)
{
    handle.stop();
    auto& shared = handle.shared();
    uint64_t now = whole_ms_between(shared.started_at, monotonic_now());
    KeyLog log;
    {
        // Still needed after the stop, because a focus thread that outlasted its wait may be
        // noting presses at this moment.
        std::lock_guard lock(shared.mutex);
        auto& data = shared.data;
        if (data.open_secure_start) {
            data.secure_input.push_back({ *data.open_secure_start, now });
            data.open_secure_start.reset();
        }
        log.events = std::move(data.events);
        log.secure_input = std::move(data.secure_input);
        data.events.clear();
        data.secure_input.clear();
    }
    log.capture = shared.capture;
    log.style = handle.style();
    shift_key_log(log, offset_ms);
    return log;
}

// Erases before it subtracts, so the unsigned times cannot wrap below zero. With an offset of 500,
// an event at 499 is dropped and one at 500 moves to 0; the stretch [300, 800] becomes [0, 300],
// while [100, 500] is dropped because it ends at the new start.
void shift_key_log(KeyLog& log, uint64_t offset_ms)
{
    if (offset_ms == 0)
        return;
    std::erase_if(log.events, [&](const KeyEvent& event) { return event.t_ms < offset_ms; });
    for (auto& event : log.events)
        event.t_ms -= offset_ms;
    std::erase_if(log.secure_input, [&](const auto& range) { return range[1] <= offset_ms; });
    for (auto& range : log.secure_input) {
        range[0] = range[0] < offset_ms ? 0 : range[0] - offset_ms;
        range[1] -= offset_ms;
    }
}

std::string key_log_json(const KeyLog& log)
{
    core::Json json = core::Json::object();
    json["version"] = log.version;
    json["capture"] = write_capture_mode(log.capture);
    json["style"] = write_key_style(log.style);
    auto events = core::Json::array();
    for (const auto& event : log.events)
        append_event(events, event);
    json["events"] = std::move(events);
    auto ranges = core::Json::array();
    for (const auto& range : log.secure_input)
        ranges.push_back(core::Json::array({ range[0], range[1] }));
    json["secureInput"] = std::move(ranges);
    return core::to_compact_json(json);
}

}
