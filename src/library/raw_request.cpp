/*
 * Hands a command its raw body and headers in usable form, where a missing or malformed header is
 * an error only if it is required.
 */
#include "library/raw_request.h"

#include "core/app_error.h"
#include "core/encoding.h"
#include "core/text.h"
#include "core/url.h"

namespace tovrenic::library {

std::string_view body_bytes(const RequestBody& body, std::string_view json_refusal)
{
    if (!body)
        throw core::AppError(std::string(json_refusal));
    return *body;
}

std::optional<std::string> optional_header(const RequestHeaders& headers, std::string_view name)
{
    if (!headers.contains(name))
        return std::nullopt;
    try {
        return required_header(headers, name);
    } catch (const core::AppError&) {
        return std::nullopt;
    }
}

std::string read_header_text(const RequestHeaders& headers, std::string_view name)
{
    // The decoder expects name=value pairs, so a throwaway name goes in front: "a%20b&c" gives "a
    // b".
    auto pairs = core::form_urldecode("v=" + required_header(headers, name));
    if (pairs.empty())
        return {};
    return core::to_valid_utf8(pairs.front().second);
}

}
