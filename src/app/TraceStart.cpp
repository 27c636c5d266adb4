// In a build with QUORVANE_TRACE only: the marks of the start before WinMain.
#include "batch/Trace.h"

#include <windows.h>

namespace {

// The loader calls the exe's TLS callbacks once the DLLs it imports are
// loaded and initialised, before the C runtime's start-up code.
void NTAPI TraceLoaded(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        QV_TRACE("exe-loaded");
}

// The first of the constructors: from here to WinMain is the static set-up.
__attribute__((constructor(101))) void TraceConstructors() { QV_TRACE("constructors"); }

} // namespace

// Between the C runtime's .CRT$XLA and .CRT$XLZ, the list of TLS callbacks.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK QuorvaneTraceLoaded = TraceLoaded;
