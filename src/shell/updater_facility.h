#pragma once

#include "shell/updater_manifest.h"
#include "shell/updater_signature.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrenic::shell {

struct UpdaterFacilityOptions {
    std::string manifest_url;
    std::string public_key;
    std::string current_version;
    std::string platform_key { kUpdatePlatformKey };
    std::chrono::milliseconds timeout { 30'000 };
    // Lets http reach a loopback address; only tests set it.
    bool allow_loopback_http { false };
};

// Receives each downloaded chunk's length and the declared total, when there is one.
using UpdateProgress = std::function<void(size_t chunk_length, std::optional<uint64_t> total)>;

// Manifest check and package download with its signature check. Failures throw AppError with a
// clause ending in a period.
class UpdaterFacility {
public:
    // Throws when the public key is not a minisign key.
    explicit UpdaterFacility(UpdaterFacilityOptions options);

    // The newer release for this platform; nothing when there is none or the manifest has no entry here.
    std::optional<UpdateRelease> check() const;

    // The package, verified: signed by the configured key, with a trusted comment whose "version:"
    // field is the release's version and newer than the running one.
    std::vector<uint8_t> download(const UpdateRelease& release, const UpdateProgress& on_progress) const;

private:
    void require_allowed_address(const std::string& url, const char* what) const;
    void verify_package(const UpdateRelease& release, std::span<const uint8_t> package) const;

    UpdaterFacilityOptions m_options;
    MinisignPublicKey m_key;
};

}
