/*
 * Builds the requests to the web app's sign-in endpoints and reads their replies, along with the
 * small HTTP answer the browser gets during a sign-in. Requests go out through send_request with
 * the session as a bearer token. Session and exchange replies are read strictly, as nodes that
 * keep duplicate keys visible, and throw std::runtime_error; token and error replies are read
 * loosely as plain JSON. Callers depend on the difference between an empty result, which means
 * nobody is signed in, and an exception, which means the answer is not known.
 */
#include "account/auth_api.h"

#include "account/site_url.h"
#include "core/app_error.h"
#include "core/encoding.h"
#include "core/http_status.h"
#include "core/strict_json.h"
#include "core/text.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrenic::account {

namespace {

using core::JsonNode;

core::HttpHeader json_content()
{
    return { "Content-Type", "application/json" };
}

// Refuses a repeated key, which member relies on: it takes the first match, so of two values for
// one key the second would go unnoticed. Check every object here before looking up its fields.
const JsonNode& object_node(const JsonNode& node)
{
    if (node.kind != JsonNode::Kind::Object)
        throw std::runtime_error("expected an object");
    std::set<std::string_view> keys;
    for (const auto& member : node.members) {
        if (!keys.insert(member.key).second)
            throw std::runtime_error("duplicate field `" + member.key + "`");
    }
    return node;
}

const JsonNode* member(const JsonNode& node, std::string_view key)
{
    for (const auto& candidate : node.members) {
        if (candidate.key == key)
            return &candidate.value;
    }
    return nullptr;
}

std::string required_text(const JsonNode& node, std::string_view key)
{
    auto* value = member(node, key);
    if (!value || value->kind != JsonNode::Kind::String)
        throw std::runtime_error("missing or invalid field `" + std::string(key) + "`");
    return value->text;
}

// A missing field and a null one both give nothing, but a value of another kind, such as a number,
// makes the whole reply unreadable.
std::optional<std::string> optional_text(const JsonNode& node, std::string_view key)
{
    auto* value = member(node, key);
    if (!value || value->kind == JsonNode::Kind::Null)
        return std::nullopt;
    if (value->kind != JsonNode::Kind::String)
        throw std::runtime_error("invalid field `" + std::string(key) + "`");
    return value->text;
}

SessionUser read_user(const JsonNode& parent)
{
    auto* value = member(parent, "user");
    if (!value)
        throw std::runtime_error("missing field `user`");
    const auto& node = object_node(*value);
    SessionUser user;
    user.id = required_text(node, "id");
    user.email = optional_text(node, "email");
    user.name = optional_text(node, "name");
    user.image = optional_text(node, "image");
    // A null is the web app's way of leaving a field out.
    if (auto* verified = member(node, "emailVerified"); verified && verified->kind != JsonNode::Kind::Null) {
        if (verified->kind != JsonNode::Kind::Boolean)
            throw std::runtime_error("invalid field `emailVerified`");
        user.emailVerified = verified->boolean;
    }
    return user;
}

// Nothing for a body that is not JSON within the reader's limits.
std::optional<core::Json> reply_json(const std::string& body)
{
    return core::parse_json_value(body, core::reply_reading(kWebReplyLimit));
}

}

std::string auth_api_url(std::string_view site, std::string_view path)
{
    return without_trailing_slashes(site) + "/api/auth" + std::string(path);
}

void add_bearer_auth(core::HttpRequest& request, const std::string& token)
{
    request.headers.push_back({ "Authorization", "Bearer " + token });
}

void set_active_organization(
    const Cloud& cloud, const std::string& site, const std::string& session, const std::optional<std::string>& org_id)
{
    core::HttpRequest request;
    request.method = "POST";
    request.url = auth_api_url(site, "/organization/set-active");
    add_bearer_auth(request, session);
    request.headers.push_back(json_content());
    // The personal account is asked for with an explicit null; the member is sent in both cases.
    request.body = core::to_compact_json({ { "organizationId", org_id ? core::Json(*org_id) : core::Json(nullptr) } });
    auto response = send_request(cloud, request);
    if (response.ok())
        return;
    if (org_id)
        throw core::AppError("You are no longer a member of that organization");
    throw core::AppError(auth_error_message(response));
}

// Gives none only when the site itself answers that there is no token. Other failed statuses and a
// body that is not JSON throw, so a passing server error is not taken for an ended session.
std::optional<std::string> fetch_backend_token(const Cloud& cloud, const std::string& site, const std::string& session)
{
    core::HttpRequest request;
    request.url = auth_api_url(site, "/convex/token");
    add_bearer_auth(request, session);
    auto response = send_request(cloud, request);
    // Only the web app itself can say that the session ended: a "no" that a redirect brought from
    // another address says nothing of it, and must not sign anyone out.
    auto no_token = [&]() -> std::optional<std::string> {
        if (!same_origin(response.url, site))
            throw core::AppError("Tovrenic's sign-in was answered from another address, so it could not be read.");
        return std::nullopt;
    };
    if (response.status == 401)
        return no_token();
    if (!response.ok())
        throw core::AppError(auth_error_message(response));
    auto read = reply_json(response.body);
    if (!read)
        throw core::AppError("Tovrenic returned an unreadable token");
    auto& json = *read;
    // A readable reply without a usable token counts like a 401: null, an array, an object with no
    // token and one whose token is empty all end in no_token, which still checks who answered.
    if (!json.is_object())
        return no_token();
    auto token = json.find("token");
    if (token == json.end() || !token->is_string() || token->get<std::string>().empty())
        return no_token();
    return token->get<std::string>();
}

std::string status_text(long status)
{
    return core::http_status_text(status);
}

std::string auth_error_message(const core::HttpResponse& response)
{
    // An unreadable body becomes JSON null and so falls through to the status text. A 502 with an
    // HTML page gives "Tovrenic refused the sign-in (502 Bad Gateway)".
    auto json = reply_json(response.body).value_or(nullptr);
    if (json.is_object()) {
        auto message = json.find("message");
        if (message != json.end() && message->is_string())
            return message->get<std::string>();
    }
    return "Tovrenic refused the sign-in (" + status_text(response.status) + ")";
}

// The body null is the web app's way of saying that nobody is signed in. Anything else must be an
// object with both a session and a user, or it throws.
std::optional<GetSession> read_get_session(std::string_view body)
{
    auto root = core::read_json_node(body, core::reply_reading(kWebReplyLimit));
    if (root.kind == JsonNode::Kind::Null)
        return std::nullopt;
    const auto& node = object_node(root);
    auto* session = member(node, "session");
    if (!session)
        throw std::runtime_error("missing field `session`");
    GetSession result;
    result.activeOrganizationId = optional_text(object_node(*session), "activeOrganizationId");
    result.user = read_user(node);
    return result;
}

Exchanged read_exchanged(std::string_view body)
{
    auto root = core::read_json_node(body, core::reply_reading(kWebReplyLimit));
    const auto& node = object_node(root);
    Exchanged result;
    result.token = required_text(node, "token");
    result.user = read_user(node);
    return result;
}

std::string device_label(std::string_view host_name)
{
    std::string value(host_name);
    // The name is used only if making it valid UTF-8 changes nothing; a name with broken bytes is
    // replaced as a whole, not repaired.
    if (!core::trim_white_space(value).empty() && core::to_valid_utf8(value) == value)
        return value;
    return "Linux PC";
}

std::string device_name()
{
    // The buffer starts as zeros and the call is given one byte less than its size, so a host name
    // cut off at 255 bytes still ends in a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return device_label("");
    return device_label(name);
}

bool write_http_response(int connection, std::string_view status, std::string_view body)
{
    // Content-Length counts bytes, not characters. The no-referrer line keeps the callback
    // address, which carries the code in its query, out of requests made from this page.
    std::string text = "HTTP/1.1 " + std::string(status) + "\r\n" + "Content-Type: text/html; charset=utf-8\r\n"
        + "Content-Length: " + std::to_string(body.size()) + "\r\n" + "Cache-Control: no-store\r\n"
        + "Referrer-Policy: no-referrer\r\n" + "Connection: close\r\n\r\n" + std::string(body);
    size_t written = 0;
    while (written < text.size()) {
        // One send may take only part of the text, so the loop goes on from what was written.
        // MSG_NOSIGNAL turns a browser that has already gone into a failed call; without it
        // SIGPIPE would end the process.
        auto count = ::send(connection, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

}
