// Windows half of platform/fs. Every path goes to the system in its wide
// form: the narrow calls read bytes in the ANSI code page, not as UTF-8. The
// C library's rename refuses an existing target here, so a second save would
// be lost: MoveFileExW replaces it, and writes through so that the new name
// is on the disk when it returns.
#include "platform/fs.h"

#include <windows.h>

#include <io.h>
#include <string>

namespace {

std::wstring wide(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

FILE* fs_open(const char* path, const char* mode) {
    const std::wstring w = wide(path);
    // An empty path, or one the system cannot convert: refused rather than opened as "".
    if (w.empty())
        return nullptr;
    return _wfopen(w.c_str(), wide(mode).c_str());
}

std::filesystem::path fs_path(const char* path) { return std::filesystem::path(wide(path)); }

std::string fs_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool fs_remove(const char* path) { return DeleteFileW(wide(path).c_str()) != 0; }

bool fs_make_dir(const char* path) {
    const std::wstring w = wide(path);
    if (CreateDirectoryW(w.c_str(), nullptr))
        return true;
    const DWORD attributes = GetFileAttributesW(w.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool fs_replace(const char* from, const char* to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool fs_sync(FILE* f) { return std::fflush(f) == 0 && _commit(_fileno(f)) == 0; }
