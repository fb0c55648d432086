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

// Which site someone last signed in to through the sign-in window, kept beside the settings
// ("window-sign-in.json", {"site": "<webUrl>"}) so that a later start knows there is a session in
// the window's storage worth asking for. Failures to write or remove it are written to standard
// error; they never fail the sign-in or the sign-out.
inline constexpr std::string_view kWindowSignInFileName = "window-sign-in.json";
void remember_window_sign_in(Cloud& cloud, const std::string& site);
void forget_window_sign_in(Cloud& cloud);
bool signed_in_through_window(Cloud& cloud, const std::string& site);

// The sign-in window keeps website data from an earlier run, but the note says nothing of this
// site (a build that wrote no note, or a lost one): a session may be in it, worth asking once.
bool unasked_window_data(Cloud& cloud, const std::string& site);
// That one question was asked and found nobody signed in ({"checkedSite": "<webUrl>"}).
void note_window_data_asked(Cloud& cloud, const std::string& site);

}
