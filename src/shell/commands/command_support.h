#pragma once

#include "library/blocking_job.h"
#include "library/events.h"
#include "library/file_chooser.h"
#include "library/library.h"
#include "library/raw_request.h"
#include "shell/dispatcher.h"

#include "framework/facilities/file_dialogs.h"

#include <string_view>

namespace tovrenic::shell {

// Sends an event to every window; a failure to send is written to standard error and passed over.
library::EventEmitter emit_to_all(framework::Application& app);

// The raw body of the call, or nothing when the page sent JSON arguments.
library::RequestBody request_body(const CommandCall& call);
library::RequestHeaders request_headers(const CommandCall& call);

// The host's file dialogs; "This program cannot show file dialogs." when it has none.
framework::FileDialogs& file_dialogs(const CommandCall& call);

// What the framework's dialog shows for the request, as a dialog of the given window.
framework::FileDialogOptions dialog_options(const library::FileDialogRequest& request, const std::string& window);

// Runs the work on the blocking pool and waits; its AppError is the command's answer.
template<typename Work> auto on_blocking_pool(Work&& work, std::string_view command)
{
    return library::wait_for_blocking_job(std::forward<Work>(work),
        std::string(command) + " failed: ", library::JobFailure::AnswerAppErrors);
}

}
