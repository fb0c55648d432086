#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace tovrenic::shell {

// The facility section's "updater" entry for a manifest address and its package signing key.
core::Json updater_facility_settings(const std::string& address, std::string_view public_key);

}
