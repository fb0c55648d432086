#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace tovrenic::shell {

// The self-update facility's settings for that address and the package signing key.
core::Json updater_facility_settings(const std::string& address, std::string_view public_key);

}
