/*
 * Changes and re-reads who is signed in: it saves the connection settings, switches the active
 * organization, signs out and refreshes the stored account. A sign-in is either a session token
 * kept for the site, which is checked over HTTP, or one that lives in the sign-in window, and
 * signing out and refreshing branch on that. All state sits in the shared Cloud, read through
 * snapshots and changed under one mutex per part, none of which is held here during a network
 * call. Tokens and memberships are marked out of date before listeners are told of a change, so
 * that they do not act on old ones.
 */
#include "account/account_changes.h"

#include "account/auth_api.h"
#include "account/auth_window.h"
#include "account/helpers.h"
#include "account/organizations_query.h"
#include "account/site_url.h"
#include "account/token_broker.h"
#include "core/app_error.h"

#include <thread>

namespace tovrenic::account {

namespace {

constexpr auto kSignOutSettle = std::chrono::milliseconds(800);

// Does nothing when the hook is not set or no window exists. A failure to close it is ignored, so
// the caller's remaining steps still run.
void destroy_auth_window(Cloud& cloud)
{
    auto& window = cloud.hooks.auth_window;
    if (window.exists && window.exists())
        ignoring_failure(window.destroy);
}

// A session of the site this program holds: a session token, or a sign-in through the window
// whose storage keeps it.
bool known_sign_in(Cloud& cloud)
{
    auto site = snapshot_cloud_settings(cloud).webUrl;
    return session_token_for_site(site) || signed_in_through_window(cloud, site);
}

// Builds the signed-in record from the site's user. An empty name is left unset, and the image
// address goes through accept_image_url first.
AccountPayload session_account(const SessionUser& user)
{
    AccountPayload record;
    record.signedIn = true;
    if (user.name && !user.name->empty())
        record.name = user.name;
    record.email = user.email;
    record.imageUrl = accept_image_url(user.image);
    return record;
}

}

// Writes the file before changing anything in memory, so an exception up to there leaves the
// running settings as they were. Addresses are compared in normalized form, so a mere difference
// in spelling is not a change of site.
Settings save_settings(Cloud& cloud, const Settings& wanted, const std::function<void(std::function<void()>)>& spawn)
{
    Settings saved { normalize_site_url(wanted.webUrl), normalize_site_url(wanted.convexUrl), wanted.organizations };
    write_whole_file(cloud.settings_file, core::to_pretty_json(to_json(saved)));
    auto old = snapshot_cloud_settings(cloud);
    bool site_changed = old.webUrl != saved.webUrl;
    {
        std::lock_guard lock(cloud.settings_mutex);
        cloud.connection_settings = saved;
    }
    // What is held for the old site must not be used with the new one, so its tenant, window,
    // account and directory are dropped. Only `webUrl` counts as the site.
    if (site_changed) {
        {
            std::lock_guard lock(cloud.backend_mutex);
            cloud.auth_backend.site.reset();
        }
        store_active_tenant_id(cloud, std::nullopt);
        destroy_auth_window(cloud);
        store_account(cloud, signed_out_record());
        reset_tenant_directory(cloud);
    }
    // A change of `convexUrl` alone ends here, without an event or a new token.
    if (!site_changed && old.organizations == saved.organizations)
        return saved;
    // If another thread holds the cache, clearing is skipped, so saving does not block on it.
    if (std::unique_lock lock(cloud.token_cache_mutex, std::try_to_lock); lock.owns_lock())
        cloud.token_cache.clear();
    cloud.memberships_stale = true;
    emit_account_changed(cloud);
    // Runs when organizations go from on to off for a signed-in account on the same site. The task
    // keeps a reference, so `cloud` must outlive it.
    if (old.organizations && !saved.organizations && !site_changed && snapshot_account(cloud).signedIn && spawn)
        spawn([&cloud] { refresh_token_after_settings(cloud); });
    return saved;
}

// Asks for a token of the personal account and drops the result. The cache is cleared whether or
// not that worked, so later callers start from an empty one.
void refresh_token_after_settings(Cloud& cloud)
{
    try {
        obtain_tenant_token(kPageTokenWait, cloud, TenantKey::personal());
    } catch (const std::exception&) {
    }
    clear_token_cache(cloud);
}

// Switches to an organization, or to the personal account when `org_id` is empty. All checks come
// before the first change, so a refused switch leaves the state alone.
AccountPayload set_active_tenant(Cloud& cloud, const std::optional<std::string>& org_id)
{
    if (!snapshot_cloud_settings(cloud).organizations)
        throw core::AppError("Organizations are turned off in Settings");
    if (!snapshot_account(cloud).signedIn)
        throw core::AppError("Sign in to Tovrenic first");
    TenantDirectory directory;
    {
        std::lock_guard lock(cloud.directory_mutex);
        directory = cloud.tenant_directory;
    }
    // The choice is remembered per user, so it needs the user's id even if the account reads as
    // signed in.
    if (!directory.user_id)
        throw core::AppError("Sign in to Tovrenic first");
    if (org_id && !find_member_organization(org_id, directory.organizations))
        throw core::AppError("You are not a member of that organization");
    {
        std::lock_guard lock(cloud.memory_mutex);
        remember_tenant(cloud.tenant_memory, *directory.user_id, org_id);
    }
    clear_token_cache(cloud);
    cloud.memberships_stale = true;
    emit_account_changed(cloud);
    // Whatever ends the token step, the windows hear how the switch left the account.
    std::optional<std::string> failure;
    try {
        require_signed_in_future(kCloudCallWait, cloud);
    } catch (const std::exception& error) {
        // Kept instead of thrown at once, so that the second event still goes out.
        failure = error.what();
    }
    emit_account_changed(cloud);
    auto view = snapshot_account(cloud);
    if (failure)
        throw core::AppError(*failure);
    // The token step can leave another organization active than the one asked for, which is
    // reported as a lost membership.
    if (view.activeOrgId != org_id)
        throw core::AppError("You are no longer a member of that organization");
    return view;
}

void sign_out_account(Cloud& cloud)
{
    auto site = snapshot_cloud_settings(cloud).webUrl;
    if (auto session = session_token_for_site(site)) {
        core::HttpRequest request;
        request.method = "POST";
        request.url = auth_api_url(site, "/sign-out");
        add_bearer_auth(request, *session);
        request.headers.push_back({ "Content-Type", "application/json" });
        request.body = "{}";
        // The site may be out of reach; the local session is cleared all the same.
        ignoring_failure([&] { send_request(cloud, request); });
        cloud.sign_in_attempt.fetch_add(1);
        clear_local_session(cloud);
        return;
    }
    forget_window_sign_in(cloud);
    auto& window = cloud.hooks.auth_window;
    if (window.exists && window.exists()) {
        eval_in_auth_window(cloud, std::string(kSignOutScript));
        // Lets the script's work in the page finish before its data and window are removed. This
        // blocks the calling thread for 800 ms.
        std::this_thread::sleep_for(kSignOutSettle);
        ignoring_failure(window.clear_browsing_data);
        ignoring_failure(window.destroy);
    }
    clear_token_cache(cloud);
    store_account(cloud, signed_out_record());
    reset_tenant_directory(cloud);
    cloud.memberships_stale = true;
    emit_account_changed(cloud);
}

// Asks the site about the stored session token. Without a token the account becomes signed out
// with no request; a network error or unreadable reply leaves the stored view standing.
AccountPayload fetch_session(Cloud& cloud)
{
    auto site = snapshot_cloud_settings(cloud).webUrl;
    auto session = session_token_for_site(site);
    if (!session) {
        store_account(cloud, signed_out_record());
        return snapshot_account(cloud);
    }
    core::HttpRequest request;
    request.url = auth_api_url(site, "/get-session");
    add_bearer_auth(request, *session);
    core::HttpResponse response;
    try {
        response = send_request(cloud, request);
    } catch (const core::AppError&) {
        return snapshot_account(cloud);
    }
    // A 401 goes on to the checks below, while a 503, say, tells nothing about the session.
    if (response.status != 401 && !response.ok())
        return snapshot_account(cloud);
    std::optional<GetSession> reply;
    if (response.ok()) {
        try {
            reply = read_get_session(response.body);
        } catch (const std::exception&) {
            return snapshot_account(cloud);
        }
    }
    // Only the web app itself can say that the session ended, not a reply a redirect brought from
    // another address.
    if (!reply && !same_origin(response.url, site))
        return snapshot_account(cloud);
    if (!reply) {
        clear_local_session(cloud);
        return snapshot_account(cloud);
    }
    store_active_tenant_id(cloud, reply->activeOrganizationId);
    store_account(cloud, session_account(reply->user));
    apply_organizations(cloud, reply->user.id, fetch_my_organizations(cloud, *session));
    if (!snapshot_cloud_settings(cloud).organizations && active_tenant_id(cloud)) {
        ignoring_failure([&] {
            // The site is told first. If that throws, the local id stays, so the next fetch can
            // try again.
            set_active_organization(cloud, site, *session, std::nullopt);
            store_active_tenant_id(cloud, std::nullopt);
        });
    }
    return snapshot_account(cloud);
}

// Re-reads the account over HTTP or through the window, and sends an event only if it differs from
// `before`. `window_wait` limits the window's way alone.
AccountPayload refresh_account(Cloud& cloud, WaitLimit window_wait)
{
    cloud.memberships_stale = true;
    auto before = snapshot_account(cloud);
    // Nobody has signed in here to this site: there is nothing to re-read, and the cloud is not
    // contacted before the user asks for it. The sign-in window's data of an earlier build, which
    // wrote no note, is asked once: an upgrade keeps its sign-in.
    auto site = snapshot_cloud_settings(cloud).webUrl;
    bool only_window_data = false;
    if (!before.signedIn && !known_sign_in(cloud)) {
        if (!unasked_window_data(cloud, site))
            return before;
        only_window_data = true;
    }
    // Both ways end here. The note is written only when the window's old data was the sole reason
    // to ask and no sign-in came of it.
    auto asked = [&](const AccountPayload& after) {
        if (only_window_data && !after.signedIn && !signed_in_through_window(cloud, site))
            note_window_data_asked(cloud, site);
        if (after != before)
            emit_account_changed(cloud);
        return after;
    };
    if (detect_auth_backend(cloud))
        return asked(fetch_session(cloud));
    // The window's answer updates the stored account on the way. A window that does not answer in
    // time, or fails, says nothing about the session: the stored view stands, so a slow network
    // never shows a signed-in person as signed out.
    try {
        require_signed_in(window_wait, cloud);
    } catch (const core::AppError&) {
    }
    return asked(snapshot_account(cloud));
}

}
