/*
 * Accepts text as a web address if, once trimmed, it parses with scheme http or https.
 */
#include "screenshots/text_capture.h"

#include "core/text.h"
#include "core/url.h"

namespace tovrenic::screenshots {

std::optional<std::string> web_link(std::string_view text)
{
    auto url = core::parse_url(core::trim_white_space(text));
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return std::nullopt;
    return url->href();
}

}
