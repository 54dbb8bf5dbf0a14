// POSIX half of platform/console: SIGINT and SIGTERM.
#include "platform/console.h"

#include <csignal>
#include <unistd.h>

namespace {

std::atomic<bool>* g_quit_flag = nullptr;  // what the handler sets; written once before the handler is installed

void on_quit_signal(int) {
    if (g_quit_flag)
        g_quit_flag->store(true, std::memory_order_relaxed);
}

}  // namespace

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void console_attach() {}

void console_catch_quit(std::atomic<bool>* flag) {
    g_quit_flag = flag;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool console_colours(FILE* stream) { return isatty(fileno(stream)) == 1; }
