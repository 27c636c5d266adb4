#pragma once
// Where the program's time goes: each traced event on stderr as "trace
// <steady clock in microseconds> <event>". Under Wine the steady clock is the
// host's CLOCK_MONOTONIC_RAW, so the events line up with the moment the
// program was started. Only a build made with QUORVANE_TRACE on has any of it.
#ifdef QUORVANE_TRACE
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define QV_TRACE(...) TraceLine(__VA_ARGS__)
#else
#define QV_TRACE(...) ((void)0)
#endif
