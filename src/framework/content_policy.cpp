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

std::string ContentPolicy::header_value(const std::vector<std::string>& extra_sources, std::string_view script_nonce) const
{
    std::string extra;
    for (const auto& source : extra_sources)
        extra += " " + source;
    std::string connect = "'self'" + extra;
    for (const auto& source : connect_sources()) {
        if (source.find_first_of(" ;,'\"") != std::string::npos)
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
