#include "platform/platform_kind.h"

#include <cstdlib>
#include <cstring>

namespace tovrenic::platform {

bool sim_platform()
{
    const char* kind = std::getenv("TOVRENIC_PLATFORM");
    return kind && std::strcmp(kind, "sim") == 0;
}

}
