#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tovrenic::core {

// How long one command may wait on other computers in all. Its calls and its waits for an
// answer draw on this one time, so a server that stalls or drips cannot hold a command for a
// fresh deadline per call. The HTTP client's test variable for the call deadline shortens it.
std::chrono::milliseconds command_deadline_length();

// The waiting time of the command running on this thread, from construction to destruction.
// Only waits draw on it (HTTP calls, waits for an answer), not the command's own work between
// them. A transfer that ends with an answer (media that kept its minimum rate, see HttpClient)
// gives the whole time back: a long upload or download is never cut for the calls before it,
// while the calls between two transfers still share one bound. Nested, the inner one has at most
// what the outer one has left, and what it spends is spent for the outer one too.
class CommandDeadline {
public:
    explicit CommandDeadline(std::chrono::milliseconds length = command_deadline_length());
    ~CommandDeadline();
    CommandDeadline(const CommandDeadline&) = delete;
    CommandDeadline& operator=(const CommandDeadline&) = delete;

    // What the command on this thread has left, zero once it is spent; nothing outside a command.
    static std::optional<std::chrono::milliseconds> remaining();
    // The shorter of a wait and the time left.
    static std::chrono::milliseconds bound(std::chrono::milliseconds wait);
    // A wait of this long took place.
    static void spend(std::chrono::milliseconds waited);
    // A transfer ended with an answer: the whole time is there again.
    static void restart_after_transfer();
    // The sentence for a command whose time ran out, naming its length, for AppError::network.
    static std::string passed_text();

    // Measures one wait from construction to destruction and spends it.
    class Waiting {
    public:
        Waiting();
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        std::chrono::steady_clock::time_point m_started;
    };

    struct Running {
        std::chrono::milliseconds length;
        std::chrono::milliseconds left;
    };

private:
    std::optional<Running> m_outer;
};

}
