#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrenic::shell {

// The program's name on the session bus: "com.tovrenic.desktop" for the account's own home, and
// that name followed by a mark of the home folder for a program started with another HOME (a test
// or a second library), so that such programs never take each other for the running copy.
std::string instance_bus_name(const std::string& home, const std::optional<std::string>& account_home);

// One running copy per desktop session, by the session bus convention: the first copy owns the
// bus name and serves "Open" with the command line of every later start; a later start hands its
// command line to the first and ends. Without a session bus every start runs on its own.
class SingleInstance {
public:
    using Opener = std::function<void(std::vector<std::string> arguments)>;

    enum class Role {
        // This copy runs: it owns the name, or there is no session bus to own one on.
        Primary,
        // The running copy took the command line; this one ends.
        HandedOver,
    };

    // Claims `name`, or hands `arguments` (the program path first) to the copy that owns it.
    static std::unique_ptr<SingleInstance> start(const std::string& name, const std::vector<std::string>& arguments);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return m_role; }
    // From now on every later start's command line goes to `opener` (on the bus thread); those that
    // came before are handed over at once. An empty opener drops them again.
    void serve(Opener opener);

    struct Service;

private:
    SingleInstance() = default;
    Role m_role { Role::Primary };
    std::unique_ptr<Service> m_service;
};

}
