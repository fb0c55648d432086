/*
 * Asks the update server for a manifest, picks a release from it and downloads that release's
 * package. A caller runs check first and hands the release it returns to download; both vet the
 * address before sending and build a fresh client from the same options. The package is collected
 * in memory and leaves download only once its signature, its signed version and that version's
 * order against the running one have passed.
 */
#include "shell/updater_facility.h"

#include "core/address_rule.h"
#include "core/app_error.h"
#include "core/http_client.h"

namespace tovrenic::shell {

namespace {

using core::AppError;

bool is_loopback_host(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

core::HttpClient client_for(const UpdaterFacilityOptions& options)
{
    core::HttpClientOptions client;
    client.https_only = !options.allow_loopback_http;
    client.user_agent = "Tovrenic Desktop/" + options.current_version;
    // The package address comes from the manifest: it may be on the manifest's own host wherever
    // that is, and elsewhere only on the public internet.
    core::ConnectionRule rule;
    if (auto manifest = core::site_address(options.manifest_url))
        rule.sites.push_back(*manifest);
    // The callback lives on in the client after this function returns, so it holds its own copy of
    // the rule.
    client.check_connection = [rule](std::string_view url, const sockaddr& address) {
        return core::connection_refusal(url, address, rule);
    };
    return core::HttpClient(client);
}

}

// The key is parsed from m_options because the parameter has already been moved from. This relies
// on m_options being declared before m_key.
UpdaterFacility::UpdaterFacility(UpdaterFacilityOptions options)
    : m_options(std::move(options))
    , m_key(parse_minisign_public_key(m_options.public_key))
{
}

void UpdaterFacility::require_allowed_address(const std::string& url, const char* what) const
{
    auto parts = core::parse_web_url(url);
    bool allowed
        = parts && (parts->scheme == "https" || (m_options.allow_loopback_http && is_loopback_host(parts->host)));
    if (!allowed)
        throw AppError(std::string("the ") + what + " address " + url + " is not an https address.");
}

std::optional<UpdateRelease> UpdaterFacility::check() const
{
    require_allowed_address(m_options.manifest_url, "update manifest");
    core::HttpRequest request;
    request.url = m_options.manifest_url;
    request.headers = { { "Accept", "application/json" } };
    request.timeout = m_options.timeout;
    request.max_body_bytes = kMaxManifestBytes;
    auto response = client_for(m_options).send(request);
    if (response.status == 204)
        return std::nullopt;
    // Truncation is tested before the status, so a cut-off manifest never reaches the parser and
    // an overlong error reply is reported as too long.
    if (response.truncated)
        throw AppError("the update manifest is longer than 1 MiB.");
    if (!response.ok())
        throw AppError("the update server answered with status " + std::to_string(response.status) + ".");
    return read_update_manifest(response.body, m_options.current_version, m_options.platform_key);
}

std::vector<uint8_t> UpdaterFacility::download(const UpdateRelease& release, const UpdateProgress& on_progress) const
{
    require_allowed_address(release.package_url, "package");
    core::HttpRequest request;
    request.url = release.package_url;
    request.headers = { { "Accept", "application/octet-stream" } };
    // The configured timeout becomes the stall limit here, where check applies it to the request
    // as a whole: a large package may take longer than a manifest.
    request.timeout = std::chrono::milliseconds(0);
    request.stall_timeout = m_options.timeout;
    // Only the status of a refusal is read; its body is kept this far.
    request.max_body_bytes = 64 * 1024;
    std::vector<uint8_t> package;
    auto response
        = client_for(m_options).stream(request, [&](std::span<const uint8_t> chunk, std::optional<uint64_t> total) {
              package.insert(package.end(), chunk.begin(), chunk.end());
              // An empty std::function would throw when called, so a caller may pass none.
              if (on_progress)
                  on_progress(chunk.size(), total);
          });
    if (!response.ok())
        throw AppError("the package's address answered with status " + std::to_string(response.status) + ".");
    verify_package(release, package);
    return package;
}

void UpdaterFacility::verify_package(const UpdateRelease& release, std::span<const uint8_t> package) const
{
    auto signature = parse_minisign_signature(release.signature);
    verify_minisign(m_key, signature, package);
    auto signed_version = trusted_comment_field(signature.trusted_comment, "version");
    if (!signed_version)
        throw AppError("the package's signature names no version.");
    // The manifest's number must equal the signed one: a manifest offering 0.3.0 with a package
    // signed as 0.2.0 stops here.
    if (*signed_version != release.version)
        throw AppError("the package is signed as version " + *signed_version + ", not " + release.version + ".");
    // An equal version gives 0 and is refused like an older one, as is a version that can't be
    // ordered.
    auto order = compare_versions(*signed_version, m_options.current_version);
    if (!order || *order <= 0)
        throw AppError("the signed version " + *signed_version + " is not newer than the running version "
            + m_options.current_version + ".");
}

}
