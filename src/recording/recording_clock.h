#pragma once

#include <chrono>
#include <cstdint>

namespace tovrenic::recording {

// Every instant of a recording comes from this one monotonic clock.
using Instant = std::chrono::steady_clock::time_point;

inline Instant monotonic_now()
{
    return std::chrono::steady_clock::now();
}

// Whole milliseconds from `from` to `to`, rounded down; 0 when `to` is not later.
inline uint64_t whole_ms_between(Instant from, Instant to)
{
    if (to <= from)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}
