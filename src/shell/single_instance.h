#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::platform {
class FolderLock;
}

namespace tovrenic::shell {

// The program's name on the session bus: "com.tovrenic.desktop" for the account's own home, and
// that name followed by a mark of the home folder for a program started with another HOME (a test
// or a second library), so that such programs never take each other for the running copy.
std::string instance_bus_name(const std::string& home, const std::optional<std::string>& account_home);

// The one name the session bus starts the program for (the name its service file names): the
// account's own home's name.
std::string activatable_bus_name();

// The object the name serves its interfaces at: the name with its dots as slashes.
std::string instance_object_path(const std::string& name);

// One running copy per library, by the session bus convention: the first copy owns the bus name and
// a lock on the library folder, and answers "org.freedesktop.Application" (Activate, Open with
// tovrenic:// addresses, ActivateAction with the tray's actions) and the command line of every
// later start; a later start hands its command line to the first and ends. The name is trusted
// only when its owner runs this very program file; a first copy that does not answer within a few
// seconds, or another copy that holds the library without the name, ends the later start instead
// of letting two copies work on one library. A start that meets a copy that is quitting waits for
// it to end and then starts. Without a session bus the library's lock alone keeps one copy.
class SingleInstance {
public:
    using Opener = std::function<void(std::vector<std::string> arguments)>;
    using ActionRunner = std::function<void(std::string action)>;

    enum class Role {
        // This copy runs: it owns the name, or there is no session bus (or no name) to own.
        Primary,
        // The running copy took the command line; this one ends.
        HandedOver,
        // Another copy holds the library and cannot take the start (it was said why); this one ends.
        Refused,
    };

    struct Options {
        std::string name;
        // Another name this copy owns once it owns `name`: the one the session bus started it for,
        // when that is not `name` (a start of the bus's own with another HOME).
        std::string also_name;
        std::filesystem::path library;
        // The program path first.
        std::vector<std::string> arguments;
        // Whether ActivateAction knows the action of this name.
        std::function<bool(std::string_view action)> knows_action;
        // How long the running copy has to answer a start.
        std::chrono::milliseconds answer_wait { 3000 };
        // How long a start waits for a copy that is quitting to end.
        std::chrono::milliseconds quit_wait { 30000 };
        // How long a start waits for the library's lock (a copy that is quitting may hold it a
        // moment after it left the bus).
        std::chrono::milliseconds library_wait { 5000 };
    };

    // Claims the name and the library, or hands the arguments to the copy that owns them.
    static std::unique_ptr<SingleInstance> start(const Options& options);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return m_role; }
    // From now on every later start's command line goes to `opener`, and every action asked for on
    // the bus to `actions` (both on the bus thread); those that came before are handed over at once.
    void serve(Opener opener, ActionRunner actions);
    // The program began to quit: the handlers are dropped, and a later start is told so, to wait for
    // the end and start anew.
    void quitting();

    struct Service;

private:
    SingleInstance() = default;
    Role m_role { Role::Primary };
    std::unique_ptr<Service> m_service;
    std::unique_ptr<platform::FolderLock> m_library_lock;
};

}
