#include "shell/commands/command_support.h"

#include <cstdio>

namespace tovrenic::shell {

library::EventEmitter emit_to_all(framework::Application& app)
{
    return [&app](const std::string& event, const core::Json& payload) {
        try {
            app.events().emit(event, payload);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: could not send %s: %s\n", event.c_str(), error.what());
        }
    };
}

library::RequestBody request_body(const CommandCall& call)
{
    if (!call.payload().is_bytes())
        return std::nullopt;
    const auto& bytes = call.payload().bytes();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

library::RequestHeaders request_headers(const CommandCall& call)
{
    return library::RequestHeaders(call.headers().begin(), call.headers().end());
}

}
