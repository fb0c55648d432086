#pragma once

#include <span>
#include <string_view>

namespace tovrenic::framework {

// The framework's own operations a page can call through the bridge. They pass the same
// permission check as program commands, under these names.
namespace op {
inline constexpr std::string_view kEventListen = "framework:event.listen";
inline constexpr std::string_view kEventUnlisten = "framework:event.unlisten";
inline constexpr std::string_view kEventEmit = "framework:event.emit";
inline constexpr std::string_view kEventEmitTo = "framework:event.emit_to";
inline constexpr std::string_view kAppName = "framework:app.name";
inline constexpr std::string_view kAppVersion = "framework:app.version";
inline constexpr std::string_view kAppIdentifier = "framework:app.identifier";
// The labels of the windows open now.
inline constexpr std::string_view kWindowWindows = "framework:window.windows";
inline constexpr std::string_view kWindowClose = "framework:window.close";
inline constexpr std::string_view kWindowStartDragging = "framework:window.start_dragging";
inline constexpr std::string_view kOpenUrl = "framework:opener.open_url";
inline constexpr std::string_view kRevealItem = "framework:opener.reveal_item";
}

inline constexpr std::string_view kFrameworkPrefix = "framework:";

// A group that grants this name grants every operation of framework_basics().
inline constexpr std::string_view kFrameworkBasics = "framework-basics";
std::span<const std::string_view> framework_basics();
bool is_framework_operation(std::string_view name);

}
