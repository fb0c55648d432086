#include "framework/navigation.h"

#include "framework/facilities/url_opener.h"

#include <algorithm>

namespace tovrenic::framework {

std::string origin_of(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    auto authority_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin(url.substr(0, authority_end));
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
    return origin;
}

Navigation decide_navigation(bool window_is_local, std::string_view page_origin, std::string_view target)
{
    bool web = target.starts_with("http://") || target.starts_with("https://");
    if (!window_is_local)
        return web ? Navigation::Allow : Navigation::Refuse;
    auto origin = origin_of(target);
    if (!origin.empty() && origin == origin_of(page_origin))
        return Navigation::Allow;
    return page_may_open(target) ? Navigation::OpenExternally : Navigation::Refuse;
}

}
