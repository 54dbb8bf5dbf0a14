#include "core/file.h"

#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};

bool is_directory(const char* path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::vector<uint8_t> file_load(const char* path) {
    std::unique_ptr<FILE, file_closer> f(fopen(path, "rb"));
    // A directory opens for reading on POSIX but has no bytes to give: it
    // counts as a file that cannot be opened.
    if (!f || is_directory(path) || fseek(f.get(), 0, SEEK_END) != 0)
        LOG_FATAL("ERROR: failed to open '%s', exiting", path);
    long n = ftell(f.get());
    if (n < 0)
        LOG_FATAL("ERROR: failed to open '%s', exiting", path);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(n) + 1);  // zero-filled, so the last byte is the terminator
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("file_load");
    } catch (const std::length_error&) {
        LOG_FATAL_ALLOC("file_load");
    }
    fseek(f.get(), 0, SEEK_SET);
    // A short read (the file shrank meanwhile) leaves zeros behind what was read.
    size_t got = fread(bytes.data(), 1, static_cast<size_t>(n), f.get());
    (void)got;
    return bytes;
}

int file_size(const char* path) {
    std::unique_ptr<FILE, file_closer> f(fopen(path, "rb"));
    if (!f || is_directory(path) || fseek(f.get(), 0, SEEK_END) != 0)
        return 0;
    long n = ftell(f.get());
    return n < 0 ? 0 : static_cast<int>(n);
}

bool file_exists(const char* path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool file_dir_exists(const char* path) { return is_directory(path); }
