#pragma once

#include "account/cloud.h"

#include <chrono>
#include <string>
#include <utility>

namespace tovrenic::account {

using WaitLimit = std::chrono::milliseconds;
inline constexpr WaitLimit kCloudCallWait { 20'000 };
inline constexpr WaitLimit kPageTokenWait { 12'000 };
inline constexpr std::chrono::seconds kWindowTokenLife { 30 };
inline constexpr std::chrono::seconds kSessionTokenLife { 600 };
inline constexpr std::chrono::seconds kFeaturesProbeLimit { 8 };

// True when the site signs in with an HTTP session ("/api/features" says "better-auth"); asked
// once per site, a failed probe included.
bool detect_auth_backend(Cloud& cloud);

// A backend token of this tenant, from the cache or fresh, in the site's sign-in mode. The wait
// limit bounds only the wait for the sign-in window. Throws AppError.
std::string obtain_tenant_token(WaitLimit wait, Cloud& cloud, const TenantKey& key);

// Empties the token cache once a running token request has finished.
void clear_token_cache(Cloud& cloud);

// Forgets the site's session, the session organization, the cached tokens and the account, then
// announces the signed-out account.
void clear_local_session(Cloud& cloud);

// A token for the tenant that is current when the call ends, with that tenant; throws AppError.
std::pair<std::string, TenantKey> require_signed_in(WaitLimit wait, Cloud& cloud);
std::string require_signed_in_future(WaitLimit wait, Cloud& cloud);

// A reply of the sign-in window's bridge, from the window with this label.
void auth_token_ready(Cloud& cloud, const std::string& window_label, const TokenReply& reply);

// The page's database client token: the token, or null when signed out or none is to be had.
core::Json cloud_token(Cloud& cloud, bool force);

}
