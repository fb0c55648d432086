#include "core/channel.h"
#include "core/read_file.h"
#include "error_of.h"
#include "guide_capture/capture_file.h"
#include "guide_capture/sop_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>
#include <utility>

namespace tovrenic::guide_capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::error_of;

// Waits for a condition that the capture's threads bring about; gives up after a generous bound.
template<typename Condition> bool wait_until(Condition&& condition)
{
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

class ScriptedPointer : public platform::PointerObserver {
public:
    explicit ScriptedPointer(std::shared_ptr<core::Channel<platform::PointerButtonEvent>> events)
        : m_events(std::move(events))
    {
    }
    std::optional<platform::PointerButtonEvent> next(std::chrono::milliseconds timeout) override
    {
        return m_events->receive_for(timeout);
    }

private:
    std::shared_ptr<core::Channel<platform::PointerButtonEvent>> m_events;
};

// The focused field of another program, as the test types into it.
struct ScriptedField {
    std::mutex mutex;
    std::optional<platform::FocusedText> text;
};

class ScriptedReader : public platform::FocusedTextReader {
public:
    explicit ScriptedReader(std::shared_ptr<ScriptedField> field)
        : m_field(std::move(field))
    {
    }
    std::optional<platform::FocusedText> read() override
    {
        std::lock_guard lock(m_field->mutex);
        return m_field->text;
    }

private:
    std::shared_ptr<ScriptedField> m_field;
};

constexpr uint32_t kDisplay = 7;

platform::AxElementInfo button_under_pointer()
{
    platform::AxElementInfo info;
    platform::AxNode button;
    button.role = "AXButton";
    button.title = "Save";
    button.rect = platform::Rect { 5, 5, 20, 10 };
    platform::AxNode window;
    window.role = "AXWindow";
    window.title = "Editor";
    info.chain = { button, window };
    info.app_name = "Gedit";
    info.exe_name = "gedit";
    info.root_window_title = "notes.txt - Editor";
    info.pid = 4242;
    return info;
}

platform::AxElementInfo focused_field()
{
    platform::AxElementInfo info;
    platform::AxNode field;
    field.role = "AXTextField";
    field.title = "Name";
    field.rect = platform::Rect { 30, 30, 20, 10 };
    info.chain = { field };
    info.app_name = "Gedit";
    info.pid = 4242;
    return info;
}

class CaptureLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() / ("tovrenic-sop-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_frame_slot = std::make_shared<platform::FrameSlot>(64, 48);
        m_frame_slot->deliver([](std::span<uint8_t> pixels) {
            for (size_t i = 0; i < pixels.size(); i += 4) {
                pixels[i] = 200; // blue
                pixels[i + 1] = 100;
                pixels[i + 2] = 50; // red
                pixels[i + 3] = 255;
            }
        });
    }

    void TearDown() override
    {
        m_capture.reset();
        fs::remove_all(m_folder);
    }

    CapturePlatform scripted_platform()
    {
        CapturePlatform platform;
        platform.start_frames = [this]() -> std::unique_ptr<FrameSource> {
            if (m_no_display)
                throw core::AppError("No display to capture");
            std::vector<DisplayFrames> displays { { kDisplay, Rect { 0, 0, 64, 48 },
                std::make_shared<DisplayFrameSlot>(m_frame_slot) } };
            return std::make_unique<FrameSource>(std::move(displays),
                std::vector<std::unique_ptr<platform::FrameCapture>> {}, nullptr);
        };
        platform.pointer_observer = [this] { return std::make_unique<ScriptedPointer>(m_pointer); };
        platform.focused_text_reader = [this] { return std::make_unique<ScriptedReader>(m_field); };
        platform.lookup = [](const platform::AxTarget& target) -> std::optional<platform::AxElementInfo> {
            if (std::holds_alternative<platform::AxFocused>(target))
                return focused_field();
            // The right half of the display holds controls the accessibility service does not know.
            if (std::get<platform::AxAtPoint>(target).x >= 32)
                return std::nullopt;
            return button_under_pointer();
        };
        platform.recognize = [](std::string_view) {
            screenshots::TextRecognition recognition;
            screenshots::RecognizedLine line;
            line.text = "Export";
            line.box = { 0.75, 0.5, 0.125, 0.125 };
            line.confidence = 0.9f;
            recognition.lines.push_back(line);
            recognition.width = 64;
            recognition.height = 48;
            return recognition;
        };
        platform.foreground_app = [] { return platform::ProcessAppInfo { "Gedit", "gedit", 4242 }; };
        platform.screenshot = [](uint32_t) {
            return platform::RgbaImage { 64, 48, std::vector<uint8_t>(64 * 48 * 4, 9) };
        };
        platform.cursor_position = [] { return platform::PixelPoint { 1, 1 }; };
        platform.own_window_at = [](int32_t x, int32_t) { return x >= 1000; };
        platform.own_pid = 1;
        return platform;
    }

    SopCapture& capture()
    {
        if (m_capture)
            return *m_capture;
        SopCaptureHooks hooks;
        hooks.emit_to_all = [this](const std::string& event, const core::Json& payload) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back({ "*", event, payload });
            }
            if (m_while_finishing && payload.contains("phase") && payload.at("phase") == "finishing")
                std::exchange(m_while_finishing, nullptr)();
        };
        hooks.emit_to = [this](const std::string& label, const std::string& event, const core::Json& payload) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({ label, event, payload });
        };
        hooks.show_pill = [this](bool error_layout) {
            if (m_pill_fails)
                throw core::AppError("Could not show the SOP controls: no window server");
            std::lock_guard lock(m_mutex);
            m_pill.push_back(error_layout ? "error" : "compact");
        };
        hooks.close_pill = [this] {
            std::lock_guard lock(m_mutex);
            m_pill.push_back("closed");
        };
        hooks.show_main_window = [this] { ++m_main_shown; };
        hooks.recording_running = [this] { return m_recording; };
        hooks.library_root = [this] { return m_folder / "library"; };
        hooks.move_to_trash = [this](const fs::path& path) {
            m_trashed.push_back(path);
            fs::remove_all(path);
        };
        hooks.app_version = "1.2.3";
        hooks.own_shortcut_keys = [this] { return m_own_shortcuts; };
        m_capture = std::make_unique<SopCapture>(m_folder / "settings", std::move(hooks), scripted_platform());
        return *m_capture;
    }

    void click(int32_t x, int32_t y, uint8_t button = 0)
    {
        m_pointer->send({ true, button, x, y });
        m_pointer->send({ false, button, x, y });
    }

    bool steps_reach(uint64_t count)
    {
        return wait_until([&] { return capture().snapshot().step_count == count; });
    }

    fs::path sops() const { return m_folder / "library" / "sops"; }

    std::vector<fs::path> drafts() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(sops(), error))
            found.push_back(entry.path());
        return found;
    }

    // A click on a control the accessibility service names, one on a control it does not know
    // (whose name comes from the recognised text), and the finished draft.
    SopCaptureFile capture_a_named_and_a_nameless_click()
    {
        capture().start();
        auto draft = drafts().at(0);
        click(10, 10);
        click(50, 26);
        EXPECT_TRUE(wait_until([&] {
            auto state = capture().snapshot();
            return state.events.size() == 2 && state.events[1].target && state.events[1].target->label;
        }));
        capture().finish();
        return read_draft(draft);
    }

    SopCaptureFile read_draft(const fs::path& draft)
    {
        auto text = core::read_whole_file(draft / "capture.json");
        EXPECT_TRUE(text) << draft;
        return read_capture_file(text.value_or(""));
    }

    std::vector<core::Json> sent(const std::string& label, const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        std::vector<core::Json> payloads;
        for (const auto& [to, name, payload] : m_events) {
            if (to == label && name == event)
                payloads.push_back(payload);
        }
        return payloads;
    }

    std::vector<std::string> pill()
    {
        std::lock_guard lock(m_mutex);
        return m_pill;
    }

    fs::path m_folder;
    std::shared_ptr<platform::FrameSlot> m_frame_slot;
    std::shared_ptr<core::Channel<platform::PointerButtonEvent>> m_pointer
        = std::make_shared<core::Channel<platform::PointerButtonEvent>>();
    std::shared_ptr<ScriptedField> m_field = std::make_shared<ScriptedField>();
    bool m_no_display = false;
    bool m_recording = false;
    bool m_pill_fails = false;
    std::vector<OwnShortcut> m_own_shortcuts;
    // Runs once, on the finishing thread, when a finish says it is under way.
    std::function<void()> m_while_finishing;
    std::atomic<int> m_main_shown { 0 };
    std::vector<fs::path> m_trashed;
    std::mutex m_mutex;
    std::vector<std::tuple<std::string, std::string, core::Json>> m_events;
    std::vector<std::string> m_pill;
    std::unique_ptr<SopCapture> m_capture;
};

TEST_F(CaptureLifecycle, StartWritesTheDraftAndTellsEveryWindow)
{
    auto state = capture().start();
    EXPECT_EQ(state.phase, CapturePhase::Capturing);
    EXPECT_TRUE(state.typing);
    ASSERT_EQ(drafts().size(), 1u);
    auto draft = drafts()[0];
    EXPECT_TRUE(fs::is_directory(draft / "assets"));
    auto file = read_draft(draft);
    EXPECT_EQ(file.status, CaptureStatus::Capturing);
    EXPECT_EQ(file.id, draft.filename().string());
    EXPECT_EQ(file.capture.app_version, "1.2.3");
    EXPECT_EQ(file.capture.displays, (std::vector<CaptureDisplay> { { kDisplay, 0, 0, 64, 48, 1 } }));
    EXPECT_TRUE(file.capture.typing);
    auto states = sent("*", "sop-capture-state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().dump(),
        R"({"phase":"capturing","stepCount":0,"events":[],"accessibility":true,"typing":true,"inputMonitoring":true,"error":null})");
    EXPECT_EQ(pill(), std::vector<std::string> { "compact" });

    auto again = capture().start();
    EXPECT_EQ(again.phase, CapturePhase::Capturing);
    EXPECT_EQ(drafts().size(), 1u);
    EXPECT_EQ(pill().size(), 1u);
}

TEST_F(CaptureLifecycle, WithoutThePillTheCaptureGoesOnAndSaysWhy)
{
    m_pill_fails = true;
    auto state = capture().start();
    EXPECT_EQ(state.phase, CapturePhase::Capturing);
    EXPECT_EQ(state.error, "Could not show the SOP controls: no window server");
    EXPECT_EQ(sent("*", "sop-capture-state").back().at("error"), "Could not show the SOP controls: no window server");
    EXPECT_TRUE(capture().active());
    // The main window, hidden for the capture, comes back with the way to end it.
    EXPECT_EQ(m_main_shown, 1);
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    EXPECT_TRUE(capture().finish());
}

TEST_F(CaptureLifecycle, RefusedStartsLeaveNoDraft)
{
    m_recording = true;
    EXPECT_EQ(error_of([&] { capture().start(); }), "Stop the recording before capturing a SOP");
    EXPECT_TRUE(drafts().empty());
    m_recording = false;
    m_no_display = true;
    auto error = error_of([&] { capture().start(); });
    EXPECT_EQ(error,
        "No display to capture. Capture SOP takes screenshots: Check that no other program is blocking screen "
        "capture, then try again.");
    EXPECT_TRUE(drafts().empty());
    EXPECT_FALSE(capture().active());

    capture().report_start_error(error);
    EXPECT_EQ(capture().snapshot().error, error);
    EXPECT_EQ(capture().snapshot().phase, CapturePhase::Idle);
    EXPECT_EQ(pill(), std::vector<std::string> { "error" });
}

TEST_F(CaptureLifecycle, ClicksBecomeStepsWithPicturesAndTheFinishOpensTheDraft)
{
    capture().start();
    auto draft = drafts().at(0);
    click(10, 12);
    ASSERT_TRUE(steps_reach(1));
    auto id = capture().finish();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, draft.filename().string());

    auto file = read_draft(draft);
    EXPECT_EQ(file.status, CaptureStatus::Done);
    ASSERT_EQ(file.events.size(), 1u);
    const auto& step = file.events[0];
    EXPECT_EQ(step.type, CaptureEventType::Click);
    ASSERT_TRUE(step.target);
    EXPECT_EQ(step.target->label, "Save");
    EXPECT_EQ(step.target->role, "button");
    EXPECT_EQ(step.target->app, "Gedit");
    EXPECT_EQ(step.target->window_title, "notes.txt - Editor");
    EXPECT_EQ(step.target->rect, (Rect { 5, 5, 20, 10 }));
    EXPECT_EQ(step.point, (Point { 10, 12 }));
    ASSERT_TRUE(step.screenshot);
    EXPECT_EQ(step.screenshot->asset_id, id->substr(0, 8) + "-001");
    EXPECT_EQ(step.screenshot->display_id, kDisplay);
    EXPECT_EQ(file.capture.latency.samples, 1u);
    EXPECT_TRUE(file.capture.latency.accessibility_p50);

    auto png = core::read_whole_file(draft / "assets" / (step.screenshot->asset_id + ".png"), core::kPictureFileLimit);
    ASSERT_TRUE(png);
    auto picture = platform::decode_png(*png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64u);
    EXPECT_EQ(picture->pixels[0], 50); // red comes from the frame's third byte
    EXPECT_EQ(picture->pixels[2], 200);

    EXPECT_EQ(sent("main", "open-sop"), (std::vector<core::Json> { core::Json { { "id", *id } } }));
    EXPECT_EQ(m_main_shown, 1);
    EXPECT_EQ(pill().back(), "closed");
    EXPECT_EQ(capture().snapshot().phase, CapturePhase::Idle);
    EXPECT_FALSE(capture().active());
}

TEST_F(CaptureLifecycle, OwnWindowsAndPausesMakeNoSteps)
{
    capture().start();
    click(1005, 10);
    capture().pause(true);
    EXPECT_EQ(capture().snapshot().phase, CapturePhase::Paused);
    EXPECT_EQ(capture().pause(true).phase, CapturePhase::Paused);
    click(20, 20);
    ASSERT_TRUE(wait_until([&] { return m_pointer->size() == 0; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(capture().pause(false).phase, CapturePhase::Capturing);
    click(40, 40);
    ASSERT_TRUE(steps_reach(1));
    auto state = capture().snapshot();
    ASSERT_EQ(state.events.size(), 1u);
    EXPECT_EQ(state.events[0].point, (Point { 40, 40 }));
}

TEST_F(CaptureLifecycle, AReleaseIsDroppedWithItsPressOnOurWindowsButtonByButton)
{
    capture().start();
    auto draft = drafts().at(0);
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    // Done on the pill, far from the last click: its release must not make that click a drag.
    click(1005, 10);
    // The right button goes down and up on the pill while the left one drags elsewhere: only the
    // right button's release is dropped.
    m_pointer->send({ true, 1, 1005, 20 });
    m_pointer->send({ true, 0, 40, 40 });
    m_pointer->send({ false, 1, 1005, 20 });
    m_pointer->send({ false, 0, 80, 40 });
    ASSERT_TRUE(wait_until([&] {
        auto state = capture().snapshot();
        return state.events.size() == 2 && state.events[1].type == CaptureEventType::Drag;
    }));
    click(1005, 10);
    capture().finish();
    auto file = read_draft(draft);
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::Click);
    EXPECT_EQ(file.events[0].point, (Point { 10, 10 }));
    EXPECT_EQ(file.events[1].type, CaptureEventType::Drag);
}

TEST_F(CaptureLifecycle, DeletingTheLastStepTakesItsPicture)
{
    capture().start();
    auto assets = drafts().at(0) / "assets";
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    click(50, 40);
    ASSERT_TRUE(steps_reach(2));
    ASSERT_TRUE(wait_until([&] { return std::distance(fs::directory_iterator(assets), {}) == 2; }));
    auto prefix = drafts().at(0).filename().string().substr(0, 8);
    auto state = capture().delete_last_step();
    EXPECT_EQ(state.step_count, 1u);
    EXPECT_TRUE(fs::exists(assets / (prefix + "-001.png")));
    EXPECT_FALSE(fs::exists(assets / (prefix + "-002.png")));
    // Numbers are not given out again.
    click(30, 5);
    ASSERT_TRUE(steps_reach(2));
    EXPECT_EQ(capture().snapshot().events.back().screenshot->asset_id, prefix + "-003");

    fs::remove(assets / (prefix + "-003.png"));
    EXPECT_EQ(capture().delete_last_step().step_count, 1u);
}

TEST_F(CaptureLifecycle, FinishingAndDiscardingWithoutStepsLeaveNoDraft)
{
    EXPECT_FALSE(capture().finish());
    EXPECT_EQ(pill(), std::vector<std::string> { "closed" });
    EXPECT_EQ(sent("*", "sop-capture-state").back().at("phase"), "idle");
    EXPECT_EQ(error_of([&] { capture().pause(true); }), "No SOP is being captured");
    EXPECT_EQ(error_of([&] { capture().delete_last_step(); }), "No SOP is being captured");

    capture().start();
    auto empty = drafts().at(0);
    EXPECT_FALSE(capture().finish());
    EXPECT_EQ(m_trashed, std::vector<fs::path> { empty });
    EXPECT_TRUE(sent("main", "open-sop").empty());
    EXPECT_EQ(m_main_shown, 0);

    capture().start();
    auto discarded = drafts().at(0);
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    capture().discard();
    EXPECT_TRUE(drafts().empty());
    EXPECT_EQ(m_trashed.back(), discarded);
    EXPECT_EQ(capture().snapshot().phase, CapturePhase::Idle);
    EXPECT_TRUE(sent("main", "open-sop").empty());
}

TEST_F(CaptureLifecycle, ADoneOrDiscardWhileAFinishIsUnderWayLeavesItItsDraft)
{
    capture().start();
    auto draft = drafts().at(0);
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    std::optional<std::string> second_finish { "not called" };
    std::string pause_error;
    m_while_finishing = [&] {
        second_finish = capture().finish();
        capture().discard();
        pause_error = error_of([&] { capture().pause(true); });
        EXPECT_EQ(capture().snapshot().phase, CapturePhase::Finishing);
    };
    auto id = capture().finish();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, draft.filename().string());
    EXPECT_EQ(second_finish, std::nullopt);
    EXPECT_EQ(pause_error, "No SOP is being captured");
    EXPECT_TRUE(m_trashed.empty());
    auto file = read_draft(draft);
    EXPECT_EQ(file.status, CaptureStatus::Done);
    EXPECT_EQ(file.events.size(), 1u);
    EXPECT_EQ(capture().snapshot().phase, CapturePhase::Idle);
    EXPECT_EQ(sent("*", "sop-capture-state").back().at("phase"), "idle");
    EXPECT_EQ(sent("main", "open-sop").size(), 1u);
}

TEST_F(CaptureLifecycle, ACaptureStartedWhileTheLastIsSavedKeepsItsState)
{
    capture().start();
    auto first = drafts().at(0);
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    m_while_finishing = [&] { capture().start(); };
    auto id = capture().finish();
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, first.filename().string());
    EXPECT_EQ(drafts().size(), 2u);
    EXPECT_TRUE(capture().active());
    EXPECT_EQ(capture().snapshot().phase, CapturePhase::Capturing);
    EXPECT_EQ(pill().back(), "compact");
    capture().discard();
    EXPECT_EQ(drafts(), std::vector<fs::path> { first });
}

TEST_F(CaptureLifecycle, TypingInAnotherProgramBecomesATypeStep)
{
    SopSettings settings;
    settings.show_typed_text = true;
    capture().save_settings(settings);
    {
        std::lock_guard lock(m_field->mutex);
        m_field->text = platform::FocusedText { "field-1", "" };
    }
    capture().start();
    // The follower takes its first reading as the baseline.
    std::this_thread::sleep_for(400ms);
    {
        std::lock_guard lock(m_field->mutex);
        m_field->text->text = "hi";
    }
    ASSERT_TRUE(wait_until([&] {
        auto state = capture().snapshot();
        return !state.events.empty() && state.events[0].value == "hi";
    }));
    auto draft = drafts().at(0);
    capture().finish();
    auto file = read_draft(draft);
    ASSERT_EQ(file.events.size(), 1u);
    EXPECT_EQ(file.events[0].type, CaptureEventType::Type);
    EXPECT_EQ(file.events[0].target->label, "Name");
    ASSERT_TRUE(file.events[0].screenshot);
    EXPECT_TRUE(file.capture.typed_text);
}

TEST_F(CaptureLifecycle, OurOwnShortcutsAreNotTyping)
{
    // One of the program's shortcuts is the bare backspace key.
    m_own_shortcuts = { { kBackspaceKey, 0 }, { kBackspaceKey, 0x40000 } };
    SopSettings settings;
    settings.show_typed_text = true;
    capture().save_settings(settings);
    {
        std::lock_guard lock(m_field->mutex);
        m_field->text = platform::FocusedText { "field-1", "" };
    }
    capture().start();
    std::this_thread::sleep_for(400ms);
    {
        std::lock_guard lock(m_field->mutex);
        m_field->text->text = "hi";
    }
    ASSERT_TRUE(wait_until([&] {
        auto state = capture().snapshot();
        return !state.events.empty() && state.events[0].value == "hi";
    }));
    // One reading sees a deletion and an insertion: only the insertion is typing.
    {
        std::lock_guard lock(m_field->mutex);
        m_field->text->text = "hx";
    }
    ASSERT_TRUE(wait_until([&] {
        auto state = capture().snapshot();
        return !state.events.empty() && state.events[0].value.value_or("").ends_with("x");
    }));
    EXPECT_EQ(capture().snapshot().events[0].value, "hix");
}

TEST_F(CaptureLifecycle, AStepPictureTellsHowOldItsFrameWas)
{
    // The one frame arrived when the test began; the click comes well after.
    capture().start();
    std::this_thread::sleep_for(150ms);
    click(10, 10);
    ASSERT_TRUE(steps_reach(1));
    auto draft = drafts().at(0);
    capture().finish();
    auto file = read_draft(draft);
    ASSERT_EQ(file.events.size(), 1u);
    ASSERT_TRUE(file.events[0].screenshot);
    EXPECT_GE(file.events[0].screenshot->frame_age_ms, 150u);
}

TEST_F(CaptureLifecycle, StepsWithoutANameAreNamedFromTheTextByTheClick)
{
    auto file = capture_a_named_and_a_nameless_click();
    ASSERT_EQ(file.events.size(), 2u);
    EXPECT_EQ(file.events[0].target->label, "Save");
    EXPECT_EQ(file.events[1].target->label, "Export");
    // With blur suggestions on, every picture keeps its text lines.
    ASSERT_EQ(file.ocr.size(), 2u);
    EXPECT_EQ(file.ocr.begin()->second.at(0).rect, (Rect { 48, 24, 8, 6 }));
    EXPECT_TRUE(file.capture.latency.ocr_p50);
}

TEST_F(CaptureLifecycle, WithoutBlurSuggestionsOnlyNamelessStepsAreRecognised)
{
    SopSettings settings;
    settings.suggest_blur = false;
    capture().save_settings(settings);
    auto file = capture_a_named_and_a_nameless_click();
    EXPECT_EQ(file.events.at(1).target->label, "Export");
    EXPECT_TRUE(file.ocr.empty());
    EXPECT_EQ(file.capture.latency.samples, 2u);
}

TEST_F(CaptureLifecycle, SettingsApplyFromTheNextStart)
{
    SopSettings settings;
    settings.capture_typing = false;
    settings.screenshot = ScreenshotMode::Window;
    EXPECT_EQ(capture().save_settings(settings), settings);
    EXPECT_FALSE(capture().start().typing);
    m_capture.reset();
    EXPECT_EQ(capture().current_settings(), settings);
}

}
}
