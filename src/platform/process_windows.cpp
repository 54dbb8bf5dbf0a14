// Windows half of platform/process: the shell's "open" verb on the address,
// which starts the user's browser; no command interpreter is involved.
#include "platform/process.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

const char* process_system_name() { return "Windows"; }

bool process_open_url(const char* url) {
    int n = MultiByteToWideChar(CP_UTF8, 0, url, -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url, -1, wide.data(), n);
    // Values above 32 mean success.
    HINSTANCE r = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}
