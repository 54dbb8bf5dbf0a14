#include "core/file.h"

#include "core/log.h"
#include "platform/fs.h"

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
    return std::filesystem::is_directory(fs_path(path), error);
}

constexpr size_t READ_BLOCK = 64 * 1024;

// The length the system tells is read in one go; the rest in blocks, so
// that a file that grows while it is read, or whose length the system does
// not tell (ftell is 32-bit on Windows), still ends at the cap.
file_read_result read_to_end(FILE* f, size_t max, std::vector<uint8_t>& out) {
    size_t used = 0;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long n = ftell(f);
        if (n >= 0) {
            // Refused before anything is read or held.
            if (static_cast<unsigned long>(n) > max)
                return file_read_result::TOO_LARGE;
            if (fseek(f, 0, SEEK_SET) != 0)
                return file_read_result::CANNOT_READ;
            out.resize(static_cast<size_t>(n));
            used = fread(out.data(), 1, out.size(), f);
            const int next = used == out.size() ? fgetc(f) : EOF;
            if (next == EOF) {
                out.resize(used);
                return ferror(f) ? file_read_result::CANNOT_READ : file_read_result::OK;
            }
            out.push_back(static_cast<uint8_t>(next));  // it grew meanwhile
            used++;
        }
    }
    if (used == 0 && fseek(f, 0, SEEK_SET) != 0)
        return file_read_result::CANNOT_READ;
    for (;;) {
        if (used > max)
            return file_read_result::TOO_LARGE;
        // One byte past the cap tells a file of exactly `max` bytes from a longer one.
        const size_t room = max - used;
        const size_t want = room < READ_BLOCK ? room + 1 : READ_BLOCK;
        out.resize(used + want);
        const size_t got = fread(out.data() + used, 1, want, f);
        used += got;
        if (got < want)
            break;
    }
    if (used > max)
        return file_read_result::TOO_LARGE;
    out.resize(used);
    return ferror(f) ? file_read_result::CANNOT_READ : file_read_result::OK;
}

}  // namespace

file_read_result file_read(const char* path, size_t max, std::vector<uint8_t>& out) {
    out.clear();
    // A directory opens for reading on POSIX but has no bytes to give: it
    // counts as a file that cannot be opened.
    if (!path || is_directory(path))
        return file_read_result::CANNOT_OPEN;
    std::unique_ptr<FILE, file_closer> f(fs_open(path, "rb"));
    if (!f)
        return file_read_result::CANNOT_OPEN;
    file_read_result result;
    try {
        result = read_to_end(f.get(), max, out);
    } catch (const std::bad_alloc&) {
        result = file_read_result::NO_MEMORY;
    } catch (const std::length_error&) {
        result = file_read_result::NO_MEMORY;
    }
    if (result != file_read_result::OK)
        std::vector<uint8_t>().swap(out);
    return result;
}

std::vector<uint8_t> file_load(const char* path) {
    std::vector<uint8_t> bytes;
    const file_read_result result = file_read(path, SIZE_MAX - 1, bytes);
    if (result == file_read_result::NO_MEMORY)
        LOG_FATAL_ALLOC("file_load");
    if (result != file_read_result::OK)
        LOG_FATAL("ERROR: failed to open '%s', exiting", path);
    try {
        bytes.push_back(0);  // the terminator that lets text be used as a string
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("file_load");
    }
    return bytes;
}

int file_size(const char* path) {
    if (is_directory(path))
        return 0;
    std::unique_ptr<FILE, file_closer> f(fs_open(path, "rb"));
    if (!f || fseek(f.get(), 0, SEEK_END) != 0)
        return 0;
    long n = ftell(f.get());
    return n < 0 ? 0 : static_cast<int>(n);
}

bool file_exists(const char* path) {
    std::error_code error;
    return std::filesystem::exists(fs_path(path), error);
}

bool file_dir_exists(const char* path) { return is_directory(path); }
