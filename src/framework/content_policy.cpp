#include "framework/content_policy.h"

namespace tovrenic::framework {

ContentPolicy::ContentPolicy(std::vector<std::string> connect_sources)
    : m_connect_sources(std::move(connect_sources))
{
}

void ContentPolicy::set_connect_sources(std::vector<std::string> sources)
{
    std::lock_guard lock(m_mutex);
    m_connect_sources = std::move(sources);
}

std::vector<std::string> ContentPolicy::connect_sources() const
{
    std::lock_guard lock(m_mutex);
    return m_connect_sources;
}

std::string websocket_form(std::string_view address)
{
    if (address.starts_with("https://"))
        return "wss://" + std::string(address.substr(8));
    if (address.starts_with("http://"))
        return "ws://" + std::string(address.substr(7));
    return std::string(address);
}

namespace {

// The addresses Settings accepts for a cloud: any https site, and plain http only on this
// computer, on any port. The policy allows all of them from the start, so a page loaded before the
// user points the program at another site reaches the new one without reloading.
constexpr std::string_view kSettingsSources
    = "https: wss: http://localhost:* ws://localhost:* http://127.0.0.1:* ws://127.0.0.1:*";

bool covered_by_settings_sources(std::string_view source)
{
    if (source.starts_with("https://") || source.starts_with("wss://"))
        return true;
    for (std::string_view host : { "localhost", "127.0.0.1" }) {
        for (std::string_view scheme : { "http://", "ws://" }) {
            if (!source.starts_with(scheme))
                continue;
            auto rest = source.substr(scheme.size());
            if (rest.starts_with(host) && (rest.size() == host.size() || rest[host.size()] == ':'))
                return true;
        }
    }
    return false;
}

}

std::string ContentPolicy::header_value(const std::vector<std::string>& extra_sources, std::string_view script_nonce) const
{
    std::string extra;
    for (const auto& source : extra_sources)
        extra += " " + source;
    std::string connect = "'self'" + extra + " " + std::string(kSettingsSources);
    // A stored address outside those (written by hand, or by an older version) is listed itself.
    for (const auto& source : connect_sources()) {
        if (source.find_first_of(" ;,'\"") != std::string::npos || covered_by_settings_sources(source))
            continue;
        connect += " " + source;
        auto socket = websocket_form(source);
        if (socket != source)
            connect += " " + socket;
    }
    std::string script = "'self' 'wasm-unsafe-eval'";
    if (!script_nonce.empty())
        script += " 'nonce-" + std::string(script_nonce) + "'";
    return "default-src 'self'" + extra + "; script-src " + script + "; style-src 'self' 'unsafe-inline'" + extra
        + "; img-src 'self'" + extra + " https: blob: data:; media-src 'self'" + extra
        + " blob: data:; font-src 'self' data:"
        + "; connect-src " + connect + " blob: data:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'"
        + "; form-action 'self'; frame-ancestors 'none'";
}

}
