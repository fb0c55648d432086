#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrenic::platform {

enum ShortcutModifier : uint8_t {
    kModifierCtrl = 1 << 0,
    kModifierAlt = 1 << 1,
    kModifierShift = 1 << 2,
    kModifierSuper = 1 << 3,
};

// One system-wide key combination. `key` is the key's UI Events `code` name in its canonical
// spelling ("KeyA", "Digit2", "F5"). `id` is equal for two accelerators exactly when their
// modifiers and keys are equal.
struct Accelerator {
    uint8_t modifiers = 0;
    std::string key;
    uint32_t id = 0;
};

// Reads "+"-separated parts, each trimmed: modifier words ("Ctrl", "Control", "CmdOrCtrl",
// "Alt", "Option", "Shift", "Super", any letter case) and then one key, which comes last. A text
// without "+" is a key alone. Nothing for an empty part, a part after the key, no key, or a key
// name it does not know.
std::optional<Accelerator> parse_accelerator_text(std::string_view text);

// The key's keysym, which is also its GDK keyval; 0 for a key without one.
uint32_t key_symbol(std::string_view key);

enum class ShortcutState { Pressed, Released };

// Hot keys held for the whole desktop, whichever window has the focus.
class GlobalShortcuts {
public:
    // Called on the shortcuts' own event thread (not the main thread), once per press and once per release.
    using Handler = std::function<void(uint32_t id, ShortcutState state)>;

    virtual ~GlobalShortcuts() = default;

    // False when the system refuses it, for example because another program holds the same keys.
    virtual bool register_shortcut(const Accelerator& accelerator) = 0;
    virtual void unregister_all() = 0;
};

// Whether make_global_shortcuts holds them through the desktop portal (a Wayland desktop that
// offers the GlobalShortcuts portal) rather than through the X server.
bool shortcuts_through_portal();

// Throws AppError when the system offers no global shortcuts (no display).
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GlobalShortcuts::Handler handler);

// The display server's time of the latest shortcut press seen by any shortcuts of this process
// (the user's last action, for a window the shortcut shows to take the keyboard); 0 before the first.
uint32_t last_shortcut_press_time();

}
