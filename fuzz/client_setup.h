// The client as the network fuzz targets start it, once per process: no log
// lines, a fixed game clock, the flat map start-up creates, the queues the
// handlers feed (no workers run here: each target drains them itself), every
// packet handler registered, and whatever the client sends swallowed.
#pragma once

#include "app/main.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "view/chunk.h"
#include "core/log.h"
#include "world/map.h"
#include "sim/gamestate.h"
#include "network/network.h"
#include "world/world.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

inline void fuzz_client_setup(float (*clock)()) {
    log_set_level(LOG_LEVEL_FATAL);
    gamestate_use_clock(clock);
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);
    channel_create(chunk_results, CHUNK_QUEUE_CAPACITY);
    world_init(false);  // the floating queue, with no worker to take from it
    main_wire_packets();
    main_wire_events();
    network_send_hook = [](const uint8_t*, size_t) {};
}
