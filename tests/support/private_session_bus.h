/*
 * Starts a session dbus-daemon through popen, keeps the address and pid it prints, and signals
 * that pid on destruction.
 */
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovrenic::test_support {

// A session bus daemon of the test's own, ended with this object; not running where the machine
// has no dbus-daemon.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        // With --fork the launched process exits and pclose can return while the daemon lives on,
        // so the destructor needs the printed pid.
        FILE* daemon = ::popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
        if (!daemon)
            return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, daemon))
            m_address = std::string(line).substr(0, std::string(line).find('\n'));
        if (std::fgets(line, sizeof line, daemon))
            m_pid = std::atoi(line);
        ::pclose(daemon);
    }

    ~PrivateSessionBus()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }

    // A copy would send SIGTERM to the same pid a second time.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }

private:
    std::string m_address;
    int m_pid { 0 };
};

}
