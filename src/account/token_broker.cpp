/*
 * Obtains backend tokens for the tenant in use and keeps them in a cache shared by both sign-in
 * modes. detect_auth_backend picks the mode: with an HTTP session the token is requested from the
 * site, otherwise a request is parked in the pending slot, the sign-in window is asked, and
 * auth_token_ready passes the window's reply back through a channel. Token requests run one at a
 * time under the cache lock, which clearing the cache takes too. require_signed_in asks again when
 * the tenant changed during a request.
 */
#include "account/token_broker.h"

#include "account/auth_api.h"
#include "account/auth_window.h"
#include "account/helpers.h"
#include "account/organizations_query.h"
#include "account/site_url.h"
#include "core/app_error.h"
#include "core/command_deadline.h"
#include "core/strict_json.h"
#include "core/thread_pool.h"

namespace tovrenic::account {

namespace {

constexpr std::string_view kSignInFirst = "Sign in to Tovrenic first";
constexpr std::string_view kNoLongerMember = "You are no longer a member of that organization";

// Nothing when the site could not be reached at all, or its reply could not be read (not JSON, or
// beyond the reader's limits): that says nothing about the site.
std::optional<bool> probe_features(Cloud& cloud, const std::string& site)
{
    core::HttpRequest request;
    request.url = without_trailing_slashes(site) + "/api/features";
    request.timeout = kFeaturesProbeLimit;
    core::HttpResponse response;
    try {
        response = send_request(cloud, request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        // A reply that is not ok still comes from the site, so it settles on false, while an
        // unparsable body leaves the question open.
        if (!response.ok())
            return false;
        auto json = core::parse_json_value(response.body, core::reply_reading(kWebReplyLimit));
        if (!json)
            return std::nullopt;
        if (!json->is_object())
            return false;
        auto auth = json->find("auth");
        // The type is tested before the read, because get<std::string> throws on another type and
        // the catch below would turn a clear no into no answer.
        return auth != json->end() && auth->is_string() && auth->get<std::string>() == "better-auth";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both callers hold the cache lock. The age is cut to whole seconds and the limit is exclusive:
// with a life of 30, a token aged 29.9 seconds counts as 29 and is returned, while one aged 30 is
// not.
std::optional<std::string> fresh_cached_token(Cloud& cloud, const TenantKey& key, std::chrono::seconds life)
{
    auto found = cloud.token_cache.find(key);
    if (found == cloud.token_cache.end())
        return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(cloud.now() - found->second.fetched_at);
    if (age >= life)
        return std::nullopt;
    return found->second.token;
}

std::string cache_token(Cloud& cloud, const TenantKey& key, const std::string& token)
{
    cloud.token_cache.insert_or_assign(key, CachedToken { token, cloud.now() });
    return token;
}

// The cache lock is held across a whole token request, the sign-in window's reply included, so
// its waiters leave their pool thread to others meanwhile.
std::unique_lock<std::mutex> lock_token_cache(Cloud& cloud)
{
    core::ThreadPool::WaitOutside waiting;
    return std::unique_lock(cloud.token_cache_mutex);
}

std::string token_from_window(WaitLimit wait, Cloud& cloud, const TenantKey& key)
{
    auto cache_lock = lock_token_cache(cloud);
    // The exchange lets a single request carry the membership refresh. That request skips the
    // cache, since a cached token would return before the window is asked. An untenanted key stops
    // at the first test and leaves the flag set for a later tenant request.
    bool refresh = key.kind != TenantKey::Kind::Untenanted && cloud.memberships_stale.exchange(false);
    if (!refresh) {
        if (auto token = fresh_cached_token(cloud, key, kWindowTokenLife))
            return *token;
    }
    // Registered before the window is asked, so that a quick reply finds its request. The slot
    // shares ownership of the channel, which therefore outlives this call if the reply comes too
    // late.
    auto channel = std::make_shared<core::Channel<TokenReply>>();
    {
        std::lock_guard lock(cloud.pending_mutex);
        // Requests run one at a time, so an entry still in the slot belongs to one that ended
        // without a reply.
        if (cloud.pending_token_request)
            cloud.pending_token_request->reply_to->close();
        cloud.pending_token_request = PendingTokenRequest { key, channel };
    }
    auto& window = cloud.hooks.auth_window;
    // Read before opening, as afterwards an old window could not be told from a new one. Only an
    // old window is asked here; a new one is asked by deliver_token_reply if it reports for
    // another tenant.
    bool existed = window.exists && window.exists();
    open_auth_window(cloud, false);
    if (existed)
        eval_in_auth_window(cloud, request_token_from_auth_window(key, refresh));
    auto bounded = core::CommandDeadline::bound(wait);
    auto reply = [&] {
        core::ThreadPool::WaitOutside waiting;
        core::CommandDeadline::Waiting spent;
        return channel->receive_for(bounded);
    }();
    // Silence within a limit shortened by the command's deadline, say 5 seconds of 20, is reported
    // as the deadline's failure. Silence within the full wait is reported as a missing sign-in.
    if (!reply && bounded < wait)
        throw core::AppError::network(core::CommandDeadline::passed_text());
    if (!reply)
        throw core::AppError(std::string(kSignInFirst));
    if (reply->error && *reply->error == "not-a-member")
        throw core::AppError(std::string(kNoLongerMember));
    if (reply->error)
        throw core::AppError("Tovrenic sign-in failed: " + *reply->error);
    if (!reply->token || reply->token->empty())
        throw core::AppError(std::string(kSignInFirst));
    return cache_token(cloud, key, *reply->token);
}

void refresh_memberships(Cloud& cloud, const std::string& session)
{
    std::optional<std::string> user_id;
    {
        // The id is copied out so that the directory lock is not held during the organizations
        // request.
        std::lock_guard lock(cloud.directory_mutex);
        user_id = cloud.tenant_directory.user_id;
    }
    auto organizations = fetch_my_organizations(cloud, session);
    if (user_id && organizations)
        apply_organizations(cloud, user_id, organizations);
}

std::string token_from_session(Cloud& cloud, const TenantKey& key)
{
    auto site = snapshot_cloud_settings(cloud).webUrl;
    auto session = session_token_for_site(site);
    if (!session)
        throw core::AppError(std::string(kSignInFirst));
    // Done before the cache lock is taken, so that other token requests are not held up by the
    // membership refresh.
    if (key.kind != TenantKey::Kind::Untenanted && cloud.memberships_stale.exchange(false))
        refresh_memberships(cloud, *session);
    auto cache_lock = lock_token_cache(cloud);
    auto wanted = key.wanted_organization();
    // fetch_backend_token is given no tenant: the tenant reaches it only through the session's
    // active organization. If organization A is active and B is wanted, the session is switched
    // and B recorded before the token is fetched, and the cache is not consulted.
    bool same_organization = active_tenant_id(cloud) == wanted;
    if (same_organization) {
        if (auto token = fresh_cached_token(cloud, key, kSessionTokenLife))
            return *token;
    } else {
        set_active_organization(cloud, site, *session, wanted);
        store_active_tenant_id(cloud, wanted);
    }
    auto token = fetch_backend_token(cloud, site, *session);
    if (token)
        return cache_token(cloud, key, *token);
    // clear_local_session takes this same lock through clear_token_cache, and std::mutex is not
    // recursive: keeping it here would block the thread on itself.
    cache_lock.unlock();
    clear_local_session(cloud);
    throw core::AppError("Your Tovrenic session ended. Sign in again.");
}

TenantKey reply_tenant(const TokenReply& reply)
{
    // Without `tenants` the reply matches only an untenanted request, even if it carries an
    // organizationId.
    if (!reply.tenants)
        return TenantKey::untenanted();
    if (!reply.organizationId)
        return TenantKey::personal();
    return TenantKey::organization(*reply.organizationId);
}

// Hands a window's reply to the request waiting for its tenant, or asks the window again for the
// tenant that is waiting.
void deliver_token_reply(Cloud& cloud, const TokenReply& reply)
{
    // A malformed id is dropped before it can become a key, and the pending request goes on
    // waiting.
    if (reply.tenants && reply.organizationId && !is_organization_id(*reply.organizationId))
        return;
    auto tenant = reply_tenant(reply);
    std::lock_guard lock(cloud.pending_mutex);
    if (!cloud.pending_token_request)
        return;
    // The slot is emptied before the reply is sent, so a second reply for the same tenant finds
    // nothing to answer. Replies that carry an error are delivered the same way.
    if (cloud.pending_token_request->tenant == tenant) {
        auto request = std::move(*cloud.pending_token_request);
        cloud.pending_token_request.reset();
        request.reply_to->send(reply);
        return;
    }
    // A reply for A while B is waiting leaves the request in its slot and asks the window for B,
    // without another membership refresh.
    auto& window = cloud.hooks.auth_window;
    if (window.exists && window.exists())
        eval_in_auth_window(cloud, request_token_from_auth_window(cloud.pending_token_request->tenant, false));
}

}

bool detect_auth_backend(Cloud& cloud)
{
    auto site = snapshot_cloud_settings(cloud).webUrl;
    {
        // The stored answer counts only for the site it was obtained from, so a changed web
        // address is probed anew. The lock is released before the probe, which may take seconds.
        std::lock_guard lock(cloud.backend_mutex);
        if (cloud.auth_backend.site && same_site_url(*cloud.auth_backend.site, site))
            return cloud.auth_backend.http_session;
    }
    // An offline start must not pin the site to the sign-in window until the program restarts.
    auto http_session = probe_features(cloud, site);
    bool was_unreached = false;
    {
        std::lock_guard lock(cloud.backend_mutex);
        // The exchange stores this probe's outcome and yields the previous one. True together with
        // an answer now means that the site has just become reachable.
        was_unreached = std::exchange(cloud.site_unreached, !http_session);
        if (http_session)
            cloud.auth_backend = { site, *http_session };
    }
    if (!http_session)
        return false;
    // A sign-in window opened while the site could not be reached holds only the failure to load
    // it: it gives way, so that the browser sign-in leaves no window behind and a new window
    // loads the site.
    auto& window = cloud.hooks.auth_window;
    if (was_unreached && window.exists && window.destroy && window.exists())
        ignoring_failure(window.destroy);
    return *http_session;
}

std::string obtain_tenant_token(WaitLimit wait, Cloud& cloud, const TenantKey& key)
{
    if (detect_auth_backend(cloud))
        return token_from_session(cloud, key);
    return token_from_window(wait, cloud, key);
}

void clear_token_cache(Cloud& cloud)
{
    // The caller must not hold the cache lock already.
    auto lock = lock_token_cache(cloud);
    cloud.token_cache.clear();
}

void clear_local_session(Cloud& cloud)
{
    forget_session_token(snapshot_cloud_settings(cloud).webUrl);
    store_active_tenant_id(cloud, std::nullopt);
    clear_token_cache(cloud);
    store_account(cloud, signed_out_record());
    reset_tenant_directory(cloud);
    // Makes the first tenant request after the next sign-in refresh the memberships.
    cloud.memberships_stale = true;
    // Announced last, so that a listener reading the account finds the signed-out record.
    emit_account_changed(cloud);
}

std::pair<std::string, TenantKey> require_signed_in(WaitLimit wait, Cloud& cloud)
{
    std::string failure(kSignInFirst);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The tenant is compared before and after each request. If it moves from A to B meanwhile,
        // A's token or error is not returned and the next round asks for B. After three such
        // rounds the latest error is thrown, or the sign-in text if there was none.
        auto before = current_tenant_key(cloud);
        std::optional<std::string> token;
        std::optional<std::string> error;
        try {
            token = obtain_tenant_token(wait, cloud, before);
        } catch (const core::AppError& thrown) {
            error = thrown.what();
        }
        if (current_tenant_key(cloud) == before) {
            if (error)
                throw core::AppError(*error);
            return { *token, before };
        }
        if (error)
            failure = *error;
    }
    throw core::AppError(failure);
}

std::string require_signed_in_future(WaitLimit wait, Cloud& cloud)
{
    return require_signed_in(wait, cloud).first;
}

void auth_token_ready(Cloud& cloud, const std::string& window_label, const TokenReply& reply)
{
    if (window_label != kAuthWindowLabel)
        return;
    // Kept for comparison: the window is hidden and the sign-in remembered only on the step from
    // signed out to signed in, and the event is sent only if the account differs.
    auto before = snapshot_account(cloud);
    bool has_token = reply.token && !reply.token->empty();
    if (has_token) {
        AccountPayload record;
        record.signedIn = true;
        record.name = reply.name;
        record.email = reply.email;
        record.imageUrl = accept_image_url(reply.imageUrl);
        store_account(cloud, std::move(record));
    }
    // An organization list is applied even when the reply brings no token.
    if (has_token || reply.organizations)
        apply_organizations(cloud, reply.userId, reply.organizations);
    if (has_token && !before.signedIn && cloud.hooks.auth_window.hide) {
        try {
            cloud.hooks.auth_window.hide();
        } catch (const std::exception&) {
        }
    }
    if (snapshot_account(cloud) != before)
        emit_account_changed(cloud);
    deliver_token_reply(cloud, reply);
    // After the reply is delivered, so that the waiting request does not wait for the disk.
    if (has_token && !before.signedIn)
        remember_window_sign_in(cloud, snapshot_cloud_settings(cloud).webUrl);
}

core::Json cloud_token(Cloud& cloud, bool force)
{
    if (!snapshot_account(cloud).signedIn)
        return nullptr;
    // Drops the tokens of every tenant, so the request below cannot be answered from an older
    // entry.
    if (force)
        clear_token_cache(cloud);
    try {
        return require_signed_in_future(kPageTokenWait, cloud);
    } catch (const core::AppError&) {
        return nullptr;
    }
}

}
