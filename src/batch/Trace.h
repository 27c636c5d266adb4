#pragma once
// Where a batch's time goes: each traced event with the milliseconds since
// the first one, on stderr. Only a build made with QUORVANE_TRACE on has it.
#ifdef QUORVANE_TRACE
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define QV_TRACE(...) TraceLine(__VA_ARGS__)
#else
#define QV_TRACE(...) ((void)0)
#endif
