#pragma once

// The loopback ports this program listens on (the page server, the sign-in listener, the agent
// endpoint): an address that came from outside must never make the program connect to one of them.

#include <cstdint>

namespace tovrenic::core {

// Holds `port` in the set of the program's own ports for as long as it lives; 0 holds nothing.
class OwnPort {
public:
    explicit OwnPort(uint16_t port = 0);
    ~OwnPort();
    OwnPort(const OwnPort&) = delete;
    OwnPort& operator=(const OwnPort&) = delete;
    OwnPort(OwnPort&& other) noexcept;
    OwnPort& operator=(OwnPort&& other) noexcept;

private:
    uint16_t m_port { 0 };
};

bool is_own_port(uint16_t port);

}
