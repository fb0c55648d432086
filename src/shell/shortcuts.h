#pragma once

#include "core/json.h"
#include "platform/global_shortcuts.h"
#include "shell/shortcut_settings.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrenic::shell {

inline constexpr std::string_view kShortcutRefusedMessage = "The desktop did not accept this shortcut";

// The shortcut settings in force and what the desktop made of them. One per process; every
// member has its own lock, and no two are ever held together.
class Shortcuts {
public:
    Shortcuts(std::filesystem::path settings_folder, ShortcutSettings settings);

    // Reads "shortcuts.json" from `settings_folder` (the defaults when it is missing or invalid).
    static std::unique_ptr<Shortcuts> load(const std::filesystem::path& settings_folder);

    const std::filesystem::path& path() const { return m_path; }
    ShortcutSettings current_settings() const;
    std::map<ShortcutAction, std::string> errors() const;

    // Gives every hot key back, then, unless `suspended` or disabled, asks for the ones in force.
    // A suspension keeps the errors of the last real registration.
    void register_global_shortcuts(platform::GlobalShortcuts& facility, bool suspended);

    // The action a press runs; nothing for a release or a hot key that is not ours.
    std::optional<ShortcutAction> action_for(uint32_t id, platform::ShortcutState state) const;

    // Checks, writes, puts in force and registers `settings`. Throws AppError (the first invalid
    // accelerator or clash, or the file error) with nothing changed.
    void save(platform::GlobalShortcuts& facility, const ShortcutSettings& settings);

    // `{settings, errors}`, the reply of get_shortcuts and save_shortcuts.
    core::Json reply() const;

private:
    std::filesystem::path m_settings_folder;
    std::filesystem::path m_path;

    mutable std::mutex m_settings_mutex;
    ShortcutSettings m_settings;

    mutable std::mutex m_registered_mutex;
    std::map<uint32_t, ShortcutAction> m_registered;

    mutable std::mutex m_errors_mutex;
    std::map<ShortcutAction, std::string> m_errors;
};

// The settings in force, or the defaults when there is no Shortcuts state yet.
ShortcutSettings current_shortcut_settings(const Shortcuts* shortcuts);

}
