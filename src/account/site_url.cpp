/*
 * Compares and checks site addresses. same_site_url works on the bare text, while the origin and
 * scheme checks parse the address first and answer false when that fails; normalize_site_url
 * throws instead.
 */
#include "account/site_url.h"

#include "core/app_error.h"
#include "core/text.h"
#include "core/url.h"

namespace tovrenic::account {

std::string without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return std::string(text);
}

bool same_site_url(std::string_view a, std::string_view b)
{
    return without_trailing_slashes(a) == without_trailing_slashes(b);
}

bool same_origin(std::string_view a, std::string_view b)
{
    auto first = core::parse_url(a);
    auto second = core::parse_url(b);
    // Opaque origins serialise as the text null, so without this test two unrelated ones would
    // compare equal.
    return first && second && first->host && first->origin() != "null" && first->origin() == second->origin();
}

namespace {

bool local_host(const core::Url& url)
{
    // Exact matches only; other names or addresses of this machine do not count.
    return url.host == "localhost" || url.host == "127.0.0.1";
}

}

bool clear_text_allowed(std::string_view text)
{
    auto url = core::parse_url(text);
    return url && (url->scheme == "https" || (url->scheme == "http" && local_host(*url)));
}

std::string normalize_site_url(const std::string& text)
{
    // Trimming affects only the parse; the error message quotes the text as given.
    auto url = core::parse_url(core::trim_white_space(text));
    // A site address carries no user name or password, and needs a host.
    if (!url || !url->username.empty() || !url->password.empty() || !url->host || url->host->empty())
        throw core::AppError(text + " is not a valid URL");
    if (url->scheme != "https" && !(url->scheme == "http" && local_host(*url)))
        throw core::AppError("Use an https:// address (http:// only for localhost)");
    return without_trailing_slashes(url->href());
}

}
