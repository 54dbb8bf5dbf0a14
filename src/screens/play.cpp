// The client's part in the shared simulation. See play.h.
#include "screens/play.h"

#include "core/config.h"
#include "network/handlers.h"
#include "platform/window.h"
#include "screens/chat.h"
#include "sim/weapon.h"
#include "view/camera.h"
#include "view/effects.h"
#include "view/sound.h"
#include "world/world.h"

#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

// Dereferenced without a test, so play_attach must have run before any tick, input or shot.
player_table* g_players = nullptr;  // the client's players, handed over by play_attach
camera_state* g_camera = nullptr;  // the camera, handed over by play_attach_camera

constexpr int MAP_TOP = MAP_DEPTH - 1;  // wire z of the bottom layer: z = 63 - height

bool key_held(int action) { return window_key_down(action); }
bool primary(const Player& p) { return (p.weapon_input & WEAPON_INPUT_PRIMARY) != 0; }

// A float that may have come from the wire, fit for arithmetic and conversions.
float held(float v) { return std::isfinite(v) ? std::clamp(v, -WEAPON_COORD_LIMIT, WEAPON_COORD_LIMIT) : 0.0f; }

void chips(const hitscan_cell& c) {
    // A cell's y is its second map axis, while effects take the vertical in the middle: hence the
    // order x, height, y. The 0.5 moves the point from the cell's corner to its centre.
    particle_chips(world_color_at(c.x, c.height, c.y), static_cast<float>(c.x) + 0.5f,
                   static_cast<float>(c.height) + 0.5f, static_cast<float>(c.y) + 0.5f);
}

void play_at(const sound& s, int player, float x, float y, float z) {
    if (sound_on())
        sound_create(false, s, player, x, y, z);
}

void hit_ground(const hitscan_cell& c) {
    play_at(sound_get(sound_id::HITGROUND), -1, static_cast<float>(c.x) + 0.5f, static_cast<float>(c.height) + 0.5f,
            static_cast<float>(c.y) + 0.5f);
}

// Blood where the part was struck: the head a block above the display point,
// the legs one below.
void blood(const Player& struck, uint8_t part) {
    // A part not listed below keeps 0, which puts the blood at the display point itself.
    float h = 0.0f;
    if (part == HIT_HEAD)
        h = 1.0f;
    else if (part == HIT_ARMS)
        h = 0.25f;
    else if (part == HIT_LEGS)
        h = -1.0f;
    particle_burst(PLAY_BLOOD, held(struck.display_pos[0]), held(struck.display_pos[1]) + h,
                   held(struck.display_pos[2]), PLAY_BLOOD_SPEED, PLAY_BLOOD_SIZE);
}

// The range test lets callers index the player table with player_id directly.
bool struck_player(const hitscan_result& r) {
    return r.kind == HIT_PLAYER && r.player_id >= 0 && r.player_id < PLAYERS_MAX;
}

void tracer_from(uint8_t weapon, const glm::vec3& eye, const float d[3], const Player& shooter) {
    // The shooter's own velocity is added to the tracer's, each component passed through held so
    // that a non-finite one counts as 0.
    tracer_spawn(weapon, eye.x, eye.y, eye.z, d[0] * PLAY_TRACER_SPEED + held(shooter.velocity[0]),
                 d[1] * PLAY_TRACER_SPEED + held(shooter.velocity[1]),
                 d[2] * PLAY_TRACER_SPEED + held(shooter.velocity[2]));
}

// One pellet of the local gun.
void local_pellet(const sim_world& w, Player& me, const weapon_stats& s, const glm::vec3& eye, float now) {
    float d[3];
    hitscan_result r;
    weapon_pellet(w, me, w.local, eye, now, g_players->spread, d, r);
    // The trigger state goes out before any hit of this pellet. Once recorded as sent it matches
    // again, so the shot's other pellets do not repeat it.
    if (me.weapon_input != g_players->local.weapon_input_sent) {
        handlers_send_weapon_input(me.weapon_input);
        g_players->local.weapon_input_sent = me.weapon_input;  // also offline: the state sender must not repeat it
    }
    // The server checks each hit against the view it was told last.
    handlers_send_orientation();
    if (r.kind == HIT_BLOCK) {
        const hitscan_cell c = weapon_block_of(r);
        // The bottom layer, height 0, takes neither damage nor chips.
        if (c.height != 0) {
            // True means the collected damage has broken the block, and the server is asked to
            // remove it; otherwise the hit only shows chips. Height 10 is sent as z = 53.
            if (damaged_block_hit(c.x, c.height, c.y, s.block_damage, now))
                handlers_send_block_action(1, c.x, c.y, MAP_TOP - c.height);  // the removal brings its own debris
            else
                chips(c);
        }
    } else if (struck_player(r)) {
        const Player& struck = w.players[r.player_id];
        play_at(r.part == HIT_HEAD ? sound_get(sound_id::WHACK) : sound_get(sound_id::HITPLAYER), r.player_id, struck.pos[0], struck.pos[1],
                struck.pos[2]);
        blood(struck, r.part);
        // Only the hit is reported; the struck player's health is not touched here.
        handlers_send_hit(static_cast<uint8_t>(r.player_id), r.part);
    }
    // Reached for a miss too, so each pellet leaves a tracer.
    tracer_from(me.weapon, eye, d, me);
}

void reload_step(uint8_t weapon, float now) {
    switch (weapon_reload_step(g_players->local.gun, weapon, now)) {
    case weapon_reload_step_result::SHELL:
        sound_create_local(sound_get(sound_id::SHOTGUNRELOAD));
        break;
    case weapon_reload_step_result::LAST_SHELL:
        sound_create_local(sound_get(sound_id::COCK));
        break;
    case weapon_reload_step_result::NONE:
    case weapon_reload_step_result::LOADED:
        break;
    }
}

void place_block(const sim_world& w, Player& me, float now) {
    const ray_cast_result t = camera_block_target(w.map);
    if (!t.found || !weapon_can_place(t.cell, g_camera->position.x, g_camera->position.y, g_camera->position.z))
        return;
    // Starts the wait that play_tools_update enforces before the next block.
    me.tool_use_time = now;
    // Taken off at once, before the server's echo. The caller has checked that the count is above
    // zero, so it cannot wrap.
    g_players->local.blocks--;
    handlers_send_block_action(0, t.cell.x, t.cell.y, MAP_TOP - t.cell.height);  // the block appears with the echo
}

// Runs for each player's spade: sounds and debris are shown for all, but only the local player's
// blows send packets or change the block count.
void spade_dig(const sim_world& w, Player& p, int id, const hitscan_result& r, float now) {
    const bool local = id == w.local;
    if (r.kind == HIT_BLOCK) {
        const hitscan_cell c = weapon_block_of(r);
        hit_ground(c);
        // The test of local comes first, so another player's dig does not add to the damage
        // recorded here and just shows chips.
        if (local && damaged_block_hit(c.x, c.height, c.y, DAMAGE_SPADE, now)) {
            handlers_send_block_action(1, c.x, c.y, MAP_TOP - c.height);
            // A dug block is gained up to a limit of 50: 30 becomes 31, while 50 is first cut to
            // 49 and stays 50.
            g_players->local.blocks = static_cast<uint8_t>(std::min<int>(g_players->local.blocks, 49) + 1);
        } else {
            chips(c);
        }
    } else if (struck_player(r)) {
        sound_create_player(sound_get(sound_id::WHACK), p, id);
        blood(w.players[r.player_id], r.part);
        if (local)
            handlers_send_hit(static_cast<uint8_t>(r.player_id), 4);
    } else {
        sound_create_player(sound_get(sound_id::WOOSH), p, id);
    }
}

void spade_heavy(const sim_world& w, Player& p, int id, const hitscan_result& r) {
    const hitscan_cell c = weapon_block_of(r);
    // The two lowest layers, heights 0 and 1, count as a miss. The cell was computed before the
    // kind was known, and it is used only once the kind is a block.
    if (r.kind == HIT_BLOCK && c.height > 1) {
        hit_ground(c);
        if (id == w.local)
            handlers_send_block_action(2, c.x, c.y, MAP_TOP - c.height);
    } else {
        sound_create_player(sound_get(sound_id::WOOSH), p, id);
    }
}

}  // namespace

// ---- the fixed tick --------------------------------------------------------------------------

void play_tick(float now, player_sound_list& sounds) {
    sim_world w = camera_sim_world();
    {
        // One read lock for the whole tick rather than one per query: the
        // locking was most of a tick's cost, and every body of the tick now
        // moves on the same store. Nothing in the tick locks anything else.
        std::shared_lock<std::shared_mutex> read(map_lock);
        // The lock is already held here, and taking a shared_mutex again on the same thread is
        // undefined, so the queries are given none. Map queries through w must stay inside this
        // scope.
        w.map.lock = nullptr;
        player_physics_tick_at(w, now, &sounds);
    }
    // The first-person view model rides on the body the mover just placed.
    const Player& me = w.players[w.local];
    // A dead or disconnected player keeps the last height.
    if (me.connected && me.alive)
        g_players->local.view_height = me.display_pos[1];
}

// ---- the local player ---------------------------------------------------------------------------

player_controls play_controls_read(bool primary, bool secondary) {
    player_controls c{};
    c.forward = key_held(WINDOW_ACTION_FORWARD);
    c.backward = key_held(WINDOW_ACTION_BACKWARD);
    c.left = key_held(WINDOW_ACTION_LEFT);
    c.right = key_held(WINDOW_ACTION_RIGHT);
    c.jump = key_held(WINDOW_ACTION_JUMP);
    c.crouch = key_held(WINDOW_ACTION_CROUCH);
    c.sneak = key_held(WINDOW_ACTION_SNEAK);
    c.sprint = key_held(WINDOW_ACTION_SPRINT);
    c.primary = primary;
    c.secondary = secondary;
    c.typing = chat_typing();
    c.hold_sights = settings.hold_down_sights;
    // The look direction comes from the camera's angles, not from the player's stored orientation.
    const glm::vec3 look = camera_direction(g_camera->yaw, g_camera->pitch);
    c.look[0] = look.x, c.look[1] = look.y, c.look[2] = look.z;
    return c;
}

void play_local_input(float dt, bool primary, bool secondary) {
    const sim_world w = camera_sim_world();
    player_local_input_at(w, w.local, g_players->local, dt, window_time(), play_controls_read(primary, secondary));
}

// Fires one shot without checking readiness or using up ammunition: play_tools_update tests
// weapon_gun_ready before the call and runs weapon_gun_shot after it. The weapon number is checked
// first because it selects the stats.
void play_fire_local(float now) {
    const sim_world w = camera_sim_world();
    Player& me = w.players[w.local];
    if (me.weapon >= WEAPON_COUNT)
        return;  // an unknown weapon fires nothing
    const weapon_stats& s = weapon_stats_of(me.weapon);
    // Computed once, so all pellets of the shot leave from the same point.
    const glm::vec3 eye = weapon_eye(me);
    for (int i = 0; i < s.pellets; i++)
        local_pellet(w, me, s, eye, now);
    // Recoil turns the camera, so it follows the loop: the pellets and the orientation sent with
    // them belong to the view before the kick.
    weapon_recoil(me, now, &g_camera->yaw, &g_camera->pitch);
    if (sound_on())
        sound_create(true, *sound_weapon_shot(me.weapon), -1, me.pos[0], me.pos[1], me.pos[2]);
    casing_spawn(me.weapon, me.casing_pos, me.casing_dir, me.orientation);
}

void play_grenade_throw(float fuse, float now) {
    // A non-finite fuse becomes 0, and others are limited to 0 through WEAPON_GRENADE_FUSE. The
    // clamp alone would let a NaN through.
    const PacketGrenade g = handlers_local_grenade(std::isfinite(fuse) ? std::clamp(fuse, 0.0f, WEAPON_GRENADE_FUSE) : 0.0f);
    handlers_send_grenade(g);
    // Offline too: the grenade lives in the local list whatever the server says.
    const handlers_grenade local = handlers_grenade_in(g, now);
    grenade_add(local.team, local.fuse, local.throw_time, local.pos, local.velocity);
}

void play_tools_update(float now, bool menu_open) {
    const sim_world w = camera_sim_world();
    Player& me = w.players[w.local];
    // The raise ends in every camera mode; everything after the mode test below is for first
    // person only.
    if (me.tool_raising && now - me.tool_up_time >= WEAPON_RAISE_SECONDS)
        me.tool_raising = 0;
    if (g_camera->mode != CAMERA_FIRST_PERSON)
        return;

    player_gun& gun = g_players->local.gun;
    // Remembered before the reload step, so a reload that finishes during this call still holds
    // back fire until the next one.
    const bool reloading = gun.reloading;
    if (reloading) {
        reload_step(me.weapon, now);
        if (me.held_tool == TOOL_GUN) {  // the gun stays lowered while it reloads
            // Both times are renewed on each call, so the raise starts counting only from the last
            // call of the reload, and the gun comes up over WEAPON_RAISE_SECONDS after it.
            me.tool_down_time = now;
            me.tool_up_time = now;
            me.tool_raising = 1;
        }
    }

    if (!reloading && !menu_open && primary(me) && me.held_tool == TOOL_GUN &&
        weapon_gun_ready(gun, me.weapon, me.tool_down_time, now)) {
        play_fire_local(now);
        weapon_gun_shot(gun, now);
    }

    // Holding the button places blocks at least WEAPON_RAISE_SECONDS apart. When place_block finds
    // no valid cell it leaves tool_use_time alone, so the next call tries again at once.
    if (primary(me) && me.held_tool == TOOL_BLOCK && now - me.tool_use_time >= WEAPON_RAISE_SECONDS &&
        g_players->local.blocks > 0)
        place_block(w, me, now);

    if (primary(me) && me.held_tool == TOOL_GRENADE && now - me.primary_time > WEAPON_GRENADE_FUSE) {
        // Held too long: it goes off in the hand, and the next one is pulled.
        if (g_players->local.grenades > 0)
            g_players->local.grenades--;
        play_grenade_throw(0.0f, now);
        // Restarts the hold; without it the condition would stay true and throw another grenade on
        // the next call.
        me.primary_time = now;
    }
}

// ---- every player -------------------------------------------------------------------------------

void play_spade(Player& p, int id, float now) {
    // The id indexes the player table below, so an invalid one leaves before any lookup.
    if (id < 0 || id >= PLAYERS_MAX)
        return;
    const sim_world w = camera_sim_world();
    glm::vec3 eye;
    camera_player_eye(id, eye);
    const float* o = w.players[id].orientation;
    // The local player digs where the camera looks now; others dig along the orientation held in
    // the table.
    const glm::vec3 dir = id == w.local ? camera_direction(g_camera->yaw, g_camera->pitch) : glm::vec3(o[0], o[1], o[2]);
    const spade_blows b = spade_step(w, p, id, eye, dir, now);
    // The two blows are tested separately, so one call can handle both.
    if (b.dig)
        spade_dig(w, p, id, b.dig_hit, now);
    if (b.heavy_landed)
        spade_heavy(w, p, id, b.heavy_hit);
}

// Shows another player's shot with effects only: unlike local_pellet it sends no packets and
// records no block damage. Nothing is played or drawn when weapon_fire_remote reports no shot.
void play_fire_remote(Player& p, int id, float now) {
    const sim_world w = camera_sim_world();
    weapon_shot shot;
    if (!weapon_fire_remote(w, p, id, now, g_players->spread, shot))
        return;
    sound_create_player(*sound_weapon_shot(p.weapon), p, id);
    tracer_from(p.weapon, shot.eye, shot.dir, p);
    casing_spawn(p.weapon, p.casing_pos, p.casing_dir, p.orientation);
    if (shot.hit.kind == HIT_BLOCK) {
        chips(weapon_block_of(shot.hit));
    } else if (struck_player(shot.hit)) {
        Player& struck = w.players[shot.hit.player_id];
        // The hit sound is tied to the struck player, whereas the shot's sound above belongs to
        // the shooter.
        sound_create_player(shot.hit.part == HIT_HEAD ? sound_get(sound_id::WHACK) : sound_get(sound_id::HITPLAYER), struck, shot.hit.player_id);
        blood(struck, shot.hit.part);
    }
}

// Keeps the address, not a copy, so the table must outlive every later call here; the same holds
// for the camera below.
void play_attach(player_table& players) { g_players = &players; }

void play_attach_camera(camera_state& camera) { g_camera = &camera; }
