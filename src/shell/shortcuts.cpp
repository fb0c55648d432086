/*
 * Keeps the shortcut settings in memory, registers them as hot keys and maps a pressed id back to
 * its action. A save runs in a fixed order: check, write the file, replace the settings in memory,
 * register again. Settings, registered ids and error messages each have their own mutex, and none
 * of these methods holds two at once.
 */
#include "shell/shortcuts.h"

namespace tovrenic::shell {

// m_path is built from the member because the parameter has already been moved from, so
// m_settings_folder must be declared before m_path.
Shortcuts::Shortcuts(std::filesystem::path settings_folder, ShortcutSettings settings)
    : m_settings_folder(std::move(settings_folder))
    , m_path(m_settings_folder / kShortcutsFileName)
    , m_settings(std::move(settings))
{
}

std::unique_ptr<Shortcuts> Shortcuts::load(const std::filesystem::path& settings_folder)
{
    return std::make_unique<Shortcuts>(settings_folder, read_shortcut_settings(settings_folder));
}

ShortcutSettings Shortcuts::current_settings() const
{
    std::lock_guard lock(m_settings_mutex);
    return m_settings;
}

std::map<ShortcutAction, std::string> Shortcuts::errors() const
{
    std::lock_guard lock(m_errors_mutex);
    return m_errors;
}

void Shortcuts::register_global_shortcuts(platform::GlobalShortcuts& facility, bool suspended)
{
    // The old hot keys go first, so that a key that stays in use can be registered again.
    facility.unregister_all();
    std::map<uint32_t, ShortcutAction> registered;
    std::map<ShortcutAction, std::string> errors;
    // Works on a copy, so the settings lock is not held during the facility's calls.
    auto settings = current_settings();
    if (!suspended && settings.enabled) {
        for (auto action : all_shortcut_actions()) {
            auto text = shortcut_for_action(settings, action);
            if (!text)
                continue;
            auto checked = validate_accelerator(*text);
            if (auto* message = std::get_if<std::string>(&checked)) {
                // A bad or refused accelerator costs only its own action; the loop goes on with
                // the others.
                errors[action] = *message;
                continue;
            }
            const auto& accelerator = std::get<platform::Accelerator>(checked);
            if (facility.register_shortcut(accelerator))
                registered[accelerator.id] = action;
            else
                errors[action] = kShortcutRefusedMessage;
        }
    }
    {
        std::lock_guard lock(m_registered_mutex);
        m_registered = std::move(registered);
    }
    // Suspending empties the registered ids but keeps the earlier error messages. Settings that
    // are merely disabled do reach the next step and clear them.
    if (suspended)
        return;
    std::lock_guard lock(m_errors_mutex);
    m_errors = std::move(errors);
}

std::optional<ShortcutAction> Shortcuts::action_for(uint32_t id, platform::ShortcutState state) const
{
    if (state != platform::ShortcutState::Pressed)
        return std::nullopt;
    std::lock_guard lock(m_registered_mutex);
    auto found = m_registered.find(id);
    if (found == m_registered.end())
        return std::nullopt;
    return found->second;
}

void Shortcuts::save(platform::GlobalShortcuts& facility, const ShortcutSettings& settings)
{
    // Both this check and the write can throw, and they come first so that a failure leaves the
    // settings in memory and the registered keys as they were.
    check_shortcut_settings(settings);
    write_shortcut_settings(m_settings_folder, settings);
    {
        std::lock_guard lock(m_settings_mutex);
        m_settings = settings;
    }
    register_global_shortcuts(facility, false);
}

core::Json Shortcuts::reply() const
{
    core::Json errors = core::Json::object();
    // The two getters lock one after the other, so a save in between can pair older errors with
    // newer settings.
    for (const auto& [action, message] : this->errors())
        errors[std::string(shortcut_action_info(action).name)] = message;
    core::Json reply = core::Json::object();
    reply["settings"] = shortcut_settings_to_json(current_settings());
    reply["errors"] = std::move(errors);
    return reply;
}

ShortcutSettings current_shortcut_settings(const Shortcuts* shortcuts)
{
    return shortcuts ? shortcuts->current_settings() : default_shortcut_settings();
}

}
