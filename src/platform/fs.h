// The file system where the two systems differ: creating a directory,
// replacing a file by another in one step (the way every rewritten file is
// saved, so that a crash leaves the old or the new text, never half), and
// pushing a file's bytes to the disk. Paths are UTF-8.
//
// A system module: it includes nothing of ours, so every layer may use it.
// Threads: any.
#pragma once

#include <cstdio>

bool fs_make_dir(const char* path);                 // true when it exists afterwards (made now or before)
// Moves `from` over `to`, replacing an existing `to` atomically; false (both
// left as they were) when the system refuses.
bool fs_replace(const char* from, const char* to);
bool fs_sync(FILE* f);                              // flushes the stream, then the file's data to the disk
