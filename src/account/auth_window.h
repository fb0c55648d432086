#pragma once

#include "account/cloud.h"

#include <string>

namespace tovrenic::account {

inline constexpr std::string_view kAuthWindowTitle = "Sign in to Tovrenic";
inline constexpr std::string_view kRequestTokenScript
    = "window.__tovrenicRequestToken && window.__tovrenicRequestToken()";
inline constexpr std::string_view kSignOutScript = "window.__tovrenicSignOut && window.__tovrenicSignOut()";

// "tovrenic-auth-" and the site with every character but ASCII letters and digits as "-",
// lower-cased.
std::string auth_grant_identifier(std::string_view web_url);

// The script that reads the site's sign-in library and reports through auth_token_ready.
std::string_view auth_bridge_script();

// The text that asks the window's page for a token of this tenant.
std::string request_token_from_auth_window(const TenantKey& tenant, bool refresh);

// Returns with the window existing (shown and focused when asked); throws AppError.
void open_auth_window(Cloud& cloud, bool show);

// Evaluates a script in the sign-in window when it exists; failures are ignored.
void eval_in_auth_window(Cloud& cloud, const std::string& script);

}
