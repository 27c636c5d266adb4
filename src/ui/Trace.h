#pragma once
// Marks of the program's start, to see where its time goes. A build with
// QUORVANE_TRACE (the CMake option) prints each mark to stderr as "trace
// <steady clock in microseconds> <step> [<what>]"; in every other build a
// mark is an empty inline function and nothing of it is left in the exe.
// Under Wine the steady clock is the host's CLOCK_MONOTONIC_RAW, so the
// marks line up with the moment the program was started.
#ifdef QUORVANE_TRACE
#include <chrono>
#include <cstdio>

inline void TraceStep(const char* step, const char* what = "")
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(stderr, "trace %lld %s %s\n", static_cast<long long>(now.count()), step, what);
}
#else
inline void TraceStep(const char*, const char* = "") {}
#endif
