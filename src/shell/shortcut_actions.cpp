/*
 * Turns a hot key press or a tray row into its action. on_global_shortcut maps the pressed
 * accelerator to an action through the registered Shortcuts, and run_shortcut_action takes one of
 * three paths: text capture, guide capture, or the recorder bar, whose page is told by an event.
 * Services and settings are looked up in the application state on each run, so absent services
 * make an action do nothing and absent settings fall back to the defaults. Finishing a guide
 * capture runs on a thread that GuideCaptureFinisher keeps until it is joined.
 */
#include "shell/shortcut_actions.h"

#include "core/thread_name.h"
#include "platform/global_shortcuts.h"
#include "shell/capture_services.h"
#include "shell/recorder_bar.h"
#include "shell/shortcuts.h"
#include "shell/windows.h"

#include <cstdio>
#include <exception>

namespace tovrenic::shell {

namespace {

std::string_view bar_mode_for(ShortcutAction action)
{
    return action == ShortcutAction::Record ? "record" : "screenshot";
}

bool immediate(framework::Application& app)
{
    // A running recording decides this alone, before the settings are read. Without Shortcuts in
    // the state the default settings apply, where immediate capture is off.
    if (recording_in_progress(app))
        return true;
    return current_shortcut_settings(app.state().try_get<Shortcuts>().get()).capture_immediately;
}

void capture_text(framework::Application& app)
{
    auto services = app.state().try_get<ScreenshotServices>();
    if (services && services->start_text_capture)
        ignoring_failure([&] { services->start_text_capture(app); });
}

std::shared_ptr<GuideCaptureFinisher> guide_capture_finisher(framework::Application& app)
{
    if (auto finisher = app.state().try_get<GuideCaptureFinisher>())
        return finisher;
    app.state().manage(std::make_shared<GuideCaptureFinisher>());
    return app.state().try_get<GuideCaptureFinisher>();
}

void write_finish_failure(const char* error)
{
    std::fprintf(stderr, "[sop] could not finish: %s\n", error);
}

void capture_sop(framework::Application& app)
{
    auto services = app.state().try_get<GuideCaptureServices>();
    // All four callbacks are checked up front, so a partly filled set does nothing rather than
    // stop halfway.
    if (!services || !services->sop_capture_active || !services->start_capture_session
        || !services->report_capture_start_error || !services->finish_capture_flow)
        return;
    // One shortcut both starts and finishes a guide capture: a press while one is active finishes
    // it.
    if (services->sop_capture_active(app)) {
        try {
            // The thread owns a copy of the finish callback but holds only a reference to app,
            // which must outlive it. The inner catch is needed because the outer one covers only
            // starting the thread.
            guide_capture_finisher(app)->start([&app, finish = services->finish_capture_flow] {
                try {
                    finish(app);
                } catch (const std::exception& error) {
                    write_finish_failure(error.what());
                }
            });
        } catch (const std::exception& error) {
            write_finish_failure(error.what());
        }
        return;
    }
    try {
        services->start_capture_session(app);
    } catch (const std::exception& error) {
        services->report_capture_start_error(app, error.what());
    }
}

}

void run_shortcut_action(framework::Application& app, ShortcutAction action)
{
    if (action == ShortcutAction::CaptureText)
        return capture_text(app);
    if (action == ShortcutAction::CaptureSop)
        return capture_sop(app);

    try {
        ensure_recorder_bar(app);
    } catch (const std::exception&) {
        return;
    }
    auto bar = app.windows().get(std::string(kRecorderLabel));
    if (!bar)
        return;
    // With the bar hidden, the toggle only shows it and sends no event; the page hears of the
    // toggle only when the bar is already visible.
    if (action == ShortcutAction::ToggleRecorder && !bar->visible) {
        ignoring_failure([&] { show_recorder(app, std::nullopt); });
        return;
    }
    bool now = immediate(app);
    if (!now && action != ShortcutAction::ToggleRecorder)
        ignoring_failure([&] { show_recorder_bar(app, std::string(bar_mode_for(action))); });
    ignoring_failure([&] {
        core::Json payload = core::Json::object();
        payload["action"] = std::string(shortcut_action_info(action).name);
        payload["immediate"] = now;
        app.events().emit(std::string(kGlobalShortcutEvent), payload);
    });
}

void on_global_shortcut(framework::Application& app, const std::string& accelerator, framework::ShortcutState state)
{
    if (state != framework::ShortcutState::Pressed)
        return;
    auto shortcuts = app.state().try_get<Shortcuts>();
    auto parsed = platform::parse_accelerator_text(accelerator);
    // The facility reports the key as text, while Shortcuts finds actions by numeric id, so the
    // text is parsed back first.
    if (!shortcuts || !parsed)
        return;
    if (auto action = shortcuts->action_for(parsed->id, platform::ShortcutState::Pressed))
        run_shortcut_action(app, *action);
}

GuideCaptureFinisher::~GuideCaptureFinisher()
{
    std::lock_guard lock(m_mutex);
    for (auto& run : m_runs)
        run.thread.join();
}

void GuideCaptureFinisher::start(std::function<void()> finish)
{
    std::lock_guard lock(m_mutex);
    // Only runs whose flag is set are joined here. The flag is the thread's last step, so such a
    // join waits just for the thread to exit.
    std::erase_if(m_runs, [](Run& run) {
        if (!run.ended->load())
            return false;
        run.thread.join();
        return true;
    });
    // The flag is shared because the thread writes it while its Run may move within the vector.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([finish = std::move(finish), ended] {
        core::set_current_thread_name("sop-finish");
        // An exception leaving finish would end the program through std::terminate, so callers
        // pass a function that catches its own.
        finish();
        ended->store(true);
    });
    m_runs.push_back({ std::move(thread), std::move(ended) });
}

}
