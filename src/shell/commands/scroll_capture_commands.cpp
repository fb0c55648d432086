/*
 * Runs scrolling captures: starting one shows outline masks and a small controls window, then
 * launches a thread that does the capturing. The session, kept in ScrollCaptures, and the thread's
 * job share two atomic flags, through which later commands steer the running thread. Finishing or
 * cancelling first takes the session out of ScrollCaptures, so only one command can own it at a
 * time. A session whose picture could not be saved may be put back for another try.
 */
#include "shell/commands/command_areas.h"

#include "core/encoding.h"
#include "platform/compositing.h"
#include "platform/display.h"
#include "platform/window.h"
#include "screenshots/scroll_session.h"
#include "shell/commands/command_support.h"
#include "shell/masks.h"
#include "shell/setup.h"
#include "shell/windows.h"

#include <iostream>

namespace tovrenic::shell {

namespace {

// Ends the error of a Done whose picture could not be written; the controls' page reads it too.
constexpr const char* kKeptForAnotherTry = " The picture is kept: press Done to try again, or ✕ to throw it away.";

using screenshots::ScrollCaptures;

platform::CaptureSource source_argument(const CommandCall& call)
{
    // Only a decoding failure is expected to need the argument's name, so it is rethrown as an
    // argument error for "source" with the original text kept.
    try {
        return platform::read_capture_source(call.json("source"));
    } catch (const core::AppError& error) {
        throw call.argument_error("source", error.what());
    }
}

// The controls' panel: the page's 6-unit margin and 16-unit corners, without the shadow around it.
framework::WindowShape scroll_controls_shape(double width, double height)
{
    // The margin is taken off both sides, hence 12 from each dimension: a window of 400 by 100
    // gets a panel of 388 by 88 placed at 6, 6.
    return rounded_regions({ 6, 6, width - 12, height - 12 }, 16);
}

// Closes the outline masks, then the controls; either may be gone already.
void close_scroll_windows(framework::Application& app)
{
    close_recording_masks(app);
    if (app.windows().exists(screenshots::kScrollControlsLabel))
        app.windows().destroy(screenshots::kScrollControlsLabel);
}

void show_scroll_controls(framework::Application& app, const platform::Rect& rect)
{
    auto attributes = floating_overlay(
        screenshots::kScrollControlsLabel, "index.html#scroll-capture", "Scrolling capture", rect.width, rect.height);
    attributes.position = framework::LogicalPosition { rect.x, rect.y };
    // Without a compositing manager the transparent margin cannot be blended with what lies behind
    // it, so the window itself is cut to the panel's outline.
    if (!platform::compositing_manager_running())
        attributes.shape = scroll_controls_shape(rect.width, rect.height);
    try {
        app.windows().create(attributes);
    } catch (const core::AppError& error) {
        throw core::AppError(std::string("Could not show the scrolling capture controls: ") + error.what());
    }
}

core::Json start_scroll_capture(
    framework::Application& app, ScrollCaptures& captures, const platform::CaptureSource& source)
{
    // Any earlier session is taken out and released before new windows appear, since the masks and
    // the controls are shared by all captures and would otherwise belong to two of them.
    captures.release(captures.take_scroll_session());
    close_scroll_windows(app);
    show_recording_masks(app, source);

    auto target = screenshots::scroll_target_rect(source);
    bool window = source.kind == platform::CaptureSource::Kind::Window;
    // Controls for a captured window are placed with the window's own rectangle as bounds; for a
    // display or an area the bounds are the whole display.
    auto bounds = window ? target : platform::display_logical_bounds(source.display_id);
    show_scroll_controls(app, screenshots::scroll_controls_rect(target, bounds));

    screenshots::ScrollSession session;
    if (!window)
        session.display_id = source.display_id;
    // Both flags are shared pointers because the session and the job each hold a copy: setting one
    // through the session is seen by the thread working on the job.
    session.stop = std::make_shared<std::atomic<bool>>(false);
    session.auto_scroll = std::make_shared<std::atomic<bool>>(false);
    screenshots::ScrollCaptureJob job;
    // A progress event that cannot be delivered, for instance because the controls are gone, is
    // logged and dropped, so it does not end the capture.
    job.emit_progress = [&app](const screenshots::ScrollProgress& progress) {
        try {
            app.events().emit_to(
                screenshots::kScrollControlsLabel, screenshots::kScrollProgressEvent, to_json(progress));
        } catch (const std::exception& error) {
            std::cerr << "tovrenic: scrolling capture progress was not delivered: " << error.what() << "\n";
        }
    };
    job.source = source;
    // The controls may sit inside the area: wheel input there would scroll nothing.
    job.pointer_obstacles = [&app] {
        // Worked out afresh on each call, so moved or closed controls are taken into account. The
        // box is turned from position and size into edges: one at 100, 50 that is 300 wide and 80
        // high becomes 100, 50, 400, 130.
        std::vector<platform::PixelRect> obstacles;
        if (auto controls = app.windows().get(screenshots::kScrollControlsLabel)) {
            auto box = framework::pixel_bounds(*controls);
            obstacles.push_back({ box.x, box.y, box.x + box.width, box.y + box.height });
        }
        return obstacles;
    };
    job.stop = session.stop;
    job.auto_scroll = session.auto_scroll;
    job.target = target;
    // The job is moved into the thread, so everything it needs must be set above this line. The
    // session is stored last, once it holds the thread, and only then can other commands reach it.
    session.thread = screenshots::start_scroll_thread(std::move(job));
    captures.store(std::move(session));
    return nullptr;
}

// Paths on Linux may hold arbitrary bytes, while JSON strings must be UTF-8, so the path is made
// valid before it goes into the reply.
core::Json saved_screenshot_json(const screenshots::StitchedScreenshot& screenshot)
{
    core::Json reply = core::Json::object();
    reply["path"] = core::to_valid_utf8(screenshot.path.string());
    reply["fileName"] = screenshot.file_name;
    reply["width"] = screenshot.width;
    reply["height"] = screenshot.height;
    return reply;
}

core::Json finish_scroll_capture(
    const CommandCall& call, ScrollCaptures& captures, const ScreenshotDir& dir, const std::string& name)
{
    // Taking the session empties the store, so a second Done during the save finds nothing to
    // finish, and a new capture can be started meanwhile.
    auto session = captures.take_scroll_session();
    if (!session)
        throw core::AppError("No scrolling capture is running");
    // The thread is told to stop before the save begins, as the save works with this same session.
    session->stop->store(true);
    auto services = captures.services;
    auto folder = dir.path;
    // The controls stay open until the picture is saved, so that a failure is shown on them; the
    // capture has ended, so the masks go. A picture that could not be written is kept for another
    // Done, until the close button throws it away.
    std::optional<screenshots::StitchedScreenshot> saved;
    try {
        // The lambda borrows locals by reference, which works because on_blocking_pool hands back
        // the finished result before this function goes on.
        saved = on_blocking_pool(
            [&] { return screenshots::save_scroll_capture(services, folder, name, *session); }, call.command());
    } catch (const core::AppError& error) {
        // A capture started while this one was saved keeps its masks, and is never replaced.
        bool kept = session->stitched && captures.store_unless_running(*session);
        // The masks stay in just one case: the picture was not kept and another capture is
        // running, so the masks on screen are that capture's.
        if (kept || !captures.running())
            close_recording_masks(call.app());
        if (kept) {
            std::string text = std::string("The scrolling capture could not be saved: ") + error.what();
            // Closes the error text with a full stop so the next sentence reads properly: "disk
            // full" becomes "disk full." before the hint is added.
            if (!text.ends_with('.'))
                text += '.';
            throw core::AppError(text + kKeptForAnotherTry);
        }
        // With nothing kept there is nothing to retry, so the original error goes out without the
        // hint.
        throw;
    }
    close_scroll_windows(call.app());
    return saved_screenshot_json(*saved);
}

}

void add_scroll_capture_commands(CommandBodies& bodies)
{
    bodies.add("start_scroll_capture", [](CommandCall& call) -> CommandResult {
        // Decoded before the start, so an unreadable source fails while a capture already running
        // is still untouched.
        auto source = source_argument(call);
        return start_scroll_capture(call.app(), *call.state<ScrollCaptures>("state"), source);
    });
    bodies.add("set_scroll_auto", [](CommandCall& call) -> CommandResult {
        call.state<ScrollCaptures>("state")->set_auto(call.boolean("enabled"));
        return true;
    });
    bodies.add("finish_scroll_capture", [](CommandCall& call) -> CommandResult {
        return finish_scroll_capture(
            call, *call.state<ScrollCaptures>("state"), *call.state<ScreenshotDir>("dir"), call.text("name"));
    });
    // Drops the session without saving, including one kept after a failed save. With no session
    // the windows are still closed and the reply is still null.
    bodies.add("cancel_scroll_capture", [](CommandCall& call) -> CommandResult {
        auto& captures = *call.state<ScrollCaptures>("state");
        captures.release(captures.take_scroll_session());
        close_scroll_windows(call.app());
        return nullptr;
    });
}

}
