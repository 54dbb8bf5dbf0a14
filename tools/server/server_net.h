// Transport of the local game server: the ENet host (one channel, range-coder
// compression, reliable sends) bound to the configured address (127.0.0.1
// unless --bind says otherwise), the "HELLO" ping answer on the game port, the
// "HELLOLAN" answer on one port of 32882-32891 and the optional HTTP
// serverlist.json, all on that address. Every socket is ENet's, which is the
// same on both systems (enet_initialize starts the socket library). Packets are handed to
// server.h's rules; their outbox is sent here.
//
// Threads: the server loop only (single-threaded, non-blocking sockets).
// Tunables: the limits below.
#pragma once

#include "server.h"

#include <enet/enet.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

inline constexpr int SERVER_LAN_PORT_FIRST = 32882;
inline constexpr int SERVER_LAN_PORT_LAST = 32891;
inline constexpr size_t SERVER_HTTP_REQUEST_MAX = 4096;  // longer requests are cut off
inline constexpr int SERVER_HTTP_CLIENTS = 8;            // open HTTP connections at once
inline constexpr float SERVER_HTTP_TIMEOUT = 5.0f;       // seconds to send a request
inline constexpr int SERVER_SERVICE_MS = 5;              // longest wait per loop
inline constexpr size_t SERVER_MAX_PACKET = 16384;       // either way; a map chunk (8 KiB) is the longest we send
inline constexpr size_t SERVER_MAX_WAITING_DATA = 1 << 20;  // per-peer reassembly limit
inline constexpr float SERVER_CLOCK_MAX_STEP = 0.1f;     // game seconds one loop turn may advance
// Datagrams sent uncoded: at least this long, and with byte counts whose sum of
// squares times the ratio is at most the length squared (collision entropy of
// 7.3 bits a byte or more; deflated map data has about 7.9).
inline constexpr size_t SERVER_RANDOM_MIN_BYTES = 512;
inline constexpr uint64_t SERVER_RANDOM_COLLISION_RATIO = 160;

struct ServerHttpClient {
    ENetSocket socket = ENET_SOCKET_NULL;
    std::string request;
    float opened = 0;
};

struct ServerNet {
    ENetHost* host = nullptr;
    int port = 0;                                  // the game port actually bound
    ENetSocket lan_socket = ENET_SOCKET_NULL;
    int lan_port = 0;                              // 0: no LAN port was free
    ENetSocket http_socket = ENET_SOCKET_NULL;
    int http_port = 0;
    std::vector<ServerHttpClient> http_clients;
    std::array<ENetPeer*, 256> peers{};            // by slot
    double start = 0;                              // clock_seconds() at open: the machine's uptime, which
                                                   // as a float would keep whole seconds after 97 days
    float clock = 0, wall = 0;                     // game time, and the wall time it was advanced at
};

bool server_net_open(ServerNet& n, ServerState& s, std::string& error);
// Game seconds since open: wall time times cfg.time_scale, advanced once per
// loop turn by at most SERVER_CLOCK_MAX_STEP, so that a stalled or slow machine
// slows the game down instead of skipping through it.
float server_net_clock(const ServerNet& n);
// True for a datagram the range coder would not shrink (see the limits above).
bool server_net_looks_random(const ENetBuffer* buffers, size_t count);
// The compressor the host installs: ENet's range coder, skipped for datagrams
// that look random (a fresh coder; whoever holds it calls its destroy).
ENetCompressor server_net_compressor();
// One loop turn: network events (waiting at most timeout_ms), discovery
// sockets, the game tick, then the outbox.
void server_net_service(ServerNet& n, ServerState& s, int timeout_ms);
void server_net_flush_outbox(ServerNet& n, ServerState& s);
void server_net_close(ServerNet& n, ServerState& s);   // disconnects everyone ("Server shutdown")
int server_net_run(ServerNet& n, ServerState& s, const std::atomic<bool>* stop);  // until *stop

// ---- discovery answers, without sockets (tests and fuzz_server_http) -----------------
// Appends received bytes to a pending HTTP request, held to SERVER_HTTP_REQUEST_MAX;
// true once it is complete (a blank line, or the cap reached).
bool server_http_take(std::string& request, const char* bytes, size_t length);
// The whole answer to a request: serverlist.json for "GET /" and "GET
// /serverlist.json", "404 Not Found" for anything else.
std::string server_http_reply(const ServerState& s, int game_port, const std::string& request);
// The answer to a datagram on the LAN port: the LAN JSON for one that starts
// with "HELLOLAN", empty (no answer) otherwise.
std::string server_lan_reply(const ServerState& s, std::span<const uint8_t> datagram);
