#pragma once

// Which machines a connection may go to when the address came from outside the program (the cloud's
// replies, a redirect): the configured sites, and otherwise only hosts on the public internet.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sockaddr;

namespace tovrenic::core {

// True for an address on the public internet: not loopback, private, link-local, shared,
// multicast, reserved or unspecified, IPv4 inside IPv6 judged as IPv4.
bool public_address(const sockaddr& address);

// The host (lower-cased, IPv6 in brackets) and the port, the scheme's default when none is written,
// of an http or https address; nothing for anything else.
struct SiteAddress {
    std::string host;
    uint16_t port { 0 };

    bool operator==(const SiteAddress&) const = default;
};
std::optional<SiteAddress> site_address(std::string_view url);

// Whether a connection to `address`, made to fetch `url`, keeps the rule: the url's host and port
// are those of one of the trusted sites (whatever they resolve to), or the address is public.
// Nothing when it does; else the sentence that says why it was refused.
std::optional<std::string> connection_refusal(
    std::string_view url, const sockaddr& address, std::span<const SiteAddress> trusted_sites);

}
