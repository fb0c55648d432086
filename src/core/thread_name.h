#pragma once

#include <string>

namespace tovrenic::core {

// Names the calling thread so tools show it; the kernel keeps the first 15 bytes.
void set_current_thread_name(const std::string& name);
std::string current_thread_name();

}
