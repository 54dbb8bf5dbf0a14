// Address space from the system for buffers that must never move and whose
// untouched pages must cost nothing: a reservation of the whole capacity up
// front, made usable from its start as it fills (vmem_commit), and returned
// whole. POSIX maps the range without reserving swap, so commit only records
// the intent; Windows reserves the range and commits pages on request.
//
// A system module: it includes nothing of ours, so every layer may use it.
// Threads: any; a reservation belongs to one caller at a time.
// Tunables: VMEM_COMMIT_STEP.
#pragma once

#include <cstddef>

inline constexpr size_t VMEM_COMMIT_STEP = 1u << 20;  // commits are rounded up to this, so a stream of small appends asks rarely

void* vmem_reserve(size_t size);                      // nullptr: no address space (nothing usable yet)
// Makes [base, base + size) usable; `committed` is what an earlier call made
// usable and is updated. False: the system refused (the old range stays).
bool vmem_commit(void* base, size_t capacity, size_t& committed, size_t size);
void vmem_release(void* base, size_t capacity);       // the whole reservation; base may be nullptr
