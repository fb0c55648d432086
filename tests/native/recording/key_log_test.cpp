// The key log's threads against the scripted keyboard and accessibility service.
#include "recording_fixture.h"

#include "platform/sim/sim_keyboard.h"
#include "recording/key_log.h"
#include "recording/recording_status.h"
#include "recording/start_recording.h"
#include "recording/stop_recording.h"
#include "test_keysyms.h"

#include <thread>

using namespace tovrenic;
using namespace tovrenic::recording;
using namespace tovrenic::recording::fixture;
using namespace tovrenic::recording::keysyms;
using namespace std::chrono_literals;
using platform::FocusedField;
using platform::KeyTransition;
using platform::kKeyCapsLock;
using platform::kKeyCtrl;
using platform::kKeyShift;
namespace sim = platform::sim;

namespace {

// Polls `done` every 10 ms and returns as soon as it holds. The extra call after the deadline
// still counts a condition that came true during the last sleep.
bool eventually(const std::function<bool()>& done)
{
    // The bound only ends a test that went wrong; a busy machine may take seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Keycodes of a US layout on the test server, for letters a to z.
uint32_t letter_keycode(char letter)
{
    // The letters stand row by row, 10, 9 and 7 long, and the codes of a row run on from 24, 38 or
    // 52. So 's', at index 11, gives 38 + 1 = 39. The argument must be a lowercase letter, as no
    // other character is in the string.
    static const std::string order = "qwertyuiopasdfghjklzxcvbnm";
    auto at = order.find(letter);
    if (at < 10)
        return 24 + uint32_t(at);
    if (at < 19)
        return 38 + uint32_t(at - 10);
    return 52 + uint32_t(at - 19);
}

// The modifier flags stay 0 even on a press, so a letter tapped while the modifier is down has to
// bring its own flags.
KeyTransition modifier(uint32_t keycode, uint32_t keysym, bool down)
{
    return { keycode, keysym, down, 0, std::nullopt, std::nullopt };
}

// Presses and releases a letter with the modifiers the system reports, typing what the layout would.
void tap(char letter, uint32_t modifiers = 0)
{
    std::string base(1, letter);
    std::string typed = base;
    // Ctrl is tested first because it wins over Shift: 's' (0x73) with Ctrl types 0x13 whether or
    // not Shift is held. `base` stays the plain letter in each case, so a label can still name the
    // key.
    if (modifiers & kKeyCtrl)
        typed = std::string(1, char(letter & 0x1F));
    else if (modifiers & (kKeyShift | kKeyCapsLock))
        typed = std::string(1, char(letter - 'a' + 'A'));
    auto code = letter_keycode(letter);
    sim::press_key({ code, uint32_t(letter), true, modifiers, typed, base });
    // A release carries no text; just the press says what was typed.
    sim::press_key({ code, uint32_t(letter), false, modifiers, std::nullopt, std::nullopt });
}

void tap_named(uint32_t keycode, uint32_t keysym, uint32_t modifiers, const char* typed)
{
    sim::press_key({ keycode, keysym, true, modifiers, typed, typed });
    sim::press_key({ keycode, keysym, false, modifiers, std::nullopt, std::nullopt });
}

// `more` adds flags to the letter but sends no transitions for them. A test that wants Shift held
// as well sends its press and release around this call.
void ctrl_tap(char letter, uint32_t more = 0)
{
    sim::press_key(modifier(37, kControlL, true));
    tap(letter, kKeyCtrl | more);
    sim::press_key(modifier(37, kControlL, false));
}

// Keeps the order of the events and leaves out their times, which depend on the machine's speed.
std::vector<std::string> labels(const KeyLog& log)
{
    std::vector<std::string> result;
    for (const auto& event : log.events)
        result.push_back(event.label);
    return result;
}

// The simulated keyboard and focus are set through free functions and so outlast a test. SetUp
// puts them back to a known state before each one, and the helpers then start a log, wait for its
// threads and stop it.
class SimKeyLogTest : public SimRecordingTest {
protected:
    void SetUp() override
    {
        SimRecordingTest::SetUp();
        sim::set_keyboard_script({});
        // Some tests stop with keys still down, such as the one that never releases Ctrl and S.
        // Without this the next test could begin with Ctrl held.
        sim::clear_pressed_keys();
        sim::set_focused_field(FocusedField::NotPassword);
    }

    // `started_at` is the zero of the event times. A helper that returns a value can't use
    // ASSERT_NE, which needs a void function, so a failed start is reported with EXPECT_NE.
    std::unique_ptr<KeyLogHandle> start(CaptureMode capture, Instant started_at = monotonic_now())
    {
        auto handle = KeyLogHandle::start(started_at, capture, {});
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    // Waits until the key log has taken every scripted transition, and its queue is handled at the stop.
    static KeyLog finish(KeyLogHandle& handle)
    {
        // Stopping earlier could cut off transitions the log has not yet taken, and the expected
        // labels would be missing.
        EXPECT_TRUE(eventually([] { return sim::pending_key_transitions() == 0; }));
        return finish_key_log(handle, 0);
    }

    // Waits until the key log has handled this many presses.
    static void settle_presses(KeyLogHandle& handle, uint64_t presses)
    {
        // The log's own threads change the count, so it is read under their mutex. Presses that
        // yield no event count too: the password test waits for 3 when one event has been logged.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(handle.shared().mutex);
            return handle.shared().data.presses >= presses;
        }));
    }
};

TEST_F(SimKeyLogTest, ShortcutsModeLogsOnlyPressesWithCtrlAltOrTheWindowsKey)
{
    auto handle = start(CaptureMode::Shortcuts);
    tap('a');
    ctrl_tap('s');
    // Shift goes down before Ctrl here, yet the label expected is "Ctrl+Shift+S": the order in a
    // label is fixed and does not follow the presses. Shift alone doesn't make a shortcut.
    sim::press_key(modifier(50, kShiftL, true));
    ctrl_tap('s', kKeyShift);
    sim::press_key(modifier(50, kShiftL, false));
    tap_named(36, kReturn, 0, "\r");
    auto log = finish(*handle);
    EXPECT_EQ(labels(log), (std::vector<std::string> { "Ctrl+S", "Ctrl+Shift+S" }));
    for (const auto& event : log.events)
        EXPECT_EQ(event.kind, KeyLabelKind::Shortcut);
    EXPECT_TRUE(log.secure_input.empty());
}

TEST_F(SimKeyLogTest, AllModeLogsNamedKeysAndTypedCharactersOncePerPress)
{
    auto handle = start(CaptureMode::All);
    tap('a');
    tap('a', kKeyShift);
    tap('a', kKeyCapsLock);
    tap_named(36, kReturn, 0, "\r");
    sim::press_key(modifier(50, kShiftL, true));
    tap_named(23, kTab, kKeyShift, "\t");
    sim::press_key(modifier(50, kShiftL, false));
    // Held down: the system repeats the press.
    for (int i = 0; i < 4; ++i)
        sim::press_key({ letter_keycode('b'), 'b', true, 0, "b", "b" });
    // The four presses without a release between them make one "b". The release ends that press,
    // so the tap after it is logged as a second "b".
    sim::press_key({ letter_keycode('b'), 'b', false, 0, std::nullopt, std::nullopt });
    tap('b');
    // Modifier and lock keys alone.
    for (auto [code, keysym] :
        { std::pair { 37u, kControlL }, { 50u, kShiftL }, { 66u, kCapsLock }, { 77u, kNumLock } }) {
        sim::press_key(modifier(code, keysym, true));
        sim::press_key(modifier(code, keysym, false));
    }
    auto log = finish(*handle);
    // Shift shows in a character just by its case, "A", but is written out before a named key, as
    // in "⇧⇥". Return and Tab arrive with typed text, "\r" and "\t", and are still logged as named
    // keys.
    EXPECT_EQ(labels(log), (std::vector<std::string> { "a", "A", "A", "↩", "⇧⇥", "b", "b" }));
    EXPECT_EQ(log.events[0].kind, KeyLabelKind::Text);
    EXPECT_EQ(log.events[3].kind, KeyLabelKind::Key);
}

TEST_F(SimKeyLogTest, HeldModifiersCountEvenWhenTheSystemReportsThemLate)
{
    auto handle = start(CaptureMode::Shortcuts);
    sim::press_key(modifier(37, kControlL, true));
    // The flags are 0 and the typed text is a plain "s", so "Ctrl+S" can come just from the Ctrl
    // press seen before it.
    sim::press_key({ letter_keycode('s'), 's', true, 0, "s", "s" });
    auto log = finish(*handle);
    EXPECT_EQ(labels(log), (std::vector<std::string> { "Ctrl+S" }));
}

TEST_F(SimKeyLogTest, PasswordFieldsYieldNoEventsAndBecomeSecureStretches)
{
    auto handle = start(CaptureMode::All);
    tap('a');
    // Each change of focus waits until the presses before it are handled. A press still on its way
    // could otherwise be judged by the new focus, and 'a' would vanish into the password stretch.
    settle_presses(*handle, 1);
    sim::set_focused_field(FocusedField::Password);
    tap('p');
    tap('w');
    settle_presses(*handle, 3);
    sim::set_focused_field(FocusedField::NotPassword);
    tap('d');
    settle_presses(*handle, 4);
    sim::set_focused_field(FocusedField::Password);
    tap('x');
    auto log = finish(*handle);

    EXPECT_EQ(labels(log), (std::vector<std::string> { "a", "d" }));
    // The first stretch runs from 'p' to 'd'. The second opens at 'x' and has no later press to
    // end it.
    ASSERT_EQ(log.secure_input.size(), 2u);
    EXPECT_LE(log.events[0].t_ms, log.secure_input[0][0]);
    EXPECT_EQ(log.secure_input[0][1], log.events[1].t_ms) << "the stretch ends at the first press outside the field";
    EXPECT_LE(log.secure_input[1][0], log.secure_input[1][1]) << "a stretch still open is closed at the stop";
}

// With unknown focus, the log of all typing drops even Ctrl+S and records one stretch, while the
// log of shortcuts keeps Ctrl+S and records none.
TEST_F(SimKeyLogTest, UnknownFocusIsAPasswordFieldOnlyWhenTypingIsLogged)
{
    sim::set_focused_field(FocusedField::Unknown);
    auto all = start(CaptureMode::All);
    tap('a');
    ctrl_tap('s');
    auto all_log = finish(*all);
    EXPECT_TRUE(all_log.events.empty());
    EXPECT_EQ(all_log.secure_input.size(), 1u);

    // `all` is stopped but its handle still exists, so the stop alone must have freed the keyboard
    // for this start to succeed.
    auto shortcuts = start(CaptureMode::Shortcuts);
    ctrl_tap('s');
    auto shortcuts_log = finish(*shortcuts);
    EXPECT_EQ(labels(shortcuts_log), (std::vector<std::string> { "Ctrl+S" }));
    EXPECT_TRUE(shortcuts_log.secure_input.empty());
}

TEST_F(SimKeyLogTest, PausedPressesYieldNoEventsButPasswordStretchesGoOn)
{
    auto handle = start(CaptureMode::All);
    tap('a');
    settle_presses(*handle, 1);
    // 'a' has to be handled before this, or the pause could swallow it.
    handle->set_paused(true);
    tap('b');
    settle_presses(*handle, 2);
    sim::set_focused_field(FocusedField::Password);
    tap('c');
    settle_presses(*handle, 3);
    sim::set_focused_field(FocusedField::NotPassword);
    tap('d');
    // Presses are counted during a pause too, which is what lets the test wait for 'b', 'c' and
    // 'd' though none of them gives an event.
    settle_presses(*handle, 4);
    handle->set_paused(false);
    tap('e');
    auto log = finish(*handle);
    EXPECT_EQ(labels(log), (std::vector<std::string> { "a", "e" }));
    EXPECT_EQ(log.secure_input.size(), 1u);
}

TEST_F(SimKeyLogTest, TimesCountFromTheRecordingStart)
{
    // A start five seconds in the past puts the press at 5,000 ms or later, however fast the test
    // runs. The upper bound is measured after the stop, so a slow machine doesn't break it.
    auto started = monotonic_now() - 5s;
    auto handle = start(CaptureMode::Shortcuts, started);
    ctrl_tap('s');
    auto log = finish(*handle);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_GE(log.events[0].t_ms, 5000u);
    EXPECT_LE(log.events[0].t_ms, whole_ms_between(started, monotonic_now()));
}

TEST_F(SimKeyLogTest, OnlyOneKeyLogRunsAtATime)
{
    auto first = start(CaptureMode::Shortcuts);
    // The refused start must not disturb the running log, which still has to record the Ctrl+S
    // that follows.
    EXPECT_EQ(KeyLogHandle::start(monotonic_now(), CaptureMode::Shortcuts, {}), nullptr);
    ctrl_tap('s');
    EXPECT_EQ(labels(finish(*first)), (std::vector<std::string> { "Ctrl+S" }));
    first.reset();
    // The handle is a temporary, so this log ends with the statement.
    EXPECT_NE(start(CaptureMode::Shortcuts), nullptr) << "the keyboard is free again once the first has stopped";
}

TEST_F(SimKeyLogTest, AKeyLogThatCannotObserveDoesNotStart)
{
    sim::set_keyboard_script({ "Could not observe the keyboard: no display.", "" });
    EXPECT_EQ(KeyLogHandle::start(monotonic_now(), CaptureMode::All, {}), nullptr);
    sim::set_keyboard_script({ "", "Could not reach the accessibility service." });
    EXPECT_EQ(KeyLogHandle::start(monotonic_now(), CaptureMode::All, {}), nullptr);
    // A start that fails at the accessibility service must not leave a keyboard observer behind,
    // or the keyboard would stay taken for the next start.
    EXPECT_EQ(sim::keyboard_observers(), 0);
    sim::set_keyboard_script({});
    EXPECT_NE(start(CaptureMode::All), nullptr);
}

TEST(KeyLogRules, AtMostTwentyThousandEventsAreKeptWhileStretchesGoOn)
{
    // These rules are called directly with made-up times, without threads or a keyboard.
    KeyLogShared shared(monotonic_now(), CaptureMode::Shortcuts);
    RawKey ctrl_s { kKeyCtrl, 39, 's', "\x13", "s" };
    // `<=` makes one press more than the limit, and that last one is not kept. The same key
    // without a release counts each time, so folding repeats is not the work of `note_press`.
    for (uint64_t t = 0; t <= kMostKeyEvents; ++t)
        note_press(shared, ctrl_s, FocusedField::NotPassword, t);
    EXPECT_EQ(shared.data.events.size(), kMostKeyEvents);
    // The list of events is full by now, yet this press opens a stretch at 30,000 and the next
    // one, outside the field, closes it at 30,010.
    note_press(shared, ctrl_s, FocusedField::Password, 30'000);
    note_press(shared, ctrl_s, FocusedField::NotPassword, 30'010);
    ASSERT_EQ(shared.data.secure_input.size(), 1u);
    EXPECT_EQ(shared.data.secure_input[0], (std::array<uint64_t, 2> { 30'000, 30'010 }));
}

TEST(KeyLogRules, MovingOntoVideoTimeDropsWhatCameBefore)
{
    KeyLog log;
    log.events = { { "Ctrl+A", 100, KeyLabelKind::Shortcut }, { "Ctrl+B", 250, KeyLabelKind::Shortcut },
        { "Ctrl+C", 900, KeyLabelKind::Shortcut } };
    log.secure_input = { { 10, 250 }, { 200, 400 }, { 500, 600 } };
    // 250 is taken off each time. Ctrl+A at 100 lies before the cut and goes; Ctrl+B at exactly
    // 250 stays and becomes 0. The stretch 10 to 250 ends at the cut and goes, 200 to 400 is
    // clipped to 0 to 150, and 500 to 600 moves to 250 to 350.
    shift_key_log(log, 250);
    EXPECT_EQ(log.events,
        (std::vector<KeyEvent> { { "Ctrl+B", 0, KeyLabelKind::Shortcut }, { "Ctrl+C", 650, KeyLabelKind::Shortcut } }));
    EXPECT_EQ(log.secure_input, (std::vector<std::array<uint64_t, 2>> { { 0, 150 }, { 250, 350 } }));
}

TEST(KeyLogRules, KeysJsonIsCompactWithItsKeysInOrder)
{
    KeyLog log;
    log.capture = CaptureMode::All;
    log.style = { KeyTheme::Light, KeySize::Small, KeyPosition::BottomLeft };
    log.events = { { "Ctrl+S", 12, KeyLabelKind::Shortcut }, { "↩", 40, KeyLabelKind::Key },
        { "\"é\"", 41, KeyLabelKind::Text } };
    log.secure_input = { { 50, 70 } };
    // The whole text is compared, so the order of the members and the lack of spaces are fixed
    // too. Quotes in a label are escaped, while "é" and "↩" are written as they are.
    EXPECT_EQ(key_log_json(log),
        R"({"version":1,"capture":"all","style":{"theme":"light","size":"small","position":"bottomLeft"},)"
        R"("events":[{"tMs":12,"kind":"shortcut","label":"Ctrl+S"},{"tMs":40,"kind":"key","label":"↩"},)"
        R"({"tMs":41,"kind":"text","label":"\"é\""}],"secureInput":[[50,70]]})");
}

TEST_F(SimKeyLogTest, ARecordingWithKeystrokeCaptureWritesKeysJsonBesideTheCursorTrack)
{
    Recorder recorder(quick_timeouts());
    KeystrokeSettings settings { CaptureMode::Shortcuts, { KeyTheme::Light, KeySize::Large, KeyPosition::Top } };
    auto id = start_recording(library(), recorder, area_options(), settings).at("id").get<std::string>();
    ctrl_tap('s');
    EXPECT_TRUE(eventually([] { return sim::pending_key_transitions() == 0; }));
    // One `ctrl_tap` counts as one press, as Ctrl's own does not add to the number. The press must
    // be handled before the pause begins, and 'p' likewise before the resume, or they could fall
    // on the other side.
    EXPECT_TRUE(eventually([&] { return key_presses_handled(recorder) == 1; }));
    pause_recording(recorder);
    ctrl_tap('p');
    EXPECT_TRUE(eventually([&] { return key_presses_handled(recorder) == 2; }));
    resume_recording(recorder);
    ctrl_tap('z');
    // Here it is enough that the transitions were taken, because the stop handles what is still
    // queued.
    EXPECT_TRUE(eventually([] { return sim::pending_key_transitions() == 0; }));
    auto reply = stop_recording(library(), recorder);

    EXPECT_EQ(reply.at("files").at("keys"), "keys.json");
    auto keys = read_json(root() / (id + ".tovrenic") / "keys.json");
    EXPECT_EQ(keys.at("capture"), "shortcuts");
    EXPECT_EQ(keys.at("style").dump(), R"({"theme":"light","size":"large","position":"top"})");
    ASSERT_EQ(keys.at("events").size(), 2u);
    EXPECT_EQ(keys.at("events")[0].at("label"), "Ctrl+S");
    EXPECT_EQ(keys.at("events")[1].at("label"), "Ctrl+Z");
    EXPECT_LE(keys.at("events")[0].at("tMs").get<uint64_t>(), keys.at("events")[1].at("tMs").get<uint64_t>());
    EXPECT_EQ(project(id).files.keys, "keys.json");
}

TEST_F(SimKeyLogTest, ARecordingWithKeystrokeCaptureOffHasNoKeyLog)
{
    Recorder recorder(quick_timeouts());
    auto id = start_recording(library(), recorder, area_options(), KeystrokeSettings {}).at("id").get<std::string>();
    EXPECT_EQ(sim::keyboard_observers(), 0);
    ctrl_tap('s');
    auto reply = stop_recording(library(), recorder);
    // No key log was there to take the Ctrl+S, so the test clears the keyboard itself.
    sim::clear_pressed_keys();
    // Either form of "no file" passes: the member may be absent or null.
    EXPECT_FALSE(reply.at("files").contains("keys") && !reply.at("files").at("keys").is_null());
    EXPECT_FALSE(fs::exists(root() / (id + ".tovrenic") / "keys.json"));
    EXPECT_TRUE(fs::exists(root() / (id + ".tovrenic") / "cursor.json"));
}

}
