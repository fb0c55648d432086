/*
 * Adds the commands that move videos, exports and screenshots between this computer and the cloud
 * account. A body first turns its record argument into typed options, then calls one function in
 * cloud with the library, the account state or both. Functions that report progress or changes get
 * an emitter that sends to every window. The state must be registered under "cloud", "library" and
 * "dir" before the bodies that use it run.
 */
#include "shell/commands/command_areas.h"

#include "account/cloud.h"
#include "cloud/cloud_image.h"
#include "cloud/cloud_import.h"
#include "cloud/cloud_sync.h"
#include "cloud/export_upload.h"
#include "cloud/published_share.h"
#include "cloud/screenshot_sharing.h"
#include "cloud/video_settings.h"
#include "framework/facilities/clipboard.h"
#include "library/library.h"
#include "screenshots/screenshot_folder.h"
#include "shell/commands/command_support.h"

#include <stdexcept>

namespace tovrenic::shell {

namespace {

// Returns the shared pointer itself. A body that dereferences it inside a call's arguments keeps
// the account state owned until that call has returned, because temporaries live to the end of the
// full expression.
std::shared_ptr<account::Cloud> cloud_of(CommandCall& call)
{
    return call.state<account::Cloud>("cloud");
}

std::shared_ptr<library::Library> library_of(CommandCall& call)
{
    return call.state<library::Library>("library");
}

// Reads a record argument with its reader; what the reader refuses is the argument's error.
template<typename Reader> auto read_argument(CommandCall& call, std::string_view key, Reader reader)
{
    // Both fetching the JSON and reading it happen inside the try, so a std::invalid_argument from
    // either one names the key. For example, a refusal of "change" becomes an argument error for
    // "change" with the reader's own text.
    try {
        return reader(call.json(key));
    } catch (const std::invalid_argument& error) {
        throw call.argument_error(key, error.what());
    }
}

}

void add_cloud_commands(CommandBodies& bodies)
{
    bodies.add("upload_published", [](CommandCall& call) -> CommandResult {
        // The options are read in a statement of their own, so a refused record ends the command
        // before the library or the account is looked up.
        auto options = read_argument(call, "options", cloud::read_upload_options);
        return cloud::share_published_video(*library_of(call), *cloud_of(call), options);
    });
    bodies.add("cloud_video_settings", [](CommandCall& call) -> CommandResult {
        return cloud::cloud_video_settings(*library_of(call), *cloud_of(call), call.text("id"));
    });
    bodies.add("update_cloud_video", [](CommandCall& call) -> CommandResult {
        auto change = read_argument(call, "change", cloud::read_cloud_video_change);
        return cloud::update_cloud_video(*library_of(call), *cloud_of(call), call.text("id"), change);
    });
    bodies.add("upload_cloud_thumbnail", [](CommandCall& call) -> CommandResult {
        return cloud::upload_cloud_thumbnail(*library_of(call), *cloud_of(call), call.text("id"));
    });
    bodies.add("upload_export", [](CommandCall& call) -> CommandResult {
        auto options = read_argument(call, "options", cloud::read_export_upload_options);
        return cloud::upload_export(*library_of(call), *cloud_of(call), options);
    });
    bodies.add("upload_screenshot", [](CommandCall& call) -> CommandResult {
        // The clipboard is an optional facility: the pointer is null when the host has none. The
        // copy function then does nothing, so the upload goes ahead without it.
        auto* clipboard = call.app().facility<framework::Clipboard>();
        auto copy = [clipboard](const std::string& text) {
            if (clipboard)
                clipboard->write_text(text);
        };
        // The path belongs to the ScreenshotDir state, whose temporary shared pointer lasts until
        // upload_screenshot returns. Width and height may be missing and are passed on as empty
        // optionals.
        return cloud::upload_screenshot(*cloud_of(call), call.state<screenshots::ScreenshotDir>("dir")->path,
            call.text("path"), call.optional_u32("width"), call.optional_u32("height"), copy);
    });
    bodies.add("sync_project", [](CommandCall& call) -> CommandResult {
        auto options = read_argument(call, "options", cloud::read_sync_options);
        return cloud::sync_published_video(*library_of(call), *cloud_of(call), options);
    });
    bodies.add("list_cloud_videos", [](CommandCall& call) -> CommandResult {
        return cloud::list_cloud_videos(*cloud_of(call));
    });
    bodies.add("import_cloud_video", [](CommandCall& call) -> CommandResult {
        return cloud::import_cloud_video(*library_of(call), *cloud_of(call), call.text("videoId"), emit_to_all(call.app()));
    });
    // Wrapping the image in Bytes makes the reply raw bytes instead of a JSON value.
    bodies.add("cloud_screenshot_image", [](CommandCall& call) -> CommandResult {
        return framework::Bytes(cloud::cloud_screenshot_image(*cloud_of(call), call.text("screenshotId")));
    });
    // The picture arrives as the raw body of the call, so whatever describes it has to travel in
    // the headers; there are no named JSON arguments to read.
    bodies.add("save_cloud_screenshot", [](CommandCall& call) -> CommandResult {
        return cloud::save_cloud_screenshot(*cloud_of(call), call.state<screenshots::ScreenshotDir>("dir")->path,
            request_headers(call), request_body(call), emit_to_all(call.app()));
    });
}

}
