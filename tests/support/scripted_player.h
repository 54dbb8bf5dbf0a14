// A second player written with ENet inside a test: it joins our local server
// like a client (map start answered, state data read, join sent), keeps every
// packet the server sends it, and sends whatever packet the test builds. Its
// host is serviced only when the test pumps it, so a test waiting on something
// else keeps pumping (see `until`) and the connection never starves.
// Loopback only; run through scripts/headless.sh.
#pragma once

#include "network/map_transfer.h"
#include "protocol/packets.h"
#include "world/map.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace scripted {

struct received {
    uint8_t id;
    std::vector<uint8_t> payload;
};

inline double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <typename T>
bool decode(const received& r, T& out) {
    return packet_decode(std::span<const uint8_t>(r.payload), out);
}

struct Player {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::vector<received> inbox;  // everything received and not yet taken
    int id = -1;                  // slot from the state data

    Player() = default;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() {
        if (host)
            enet_host_destroy(host);
    }

    bool connect(int port, uint32_t version = 3) {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!host)
            return false;
        enet_host_compress_with_range_coder(host);
        ENetAddress a;
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = static_cast<enet_uint16>(port);
        peer = enet_host_connect(host, &a, 1, version);
        ENetEvent ev;
        // Returns at once on the answer; the wait only ends a broken run.
        return enet_host_service(host, &ev, 60000) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT;
    }

    // Services the host for up to ms milliseconds (returns early once idle).
    void pump(int ms = 0) {
        ENetEvent ev;
        while (enet_host_service(host, &ev, static_cast<enet_uint32>(ms)) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                inbox.push_back({ev.packet->data[0],
                                 std::vector<uint8_t>(ev.packet->data + 1, ev.packet->data + ev.packet->dataLength)});
                enet_packet_destroy(ev.packet);
            }
            ms = 0;
        }
    }

    template <typename T>
    void send(const T& rec) {
        std::vector<uint8_t> bytes;
        packet_encode(rec, bytes);
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }

    // Takes the first packet with this id for which `match` holds (everything
    // before it stays); false at the deadline.
    template <typename T>
    bool take(uint8_t want, T& out, const std::function<bool(const T&)>& match = {}, double seconds = 60) {
        const double end = seconds_now() + seconds;
        for (;;) {
            for (size_t i = 0; i < inbox.size(); i++) {
                T rec{};
                if (inbox[i].id != want || !decode(inbox[i], rec) || (match && !match(rec)))
                    continue;
                inbox.erase(inbox.begin() + static_cast<long>(i));
                out = rec;
                return true;
            }
            if (seconds_now() > end)
                return false;
            pump(10);
        }
    }

    // The whole join: map start answered as not cached, the state data read,
    // the join sent. The map chunks stay in the inbox until dropped.
    bool join(const char* name, uint8_t team, uint8_t weapon) {
        PacketMapStart start;
        if (!take(PACKET_ID_MAP_START, start))
            return false;
        send(PacketMapCached{0});
        PacketStateData state;
        if (!take(PACKET_ID_STATE_DATA, state))
            return false;
        id = state.player_id;
        PacketExistingPlayer ep;
        ep.player_id = static_cast<uint8_t>(id);
        ep.team = team;
        ep.weapon = weapon;
        ep.tool = 2;
        std::snprintf(ep.name, sizeof ep.name, "%s", name);
        send(ep);
        drop(PACKET_ID_MAP_CHUNK);
        return true;
    }

    void drop(uint8_t id_to_drop) {
        std::erase_if(inbox, [&](const received& r) { return r.id == id_to_drop; });
    }
};

// The world a player joining now would get: a fresh connection's map transfer
// (answered as not cached) inflated and read as a map. This is how a test
// sees the server's own map, the one every later joiner plays on.
inline bool download_map(int port, voxel_map& out) {
    Player p;
    PacketMapStart start;
    if (!p.connect(port) || !p.take(PACKET_ID_MAP_START, start))
        return false;
    p.send(PacketMapCached{0});
    PacketStateData state;
    if (!p.take(PACKET_ID_STATE_DATA, state))
        return false;
    // Everything before the state data is in the inbox, in order.
    std::vector<uint8_t> stream;
    for (const received& r : p.inbox)
        if (r.id == PACKET_ID_MAP_CHUNK)
            stream.insert(stream.end(), r.payload.begin(), r.payload.end());
    std::vector<uint8_t> vxl;
    if (map_transfer_inflate(stream, vxl) != map_transfer_result::OK)
        return false;
    map_free(&out);
    return map_create(&out, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl.data(), vxl.size()) == 1;
}

// Polls `ready` while pumping the player, until it holds or the deadline.
inline bool until(Player& p, const std::function<bool()>& ready, double seconds = 60) {
    const double end = seconds_now() + seconds;
    for (;;) {
        p.pump(10);
        if (ready())
            return true;
        if (seconds_now() > end)
            return false;
    }
}

}  // namespace scripted
