#include "framework/invoke.h"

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

}
