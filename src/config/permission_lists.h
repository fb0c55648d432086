#pragma once

#include <span>
#include <string_view>

namespace tovrenic::config {

// The access groups as the build wrote them from permission-groups.json and command-list.json.

enum class OriginKind {
    Local,
    Remote,
};

struct OriginDefinition {
    OriginKind kind;
    // A remote origin's address comes from this connection setting ("webUrl") or is given as is.
    std::string_view setting;
    std::string_view address;
    // Exists only in development builds.
    bool development_only;
};

struct GroupDefinition {
    std::string_view name;
    std::span<const std::string_view> windows;
    std::span<const OriginDefinition> origins;
    // Framework operations and bundles as the data file names them ("framework-basics", "window:close").
    std::span<const std::string_view> framework;
    std::span<const std::string_view> commands;
};

// The group added when the sign-in window is created, for the configured web application address.
struct RuntimeGroupDefinition {
    std::string_view name;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> commands;
};

std::span<const GroupDefinition> group_definitions();
RuntimeGroupDefinition sign_in_group_definition();
// The URL patterns a page may open through the URL opener.
std::span<const std::string_view> opener_scope();
// What the data file lists in the framework's basic bundle.
std::span<const std::string_view> framework_basics_names();

}
