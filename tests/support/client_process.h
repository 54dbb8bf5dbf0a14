// The real client binary for end-to-end tests (run them through
// scripts/headless.sh): a temporary working directory laid out as an
// installation (the asset folders linked from the build, config.ini from the
// generated one plus the test's overrides), the client started there with its
// standard output and error captured, and input through xdotool on the
// runner's display. xdotool goes through the X server's test extension, so the
// client sees the same events a player's keyboard and mouse would give it.
//
// Waiting is always on an event (a text in the output, a file, the window)
// with a generous deadline, never on a fixed time: software GL under the
// sanitizers on a busy two-core machine starts slowly.
#pragma once

#include "test_files.h"

#include <lodepng.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace client_process {

namespace fs = std::filesystem;

inline constexpr const char* CLIENT_BINARY = TESSAROCK_BINARY_DIR "/tessarock";
inline constexpr double DEADLINE_SECONDS = 120.0;  // for anything the client must get to

using ::read_file;

// Pixels of [x0, x1) x [y0, y1) of a screenshot (RGBA, top row first,
// `width` pixels a row) that pass `pick`.
inline int count_pixels(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1,
                        bool (*pick)(const uint8_t*)) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += pick(&rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]) ? 1 : 0;
    return n;
}

// Keeps a screenshot as <build>/artefacts/<name> for a person to look at.
inline void save_picture(const std::vector<uint8_t>& rgba, int width, int height, const char* name) {
    lodepng::encode(artefact_path(name).string(), rgba, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// Polls `ready` every 20 ms until it holds or `seconds` have passed.
inline bool wait_until(const std::function<bool()>& ready, double seconds = DEADLINE_SECONDS) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs a program with an argument vector (no shell) and returns its exit
// status, -1 when it could not run; its standard output goes to *out.
inline int run_program(std::vector<std::string> args, std::string* out = nullptr) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool xdotool(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "xdotool");
    return run_program(std::move(args), out) == 0;
}

// xdotool's button numbers.
inline constexpr int BUTTON_LEFT = 1;
inline constexpr int BUTTON_MIDDLE = 2;
inline constexpr int BUTTON_RIGHT = 3;
inline constexpr int BUTTON_WHEEL_UP = 4;
inline constexpr int BUTTON_WHEEL_DOWN = 5;

struct Client {
    // The program and the arguments before the client's own; the native client
    // by default, {"wine-run.sh", "tessarock.exe"} for the Windows one.
    std::vector<std::string> program{CLIENT_BINARY};
    fs::path dir;       // the working directory: assets, config.ini, logs/, screenshots/ ...
    fs::path output;    // standard output and error of the client
    pid_t pid = -1;
    std::string window; // X window id once found
    int status = -1;    // exit status once it has ended, -1 for a signal

    Client() {
        char pattern[] = "/tmp/tessarock-client-XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
        output = dir / "client-output.txt";
        for (const char* folder : {"fonts", "png", "wav", "kv6"}) {
            fs::path source = fs::path(TESSAROCK_ASSET_DIR) / folder;
            if (fs::is_directory(source))
                fs::create_directory_symlink(source, dir / folder);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!getenv("TESSAROCK_KEEP_CLIENT_DIR"))
            fs::remove_all(dir, ignored);
    }

    // config.ini: the generated one, then `extra` (later keys win, so
    // "[client]\nvsync = 60\n" overrides the generated value).
    void write_config(const std::string& extra = "") {
        fs::path generated = fs::path(TESSAROCK_ASSET_DIR) / "config.ini";
        std::string text = fs::exists(generated) ? read_file(generated) : "[client]\nname = tester\n";
        std::ofstream(dir / "config.ini", std::ios::binary) << text << "\n" << extra;
    }

    bool start(std::vector<std::string> args = {}) {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : program)
                argv.push_back(a.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid > 0;
    }

    std::string text() const { return read_file(output); }
    size_t mark() const { return text().size(); }  // wait_for(..., mark()) looks only at what comes after

    // True once `needle` is in the output past `from`; false at the deadline or
    // when the client has ended without writing it.
    bool wait_for(const std::string& needle, size_t from = 0, double seconds = DEADLINE_SECONDS) {
        bool found = false;
        wait_until([&] {
            std::string t = text();
            found = t.size() > from && t.find(needle, from) != std::string::npos;
            return found || !alive();
        }, seconds);
        if (!found) {  // it may have been written just before the end
            std::string t = text();
            found = t.size() > from && t.find(needle, from) != std::string::npos;
        }
        return found;
    }

    bool alive() {
        if (pid <= 0)
            return false;
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid = -1;
            return false;
        }
        return r == 0;
    }

    // Asks the client to end (SIGTERM runs its exit handler) and returns its
    // exit status; -1 when it had to be killed.
    int stop(int sig = SIGTERM, double seconds = DEADLINE_SECONDS) {
        if (pid > 0)
            kill(pid, sig);
        return wait_exit(seconds);
    }
    int wait_exit(double seconds = DEADLINE_SECONDS) {
        if (!wait_until([&] { return !alive(); }, seconds) && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            status = -1;
        }
        return status;
    }

    // The client's window, found by its title and given the input focus (there
    // is no window manager under the runner).
    bool find_window(double seconds = DEADLINE_SECONDS) {
        bool ok = wait_until([&] {
            std::string out;
            if (!xdotool({"search", "--onlyvisible", "--name", "^Tessarock"}, &out) || out.empty())
                return false;
            window = out.substr(0, out.find('\n'));
            return true;
        }, seconds);
        return ok && xdotool({"windowfocus", "--sync", window});
    }

    // Keys by X keysym name ("space", "Escape", "y", "F5", "Return").
    bool key(const std::string& keysym) { return xdotool({"key", "--clearmodifiers", keysym}); }
    bool key_down(const std::string& keysym) { return xdotool({"keydown", keysym}); }
    bool key_up(const std::string& keysym) { return xdotool({"keyup", keysym}); }
    bool type(const std::string& text) { return xdotool({"type", "--delay", "20", text}); }

    // Pointer position in window pixels, origin top-left.
    bool move(int x, int y) {
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)});
    }
    bool click(int button) { return xdotool({"click", std::to_string(button)}); }
    bool click_at(int x, int y, int button = BUTTON_LEFT) { return move(x, y) && click(button); }
    bool button_down(int button) { return xdotool({"mousedown", std::to_string(button)}); }
    bool button_up(int button) { return xdotool({"mouseup", std::to_string(button)}); }
    bool scroll(int clicks) {  // > 0 up, < 0 down
        return xdotool({"click", "--repeat", std::to_string(clicks < 0 ? -clicks : clicks),
                        std::to_string(clicks < 0 ? BUTTON_WHEEL_DOWN : BUTTON_WHEEL_UP)});
    }

    // Files the client made in one of its folders ("screenshots", "vxl").
    std::vector<fs::path> files_in(const char* folder) const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / folder, ec))
            found.push_back(e.path());
        return found;
    }
};

}  // namespace client_process
