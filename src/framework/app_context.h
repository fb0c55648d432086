#pragma once

#include "core/json.h"
#include "framework/asset_table.h"
#include "framework/permissions.h"
#include "framework/windows.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace tovrenic::framework {

struct AppIdentity {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct SecuritySettings {
    // Sent with the program's page; addresses the page may connect to besides its own origin.
    bool content_policy { true };
    std::vector<std::string> connect_sources;
    // Events only the native half sends: a page's emit of one of them is refused, so that no
    // window can speak for the program to another window.
    std::vector<std::string> native_only_events;
    // The largest body a page's call may carry: by command name, and for every other command.
    // A host refuses a larger one from its declared length, before reading any of it.
    std::map<std::string, uint64_t, std::less<>> call_body_limits;
    uint64_t call_body_limit { 64ull * 1024 * 1024 };

    uint64_t body_limit_of(std::string_view command) const
    {
        auto found = call_body_limits.find(command);
        return found == call_body_limits.end() ? call_body_limit : found->second;
    }
};

// The configuration a program hands the framework: read-only once the application is built,
// except for the facility section (added to before the build).
struct AppContext {
    AppIdentity identity;
    // Names the per-user data folders.
    std::string identifier;
    // The program's icon: the name it is installed under in the icon theme, and the picture every
    // window carries (an SVG document; empty for none).
    std::string icon_name;
    std::string icon_svg;
    std::vector<WindowAttributes> windows;
    SecuritySettings security;
    // Facility settings by facility name.
    core::Json facilities = core::Json::object();
    std::shared_ptr<const AssetTable> assets = std::make_shared<AssetTable>();
    PermissionSet permissions;
};

}
