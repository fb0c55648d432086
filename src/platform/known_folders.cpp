#include "platform/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tovrenic::platform {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

// One value of user-dirs.dirs: a double-quoted path, absolute or starting with "$HOME/".
std::optional<std::filesystem::path> user_dirs_value(std::string_view quoted)
{
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return std::nullopt;
    std::string value(quoted.substr(1, quoted.size() - 2));
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        auto home = home_folder();
        if (!home)
            return std::nullopt;
        return std::filesystem::path(home->string() + value.substr(kHome.size()));
    }
    if (!value.starts_with('/'))
        return std::nullopt;
    return std::filesystem::path(value);
}

// The last usable "<key>=" line of user-dirs.dirs in the configuration home.
std::optional<std::filesystem::path> from_user_dirs(std::string_view key)
{
    auto config = config_home();
    if (!config)
        return std::nullopt;
    std::ifstream file(*config / "user-dirs.dirs");
    std::optional<std::filesystem::path> found;
    for (std::string line; std::getline(file, line);) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (!text.starts_with(key) || !text.substr(key.size()).starts_with('='))
            continue;
        text.remove_prefix(key.size() + 1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.remove_suffix(1);
        if (auto value = user_dirs_value(text))
            found = value;
    }
    return found;
}

// The folder the variable or user-dirs.dirs names, else the named folder in the home folder.
std::optional<std::filesystem::path> user_folder(const char* key, const char* in_home)
{
    if (auto folder = absolute_variable(key))
        return folder;
    if (auto folder = from_user_dirs(key))
        return folder;
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / in_home;
}

}

std::optional<std::filesystem::path> home_folder()
{
    if (auto home = absolute_variable("HOME"))
        return home;
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> videos_folder()
{
    if (auto videos = absolute_variable("XDG_VIDEOS_DIR"))
        return videos;
    return from_user_dirs("XDG_VIDEOS_DIR");
}

std::optional<std::filesystem::path> desktop_folder()
{
    return user_folder("XDG_DESKTOP_DIR", "Desktop");
}

std::optional<std::filesystem::path> downloads_folder()
{
    return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
}

std::optional<std::filesystem::path> config_home()
{
    if (auto config = absolute_variable("XDG_CONFIG_HOME"))
        return config;
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / ".config";
}

std::optional<std::filesystem::path> data_home()
{
    if (auto data = absolute_variable("XDG_DATA_HOME"))
        return data;
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> cache_home()
{
    if (auto cache = absolute_variable("XDG_CACHE_HOME"))
        return cache;
    auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home / ".cache";
}

}
