#include "network/network.h"

#include "view/chunk.h"
#include "core/containers.h"
#include "core/log.h"
#include "protocol/packets.h"
#include "core/dotted_quad.h"
#include "protocol/transport.h"
#include "world/player.h"
#include "platform/window.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The longest host a connect message shows: with it the rest of the message
// always fits the screen message, however long a host was typed.
constexpr int SHOWN_HOST_MAX = 128;

player_table* g_players = nullptr;  // the client's players, handed over by network_attach

ENetHost* network_host = nullptr;
ENetPeer* network_peer = nullptr;
std::array<uint8_t, NETWORK_SEND_BUFFER_SIZE> network_send_buffer;
std::vector<uint8_t> state_packet;  // reused encode buffer of the state sender
network_events g_events;

// What the transport took off the socket and the handlers have not had yet,
// in the order it came: ENet hands back events it holds without reading the
// socket or sending acknowledgements, so nothing may be left with it while
// the handling of a backlog is spread over frames.
struct inbox_item {
    ENetPacket* packet = nullptr;  // nullptr: the disconnect event
    uint32_t data = 0;             // the disconnect's data
    double arrived = 0;            // network clock when it came off the socket
};
channel<inbox_item> g_inbox;       // main thread only (its lock is never contended)
size_t g_inbox_bytes = 0;
bool g_inbox_closed = false;       // the disconnect is in it: ENet has nothing more for this connection

double (*g_clock)() = nullptr;     // network_set_clock; nullptr: the steady clock
double g_handling_arrived = -1;    // arrival of the packet being handled; < 0: none is
double g_reason_arrived = 0;       // arrival of the system line now in network_disconnect_reason

// Shortest payload each packet's layout needs, from the codec's field lists.
// Packets whose length the handler itself judges (world update, map chunk,
// extension info, player properties, and the any-length ones) are not listed
// and have 0; state data needs its common part, the decoder checks the mode
// data.
constexpr std::array<uint16_t, 256> MIN_PAYLOAD = packet_min_payloads(
    PacketList<PacketPositionData, PacketOrientationData, PacketInputData, PacketWeaponInput, PacketSetHP,
               PacketGrenade, PacketSetTool, PacketSetColor, PacketExistingPlayer, PacketMoveObject,
               PacketCreatePlayer, PacketBlockAction, PacketBlockLine, PacketStateData, PacketKillAction,
               PacketChatMessage, PacketMapStart, PacketPlayerLeft, PacketTerritoryCapture, PacketProgressBar,
               PacketIntelCapture, PacketIntelPickup, PacketIntelDrop, PacketFogColor, PacketWeaponReload,
               PacketChangeWeapon>{});

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double clock_now() { return g_clock ? g_clock() : wall_seconds(); }

// ENet keeps a packet's bytes and its record apart: both count against the cap.
size_t inbox_cost(const ENetPacket* packet) { return packet->dataLength + sizeof(ENetPacket); }

void inbox_clear() {
    inbox_item item;
    while (channel_try_take(g_inbox, item))
        if (item.packet)
            enet_packet_destroy(item.packet);
    g_inbox_bytes = 0;
    g_inbox_closed = false;
}

// The transport's share of a frame: every event ENet has is taken into the
// inbox, so that its service reaches the socket (reads what came, sends the
// acknowledgements and pings). Stops at the inbox's cap (the rest waits in
// ENet, which has a cap of its own) and after NETWORK_TRANSPORT_EVENTS_MAX
// events, so that a flood cannot hold the frame here.
void transport_service() {
    if (!network_host || g_inbox_closed)
        return;
    ENetEvent event;
    for (int taken = 0; taken < NETWORK_TRANSPORT_EVENTS_MAX && g_inbox_bytes < NETWORK_INBOX_MAX_BYTES; taken++) {
        if (enet_host_service(network_host, &event, 0) <= 0)
            return;
        switch (event.type) {
        case ENET_EVENT_TYPE_DISCONNECT:
            // The peer is gone now; its reason waits behind what it sent before.
            if (event.peer)
                event.peer->data = nullptr;
            network_peer = nullptr;
            channel_put(g_inbox, inbox_item{nullptr, event.data, clock_now()});
            g_inbox_closed = true;
            return;
        case ENET_EVENT_TYPE_RECEIVE:
            g_inbox_bytes += inbox_cost(event.packet);
            channel_put(g_inbox, inbox_item{event.packet, 0, clock_now()});
            break;
        default:
            break;  // a late connect event
        }
    }
}

bool resolve(const char* host, uint16_t port, ENetAddress& address) {
    address.port = port;
    uint32_t quad = 0;
    // A dotted quad needs no lookup; anything else is a name for the resolver.
    if (dotted_quad_parse(host, quad)) {
        address.host = quad;  // already in network order
        return true;
    }
    return enet_address_set_host(&address, host) == 0;
}

// Sends without the connected check (the disconnect path and the hook share it).
void transmit(const uint8_t* bytes, size_t length) {
    if (network_send_hook) {
        network_send_hook(bytes, length);
        return;
    }
    if (!network_peer)
        return;
    ENetPacket* packet = enet_packet_create(bytes, length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) {
        LOG_FATAL_ALLOC("network_send");
    }
    if (enet_peer_send(network_peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

void send_encoded(const std::vector<uint8_t>& packet) {
    network_send(packet[0], packet.data() + 1, packet.size() - 1);
}

// Wire axes from render space: (x, height, z) -> (x, z, 63 - height).
void position_to_wire(const float pos[3], PacketPositionData& out) {
    out.x = pos[0];
    out.y = pos[2];
    out.z = 63.0f - pos[1];
}

// The angle between two stored orientations; NaN-free for unit vectors that
// rounding pushed a hair past a dot product of 1.
float angle_between(const float a[3], const float b[3]) {
    float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::clamp(dot, -1.0f, 1.0f));
}

enum class attempt_result : uint8_t {
    CONNECTED,
    REFUSED,  // the server dropped us (its reason is the screen message)
    SILENT,   // no answer at all
};

// A connect in steps: one attempt per protocol version, each waiting for the
// server's answer and then running the connection's first phase; nothing in a
// step waits.
struct connect_state {
    bool active = false;
    network_address addr;
    ENetAddress address{};
    int attempt = 0;           // 0: the first protocol version, 1: the second
    bool first_phase = false;  // answered: the first phase runs
    double since = 0;          // wall seconds when the wait or the first phase began
    attempt_result first = attempt_result::SILENT;
    char first_reason[NETWORK_MESSAGE_SIZE] = {};
};
connect_state g_connect;

constexpr uint32_t ATTEMPT_VERSIONS[2] = {PACKET_PROTOCOL_FIRST, PACKET_PROTOCOL_SECOND};

// Starts one attempt with the current version: false when ENet gives no peer.
bool start_attempt() {
    inbox_clear();
    network_peer = enet_host_connect(network_host, &g_connect.address, 1, ATTEMPT_VERSIONS[g_connect.attempt]);
    network_logged_in = false;
    network_stats_reset();
    network_disconnect_reason[0] = '\0';
    g_connect.first_phase = false;
    g_connect.since = wall_seconds();
    return network_peer != nullptr;
}

void start_first_phase() {
    network_received_packets = 0;
    network_connected = true;
    if (g_events.connected) {
        char text[NETWORK_HOST_SIZE + 16];
        char host[NETWORK_HOST_SIZE];
        if (enet_address_get_host_ip(&g_connect.address, host, sizeof host) != 0)
            host[0] = '\0';
        std::snprintf(text, sizeof text, "vxw://%s:%u", host, static_cast<unsigned>(g_connect.address.port));
        g_events.connected(text, ATTEMPT_VERSIONS[g_connect.attempt]);
    }
    g_connect.first_phase = true;
    g_connect.since = wall_seconds();
}

void set_refused(const char* host, int port, const char* reason);

// The attempt ended without a connection: the next version, or the failure
// with what the player is told.
network_connect_status attempt_failed(attempt_result result) {
    if (network_peer)
        enet_peer_reset(network_peer);
    network_peer = nullptr;
    network_connected = false;
    if (result == attempt_result::SILENT)
        network_message_show("No response", NETWORK_COLOR_RED, NETWORK_NO_RESPONSE_SECONDS, window_time());
    if (g_connect.attempt == 0) {
        g_connect.first = result;
        std::snprintf(g_connect.first_reason, sizeof g_connect.first_reason, "%s", network_screen_message.text);
        g_connect.attempt = 1;
        if (start_attempt())
            return network_connect_status::IN_PROGRESS;
        return attempt_failed(attempt_result::SILENT);
    }
    g_connect.active = false;
    const network_address& addr = g_connect.addr;
    const bool refused = result == attempt_result::REFUSED || g_connect.first == attempt_result::REFUSED;
    network_connect_result = refused ? network_connect_outcome::REFUSED : network_connect_outcome::SILENT;
    if (result == attempt_result::REFUSED)
        set_refused(addr.host, addr.port, network_screen_message.text);
    else if (g_connect.first == attempt_result::REFUSED)
        set_refused(addr.host, addr.port, g_connect.first_reason);
    else
        std::snprintf(network_connect_problem, sizeof network_connect_problem,
                      "No response from %.*s:%i (is a server running there?)", SHOWN_HOST_MAX, addr.host, addr.port);
    LOG_ERROR("%s", network_connect_problem);
    return network_connect_status::FAILED;
}

void set_refused(const char* host, int port, const char* reason) {
    std::snprintf(network_connect_problem, sizeof network_connect_problem, "%.*s:%i refused the connection (%.64s)",
                  SHOWN_HOST_MAX, host, port, reason);
}

bool handle_disconnect(uint32_t data, float now, double arrived);

// A download's next window leaves the server only when our acknowledgements
// of this one reach it (the transport has sent them): waiting for it here,
// within what is left of the frame's budget, brings it into this frame instead
// of the next. False (nothing taken) when there is no download, no budget, no
// follow left, or nothing came in the wait.
bool follow_download(double budget_end, int& follows) {
    if (!g_events.downloading || !g_events.downloading() || follows >= NETWORK_DOWNLOAD_FOLLOWS_MAX ||
        !network_host || g_inbox_closed)
        return false;
    const double left_ms = (budget_end - clock_now()) * 1000.0;
    if (left_ms <= 0)
        return false;
    const double wait_ms = network_follow_wait_ms ? network_follow_wait_ms : std::max(std::floor(left_ms), 1.0);
    // What the handlers just queued goes first: the answer to the map start
    // is what makes the server send the map.
    enet_host_flush(network_host);
    enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
    if (enet_socket_wait(network_host->socket, &wait, static_cast<enet_uint32>(wait_ms)) != 0 ||
        !(wait & ENET_SOCKET_WAIT_RECEIVE))
        return false;
    follows++;
    transport_service();
    return true;
}

// Services the host while connected; false right after a disconnect event.
// The transport runs every frame; the handling of what it took stops after
// the frame's budget (one packet at least), the rest waits for the next frame.
bool service() {
    if (!network_connected || !network_host)
        return true;
    float now = window_time();
    network_stats_tick(now, network_peer ? static_cast<int>(network_peer->roundTripTime) : 0);
    transport_service();
    const double budget_end = clock_now() + NETWORK_SERVICE_BUDGET_SECONDS;
    int follows = 0;
    bool first = true;
    do {
        inbox_item item;
        for (; (first || clock_now() < budget_end) && channel_try_take(g_inbox, item); first = false) {
            if (!item.packet) {
                g_inbox_closed = false;
                return handle_disconnect(item.data, window_time(), item.arrived);
            }
            g_inbox_bytes -= inbox_cost(item.packet);
            g_handling_arrived = item.arrived;
            if (g_events.received)
                g_events.received(item.packet->data, item.packet->dataLength);
            network_dispatch(item.packet->data, item.packet->dataLength);
            g_handling_arrived = -1;
            enet_packet_destroy(item.packet);
            if (!network_connected)
                return true;  // a handler closed the connection
        }
    } while (follow_download(budget_end, follows));
    network_send_state(window_time());
    return true;
}

}  // namespace

// ---- address and reasons -----------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

// Labels of 1-63 letters, digits and inner hyphens, joined by dots.
bool valid_name(const char* host, size_t n) {
    size_t label = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i == n || host[i] == '.') {
            if (label == 0 || label > 63 || host[i - label] == '-' || host[i - 1] == '-')
                return false;
            label = 0;
        } else if (!is_name_char(host[i])) {
            return false;
        } else {
            label++;
        }
    }
    return true;
}

}  // namespace

network_address_error network_read_address(const char* text, network_address& out) {
    if (!text)
        return network_address_error::NO_SCHEME;
    const char* scheme = std::strstr(text, "vxw://");
    if (!scheme)
        return network_address_error::NO_SCHEME;
    const char* host = scheme + 6;
    // The host runs to the port or to the end of the word; like the text before
    // the scheme, words after the address are not part of it.
    size_t host_len = 0;
    while (host[host_len] && host[host_len] != ':' && !is_space(host[host_len]))
        host_len++;
    network_address parsed;
    if (host[host_len] == ':') {
        // The port reads like an unsigned number: no digits is 0. Anything but
        // the end of the word after its digits is not a port.
        const char* p = host + host_len + 1;
        unsigned long port = 0;
        int digits = 0;
        while (is_digit(*p) && digits < 6) {
            port = port * 10 + static_cast<unsigned long>(*p - '0');
            p++;
            digits++;
        }
        if ((*p && !is_space(*p)) || port > 65535)
            return network_address_error::BAD_PORT;
        parsed.port = static_cast<uint16_t>(port);
    }
    if (host_len == 0)
        return network_address_error::NO_HOST;
    if (host_len >= NETWORK_HOST_SIZE)
        return network_address_error::HOST_TOO_LONG;
    char word[NETWORK_HOST_SIZE];
    std::memcpy(word, host, host_len);
    word[host_len] = '\0';
    bool digits_only = true, digits_and_dots = true;
    for (size_t i = 0; i < host_len; i++) {
        digits_only = digits_only && is_digit(word[i]);
        digits_and_dots = digits_and_dots && (is_digit(word[i]) || word[i] == '.');
    }
    if (digits_only) {
        // An integer host is an IPv4 address with its lowest byte first.
        unsigned long long ip = std::strtoull(word, nullptr, 10);
        if (host_len > 10 || ip > 0xFFFFFFFFull)
            return network_address_error::BAD_NUMBER;
        std::snprintf(parsed.host, sizeof parsed.host, "%i.%i.%i.%i", static_cast<int>(ip & 0xFF),
                      static_cast<int>((ip >> 8) & 0xFF), static_cast<int>((ip >> 16) & 0xFF),
                      static_cast<int>((ip >> 24) & 0xFF));
    } else {
        uint32_t quad = 0;
        if (digits_and_dots && !dotted_quad_parse(word, quad))
            return network_address_error::BAD_QUAD;
        if (!digits_and_dots && !valid_name(word, host_len))
            return network_address_error::BAD_NAME;
        std::memcpy(parsed.host, word, host_len + 1);
    }
    out = parsed;
    return network_address_error::NONE;
}

bool network_parse_address(const char* text, network_address& out) {
    return network_read_address(text, out) == network_address_error::NONE;
}

const char* network_address_error_text(network_address_error error) {
    switch (error) {
    case network_address_error::NONE: return "a good address";
    case network_address_error::NO_SCHEME: return "it has no vxw:// in it (the form is vxw://host:port)";
    case network_address_error::NO_HOST: return "it names no host after vxw://";
    case network_address_error::HOST_TOO_LONG: return "the host is longer than 255 characters";
    case network_address_error::BAD_NUMBER: return "a host of digits must be a number below 4294967296";
    case network_address_error::BAD_QUAD: return "the host is not a dotted quad of four numbers 0-255";
    case network_address_error::BAD_NAME: return "the host has characters no host name can have";
    case network_address_error::BAD_PORT: return "the port is not a number from 0 to 65535";
    }
    return "unknown";
}

const char* network_reason_text(uint32_t data) {
    switch (data) {
    case 1: return "Banned";
    case 2: return "Connection limit";
    case 3: return "Wrong protocol";
    case 4: return "Server full";
    case 5: return "Server shutdown";
    case 10: return "Kicked";
    case 20: return "Invalid name";
    default: return "Unknown";
    }
}

void network_set_disconnect_reason(const char* text) {
    g_reason_arrived = g_handling_arrived >= 0 ? g_handling_arrived : clock_now();
    if (!text) {
        network_disconnect_reason[0] = '\0';
        return;
    }
    size_t n = strnlen(text, NETWORK_REASON_MAX);
    std::memcpy(network_disconnect_reason, text, n);
    network_disconnect_reason[n] = '\0';
}

namespace {

// The server's last word is the reason of the disconnect it came with: one
// that follows it within NETWORK_REASON_SECONDS (when the word and the
// disconnect came off the socket). A later one, a time-out above all, has a
// reason of its own; the word is dropped either way.
bool handle_disconnect(uint32_t data, float now, double arrived) {
    if (g_events.disconnected)
        g_events.disconnected();
    const bool said = network_disconnect_reason[0] && arrived - g_reason_arrived <= NETWORK_REASON_SECONDS;
    const char* reason = said ? network_disconnect_reason : network_reason_text(data);
    network_message_show(reason, NETWORK_COLOR_RED, NETWORK_DISCONNECT_SECONDS, now);
    // A server that ends the game (a kick, a shutdown, a full server) is doing
    // its job: only a reason it does not give is worth a warning.
    if (!said && std::strcmp(reason, network_reason_text(0)) == 0)
        LOG_WARN("server disconnected! reason: %s", reason);
    else
        LOG_INFO("server disconnected! reason: %s", reason);
    network_disconnect_reason[0] = '\0';
    network_connected = false;
    network_logged_in = false;
    if (g_events.ended)
        g_events.ended();
    return false;
}

}  // namespace

bool network_handle_disconnect(uint32_t data, float now) { return handle_disconnect(data, now, clock_now()); }

void network_set_clock(double (*clock)()) { g_clock = clock; }

// ---- screen message ------------------------------------------------------------------

void network_message_show(const char* text, int color, float duration, float now) {
    std::snprintf(network_screen_message.text, sizeof network_screen_message.text, "%s", text ? text : "");
    network_screen_message.color = color;
    network_screen_message.duration = duration;
    network_screen_message.start = now;
}

void network_message_hide() { network_screen_message.duration = 0; }

bool network_message_visible(float now) {
    return now - network_screen_message.start < network_screen_message.duration;
}

// ---- dispatch ----------------------------------------------------------------------------

size_t network_min_payload(uint8_t id) { return MIN_PAYLOAD[id]; }

void network_register(uint8_t id, network_handler handler) { packets[id] = handler; }

void network_dispatch(const uint8_t* data, size_t length) {
    // Whatever the server's bytes make us log counts against the log's budget
    // for outside input, so a packet flood cannot flood the log.
    log_outside_scope outside;
    network_stats[0].ingoing += static_cast<int64_t>(length);
    if (length == 0 || !data) {
        LOG_WARN("Empty packet dropped");
        network_received_packets++;
        return;
    }
    uint8_t id = data[0];
    int payload = static_cast<int>(length - 1);
    if (packets[id]) {
        if (length - 1 < MIN_PAYLOAD[id]) {
            LOG_WARN("Packet id %i too short, length: %i (needs %i)", id, payload, static_cast<int>(MIN_PAYLOAD[id]));
        } else {
            LOG_DEBUG("Packet id %i", id);
            packets[id](data + 1, payload);
        }
    } else {
        LOG_ERROR("Invalid packet id %i, length: %i", id, payload);
    }
    network_received_packets++;
}

// ---- traffic history --------------------------------------------------------------------

void network_stats_reset() { network_stats.fill(network_sample{}); }

void network_stats_tick(float now, int round_trip_ms) {
    if (now - network_stats_opened < NETWORK_SAMPLE_SECONDS)
        return;
    std::copy_backward(network_stats.begin(), network_stats.end() - 1, network_stats.end());
    network_stats[0] = network_sample{0, 0, round_trip_ms};
    network_stats_opened = now;
}

// ---- sending -------------------------------------------------------------------------------

bool network_send(uint8_t id, const void* data, size_t length) {
    if (!network_connected)
        return false;
    if (length + 1 > network_send_buffer.size()) {
        // Only an echo of an oversized server challenge gets here.
        LOG_WARN("Packet id %i too long to send (%zu bytes)", id, length);
        return false;
    }
    network_send_buffer[0] = id;
    if (length)
        std::memcpy(network_send_buffer.data() + 1, data, length);
    network_stats[0].outgoing += static_cast<int64_t>(length + 1);
    if (g_events.sent)
        g_events.sent(network_send_buffer.data(), length + 1);
    transmit(network_send_buffer.data(), length + 1);
    return true;
}

void network_send_state(float now) {
    if (!network_logged_in || !network_connected)
        return;
    const Player& p = g_players->players[g_players->local_id];
    if (p.team == TEAM_SPECTATOR || !p.alive)
        return;
    if (p.input_keys != network_sent.keys) {
        packet_encode(PacketInputData{g_players->local_id, p.input_keys}, state_packet);
        send_encoded(state_packet);
        network_sent.keys = p.input_keys;
    }
    if (p.weapon_input != g_players->local.weapon_input_sent && !(p.input_keys & INPUT_SPRINT)) {
        packet_encode(PacketWeaponInput{g_players->local_id, p.weapon_input}, state_packet);
        send_encoded(state_packet);
        g_players->local.weapon_input_sent = p.weapon_input;
    }
    if (p.held_tool != network_sent.tool) {
        packet_encode(PacketSetTool{g_players->local_id, p.held_tool}, state_packet);
        send_encoded(state_packet);
        network_sent.tool = p.held_tool;
    }
    // The colour the client places blocks with must be the one the server
    // stores them in, whatever reset it locally.
    if (!network_sent.color_known || std::memcmp(p.color, network_sent.color, 3) != 0) {
        packet_encode(PacketSetColor{g_players->local_id, PacketColor{p.color[2], p.color[1], p.color[0]}}, state_packet);
        send_encoded(state_packet);
        network_sent_color(p.color);
    }
    float dx = p.pos[0] - network_sent.pos[0], dy = p.pos[1] - network_sent.pos[1], dz = p.pos[2] - network_sent.pos[2];
    if (now - network_sent.pos_time > NETWORK_POSITION_PERIOD && dx * dx + dy * dy + dz * dz > NETWORK_POSITION_MIN_SQ) {
        PacketPositionData pos;
        position_to_wire(p.pos, pos);
        packet_encode(pos, state_packet);
        send_encoded(state_packet);
        std::copy(p.pos, p.pos + 3, network_sent.pos);
        network_sent.pos_time = now;
    }
    if (!network_sent.orientation_known ||
        (now - network_sent.orientation_time > NETWORK_ORIENTATION_PERIOD &&
         angle_between(p.orientation, network_sent.orientation) > PACKET_ORIENTATION_MIN_ANGLE)) {
        // Wire axes: (x, y, z) = (ox, oz, -oy).
        PacketOrientationData o{p.orientation[0], p.orientation[2], -p.orientation[1]};
        packet_encode(o, state_packet);
        send_encoded(state_packet);
        std::copy(p.orientation, p.orientation + 3, network_sent.orientation);
        network_sent.orientation_time = now;
        network_sent.orientation_known = true;
    }
}

void network_sent_forget() {
    network_sent.keys = 0;  // the server releases every key of a new player
    network_sent.tool = 255;
    network_sent.orientation_known = false;
    network_sent.color_known = false;
}

void network_sent_color(const uint8_t rgb[3]) {
    std::memcpy(network_sent.color, rgb, 3);
    network_sent.color_known = true;
}

// ---- lifecycle ---------------------------------------------------------------------------

namespace {
bool g_enet_ready = false;
}  // namespace

void network_init() {
    if (enet_initialize() != 0)
        LOG_FATAL("Could not initialise ENet");
    if (!channel_create(g_inbox, NETWORK_INBOX_CAPACITY))
        LOG_FATAL_ALLOC("network_init");
    g_enet_ready = true;
}

bool network_host_open() { return network_host != nullptr; }

namespace {
bool open_host() {
    if (network_host)
        return true;
    if (!g_enet_ready)
        return false;
    network_host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!network_host)
        LOG_FATAL("Could not create the network host");
    // The server must use the same compression.
    enet_host_compress_with_range_coder(network_host);
    network_host->intercept = transport_drop_short;
    return true;
}
}  // namespace

void network_set_events(const network_events& events) { g_events = events; }

bool network_connect_begin(const char* text, const network_resolved* resolved) {
    network_connect_problem[0] = '\0';
    network_connect_result = network_connect_outcome::BAD_ADDRESS;
    network_address addr;
    network_address_error bad = network_read_address(text, addr);
    if (bad != network_address_error::NONE) {
        std::snprintf(network_connect_problem, sizeof network_connect_problem, "Not a server address: %s",
                      network_address_error_text(bad));
        LOG_ERROR("%s", network_connect_problem);
        return false;
    }
    LOG_INFO("Connecting to %s at port %i", addr.host, static_cast<int>(addr.port));
    if (!open_host()) {
        std::snprintf(network_connect_problem, sizeof network_connect_problem, "Network not initialised");
        LOG_ERROR("%s", network_connect_problem);
        return false;
    }
    // Resolved before the current game is left: a name that leads nowhere
    // costs nothing, and is reported at once rather than after two time-outs.
    ENetAddress address{};
    address.host = resolved ? resolved->host : 0;
    address.port = addr.port;
    network_connect_result = network_connect_outcome::NOT_FOUND;
    if (resolved ? !resolved->found : !resolve(addr.host, addr.port, address)) {
        std::snprintf(network_connect_problem, sizeof network_connect_problem,
                      "Cannot find the server \"%.*s\": not a dotted quad, a number or a host name that resolves",
                      SHOWN_HOST_MAX, addr.host);
        LOG_ERROR("%s", network_connect_problem);
        return false;
    }
    if (network_connected)
        network_disconnect();
    if (g_connect.active && network_peer)
        enet_peer_reset(network_peer);  // a connect still under way gives way to this one
    network_connect_result = network_connect_outcome::CONNECTED;
    g_connect = connect_state{};
    g_connect.active = true;
    g_connect.addr = addr;
    g_connect.address = address;
    if (!start_attempt())
        return attempt_failed(attempt_result::SILENT) != network_connect_status::FAILED;
    return true;
}

bool network_connecting() { return g_connect.active; }

network_connect_status network_connect_step() {
    if (!g_connect.active)
        return network_connected ? network_connect_status::CONNECTED : network_connect_status::FAILED;
    if (!g_connect.first_phase) {
        ENetEvent event{};
        const int got = enet_host_service(network_host, &event, 0);
        if (got > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
            start_first_phase();
            return network_connect_status::IN_PROGRESS;
        }
        if (got > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        // Anything but the answer (a refusal before it), or none in time.
        if (got != 0 || wall_seconds() - g_connect.since >= network_connect_timeout_ms / 1000.0)
            return attempt_failed(attempt_result::SILENT);
        return network_connect_status::IN_PROGRESS;
    }
    // Dropped in the first phase: a refused protocol version, a full server.
    if (!network_update())
        return attempt_failed(attempt_result::REFUSED);
    if (wall_seconds() - g_connect.since < network_first_phase_seconds)
        return network_connect_status::IN_PROGRESS;
    g_connect.active = false;
    return network_connect_status::CONNECTED;
}

bool network_connect(const char* text, const network_resolved* resolved) {
    if (!network_connect_begin(text, resolved))
        return false;
    for (;;) {
        const network_connect_status status = network_connect_step();
        if (status != network_connect_status::IN_PROGRESS)
            return status == network_connect_status::CONNECTED;
        // A step never waits, so the loop waits here, on the socket: it wakes
        // the moment the next datagram arrives (a fixed sleep put up to a
        // millisecond behind every window of map data) and stays off a core
        // while the meshing workers start on the map.
        if (network_host) {
            enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
            enet_socket_wait(network_host->socket, &wait, NETWORK_CONNECT_POLL_MS);
        }
    }
}

bool network_update() {
    bool alive = service();
    // Not network work, but it must run every frame, connected or not: the
    // chunks that this frame's packets (or anything else) dirtied go to the workers.
    chunk_queue_dirty();
    return alive;
}

bool network_disconnect() {
    if (!network_connected)
        return false;
    network_connected = false;
    network_logged_in = false;
    inbox_clear();  // what the server sent is not handled once we have left
    if (g_events.ended)
        g_events.ended();
    if (!network_host || !network_peer)
        return false;
    bool answered = false;
    enet_peer_disconnect(network_peer, 0);
    // A server that keeps sending cannot hold the close open: the waits share
    // one 3000 ms budget.
    double deadline = wall_seconds() + NETWORK_DISCONNECT_TIMEOUT_MS / 1000.0;
    ENetEvent event;
    for (;;) {
        double left = deadline - wall_seconds();
        if (left <= 0 ||
            enet_host_service(network_host, &event, static_cast<uint32_t>(std::ceil(left * 1000.0))) <= 0) {
            enet_peer_reset(network_peer);
            break;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            answered = true;
            break;
        }
    }
    network_peer = nullptr;
    return answered;
}

void network_attach(player_table& players) { g_players = &players; }
