// Server packets through the client's handlers for players, the world, chat and
// the game modes. The input is a sequence of records: byte 0 the packet id,
// byte 1 the payload length n, then n bytes of payload (a record cut short by
// the input's end is fed as it is). After every input the player table, the
// camera and the game state must hold only finite, in-band values and the
// territory count must stay within its slots.
#include "view/chunk.h"
#include "client_match.h"
#include "client_state_check.h"
#include "view/effects.h"
#include "core/log.h"
#include "world/map.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/network.h"
#include "world/player.h"
#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

float fuzz_time = 0.0f;
float fuzz_clock() { return fuzz_time; }

void ignore_send(const uint8_t*, size_t) {}

void setup() {
    log_set_level(LOG_LEVEL_FATAL);
    {
        std::unique_lock<std::shared_mutex> g(map_lock);
        map_free(&map_store);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    world_init(false);
    gamestate_use_clock(fuzz_clock);
    network_send_hook = ignore_send;
    packets.fill(nullptr);
    handlers_register();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    // Grenade packets and block removals add effects that nothing steps here:
    // start every input with empty lists so memory stays flat over a long run.
    particle_init();
    tracer_init();
    grenade_init();
    network_connected = true;
    // Every other input plays a territorial-control round, so both modes' rules run.
    match.state.mode = size % 2 ? GAMESTATE_MODE_TC : GAMESTATE_MODE_CTF;
    match.state.tc.count = static_cast<uint8_t>(size % (PACKET_TERRITORY_MAX + 1));
    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t id = data[at];
        size_t n = std::min<size_t>(data[at + 1], size - at - 2);
        at += 2;
        fuzz_time += 0.02f;
        if (packets[id])
            packets[id](data + at, static_cast<int>(n));
        at += n;
    }
    // Removals queue floating checks for a worker that is not running here.
    floating_job job;
    while (floating_queue_take(job)) {
    }
    fuzz_check_client_state();
    return 0;
}
