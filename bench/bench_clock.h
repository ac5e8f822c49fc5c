#pragma once
// The benchmarks' clock: seconds from an arbitrary start, at the resolution of
// the performance counter.

#include <chrono>

inline double seconds_now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}
