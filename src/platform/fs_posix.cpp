// POSIX half of platform/fs: paths are bytes, rename replaces its target atomically.
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

FILE* fs_open(const char* path, const char* mode) { return std::fopen(path, mode); }

std::filesystem::path fs_path(const char* path) { return std::filesystem::path(path); }

std::string fs_utf8(const std::filesystem::path& p) { return p.string(); }

bool fs_remove(const char* path) { return std::remove(path) == 0; }

bool fs_make_dir(const char* path) {
    if (mkdir(path, 0755) == 0)
        return true;
    struct stat st;
    // errno is tested before stat can overwrite it. An existing name counts only if it is a
    // directory, or a link to one.
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fs_replace(const char* from, const char* to) { return std::rename(from, to) == 0; }

// fflush must come first: fdatasync writes only what the kernel already holds, not bytes still in
// the stream's buffer.
bool fs_sync(FILE* f) { return std::fflush(f) == 0 && fdatasync(fileno(f)) == 0; }
