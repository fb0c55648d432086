#include "framework/facilities/url_opener.h"

#include "core/app_error.h"
#include "framework/permissions.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tovrenic::framework {

namespace {

// Runs a helper program to its end; answers its exit status, or -1 when it could not start.
int run_helper(const std::vector<std::string>& arguments, std::string& failure)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int started = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (started != 0) {
        failure = arguments[0] + ": " + std::strerror(started);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            failure = arguments[0] + ": " + std::strerror(errno);
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SystemUrlOpener : public UrlOpener {
public:
    void open_url(const std::string& url) override
    {
        std::string failure;
        int status = run_helper({ "xdg-open", url }, failure);
        if (status == 0)
            return;
        if (failure.empty())
            failure = "xdg-open ended with status " + std::to_string(status);
        throw core::AppError("Could not open " + url + ": " + failure);
    }

    void reveal(const std::filesystem::path& path) override
    {
        std::string failure;
        auto uri = "file://" + path.string();
        int status = run_helper({ "gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                    "--object-path", "/org/freedesktop/FileManager1", "--method",
                                    "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", "" },
            failure);
        if (status == 0)
            return;
        open_url("file://" + path.parent_path().string());
    }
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

void RecordingUrlOpener::open_url(const std::string& url)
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
