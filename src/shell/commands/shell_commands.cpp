/*
 * Connects commands for the tray, quitting, desktop links, global shortcuts and updates to the
 * shell functions behind them. Handlers fetch shared state by key and type and return the
 * function's result. Saving shortcuts is the one with several steps: the record is checked, stored
 * together with the hot keys, and then the tray menu is rebuilt.
 */
#include "shell/commands/command_areas.h"

#include "platform/global_shortcuts.h"
#include "shell/deep_link.h"
#include "shell/platform_info.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/updater.h"

namespace tovrenic::shell {

namespace {

std::shared_ptr<Shortcuts> shortcuts_of(CommandCall& call)
{
    return call.state<Shortcuts>("shortcuts");
}

// The desktop's global hot keys, registered beside the Shortcuts state.
std::shared_ptr<platform::GlobalShortcuts> hot_keys(CommandCall& call)
{
    // The key is the same as in shortcuts_of, so the type alone tells the two states apart and has
    // to match the one registered.
    return call.state<platform::GlobalShortcuts>("shortcuts");
}

std::shared_ptr<Updates> updates_of(CommandCall& call)
{
    return call.state<Updates>("updates");
}

}

void add_shell_commands(CommandBodies& bodies)
{
    bodies.add("platform_info", [](CommandCall&) -> CommandResult { return platform_info(); });
    bodies.add("tray_status", [](CommandCall& call) -> CommandResult { return tray_status(call.app()); });
    bodies.add("pick_tray_row", [](CommandCall& call) -> CommandResult { return pick_tray_row(call.app(), call.text("id")); });
    bodies.add("quit_app", [](CommandCall& call) -> CommandResult { return quit_app(call.app()); });
    // Taking empties the pending slot, so a second call replies null until another link arrives.
    bodies.add("take_desktop_link", [](CommandCall& call) -> CommandResult {
        return take_desktop_link(*call.state<PendingDesktopLink>("pending"));
    });
    bodies.add("get_shortcuts", [](CommandCall& call) -> CommandResult { return shortcuts_of(call)->reply(); });
    bodies.add("save_shortcuts", [](CommandCall& call) -> CommandResult {
        // A bad record shows up as an empty result, not as an exception, and is turned into an
        // argument error before anything is saved.
        auto settings = shortcut_settings_from_json(call.json("settings"));
        if (!settings)
            throw call.argument_error("settings", "invalid value: not a shortcut settings record");
        auto shortcuts = shortcuts_of(call);
        // Saving comes first, so the menu and the reply are both produced after the new settings
        // are in; if it throws, the menu is not rebuilt.
        shortcuts->save(*hot_keys(call), *settings);
        rebuild_tray_menu(call.app());
        return shortcuts->reply();
    });
    bodies.add("suspend_shortcuts", [](CommandCall& call) -> CommandResult {
        // The caller's flag is passed on without being inverted: true means suspended.
        shortcuts_of(call)->register_global_shortcuts(*hot_keys(call), call.boolean("suspended"));
        return nullptr;
    });
    bodies.add("update_status", [](CommandCall& call) -> CommandResult { return update_status(*updates_of(call)); });
    bodies.add("check_for_update", [](CommandCall& call) -> CommandResult { return check_for_update(*updates_of(call)); });
    bodies.add("restart_to_update", [](CommandCall& call) -> CommandResult {
        return restart_to_update(*updates_of(call));
    });
}

}
