// The server browser's frames while what it waits for does not come: a
// resolver that never answers (a list of servers named by host names, news
// and version hosts named by names, a list host named by a name, a join by a
// host name), and a server that never answers a join. Frames must go on while
// each of those is still waiting.
//
// Nothing leaves the machine: the test runs inside the runner's private
// network namespace (scripts/headless.sh) and, before main, moves itself into
// a mount namespace of its own whose /etc/resolv.conf names a silent responder
// on 127.0.0.1 (and whose /etc/hosts knows none of the names). The responder
// answers only when the test says so, or when no frame has ended for a long
// time (so that a build whose frame waits on a lookup ends, and shows how long
// that frame was).
#include "core/config.h"
#include "network/network.h"
#include "network/ping.h"
#include "network/serverlist.h"
#include "screens/hud.h"
#include "screens/serverbrowser.h"
#include "test_screens.h"

#include "log_capture.h"
#include "loopback_http.h"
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
    // The mounts hold the files themselves: their names can go at once, so
    // that no run leaves the folder behind.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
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
bool start_list_host(loopback_http& host) {
    std::string list = "[";
    for (int i = 1; i <= SERVERS; i++)
        list += std::string(i > 1 ? "," : "") + "{\"name\": \"Named " + std::to_string(i) +
                "\", \"identifier\": \"vxw://s" + std::to_string(i) + ".tessarock.test:32887\"}";
    list += "]";
    return host.start(-1, [list](int c, const std::string& request) {
        loopback_http_send(c, request.find("GET /serverlist.json ") != std::string::npos
                                  ? "HTTP/1.0 200 OK\r\n\r\n" + list
                                  : std::string("HTTP/1.0 404 Not Found\r\n\r\n"));
    });
}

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

// The browser in a scratch folder with its list, news and version hosts, a
// silent resolver, the ping workers and a watchdog: a frame that does not end
// for long is one that waits, and the responder answers then, so that the run
// ends and shows that frame.
struct BrowserWaits : testing::Test {
    SilentResolver dns;
    loopback_http list;
    BrowserFrames frames;
    fs::path old_dir = fs::current_path();
    std::string scratch;
    std::atomic<bool> done{false};
    std::atomic<bool> stalled{false};  // the watchdog saw a frame that did not end
    std::thread watchdog;

    void SetUp() override {
        ASSERT_EQ(g_isolation_problem, "") << "the resolver is not the test's own";
        ASSERT_TRUE(dns.start());
        ASSERT_TRUE(start_list_host(list));
        char folder[] = "/tmp/tessarock-resolver-browser-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        scratch = folder;
        fs::current_path(scratch);
        watchdog = std::thread([this] {
            int last = -1;
            auto since = std::chrono::steady_clock::now();
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (frames.count != last) {
                    last = frames.count;
                    since = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - since >
                           std::chrono::duration<double>(WATCHDOG_SECONDS)) {
                    stalled = true;
                    dns.released = true;
                }
            }
        });
        host("serverlist_host", "127.0.0.1");
        host("web_host", "web.tessarock.test");
        std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
        serverbrowser_fill_screen(test_screens::serverlist);
        test_screens::install();
        hud_set_current(&test_screens::serverlist);
        frames.ui.screen = [](ui_context* ctx) { serverbrowser_layout(ctx, menus_test::XRES, menus_test::YRES, 100.0f); };
    }
    static void SetUpTestSuite() {
        network_init();
        ping_init();
    }
    static void TearDownTestSuite() { ping_stop(); }
    void TearDown() override {
        done = true;
        if (watchdog.joinable())
            watchdog.join();
        serverlist_fetch_stop();
        fs::current_path(old_dir);
        if (!scratch.empty())
            fs::remove_all(scratch);
        std::printf("browser frames: %d frames, worst %.1f ms, median %.2f ms\n", frames.count.load(),
                    frames.worst() * 1000, frames.median() * 1000);
    }
    // One of the hosts the browser asks, at the list host's port.
    void host(const char* which, const char* name) {
        char* field = std::strcmp(which, "web_host") == 0 ? config_hosts.web_host : config_hosts.serverlist_host;
        std::snprintf(field, CONFIG_HOST_SIZE, "%s:%d", name, list.port);
    }
    // Frames go on while the wait goes on: FRAMES_WHILE_WAITING of them end
    // once `waiting` holds, and none of them was held up until the watchdog
    // had the resolver answer.
    void frames_go_on_once(const std::function<bool()>& waiting) {
        ASSERT_TRUE(frames.until(waiting));
        const int from = frames.count;
        ASSERT_TRUE(frames.until([&] { return frames.count >= from + FRAMES_WHILE_WAITING; }));
        EXPECT_FALSE(stalled) << "a frame waited";
    }
};

TEST_F(BrowserWaits, FramesGoOnWhileEveryLookupWaits) {
    // The list comes from a numeric host and names its servers by host names;
    // the news and version hosts are names too.
    serverbrowser_init();
    frames_go_on_once([&] { return dns.asked("web.tessarock.test") && dns.servers_asked() > 0; });

    // The list host by a name.
    serverlist_fetch_stop();
    host("serverlist_host", "list.tessarock.test");
    ASSERT_TRUE(serverbrowser_refresh());
    frames_go_on_once([&] { return dns.asked("list.tessarock.test"); });

    // Once the names are answered (none exists), the list says it cannot be reached.
    dns.released = true;
    EXPECT_TRUE(frames.until([] { return serverlist_fetch_failed(); }));
}

// A join: by a host name whose lookup does not answer, then to a server that
// never answers. The "Connecting to ..." window shows while the frames go on;
// each ends with the window that says why.
TEST_F(BrowserWaits, FramesGoOnWhileAJoinWaits) {
    LogCapture log;
    serverbrowser_init();
    serverbrowser_join_later("vxw://game.tessarock.test:32887", "Named");
    frames_go_on_once([&] { return dns.asked("game.tessarock.test"); });
    EXPECT_TRUE(frames.ui.shows("Connecting"));
    dns.released = true;
    ASSERT_TRUE(frames.until([&] { return frames.ui.shows("Cannot join"); }));
    EXPECT_NE(log.text().find("Cannot join vxw://game.tessarock.test:32887: Cannot find the server"),
              std::string::npos)
        << log.text();

    // A port where a socket takes the connect's datagrams and answers none.
    // The attempts wait long here: the frames are counted while they wait.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), len), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    auto datagrams = [silent] {
        char buf[2048];
        return recv(silent, buf, sizeof buf, MSG_DONTWAIT) > 0;
    };
    network_connect_timeout_ms = 120000;
    const std::string address = "vxw://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    serverbrowser_join_later(address.c_str(), nullptr);
    frames_go_on_once([&] { return datagrams(); });
    EXPECT_TRUE(network_connecting());
    EXPECT_TRUE(frames.ui.shows("Connecting"));
    // Both attempts give up at their next step.
    network_connect_timeout_ms = 0;
    ASSERT_TRUE(frames.until([&] { return !network_connecting(); }));
    network_connect_timeout_ms = NETWORK_CONNECT_TIMEOUT_MS;
    frames.frame();
    EXPECT_TRUE(frames.ui.shows("Cannot join"));
    EXPECT_NE(log.text().find("Cannot join " + address + ": No response"), std::string::npos) << log.text();
    close(silent);
}

}  // namespace
