#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovrenic::platform {

// The user's home folder: HOME, else the password database's entry; nothing when neither gives one.
std::optional<std::filesystem::path> home_folder();

// XDG_VIDEOS_DIR from the environment, else from "user-dirs.dirs" in the configuration home
// ("$HOME/..." expanded); nothing when neither names an absolute folder. The folder may not exist yet.
std::optional<std::filesystem::path> videos_folder();

// XDG_DESKTOP_DIR as videos_folder reads XDG_VIDEOS_DIR, else ~/Desktop; the folder may not exist.
std::optional<std::filesystem::path> desktop_folder();

// XDG_DOWNLOAD_DIR as videos_folder reads XDG_VIDEOS_DIR, else ~/Downloads; the folder may not exist.
std::optional<std::filesystem::path> downloads_folder();

// XDG_CONFIG_HOME (absolute), else ~/.config; nothing without a home folder.
std::optional<std::filesystem::path> config_home();

// XDG_DATA_HOME (absolute), else ~/.local/share; nothing without a home folder.
std::optional<std::filesystem::path> data_home();

// XDG_CACHE_HOME (absolute), else ~/.cache; nothing without a home folder.
std::optional<std::filesystem::path> cache_home();

}
