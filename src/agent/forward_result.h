#pragma once

#include "agent/levels.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <variant>

namespace tovrenic::agent {

// Messages travel as JSON values whose object members stay sorted by name.
using Message = nlohmann::json;

struct NoReply { };
struct ForwardFailure {
    std::string text;
};

// What handing one message on gives: the reply, nothing to send back, or why it failed.
using ForwardResult = std::variant<Message, NoReply, ForwardFailure>;

// Hands one message with the token's levels to the main window.
using Forwarder = std::function<ForwardResult(Message message, const Levels& levels)>;

}
