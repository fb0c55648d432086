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

std::optional<std::filesystem::path> videos_from_user_dirs()
{
    auto config = config_home();
    if (!config)
        return std::nullopt;
    std::ifstream file(*config / "user-dirs.dirs");
    std::optional<std::filesystem::path> found;
    constexpr std::string_view kKey = "XDG_VIDEOS_DIR=";
    for (std::string line; std::getline(file, line);) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (!text.starts_with(kKey))
            continue;
        text.remove_prefix(kKey.size());
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
            text.remove_suffix(1);
        if (auto value = user_dirs_value(text))
            found = value;
    }
    return found;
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
    return videos_from_user_dirs();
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

}
