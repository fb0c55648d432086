#pragma once

#include "account/account_view.h"
#include "account/cloud.h"
#include "cloud/reply_records.h"
#include "core/app_error.h"
#include "core/json.h"
#include "core/strict_json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tovrenic::cloud {

// Call kinds: each selects the endpoint "<convexUrl>/api/<kind>".
inline constexpr std::string_view kQuery = "query";
inline constexpr std::string_view kMutation = "mutation";
inline constexpr std::string_view kAction = "action";

// A call whose exchange moves no byte for this long fails with the client's stall text.
inline constexpr std::chrono::milliseconds kCallStallLimit { 120'000 };
// A reply body longer than this is not read to its end: an unreadable reply. The longest replies,
// whole lists of videos or guides, stay far below it.
inline constexpr uint64_t kMaxReplyBytes = 16ull * 1024 * 1024;

struct CallLimits {
    std::chrono::milliseconds stall_limit { kCallStallLimit };
    uint64_t max_reply_bytes { kMaxReplyBytes };
    // The function generates its answer while the call waits: the call has the HTTP client's long
    // call deadline (core::HttpRequest::long_call).
    bool long_call { false };
};

// The bearer token of one call: the named tenant's, or else the active tenant's through the
// sign-in layer, waiting up to 20 seconds for it. The sign-in layer's error passes unchanged.
std::string call_token(account::Cloud& cloud, const std::optional<account::TenantKey>& tenant);

// The one text a failed reply gives: its `errorData` text (or the `message` of an `errorData`
// object) when not blank, else the first line of its `errorMessage` without the backend's stack
// listing and "Uncaught Error: " prefix, else "Tovrenic request failed (<status>)".
std::string cloud_error_message(const core::Json& reply, uint16_t status);

// What a call answered in success: the value node as it stood in the reply.
core::JsonNode cloud_call_node(account::Cloud& cloud, std::string_view kind, std::string_view path,
    const core::Json& args, const std::optional<account::TenantKey>& tenant = std::nullopt,
    const CallLimits& limits = {});

// The held form of a reply value: objects with their members in ascending order of the names, a
// repeated name keeping its later value.
core::Json reply_json(const core::JsonNode& value);

// Calls one backend function by name with the tenant's token and reads its result into `Reply`:
// core::Json for the plain value, or one of the reply records. Throws AppError: the token step's
// error unchanged, "Network error: ..." when nothing came back, "Tovrenic returned an unreadable
// response (<status>)", the text of cloud_error_message, or "Project data error: ..." when the
// value does not fit the record. Nothing is sent when the token step fails; nothing is retried.
template<typename Reply = core::Json>
Reply cloud_call(account::Cloud& cloud, std::string_view kind, std::string_view path, const core::Json& args,
    const std::optional<account::TenantKey>& tenant = std::nullopt, const CallLimits& limits = {})
{
    auto value = cloud_call_node(cloud, kind, path, args, tenant, limits);
    if constexpr (std::is_same_v<Reply, core::Json>) {
        return reply_json(value);
    } else {
        Reply reply {};
        try {
            read_reply(value, reply);
        } catch (const core::JsonReadError& error) {
            throw core::AppError::data(error.what());
        }
        return reply;
    }
}

// The result of cloud_call_value: exactly one of the three.
struct CallOutcome {
    enum class Kind { Success, ErrorData, Failed };
    Kind kind { Kind::Failed };
    // Success: the function's result (null when the reply had none); ErrorData: the reply's
    // `errorData`, unchanged whatever its type.
    core::Json value;
    // Failed and ErrorData: the error cloud_call would have thrown.
    std::optional<core::AppError> error;
};

// As cloud_call for a plain value, but a refused call whose reply carries a non-null `errorData`
// answers that data instead of a text, for callers that react to error codes. Never throws.
CallOutcome cloud_call_value(account::Cloud& cloud, std::string_view kind, std::string_view path,
    const core::Json& args, const std::optional<account::TenantKey>& tenant = std::nullopt,
    const CallLimits& limits = {});

// The arguments of a pass-through call: null gives {}; an object gives a new object with each
// allowed member that is present and not null, in the order of `allowed`. Throws "Expected an
// object of arguments" for anything else.
core::Json require_call_args_object(const core::Json& args, std::span<const std::string_view> allowed);

}
