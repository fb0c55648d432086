#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::framework {

// The content-security policy sent with the program's page: its own origin for scripts
// (WebAssembly allowed); for connections, every address Settings accepts for a cloud (https
// anywhere, http on this computer) and any other stored cloud address; local files, blobs and
// data URLs for media and images; no framing and no plugins.
class ContentPolicy {
public:
    explicit ContentPolicy(std::vector<std::string> connect_sources = {});

    // The stored cloud addresses; they move when the user points the program at another site.
    void set_connect_sources(std::vector<std::string> sources);
    std::vector<std::string> connect_sources() const;

    // `extra_sources` are the host's own schemes (for example its asset scheme);
    // `script_nonce` allows the one inline script the host writes, when it writes one.
    std::string header_value(const std::vector<std::string>& extra_sources, std::string_view script_nonce = {}) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_connect_sources;
};

// The WebSocket form of an http(s) address ("https://x" gives "wss://x"); others stay as they are.
std::string websocket_form(std::string_view address);

}
