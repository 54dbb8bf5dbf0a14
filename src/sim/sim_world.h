// What the shared simulation runs on: a map store with the lock that guards it
// (if any), and a table of player records with the one slot this side steers.
// The client hands in map_store, map_lock and its player table; the local
// server hands in its own world (no lock: its loop thread owns it) and the
// records it keeps for its players and bots. Nothing in sim/ reaches for a
// world or a player table of its own.
//
// Threads: whoever owns the records. With a lock set, every map query takes
// it shared for that one query, so a query never sees an edit half done.
// Tunables: none.
#pragma once

#include "world/map.h"
#include "world/player.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

struct sim_map {
    const voxel_map* store = nullptr;
    std::shared_mutex* lock = nullptr;  // taken shared per query when set
};

struct sim_world {
    sim_map map;
    std::span<Player> players;  // indexed by player id
    int local = -1;             // the slot drawn with its own model (the client's player); -1: none
    bool own_view = false;      // the local player is seen through its own eyes (first-person camera)
};

// How a player is seen: the hit boxes and the spade's swing follow the model drawn.
enum class player_seen : uint8_t {
    OTHER,     // anyone else's model
    OWN_BODY,  // the local player's own model, seen from outside
    OWN_EYES,  // the local player through its own eyes
};

inline player_seen sim_seen(const sim_world& w, int id) {
    if (id != w.local)
        return player_seen::OTHER;
    return w.own_view ? player_seen::OWN_EYES : player_seen::OWN_BODY;
}

// Store coordinates (z = 0 the top): air above the map, x and y wrap (map_is_solid).
inline bool sim_solid(sim_map m, int x, int y, int z) {
    if (!m.lock)
        return map_is_solid(m.store, x, y, z);
    std::shared_lock<std::shared_mutex> read(*m.lock);
    return map_is_solid(m.store, x, y, z);
}

// Scene coordinates (x, height, map y). True when a solid voxel's cube overlaps
// (or touches) the box; outside the map is never solid here.
bool sim_box_solid(sim_map m, const float min[3], const float max[3]);
