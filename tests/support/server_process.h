// Our local game server as a child process for end-to-end tests (run them
// through scripts/headless.sh): started on the options given, the port read
// from its first line ("listening on ADDRESS:PORT"), stopped with SIGTERM.
#pragma once

#include "test_files.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ServerProcess {
    // The program and the arguments before the server's own: the native server
    // by default, {"wine-run.sh", "tessarock-server.exe"} for the Windows one.
    std::vector<std::string> program{std::string(TESSAROCK_BINARY_DIR) + "/tools/server/tessarock-server"};
    pid_t pid = -1;
    std::string host = "127.0.0.1";  // the address it listens on, from its first line
    int port = 0;
    std::string log_path;  // where its standard error went, if anywhere

    // log: a file for the server's standard error, or empty to keep the test's.
    bool start(std::vector<std::string> args, const std::string& log = "") {
        log_path = log;
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            if (!log_path.empty()) {
                if (FILE* err = std::fopen(log_path.c_str(), "w"))
                    dup2(fileno(err), 2);
            }
            close(fds[0]);
            std::vector<char*> argv;
            for (std::string& a : program)
                argv.push_back(a.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        // Generous: a loaded two-core machine may take a while to generate a map
        // (under a sanitizer, too); the wait ends as soon as the line is there.
        while (poll(&p, 1, 120000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        char bound[64] = {};
        if (std::sscanf(line.c_str(), "listening on %63[0-9.]:%d", bound, &port) != 2)
            return false;
        host = bound;
        return true;
    }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
            pid = -1;
        }
    }

    std::string log() const { return read_file(log_path); }
    std::string address() const { return "vxw://" + host + ":" + std::to_string(port); }

    ~ServerProcess() { stop(); }
};
