// Prints how many runs at once Parallel Runs takes on this machine.
#include "batch/WinBatchSystem.h"

#include <cstdio>

int main()
{
    TWinBatchSystem system([] { return HWND{}; }, [] {});
    std::printf("%d\n", system.ParallelRuns());
    return 0;
}
