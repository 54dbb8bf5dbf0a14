// ENet transport and discovery answers of the local server. See server_net.h.
#include "server_net.h"

#include "core/log.h"
#include "protocol/transport.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t DISCONNECT_WRONG_PROTOCOL = 3;
constexpr uint32_t DISCONNECT_SERVER_FULL = 4;
constexpr uint32_t DISCONNECT_SHUTDOWN = 5;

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

// A non-blocking socket bound to the server's address; ENET_SOCKET_NULL when
// the port is taken.
ENetSocket open_socket(ENetSocketType type, const ENetAddress& host, int port) {
    ENetSocket socket = enet_socket_create(type);
    if (socket == ENET_SOCKET_NULL)
        return socket;
    if (type == ENET_SOCKET_TYPE_STREAM)
        enet_socket_set_option(socket, ENET_SOCKOPT_REUSEADDR, 1);
    ENetAddress a = host;
    a.port = static_cast<enet_uint16>(port);
    if (enet_socket_bind(socket, &a) != 0 || (type == ENET_SOCKET_TYPE_STREAM && enet_socket_listen(socket, 8) != 0) ||
        enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1) != 0) {
        enet_socket_destroy(socket);
        return ENET_SOCKET_NULL;
    }
    return socket;
}

void close_socket(ENetSocket& socket) {
    if (socket != ENET_SOCKET_NULL)
        enet_socket_destroy(socket);
    socket = ENET_SOCKET_NULL;
}

void service_lan(ServerNet& n, const ServerState& s) {
    if (n.lan_socket == ENET_SOCKET_NULL)
        return;
    for (int i = 0; i < 16; i++) {   // bounded per turn so that a flood cannot stall the game
        uint8_t buf[512];
        ENetBuffer room;
        room.data = buf;
        room.dataLength = sizeof buf;
        ENetAddress from{};
        // Nothing waiting and an empty datagram both read as 0: neither asks anything.
        int got = enet_socket_receive(n.lan_socket, &from, &room, 1);
        if (got < 0)
            continue;  // a datagram longer than any search, or an error report of an earlier send
        if (got == 0)
            return;
        std::string json = server_lan_reply(s, std::span<const uint8_t>(buf, static_cast<size_t>(got)));
        if (!json.empty())
            send_lan_answer(n.host->socket, from, json);
    }
}

void http_answer(ENetSocket socket, const ServerState& s, const ServerNet& n, const std::string& request) {
    std::string reply = server_http_reply(s, n.port, request);
    // The reply is small enough for the socket buffer; a client that does not
    // read it simply loses it.
    size_t sent = 0;
    while (sent < reply.size()) {
        ENetBuffer piece;
        piece.data = reply.data() + sent;
        piece.dataLength = reply.size() - sent;
        int k = enet_socket_send(socket, nullptr, &piece, 1);
        if (k <= 0)
            break;
        sent += static_cast<size_t>(k);
    }
}

void service_http(ServerNet& n, const ServerState& s, float now) {
    if (n.http_socket == ENET_SOCKET_NULL)
        return;
    while (static_cast<int>(n.http_clients.size()) < SERVER_HTTP_CLIENTS && transport_readable(n.http_socket)) {
        ENetSocket c = enet_socket_accept(n.http_socket, nullptr);
        if (c == ENET_SOCKET_NULL)
            break;
        enet_socket_set_option(c, ENET_SOCKOPT_NONBLOCK, 1);
        n.http_clients.push_back({c, {}, now});
    }
    for (size_t i = 0; i < n.http_clients.size();) {
        ServerHttpClient& c = n.http_clients[i];
        bool done = false, drop = false;
        char buf[1024];
        // A receive of nothing is "nothing yet" or "closed": only a readable
        // socket that gives nothing has been closed by the client.
        while (transport_readable(c.socket)) {
            ENetBuffer room;
            room.data = buf;
            room.dataLength = sizeof buf;
            int k = enet_socket_receive(c.socket, nullptr, &room, 1);
            if (k > 0) {
                if (server_http_take(c.request, buf, static_cast<size_t>(k))) {
                    done = true;
                    break;
                }
                continue;
            }
            if (k == 0)
                done = true;   // the client closed its side: answer what we have
            else
                drop = true;
            break;
        }
        if (!done && now - c.opened > SERVER_HTTP_TIMEOUT)
            drop = true;
        if (done && !drop)
            http_answer(c.socket, s, n, c.request);
        if (done || drop) {
            close_socket(c.socket);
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
    ENetAddress addr{};
    if (enet_address_set_host_ip(&addr, s.cfg.bind.c_str()) != 0) {
        error = "bad address to bind: " + s.cfg.bind;
        return false;
    }
    addr.port = static_cast<enet_uint16>(s.cfg.port);
    n.host = enet_host_create(&addr, static_cast<size_t>(s.cfg.max_players) + 4, 1, 0, 0);
    if (!n.host) {
        error = "cannot bind " + s.cfg.bind + ":" + std::to_string(s.cfg.port);
        return false;
    }
    ENetCompressor coder = server_net_compressor();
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
    for (int p = SERVER_LAN_PORT_FIRST; p <= SERVER_LAN_PORT_LAST && n.lan_socket == ENET_SOCKET_NULL; p++) {
        n.lan_socket = open_socket(ENET_SOCKET_TYPE_DATAGRAM, addr, p);
        if (n.lan_socket != ENET_SOCKET_NULL)
            n.lan_port = p;
    }
    if (n.lan_socket == ENET_SOCKET_NULL)
        LOG_WARN("no free LAN discovery port in %d-%d", SERVER_LAN_PORT_FIRST, SERVER_LAN_PORT_LAST);
    if (s.cfg.http_port >= 0) {
        n.http_socket = open_socket(ENET_SOCKET_TYPE_STREAM, addr, s.cfg.http_port);
        if (n.http_socket == ENET_SOCKET_NULL) {
            error = "cannot listen on " + s.cfg.bind + ":" + std::to_string(s.cfg.http_port);
            return false;
        }
        // Port 0 asks for a free one; what was bound is what the list's readers need.
        ENetAddress bound_http{};
        n.http_port = enet_socket_get_address(n.http_socket, &bound_http) == 0 ? bound_http.port : s.cfg.http_port;
    }
    n.start = clock_seconds();
    return true;
}

ENetCompressor server_net_compressor() {
    ENetCompressor coder;
    coder.context = enet_range_coder_create();
    if (!coder.context)
        LOG_FATAL_ALLOC("server_net_compressor");
    coder.compress = compress_unless_random;
    coder.decompress = decompress_range;
    coder.destroy = destroy_range;
    return coder;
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
    ENetEvent ev;
    int waited = enet_host_service(n.host, &ev, static_cast<enet_uint32>(timeout_ms));
    // Read after the wait: what came during it is timed no earlier than it
    // came (a kill read with the time from before the wait had its respawn
    // due that much sooner, and a stall there made it any amount sooner).
    const float wall = static_cast<float>(clock_seconds() - n.start);
    n.clock += std::min((wall - n.wall) * s.cfg.time_scale, SERVER_CLOCK_MAX_STEP);
    n.wall = wall;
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
        close_socket(c.socket);
    n.http_clients.clear();
    close_socket(n.lan_socket);
    close_socket(n.http_socket);
    s.outbox.clear();
}

int server_net_run(ServerNet& n, ServerState& s, const std::atomic<bool>* stop) {
    while (!stop->load(std::memory_order_relaxed))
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
