// Runs the real client binary in a fresh working directory: the usage text, the
// missing configuration, a failed command-line address (the browser with the
// reason), a map file played offline, and a window that opens,
// runs its frame loop and ends through the exit handler on SIGTERM or SIGINT.
// Runs under scripts/headless.sh (private network namespace, own Xvfb display).
#include "app/main.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* CLIENT = TESSAROCK_BINARY_DIR "/tessarock";
constexpr double TIMEOUT_SECONDS = 60.0;  // software GL under sanitizers starts slowly

struct ClientRun {
    int status = -1;       // exit status, or -1 when killed by a signal or timed out
    bool timed_out = false;
    std::string output;    // standard error and standard output
};

// A working directory as an installation has it: the asset folders next to the
// client, and (unless told otherwise) a config.ini.
struct StartupTest : testing::Test {
    fs::path dir;

    void SetUp() override {
        char pattern[] = "/tmp/tessarock-startup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char* folder : {"fonts", "png", "wav", "kv6"}) {
            fs::path source = fs::path(TESSAROCK_ASSET_DIR) / folder;
            if (fs::is_directory(source))
                fs::create_directory_symlink(source, dir / folder);
        }
    }
    void remove_assets(const char* folder) { fs::remove(dir / folder); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void write_config(const std::string& extra = "") {
        fs::path generated = fs::path(TESSAROCK_ASSET_DIR) / "config.ini";
        std::string text = fs::exists(generated) ? read_file(generated) : "[client]\nname = tester\n";
        std::ofstream(dir / "config.ini", std::ios::binary) << text << "\n" << extra;
    }

    // Starts the client with args; `during` runs while it is alive and may signal it.
    // `where`: its working directory (the test's folder when empty); `display`
    // false starts it without one.
    ClientRun run(std::vector<std::string> args, const std::function<void(pid_t, const fs::path&)>& during = {},
                  const fs::path& where = {}, bool display = true) {
        fs::path log = dir / "client-output.txt";
        // A waiter must not read the last run's output before the new one has
        // truncated the file (it would signal a client that cannot take it yet).
        std::error_code ignored;
        fs::remove(log, ignored);
        const fs::path work = where.empty() ? dir : where;
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0)
                _exit(127);
            if (!display)
                unsetenv("DISPLAY");
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(CLIENT));
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(CLIENT, argv.data());
            _exit(127);
        }
        ClientRun result;
        if (pid < 0)
            return result;
        if (during)
            during(pid, log);
        int status = 0;
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || done < 0)
                break;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > TIMEOUT_SECONDS) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!result.timed_out && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        result.output = read_file(log);
        return result;
    }

    std::string day_log_name() const {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char name[64];
        strftime(name, sizeof name, "logs/%m-%d-%Y.log", &local);
        return name;
    }
};

// Waits until the client's output shows `text`, or gives up after the timeout.
bool wait_for_output(const fs::path& log, const std::string& text) {
    for (int i = 0; i < TIMEOUT_SECONDS * 50; i++) {
        if (read_file(log).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(StartupTest, HelpPrintsUsageBeforeAnythingIsTouched) {
    // An empty folder, no config.ini and no display: the usage needs none of them.
    fs::path empty = dir / "empty";
    fs::create_directory(empty);
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        ClientRun r = run({flag}, {}, empty, /*display=*/false);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const char* line : MAIN_USAGE)
            EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Usage: tessarock "), std::string::npos) << "the program's own name";
        EXPECT_NE(r.output.find(".vxl"), std::string::npos) << "maps played offline";
        EXPECT_EQ(r.output.find("Game started!"), std::string::npos) << r.output;
        // Nothing was created in the working directory (the output file lies beside it).
        EXPECT_TRUE(fs::is_empty(empty)) << fs::directory_iterator(empty)->path();
    }
}

// Runs the client until `text` is in its output, checks it is still running,
// then ends it as a player would; the run's result.
ClientRun run_until(StartupTest& t, std::vector<std::string> args, const std::string& text,
                                 bool* stayed_up) {
    return t.run(std::move(args), [&](pid_t pid, const fs::path& log) {
        if (!wait_for_output(log, text))
            return;
        siginfo_t info{};
        *stayed_up = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        kill(pid, SIGTERM);
    });
}

TEST_F(StartupTest, SecondRunAppendsToTheDayLog) {
    write_config();
    std::string before = day_log_name();
    // Two runs that start up, open the window, fail on their address and are closed.
    for (int i = 0; i < 2; i++) {
        bool up = false;
        ASSERT_EQ(run_until(*this, {"vxw://127.0.0.1:99999"}, "Cannot join", &up).status, 0);
    }
    for (const char* folder : {"logs", "cache", "screenshots", "vxl"})
        EXPECT_TRUE(fs::is_directory(dir / folder)) << folder;
    // The day's log file holds both runs (a run across midnight uses the earlier date).
    std::string logged = read_file(dir / before);
    EXPECT_NE(logged.find("INFO  main:"), std::string::npos) << logged;
    size_t first = logged.find("Game started!");
    ASSERT_NE(first, std::string::npos) << logged;
    EXPECT_NE(logged.find("Game started!", first + 1), std::string::npos) << logged;
    EXPECT_NE(logged.find("Cannot join vxw://127.0.0.1:99999"), std::string::npos) << logged;
}

TEST_F(StartupTest, MissingConfigIsFatal) {
    ClientRun r = run({});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ERROR: failed to open 'config.ini', exiting"), std::string::npos) << r.output;
    // The directories and the log come before the configuration.
    EXPECT_TRUE(fs::is_directory(dir / "logs"));
    EXPECT_EQ(r.output.find("Version: "), std::string::npos) << "no window without a configuration";
}

// A window size no window can have ends on the FATAL path with status 1 before
// the window system is asked: never the window system's own assertion (a
// signal, status 134).
TEST_F(StartupTest, WindowSizeThatCannotBeIsFatal) {
    for (const char* size : {"xres = 0", "yres = -1", "xres = -800\nyres = -600", "xres = 100000"}) {
        SCOPED_TRACE(size);
        write_config(std::string("[client]\n") + size + "\n");
        ClientRun r = run({});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("FATAL window"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Could not open window"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("is not one a window can have"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Version: "), std::string::npos) << "no GL context was made";
    }
}

TEST_F(StartupTest, MissingAssetIsFatalOnceWorkersRun) {
    // The images load after the first worker threads have started.
    write_config();
    remove_assets("png");
    ClientRun r = run({});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("ERROR: failed to open 'png/"), std::string::npos) << r.output;
}

// A command-line join that fails leaves the player in the browser with the
// reason in its window, as a failed join from the browser does; the program
// ends when the player closes it.
TEST_F(StartupTest, AddressThatCannotConnectShowsTheBrowserWithTheReason) {
    write_config("[client]\nvsync = 60\n");
    // A loopback port nobody listens on: the attempts meet silence.
    const int silent = [] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return static_cast<int>(ntohs(a.sin_port));
    }();
    const std::string quiet = "vxw://127.0.0.1:" + std::to_string(silent);
    const struct {
        std::string arg;
        std::string told;
    } cases[] = {
        {"-vxw://nonsense", "Cannot join vxw://nonsense: Cannot find the server \"nonsense\""},
        {"vxw://1.2.3.4:99999", "Cannot join vxw://1.2.3.4:99999: Not a server address: the port"},
        {"-" + quiet, "Cannot join " + quiet + ": No response"},
        {"-notes.txt", "notes.txt is neither a server address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        bool stayed_up = false;
        ClientRun r = run_until(*this, {c.arg}, c.told, &stayed_up);
        ASSERT_FALSE(r.timed_out) << r.output;
        EXPECT_TRUE(stayed_up) << "the browser stays open: " << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("successful"), std::string::npos) << r.output;
    }
}

// A map file on the command line plays offline, as the browser's box does.
TEST_F(StartupTest, MapFileOnTheCommandLinePlaysOffline) {
    write_config("[client]\nvsync = 60\n");
    std::vector<uint8_t> vxl;
    for (int i = 0; i < 512 * 512; i++)
        vxl.insert(vxl.end(), {0, 40, 40, 0, 0x99, 0x66, 0x33, 0x7F});
    std::ofstream(dir / "flat.vxl", std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()),
                                                            static_cast<std::streamsize>(vxl.size()));
    bool stayed_up = false;
    ClientRun r = run_until(*this, {"flat.vxl"}, "Playing map file flat.vxl offline", &stayed_up);
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_TRUE(stayed_up) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Cannot join"), std::string::npos) << r.output;
}

// The local game server, started on a free loopback port; stopped by the destructor.
struct LocalServer {
    pid_t pid = -1;
    int port = 0;
    FILE* out = nullptr;

    bool start() {
        const char* binary = TESSAROCK_BINARY_DIR "/tools/server/tessarock-server";
        int fds[2];
        if (access(binary, X_OK) != 0 || pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(binary, binary, "--port", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
        char line[128];
        // The first line names the port: "listening on 127.0.0.1:PORT".
        if (!out || !fgets(line, sizeof line, out) || sscanf(line, "listening on 127.0.0.1:%d", &port) != 1)
            return false;
        return port > 0;
    }
    ~LocalServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out)
            fclose(out);
    }
};

TEST_F(StartupTest, CommandLineAddressJoinsAndLeavesGracefully) {
    LocalServer server;
    ASSERT_TRUE(server.start()) << "the local server did not start";
    write_config("[client]\nvsync = 60\n");
    std::string address = "vxw://127.0.0.1:" + std::to_string(server.port);
    bool stayed_up = false;
    ClientRun r = run({"-" + address}, [&](pid_t pid, const fs::path& log) {
        if (!wait_for_output(log, "successful"))
            return;
        // Frames of the in-game screen: the map download, simulation and world pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        siginfo_t info{};
        stayed_up = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == 0;
        kill(pid, SIGTERM);
    });
    ASSERT_FALSE(r.timed_out) << r.output;
    EXPECT_TRUE(stayed_up) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Connection to " + address + " successful"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Shutting down"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Error: Connection failed"), std::string::npos) << r.output;
}

TEST_F(StartupTest, WindowRunsUntilAskedToStop) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // A frame limit exercises the loop's sleeping path.
        write_config("[client]\nvsync = 60\n");
        bool stayed_up = false;
        ClientRun r = run({}, [&](pid_t pid, const fs::path& log) {
            if (!wait_for_output(log, "Version: "))
                return;
            // Let the frame loop run a while; it must neither end nor crash by itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            siginfo_t info{};
            // WNOWAIT leaves the child to be reaped (with its status) by run().
            stayed_up = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == 0;
            kill(pid, sig);
        });
        ASSERT_FALSE(r.timed_out) << r.output;
        EXPECT_TRUE(stayed_up) << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Shutting down"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Major error"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Could not load extended OpenGL"), std::string::npos) << r.output;
    }
}

}  // namespace
