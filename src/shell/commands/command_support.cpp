/*
 * Adapts the framework's calls, events and dialogs to the types the library code works with, so
 * that the command bodies can share one conversion. Most of it borrows instead of copying: the
 * emitter refers to the application and the body view to the call, so neither may be used after
 * what it refers to is gone.
 */
#include "shell/commands/command_support.h"

#include <cstdio>

namespace tovrenic::shell {

library::EventEmitter emit_to_all(framework::Application& app)
{
    return [&app](const std::string& event, const core::Json& payload) {
        // An event is only a notice, so a failed send must not undo or fail the work that raised
        // it.
        try {
            app.events().emit(event, payload);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tovrenic: could not send %s: %s\n", event.c_str(), error.what());
        }
    };
}

library::RequestBody request_body(const CommandCall& call)
{
    // Nothing means the call carried JSON; an empty byte body still gives a view, of length 0.
    if (!call.payload().is_bytes())
        return std::nullopt;
    const auto& bytes = call.payload().bytes();
    // The view points into the call's payload without copying it.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

library::RequestHeaders request_headers(const CommandCall& call)
{
    return library::RequestHeaders(call.headers().begin(), call.headers().end());
}

framework::FileDialogs& file_dialogs(const CommandCall& call)
{
    auto* dialogs = call.app().facility<framework::FileDialogs>();
    if (!dialogs)
        throw core::AppError("This program cannot show file dialogs.");
    return *dialogs;
}

framework::FileDialogOptions dialog_options(const library::FileDialogRequest& request, const std::string& window)
{
    framework::FileDialogOptions options;
    options.title = request.title.value_or("");
    options.start_folder = request.start_folder;
    options.file_name = request.file_name;
    // Without extensions no filter is added, rather than one with an empty list.
    if (!request.filter_extensions.empty())
        options.filters.push_back({ request.filter_name, request.filter_extensions });
    options.parent_label = window;
    return options;
}

}
