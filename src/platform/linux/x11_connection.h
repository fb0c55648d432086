#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovrenic::platform {

// The desktop queries' own connection. Every use holds the lock; failed requests (a window that
// has gone) are answered by their status and never end the process.
class X11Connection {
public:
    static X11Connection& shared();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }
    // Opens the connection on first use; null while no X server can be reached. Needs the lock.
    Display* display();
    Window root();
    Atom atom(const char* name);

    // Needs the lock. None when the window or the property is missing or of another type.
    std::optional<std::vector<unsigned long>> cardinal_property(Window window, Atom property, Atom type);
    std::optional<std::string> text_property(Window window, Atom property, Atom type);

private:
    struct FreeXData {
        void operator()(unsigned char* data) const
        {
            if (data)
                XFree(data);
        }
    };
    struct PropertyData {
        std::unique_ptr<unsigned char, FreeXData> bytes;
        unsigned long count = 0;
    };

    X11Connection() = default;
    std::optional<PropertyData> property(Window window, Atom property, Atom type, int format);

    std::mutex m_mutex;
    Display* m_display = nullptr;
    std::unordered_map<std::string, Atom> m_atoms;
};

}
