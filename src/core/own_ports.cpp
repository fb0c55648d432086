/*
 * Keeps a process-wide count of holders per port, guarded by one mutex. OwnPort objects raise and
 * lower the counts, and the lookup only asks whether an entry exists.
 */
#include "core/own_ports.h"

#include <map>
#include <mutex>
#include <utility>

namespace tovrenic::core {

namespace {

struct OwnPorts {
    std::mutex mutex;
    // A port may be held twice while one listener closes and another opens on it.
    std::map<uint16_t, int> held;
};

OwnPorts& own_ports()
{
    static OwnPorts ports;
    return ports;
}

void hold(uint16_t port, int change)
{
    if (port == 0)
        return;
    auto& ports = own_ports();
    std::lock_guard lock(ports.mutex);
    auto& count = ports.held[port];
    count += change;
    // Two holders make the count 2; the first release leaves 1 and the port still listed, the
    // second erases it.
    if (count <= 0)
        ports.held.erase(port);
}

}

OwnPort::OwnPort(uint16_t port)
    : m_port(port)
{
    hold(m_port, 1);
}

OwnPort::~OwnPort()
{
    hold(m_port, -1);
}

OwnPort::OwnPort(OwnPort&& other) noexcept
    : m_port(std::exchange(other.m_port, 0))
{
}

OwnPort& OwnPort::operator=(OwnPort&& other) noexcept
{
    if (this != &other) {
        hold(m_port, -1);
        // Zeroing the source makes its destructor release nothing, so the hold moves without being
        // counted twice.
        m_port = std::exchange(other.m_port, 0);
    }
    return *this;
}

bool is_own_port(uint16_t port)
{
    auto& ports = own_ports();
    std::lock_guard lock(ports.mutex);
    return ports.held.contains(port);
}

}
