/*
 * Turns named keys with modifiers into X key grabs and reports their presses and releases to a
 * handler. Registration maps the name to a keysym, then to a keycode, and grabs it on the root
 * window; a reader thread drains the connection, matches events against the stored grabs and calls
 * the handler. The caller's thread and the reader share the display and the grab list under one
 * mutex, and a pipe wakes the reader out of its poll. Refused grabs come back only as X errors,
 * which a scoped trap collects.
 */
#include "platform/linux/x11_global_shortcuts.h"

#include "core/app_error.h"
#include "core/thread_name.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovrenic::platform {

namespace {

const std::map<std::string, KeySym>& special_keysyms()
{
    static const std::map<std::string, KeySym> keysyms = {
        { "NumpadAdd", XK_KP_Add },
        { "NumpadSubtract", XK_KP_Subtract },
        { "NumpadMultiply", XK_KP_Multiply },
        { "NumpadDivide", XK_KP_Divide },
        { "NumpadDecimal", XK_KP_Decimal },
        { "NumpadEnter", XK_KP_Enter },
        { "Space", XK_space },
        { "Enter", XK_Return },
        { "Tab", XK_Tab },
        { "Escape", XK_Escape },
        { "Backspace", XK_BackSpace },
        { "Delete", XK_Delete },
        { "Insert", XK_Insert },
        { "Home", XK_Home },
        { "End", XK_End },
        { "PageUp", XK_Page_Up },
        { "PageDown", XK_Page_Down },
        { "ArrowUp", XK_Up },
        { "ArrowDown", XK_Down },
        { "ArrowLeft", XK_Left },
        { "ArrowRight", XK_Right },
        { "Minus", XK_minus },
        { "Equal", XK_equal },
        { "BracketLeft", XK_bracketleft },
        { "BracketRight", XK_bracketright },
        { "Backslash", XK_backslash },
        { "Semicolon", XK_semicolon },
        { "Quote", XK_apostrophe },
        { "Backquote", XK_grave },
        { "Comma", XK_comma },
        { "Period", XK_period },
        { "Slash", XK_slash },
        { "IntlBackslash", XK_less },
        { "PrintScreen", XK_Print },
        { "ScrollLock", XK_Scroll_Lock },
        { "Pause", XK_Pause },
        { "ContextMenu", XK_Menu },
        { "AudioVolumeUp", XF86XK_AudioRaiseVolume },
        { "AudioVolumeDown", XF86XK_AudioLowerVolume },
        { "AudioVolumeMute", XF86XK_AudioMute },
        { "MediaPlayPause", XF86XK_AudioPlay },
        { "MediaStop", XF86XK_AudioStop },
        { "MediaTrackNext", XF86XK_AudioNext },
        { "MediaTrackPrevious", XF86XK_AudioPrev },
    };
    return keysyms;
}

}

uint32_t key_symbol(std::string_view name)
{
    // The computed ranges rely on consecutive keysyms: "KeyC" gives XK_a + 2, which is XK_c, and
    // "F12" gives XK_F1 + 11. Letters map to the lowercase keysym, as Shift is carried in the
    // modifiers instead.
    std::string key(name);
    if (key.size() == 4 && key.starts_with("Key"))
        return XK_a + (key[3] - 'A');
    if (key.size() == 6 && key.starts_with("Digit"))
        return XK_0 + (key[5] - '0');
    if (key.size() == 7 && key.starts_with("Numpad") && key[6] >= '0' && key[6] <= '9')
        return XK_KP_0 + (key[6] - '0');
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9')
        return XK_F1 + (std::stoi(key.substr(1)) - 1);
    auto found = special_keysyms().find(key);
    // NoSymbol marks an unknown name, and register_shortcut turns it into a refusal.
    return found == special_keysyms().end() ? NoSymbol : found->second;
}

namespace {

// X reports a refused grab as an asynchronous error through the one process-wide handler. While a
// request of ours is in flight, errors of our connection are recorded; others go to whoever
// handled them before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display)
        : m_lock(s_mutex)
    {
        // These statics are shared by every trap in the process, so they are set only once s_mutex
        // is held. The mutex is released after the destructor's body, when the previous handler is
        // back.
        s_display = display;
        s_failed = false;
        s_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(s_previous);
        s_display = nullptr;
    }

    // Waits until the server has answered everything sent so far.
    bool failed()
    {
        // Grab requests have no reply, so without this round trip an error could arrive after the
        // trap has gone. Call it before the trap ends, even when the result is not needed.
        XSync(s_display, False);
        return s_failed;
    }

private:
    static int handle(Display* display, XErrorEvent* error)
    {
        if (display == s_display) {
            s_failed = true;
            return 0;
        }
        return s_previous ? s_previous(display, error) : 0;
    }

    std::unique_lock<std::mutex> m_lock;
    static inline std::mutex s_mutex;
    static inline Display* s_display = nullptr;
    static inline bool s_failed = false;
    static inline XErrorHandler s_previous = nullptr;
};

// Finds which of the eight modifiers a key is bound to, as a mask bit, or 0 if it has no keycode
// or is bound to none. The map is eight rows of max_keypermod keycodes: with 4 per row, a match in
// entries 12 to 15 is modifier 3 and gives 1 << 3, Mod1Mask.
unsigned mask_of_keysym(Display* display, XModifierKeymap* map, KeySym keysym)
{
    KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0)
        return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            if (map->modifiermap[modifier * map->max_keypermod + slot] == code)
                return 1u << modifier;
        }
    }
    return 0;
}

// Written by the reader thread and read from others through last_shortcut_press_time(), hence
// atomic; one value serves the whole process.
std::atomic<uint32_t> g_last_press_time { 0 };

// A registered shortcut. The modifiers hold no lock bits; those are added from lock_variants when
// grabbing and ungrabbing.
struct Grab {
    KeyCode keycode;
    unsigned modifiers;
    uint32_t id;
};

}

struct X11GlobalShortcuts::Connection {
    Handler handler;
    Display* display = nullptr;
    Window root = 0;
    // Pipe that interrupts the reader's poll: it reads from [0], wake_reader writes to [1].
    int wake[2] = { -1, -1 };
    // Defaults, kept when the server's modifier map has no binding for the left Alt or Super key.
    unsigned alt_mask = Mod1Mask;
    unsigned super_mask = Mod4Mask;
    std::vector<unsigned> lock_variants;

    std::mutex mutex; // every use of `display` and `grabs` after start-up
    std::vector<Grab> grabs;
    // Keys now down, by keycode, with the id their press was reported under.
    std::map<KeyCode, uint32_t> held;

    std::atomic<bool> stop = false;
    std::thread thread;

    unsigned modifier_mask(uint8_t modifiers) const
    {
        unsigned mask = 0;
        if (modifiers & kModifierCtrl)
            mask |= ControlMask;
        if (modifiers & kModifierAlt)
            mask |= alt_mask;
        if (modifiers & kModifierShift)
            mask |= ShiftMask;
        if (modifiers & kModifierSuper)
            mask |= super_mask;
        return mask;
    }

    void read_modifier_masks()
    {
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map)
            return;
        if (unsigned mask = mask_of_keysym(display, map, XK_Alt_L))
            alt_mask = mask;
        if (unsigned mask = mask_of_keysym(display, map, XK_Super_L))
            super_mask = mask;
        unsigned locks[]
            = { LockMask, mask_of_keysym(display, map, XK_Num_Lock), mask_of_keysym(display, map, XK_Scroll_Lock) };
        XFreeModifiermap(map);
        // Each lock doubles the list by adding itself to every entry so far. With Caps Lock at 2,
        // Num Lock at 16 and Scroll Lock unbound, it grows from {0} to {0, 2} to {0, 2, 16, 18}.
        // An unbound lock is skipped, as it would only repeat entries.
        lock_variants = { 0 };
        for (unsigned lock : locks) {
            if (lock == 0)
                continue;
            size_t count = lock_variants.size();
            for (size_t index = 0; index < count; ++index)
                lock_variants.push_back(lock_variants[index] | lock);
        }
    }

    // Must cover the same variants as register_shortcut grabbed. Callers hold the mutex and an
    // ErrorTrap.
    void ungrab_locked(const Grab& grab)
    {
        for (unsigned variant : lock_variants)
            XUngrabKey(display, grab.keycode, grab.modifiers | variant, root);
    }

    void wake_reader()
    {
        char byte = 1;
        // Only an interrupted write is retried. A full pipe fails at once, which does no harm: the
        // bytes in it already wake the reader.
        while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) { }
    }

    // Needs the mutex held. Events are returned rather than handled here, so that the handler runs
    // after it is released.
    std::vector<std::pair<uint32_t, ShortcutState>> drain_events_locked()
    {
        std::vector<std::pair<uint32_t, ShortcutState>> events;
        // Drops locks and mouse buttons from the event state: Ctrl with Num Lock on is 4 | 16 =
        // 20, and masking leaves 4, which equals the stored modifiers.
        unsigned relevant = ControlMask | ShiftMask | alt_mask | super_mask;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            auto keycode = static_cast<KeyCode>(event.xkey.keycode);
            if (event.type == KeyRelease) {
                // Matched by keycode alone, so letting go of Ctrl before the main key still
                // reports the release.
                if (auto found = held.find(keycode); found != held.end()) {
                    events.emplace_back(found->second, ShortcutState::Released);
                    held.erase(found);
                }
                continue;
            }
            // A press of a key already down is an auto-repeat.
            if (held.contains(keycode))
                continue;
            unsigned modifiers = event.xkey.state & relevant;
            for (const auto& grab : grabs) {
                if (grab.keycode == keycode && grab.modifiers == modifiers) {
                    held[keycode] = grab.id;
                    // Stored before the handler is called, so the handler can already read this
                    // press's time.
                    g_last_press_time = static_cast<uint32_t>(event.xkey.time);
                    events.emplace_back(grab.id, ShortcutState::Pressed);
                    break;
                }
            }
        }
        return events;
    }

    void run()
    {
        core::set_current_thread_name("global-shortcut");
        pollfd fds[2] = { { ConnectionNumber(display), POLLIN, 0 }, { wake[0], POLLIN, 0 } };
        while (!stop) {
            std::vector<std::pair<uint32_t, ShortcutState>> events;
            {
                // Held only while draining: the mutex is not recursive, and a handler that
                // registers shortcuts would otherwise deadlock.
                std::lock_guard lock(mutex);
                events = drain_events_locked();
            }
            for (auto [id, state] : events)
                handler(id, state);
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                // The pipe is non-blocking, so this ends once it is empty, and several wakes
                // become one pass.
                while (::read(wake[0], buffer, sizeof(buffer)) > 0) { }
            }
            // The X connection has closed; the thread ends and the destructor can still join it.
            if (fds[0].revents & (POLLERR | POLLHUP))
                return;
        }
    }
};

X11GlobalShortcuts::X11GlobalShortcuts(Handler handler)
    : m_connection(std::make_unique<Connection>())
{
    auto& connection = *m_connection;
    connection.handler = std::move(handler);
    connection.display = XOpenDisplay(nullptr);
    if (!connection.display) {
        const char* name = std::getenv("DISPLAY");
        throw core::AppError(std::string("Global shortcuts need an X display: could not open the display \"")
            + (name ? name : "") + "\".");
    }
    if (::pipe2(connection.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // A constructor that throws gets no destructor call, so the display is closed here.
        XCloseDisplay(connection.display);
        throw core::AppError(std::string("Could not start the global shortcuts: ") + std::strerror(errno));
    }
    connection.root = DefaultRootWindow(connection.display);
    connection.read_modifier_masks();
    Bool supported = False;
    // Makes a held key repeat as presses without releases in between, which the held check then
    // filters out.
    XkbSetDetectableAutoRepeat(connection.display, True, &supported);
    XSelectInput(connection.display, connection.root, NoEventMask);
    XFlush(connection.display);
    // Started last, since the reader uses the root and masks without setting them. The reference
    // stays valid because the Connection is on the heap and the thread is joined before it is
    // freed.
    connection.thread = std::thread([&connection] { connection.run(); });
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    auto& connection = *m_connection;
    // Set before the wake, so that the woken reader sees it. The join means this object must not
    // be destroyed from within its handler.
    connection.stop = true;
    connection.wake_reader();
    connection.thread.join();
    // Also writes to the wake pipe, so the descriptors are closed after it.
    unregister_all();
    XCloseDisplay(connection.display);
    ::close(connection.wake[0]);
    ::close(connection.wake[1]);
}

// Returns false if the key name is unknown, the keyboard layout has no such key, the combination
// is already registered here, or the server refuses the grab.
bool X11GlobalShortcuts::register_shortcut(const Accelerator& accelerator)
{
    auto& connection = *m_connection;
    KeySym keysym = key_symbol(accelerator.key);
    std::lock_guard lock(connection.mutex);
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(connection.display, keysym);
    if (keycode == 0)
        return false;
    Grab grab { keycode, connection.modifier_mask(accelerator.modifiers), accelerator.id };
    // The server refuses only combinations grabbed by other clients, so a repeat on our own
    // connection has to be caught here.
    for (const auto& held : connection.grabs) {
        if (held.keycode == grab.keycode && held.modifiers == grab.modifiers)
            return false;
    }
    bool refused;
    {
        // Locks are taken in this order, the connection's mutex and then the trap's;
        // unregister_all does the same.
        ErrorTrap trap(connection.display);
        for (unsigned variant : connection.lock_variants)
            XGrabKey(connection.display, keycode, grab.modifiers | variant, connection.root, False, GrabModeAsync,
                GrabModeAsync);
        refused = trap.failed();
        if (refused) {
            // One refused variant fails the whole shortcut, but others may have been granted and
            // would go on swallowing the key.
            connection.ungrab_locked(grab);
            trap.failed();
        }
    }
    if (!refused)
        connection.grabs.push_back(grab);
    // The sync may have read key events into Xlib's queue, where poll on the socket cannot see
    // them; the wake makes the reader drain again.
    connection.wake_reader();
    return !refused;
}

void X11GlobalShortcuts::unregister_all()
{
    auto& connection = *m_connection;
    std::lock_guard lock(connection.mutex);
    {
        ErrorTrap trap(connection.display);
        for (const auto& grab : connection.grabs)
            connection.ungrab_locked(grab);
        // Waits for the ungrabs to be processed while their errors are still trapped.
        trap.failed();
    }
    connection.grabs.clear();
    connection.held.clear();
    connection.wake_reader();
}

}

namespace tovrenic::platform {

// Server timestamp, in milliseconds, of the last press that matched a shortcut; 0 before the
// first.
uint32_t last_shortcut_press_time()
{
    return g_last_press_time;
}

}
