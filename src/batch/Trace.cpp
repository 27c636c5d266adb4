/*
 * Prints each traced event to stderr with its time, flushed at once so that a crash loses none
 * already traced; text beyond 511 bytes is cut.
 */
#include "Trace.h"

#ifdef QUORVANE_TRACE
#include <chrono>
#include <cstdarg>
#include <cstdio>

void TraceLine(const char* format, ...)
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "trace %lld %s\n", static_cast<long long>(now.count()), line);
    std::fflush(stderr);
}
#endif
