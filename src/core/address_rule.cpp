#include "core/address_rule.h"

#include "core/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace tovrenic::core {

namespace {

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

}

bool public_address(const sockaddr& address)
{
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return public_ipv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address.sa_family == AF_INET6)
        return public_ipv6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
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

std::optional<std::string> connection_refusal(
    std::string_view url, const sockaddr& address, std::span<const SiteAddress> trusted_sites)
{
    auto site = site_address(url);
    if (site) {
        for (const auto& trusted : trusted_sites) {
            if (trusted == *site)
                return std::nullopt;
        }
    }
    if (public_address(address))
        return std::nullopt;
    auto where = site ? site->host + ":" + std::to_string(site->port) : std::string("that address");
    return "Tovrenic did not connect to " + where
        + ": it is on this computer or a private network, and it is not the configured server.";
}

}
