#pragma once

#include "core/json.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::shell {

// tovrenic://edit/<cloud video id>[?server=<web application address>]
struct DesktopLink {
    std::string action { "edit" };
    std::string video_id;
    // An http or https address without trailing "/"; absent when the link carried none or an unusable one.
    std::optional<std::string> server;
};

// {action, videoId, server}; server is null when absent.
core::Json write_desktop_link(const DesktopLink& link);

// Reads one process argument as a link, by the WHATWG URL rules; nothing when it is no link.
std::optional<DesktopLink> parse_desktop_link(std::string_view argument);

// The link of the last argument that is one.
std::optional<DesktopLink> last_desktop_link(const std::vector<std::string>& arguments);

// The link handed over at start, until the page takes it.
class PendingDesktopLink {
public:
    void put(DesktopLink link);
    // Empties the slot: a link is delivered once.
    std::optional<DesktopLink> take();

private:
    std::mutex m_mutex;
    std::optional<DesktopLink> m_link;
};

struct DeepLinkHooks {
    std::function<void()> show_main_window;
    // Sends an event with its payload to every window.
    std::function<void(const std::string& event, const core::Json& payload)> emit_to_all;
};

// Takes the arguments after the program path. A valid link becomes the pending one, the main window
// is shown and "desktop-link" is sent; failures of the last two are reported on standard error only.
void handle_deep_links(
    PendingDesktopLink& pending, const std::vector<std::string>& arguments, const DeepLinkHooks& hooks);

// The command: the pending link's JSON form, or null.
core::Json take_desktop_link(PendingDesktopLink& pending);

}
