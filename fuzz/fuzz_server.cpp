// Client packets through the local server's rules, from fake peers. The input
// is a sequence of records: byte 0 picks the sending slot (of four) and a time
// step, byte 1 the length n, then n bytes of packet (id + payload). Two slots
// start joined on opposite teams so that play packets reach the game rules;
// the other two have the map and may join by their own packets.
// After every input the protected bottom layers must be as they were.
//
// Speed: logging is off, and the compressed map that joining slots download
// is made once: an input that edited the map gets the pristine map, revision
// and snapshot back, so the next connect does not compress the map again.
#include "core/log.h"
#include "server.h"
#include "server_world.h"

#include <cstdlib>
#include <memory>

namespace {

// Ground at z = 40 with a hill of random heights in one corner, made in memory
// so that start-up stays short.
ServerState* make_server() {
    static std::unique_ptr<ServerState> s;
    s = std::make_unique<ServerState>();
    ServerConfig cfg;
    cfg.respawn_time = 1;
    std::vector<uint8_t> vxl;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t top = x < 64 && y < 64 ? static_cast<uint8_t>(20 + (x * 7 + y * 13) % 20) : 40;
            vxl.insert(vxl.end(), {0, top, top, 0, 0x99, 0x66, 0x33, 0x7F});
        }
    std::string error;
    if (!server_init_bytes(*s, cfg, vxl, error))
        abort();
    return s.get();
}

// Marks the slot as having its map (skipping a compression per input) and joins.
void join(ServerState& s, int slot, uint8_t team) {
    std::vector<uint8_t> b;
    s.players[slot].join = ServerJoin::READY;
    PacketExistingPlayer ep;
    ep.team = team;
    packet_encode(ep, b);
    server_handle_packet(s, slot, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from the same server: players, grenades and mode state
    // reset, and the map restored when the last input edited it.
    static ServerState* base = nullptr;
    static voxel_map pristine;
    static uint32_t pristine_revision = 0;
    static WorldSnapshot pristine_snapshot;
    if (!base) {
        log_set_level(LOG_LEVEL_FATAL);
        base = make_server();
        pristine = base->world->map;
        pristine_revision = base->world->revision;
        pristine_snapshot = world_snapshot(*base->world);
    }
    ServerState& s = *base;
    // Slots are reset below, so no one holds an announcement of a later revision.
    if (s.world->revision != pristine_revision) {
        s.world->map = pristine;
        s.world->revision = pristine_revision;
    }
    if (s.world->snapshot.revision != pristine_revision)
        s.world->snapshot = pristine_snapshot;
    for (ServerPlayer& p : s.players)
        p = ServerPlayer{};
    s.grenades.clear();
    s.outbox.clear();
    s.now = 0;
    s.sim_time = 0;
    s.next_world_update = 0;
    s.intel_carrier[0] = s.intel_carrier[1] = -1;
    s.score[0] = s.score[1] = 0;
    for (int i = 0; i < 4; i++)
        server_connect(s, 3);
    join(s, 0, 0);
    join(s, 1, 1);
    // The other two have their map too and may join by their own packets. A
    // slot left waiting for its download would make every input that edits
    // the map and then lets the transfer run compress the whole map again
    // (tens of milliseconds); the join flow has its own tests.
    s.players[2].join = ServerJoin::READY;
    s.players[3].join = ServerJoin::READY;
    s.outbox.clear();

    size_t at = 0;
    while (at + 2 <= size) {
        int slot = data[at] & 3;
        float step = static_cast<float>(data[at] >> 2) * 0.05f;
        size_t n = data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        server_handle_packet(s, slot, std::span<const uint8_t>(data + at, n));
        at += n;
        if (step > 0)
            server_tick(s, s.now + step);
        s.outbox.clear();
        if (data[at - n - 2] == 0xFF)
            server_disconnect(s, slot);
    }
    for (int x = 0; x < 512; x += 37)
        for (int y = 0; y < 512; y += 41)
            for (int z = SERVER_PROTECTED_Z; z < 64; z++)
                if (server_block_solid(s, x, y, z) != map_is_solid(&pristine, x, y, z))
                    abort();
    return 0;
}
