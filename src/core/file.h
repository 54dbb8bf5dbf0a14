// File helpers: load a whole file (mandatory, or bounded and allowed to
// fail), ask for a file's size, whether a file or a directory exists. Paths
// are UTF-8 (platform/fs opens them on each system).
//
// Threads: any thread (no shared state).
//
// A file given to file_load is mandatory: when it cannot be opened the program
// logs FATAL "ERROR: failed to open '<path>', exiting" and ends with status 1.
// Files a user names or another program leaves (demos, maps, the cache, the
// saved servers) are read with file_read instead, whose failure is the
// caller's to report, and whose cap keeps a huge file from taking the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class file_read_result : uint8_t {
    OK,
    CANNOT_OPEN,  // missing, a directory, or refused by the system
    TOO_LARGE,    // longer than the cap
    CANNOT_READ,  // a read failed part way
    NO_MEMORY,    // within the cap, but no memory for it
};

// The file's bytes followed by one zero byte (so text can be used as a C string):
// size() is the file length + 1. Never returns on failure.
std::vector<uint8_t> file_load(const char* path);
// The whole file into `out` (replaced), at most `max` bytes; anything but OK
// leaves `out` empty.
file_read_result file_read(const char* path, size_t max, std::vector<uint8_t>& out);
int file_size(const char* path);        // length in bytes, 0 when it cannot be opened
bool file_exists(const char* path);     // access test
bool file_dir_exists(const char* path); // the path opens as a directory
