/*
 * Calls one backend function by HTTP POST and turns the reply into a value or an error. The shared
 * path, exchange, obtains a token, sends the request, parses the body and sorts it into a success
 * node or a refusal. cloud_call_node throws on a refusal, while cloud_call_value reports it in a
 * CallOutcome; both take the text from cloud_error_message. Parsed nodes keep repeated members, so
 * member and reply_json each apply the rule that the later one wins.
 */
#include "cloud/backend_call.h"

#include "account/organizations_query.h"
#include "account/token_broker.h"
#include "core/http_status.h"
#include "core/text.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace tovrenic::cloud {

namespace {

using core::JsonNode;

// The line break and indentation are part of the marker, so the word "at" inside a message does
// not count as the start of a stack listing.
constexpr std::string_view kStackMarker = "\n    at ";
constexpr std::string_view kUncaught = "Uncaught Error: ";

// The later of repeated members, as the held form keeps it.
const JsonNode* member(const JsonNode& object, std::string_view key)
{
    // Runs through all members without stopping at a match, so the last one with this key is
    // returned; null means there was none.
    const JsonNode* found = nullptr;
    for (const auto& candidate : object.members) {
        if (candidate.key == key)
            found = &candidate.value;
    }
    return found;
}

struct Refused {
    core::Json reply;
    long status { 0 };
};

// Token, request, reply: the success value, or the refusal's parsed reply and status. Throws the
// token step's error, the network error and the unreadable-reply text.
std::variant<JsonNode, Refused> exchange(account::Cloud& cloud, std::string_view kind, std::string_view path,
    const core::Json& args, const std::optional<account::TenantKey>& tenant, const CallLimits& limits)
{
    // The token comes first, so an error here leaves before any request is built or sent.
    auto token = call_token(cloud, tenant);
    auto settings = account::snapshot_cloud_settings(cloud);
    core::HttpRequest request;
    request.method = "POST";
    request.url = settings.convexUrl + "/api/" + std::string(kind);
    request.headers.push_back({ "Authorization", "Bearer " + token });
    request.headers.push_back({ "Content-Type", "application/json" });
    request.body = account::function_call_body(path, args);
    request.stall_timeout = limits.stall_limit;
    request.max_body_bytes = limits.max_reply_bytes;
    request.long_call = limits.long_call;
    auto response = account::send_request(cloud, std::move(request));

    auto unreadable = [&] {
        return core::AppError(
            "Tovrenic returned an unreadable response (" + core::http_status_text(response.status) + ")");
    };
    // A truncated body is rejected before parsing, since it is only the beginning of a reply.
    if (response.truncated)
        throw unreadable();
    JsonNode root;
    try {
        root = core::read_json_node(response.body, core::reply_reading(limits.max_reply_bytes));
    } catch (const core::JsonReadError&) {
        throw unreadable();
    }
    if (root.kind == JsonNode::Kind::Object) {
        const auto* status = member(root, "status");
        // Success is decided by the body's "status" member, not by the HTTP status. Any other
        // parsed reply, even one that is not an object, becomes a refusal that carries the HTTP
        // status for the fallback text.
        if (status && status->kind == JsonNode::Kind::String && status->text == "success") {
            const auto* value = member(root, "value");
            // A function that returns nothing may leave "value" out; the default node stands for
            // that.
            return value ? *value : JsonNode {};
        }
    }
    return Refused { reply_json(root), response.status };
}

uint16_t status_code(long status)
{
    return static_cast<uint16_t>(status);
}

// The order of the cuts matters. "Server Error\nUncaught Error: No access\n    at f" first loses
// its stack, then everything up to the last "Uncaught Error: ", leaving "No access". Cutting to
// the first line before looking for the prefix would have kept "Server Error" instead.
std::string cut_error_message(std::string_view text)
{
    if (auto stack = text.find(kStackMarker); stack != std::string_view::npos)
        text = text.substr(0, stack);
    if (auto marker = text.rfind(kUncaught); marker != std::string_view::npos)
        text = text.substr(marker + kUncaught.size());
    if (auto line_end = text.find('\n'); line_end != std::string_view::npos) {
        text = text.substr(0, line_end);
        // Cutting at the line feed leaves the carriage return of a Windows line ending behind.
        if (text.ends_with('\r'))
            text.remove_suffix(1);
    }
    return std::string(core::trim_white_space(text));
}

}

std::string call_token(account::Cloud& cloud, const std::optional<account::TenantKey>& tenant)
{
    if (tenant)
        return account::obtain_tenant_token(account::kCloudCallWait, cloud, *tenant);
    // require_signed_in returns a pair, of which only the token is needed here.
    return account::require_signed_in(account::kCloudCallWait, cloud).first;
}

std::string cloud_error_message(const core::Json& reply, uint16_t status)
{
    if (reply.is_object()) {
        // A view into the reply, which outlives it, so the text is copied only when it is
        // returned. It stays unset when errorData is neither a string nor an object with a string
        // "message".
        std::optional<std::string_view> data;
        auto error_data = reply.find("errorData");
        if (error_data != reply.end()) {
            if (error_data->is_string()) {
                data = error_data->get_ref<const std::string&>();
            } else if (error_data->is_object()) {
                auto message = error_data->find("message");
                if (message != error_data->end() && message->is_string())
                    data = message->get_ref<const std::string&>();
            }
        }
        if (data) {
            auto text = core::trim_white_space(*data);
            // Blank errorData text does not end the search: errorMessage is tried next.
            if (!text.empty())
                return std::string(text);
        }
        auto message = reply.find("errorMessage");
        if (message != reply.end() && message->is_string())
            return cut_error_message(message->get_ref<const std::string&>());
    }
    return "Tovrenic request failed (" + core::http_status_text(status) + ")";
}

core::Json reply_json(const JsonNode& value)
{
    using Kind = JsonNode::Kind;
    switch (value.kind) {
    case Kind::Null:
        return nullptr;
    case Kind::Boolean:
        return value.boolean;
    case Kind::String:
        return value.text;
    case Kind::Unsigned:
        return value.unsigned_value;
    case Kind::Signed:
        return value.signed_value;
    case Kind::Float:
        return value.float_value;
    case Kind::Array: {
        auto array = core::Json::array();
        auto& items = array.get_ref<core::Json::array_t&>();
        items.reserve(value.items.size());
        for (const auto& item : value.items)
            items.push_back(reply_json(item));
        return array;
    }
    // Objects are handled after the switch.
    case Kind::Object:
        break;
    }
    // Built straight in ascending order of the names, the later of repeated members kept, with no
    // second copy of the value on the way.
    std::vector<const JsonNode::Member*> members;
    members.reserve(value.members.size());
    for (const auto& member : value.members)
        members.push_back(&member);
    // The sort has to be stable: members with equal names stay in reply order, so the later one
    // ends each run. Members b=1, a=2, b=3 become a=2, b=1, b=3.
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
    auto object = core::Json::object();
    auto& held = object.get_ref<core::Json::object_t&>();
    held.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        // Skips a member when the next has the same name, leaving only the last of each run: b=1
        // in the example above is dropped and b=3 kept. The skipped value is not converted at all.
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key)
            continue;
        // Appends directly to the underlying container, so the ascending order comes from the sort
        // above alone.
        held.emplace_back(members[i]->key, reply_json(members[i]->value));
    }
    return object;
}

JsonNode cloud_call_node(account::Cloud& cloud, std::string_view kind, std::string_view path, const core::Json& args,
    const std::optional<account::TenantKey>& tenant, const CallLimits& limits)
{
    auto answer = exchange(cloud, kind, path, args, tenant, limits);
    if (auto* refused = std::get_if<Refused>(&answer))
        throw core::AppError(cloud_error_message(refused->reply, status_code(refused->status)));
    // Moves the node out of the variant, which saves a copy of what can be a long list.
    return std::get<JsonNode>(std::move(answer));
}

CallOutcome cloud_call_value(account::Cloud& cloud, std::string_view kind, std::string_view path,
    const core::Json& args, const std::optional<account::TenantKey>& tenant, const CallLimits& limits)
{
    CallOutcome outcome;
    try {
        auto answer = exchange(cloud, kind, path, args, tenant, limits);
        if (auto* value = std::get_if<JsonNode>(&answer)) {
            outcome.kind = CallOutcome::Kind::Success;
            outcome.value = reply_json(*value);
            return outcome;
        }
        auto& refused = std::get<Refused>(answer);
        if (refused.reply.is_object()) {
            // A null errorData counts as absent and gives a Failed outcome. Other values, such as
            // false or an empty string, are handed over as ErrorData together with the error text.
            auto data = refused.reply.find("errorData");
            if (data != refused.reply.end() && !data->is_null()) {
                outcome.kind = CallOutcome::Kind::ErrorData;
                outcome.value = *data;
                outcome.error = core::AppError(cloud_error_message(refused.reply, status_code(refused.status)));
                return outcome;
            }
        }
        // Falls through to the common end, where the kind is set to Failed, as the two handlers
        // below also do.
        outcome.error = core::AppError(cloud_error_message(refused.reply, status_code(refused.status)));
    } catch (const core::AppError& error) {
        // Keeps the AppError itself; other exceptions below are reduced to their text and wrapped
        // in a new one.
        outcome.error = error;
    } catch (const std::exception& error) {
        outcome.error = core::AppError(error.what());
    }
    outcome.kind = CallOutcome::Kind::Failed;
    return outcome;
}

core::Json require_call_args_object(const core::Json& args, std::span<const std::string_view> allowed)
{
    if (args.is_null())
        return core::Json::object();
    if (!args.is_object())
        throw core::AppError("Expected an object of arguments");
    auto filtered = core::Json::object();
    // Goes by the allowed names, not by the arguments, so unlisted members are dropped without an
    // error. With "id" and "title" allowed, {"title": null, "id": "a", "x": 1} gives {"id": "a"}.
    for (auto name : allowed) {
        auto found = args.find(name);
        if (found != args.end() && !found->is_null())
            filtered[std::string(name)] = *found;
    }
    return filtered;
}

}
