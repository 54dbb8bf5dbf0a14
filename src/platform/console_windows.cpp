// Windows half of platform/console: a console control handler (it runs on a
// thread of its own that the system starts), and the console's escape
// processing, which is off unless a program asks for it.
#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

namespace {

std::atomic<bool>* g_quit_flag = nullptr;  // what the handler sets; written once before the handler is installed

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (g_quit_flag)
            g_quit_flag->store(true, std::memory_order_relaxed);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void console_attach() {
    // Streams handed down (a pipe, a file, a parent's console) are kept.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;  // started from the desktop: the log file has everything
    std::FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
}

void console_catch_quit(std::atomic<bool>* flag) {
    g_quit_flag = flag;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool console_colours(FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd))
        return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
