#pragma once

#include "shell/dispatcher.h"

#include <span>
#include <utility>
#include <vector>

namespace tovrenic::shell {

// Every command the page may call: name, arguments, thread and reply kind.
std::span<const CommandDescription> command_descriptions();

// The bodies this build has, by command name.
std::vector<std::pair<std::string_view, CommandBody>> command_bodies();

// The dispatcher with every command that has a body.
Dispatcher make_dispatcher();

}
