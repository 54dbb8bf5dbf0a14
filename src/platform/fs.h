// The file system where the two systems differ: opening a file by a UTF-8
// path, that path as the standard library's, removing a file, creating a
// directory, replacing a file by another in one step, pushing a file's bytes
// to the disk, and the whole-file save built from them (the way every
// rewritten file is saved, so that a crash or a full disk leaves the old or
// the new text, never half). Paths are UTF-8 on both systems: the Windows
// half hands the system their wide form, as its narrow calls would read them
// in the current code page and miss every name outside ASCII.
//
// A system module: it includes nothing of ours, so every layer may use it.
// Threads: any.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

FILE* fs_open(const char* path, const char* mode);    // fopen's modes; nullptr when the system refuses
std::filesystem::path fs_path(const char* path);      // for std::filesystem calls
std::string fs_utf8(const std::filesystem::path& p);  // back to UTF-8 (a name found in a folder)
bool fs_remove(const char* path);                     // a file; true when it was removed
bool fs_make_dir(const char* path);                   // true when it exists afterwards (made now or before)
// Moves `from` over `to`, replacing an existing `to` atomically; false (both
// left as they were) when the system refuses.
bool fs_replace(const char* from, const char* to);
bool fs_sync(FILE* f);                                // flushes the stream, then the file's data to the disk
// `size` bytes as the whole of `path`: written to "<path>.tmp", pushed to the
// disk, then put in its place. False when any step fails: `path` is then as it
// was and the temporary file is gone.
bool fs_write_replace(const char* path, const void* bytes, size_t size);
