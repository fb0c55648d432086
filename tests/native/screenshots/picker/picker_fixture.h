/*
 * Runs the program on a simulated desktop, so that tests can send it commands and look at the
 * windows, events, clipboard and files that follow. SetUp selects the sim platform and lays out
 * two displays; start() then builds the dispatcher, puts a TextCaptures with test hooks into the
 * application's state and runs setup_app. After that a test talks to the program through reply().
 * Test and capture hook share one CaptureLog, through which the test orders a failure and reads
 * the requests. TearDown ends the program before it clears the engine's script and the platform
 * setting.
 */
#pragma once

#include "app_fixture.h"
#include "setup/setup_commands_fixture.h"

#include "framework/facilities/clipboard.h"
#include "platform/png_image.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_text_recognition.h"
#include "screenshots/area_picker.h"
#include "screenshots/text_capture.h"
#include "shell/capture_prefs.h"
#include "shell/capture_services.h"
#include "shell/command_table.h"
#include "shell/setup.h"

#include <chrono>
#include <thread>

namespace tovrenic::screenshots::testing {

namespace fs = std::filesystem;
using shell::testing::read_text;
using shell::testing::write_text;

inline platform::SimDisplay sim_display(platform::DisplayId id, platform::PixelRect bounds, double scale, bool primary)
{
    platform::SimDisplay display;
    display.id = id;
    display.name = "D" + std::to_string(id);
    display.bounds = bounds;
    display.scale = scale;
    display.primary = primary;
    return display;
}

// The primary 1920 x 1080 display 65537 and, to its left, 131073 of 1920 x 1080 pixels at scale 1.5.
inline platform::SimDesktop two_displays(platform::PixelPoint cursor = { 100, 100 })
{
    platform::SimDesktop desktop;
    // The bounds are edges (left, top, right, bottom), not a corner and a size: -1920 to 0 is 1920
    // pixels wide.
    desktop.displays = { sim_display(65537, { 0, 0, 1920, 1080 }, 1.0, true),
        sim_display(131073, { -1920, 0, 0, 1080 }, 1.5, false) };
    desktop.cursor = cursor;
    return desktop;
}

// The page address of a window from its fragment on; the host puts its own address before it.
inline std::string fragment(const std::string& url)
{
    // For example "page#text-toast" gives "#text-toast"; an address without a # comes back whole.
    auto hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(hash);
}

// Parameterised cases print as their name.
template<typename Case>
requires requires(const Case& c)
{
    // A type without a name, such as LinkCase in the text capture tests, does not match and keeps
    // GoogleTest's own printing.
    c.name;
}
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// What the area capture was asked for.
struct CaptureLog {
    // Guards the fields below while the capture hook runs.
    std::mutex mutex;
    std::vector<std::pair<platform::CaptureSource, fs::path>> calls;
    // While set, the capture hook throws an AppError with this message and writes no file.
    std::optional<std::string> failure;
};

// The program as start-up assembles it on the scripted desktop, with an area capture that writes a
// small white PNG (or fails as told) and a recognition engine scripted per test.
class PickerTest : public shell::testing::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ::setenv("TOVRENIC_PLATFORM", "sim", 1);
        // The desktop outlives a test, so it is laid out afresh here; a test that replaces it does
        // not affect the next one.
        platform::set_sim_desktop(two_displays());
    }

    void TearDown() override
    {
        // The program goes first, while the platform setting and the engine's script it runs on
        // are still in place.
        m_app.reset();
        // The engine is shared by the whole process: a failure or script left here would reach the
        // next test.
        platform::sim_text_recognition().fail_with(std::nullopt);
        platform::sim_text_recognition().script({});
        ::unsetenv("TOVRENIC_PLATFORM");
        AppTest::TearDown();
    }

    void seed_prefs(const shell::CapturePrefs& prefs) const
    {
        write_text(settings() / "capture-prefs.json", shell::write_capture_prefs(prefs));
    }

    void start()
    {
        // Shared by the two callbacks below, so that both answer from one command table and it
        // lives as long as either of them.
        auto dispatcher = std::make_shared<shell::Dispatcher>(shell::make_dispatcher());
        // The hook holds the log itself, not the fixture; a failure set after start() still takes
        // effect because both point to the same object.
        auto log = m_captures;
        m_app = std::make_unique<framework::test_support::RunningApp>(
            config::generate_context(),
            [dispatcher](framework::Invoke& invoke) { return dispatcher->dispatch(invoke); },
            [dispatcher](std::string_view name) { return dispatcher->knows(name); },
            [log, folder = screenshot_folder()](framework::Application& app) {
                TextCaptures::Hooks hooks;
                hooks.screenshot_folder = [folder] { return folder; };
                hooks.capture_area = [log](const platform::CaptureSource& source, const fs::path& path) {
                    std::lock_guard lock(log->mutex);
                    // Recorded before the failure is thrown, so a failed capture counts as a call
                    // too.
                    log->calls.emplace_back(source, path);
                    if (log->failure)
                        throw core::AppError(*log->failure);
                    // Opaque white: 40 * 20 * 4 = 3200 bytes of 255. The size returned below must
                    // match, since it ends up in the stored result.
                    platform::RgbaImage image { 40, 20, std::vector<uint8_t>(40 * 20 * 4, 255) };
                    write_text(path, platform::encode_png(image));
                    return platform::PictureSize { 40, 20 };
                };
                app.state().manage(std::make_shared<TextCaptures>(std::move(hooks)));
                shell::setup_app(app, { "tovrenic" });
            });
    }

    fs::path screenshot_folder() const { return library_root() / "Screenshots"; }
    // Needs start() first, as do the accessors and helpers below that go through it.
    framework::Application& app() { return m_app->app(); }
    AreaPicker& picker() { return *app().state().try_get<AreaPicker>(); }
    TextCaptures& captures() { return *app().state().try_get<TextCaptures>(); }

    // Sends a command as the window `label` would and waits for its answer, which it turns into
    // text: "error: " and the message, compact JSON ("null" for an empty answer), or "bytes" for
    // anything else.
    std::string reply(
        const std::string& command, core::Json args = core::Json::object(), const std::string& label = "main")
    {
        // Shared because a promise cannot be copied, while the reply callback may be; it also
        // keeps the promise alive until the callback is gone.
        auto promise = std::make_shared<std::promise<framework::InvokeResponse>>();
        framework::Call call;
        call.command = command;
        call.payload = framework::Payload(std::move(args));
        call.window_label = label;
        call.invoke_key = app().invoke_key();
        call.reply = [promise](framework::InvokeResponse response) { promise->set_value(std::move(response)); };
        app().handle_call(std::move(call));
        auto response = promise->get_future().get();
        if (auto* failure = std::get_if<framework::InvokeError>(&response))
            return "error: " + failure->message;
        if (auto* value = std::get_if<core::Json>(&response))
            return core::to_compact_json(*value);
        return "bytes";
    }

    std::vector<std::string> labels_with(std::string_view prefix)
    {
        std::vector<std::string> labels;
        for (const auto& info : app().windows().list()) {
            if (info.label.starts_with(prefix))
                labels.push_back(info.label);
        }
        return labels;
    }

    // Collects the payloads of an event from this call on; the returned list keeps growing as the
    // listener adds to it.
    std::shared_ptr<std::vector<core::Json>> heard(const std::string& event)
    {
        auto payloads = std::make_shared<std::vector<core::Json>>();
        auto mutex = std::make_shared<std::mutex>();
        app().events().listen(event, [payloads, mutex](const core::Json& payload) {
            std::lock_guard lock(*mutex);
            payloads->push_back(payload);
        });
        return payloads;
    }

    // The background text capture ends by opening its toast.
    bool wait_for_toast()
    {
        // 1000 tries 10 ms apart: gives up after about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            if (app().windows().exists("text-toast"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::optional<std::string> clipboard_text() { return app().facility<framework::Clipboard>()->read_text(); }

    // Made with the fixture, so a test can order a failure before start().
    std::shared_ptr<CaptureLog> m_captures { std::make_shared<CaptureLog>() };
    std::unique_ptr<framework::test_support::RunningApp> m_app;
};

}
