#include "config/permission_set.h"

#include "config/build_values.h"
#include "framework/operations.h"

namespace tovrenic::config {

namespace {

using framework::AccessGroup;
namespace op = framework::op;

std::vector<std::string> grants(std::initializer_list<std::string_view> names)
{
    return { names.begin(), names.end() };
}

}

framework::PermissionSet permission_set()
{
    auto basics = framework::kFrameworkBasics;
    std::vector<AccessGroup> groups {
        { "app-windows",
            { "main", "recorder", "camera-preview", "countdown", "window-picker", "screenshot-editor", "scroll-capture" },
            true, {},
            grants({ basics, op::kWindowClose, op::kWindowStartDragging, op::kOpenUrl, op::kRevealItem,
                "platform_info" }) },
        { "main-only", { "main" }, true, {}, {} },
        { "capture-stack-window", { "capture-stack" }, true, {},
            grants({ basics, op::kOpenUrl, op::kRevealItem, "platform_info" }) },
        { "sop-pill-window", { "sop-pill" }, true, {}, grants({ basics, op::kWindowStartDragging }) },
        { "area-picker-windows", { "area-picker-*" }, true, {}, grants({ basics }) },
        { "text-toast-window", { "text-toast" }, true, {}, grants({ basics }) },
        { "teleprompter-window", { "teleprompter" }, true, {}, grants({ basics, op::kWindowStartDragging }) },
        { "sign-in-window", { "tovrenic-auth" }, true,
            { std::string(kDefaultWebUrl) + "/*", "http://localhost:3000/*" }, grants({ "auth_token_ready" }) },
    };
    return framework::PermissionSet(std::move(groups));
}

}
