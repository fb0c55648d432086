/*
 * Decides whether a connection may go ahead, judging the numeric address that is about to be used
 * rather than the name in the URL. The classifiers at the top sort a socket address into public or
 * not, and pick out ports on this computer. The URL and host helpers produce the values a rule is
 * filled with: the configured sites, and whether one of them is private. The final check combines
 * both, and its order matters: own ports first, then configured hosts, then the kind of address.
 */
#include "core/address_rule.h"

#include "core/own_ports.h"
#include "core/url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace tovrenic::core {

namespace {

// Takes the address in host byte order, so callers convert with ntohl first.
bool public_ipv4(uint32_t address)
{
    struct Range {
        uint32_t base;
        int bits;
    };
    // Addresses no public host has: "this network", private, shared (carrier NAT), loopback,
    // link-local, protocol assignments, documentation, benchmarking, multicast and reserved.
    constexpr std::array<Range, 14> kRefused { {
        { 0x00000000, 8 },
        { 0x0A000000, 8 },
        { 0x64400000, 10 },
        { 0x7F000000, 8 },
        { 0xA9FE0000, 16 },
        { 0xAC100000, 12 },
        { 0xC0000000, 24 },
        { 0xC0000200, 24 },
        { 0xC0A80000, 16 },
        { 0xC6120000, 15 },
        { 0xC6336400, 24 },
        { 0xCB007100, 24 },
        { 0xE0000000, 4 },
        { 0xF0000000, 4 },
    } };
    for (const auto& range : kRefused) {
        uint32_t mask = range.bits == 0 ? 0 : ~uint32_t(0) << (32 - range.bits);
        if ((address & mask) == range.base)
            return false;
    }
    return true;
}

bool public_ipv6(const in6_addr& address)
{
    const auto* bytes = address.s6_addr;
    static const std::array<uint8_t, 12> kMappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::memcmp(bytes, kMappedPrefix.data(), kMappedPrefix.size()) == 0) {
        uint32_t v4 = (uint32_t(bytes[12]) << 24) | (uint32_t(bytes[13]) << 16) | (uint32_t(bytes[14]) << 8) | bytes[15];
        return public_ipv4(v4);
    }
    // Only global unicast (2000::/3) reaches public hosts; within it, documentation (2001:db8::/32),
    // the 6to4 and Teredo relays that can wrap private IPv4 addresses are refused too.
    if ((bytes[0] & 0xE0) != 0x20)
        return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8)
        return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x02)
        return false;
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x00 && bytes[3] == 0x00)
        return false;
    return true;
}

// The port of an address on this computer (loopback, or the unspecified address, which reaches it
// too); nothing for any other.
std::optional<uint16_t> loopback_port(const sockaddr& address)
{
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        uint32_t host = ntohl(v4.sin_addr.s_addr);
        if ((host >> 24) == 127 || (host >> 24) == 0)
            return ntohs(v4.sin_port);
        return std::nullopt;
    }
    if (address.sa_family != AF_INET6)
        return std::nullopt;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const auto* bytes = v6.sin6_addr.s6_addr;
    static const std::array<uint8_t, 12> kMappedPrefix { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    bool mapped = std::memcmp(bytes, kMappedPrefix.data(), kMappedPrefix.size()) == 0;
    if (mapped && (bytes[12] == 127 || bytes[12] == 0))
        return ntohs(v6.sin6_port);
    static const std::array<uint8_t, 15> kZeroes {};
    // Fifteen zero bytes followed by 0 or 1 are the unspecified address :: and the loopback
    // address ::1.
    if (std::memcmp(bytes, kZeroes.data(), kZeroes.size()) == 0 && (bytes[15] == 0 || bytes[15] == 1))
        return ntohs(v6.sin6_port);
    return std::nullopt;
}

}

bool public_address(const sockaddr& address)
{
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return public_ipv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address.sa_family == AF_INET6)
        return public_ipv6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    // Other address families, such as Unix sockets, count as not public.
    return false;
}

std::optional<SiteAddress> site_address(std::string_view url)
{
    auto parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
        return std::nullopt;
    auto port = parsed->port ? parsed->port : default_port(parsed->scheme);
    if (!port)
        return std::nullopt;
    return SiteAddress { *parsed->host, *port };
}

std::optional<bool> private_host(std::string_view host)
{
    if (host.empty())
        return std::nullopt;
    std::string name(host);
    // Answered without a lookup, so the result does not depend on the resolver's configuration.
    if (name == "localhost" || name.ends_with(".localhost"))
        return true;
    // URL hosts write IPv6 addresses in brackets, but getaddrinfo expects them bare: [::1] is
    // looked up as ::1.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type avoids getting the same address back once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    bool every_one_private = true;
    for (auto* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_addr && public_address(*entry->ai_addr))
            every_one_private = false;
    }
    ::freeaddrinfo(found);
    return every_one_private;
}

std::optional<std::string> connection_refusal(std::string_view url, const sockaddr& address, const ConnectionRule& rule)
{
    auto site = site_address(url);
    auto where = site ? site->host + ":" + std::to_string(site->port) : std::string("that address");
    // This comes before the configured sites are consulted, so even a configured host cannot lead
    // to one of the program's own ports. The port is taken from the socket address, not from the
    // URL.
    if (auto port = loopback_port(address); port && is_own_port(*port))
        return "Tovrenic did not connect to " + where + ": that is one of its own ports on this computer, not the server's.";
    if (site) {
        for (const auto& trusted : rule.sites) {
            // Only the host is compared; the port stored with the site plays no part here.
            if (trusted.host == site->host)
                return std::nullopt;
        }
    }
    if (public_address(address) || rule.private_sites)
        return std::nullopt;
    return "Tovrenic did not connect to " + where
        + ": it is on this computer or a private network, and the configured server is not.";
}

}
