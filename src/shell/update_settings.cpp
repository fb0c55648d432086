/*
 * Builds the updater's JSON entry, wrapping the single manifest address in an array and asking for
 * passive installs.
 */
#include "shell/update_settings.h"

namespace tovrenic::shell {

core::Json updater_facility_settings(const std::string& address, std::string_view public_key)
{
    return {
        { "endpoints", core::Json::array({ address }) },
        { "pubkey", public_key },
        { "requireSignedVersion", true },
        { "windows", { { "installMode", "passive" } } },
    };
}

}
