// The client's own movement and ray code run on the local server's world, so
// that bots move, see and shoot by exactly the rules every client simulates
// for them: player_physics steps a body, hitscan walks rays through blocks and
// player hit boxes.
//
// Those modules work on the process's one map store, player table and local
// player id. The server process has no client, so a BotLease lends them the
// server's own world (swapped into map_store under the write lock; swapping
// moves two vectors, nothing is copied) and a table of players built from the
// server's slots, with no slot as the local player. While a lease is held the
// server's world lives in map_store: everything that reads or edits the world
// must wait until the lease ends (the bot step submits its packets afterwards).
// The previous contents of map_store and the table come back when it ends.
//
// Threads: the server loop only; a lease lasts one bot step.
// Positions here are render space (x, height, y), as in the client.
#pragma once

#include "sim/hitscan.h"
#include "world/player.h"
#include "server.h"

#include <glm/vec3.hpp>

#include <array>

struct BotLease {
    ServerWorld* world = nullptr;
    uint8_t local_id = 0;
    std::array<Player, SERVER_SLOTS> saved;

    BotLease(ServerWorld& w, const std::array<Player, SERVER_SLOTS>& table);
    ~BotLease();
    BotLease(const BotLease&) = delete;
    BotLease& operator=(const BotLease&) = delete;
};

// While a lease is held: the world is map_store, slot i of the server is players[i].
const voxel_map& bot_world_map();
// One 1/60 s tick of the shared mover for the body in `slot`; `body` goes in and comes out.
void bot_world_move(int slot, Player& body, float now);
// True when no block lies on the segment between two points.
bool bot_world_clear(glm::vec3 from, glm::vec3 to);
// The nearest block or player part struck by a ray from `eye` (the shooter is never hit).
void bot_world_shot(hitscan_result& out, int shooter, glm::vec3 eye, glm::vec3 dir, float range, float now);
ray_cast_result bot_world_ray(int mode, glm::vec3 origin, glm::vec3 dir);  // the client's block targeting walk

// Conversions between wire (x, y, z down) and render (x, height, y) space.
glm::vec3 bot_render_point(const float wire[3]);
void bot_wire_point(glm::vec3 render, float wire[3]);
glm::vec3 bot_render_dir(const float wire[3]);
void bot_wire_dir(glm::vec3 render, float wire[3]);
glm::vec3 bot_eye(int slot);   // while leased: the client's eye of players[slot], where its shots start
