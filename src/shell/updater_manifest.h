#pragma once

#include "core/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::shell {

// The update manifest:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tovrenic-0.2.0-linux-x86_64.zip",
//                                   "signature": "<Base64 of the package's .minisig file>"}}}
// The package's signed trusted comment names its version ("version:0.2.0"), so an older signed
// package cannot be offered again under a newer number.

inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    // The whole manifest, so that members such as "pub_date" can be read as it gives them.
    core::Json raw;
    std::string package_url;
    std::string signature;
};

// Orders dotted versions ("1.2.10" > "1.2.9"; "1.2.0-beta.2" < "1.2.0"; "+build" is ignored).
// Nothing when either text is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// A manifest names a version and a few packages: a longer one is not read.
inline constexpr size_t kMaxManifestBytes = 1024 * 1024;

// The release the manifest offers when it is newer than `current_version` and has an entry for
// `platform_key`; nothing otherwise. Throws AppError on a manifest that cannot be read.
std::optional<UpdateRelease> read_update_manifest(std::string_view manifest_text, std::string_view current_version,
    std::string_view platform_key = kUpdatePlatformKey);

}
