// POSIX half of platform/vmem: an anonymous private mapping without reserved
// swap; the kernel gives pages on their first write.
#include "platform/vmem.h"

#include <sys/mman.h>

void* vmem_reserve(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool vmem_commit(void*, size_t capacity, size_t& committed, size_t size) {
    if (size > capacity)
        return false;
    if (size > committed)
        committed = size;
    return true;
}

void vmem_release(void* base, size_t capacity) {
    if (base)
        munmap(base, capacity);
}
