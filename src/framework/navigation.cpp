/*
 * Reduces addresses to comparable origins and decides from them whether a window may go to a
 * target, hands it to the system or stays.
 */
#include "framework/navigation.h"

#include "core/url.h"
#include "framework/facilities/url_opener.h"

#include <algorithm>

namespace tovrenic::framework {

std::string origin_of(std::string_view url)
{
    auto parsed = core::parse_url(url);
    if (!parsed || !parsed->host)
        return {};
    // Our own scheme's host is opaque to the URL rules, which keep its letter case; origins ignore it.
    std::string origin = parsed->scheme + "://" + *parsed->host;
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
    if (parsed->port)
        origin += ":" + std::to_string(*parsed->port);
    return origin;
}

Navigation decide_navigation(bool window_is_local, std::string_view page_origin, std::string_view target)
{
    bool web = target.starts_with("http://") || target.starts_with("https://");
    if (!window_is_local)
        return web ? Navigation::Allow : Navigation::Refuse;
    auto origin = origin_of(target);
    // An address without an origin gives an empty text; without the first test two such addresses
    // would count as the same place.
    if (!origin.empty() && origin == origin_of(page_origin))
        return Navigation::Allow;
    return page_may_open(target) ? Navigation::OpenExternally : Navigation::Refuse;
}

}
