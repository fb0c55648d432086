#pragma once

#include "account/account_view.h"
#include "account/settings.h"
#include "account/tenants.h"
#include "account/token_reply.h"
#include "core/address_rule.h"
#include "core/channel.h"
#include "core/http_client.h"
#include "core/json.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrenic::account {

inline constexpr std::string_view kAccountEvent = "tovrenic-account";
// The cloud connection settings as saved, to every window, after a save that changed them.
inline constexpr std::string_view kSettingsEvent = "tovrenic-settings";
inline constexpr std::string_view kSignInErrorEvent = "tovrenic-sign-in-error";
// {address, browserFailure}: a browser sign-in waits for the browser to come back.
inline constexpr std::string_view kSignInWaitingEvent = "tovrenic-sign-in-waiting";
inline constexpr std::string_view kAuthWindowLabel = "tovrenic-auth";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kUserAgent = "TovrenicDesktop/0.1.1";

using MonotonicClock = std::chrono::steady_clock;

// How the sign-in window is made; the shell carries it out with the framework.
struct AuthWindowSpec {
    std::string url;
    std::string title;
    double width { 480 };
    double height { 720 };
    bool visible { false };
    // Runs at document start in the top frame of every page the window loads.
    std::string initialization_script;
};

// The runtime access grant that lets the site's pages in the sign-in window call auth_token_ready.
struct AuthWindowGrant {
    std::string identifier;
    std::string remote_origin;
    std::string window;
    std::string command;
};

// The sign-in window's operations, wired by the shell. Failures throw AppError; callers that
// ignore a failure catch it.
struct AuthWindowHooks {
    std::function<bool()> exists;
    // Creates the window hidden or shown; a close request must hide it instead.
    std::function<void(const AuthWindowSpec&)> create;
    std::function<void()> show;
    std::function<void()> focus;
    std::function<void()> hide;
    std::function<void(const std::string& script)> eval;
    std::function<void()> clear_browsing_data;
    // The window's own website data (cookies, site storage) is on disk from an earlier run.
    std::function<bool()> has_website_data;
    std::function<void()> destroy;
    std::function<void(const AuthWindowGrant&)> add_grant;
};

// What the account layer needs of the rest of the program.
struct CloudHooks {
    // Sends an event to every window; failures are the hook's business.
    std::function<void(std::string_view event, const core::Json& payload)> emit;
    // The tray's "Uploads go to" label changed (nothing: no row); the hook rebuilds the menu.
    std::function<void(const std::optional<std::string>& label)> upload_label_changed;
    // Starts opening an address in the default browser without waiting for it; throws AppError
    // when the opener cannot be started, and tells `failed` (on a thread of its own) when it
    // ends in failure.
    std::function<void(const std::string& url, const std::function<void(const std::string&)>& failed)> open_url;
    // Gives the main window the focus when it exists; failures ignored.
    std::function<void()> focus_main;
    AuthWindowHooks auth_window;
    std::function<MonotonicClock::time_point()> now;
};

struct CachedToken {
    std::string token;
    MonotonicClock::time_point fetched_at;
};

struct PendingTokenRequest {
    TenantKey tenant;
    std::shared_ptr<core::Channel<TokenReply>> reply_to;
};

struct AuthBackendChoice {
    std::optional<std::string> site;
    bool http_session { false };
};

// The program's one connection to the cloud: settings, account, organizations, the sign-in
// layer's working state and the HTTP client. Each field has its own lock, held only to copy or
// replace it; the token cache's lock is held for a whole token request.
class Cloud {
public:
    Cloud(std::filesystem::path settings_file, Settings settings, TenantMemory memory, CloudHooks hooks);
    // Cancels the browser sign-ins still waiting and joins their threads.
    ~Cloud();
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    const std::filesystem::path settings_file;
    const core::HttpClient http_client;
    CloudHooks hooks;

    std::mutex settings_mutex;
    Settings connection_settings;

    std::mutex account_mutex;
    AccountPayload account_record;

    std::mutex directory_mutex;
    TenantDirectory tenant_directory;

    std::mutex memory_mutex;
    TenantMemory tenant_memory;

    std::mutex token_cache_mutex;
    std::map<TenantKey, CachedToken> token_cache;

    std::mutex pending_mutex;
    std::optional<PendingTokenRequest> pending_token_request;

    std::mutex backend_mutex;
    AuthBackendChoice auth_backend;
    // The features probe last found the site unreachable: a sign-in window opened since shows no
    // page of the site, only the web view's own failure.
    bool site_unreached { false };

    std::mutex session_org_mutex;
    std::optional<std::string> session_org_id;

    std::atomic<bool> memberships_stale { true };
    std::atomic<uint64_t> sign_in_attempt { 0 };

    MonotonicClock::time_point now() const;

    // What the client may connect to: the configured site's and database's hosts, and their
    // neighbours on this computer or a private network when one of them is there itself.
    core::ConnectionRule connection_rule();

    // Runs one browser sign-in's wait and completion on a thread named "sign-in" that this
    // state owns; finished threads are joined on the next start.
    void start_sign_in_thread(std::function<void()> work);

private:
    struct SignInThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Whether a configured host is on this computer or a private network, looked up once per host.
    bool private_site_host(const std::string& host);
    std::mutex m_private_hosts_mutex;
    std::map<std::string, bool> m_private_hosts;
    std::mutex m_threads_mutex;
    std::vector<SignInThread> m_sign_in_threads;
};

// Reads settings.json and tenants.json of the application-data folder; neither is written.
std::shared_ptr<Cloud> load_cloud_state(const std::filesystem::path& data_folder, CloudHooks hooks);

// The longest web app reply kept: its sign-in, token, feature and organization answers are a few
// kilobytes, its pages a few hundred.
inline constexpr uint64_t kWebReplyLimit = 4ull * 1024 * 1024;

// A request through the shared client with the Accept header the client always sends. A request
// without a body limit of its own gets kWebReplyLimit, and a longer reply fails with a network
// error; one with its own limit judges a cut body itself.
core::HttpResponse send_request(const Cloud& cloud, core::HttpRequest request);

Settings snapshot_cloud_settings(Cloud& cloud);

void store_account(Cloud& cloud, AccountPayload record);
AccountPayload signed_out_record();
// The view: the record, the settings switch and, when signed in with organizations on, the
// tenant directory and the organization remembered for its user.
AccountPayload snapshot_account(Cloud& cloud);
TenantKey current_tenant_key(Cloud& cloud);
// Updates the tray's label and tells every window; never fails.
void emit_account_changed(Cloud& cloud);

void apply_organizations(Cloud& cloud, const std::optional<std::string>& user_id,
    const std::optional<std::vector<RawOrganization>>& organizations);
void reset_tenant_directory(Cloud& cloud);

std::optional<std::string> active_tenant_id(Cloud& cloud);
void store_active_tenant_id(Cloud& cloud, std::optional<std::string> org_id);

// The process-wide session tokens of the HTTP-session mode, by site text exactly; memory only.
std::optional<std::string> session_token_for_site(const std::string& site);
void store_session_token(const std::string& site, std::string token);
void forget_session_token(const std::string& site);

}
