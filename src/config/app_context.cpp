#include "config/app_context.h"

#include "config/build_values.h"
#include "config/embedded_assets.h"
#include "config/permission_set.h"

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
    context.windows = { main_window_definition() };
    context.security.content_policy = true;
    context.security.connect_sources = { std::string(kDefaultWebUrl), std::string(kDefaultConvexUrl) };
    // Events that carry the program's authority: agent requests, sign-in and account news, links
    // opened from outside, global shortcuts, update news and the area picker's outcome.
    context.security.native_only_events = {
        "local-mcp-request",
        "desktop-link",
        "tovrenic-account",
        "tovrenic-sign-in-error",
        "tovrenic-update",
        "global-shortcut",
        "area-selected",
        "area-cancelled",
        "recent-captures-changed",
    };
    context.assets = std::make_shared<framework::AssetTable>(embedded_assets());
    context.permissions = permission_set();
    return context;
}

}
