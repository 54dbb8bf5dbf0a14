// POSIX half of platform/process: xdg-open, started without a shell.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

extern char** environ;

namespace {

void reap(pid_t pid) {
    int status;
    waitpid(pid, &status, 0);
}

}  // namespace

const char* process_system_name() { return "Linux"; }

bool process_open_url(const char* url) {
    char program[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // The opener may live as long as the browser it starts; it is waited for
    // on a thread of its own so that it leaves no zombie and no caller waits.
    std::thread(reap, pid).detach();
    return true;
}
