#pragma once

#include "core/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::account {

// Runs the action and drops its failure: for steps whose outcome the account layer ignores.
void ignoring_failure(const std::function<void()>& action);

// A member that may be absent or null; another type throws the JSON reader's error.
std::optional<std::string> optional_text(const core::Json& json, std::string_view key);

// The text, or null.
core::Json optional_json(const std::optional<std::string>& text);

}
