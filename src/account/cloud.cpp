/*
 * Holds the state that the sign-in, account and request code share across threads, sends web
 * requests and builds the account view shown in the windows and tray. The account record,
 * settings, organization list and remembered choices are stored apart, and snapshot_account joins
 * them afresh on each call. Storing functions announce nothing, so a caller that wants the change
 * shown calls emit_account_changed afterwards. Only apply_organizations holds two of the locks at
 * once.
 */
#include "account/cloud.h"

#include "account/site_url.h"
#include "core/address_rule.h"
#include "core/thread_name.h"

#include <cstdio>

namespace tovrenic::account {

namespace {

// Every address the cloud hands out (media, storage parts, images, redirects) is checked when a
// connection to it is made: the configured site's and database's hosts are trusted wherever they
// are, other hosts of this computer or a private network only for a site that is itself there.
core::HttpClientOptions client_options(Cloud& cloud)
{
    core::HttpClientOptions options;
    options.user_agent = std::string(kUserAgent);
    options.max_redirects = 10;
    // The client is built before the settings and their mutex, so the callback may only keep the
    // reference here and must not run during construction. Building the rule at each check lets
    // newly saved settings count from the next connection.
    options.check_connection = [&cloud](std::string_view url, const sockaddr& address) {
        return core::connection_refusal(url, address, cloud.connection_rule());
    };
    return options;
}

struct SessionTokens {
    std::mutex mutex;
    std::map<std::string, std::string> tokens;
};

SessionTokens& session_tokens()
{
    static SessionTokens tokens;
    return tokens;
}

// The returned copy is made before the guard unlocks, so the caller gets a whole value. The mutex
// passed must be the one that guards that value.
template<typename T> T copy_under(std::mutex& mutex, const T& value)
{
    std::lock_guard lock(mutex);
    return value;
}

}

Cloud::Cloud(std::filesystem::path settings_file, Settings settings, TenantMemory memory, CloudHooks hooks)
    : settings_file(std::move(settings_file))
    , http_client(client_options(*this))
    , hooks(std::move(hooks))
    , connection_settings(std::move(settings))
    , tenant_memory(std::move(memory))
{
}

Cloud::~Cloud()
{
    // Waiting sign-ins see the new number and give up; without it the joins below could last the
    // full 600 seconds. Joining in the destructor body keeps the members alive while the threads
    // still use them.
    sign_in_attempt.fetch_add(1);
    std::lock_guard lock(m_threads_mutex);
    for (auto& running : m_sign_in_threads)
        running.thread.join();
}

void Cloud::start_sign_in_thread(std::function<void()> work)
{
    std::lock_guard lock(m_threads_mutex);
    // Only threads that have set their flag are joined, so this hardly waits. Erasing an entry
    // without joining it would end the program, as a std::thread must not be destroyed while
    // joinable.
    std::erase_if(m_sign_in_threads, [](SignInThread& running) {
        if (!*running.done)
            return false;
        running.thread.join();
        return true;
    });
    // Shared by the thread and its list entry, so the flag stays valid when the vector moves its
    // entries.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        core::set_current_thread_name("sign-in");
        try {
            // An exception leaving a thread's function would end the whole program, so a failed
            // sign-in is only logged and the flag is still set.
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: sign-in stopped: %s\n", error.what());
        }
        *done = true;
    });
    m_sign_in_threads.push_back({ std::move(thread), done });
}

core::ConnectionRule Cloud::connection_rule()
{
    auto settings = snapshot_cloud_settings(*this);
    core::ConnectionRule rule;
    for (const auto* site : { &settings.webUrl, &settings.convexUrl }) {
        if (auto known = core::site_address(*site))
            rule.sites.push_back(std::move(*known));
    }
    // One private host is enough to set the flag for the whole rule, and the lookups stop there:
    // if the first host is private, the second is not looked up.
    for (const auto& site : rule.sites)
        rule.private_sites = rule.private_sites || private_site_host(site.host);
    return rule;
}

bool Cloud::private_site_host(const std::string& host)
{
    {
        // The lock is released before the lookup, so a slow one does not hold up other threads.
        // Two threads may then look up the same host, and the later answer is kept.
        std::lock_guard lock(m_private_hosts_mutex);
        if (auto known = m_private_hosts.find(host); known != m_private_hosts.end())
            return known->second;
    }
    // A name that cannot be looked up now counts as public, and is looked up again next time.
    auto judged = core::private_host(host);
    if (!judged)
        return false;
    std::lock_guard lock(m_private_hosts_mutex);
    m_private_hosts[host] = *judged;
    return *judged;
}

MonotonicClock::time_point Cloud::now() const
{
    return hooks.now ? hooks.now() : MonotonicClock::now();
}

std::shared_ptr<Cloud> load_cloud_state(const std::filesystem::path& data_folder, CloudHooks hooks)
{
    auto settings_file = data_folder / kSettingsFileName;
    auto tenants_file = data_folder / kTenantsFileName;
    return std::make_shared<Cloud>(settings_file, load_settings_file(settings_file),
        TenantMemory { tenants_file, load_tenant_map(tenants_file) }, std::move(hooks));
}

core::HttpResponse send_request(const Cloud& cloud, core::HttpRequest request)
{
    // The stored settings may name a plain http:// site that no save would accept now.
    if (!clear_text_allowed(request.url))
        throw core::AppError("Tovrenic sends nothing over plain http:// to another computer. Use an "
                             "https:// address for the site in Settings.");
    bool has_accept = false;
    for (const auto& header : request.headers)
        has_accept = has_accept || header.name == "Accept";
    if (!has_accept)
        request.headers.push_back({ "Accept", "*/*" });
    // Zero means the caller set no limit, which must be noted before the field is overwritten. A
    // request with 0 gets 4,194,304 bytes and throws when cut; one with 1000 gets its cut reply
    // back with truncated set.
    bool default_limit = request.max_body_bytes == 0;
    if (default_limit)
        request.max_body_bytes = kWebReplyLimit;
    auto response = cloud.http_client.send(request);
    if (default_limit && response.truncated)
        throw core::AppError::network("Tovrenic sent a reply longer than 4 MiB, more than it ever answers here.");
    return response;
}

Settings snapshot_cloud_settings(Cloud& cloud)
{
    return copy_under(cloud.settings_mutex, cloud.connection_settings);
}

// The record's organizationsEnabled, organizations and activeOrgId never reach a view, since
// snapshot_account replaces them.
void store_account(Cloud& cloud, AccountPayload record)
{
    std::lock_guard lock(cloud.account_mutex);
    cloud.account_record = std::move(record);
}

AccountPayload signed_out_record()
{
    return {};
}

// Each part is copied under its own lock in turn, so a change made between two copies can show in
// one part and not yet in another.
AccountPayload snapshot_account(Cloud& cloud)
{
    auto view = copy_under(cloud.account_mutex, cloud.account_record);
    view.organizationsEnabled = snapshot_cloud_settings(cloud).organizations;
    view.organizations.clear();
    view.activeOrgId.reset();
    if (!view.signedIn || !view.organizationsEnabled)
        return view;
    auto directory = copy_under(cloud.directory_mutex, cloud.tenant_directory);
    std::optional<std::string> remembered;
    if (directory.user_id) {
        std::lock_guard lock(cloud.memory_mutex);
        auto found = cloud.tenant_memory.map.find(*directory.user_id);
        if (found != cloud.tenant_memory.map.end())
            remembered = found->second;
    }
    // Must come before the next line, which moves the list away.
    view.activeOrgId = find_member_organization(remembered, directory.organizations);
    view.organizations = std::move(directory.organizations);
    return view;
}

// Organizations switched off gives untenanted; switched on, the active organization's key, or
// personal when there is none, which includes being signed out.
TenantKey current_tenant_key(Cloud& cloud)
{
    if (!snapshot_cloud_settings(cloud).organizations)
        return TenantKey::untenanted();
    auto active = snapshot_account(cloud).activeOrgId;
    return active ? TenantKey::organization(*active) : TenantKey::personal();
}

void emit_account_changed(Cloud& cloud)
{
    auto view = snapshot_account(cloud);
    std::optional<std::string> label;
    if (view.organizationsEnabled && view.signedIn && !view.organizations.empty())
        label = active_org_name(view).value_or("Personal");
    // A tray that cannot follow does not keep the windows from hearing of the change.
    try {
        if (cloud.hooks.upload_label_changed)
            cloud.hooks.upload_label_changed(label);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not update the tray's upload label: %s\n", error.what());
    }
    // Separate from the tray's block so that either hook can fail alone. No state lock is held
    // here, so a hook may read the account again.
    try {
        if (cloud.hooks.emit)
            cloud.hooks.emit(kAccountEvent, account_payload_json(view));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not announce the account: %s\n", error.what());
    }
}

void apply_organizations(Cloud& cloud, const std::optional<std::string>& user_id,
    const std::optional<std::vector<RawOrganization>>& organizations)
{
    std::lock_guard directory_lock(cloud.directory_mutex);
    auto& directory = cloud.tenant_directory;
    // A new user's arrival drops the previous user's list even when no new list came with it. A
    // missing or malformed id leaves the current user in place.
    if (user_id && is_user_id(*user_id) && directory.user_id != user_id) {
        directory.organizations.clear();
        directory.user_id = *user_id;
    }
    // No list means nothing was learned and the old one stays; an empty list is an answer and
    // replaces it.
    if (!organizations)
        return;
    directory.organizations = organization_entries(*organizations);
    if (!directory.user_id)
        return;
    // Taken while the directory lock is held; code needing both must use this order or risk a
    // deadlock.
    std::lock_guard memory_lock(cloud.memory_mutex);
    auto remembered = cloud.tenant_memory.map.find(*directory.user_id);
    if (remembered == cloud.tenant_memory.map.end()
        || find_member_organization(remembered->second, directory.organizations))
        return;
    try {
        remember_tenant(cloud.tenant_memory, *directory.user_id, std::nullopt);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not forget an organization: %s\n", error.what());
    }
}

// The remembered choices stay, so the same user's organization can be found again after the next
// sign-in.
void reset_tenant_directory(Cloud& cloud)
{
    std::lock_guard lock(cloud.directory_mutex);
    cloud.tenant_directory = {};
}

std::optional<std::string> active_tenant_id(Cloud& cloud)
{
    // Kept apart from the view's activeOrgId, which comes from the remembered choice and does not
    // read this.
    return copy_under(cloud.session_org_mutex, cloud.session_org_id);
}

void store_active_tenant_id(Cloud& cloud, std::optional<std::string> org_id)
{
    std::lock_guard lock(cloud.session_org_mutex);
    cloud.session_org_id = std::move(org_id);
}

std::optional<std::string> session_token_for_site(const std::string& site)
{
    auto& map = session_tokens();
    std::lock_guard lock(map.mutex);
    auto found = map.tokens.find(site);
    // An empty stored token counts as no token.
    if (found == map.tokens.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

void store_session_token(const std::string& site, std::string token)
{
    auto& map = session_tokens();
    std::lock_guard lock(map.mutex);
    map.tokens[site] = std::move(token);
}

void forget_session_token(const std::string& site)
{
    auto& map = session_tokens();
    std::lock_guard lock(map.mutex);
    map.tokens.erase(site);
}

}
