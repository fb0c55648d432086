/*
 * Small wrappers for optional JSON text and for steps whose exceptions may be dropped.
 */
#include "account/helpers.h"

namespace tovrenic::account {

void ignoring_failure(const std::function<void()>& action)
{
    if (!action)
        return;
    try {
        // Exceptions not derived from std::exception still reach the caller.
        action();
    } catch (const std::exception&) {
    }
}

std::optional<std::string> optional_text(const core::Json& json, std::string_view key)
{
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

core::Json optional_json(const std::optional<std::string>& text)
{
    return text ? core::Json(*text) : core::Json(nullptr);
}

}
