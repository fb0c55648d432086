#pragma once

#include <string>

namespace tovrenic::framework {

// What one window's bridge needs to know. Addresses are absolute.
struct BridgeSettings {
    std::string label;
    std::string os;
    std::string invoke_key;
    // Calls go to ipc_base + the percent-encoded command name.
    std::string ipc_base;
    // A Server-Sent-Events stream of this window's events; empty when the host delivers
    // events by running `window.__TOVRENIC__.__deliver(event, payload, target)` in the page.
    std::string events_url;
    // Local files become asset_base + the percent-encoded path.
    std::string asset_base;
    // Take links meant for a new window (target "_blank", or Ctrl/Shift held) from the page
    // and hand them to the system's URL opener.
    bool open_links_externally { true };
    // The host's HTTP server decodes "%XX" in header values once; the bridge then sends "%" as "%25".
    bool escape_percent_in_headers { false };
    // When set, calls go to this script message handler (`window.webkit.messageHandlers`) instead
    // of `fetch`: for remote pages, which cannot reach the program's own scheme.
    std::string message_handler;
};

// The script that defines `window.__TOVRENIC__` before any page script runs. It does nothing
// in a subframe, so a framed page never sees the invoke key.
std::string bridge_script(const BridgeSettings& settings);

}
