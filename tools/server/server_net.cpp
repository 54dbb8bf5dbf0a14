// ENet transport and discovery answers of the local server. See server_net.h.
#include "server_net.h"

#include "core/log.h"
#include "network/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t DISCONNECT_WRONG_PROTOCOL = 3;
constexpr uint32_t DISCONNECT_SERVER_FULL = 4;
constexpr uint32_t DISCONNECT_SHUTDOWN = 5;

float steady_seconds() {
    using namespace std::chrono;
    return duration<float>(steady_clock::now().time_since_epoch()).count();
}

const ServerState* g_intercept_state = nullptr;  // what a HELLOLAN on the game port is answered with

// A LAN answer goes out from the game socket: the client lists the server
// under the answer's source address, so that address must be the one to join.
void send_lan_answer(ENetSocket socket, const ENetAddress& to, const std::string& json) {
    ENetBuffer buf;
    buf.data = const_cast<char*>(json.data());
    buf.dataLength = json.size();
    enet_socket_send(socket, &to, &buf, 1);
}

// ENet hands every raw datagram to this before parsing it: a "HELLO" ping is
// answered here with "HI" and swallowed, and so is a LAN search's "HELLOLAN"
// (the client lists a LAN server under the answer's source, the game port).
// Only datagrams of exactly those bytes are taken here, unlike on the
// discovery ports: anything else on the game port belongs to ENet.
int intercept_ping(ENetHost* host, ENetEvent* event) {
    if (transport_drop_short(host, event))
        return 1;
    if (host->receivedDataLength == 8 && std::memcmp(host->receivedData, "HELLOLAN", 8) == 0) {
        if (g_intercept_state)
            send_lan_answer(host->socket, host->receivedAddress, server_lan_json(*g_intercept_state));
        return 1;
    }
    if (host->receivedDataLength != 5 || std::memcmp(host->receivedData, "HELLO", 5) != 0)
        return 0;
    ENetBuffer buf;
    buf.data = const_cast<char*>("HI");
    buf.dataLength = 2;
    enet_socket_send(host->socket, &host->receivedAddress, &buf, 1);
    return 1;
}

// The range coder both ends have installed, less the datagrams it cannot
// shrink: map data is already deflated, and coding each of its datagrams only
// to send it uncoded anyway cost more than the rest of a join. Returning 0
// sends the datagram uncoded, which every peer with the coder reads as usual.
size_t ENET_CALLBACK compress_unless_random(void* context, const ENetBuffer* in, size_t count, size_t limit,
                                            enet_uint8* out, size_t out_limit) {
    if (server_net_looks_random(in, count))
        return 0;
    return enet_range_coder_compress(context, in, count, limit, out, out_limit);
}

size_t ENET_CALLBACK decompress_range(void* context, const enet_uint8* in, size_t limit, enet_uint8* out,
                                      size_t out_limit) {
    return enet_range_coder_decompress(context, in, limit, out, out_limit);
}

void ENET_CALLBACK destroy_range(void* context) { enet_range_coder_destroy(context); }

int open_socket(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void service_lan(ServerNet& n, const ServerState& s) {
    if (n.lan_fd < 0)
        return;
    for (int i = 0; i < 16; i++) {   // bounded per turn so that a flood cannot stall the game
        uint8_t buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got = recvfrom(n.lan_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0)
            return;
        std::string json = server_lan_reply(s, std::span<const uint8_t>(buf, static_cast<size_t>(got)));
        if (json.empty() || from.sin_family != AF_INET)
            continue;
        ENetAddress to{};
        to.host = from.sin_addr.s_addr;
        to.port = ntohs(from.sin_port);
        send_lan_answer(n.host->socket, to, json);
    }
}

void http_answer(int fd, const ServerState& s, const ServerNet& n, const std::string& request) {
    std::string reply = server_http_reply(s, n.port, request);
    // The reply is small enough for the socket buffer; a client that does not
    // read it simply loses it.
    size_t sent = 0;
    while (sent < reply.size()) {
        ssize_t k = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (k <= 0)
            break;
        sent += static_cast<size_t>(k);
    }
}

void service_http(ServerNet& n, const ServerState& s, float now) {
    if (n.http_fd < 0)
        return;
    while (static_cast<int>(n.http_clients.size()) < SERVER_HTTP_CLIENTS) {
        int fd = accept(n.http_fd, nullptr, nullptr);
        if (fd < 0)
            break;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        n.http_clients.push_back({fd, {}, now});
    }
    for (size_t i = 0; i < n.http_clients.size();) {
        ServerHttpClient& c = n.http_clients[i];
        bool done = false, drop = false;
        char buf[1024];
        for (;;) {
            ssize_t k = recv(c.fd, buf, sizeof buf, 0);
            if (k > 0) {
                if (server_http_take(c.request, buf, static_cast<size_t>(k))) {
                    done = true;
                    break;
                }
                continue;
            }
            if (k == 0)
                done = true;   // the client closed its side: answer what we have
            break;
        }
        if (!done && now - c.opened > SERVER_HTTP_TIMEOUT)
            drop = true;
        if (done)
            http_answer(c.fd, s, n, c.request);
        if (done || drop) {
            close(c.fd);
            n.http_clients.erase(n.http_clients.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            i++;
        }
    }
}

int slot_of(const ENetPeer* peer) {
    return static_cast<int>(reinterpret_cast<intptr_t>(peer->data)) - 1;
}

}  // namespace

bool server_net_open(ServerNet& n, ServerState& s, std::string& error) {
    if (enet_initialize() != 0) {
        error = "cannot initialise ENet";
        return false;
    }
    ENetAddress addr;
    enet_address_set_host_ip(&addr, "127.0.0.1");
    addr.port = static_cast<enet_uint16>(s.cfg.port);
    n.host = enet_host_create(&addr, static_cast<size_t>(s.cfg.max_players) + 4, 1, 0, 0);
    if (!n.host) {
        error = "cannot bind 127.0.0.1:" + std::to_string(s.cfg.port);
        return false;
    }
    ENetCompressor coder;
    coder.context = enet_range_coder_create();
    if (!coder.context)
        LOG_FATAL_ALLOC("server_net_open");
    coder.compress = compress_unless_random;
    coder.decompress = decompress_range;
    coder.destroy = destroy_range;
    enet_host_compress(n.host, &coder);
    // Packets here are small (a map chunk is the longest); ENet's defaults
    // would let one peer make us buffer 32 MiB.
    n.host->maximumPacketSize = SERVER_MAX_PACKET;
    n.host->maximumWaitingData = SERVER_MAX_WAITING_DATA;
    n.host->intercept = intercept_ping;
    g_intercept_state = &s;
    ENetAddress bound;
    if (enet_socket_get_address(n.host->socket, &bound) == 0)
        n.port = bound.port;
    else
        n.port = s.cfg.port;
    for (int p = SERVER_LAN_PORT_FIRST; p <= SERVER_LAN_PORT_LAST && n.lan_fd < 0; p++) {
        n.lan_fd = open_socket(SOCK_DGRAM, p);
        if (n.lan_fd >= 0)
            n.lan_port = p;
    }
    if (n.lan_fd < 0)
        LOG_WARN("no free LAN discovery port in %d-%d", SERVER_LAN_PORT_FIRST, SERVER_LAN_PORT_LAST);
    if (s.cfg.http_port >= 0) {
        n.http_fd = open_socket(SOCK_STREAM, s.cfg.http_port);
        if (n.http_fd < 0) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(s.cfg.http_port);
            return false;
        }
        // Port 0 asks for a free one; what was bound is what the list's readers need.
        sockaddr_in bound_http{};
        socklen_t len = sizeof bound_http;
        n.http_port = getsockname(n.http_fd, reinterpret_cast<sockaddr*>(&bound_http), &len) == 0
                          ? ntohs(bound_http.sin_port)
                          : s.cfg.http_port;
    }
    n.start = steady_seconds();
    return true;
}

bool server_net_looks_random(const ENetBuffer* buffers, size_t count) {
    size_t total = 0;
    uint32_t seen[256] = {};
    for (size_t b = 0; b < count; b++) {
        const auto* p = static_cast<const uint8_t*>(buffers[b].data);
        for (size_t i = 0; i < buffers[b].dataLength; i++)
            seen[p[i]]++;
        total += buffers[b].dataLength;
    }
    if (total < SERVER_RANDOM_MIN_BYTES)
        return false;
    // Collision entropy -log2(sum p^2) of the byte counts: close to 8 bits for
    // deflated data, far lower for game packets and text.
    uint64_t squares = 0;
    for (uint32_t c : seen)
        squares += static_cast<uint64_t>(c) * c;
    return squares * SERVER_RANDOM_COLLISION_RATIO <= static_cast<uint64_t>(total) * total;
}

float server_net_clock(const ServerNet& n) {
    return n.clock;
}

void server_net_flush_outbox(ServerNet& n, ServerState& s) {
    for (const ServerOutPacket& o : s.outbox) {
        ENetPacket* packet = nullptr;
        for (int slot = 0; slot < 256; slot++) {
            if (!o.to.test(slot) || !n.peers[slot])
                continue;
            if (!packet) {
                packet = enet_packet_create(o.bytes.data(), o.bytes.size(), ENET_PACKET_FLAG_RELIABLE);
                if (!packet)
                    LOG_FATAL_ALLOC("server_net_flush_outbox");
            }
            if (s.cfg.verbose)
                LOG_INFO("to player %d: packet %d (%zu bytes)", slot, o.bytes[0], o.bytes.size() - 1);
            if (enet_peer_send(n.peers[slot], 0, packet) != 0)
                LOG_WARN("could not queue packet %d for player %d", o.bytes[0], slot);
        }
        if (packet && packet->referenceCount == 0)
            enet_packet_destroy(packet);
    }
    s.outbox.clear();
    enet_host_flush(n.host);
}

void server_net_service(ServerNet& n, ServerState& s, int timeout_ms) {
    const float wall = steady_seconds() - n.start;
    n.clock += std::min((wall - n.wall) * s.cfg.time_scale, SERVER_CLOCK_MAX_STEP);
    n.wall = wall;
    ENetEvent ev;
    int waited = enet_host_service(n.host, &ev, static_cast<enet_uint32>(timeout_ms));
    while (waited > 0) {
        s.now = server_net_clock(n);
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            ev.peer->data = nullptr;
            if (!server_protocol_accepted(s.cfg, ev.data)) {
                LOG_INFO("refused a client of protocol %u", ev.data);
                enet_peer_disconnect_later(ev.peer, DISCONNECT_WRONG_PROTOCOL);
                break;
            }
            int slot = server_connect(s, ev.data);
            if (slot < 0) {
                enet_peer_disconnect_later(ev.peer, DISCONNECT_SERVER_FULL);
                break;
            }
            ev.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(slot + 1));
            n.peers[slot] = ev.peer;
            LOG_INFO("client connected in slot %d (protocol %u)", slot, ev.data);
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
            int slot = slot_of(ev.peer);
            if (slot >= 0)
                server_handle_packet(s, slot, std::span<const uint8_t>(ev.packet->data, ev.packet->dataLength));
            enet_packet_destroy(ev.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            int slot = slot_of(ev.peer);
            if (slot >= 0) {
                LOG_INFO("player %d disconnected", slot);
                n.peers[slot] = nullptr;
                server_disconnect(s, slot);
            }
            ev.peer->data = nullptr;
            break;
        }
        default:
            break;
        }
        waited = enet_host_check_events(n.host, &ev);
    }
    float now = server_net_clock(n);
    service_lan(n, s);
    service_http(n, s, now);
    server_tick(s, now);
    server_net_flush_outbox(n, s);
}

void server_net_close(ServerNet& n, ServerState& s) {
    if (n.host) {
        for (ENetPeer*& p : n.peers)
            if (p) {
                enet_peer_disconnect(p, DISCONNECT_SHUTDOWN);
                p = nullptr;
            }
        enet_host_flush(n.host);
        ENetEvent ev;
        // A short grace period so that the disconnects actually leave.
        for (int i = 0; i < 20 && enet_host_service(n.host, &ev, 10) >= 0; i++)
            if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(ev.packet);
        enet_host_destroy(n.host);
        n.host = nullptr;
        g_intercept_state = nullptr;
        enet_deinitialize();
    }
    for (ServerHttpClient& c : n.http_clients)
        close(c.fd);
    n.http_clients.clear();
    if (n.lan_fd >= 0)
        close(n.lan_fd);
    if (n.http_fd >= 0)
        close(n.http_fd);
    n.lan_fd = n.http_fd = -1;
    s.outbox.clear();
}

int server_net_run(ServerNet& n, ServerState& s, volatile std::sig_atomic_t* stop) {
    while (!*stop)
        server_net_service(n, s, SERVER_SERVICE_MS);
    server_net_close(n, s);
    return 0;
}

// ---- discovery answers, without sockets ------------------------------------------

bool server_http_take(std::string& request, const char* bytes, size_t length) {
    size_t room = SERVER_HTTP_REQUEST_MAX - std::min(SERVER_HTTP_REQUEST_MAX, request.size());
    request.append(bytes, std::min(length, room));
    return request.find("\r\n\r\n") != std::string::npos || request.size() >= SERVER_HTTP_REQUEST_MAX;
}

std::string server_http_reply(const ServerState& s, int game_port, const std::string& request) {
    std::string status = "404 Not Found", body = "not found\n", type = "text/plain";
    bool get = request.compare(0, 4, "GET ") == 0;
    size_t end = request.find(' ', 4);
    std::string path = get && end != std::string::npos ? request.substr(4, end - 4) : "";
    if (path == "/serverlist.json" || path == "/") {
        status = "200 OK";
        body = server_list_json(s, game_port);
        type = "application/json";
    }
    return "HTTP/1.0 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string server_lan_reply(const ServerState& s, std::span<const uint8_t> datagram) {
    if (datagram.size() < 8 || std::memcmp(datagram.data(), "HELLOLAN", 8) != 0)
        return {};
    return server_lan_json(s);
}
