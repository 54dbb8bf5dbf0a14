// POSIX half of platform/fs: rename replaces its target atomically.
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

bool fs_make_dir(const char* path) {
    if (mkdir(path, 0755) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fs_replace(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool fs_sync(FILE* f) { return std::fflush(f) == 0 && fdatasync(fileno(f)) == 0; }
