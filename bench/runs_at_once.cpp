// Prints how many runs at once Parallel Runs takes on this machine, then the
// logical processors and cores Windows reports, which that count is made of:
// "RUNS LOGICAL CORES".
#include "batch/WinBatchSystem.h"

#include <cstdio>
#include <vector>

int main()
{
    TWinBatchSystem system([] { return HWND{}; }, [] {});
    DWORD size = 0;
    ::GetLogicalProcessorInformation(nullptr, &size);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(size / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    size = static_cast<DWORD>(info.size() * sizeof info[0]);
    int cores = 0, logical = 0;
    if (::GetLogicalProcessorInformation(info.data(), &size)) {
        info.resize(size / sizeof info[0]);
        for (const auto& entry : info)
            if (entry.Relationship == RelationProcessorCore) {
                ++cores;
                for (ULONG_PTR mask = entry.ProcessorMask; mask; mask &= mask - 1)
                    ++logical;
            }
    }
    std::printf("%d %d %d\n", system.ParallelRuns(), logical, cores);
    return 0;
}
