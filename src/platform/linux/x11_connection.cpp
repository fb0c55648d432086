/*
 * Keeps one X connection for the process, opened on first use, and answers atom and property
 * queries over it. Callers must hold the lock and have seen a display() that is not null, because
 * root(), atom() and the property readers use m_display as it stands. Both readers go through
 * property(), which checks type and format for them.
 */
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>

namespace tovrenic::platform {

namespace {

Display* g_own_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

// Errors on our connection are expected (windows close while they are asked about) and are
// read from each call's status; errors on other connections go to whoever handled them before.
int chained_error_handler(Display* display, XErrorEvent* event)
{
    // Xlib has one error handler for the whole process, so the display tells whose error this is.
    if (display == g_own_display)
        return 0;
    if (g_previous_handler)
        return g_previous_handler(display, event);
    return 0;
}

constexpr long kMaxPropertyLongs = 1 << 20;

}

X11Connection& X11Connection::shared()
{
    static X11Connection connection;
    return connection;
}

Display* X11Connection::display()
{
    // A failed open leaves m_display null, so the next call tries again.
    if (m_display)
        return m_display;
    m_display = XOpenDisplay(nullptr);
    if (m_display) {
        g_own_display = m_display;
        g_previous_handler = XSetErrorHandler(chained_error_handler);
    }
    return m_display;
}

Window X11Connection::root()
{
    return DefaultRootWindow(m_display);
}

Atom X11Connection::atom(const char* name)
{
    auto found = m_atoms.find(name);
    if (found != m_atoms.end())
        return found->second;
    // False makes the server create a name it does not know yet, so the result can be cached.
    Atom atom = XInternAtom(m_display, name, False);
    m_atoms.emplace(name, atom);
    return atom;
}

std::optional<X11Connection::PropertyData> X11Connection::property(Window window, Atom property, Atom type, int format)
{
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(m_display, window, property, 0, kMaxPropertyLongs, False, type, &actual_type,
        &actual_format, &count, &after, &data);
    // Takes ownership before the checks, so that the early return frees the data too.
    PropertyData result { std::unique_ptr<unsigned char, FreeXData>(data), count };
    // A missing property also returns Success, with None as its type, so the status alone is not
    // enough.
    if (status != Success || actual_type != type || actual_format != format)
        return std::nullopt;
    return result;
}

std::optional<std::vector<unsigned long>> X11Connection::cardinal_property(Window window, Atom property, Atom type)
{
    auto data = this->property(window, property, type, 32);
    if (!data)
        return std::nullopt;
    // Format 32 properties arrive as longs, whatever the width of long.
    auto* values = reinterpret_cast<unsigned long*>(data->bytes.get());
    return std::vector<unsigned long>(values, values + data->count);
}

std::optional<std::string> X11Connection::text_property(Window window, Atom property, Atom type)
{
    auto data = this->property(window, property, type, 8);
    if (!data)
        return std::nullopt;
    // The explicit length keeps zero bytes inside the value.
    return std::string(reinterpret_cast<char*>(data->bytes.get()), data->count);
}

}
