// The HTTP client and the server-list fetch driver over real loopback sockets,
// against a tiny scripted HTTP server on a thread of this process (port 0, read
// back). Runs inside the private network namespace of scripts/headless.sh; every
// host is 127.0.0.1.
#include "core/config.h"
#include "core/log.h"
#include "headless_gl.h"
#include "network/http.h"
#include "network/ping.h"
#include "network/serverlist.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include "log_capture.h"
#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The deadline only ends a broken run: a busy machine never meets it.
int drive(http_request& r, double seconds = 120) {
    double end = http_clock() + seconds;
    while (http_process(r) == HTTP_IN_PROGRESS && http_clock() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // After the deadline this is still HTTP_IN_PROGRESS, so a stuck request fails the caller's
    // comparison instead of hanging the run.
    return r.state;
}

std::string url(int port, const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

struct fetch_case {
    const char* name;
    std::string reply;  // sent whole, then the server closes
    int state;
    // 0 when no complete, valid answer arrived, even if a status line had been read.
    int status;
    // Compared for successful requests.
    std::string body;
};

TEST(HttpFetch, AnswersToStates) {
    const std::string big(300000, 'x');  // grows the buffer past its first 64 KiB
    const fetch_case cases[] = {
        {"ok", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n[]", HTTP_SUCCESS, 200, "[]"},
        {"not found with body", "HTTP/1.0 404 Not Found\r\n\r\nno", HTTP_FAILED, 404, "no"},
        {"redirect", "HTTP/1.0 301 Moved\r\nLocation: /y\r\n\r\n", HTTP_FAILED, 301, ""},
        {"big body", "HTTP/1.0 200 OK\r\n\r\n" + big, HTTP_SUCCESS, 200, big},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", HTTP_SUCCESS, 200,
         "ab"},
        {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc", HTTP_FAILED, 0, ""},
        {"closed at once", "", HTTP_FAILED, 0, ""},
        {"garbage", "hello there\r\n\r\n", HTTP_FAILED, 0, ""},
    };
    for (const fetch_case& c : cases) {
        loopback_http server;
        ASSERT_TRUE(server.start(1, [&](int fd, const std::string&) { loopback_http_send(fd, c.reply); }));
        std::unique_ptr<http_request> r = http_get(url(server.port, "/x").c_str());
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(drive(*r), c.state) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        if (c.state == HTTP_SUCCESS) {
            ASSERT_NE(r->body, nullptr);
            EXPECT_EQ(std::string(r->body, size_t(r->body_length)), c.body) << c.name;
            EXPECT_EQ(r->body[r->body_length], '\0');
        }
        http_free(r);
        EXPECT_EQ(r, nullptr);
        server.stop();
    }
}

TEST(HttpFetch, SendsRequestLineAndHostHeader) {
    loopback_http server;
    ASSERT_TRUE(server.start(1, [](int fd, const std::string&) { loopback_http_send(fd, "HTTP/1.0 200 OK\r\n\r\nv"); }));
    std::unique_ptr<http_request> r = http_get(url(server.port, "/tessarock/version/").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(drive(*r), HTTP_SUCCESS);
    server.stop();
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0],
              "GET /tessarock/version/ HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n\r\n");
    http_free(r);
}

TEST(HttpFetch, SlowAnswerInPieces) {
    // One byte at a time, each sent only once the client has taken another
    // step: however the threads are scheduled, the answer comes in pieces.
    static const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nslow body";
    static std::atomic<int> steps{0};
    steps = 0;
    loopback_http server;
    ASSERT_TRUE(server.start(1, [](int fd, const std::string&) {
        for (char ch : reply) {
            const int seen = steps;
            for (double end = http_clock() + 120; steps == seen && http_clock() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loopback_http_send(fd, std::string(1, ch));
        }
    }));
    std::unique_ptr<http_request> r = http_get(url(server.port, "/").c_str());
    ASSERT_TRUE(r);
    while (http_process(*r) == HTTP_IN_PROGRESS) {
        steps++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(steps, int(reply.size()));  // never waited inside a step for the rest
    EXPECT_EQ(r->state, HTTP_SUCCESS);
    EXPECT_EQ(r->content_type, "text/plain");
    EXPECT_EQ(std::string(r->body, size_t(r->body_length)), "slow body");
    http_free(r);
}

// A host name is looked up on a resolver helper: http_get returns at once and
// the steps go on until the lookup has answered; a name that does not resolve
// fails in a step, with that reason.
TEST(HttpFetch, HostNamesAreLookedUpOffTheSteps) {
    loopback_http server;
    ASSERT_TRUE(server.start(1, [](int fd, const std::string&) { loopback_http_send(fd, "HTTP/1.0 200 OK\r\n\r\nnamed"); }));
    const std::string host = "localhost:" + std::to_string(server.port);
    std::unique_ptr<http_request> r = http_get(("http://" + host + "/x").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(drive(*r), HTTP_SUCCESS) << r->error;
    EXPECT_EQ(std::string(r->body, size_t(r->body_length)), "named");
    http_free(r);
    server.stop();
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_NE(server.requests[0].find("Host: " + host + "\r\n"), std::string::npos) << server.requests[0];

    std::unique_ptr<http_request> lost = http_get("http://no-such-host.invalid/");
    ASSERT_TRUE(lost);
    EXPECT_EQ(drive(*lost), HTTP_FAILED);
    EXPECT_EQ(lost->error, "cannot resolve no-such-host.invalid");
    http_free(lost);
}

TEST(HttpFetch, RefusedSilentAndOversized) {
    // Refused: a port that was just free.
    int port = 0;
    int fd = loopback_http_listen(port);
    close(fd);
    std::unique_ptr<http_request> refused = http_get(url(port, "/").c_str());
    ASSERT_TRUE(refused);
    EXPECT_EQ(drive(*refused), HTTP_FAILED);
    http_free(refused);

    // Silent: accepted, never answered; the request's own limit ends it.
    std::atomic<bool> release{false};
    loopback_http silent;
    ASSERT_TRUE(silent.start(1, [&](int, const std::string&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    std::unique_ptr<http_request> r = http_get(url(silent.port, "/").c_str());
    ASSERT_TRUE(r);
    r->total_timeout = 0.3f;
    EXPECT_EQ(drive(*r), HTTP_FAILED);
    EXPECT_EQ(r->socket, ENET_SOCKET_NULL);
    release = true;
    silent.stop();
    http_free(r);

    // Oversized: one byte more than the cap.
    loopback_http flood;
    ASSERT_TRUE(flood.start(1, [](int c, const std::string&) {
        loopback_http_send(c, "HTTP/1.0 200 OK\r\n\r\n");
        const std::string block(1 << 20, 'z');
        for (size_t sent = 0; sent <= HTTP_RESPONSE_MAX; sent += block.size())
            loopback_http_send(c, block);
    }));
    std::unique_ptr<http_request> big = http_get(url(flood.port, "/").c_str());
    ASSERT_TRUE(big);
    EXPECT_EQ(drive(*big, 60), HTTP_FAILED);
    EXPECT_LE(big->buffer_length, HTTP_RESPONSE_MAX + 1);
    http_free(big);
    flood.stop();

    EXPECT_EQ(http_get("http://127.0.0.1:0x/"), nullptr);  // no such service
    EXPECT_EQ(http_get("https://127.0.0.1/"), nullptr);
}

// ---- the fetch driver --------------------------------------------------------------

// A 1 x 1 red PNG in Base64.
std::string png_base64() {
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, std::vector<unsigned char>{255, 0, 0, 255}, 1, 1), 0u);
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Filling up to a multiple of 3 means the output needs no "=" padding.
    while (png.size() % 3)
        png.push_back(0);  // zero padding bytes after the IEND chunk are ignored by the decoder
    for (size_t i = 0; i < png.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indices. The first PNG bytes 89 50 4E give
        // 34, 21, 1 and 14, which is "iVBO".
        unsigned v = png[i] << 16 | png[i + 1] << 8 | png[i + 2];
        out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], A[v & 63]};
    }
    return out;
}

TEST(ServerlistFetch, ReadsListVersionAndNews) {
    HeadlessGl gl;
    ASSERT_TRUE(headless_gl_open(gl));
    const std::string list = "[{\"name\":\"Alpha\",\"players_current\":3,\"players_max\":8,"
                             "\"identifier\":\"vxw://127.0.0.1:1\",\"country\":\"DE\"},"
                             "{\"name\":\"Beta\",\"players_current\":5,\"players_max\":8,"
                             "\"identifier\":\"vxw://16777343:2\",\"country\":\"US\"}]";
    const std::string news = "[{\"caption\":\"Hi\",\"url\":\"vxw://127.0.0.1:1\",\"tilesize\":2,\"color\":255,"
                             "\"image\":\"" + png_base64() + "\"}]";
    loopback_http server;
    ASSERT_TRUE(server.start(3, [&](int fd, const std::string& req) {
        std::string body = "not found";
        std::string status = "404 Not Found";
        if (req.rfind("GET /serverlist.json ", 0) == 0)
            body = list, status = "200 OK";
        else if (req.rfind("GET /tessarock/version/ ", 0) == 0)
            body = "v9.9.9", status = "200 OK";
        else if (req.rfind("GET /tessarock/news/ ", 0) == 0)
            body = news, status = "200 OK";
        loopback_http_send(fd, "HTTP/1.0 " + status + "\r\n\r\n" + body);
    }));
    config_defaults();
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "%s", host.c_str());
    std::snprintf(config_hosts.web_host, sizeof config_hosts.web_host, "%s", host.c_str());
    std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
    serverlist_reset();
    serverlist_fetch_start();
    EXPECT_TRUE(serverlist_fetch_list_running());
    double end = http_clock() + 120;
    while (serverlist_fetch_list_running() && http_clock() < end) {
        serverlist_fetch_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(serverlist_fetch_failed());
    while (!serverlist_news_loaded && http_clock() < end) {
        serverlist_fetch_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
    {
        std::lock_guard<std::mutex> g(serverlist_lock);
        ASSERT_EQ(serverlist_entries.size(), 2u);
        EXPECT_STREQ(serverlist_entries[0].name, "Beta");  // more players first
        EXPECT_EQ(serverlist_count().players, 8);
    }
    EXPECT_TRUE(serverlist_update_available);
    ASSERT_TRUE(serverlist_news_loaded);
    ASSERT_EQ(serverlist_news.size(), 1u);
    EXPECT_STREQ(serverlist_news[0].caption, "Hi");
    EXPECT_NE(serverlist_news[0].image.texture_id, 0u);
    // The workers were not started: the jobs wait in their queues and are dropped.
    ping_clear_queues();
    serverlist_news_clear();
    serverlist_fetch_stop();
    headless_gl_close(gl);
}

// One server under two identifiers (dotted and integer forms here; a list entry
// and a saved one in play) is pinged once, and the answer reaches both rows.
TEST(ServerlistFetch, OneAnswerPingsEveryRowOfTheSameServer) {
    const std::string list = "[{\"name\":\"Dotted\",\"identifier\":\"vxw://127.0.0.1:9\"},"
                             "{\"name\":\"Integer\",\"identifier\":\"vxw://16777343:9\"},"
                             "{\"name\":\"Other\",\"identifier\":\"vxw://127.0.0.2:9\"}]";
    loopback_http server;
    ASSERT_TRUE(server.start(1, [&](int fd, const std::string&) { loopback_http_send(fd, "HTTP/1.0 200 OK\r\n\r\n" + list); }));
    config_defaults();
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "127.0.0.1:%d", server.port);
    std::snprintf(config_hosts.web_host, sizeof config_hosts.web_host, "127.0.0.1:1");
    std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
    serverlist_news_loaded = true;
    serverlist_reset();
    serverlist_fetch_start();
    double end = http_clock() + 120;
    while (serverlist_fetch_list_running() && http_clock() < end) {
        serverlist_fetch_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
    serverlist_add_or_ping(nullptr, 0.02, "vxw://127.0.0.1:9");  // the identifier the table holds
    {
        std::lock_guard<std::mutex> g(serverlist_lock);
        ASSERT_EQ(serverlist_entries.size(), 3u);
        for (const server_entry& e : serverlist_entries)
            EXPECT_EQ(e.ping, std::strcmp(e.name, "Other") == 0 ? -1 : 20) << e.name;
    }
    ping_clear_queues();
    serverlist_fetch_stop();
    serverlist_reset();
    serverlist_news_loaded = false;
}

// A list that cannot be had is asked for again, alone, once the delay has
// passed (the clock is given, so the machine's speed does not matter), and the
// failure stays visible meanwhile. The delay doubles from 2 s up to a minute,
// and the log says it once per reason: a browser left open without a network
// must not write a line every few seconds for hours.
TEST(ServerlistFetch, FailedListIsRetriedLessOftenAndLoggedOnce) {
    const double delays[] = {2, 4, 8, 16, 32, 60, 60, 60};  // before each further request
    const size_t answers = std::size(delays) + 1;
    loopback_http server;
    ASSERT_TRUE(server.start(int(answers), [&](int fd, const std::string&) {
        size_t n;
        {
            std::lock_guard<std::mutex> g(server.lock);
            n = server.requests.size();
        }
        if (n == answers)
            loopback_http_send(fd, "HTTP/1.0 200 OK\r\n\r\n[]");
        else if (n == answers - 1)
            loopback_http_send(fd, "HTTP/1.0 404 Gone\r\n\r\n");  // another reason
        else
            loopback_http_send(fd, "HTTP/1.0 503 Busy\r\n\r\nlater");
    }));
    config_defaults();
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "%s", host.c_str());
    std::snprintf(config_hosts.web_host, sizeof config_hosts.web_host, "127.0.0.1:1");
    std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
    serverlist_news_loaded = true;  // no news fetch
    log_set_limits(log_limits{});
    LogCapture capture;
    auto settle = [](double now) {
        double end = http_clock() + 120;
        do {
            serverlist_fetch_update(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (serverlist_fetch_list_running() && http_clock() < end);
    };
    double t = 1000.0;
    serverlist_fetch_start();
    EXPECT_TRUE(serverlist_fetch_list_running());
    EXPECT_FALSE(serverlist_fetch_failed());
    settle(t);
    EXPECT_TRUE(serverlist_fetch_failed());
    for (double d : delays) {
        SCOPED_TRACE(t - 1000.0);
        serverlist_fetch_update(t + d - 0.01);
        EXPECT_FALSE(serverlist_fetch_list_running());  // still waiting: Refresh may start over meanwhile
        EXPECT_TRUE(serverlist_fetch_failed());         // until a list arrives
        serverlist_fetch_update(t + d);
        EXPECT_TRUE(serverlist_fetch_list_running());
        t += d;
        settle(t);
    }
    EXPECT_FALSE(serverlist_fetch_failed()) << "the last answer was a list";
    server.stop();
    const std::string log = capture.text();
    {
        std::lock_guard<std::mutex> g(server.lock);
        ASSERT_EQ(server.requests.size(), answers);
        EXPECT_EQ(server.requests[1].rfind("GET /serverlist.json ", 0), 0u);
    }
    auto count = [&](const char* text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("Could not fetch the server list"), 2u) << log;
    EXPECT_EQ(count("answered 503 Busy"), 1u) << log;
    EXPECT_EQ(count("answered 404 Gone"), 1u) << log;
    EXPECT_EQ(count("answers again"), 1u) << log;
    serverlist_fetch_stop();
    ping_clear_queues();
    serverlist_news_loaded = false;
}

}  // namespace
