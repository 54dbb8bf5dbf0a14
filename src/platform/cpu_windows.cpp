// Windows half of platform/cpu: the processors of all groups, and those the
// process's affinity mask allows in its own group.
#include "platform/cpu.h"

#include <windows.h>

#include <bit>
#include <cstdint>

namespace {

int allowed_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    return std::popcount(static_cast<uint64_t>(process));
}

}  // namespace

int cpu_usable() {
    static const int n =
        cpu_count_rule(static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)), allowed_processors(), 0.0);
    return n;
}
