// tessarock-server: a headless game server (on 127.0.0.1 unless told otherwise)
// for local play and tests.
#include "core/log.h"
#include "platform/console.h"
#include "server.h"
#include "server_net.h"

#include <atomic>
#include <cstdio>

namespace {
// Takes the server from its arguments to its exit code: parse, initialise the state, open the
// network on that state, print the port, run the loop, shut down. A failure before the loop prints
// to stderr and returns 2, while help returns 0.
std::atomic<bool> stop_requested{false};  // set by the console's quit requests
}  // namespace

int main(int argc, char** argv) {
    ServerConfig cfg;
    bool help = false;
    std::string error;
    if (!server_parse_args(argc, argv, cfg, help, error)) {
        std::fprintf(stderr, "tessarock-server: %s\n%s", error.c_str(), server_usage());
        return 2;
    }
    if (help) {
        std::fputs(server_usage(), stdout);
        return 0;
    }
    // Static storage keeps it off the stack.
    static ServerState state;   // large: the 256 player slots
    if (!server_init(state, cfg, error)) {
        std::fprintf(stderr, "tessarock-server: %s\n", error.c_str());
        return 2;
    }
    ServerNet net;
    if (!server_net_open(net, state, error)) {
        std::fprintf(stderr, "tessarock-server: %s\n", error.c_str());
        return 2;
    }
    std::printf("listening on %s:%d\n", cfg.bind.c_str(), net.port);
    // Stdout may be a pipe, where it is fully buffered; the flush makes the port visible before
    // the loop starts.
    std::fflush(stdout);
    LOG_INFO("%s: %s on map %s, LAN port %d", cfg.name.c_str(), server_mode_name(cfg.mode),
             server_map_name(state).c_str(), net.lan_port);
    if (net.http_socket != ENET_SOCKET_NULL)
        LOG_INFO("serverlist.json on %s:%d", cfg.bind.c_str(), net.http_port);
    console_catch_quit(&stop_requested);
    int rc = server_net_run(net, state, &stop_requested);
    server_shutdown(state);
    return rc;
}
