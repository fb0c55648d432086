#include "shell/command_table.h"

#include "shell/platform_info.h"

#include <array>

namespace tovrenic::shell {

std::span<const CommandDescription> command_descriptions()
{
    static constexpr std::array kDescriptions {
        CommandDescription { "platform_info", {}, CommandThread::Main, ReplyKind::Json, false },
    };
    return kDescriptions;
}

std::vector<std::pair<std::string_view, CommandBody>> command_bodies()
{
    return {
        { "platform_info", [](CommandCall&) -> CommandResult { return platform_info(); } },
    };
}

Dispatcher make_dispatcher()
{
    Dispatcher dispatcher;
    dispatcher.add_table(command_descriptions(), command_bodies());
    return dispatcher;
}

}
