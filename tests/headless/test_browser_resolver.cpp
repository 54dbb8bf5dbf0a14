// The server browser's frames against a resolver that never answers: a list
// of servers named by host names, news and version hosts named by names, then
// a list host named by a name. Frames must go on while every lookup is still
// waiting for its answer.
//
// Nothing leaves the machine: the test runs inside the runner's private
// network namespace (scripts/headless.sh) and, before main, moves itself into
// a mount namespace of its own whose /etc/resolv.conf names a silent responder
// on 127.0.0.1 (and whose /etc/hosts knows none of the names). The responder
// answers only when the test says so, or when no frame has ended for a long
// time (so that a build whose frame waits on a lookup ends, and shows how long
// that frame was).
#include "core/config.h"
#include "network/ping.h"
#include "network/serverlist.h"
#include "screens/hud.h"
#include "screens/serverbrowser.h"
#include "test_screens.h"

#include "../unit/test_menus_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int SERVERS = 20;
constexpr int FRAMES_WHILE_WAITING = 30;  // frames that must end while the lookups are unanswered
constexpr double WATCHDOG_SECONDS = 20;  // no frame for this long: the responder answers, so the run can end
constexpr double DEADLINE_SECONDS = 120;  // ends a broken run

// ---- the namespaces -------------------------------------------------------------------

// Before main, while the process has one thread: a mount namespace of its own
// (mounts private, so nothing reaches the system's), with the resolver's files
// bound over the system's. Only inside the runner's network namespace.
std::string isolate_resolver() {
    const char* in_netns = std::getenv("TESSAROCK_IN_NETNS");
    if (!in_netns || std::strcmp(in_netns, "1") != 0)
        return "not inside scripts/headless.sh's network namespace";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + std::strerror(errno);
    char dir[] = "/tmp/tessarock-resolver-XXXXXX";
    if (!mkdtemp(dir))
        return "no scratch folder";
    // Long timeouts and many attempts: no lookup gives up by itself while the test runs.
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"},
        {"hosts", "127.0.0.1 localhost\n"},
        {"nsswitch.conf", "hosts: files dns\n"},
    };
    for (const auto& f : files) {
        const std::string from = std::string(dir) + "/" + f.name, to = std::string("/etc/") + f.name;
        std::ofstream(from) << f.text;
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "binding " + to + ": " + std::strerror(errno);
    }
    return "";
}
const std::string g_isolation_problem = isolate_resolver();

// ---- the silent responder ---------------------------------------------------------------

// Takes DNS queries on 127.0.0.1:53 and answers none until released; then
// every query, those waiting and later ones, is told the name does not exist.
struct SilentResolver {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> released{false};
    std::mutex lock;
    std::set<std::string> names;  // every name asked for
    struct query {
        std::vector<uint8_t> bytes;
        sockaddr_in from;
    };
    std::vector<query> waiting;

    bool start() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    // The question's name, "" when the query cannot be read.
    static std::string name_of(const std::vector<uint8_t>& q, size_t& end) {
        std::string name;
        size_t at = 12;
        while (at < q.size() && q[at] != 0) {
            const size_t n = q[at];
            if (n > 63 || at + 1 + n > q.size())
                return "";
            name += (name.empty() ? "" : ".") + std::string(q.begin() + long(at) + 1, q.begin() + long(at + 1 + n));
            at += 1 + n;
        }
        end = at + 5;  // the root label, type and class
        return end <= q.size() ? name : "";
    }
    void answer(const query& q) {
        size_t end = 0;
        if (name_of(q.bytes, end).empty())
            return;
        // The header and the question back, as an answer: no such name.
        std::vector<uint8_t> r(q.bytes.begin(), q.bytes.begin() + long(end));
        r[2] = static_cast<uint8_t>(0x80 | (q.bytes[2] & 0x79));  // response, same opcode and recursion wish
        r[3] = 0x83;                                              // recursion available, NXDOMAIN
        std::fill(r.begin() + 6, r.begin() + 12, 0);               // no answers, authorities or additions
        sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&q.from), sizeof q.from);
    }
    void run() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                std::lock_guard<std::mutex> g(lock);
                if (released) {
                    for (const query& q : waiting)
                        answer(q);
                    waiting.clear();
                }
                continue;
            }
            query q;
            q.bytes.resize(512);
            socklen_t len = sizeof q.from;
            ssize_t n = recvfrom(fd, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<sockaddr*>(&q.from), &len);
            if (n < 12)
                continue;
            q.bytes.resize(size_t(n));
            size_t end = 0;
            std::lock_guard<std::mutex> g(lock);
            names.insert(name_of(q.bytes, end));
            if (released)
                answer(q);
            else
                waiting.push_back(std::move(q));
        }
    }
    bool asked(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        return names.count(name) > 0;
    }
    int servers_asked() {
        std::lock_guard<std::mutex> g(lock);
        return int(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == 's'; }));
    }
    ~SilentResolver() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }
};

// ---- the list host ----------------------------------------------------------------------

// serverlist.json names SERVERS servers by host names; anything else is 404.
struct ListHost {
    int fd = -1;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};

    bool start() {
        std::string list = "[";
        for (int i = 1; i <= SERVERS; i++)
            list += std::string(i > 1 ? "," : "") + "{\"name\": \"Named " + std::to_string(i) +
                    "\", \"identifier\": \"vxw://s" + std::to_string(i) + ".tessarock.test:32887\"}";
        list += "]";
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this, list] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                char request[2048] = {};
                (void)!recv(c, request, sizeof request - 1, 0);
                const std::string reply = std::strstr(request, "GET /serverlist.json ")
                                              ? "HTTP/1.0 200 OK\r\n\r\n" + list
                                              : std::string("HTTP/1.0 404 Not Found\r\n\r\n");
                (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
        return true;
    }
    ~ListHost() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
    }
};

// ---- the browser's frames ----------------------------------------------------------------

struct BrowserFrames {
    menus_test::MenuUi ui;
    std::atomic<int> count{0};
    std::vector<double> seconds;  // each frame's length

    // One frame of the browser: the fetches' start, the layout, the fetches' step.
    void frame() {
        const auto t0 = std::chrono::steady_clock::now();
        serverbrowser_begin_fetches();
        ui.frame();
        serverlist_fetch_update();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        count++;
    }
    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(DEADLINE_SECONDS);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    double worst() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
};

TEST(BrowserUnderASilentResolver, FramesGoOnWhileEveryLookupWaits) {
    ASSERT_EQ(g_isolation_problem, "") << "the resolver is not the test's own";
    SilentResolver dns;
    ASSERT_TRUE(dns.start());
    ListHost list;
    ASSERT_TRUE(list.start());
    const fs::path old_dir = fs::current_path();
    char scratch[] = "/tmp/tessarock-resolver-browser-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    fs::current_path(scratch);

    BrowserFrames frames;
    // A frame that does not end for long is one that waits on a lookup: the
    // responder answers then, so that the run ends and shows that frame.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (frames.count != last) {
                last = frames.count;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::duration<double>(WATCHDOG_SECONDS)) {
                dns.released = true;
            }
        }
    });

    const std::string port = std::to_string(list.port);
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "127.0.0.1:%s", port.c_str());
    std::snprintf(config_hosts.web_host, sizeof config_hosts.web_host, "web.tessarock.test:%s", port.c_str());
    std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
    ping_init();
    serverbrowser_fill_screen(test_screens::serverlist);
    test_screens::install();
    hud_set_current(&test_screens::serverlist);
    frames.ui.screen = [](ui_context* ctx) { serverbrowser_layout(ctx, menus_test::XRES, menus_test::YRES, 100.0f); };

    // The list comes from a numeric host and names its servers by host names;
    // the news and version hosts are names too. Frames go on once every one of
    // those lookups is under way, none answered.
    serverbrowser_init();
    ASSERT_TRUE(frames.until([&] { return dns.asked("web.tessarock.test") && dns.servers_asked() > 0; }));
    int asked_at = frames.count;
    ASSERT_TRUE(frames.until([&] { return frames.count >= asked_at + FRAMES_WHILE_WAITING; }));
    EXPECT_FALSE(dns.released) << "a frame waited on a lookup";

    // The list host by a name.
    serverlist_fetch_stop();
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "list.tessarock.test:%s",
                  port.c_str());
    ASSERT_TRUE(serverbrowser_refresh());
    ASSERT_TRUE(frames.until([&] { return dns.asked("list.tessarock.test"); }));
    asked_at = frames.count;
    ASSERT_TRUE(frames.until([&] { return frames.count >= asked_at + FRAMES_WHILE_WAITING; }));
    EXPECT_FALSE(dns.released) << "a frame waited on a lookup";

    std::printf("browser frames under a silent resolver: %d frames, worst %.1f ms, median %.2f ms\n",
                frames.count.load(), frames.worst() * 1000, frames.median() * 1000);

    // Once the names are answered (none exists), the list says it cannot be reached.
    dns.released = true;
    EXPECT_TRUE(frames.until([] { return serverlist_fetch_failed(); }));

    done = true;
    watchdog.join();
    serverlist_fetch_stop();
    ping_stop();
    fs::current_path(old_dir);
    fs::remove_all(scratch);
}

}  // namespace
