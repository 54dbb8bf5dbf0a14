// A scripted web host on 127.0.0.1 at a port the system picks, served by a
// thread of the test: each connection's request is read up to its blank line,
// kept in `requests`, and handed with the socket to the handler, which writes
// the answer; the connection is closed after it. POSIX sockets: the tests that
// use it run inside the private network namespace of scripts/headless.sh.
// Tests and benchmarks only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using loopback_http_handler = std::function<void(int fd, const std::string& request)>;

// Writes all of `bytes`, or as much as the peer takes before it goes.
inline void loopback_http_send(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t k = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k <= 0)
            return;
        sent += static_cast<size_t>(k);
    }
}

// A listening TCP socket on 127.0.0.1; `port` gets the port. -1 on failure.
inline int loopback_http_listen(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

struct loopback_http {
    int fd = -1;
    int port = 0;
    std::mutex lock;                    // guards requests
    std::vector<std::string> requests;  // in arrival order
    std::atomic<int> served{0};         // connections answered and closed
    std::thread thread;
    std::atomic<bool> stopping{false};

    // Serves `connections` connections, or any number until stop() when it is
    // negative. False when no socket could be made.
    bool start(int connections, loopback_http_handler handler) {
        fd = loopback_http_listen(port);
        if (fd < 0)
            return false;
        thread = std::thread([this, handler = std::move(handler), connections] {
            for (int n = 0; connections < 0 || n < connections;) {
                // The poll only lets stop() end a wait for a connection.
                pollfd p{fd, POLLIN, 0};
                if (stopping)
                    return;
                if (poll(&p, 1, 20) <= 0)
                    continue;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                std::string request;
                char buf[1024];
                while (request.find("\r\n\r\n") == std::string::npos && request.size() < (64u << 10)) {
                    ssize_t k = recv(c, buf, sizeof buf, 0);
                    if (k <= 0)
                        break;
                    request.append(buf, static_cast<size_t>(k));
                }
                {
                    std::lock_guard<std::mutex> g(lock);
                    requests.push_back(request);
                }
                handler(c, request);
                close(c);
                served++;
                n++;
            }
        });
        return true;
    }
    // Waits for the connection being answered (a handler that holds on must
    // be released first), then closes the socket.
    void stop() {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~loopback_http() { stop(); }
};
