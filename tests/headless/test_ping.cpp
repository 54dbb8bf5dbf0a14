// Ping and LAN discovery over real UDP sockets on loopback: scripted responders
// on threads of this process (answers right and wrong, silence, answers from
// another socket, oversized and non-JSON LAN answers), the two workers with
// their queues and stop, and an end-to-end run against the local game server
// (its HTTP server list, its HI answer and its LAN answer). Runs inside the
// private network namespace of scripts/headless.sh; the broadcast address is
// 127.0.0.1.
#include "core/dotted_quad.h"
#include "network/network.h"
#include "core/config.h"
#include "network/http.h"
#include "core/log.h"
#include "network/ping.h"
#include "network/serverlist.h"

#include <enet/enet.h>
#include "server_process.h"

#include <gtest/gtest.h>

#include "log_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int udp_socket(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Answers every datagram that starts with `expect` with `reply` (after
// `delay_ms`), from its own socket or from a second one.
struct Responder {
    int fd = -1;
    int other = -1;
    int port = 0;
    std::string expect;
    std::string reply;
    int delay_ms = 0;
    std::atomic<int> received{0};
    std::atomic<int> replied{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    // Responders whose replies must have gone out before this one's: every
    // reply reaches the client's one socket in order, so once this one has
    // been read, so have theirs. Set before start().
    std::vector<const Responder*> after;

    bool start(int bind_port, std::string want, std::string answer, bool from_other = false, int delay = 0) {
        fd = udp_socket(bind_port);
        if (fd < 0)
            return false;
        port = port_of(fd);
        expect = std::move(want);
        reply = std::move(answer);
        delay_ms = delay;
        if (from_other)
            other = udp_socket(0);
        thread = std::thread([this] {
            for (;;) {
                // Asked to stop, it still counts every datagram already sent to
                // it: those were in its socket before finish() was called.
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) {
                    if (stop)
                        break;
                    continue;
                }
                char buf[4096];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < ssize_t(expect.size()) || std::memcmp(buf, expect.data(), expect.size()) != 0)
                    continue;
                received++;
                if (reply.empty())
                    continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                auto others_sent = [this] {
                    return std::all_of(after.begin(), after.end(), [](const Responder* r) { return r->replied > 0; });
                };
                while (!stop && !others_sent())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sendto(other >= 0 ? other : fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       len);
                replied++;
            }
        });
        return true;
    }
    std::string identifier() const { return "vxw://127.0.0.1:" + std::to_string(port); }
    void finish() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
        if (other >= 0)
            close(other);
        fd = other = -1;
    }
    ~Responder() { finish(); }
};

// What the callback was told, from whichever thread.
std::mutex seen_lock;
std::map<std::string, double> seen_pings;
std::vector<server_entry> seen_entries;

void record_ping(double elapsed, const char* identifier) {
    std::lock_guard<std::mutex> g(seen_lock);
    seen_pings[identifier] = elapsed;
}

// A LAN answer read as the server list reads it.
bool record_lan(std::string_view answer, uint32_t host, uint16_t port, int ms) {
    server_entry e;
    if (!serverlist_parse_lan(answer, host, port, ms, e))
        return false;
    std::lock_guard<std::mutex> g(seen_lock);
    seen_entries.push_back(e);
    return true;
}

const ping_callbacks record{record_ping, record_lan};

void clear_seen() {
    std::lock_guard<std::mutex> g(seen_lock);
    seen_pings.clear();
    seen_entries.clear();
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

ENetSocket client_socket() {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
    return s;
}

uint32_t loopback() {
    uint32_t a = 0;
    EXPECT_TRUE(dotted_quad_parse("127.0.0.1", a));
    return a;
}

const ping_timing FAST{0.3f, 3, 0.5f};

// A clock for windows that end on events: it runs with the steady clock until
// `over` says what the test waits for has happened, then every reading jumps a
// whole window ahead, so the job's remaining windows end at once. The windows
// are long (WINDOW), so no answer is ever late however busy the machine.
// `over` is polled by the clock on the job's thread; `event_done` may be set
// by the test's own thread instead.
constexpr float WINDOW = 60.0f;
std::mutex event_lock;
bool (*event_over)() = nullptr;
std::atomic<bool> event_done{false};
double event_offset = 0;
double event_clock() {
    std::lock_guard<std::mutex> g(event_lock);
    if (event_done || (event_over && event_over()))
        event_offset += WINDOW;
    return ping_clock() + event_offset;
}
ping_timing event_timing(bool (*over)()) {
    std::lock_guard<std::mutex> g(event_lock);
    event_over = over;
    event_done = false;
    event_offset = 0;
    return ping_timing{WINDOW, 3, WINDOW, event_clock};
}

size_t pings_seen() {
    std::lock_guard<std::mutex> g(seen_lock);
    return seen_pings.size();
}

class Ping : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(enet_initialize(), 0); }
    void SetUp() override { clear_seen(); }
};

TEST_F(Ping, AnswersCountOnlyFromListedServersSayingHi) {
    struct responder_case {
        const char* name;
        std::string reply;
        bool from_other;
        bool answered;
    };
    const responder_case cases[] = {
        {"HI", "HI", false, true},
        {"HI with terminator", std::string("HI\0", 3), false, true},
        {"HI, terminator and more", std::string("HI\0xyz", 6), false, true},
        {"HIX", "HIX", false, false},
        {"H", "H", false, false},
        {"HI from an unlisted socket", "HI", true, false},
        {"silent", "", false, false},
    };
    std::vector<std::unique_ptr<Responder>> rs;
    for (size_t i = 0; i < std::size(cases); i++)
        rs.push_back(std::make_unique<Responder>());
    // The answers that count come after every wrong one, so the window that
    // ends with them has read the wrong ones too.
    for (size_t i = 0; i < std::size(cases); i++)
        if (cases[i].answered)
            for (size_t j = 0; j < std::size(cases); j++)
                if (!cases[j].answered && !cases[j].reply.empty())
                    rs[i]->after.push_back(rs[j].get());
    std::unique_ptr<ping_table> table = ping_table_create();
    for (size_t i = 0; i < std::size(cases); i++) {
        const responder_case& c = cases[i];
        ASSERT_TRUE(rs[i]->start(0, "HELLO", c.reply, c.from_other, c.name == std::string("HI") ? 40 : 0));
        ASSERT_TRUE(ping_table_add(*table, rs[i]->identifier().c_str()));
    }
    ENetSocket s = client_socket();
    LogCapture log;
    // The first window lasts until the three servers that say "HI" have been heard.
    ping_run(s, *table, {}, record, event_timing([] { return pings_seen() >= 3; }), nullptr);
    std::string text = log.text();
    enet_socket_destroy(s);
    for (auto& r : rs)
        r->finish();

    int silent = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const responder_case& c = cases[i];
        const std::string id = rs[i]->identifier();
        std::lock_guard<std::mutex> g(seen_lock);
        EXPECT_EQ(seen_pings.count(id), c.answered ? 1u : 0u) << c.name;
        // An answered server got one HELLO; a server without an answer four.
        EXPECT_EQ(rs[i]->received.load(), c.answered ? 1 : 4) << c.name;
        EXPECT_EQ(count_of(text, "Ping timeout on " + id + ", retrying (1)"), c.answered ? 0 : 1) << c.name;
        EXPECT_EQ(count_of(text, "Ping timeout on " + id + ", retrying (2)"), c.answered ? 0 : 1) << c.name;
        if (!c.answered)
            silent++;
    }
    {
        std::lock_guard<std::mutex> g(seen_lock);
        EXPECT_GE(seen_pings[rs[0]->identifier()], 0.040);  // the answer came 40 ms late
        EXPECT_LT(seen_pings[rs[0]->identifier()], WINDOW);
    }
    EXPECT_EQ(count_of(text, "Some servers did not reply to ping requests"), 1);
    EXPECT_EQ(table->count, silent);  // the answered ones left the table
}

TEST_F(Ping, EveryoneAnsweredEndsTheJobQuietly) {
    Responder r;
    ASSERT_TRUE(r.start(0, "HELLO", "HI"));
    std::unique_ptr<ping_table> table = ping_table_create();
    ASSERT_TRUE(ping_table_add(*table, r.identifier().c_str()));
    // The same server twice (dotted and integer forms) is one table entry.
    const std::string integer_form = "vxw://16777343:" + std::to_string(r.port);
    ASSERT_TRUE(ping_table_add(*table, integer_form.c_str()));
    EXPECT_EQ(table->count, 1);
    EXPECT_FALSE(ping_table_add(*table, "no address"));
    ENetSocket s = client_socket();
    LogCapture log;
    ping_run(s, *table, {}, record, event_timing([] { return pings_seen() >= 1; }), nullptr);
    enet_socket_destroy(s);
    r.finish();
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(r.received.load(), 1);
    EXPECT_EQ(log.text().find("WARN"), std::string::npos);
    std::lock_guard<std::mutex> g(seen_lock);
    EXPECT_EQ(seen_pings.size(), 1u);
    EXPECT_EQ(seen_pings.count(integer_form), 1u);  // the identifier stored last is reported
}

// Servers named by host names are looked up during the job (never by whoever
// gives it): each joins the table as it resolves and is pinged; one whose
// address is in the table already takes that server's answer; one that does
// not resolve is left out.
TEST_F(Ping, NamedServersArePingedOnceTheyResolve) {
    Responder named, both;
    ASSERT_TRUE(named.start(0, "HELLO", "HI"));
    ASSERT_TRUE(both.start(0, "HELLO", "HI"));
    std::unique_ptr<ping_table> table = ping_table_create();
    ASSERT_TRUE(ping_table_add(*table, both.identifier().c_str()));
    const std::string by_name = "vxw://localhost:" + std::to_string(named.port);
    const std::string alias = "vxw://localhost:" + std::to_string(both.port);
    ping_key key;
    EXPECT_EQ(ping_key_of(by_name.c_str(), key), ping_address::NAME);
    EXPECT_FALSE(ping_table_add(*table, by_name.c_str()));  // not without its lookup
    const std::vector<std::string> names = {by_name, alias, "vxw://no-such-host.invalid:1"};
    ENetSocket s = client_socket();
    ping_run(s, *table, names, record, event_timing([] { return pings_seen() >= 3; }), nullptr);
    enet_socket_destroy(s);
    named.finish();
    both.finish();
    std::lock_guard<std::mutex> g(seen_lock);
    EXPECT_EQ(seen_pings.size(), 3u);
    EXPECT_EQ(seen_pings.count(by_name), 1u);
    EXPECT_EQ(seen_pings.count(alias), 1u);
    EXPECT_EQ(seen_pings.count(both.identifier()), 1u);
    EXPECT_EQ(seen_pings.count(names[2]), 0u);
}

TEST_F(Ping, LanAnswersBecomeEntries) {
    Responder good, garbage, huge;
    // The good answer comes after the two bad ones, so they have been read
    // (and refused) once it is in.
    good.after = {&garbage, &huge};
    ASSERT_TRUE(good.start(32884, "HELLOLAN",
                           "\xEF\xBB\xBF{\"name\":\"Local\",\"game_mode\":\"ctf\",\"map\":\"isle\","
                           "\"players_current\":1,\"players_max\":12}"));
    ASSERT_TRUE(garbage.start(32891, "HELLOLAN", "not json"));
    ASSERT_TRUE(huge.start(32882, "HELLOLAN", "{\"name\":\"" + std::string(3000, 'x') + "\"}"));
    ENetSocket s = client_socket();
    // Listening lasts until the good answer is in.
    int found = ping_lan_run(s, loopback(), record, event_timing([] {
                                 std::lock_guard<std::mutex> g(seen_lock);
                                 return !seen_entries.empty();
                             }),
                             nullptr);
    enet_socket_destroy(s);
    good.finish();
    garbage.finish();
    huge.finish();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(good.received.load(), 1);
    EXPECT_EQ(garbage.received.load(), 1);
    std::lock_guard<std::mutex> g(seen_lock);
    ASSERT_EQ(seen_entries.size(), 1u);
    const server_entry& e = seen_entries[0];
    EXPECT_STREQ(e.identifier, "vxw://127.0.0.1:32884");  // the sender, dotted
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_STREQ(e.name, "Local");
    EXPECT_STREQ(e.map, "isle");
    EXPECT_EQ(e.players_current, 1);
    EXPECT_GE(e.ping, 0);
}

TEST_F(Ping, NoLanServers) {
    ENetSocket s = client_socket();
    LogCapture log;
    EXPECT_EQ(ping_lan_run(s, loopback(), record, FAST, nullptr), 0);
    enet_socket_destroy(s);
    EXPECT_EQ(count_of(log.text(), "No local servers found"), 1);
}

TEST_F(Ping, WorkersFillTheListAndStopPromptly) {
    Responder server, lan;
    ASSERT_TRUE(server.start(0, "HELLO", "HI"));
    ASSERT_TRUE(lan.start(32883, "HELLOLAN", "{\"name\":\"Lan box\"}"));
    // Windows far longer than any wait here, so answers are never late; they
    // end when the test has seen both answers.
    ping_timing_current = event_timing(nullptr);
    ping_init();
    server_entry listed{};
    std::snprintf(listed.identifier, sizeof listed.identifier, "%s", server.identifier().c_str());
    std::snprintf(listed.name, sizeof listed.name, "Public");
    listed.ping = -1;
    serverlist_set({listed});
    std::unique_ptr<ping_table> table = ping_table_create();
    ASSERT_TRUE(ping_table_add(*table, listed.identifier));
    EXPECT_FALSE(ping_give_jobs(ping_table_create(), {}, serverlist_ping_callbacks(), "255.255.255"));  // not a dotted quad
    EXPECT_TRUE(ping_give_jobs(std::move(table), {}, serverlist_ping_callbacks(), "127.0.0.1"));

    bool pinged = false, lan_listed = false;
    double end = ping_clock() + WINDOW;
    while (!(pinged && lan_listed) && ping_clock() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> g(serverlist_lock);
        for (const server_entry& e : serverlist_entries) {
            if (std::strcmp(e.name, "Public") == 0 && e.ping >= 0)
                pinged = true;
            if (std::strcmp(e.name, "Lan box") == 0)
                lan_listed = std::strcmp(serverlist_entries[0].name, "Lan box") == 0;  // on top
        }
    }
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(lan_listed);
    event_done = true;

    // A discovery in progress does not hold up the stop: one that would listen
    // for ten minutes, stopped once its broadcast has been heard.
    ping_timing_current = ping_timing{WINDOW, 3, 600.0f};
    const int heard = lan.received;
    ping_give_jobs(ping_table_create(), {}, serverlist_ping_callbacks(), "127.0.0.1");
    for (double until = ping_clock() + WINDOW; lan.received == heard && ping_clock() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(lan.received.load(), heard);
    double before = ping_clock();
    ping_stop();
    EXPECT_LT(ping_clock() - before, 300.0);
    ping_timing_current = ping_timing{};
    serverlist_reset();
    // Stopping twice, or giving work to stopped workers, is harmless.
    ping_stop();
    EXPECT_TRUE(ping_give_jobs(ping_table_create(), {}, serverlist_ping_callbacks(), "127.0.0.1"));
}

// ---- end to end with the local game server ------------------------------------------------------

int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int port = port_of(fd);
    close(fd);
    return port;
}


TEST_F(Ping, LocalServerListedPingedAndDiscovered) {
    const int http_port = free_tcp_port();
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--http", std::to_string(http_port), "--name", "Loopback Arena"}));
    config_defaults();
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "127.0.0.1:%d", http_port);
    std::snprintf(config_hosts.web_host, sizeof config_hosts.web_host, "127.0.0.1:%d", free_tcp_port());
    std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
    ping_timing_current = ping_timing{WINDOW, 3, WINDOW};
    ping_init();
    serverlist_reset();
    serverlist_news_loaded = true;  // nothing to draw: no news fetch
    serverlist_fetch_start();
    const std::string public_id = "vxw://127.0.0.1:" + std::to_string(server.port);
    // The list names it by its dotted address and the LAN answer comes from
    // that same address: one row, the LAN's, with a ping.
    bool pinged = false, discovered = false;
    size_t rows = 0;
    double end = ping_clock() + WINDOW;
    while (!(pinged && discovered) && ping_clock() < end) {
        serverlist_fetch_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> g(serverlist_lock);
        rows = serverlist_entries.size();
        for (const server_entry& e : serverlist_entries) {
            if (public_id != e.identifier || std::strcmp(e.name, "Loopback Arena") != 0)
                continue;
            pinged = e.ping >= 0;
            discovered = std::strcmp(e.country, "LAN") == 0 && std::strcmp(e.gamemode, "ctf") == 0;
        }
    }
    ping_stop();
    serverlist_fetch_stop();
    serverlist_news_loaded = false;
    ping_timing_current = ping_timing{};
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(discovered);
    EXPECT_EQ(rows, 1u) << "one server, one row";
    serverlist_reset();
}

}  // namespace
