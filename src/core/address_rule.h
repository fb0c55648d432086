#pragma once

// Which machines a connection may go to when the address came from outside the program (the cloud's
// replies, a redirect): the configured sites' hosts on any port, other hosts on this computer or a
// private network only when a configured site is itself there (a self-hosted site), and otherwise
// only hosts on the public internet. The program's own listening ports are never reached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Whether `host` (as `site_address` gives it) is on this computer or a private network: an address of
// that kind, "localhost", or a name whose every address is one. A name is looked up (DNS); nothing
// when that fails.
std::optional<bool> private_host(std::string_view host);

struct ConnectionRule {
    // The configured sites: their hosts are trusted on any port, whatever they resolve to.
    std::vector<SiteAddress> sites;
    // One of the sites is itself on this computer or a private network, so its neighbours there
    // (storage on another port or machine) may be reached too.
    bool private_sites { false };
};

// Whether a connection to `address`, made to fetch `url`, keeps the rule. Nothing when it does; else
// the sentence that says why it was refused.
std::optional<std::string> connection_refusal(std::string_view url, const sockaddr& address, const ConnectionRule& rule);

}
