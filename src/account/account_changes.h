#pragma once

#include "account/cloud.h"
#include "account/token_broker.h"

#include <functional>
#include <optional>
#include <string>

namespace tovrenic::account {

// Validates and writes the settings, then makes the account layer follow a changed site or
// organizations switch. `spawn` runs the follow-up token refresh detached. Throws AppError.
Settings save_settings(Cloud& cloud, const Settings& wanted, const std::function<void(std::function<void()>)>& spawn);

// The task started after organizations were turned off: one personal token request, then an
// empty token cache.
void refresh_token_after_settings(Cloud& cloud);

// Switches between the personal account (none) and an organization; answers the new view.
AccountPayload set_active_tenant(Cloud& cloud, const std::optional<std::string>& org_id);

// Ends the sign-in in the mode the held session decides; never fails.
void sign_out_account(Cloud& cloud);

// Re-reads the HTTP session's user and organizations; answers the view it leaves.
AccountPayload fetch_session(Cloud& cloud);

// The account re-read from the cloud, announced when it changed. `window_wait` bounds the wait for
// the sign-in window's answer when the site signs in through it.
AccountPayload refresh_account(Cloud& cloud, WaitLimit window_wait = kPageTokenWait);

}
