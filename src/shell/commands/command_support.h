#pragma once

#include "library/blocking_job.h"
#include "library/events.h"
#include "library/library.h"
#include "library/raw_request.h"
#include "shell/dispatcher.h"

#include <string_view>

namespace tovrenic::shell {

// Sends an event to every window; a failure to send is written to standard error and passed over.
library::EventEmitter emit_to_all(framework::Application& app);

// The raw body of the call, or nothing when the page sent JSON arguments.
library::RequestBody request_body(const CommandCall& call);
library::RequestHeaders request_headers(const CommandCall& call);

// Runs the work on the blocking pool and waits; its AppError is the command's answer.
template<typename Work> auto on_blocking_pool(Work&& work, std::string_view command)
{
    return library::wait_for_blocking_job(std::forward<Work>(work),
        std::string(command) + " failed: ", library::JobFailure::AnswerAppErrors);
}

}
