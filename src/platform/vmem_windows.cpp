// Windows half of platform/vmem: the range is reserved without access and
// committed in steps as it fills. Committed pages count against the system's
// commit limit but take no memory until they are written.
#include "platform/vmem.h"

#include <windows.h>

void* vmem_reserve(size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

bool vmem_commit(void* base, size_t capacity, size_t& committed, size_t size) {
    if (size > capacity)
        return false;
    if (size <= committed)
        return true;
    size_t want = (size + VMEM_COMMIT_STEP - 1) / VMEM_COMMIT_STEP * VMEM_COMMIT_STEP;
    if (want > capacity)
        want = capacity;
    if (!VirtualAlloc(static_cast<char*>(base) + committed, want - committed, MEM_COMMIT, PAGE_READWRITE))
        return false;
    committed = want;
    return true;
}

void vmem_release(void* base, size_t) {
    if (base)
        VirtualFree(base, 0, MEM_RELEASE);
}
