/*
 * Carries the single reply of a page's call and reads the JSON in a call's body. The first
 * response to reach send goes to the sink, and a channel destroyed unanswered sends its error
 * along the same path. JSON read errors come back as a sentence for the page instead of an
 * exception.
 */
#include "framework/invoke.h"

#include "core/strict_json.h"

namespace tovrenic::framework {

ReplyChannel::ReplyChannel(Sink sink)
    : m_sink(std::move(sink))
{
}

ReplyChannel::~ReplyChannel()
{
    if (!m_answered.load())
        send(InvokeError { "The command ended without a reply." });
}

void ReplyChannel::send(InvokeResponse response)
{
    // Sets and reads the flag in one step, so of two racing answers exactly one sees false and
    // goes on.
    if (m_answered.exchange(true))
        return;
    if (m_sink)
        m_sink(std::move(response));
}

const std::string* Invoke::header(const std::string& lower_case_name) const
{
    auto found = headers.find(lower_case_name);
    return found == headers.end() ? nullptr : &found->second;
}

std::variant<core::Json, std::string> read_call_arguments(std::string_view body)
{
    try {
        return core::read_json_value(body);
    } catch (const core::JsonReadError& error) {
        switch (error.limit()) {
        case core::JsonReadError::Limit::Depth:
            return "The call's arguments nest deeper than " + std::to_string(core::kMaxJsonDepth) + " levels.";
        case core::JsonReadError::Limit::Size:
            return "The call's arguments are larger than " + std::to_string(core::kMaxJsonBytes / (1024 * 1024))
                + " MiB.";
        case core::JsonReadError::Limit::None:
            break;
        }
        return std::string("The call's arguments are not valid JSON.");
    }
}

}
