/*
 * Runs the sign-in window and keeps the note of which site was signed in to through it.
 * open_auth_window creates the window with a bridge script that runs in the site's page, waits for
 * its sign-in library and reports tokens through the auth_token_ready command. Later requests are
 * short scripts evaluated in that page, so their answers come through the command and not as
 * return values. The note is one small file beside the settings, holding either the site signed in
 * to or the site that was checked in vain; writing one replaces the other.
 */
#include "account/auth_window.h"

#include "account/helpers.h"
#include "core/app_error.h"
#include "core/read_file.h"
#include "core/strict_json.h"
#include "core/url.h"

#include <cctype>
#include <cstdio>

namespace tovrenic::account {

namespace {

// Runs in the top frame only, once per page, and asks for a token by itself as soon as it is
// loaded. It tries every 500 ms until the library has a session, up to 600 times, so for about
// five minutes. While it waits, a newer request replaces the one held and no second loop starts. A
// call without a request wants a plain token; a request object selects the organization first, or
// the personal account for a null org, and is answered with tenants set. Failures are sent as
// replies with an error and no token.
constexpr std::string_view kBridgeScript = R"JS((function () {
  if (window.top !== window || window.__tovrenicDesktop) return;
  window.__tovrenicDesktop = true;
  var current;
  var polling = false;
  var tries = 0;
  function send(reply) {
    var bridge = window.__TOVRENIC__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    try {
      Promise.resolve(bridge.invoke("auth_token_ready", { reply: reply })).catch(function () {});
    } catch (e) {}
  }
  function memberships(user) {
    return (user.organizationMemberships || []).map(function (membership) {
      var organization = membership.organization || {};
      return {
        id: organization.id == null ? null : organization.id,
        name: organization.name == null ? null : organization.name,
        slug: organization.slug == null ? null : organization.slug,
        role: membership.role == null ? null : membership.role,
        imageUrl: organization.imageUrl == null ? null : organization.imageUrl
      };
    });
  }
  function orNull(value) { return value == null ? null : value; }
  async function attempt() {
    var clerk = window.Clerk;
    if (!clerk || !clerk.loaded || !clerk.session) return false;
    var request = current;
    var wanted = request && request.org ? request.org : null;
    try {
      var user = clerk.user || {};
      if (request && request.refresh && typeof user.reload === "function") {
        try { await user.reload(); } catch (e) {}
        user = clerk.user || user;
      }
      var primary = user.primaryEmailAddress;
      var reply = {
        name: orNull(user.fullName),
        email: primary ? orNull(primary.emailAddress) : null,
        userId: orNull(user.id),
        imageUrl: orNull(user.imageUrl),
        organizations: memberships(user)
      };
      if (!request) {
        reply.token = await clerk.session.getToken({ template: "convex" });
        send(reply);
        return true;
      }
      reply.tenants = true;
      reply.organizationId = wanted;
      if (wanted && !reply.organizations.some(function (o) { return o.id === wanted; })) {
        reply.error = "not-a-member";
        send(reply);
        return true;
      }
      var active = clerk.organization ? clerk.organization.id : null;
      if (active !== wanted) await clerk.setActive({ organization: wanted });
      var options = { template: "convex" };
      if (wanted) options.organizationId = wanted;
      reply.token = await clerk.session.getToken(options);
      send(reply);
    } catch (error) {
      send({ tenants: !!request, organizationId: wanted,
        error: error && error.message ? error.message : String(error) });
    }
    return true;
  }
  function tick() {
    attempt().then(function (finished) {
      if (finished) { polling = false; return; }
      tries += 1;
      if (tries < 600) setTimeout(tick, 500); else polling = false;
    });
  }
  window.__tovrenicRequestToken = function (request) {
    current = request;
    if (polling) return;
    polling = true;
    tries = 0;
    tick();
  };
  window.__tovrenicSignOut = function () {
    var clerk = window.Clerk;
    if (clerk && typeof clerk.signOut === "function") {
      try { Promise.resolve(clerk.signOut()).catch(function () {}); } catch (e) {}
    }
  };
  window.__tovrenicRequestToken();
})();
)JS";

}

std::string auth_grant_identifier(std::string_view web_url)
{
    std::string identifier = "tovrenic-auth-";
    for (unsigned char c : web_url) {
        if (c < 0x80 && std::isalnum(c))
            identifier += static_cast<char>(std::tolower(c));
        else if ((c & 0xc0) != 0x80)
            identifier += '-';
    }
    return identifier;
}

std::string_view auth_bridge_script()
{
    return kBridgeScript;
}

std::string request_token_from_auth_window(const TenantKey& tenant, bool refresh)
{
    std::string argument;
    // The page's script tells the two cases without an organization apart by whether it gets an
    // argument: untenanted passes none, personal passes an object whose org is null. Going through
    // JSON also quotes the id for use as a script literal.
    if (tenant.kind != TenantKey::Kind::Untenanted) {
        core::Json request = {
            { "org", tenant.kind == TenantKey::Kind::Organization ? core::Json(tenant.org_id) : core::Json(nullptr) },
            { "refresh", refresh }
        };
        argument = core::to_compact_json(request);
    }
    return "window.__tovrenicRequestToken && window.__tovrenicRequestToken(" + argument + ")";
}

void open_auth_window(Cloud& cloud, bool show)
{
    auto& window = cloud.hooks.auth_window;
    if (!window.exists || !window.create)
        throw core::AppError("Could not open the sign-in window: this build has no sign-in window");
    // An existing window is reused as it is, without loading the address again. Failing to show or
    // focus it is ignored, because the window is there and that is what callers need.
    if (window.exists()) {
        if (show) {
            ignoring_failure(window.show);
            ignoring_failure(window.focus);
        }
        return;
    }
    auto web_url = snapshot_cloud_settings(cloud).webUrl;
    auto address = web_url + "/videos";
    if (!core::parse_url(address))
        throw core::AppError(address + " is not a valid URL");
    // The grant lets pages of this site call auth_token_ready from this window. It is added before
    // the window is created so that it is in place when the script first reports.
    if (window.add_grant)
        window.add_grant(
            { auth_grant_identifier(web_url), web_url + "/*", std::string(kAuthWindowLabel), "auth_token_ready" });
    AuthWindowSpec spec;
    spec.url = address;
    spec.title = std::string(kAuthWindowTitle);
    spec.visible = show;
    spec.initialization_script = std::string(kBridgeScript);
    try {
        window.create(spec);
    } catch (const std::exception& error) {
        throw core::AppError(std::string("Could not open the sign-in window: ") + error.what());
    }
}

void eval_in_auth_window(Cloud& cloud, const std::string& script)
{
    auto& window = cloud.hooks.auth_window;
    if (!window.eval)
        return;
    // Nothing comes back from here even when the script fails; a caller that needs an answer must
    // wait for auth_token_ready.
    ignoring_failure([&] { window.eval(script); });
}

std::filesystem::path window_sign_in_file(const Cloud& cloud)
{
    return cloud.settings_file.parent_path() / kWindowSignInFileName;
}

void remember_window_sign_in(Cloud& cloud, const std::string& site)
{
    // The file is written only when it does not name this site yet, so repeated tokens from the
    // window cause no further writes.
    if (signed_in_through_window(cloud, site))
        return;
    try {
        write_whole_file(window_sign_in_file(cloud), core::to_pretty_json(core::Json { { "site", site } }));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not note the sign-in: %s\n", error.what());
    }
}

void forget_window_sign_in(Cloud& cloud)
{
    std::error_code error;
    // Removing a file that is not there is no error for this call, so signing out without a note
    // reports nothing.
    std::filesystem::remove(window_sign_in_file(cloud), error);
    if (error)
        std::fprintf(stderr, "tovrenic: could not forget the sign-in: %s\n", error.message().c_str());
}

namespace {

// Whether the note's member `key` names the site.
bool note_names(Cloud& cloud, std::string_view key, const std::string& site)
{
    // A file that is missing, unreadable or not a JSON object counts as naming no site. The
    // comparison is exact, so the same address with a trailing slash is another site.
    auto text = core::read_whole_file(window_sign_in_file(cloud));
    auto json = text ? core::parse_json_document(*text) : std::nullopt;
    if (!json || !json->is_object())
        return false;
    auto found = json->find(key);
    return found != json->end() && found->is_string() && found->get<std::string>() == site;
}

}

bool signed_in_through_window(Cloud& cloud, const std::string& site)
{
    return note_names(cloud, "site", site);
}

bool unasked_window_data(Cloud& cloud, const std::string& site)
{
    const auto& data = cloud.hooks.auth_window.has_website_data;
    // The note is read before the hook is called, so the window's data is looked for only while
    // neither member names this site. Without the hook the answer is no.
    if (!data || note_names(cloud, "site", site) || note_names(cloud, "checkedSite", site))
        return false;
    try {
        return data();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not look for the sign-in window's data: %s\n", error.what());
        return false;
    }
}

void note_window_data_asked(Cloud& cloud, const std::string& site)
{
    try {
        // Replaces the whole file, so a sign-in noted there for another site is gone afterwards.
        write_whole_file(window_sign_in_file(cloud), core::to_pretty_json(core::Json { { "checkedSite", site } }));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tovrenic: could not note the sign-in check: %s\n", error.what());
    }
}

}
