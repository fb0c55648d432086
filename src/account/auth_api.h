#pragma once

#include "account/cloud.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::account {

// The site without trailing "/", "/api/auth", then the path.
std::string auth_api_url(std::string_view site, std::string_view path);
void add_bearer_auth(core::HttpRequest& request, const std::string& token);

// POST /organization/set-active; none makes the personal account active. Throws AppError.
void set_active_organization(
    const Cloud& cloud, const std::string& site, const std::string& session, const std::optional<std::string>& org_id);

// GET /convex/token: the backend token, or none when the session is not accepted (401) or the
// reply has no usable token. Throws AppError.
std::optional<std::string> fetch_backend_token(const Cloud& cloud, const std::string& site, const std::string& session);

// The reply's "message" when it is a string, else "Tovrenic refused the sign-in (<status>)".
std::string auth_error_message(const core::HttpResponse& response);
// "<code> <reason phrase>", or "<code> <unknown status code>".
std::string status_text(long status);

struct SessionUser {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> image;
    bool emailVerified { false };
};

struct GetSession {
    std::optional<std::string> activeOrganizationId;
    SessionUser user;
};

struct Exchanged {
    std::string token;
    SessionUser user;
};

// None for the body null; throws std::runtime_error for an unreadable body.
std::optional<GetSession> read_get_session(std::string_view body);
Exchanged read_exchanged(std::string_view body);

// The name the web app lists this device under: the host name when it holds more than white space
// and is valid UTF-8, else "Linux PC".
std::string device_label(std::string_view host_name);
std::string device_name();

// Writes one HTTP/1.1 answer with an HTML body on the connection; false on the first failed write.
bool write_http_response(int connection, std::string_view status, std::string_view body);

}
