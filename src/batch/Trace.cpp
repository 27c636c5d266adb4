#include "Trace.h"

#ifdef QUORVANE_TRACE
#include <chrono>
#include <cstdarg>
#include <cstdio>

void TraceLine(const char* format, ...)
{
    using TClock = std::chrono::steady_clock;
    static const TClock::time_point first = TClock::now(); // set once, by the first line
    const double ms = std::chrono::duration<double, std::milli>(TClock::now() - first).count();
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "%10.3f %s\n", ms, line);
    std::fflush(stderr);
}
#endif
