// The client's movement and ray code on the server's world. See bot_world.h.
#include "bot_world.h"

#include "view/camera.h"
#include "world/map.h"
#include "sim/player_physics.h"

#include <cassert>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {
bool leased = false;
}

BotLease::BotLease(ServerWorld& w, const std::array<Player, SERVER_SLOTS>& table) : world(&w) {
    assert(!leased);
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        std::swap(map_store, w.map);
    }
    for (int i = 0; i < SERVER_SLOTS; i++) {
        saved[i] = players[i];
        players[i] = table[i];
    }
    // No server slot is "the local player": its own-model offsets and view
    // smoothing must not apply to anyone the bots look at.
    local_id = local_player_id;
    local_player_id = PLAYERS_MAX - 1;
    leased = true;
}

BotLease::~BotLease() {
    leased = false;
    local_player_id = local_id;
    for (int i = 0; i < SERVER_SLOTS; i++)
        players[i] = saved[i];
    std::unique_lock<std::shared_mutex> write(map_lock);
    std::swap(map_store, world->map);
}

const voxel_map& bot_world_map() {
    assert(leased);
    return map_store;
}

void bot_world_move(int slot, Player& body, float now) {
    assert(leased && slot >= 0 && slot < SERVER_SLOTS);
    players[slot] = body;
    player_move(slot, now);
    body = players[slot];
    player_sounds.count = 0;   // nobody listens on the server
}

bool bot_world_clear(glm::vec3 from, glm::vec3 to) {
    assert(leased);
    // The walk ends on the cell of origin + direction x its length: scaled so,
    // it stops at `to` and reports only blocks in between.
    const glm::vec3 dir = (to - from) / RAY_CAST_LENGTH;
    return !ray_cast_blocks(1, from, dir).found;
}

void bot_world_shot(hitscan_result& out, int shooter, glm::vec3 eye, glm::vec3 dir, float range, float now) {
    assert(leased);
    hitscan_at(out, shooter, eye, dir, range, now);
}

ray_cast_result bot_world_ray(int mode, glm::vec3 origin, glm::vec3 dir) {
    assert(leased);
    return ray_cast_blocks(mode, origin, dir);
}

glm::vec3 bot_eye(int slot) {
    assert(leased);
    glm::vec3 eye;
    camera_player_eye(slot, eye);
    return eye;
}

glm::vec3 bot_render_point(const float wire[3]) { return {wire[0], 63.0f - wire[2], wire[1]}; }

void bot_wire_point(glm::vec3 render, float wire[3]) {
    wire[0] = render.x;
    wire[1] = render.z;
    wire[2] = 63.0f - render.y;
}

glm::vec3 bot_render_dir(const float wire[3]) { return {wire[0], -wire[2], wire[1]}; }

void bot_wire_dir(glm::vec3 render, float wire[3]) {
    wire[0] = render.x;
    wire[1] = render.z;
    wire[2] = -render.y;
}
