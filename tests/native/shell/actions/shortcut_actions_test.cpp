#include "program_fixture.h"

#include "core/thread_name.h"
#include "recording/recorder.h"
#include "shell/capture_services.h"
#include "shell/shortcut_actions.h"

#include <atomic>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;

namespace {

// The default keys, as the program holds them.
constexpr const char* kToggleKeys = "Ctrl+Shift+Digit2";
constexpr const char* kCaptureAreaKeys = "Ctrl+Alt+Shift+Digit4";
constexpr const char* kCaptureScreenKeys = "Ctrl+Alt+Shift+Digit3";
constexpr const char* kRecordKeys = "Ctrl+Alt+Shift+Digit5";
constexpr const char* kCaptureTextKeys = "Ctrl+Alt+Shift+Digit7";
constexpr const char* kCaptureSopKeys = "Ctrl+Alt+Shift+Digit8";

const std::vector<std::string> kBarEvents = { "recorder-shown", "global-shortcut" };

// Puts a session straight into the recorder's state without starting a capture. That is enough for
// the shortcut actions to treat the program as recording, which the cases with "immediate":true
// during a recording rely on. Call it on the main thread, after start-up has registered the
// recorder.
void start_a_recording(framework::Application& app)
{
    recording::RecordingSession session;
    session.project_id = "3f2a9c4e-0b1d-4e8a-9c7f-5d2e1a0b6c41";
    app.state().try_get<recording::Recorder>()->store(std::move(session));
}

// One press and the complete state expected after it. The first group of fields sets the scene,
// the ones from heard onwards are the expectations.
struct PressCase {
    const char* name;
    const char* keys;
    bool bar_shown;
    bool recording;
    // Turns on the saved captureImmediately setting, which makes a capture shortcut skip showing
    // the bar and send "immediate":true.
    bool capture_immediately;
    // What the recorder bar's page hears, in order.
    std::vector<std::string> heard;
    bool bar_shown_after;
    bool main_shown_after;
    int text_captures;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const PressCase& value, std::ostream* out)
{
    *out << value.name;
}

class ShortcutPresses : public ProgramTest, public ::testing::WithParamInterface<PressCase> { };

TEST_P(ShortcutPresses, RunTheirActions)
{
    const auto& press = GetParam();
    // The file is written before the program is constructed, so it is in place when start-up loads
    // the shortcuts.
    if (press.capture_immediately)
        write_text(settings() / "shortcuts.json", R"({"captureImmediately": true})");
    // Declared before the program, so it is destroyed after it: the service below holds a
    // reference to this counter. It is atomic because the test thread reads what the program's
    // side increments.
    std::atomic<int> text_captures = 0;
    Program program;
    program.on_main([&] {
        auto& app = program.app();
        // The whole struct is replaced further down, so the services not set here are left at
        // their defaults and not at the real ones.
        ScreenshotServices services;
        services.start_text_capture = [&](framework::Application&) { ++text_captures; };
        // Start-up registered the real services; the test stands in for them.
        *app.state().try_get<ScreenshotServices>() = std::move(services);
        // Main is shown first so that main_shown_after tells something: false can then only mean
        // that the action hid it.
        app.windows().show("main");
        if (!press.bar_shown)
            app.windows().hide("recorder");
        if (press.recording)
            start_a_recording(app);
    });
    Heard bar(program.app(), "recorder", kBarEvents);

    program.press(press.keys);

    // An exact comparison, so an extra event, a missing one or a changed order fails the case.
    EXPECT_EQ(bar.take(), press.heard);
    EXPECT_EQ(program.visible("recorder"), press.bar_shown_after);
    EXPECT_EQ(program.visible("main"), press.main_shown_after);
    EXPECT_EQ(text_captures, press.text_captures);
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores. For a trace, take the record keys with a hidden bar: the page hears recorder-shown
// with mode record, then global-shortcut with immediate false, and the bar is visible. With a
// recording running, the same keys send just the second event, with immediate true, and the bar
// stays hidden.
INSTANTIATE_TEST_SUITE_P(Actions, ShortcutPresses,
    ::testing::Values(PressCase { "ToggleWhileHiddenShowsTheBarAndHidesMainWithoutTellingThePage", kToggleKeys, false,
                          false, false, { R"(recorder-shown {"mode":null})" }, true, false, 0 },
        PressCase { "ToggleWhileShownLetsThePageCloseTheBar", kToggleKeys, true, false, false,
            { R"(global-shortcut {"action":"toggle-recorder","immediate":false})" }, true, true, 0 },
        PressCase { "ToggleDuringARecordingIsImmediate", kToggleKeys, true, true, false,
            { R"(global-shortcut {"action":"toggle-recorder","immediate":true})" }, true, true, 0 },
        PressCase { "RecordShowsTheBarInTheRecordMode", kRecordKeys, false, false, false,
            { R"(recorder-shown {"mode":"record"})", R"(global-shortcut {"action":"record","immediate":false})" }, true,
            true, 0 },
        PressCase { "RecordDuringARecordingLeavesTheBarHidden", kRecordKeys, false, true, false,
            { R"(global-shortcut {"action":"record","immediate":true})" }, false, true, 0 },
        PressCase { "CaptureScreenDuringARecordingRunsAtOnce", kCaptureScreenKeys, false, true, false,
            { R"(global-shortcut {"action":"capture-screen","immediate":true})" }, false, true, 0 },
        PressCase { "CaptureAreaShowsTheBarInTheScreenshotMode", kCaptureAreaKeys, false, false, false,
            { R"(recorder-shown {"mode":"screenshot"})",
                R"(global-shortcut {"action":"capture-area","immediate":false})" },
            true, true, 0 },
        PressCase { "CaptureImmediatelyLeavesTheBarHidden", kCaptureAreaKeys, false, false, true,
            { R"(global-shortcut {"action":"capture-area","immediate":true})" }, false, true, 0 },
        PressCase { "CaptureTextNeitherShowsTheBarNorTellsThePage", kCaptureTextKeys, false, false, false, {}, false,
            true, 1 }),
    [](const ::testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

// The bar is left shown by start-up here, so the toggle after resuming is heard as a
// global-shortcut event and not as recorder-shown. The same keys are pressed both times, so the
// suspension is the one difference between silence and an event.
TEST_F(ProgramTest, SuspendedShortcutsDoNothingUntilResumed)
{
    Program program;
    Heard bar(program.app(), "recorder", kBarEvents);
    EXPECT_EQ(program.reply("suspend_shortcuts", { { "suspended", true } }), "null");
    program.press(kToggleKeys);
    EXPECT_EQ(bar.take(), std::vector<std::string> {});
    EXPECT_EQ(program.reply("suspend_shortcuts", { { "suspended", false } }), "null");
    program.press(kToggleKeys);
    EXPECT_EQ(
        bar.take(), std::vector<std::string> { R"(global-shortcut {"action":"toggle-recorder","immediate":false})" });
}

// A host whose display refuses the recorder bar's window.
class NoBarHost : public framework::BrowserHost {
public:
    NoBarHost()
        : BrowserHost({ 0, [](const std::string&) {} })
    {
    }
    // Throws before the base class creates anything, so the bar's window never comes into being,
    // while windows with other labels are created as usual.
    void create(const framework::WindowAttributes& attributes, framework::WindowInfo& info) override
    {
        if (attributes.label == "recorder")
            throw core::AppError("The display refused the window.");
        BrowserHost::create(attributes, info);
    }
};

TEST_F(ProgramTest, WithoutARecorderBarTheBarActionsDoNothing)
{
    // Program takes a function that makes the host and a function that sets the application up.
    // This setup only shows main, and the test calls the actions directly instead of pressing
    // keys.
    Program program({ [] { return std::make_unique<NoBarHost>(); },
        [](framework::Application& app) { app.windows().show("main"); } });
    Heard bar(program.app(), "recorder", kBarEvents);
    program.on_main([&] {
        // The text and SOP captures are left out because they go to their services and not to the
        // bar. The remaining actions must return without throwing although there is no window to
        // show.
        for (auto action : all_shortcut_actions()) {
            if (action != ShortcutAction::CaptureText && action != ShortcutAction::CaptureSop)
                run_shortcut_action(program.app(), action);
        }
    });
    EXPECT_EQ(bar.take(), std::vector<std::string> {});
    EXPECT_FALSE(program.app().windows().exists("recorder"));
    EXPECT_TRUE(program.visible("main"));
}

// Stands in for the SOP capture services and logs the calls they receive. Start and finish both
// throw on purpose, so the tests can see where each failure ends up.
class GuideCaptureShortcut : public ProgramTest {
protected:
    // Shared between the test and the service functions, which may run on other threads. The mutex
    // guards both active and log.
    struct Calls {
        std::mutex mutex;
        bool active = false;
        std::vector<std::string> log;

        // Takes the lock itself, so a caller must not already hold the mutex, which is not
        // recursive.
        void add(std::string entry)
        {
            std::lock_guard lock(mutex);
            log.push_back(std::move(entry));
        }
    };

    // Must run before the first SOP press. Each function captures its own copy of the shared
    // pointer, so the calls outlive whichever of the fixture and the program ends first.
    void register_guide_capture(Program& program)
    {
        GuideCaptureServices services;
        services.sop_capture_active = [calls = m_calls](framework::Application&) {
            std::lock_guard lock(calls->mutex);
            return calls->active;
        };
        // The call is logged before the throw, so the log shows the attempt even though it fails.
        services.start_capture_session = [calls = m_calls](framework::Application&) {
            calls->add("start");
            throw core::AppError("Stop the recording before capturing a SOP");
        };
        services.report_capture_start_error
            = [calls = m_calls](framework::Application&, const std::string& error) { calls->add("report: " + error); };
        // Records the name of the thread it runs on and adds " (main)" on the main thread, so an
        // entry without that ending proves that the finish ran elsewhere.
        services.finish_capture_flow = [calls = m_calls](framework::Application& app) {
            calls->add("finish on " + core::current_thread_name() + (app.loop().on_main_thread() ? " (main)" : ""));
            throw core::AppError("The draft could not be written.");
        };
        // Start-up registers the real services; these stand in for them.
        program.on_main([&] { *program.app().state().get<GuideCaptureServices>("services", "test") = services; });
    }

    // Returns a copy made under the lock, so a comparison never reads the list while a worker
    // appends to it.
    std::vector<std::string> log()
    {
        std::lock_guard lock(m_calls->mutex);
        return m_calls->log;
    }

    std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
};

// With active left false the press takes the start path. The text of the thrown error must reach
// the report function unchanged, and the bar's page hears nothing of it.
TEST_F(GuideCaptureShortcut, AFailedStartIsShownInThePill)
{
    Program program;
    register_guide_capture(program);
    Heard bar(program.app(), "recorder", kBarEvents);
    program.press(kCaptureSopKeys);
    EXPECT_EQ(log(), (std::vector<std::string> { "start", "report: Stop the recording before capturing a SOP" }));
    EXPECT_EQ(bar.take(), std::vector<std::string> {});
}

TEST_F(GuideCaptureShortcut, ARunningCaptureIsFinishedOnAThreadOfItsOwnThatTheProgramJoins)
{
    Program program;
    register_guide_capture(program);
    {
        // The lock is held only for this block; the services take the same mutex during the
        // presses.
        std::lock_guard lock(m_calls->mutex);
        m_calls->active = true;
    }
    ::testing::internal::CaptureStderr();
    program.press(kCaptureSopKeys);
    program.press(kCaptureSopKeys);
    // Stopping joins the finishing threads, so the log and the captured errors are complete when
    // they are read below.
    program.stop();
    auto errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log(), (std::vector<std::string> { "finish on sop-finish", "finish on sop-finish" }));
    std::string line = "[sop] could not finish: The draft could not be written.\n";
    auto first = errors.find(line);
    ASSERT_NE(first, std::string::npos) << errors;
    // The second search starts behind the first match, so the message must occur twice, once for
    // each press.
    EXPECT_NE(errors.find(line, first + line.size()), std::string::npos) << errors;
}

}
