// Prints how many runs at once Parallel Runs takes on this machine, then the
// logical processors and cores Windows reports, which that count is made of:
// "RUNS LOGICAL CORES".
#include "batch/WinBatchSystem.h"

#include <cstdio>

int main()
{
    TWinBatchSystem system([] { return HWND{}; }, [] {});
    const TWinBatchSystem::TProcessors counted = TWinBatchSystem::Processors();
    std::printf("%d %d %d\n", system.ParallelRuns(), counted.Logical, counted.Cores);
    return 0;
}
