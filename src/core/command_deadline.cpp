/*
 * Keeps the current command's waiting time in a thread-local record, which a CommandDeadline
 * replaces while it lives and puts back when it ends. Waits are bounded beforehand and spent
 * afterwards; outside a command, bounding returns the wait as it is and spending does nothing.
 */
#include "core/command_deadline.h"

#include "core/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tovrenic::core {

namespace {

using std::chrono::milliseconds;

thread_local std::optional<CommandDeadline::Running> t_running;

}

milliseconds command_deadline_length()
{
    const char* text = std::getenv(kTestCallDeadlineVariable);
    if (!text || !*text)
        return kDefaultCallDeadline;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return kDefaultCallDeadline;
    // The variable can shorten the default, not lengthen it.
    return std::min(kDefaultCallDeadline, milliseconds(value));
}

CommandDeadline::CommandDeadline(milliseconds length)
    : m_outer(t_running)
{
    auto left = m_outer ? std::min(length, m_outer->left) : length;
    t_running = Running { length, left };
}

CommandDeadline::~CommandDeadline()
{
    auto inner = t_running;
    // The outer record must be back first, since spend works on t_running. With 10 s left outside,
    // an inner 30 s deadline starts at 10 s; ending with 4 s, it charges 6 s. A restart can leave
    // more than the start, hence the floor at zero.
    t_running = m_outer;
    if (m_outer && inner)
        spend(std::max(milliseconds(0), std::min(inner->length, m_outer->left) - inner->left));
}

std::optional<milliseconds> CommandDeadline::remaining()
{
    if (!t_running)
        return std::nullopt;
    return t_running->left;
}

milliseconds CommandDeadline::bound(milliseconds wait)
{
    return t_running ? std::min(wait, t_running->left) : wait;
}

void CommandDeadline::spend(milliseconds waited)
{
    if (t_running)
        t_running->left = std::max(milliseconds(0), t_running->left - waited);
}

void CommandDeadline::restart_after_transfer()
{
    if (t_running)
        t_running->left = t_running->length;
}

std::string CommandDeadline::passed_text()
{
    auto length = t_running ? t_running->length : command_deadline_length();
    // Rounds up, so 1500 ms reads as 2 seconds.
    auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(length).count());
    return "The server did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
        + ", so this was stopped. Try again later.";
}

CommandDeadline::Waiting::Waiting()
    : m_started(std::chrono::steady_clock::now())
{
}

CommandDeadline::Waiting::~Waiting()
{
    spend(std::chrono::ceil<milliseconds>(std::chrono::steady_clock::now() - m_started));
}

}
