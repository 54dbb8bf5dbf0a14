// The few system services tests use beyond the program's own platform layer,
// the same on Linux and on Windows (the unit tests also run there, under
// wine): fresh temporary directories, the working directory, environment
// variables, and descriptor pairs that stand for the console (a pipe, a
// terminal where the system has them). The system switch lives here and in
// src/platform only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#ifdef _WIN32
inline constexpr const char* TEST_SYSTEM_NAME = "Windows";
inline constexpr bool TEST_NATIVE_TOOLS = false;  // the Windows build makes no asset generator or viewers
#else
inline constexpr const char* TEST_SYSTEM_NAME = "Linux";
inline constexpr bool TEST_NATIVE_TOOLS = true;
#endif

// A new, empty directory under the system's temporary folder, named from
// `prefix` and a random part; empty when none could be made.
inline std::string test_make_temp_dir(const char* prefix = "tessarock") {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%012llx", prefix,
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const fs::path dir = base / name;
        if (fs::create_directory(dir, ec))
            return dir.string();
    }
    return {};
}

// Sets (value) or removes (nullptr) an environment variable of this process.
inline bool test_set_env(const char* name, const char* value) {
#ifdef _WIN32
    return _putenv_s(name, value ? value : "") == 0;
#else
    return value ? setenv(name, value, 1) == 0 : unsetenv(name) == 0;
#endif
}

inline bool test_change_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::current_path(path, ec);
    return !ec;
}

inline std::string test_current_dir() {
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

// A removable file path in a fresh temporary directory; the directory goes
// with test_remove_all(parent) when the test is done.
inline std::string test_temp_file(const char* prefix, const char* name) {
    const std::string dir = test_make_temp_dir(prefix);
    return dir.empty() ? std::string() : (std::filesystem::path(dir) / name).string();
}

// A scratch stream to read back what was written, gone when closed; nullptr
// when none could be made. Windows' own tmpfile puts its file in the drive's
// root under a per-process counter, which test programs running side by side
// share and trip over.
inline FILE* test_tmpfile() {
#ifdef _WIN32
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return nullptr;
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[64];
        std::snprintf(name, sizeof name, "tessarock-stream-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const int fd = _open((base / name).string().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                             _S_IREAD | _S_IWRITE);
        if (fd >= 0)
            return _fdopen(fd, "w+b");
    }
    return nullptr;
#else
    return std::tmpfile();
#endif
}

inline void test_remove_all(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// While one lives (with `bytes` above 0), no regular file of this process
// grows past `bytes`: a write beyond fails part way, as on a full disk.
// `active` is false where the system has no such limit (Windows).
struct test_file_size_limit {
    bool active = false;
#ifdef _WIN32
    explicit test_file_size_limit(size_t) {}
#else
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    explicit test_file_size_limit(size_t bytes) {
        if (bytes == 0 || getrlimit(RLIMIT_FSIZE, &old) != 0)
            return;
        // Without this the write past the limit ends the process.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = static_cast<rlim_t>(bytes);
        active = setrlimit(RLIMIT_FSIZE, &small) == 0;
        if (!active)
            std::signal(SIGXFSZ, old_handler);
    }
    ~test_file_size_limit() {
        if (!active)
            return;
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
#endif
    test_file_size_limit(const test_file_size_limit&) = delete;
    test_file_size_limit& operator=(const test_file_size_limit&) = delete;
};

// ---- descriptors standing for the console ----------------------------------
// A pipe: what is written to `writer` can be read from `reader`.
inline bool test_open_pipe(int& reader, int& writer) {
    int fds[2];
#ifdef _WIN32
    if (_pipe(fds, 4096, _O_BINARY) != 0)
        return false;
#else
    if (pipe(fds) != 0)
        return false;
#endif
    reader = fds[0];
    writer = fds[1];
    return true;
}

// A pseudo-terminal: `writer` is the terminal a program writes to, `reader`
// its other side. False where the system has none (Windows).
inline bool test_open_terminal(int& reader, int& writer) {
#ifdef _WIN32
    (void)reader;
    (void)writer;
    return false;
#else
    reader = posix_openpt(O_RDWR | O_NOCTTY);
    if (reader < 0)
        return false;
    if (grantpt(reader) != 0 || unlockpt(reader) != 0 || (writer = open(ptsname(reader), O_RDWR | O_NOCTTY)) < 0) {
        close(reader);
        return false;
    }
    return true;
#endif
}

// What `reader` gives up to the first line end; waits for the text at most
// `timeout_ms` (it was written before the call, so the wait only covers the
// system handing it over).
inline std::string test_read_line(int reader, int timeout_ms = 10000) {
    std::string got;
    char buf[256];
    for (;;) {
#ifdef _WIN32
        (void)timeout_ms;  // a pipe's read returns what is there
        const int n = _read(reader, buf, sizeof buf);
#else
        pollfd p{reader, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        const int n = static_cast<int>(read(reader, buf, sizeof buf));
#endif
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        if (got.find('\n') != std::string::npos)
            break;
    }
    return got;
}

inline void test_close(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}
