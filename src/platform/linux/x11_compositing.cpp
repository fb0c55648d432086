#include "platform/linux/x11_compositing.h"

#include "platform/linux/x11_connection.h"

#include <string>

namespace tovrenic::platform {

bool x11_compositing_manager_running()
{
    auto& connection = X11Connection::shared();
    auto lock = connection.lock();
    Display* display = connection.display();
    if (!display)
        return false;
    // Asked afresh every time: a compositing manager may start or stop while the program runs.
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom selection = connection.atom(name.c_str());
    return XGetSelectionOwner(display, selection) != None;
}

}
