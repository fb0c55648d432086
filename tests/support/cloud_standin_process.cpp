#include "cloud_standin_process.h"

#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tovrenic::standin {

namespace {

using nlohmann::json;

// Reads the child's first line, waiting at most `limit`.
std::string read_first_line(int fd, std::chrono::milliseconds limit)
{
    // A fixed deadline rather than a wait per poll, so a child that prints in small pieces cannot
    // stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("The cloud stand-in printed no addresses in time: " + line);
        pollfd entry { fd, POLLIN, 0 };
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout or a poll error goes back to the top, where the deadline check decides when to
        // give up.
        if (ready <= 0)
            continue;
        char buffer[512];
        auto count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        // Zero bytes means that the write end is closed, so no newline can come any more. The text
        // read so far goes into the message.
        if (count <= 0)
            throw std::runtime_error("The cloud stand-in ended before it printed its addresses: " + line);
        line.append(buffer, static_cast<size_t>(count));
    }
    return line.substr(0, line.find('\n'));
}

}

// Creating the object starts no child. The static's destructor stops the child at normal exit.
StandinProcess& StandinProcess::shared()
{
    static StandinProcess process;
    return process;
}

StandinProcess::~StandinProcess()
{
    stop();
}

// The caller holds m_mutex and has checked that no child is running.
void StandinProcess::start()
{
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of other programs this process runs. A stray copy
    // of in[1] would hold the child's standard input open after stop() closes it.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("Could not make pipes for the cloud stand-in: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so the child keeps just these two pipe
    // ends, as its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* entry = TOVRENIC_CLOUD_STANDIN_ENTRY;
    char* argv[] = { const_cast<char*>(entry), const_cast<char*>("--exit-with-stdin"), nullptr };
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, entry, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (failed != 0) {
        ::close(in[1]);
        ::close(out[0]);
        // posix_spawn returns the error number instead of setting errno.
        throw std::runtime_error(std::string("Could not start the cloud stand-in: ") + std::strerror(failed));
    }
    // Recorded before the wait for the address line, so that stop() can still end and reap the
    // child when that wait throws.
    m_pid = pid;
    // Closing this pipe (also when this process dies) ends the stand-in.
    m_stdin = in[1];
    m_stdout = out[0];
    auto line = read_first_line(m_stdout, std::chrono::seconds(60));
    // Expects an object with the texts "web", "convex" and "control"; at() throws when one is
    // missing.
    auto addresses = json::parse(line);
    m_addresses = { addresses.at("web").get<std::string>(), addresses.at("convex").get<std::string>(),
        addresses.at("control").get<std::string>() };
}

void StandinProcess::stop()
{
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0)
        return;
    ::close(m_stdin);
    ::kill(m_pid, SIGTERM);
    // It ends within moments; one that does not is killed after five seconds.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // WNOHANG makes waitpid return 0 while the child still runs. The child's pid or an error ends
    // the loop.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(m_stdout);
    // Marks that no child is running: another stop() then returns early.
    m_pid = -1;
}

// The lock lets only one of several first callers start the child. The returned reference is used
// after the lock is released; m_addresses is written only in start().
const StandinAddresses& StandinProcess::addresses()
{
    std::lock_guard lock(m_mutex);
    if (m_pid <= 0)
        start();
    return m_addresses;
}

namespace {

// Percent-encodes a query value: everything but unreserved characters.
std::string query_value(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and the shift below must give 0
    // to 15. "image/png" becomes "image%2Fpng", as '/' is 0x2F.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Throws when the transfer failed or the status is outside 200 to 299. An empty body counts as
// null, since json::parse would throw on it.
json read_control_reply(const httplib::Result& result, const std::string& method, const std::string& path)
{
    if (!result)
        throw std::runtime_error(
            "The cloud stand-in did not answer " + method + " " + path + ": " + httplib::to_string(result.error()));
    if (result->status < 200 || result->status > 299)
        throw std::runtime_error("The cloud stand-in refused " + method + " " + path + " ("
            + std::to_string(result->status) + "): " + result->body);
    return result->body.empty() ? json(nullptr) : json::parse(result->body);
}

}

// `route` has no leading slash: "session" becomes "/session". A null body is sent as empty text,
// and a GET ignores the body.
json StandinProcess::control(const std::string& method, const std::string& route, const json& body)
{
    httplib::Client client(addresses().control);
    client.set_connection_timeout(30);
    client.set_read_timeout(60);
    auto path = "/" + route;
    auto text = body.is_null() ? std::string() : body.dump();
    if (method == "GET")
        return read_control_reply(client.Get(path), method, path);
    if (method == "POST")
        return read_control_reply(client.Post(path, text, "application/json"), method, path);
    throw std::invalid_argument("Unknown control method " + method);
}

// Sends the body as it is, not as JSON, and allows five minutes for the answer against one minute
// in control().
json StandinProcess::post_raw(const std::string& path, const std::string& body, const std::string& content_type)
{
    httplib::Client client(addresses().control);
    client.set_connection_timeout(30);
    client.set_read_timeout(300);
    return read_control_reply(client.Post(path, body, content_type), "POST", path);
}

json StandinProcess::store_file(const std::string& bytes, const std::string& content_type)
{
    return post_raw("/files?contentType=" + query_value(content_type), bytes, content_type);
}

// Sends only the path, with an empty body, so the file must be readable from the child process.
json StandinProcess::store_file_from(const std::string& path, const std::string& content_type)
{
    return post_raw("/files?contentType=" + query_value(content_type) + "&path=" + query_value(path), "", content_type);
}

void StandinProcess::reset()
{
    control("POST", "reset");
}

void StandinProcess::set_user(const json& user)
{
    control("POST", "user", user);
}

void StandinProcess::script(const json& rule)
{
    control("POST", "script", rule);
}

json StandinProcess::requests()
{
    return control("GET", "requests");
}

// The name goes into the path unescaped, so it must already be valid in a URL.
json StandinProcess::table(const std::string& name)
{
    return control("GET", "tables/" + name);
}

}
