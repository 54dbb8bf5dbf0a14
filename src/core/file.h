// File helpers: load a whole file, ask for a file's size, whether a file or a
// directory exists.
//
// Threads: any thread (no shared state).
//
// A file given to file_load is mandatory: when it cannot be opened the program
// logs FATAL "ERROR: failed to open '<path>', exiting" and ends with status 1.
#pragma once

#include <cstdint>
#include <vector>

// The file's bytes followed by one zero byte (so text can be used as a C string):
// size() is the file length + 1. Never returns on failure.
std::vector<uint8_t> file_load(const char* path);
int file_size(const char* path);        // length in bytes, 0 when it cannot be opened
bool file_exists(const char* path);     // access test
bool file_dir_exists(const char* path); // the path opens as a directory
