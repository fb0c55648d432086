#include "config/app_context.h"

#include "config/build_values.h"
#include "config/embedded_assets.h"
#include "config/permission_set.h"
#include "config/program_icon.h"

namespace tovrenic::config {

framework::WindowAttributes main_window_definition()
{
    framework::WindowAttributes main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(kProductName);
    main.inner_size = framework::LogicalSize { 1440, 900 };
    main.min_inner_size = framework::LogicalSize { 1024, 680 };
    main.visible = false;
    return main;
}

framework::AppContext generate_context()
{
    framework::AppContext context;
    context.identity = {
        std::string(kProductName),
        std::string(kVersion),
        "",
        std::string(kDescription),
        std::string(kPackageName),
    };
    context.identifier = std::string(kIdentifier);
    context.icon_name = std::string(kProgramIconName);
    context.icon_svg = std::string(program_icon_svg());
    context.windows = { main_window_definition() };
    context.security.content_policy = true;
    context.security.connect_sources = { std::string(kDefaultWebUrl), std::string(kDefaultConvexUrl) };
    // Events that carry the program's authority: agent requests, sign-in and account news, links
    // opened from outside, cloud settings, global shortcuts, update news and the area picker's outcome.
    context.security.native_only_events = {
        "local-mcp-request",
        "desktop-link",
        "tovrenic-account",
        "tovrenic-settings",
        "tovrenic-sign-in-error",
        "tovrenic-update",
        "global-shortcut",
        "area-selected",
        "area-cancelled",
        "recent-captures-changed",
    };
    // Commands whose body is a file: recordings, exports and their audio may be as large as a
    // long recording; pictures and camera chunks far less.
    constexpr uint64_t kFileBody = 4ull * 1024 * 1024 * 1024;
    constexpr uint64_t kPictureBody = 512ull * 1024 * 1024;
    for (auto command : { "finish_publish", "write_project_file", "save_export", "save_export_to_folder",
             "save_export_file", "write_transcription_audio", "write_doc_export", "write_sop_export_file" })
        context.security.call_body_limits[command] = kFileBody;
    for (auto command : { "append_camera_chunk", "write_render_part", "write_screenshot_edit", "export_screenshot", "recognize_text_bytes",
             "save_cloud_screenshot", "write_sop_asset", "editor_sop_frame" })
        context.security.call_body_limits[command] = kPictureBody;
    context.assets = std::make_shared<framework::AssetTable>(embedded_assets());
    context.permissions = permission_set();
    return context;
}

}
