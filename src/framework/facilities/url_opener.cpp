#include "framework/facilities/url_opener.h"

#include "core/app_error.h"
#include "core/thread_name.h"
#include "framework/permissions.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace tovrenic::framework {

namespace {

// Starts a helper program; answers its process id. Throws when it could not start.
pid_t start_helper(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (started != 0)
        throw core::AppError("Could not open the browser: " + arguments[0] + ": " + std::strerror(started) + ".");
    return pid;
}

// Collects the helpers the opener started as they end, so none is left a zombie, and tells the
// failures. Its one thread runs while helpers are running and is joined when the opener goes;
// helpers still running then are collected once more, and the rest by the system at exit.
class HelperReaper {
public:
    ~HelperReaper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        for (auto& helper : m_helpers)
            ::waitpid(helper.pid, nullptr, WNOHANG);
    }

    void watch(pid_t pid, std::string program, OpenFailureHandler on_failure)
    {
        std::lock_guard lock(m_mutex);
        m_helpers.push_back({ pid, std::move(program), std::move(on_failure) });
        if (!m_running) {
            if (m_thread.joinable())
                m_thread.join();
            m_running = true;
            m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_all();
    }

private:
    struct Helper {
        pid_t pid;
        std::string program;
        OpenFailureHandler on_failure;
    };

    void run()
    {
        core::set_current_thread_name("url-opener");
        std::unique_lock lock(m_mutex);
        while (!m_stopping && !m_helpers.empty()) {
            std::vector<std::pair<Helper, std::string>> failed;
            for (size_t index = m_helpers.size(); index-- > 0;) {
                int status = 0;
                auto ended = ::waitpid(m_helpers[index].pid, &status, WNOHANG);
                if (ended == 0 || (ended < 0 && errno == EINTR))
                    continue;
                std::string failure;
                if (ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
                    failure = m_helpers[index].program + " ended with status " + std::to_string(WEXITSTATUS(status));
                else if (ended > 0 && WIFSIGNALED(status))
                    failure = m_helpers[index].program + " was stopped by signal " + std::to_string(WTERMSIG(status));
                if (!failure.empty())
                    failed.emplace_back(std::move(m_helpers[index]), "Could not open the browser: " + failure + ".");
                m_helpers.erase(m_helpers.begin() + static_cast<std::ptrdiff_t>(index));
            }
            if (!failed.empty()) {
                lock.unlock();
                for (auto& [helper, sentence] : failed) {
                    if (helper.on_failure)
                        helper.on_failure(sentence);
                    else
                        std::fprintf(stderr, "tovrenic: %s\n", sentence.c_str());
                }
                lock.lock();
                continue;
            }
            m_wake.wait_for(lock, kReapInterval, [this] { return m_stopping; });
        }
        m_running = false;
    }

    static constexpr std::chrono::milliseconds kReapInterval { 100 };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Helper> m_helpers;
    bool m_stopping { false };
    bool m_running { false };
    std::thread m_thread;
};

constexpr int kShowItemsTimeoutMs = 5000;

// The file manager's own message, or a plain description when it gave none.
std::string message_of(GError* error, const char* otherwise)
{
    std::string message = error && error->message && *error->message ? error->message : otherwise;
    if (error)
        g_error_free(error);
    return message;
}

std::string file_uri(const std::filesystem::path& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// A session bus the user's desktop runs; none when there is no address to reach one at (the bus is
// not started on demand here).
GDBusConnection* session_bus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bool known = address && *address;
    if (!known) {
        std::error_code error;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        known = runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
    }
    return known ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
}

// Asks the file manager to show the item selected in its folder; answers whether it took it.
bool show_items(const std::string& uri)
{
    GDBusConnection* bus = session_bus();
    if (!bus)
        return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kShowItemsTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply)
        g_variant_unref(reply);
    if (error)
        g_error_free(error);
    return reply != nullptr;
}

// A sentence: what could not be shown, and why.
std::string reveal_failure(const std::filesystem::path& path, const std::string& why)
{
    auto name = path.filename().empty() ? path.string() : path.filename().string();
    auto text = "Could not show “" + name + "” in the file manager: " + why;
    if (!text.ends_with('.'))
        text += '.';
    return text;
}

class SystemUrlOpener : public UrlOpener {
public:
    void open_url(const std::string& url, const OpenFailureHandler& on_failure) override
    {
        auto pid = start_helper({ "xdg-open", url });
        m_reaper.watch(pid, "xdg-open", on_failure);
    }

    // The file manager's D-Bus interface shows the item selected; without one, the folder holding
    // it (a folder itself) opens in the default application for folders.
    void reveal(const std::filesystem::path& path) override
    {
        std::error_code error;
        bool folder = std::filesystem::is_directory(path, error);
        if (!folder && !std::filesystem::exists(path, error))
            throw core::AppError(reveal_failure(path, "it is no longer there"));
        auto uri = file_uri(path);
        if (uri.empty())
            throw core::AppError(reveal_failure(path, "its path cannot be written as an address"));
        if (show_items(uri))
            return;
        auto container = folder || !path.has_parent_path() ? path : path.parent_path();
        GError* failure = nullptr;
        if (!g_app_info_launch_default_for_uri(file_uri(container).c_str(), nullptr, &failure))
            throw core::AppError(reveal_failure(path, message_of(failure, "no application opens folders")));
    }

private:
    HelperReaper m_reaper;
};

}

bool page_may_open(std::string_view url)
{
    for (auto pattern : { "mailto:*", "tel:*", "http://*", "https://*" }) {
        if (glob_matches(pattern, url))
            return true;
    }
    return false;
}

std::unique_ptr<UrlOpener> make_system_url_opener()
{
    return std::make_unique<SystemUrlOpener>();
}

void RecordingUrlOpener::open_url(const std::string& url, const OpenFailureHandler&)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back(url);
}

void RecordingUrlOpener::reveal(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back("reveal:" + path.string());
}

std::vector<std::string> RecordingUrlOpener::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

}
