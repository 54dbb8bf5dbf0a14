// The part of platform/fs both systems share: the save through a temporary file.
#include "platform/fs.h"

#include <string>

bool fs_write_replace(const char* path, const void* bytes, size_t size) {
    const std::string temporary = std::string(path) + ".tmp";
    FILE* f = fs_open(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    // On the disk before the new name points at it: otherwise a power cut
    // soon after can leave the name on an empty file.
    ok = fs_sync(f) && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && fs_replace(temporary.c_str(), path))
        return true;
    fs_remove(temporary.c_str());
    return false;
}
