#pragma once

#include "shell/dispatcher.h"

#include <span>

namespace tovrenic::shell {

// Every command the page may call: name, arguments, thread and reply kind. Written at build
// time from src/config/command-list.json.
std::span<const CommandDescription> command_descriptions();

// The bodies this build has, gathered from every area.
CommandBodies command_bodies();

// The dispatcher with every command; those without a body reply kNotAvailableText.
Dispatcher make_dispatcher();

}
