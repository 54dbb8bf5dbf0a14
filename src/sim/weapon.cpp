// Tools and guns. See weapon.h.
#include "sim/weapon.h"

#include "view/camera.h"
#include "view/effects.h"
#include "sim/hitscan.h"
#include "world/map.h"
#include "network/handlers.h"
#include "view/sound.h"
#include "world/world.h"

#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

uint32_t weapon_spread_state = WEAPON_SPREAD_SEED;

namespace {

constexpr int MAP_TOP = MAP_DEPTH - 1;  // wire z of the bottom layer: z = 63 - height
constexpr uint8_t BUTTONS = WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
constexpr float CAMERA_PITCH_MIN = 0.005f;
constexpr float CAMERA_PITCH_MAX = 3.14f;

bool crouched(const Player& p) { return (p.input_keys & INPUT_CROUCH) != 0; }
bool scoped(const Player& p) { return (p.weapon_input & WEAPON_INPUT_SECONDARY) != 0; }
bool primary(const Player& p) { return (p.weapon_input & WEAPON_INPUT_PRIMARY) != 0; }

// A float that may have come from the wire, fit for arithmetic and conversions.
float held(float v) { return std::isfinite(v) ? std::clamp(v, -WEAPON_COORD_LIMIT, WEAPON_COORD_LIMIT) : 0.0f; }
int cell_of(float v) { return static_cast<int>(std::floor(held(v))); }

glm::vec3 eye_of(const Player& p) {
    return {held(p.display_pos[0]), held(p.display_pos[1]) + (crouched(p) ? WEAPON_EYE_CROUCHED : WEAPON_EYE),
            held(p.display_pos[2])};
}

// The hit-scan reports a block by its cell corner (x, height, y).
hitscan_cell block_of(const hitscan_result& r) { return {cell_of(r.pos[0]), cell_of(r.pos[2]), cell_of(r.pos[1])}; }

void chips(const hitscan_cell& c) {
    particle_chips(world_color_at(c.x, c.height, c.y), static_cast<float>(c.x) + 0.5f,
                   static_cast<float>(c.height) + 0.5f, static_cast<float>(c.y) + 0.5f);
}

void play_at(const sound& s, int player, float x, float y, float z) {
    if (sound_enabled)
        sound_create(false, s, player, x, y, z);
}

// Blood where the part was struck: the head a block above the display point,
// the legs one below.
void blood(const Player& struck, uint8_t part) {
    float h = 0.0f;
    if (part == HIT_HEAD)
        h = 1.0f;
    else if (part == HIT_ARMS)
        h = 0.25f;
    else if (part == HIT_LEGS)
        h = -1.0f;
    particle_burst(WEAPON_BLOOD, held(struck.display_pos[0]), held(struck.display_pos[1]) + h,
                   held(struck.display_pos[2]), WEAPON_BLOOD_SPEED, WEAPON_BLOOD_SIZE);
}

bool struck_player(const hitscan_result& r) {
    return r.kind == HIT_PLAYER && r.player_id >= 0 && r.player_id < PLAYERS_MAX;
}

void tracer_from(uint8_t weapon, const glm::vec3& eye, const float d[3], const Player& shooter) {
    tracer_spawn(weapon, eye.x, eye.y, eye.z, d[0] * WEAPON_TRACER_SPEED + held(shooter.velocity[0]),
                 d[1] * WEAPON_TRACER_SPEED + held(shooter.velocity[1]),
                 d[2] * WEAPON_TRACER_SPEED + held(shooter.velocity[2]));
}

// One pellet of the local gun.
void local_pellet(Player& me, const weapon_stats& w, const glm::vec3& eye, float now) {
    float d[3] = {held(me.orientation[0]), held(me.orientation[1]), held(me.orientation[2])};
    weapon_spread(me, d);
    hitscan_result r;
    hitscan_at(r, local_player_id, eye, glm::vec3(d[0], d[1], d[2]), WEAPON_RANGE, now);
    if (me.weapon_input != weapon_input_sent) {
        handlers_send_weapon_input(me.weapon_input);
        weapon_input_sent = me.weapon_input;  // also offline: the state sender must not repeat it
    }
    // The server checks each hit against the view it was told last.
    handlers_send_orientation();
    if (r.kind == HIT_BLOCK) {
        const hitscan_cell c = block_of(r);
        if (c.height != 0) {
            if (damaged_block_hit(c.x, c.height, c.y, w.block_damage, now))
                handlers_send_block_action(1, c.x, c.y, MAP_TOP - c.height);  // the removal brings its own debris
            else
                chips(c);
        }
    } else if (struck_player(r)) {
        const Player& struck = players[r.player_id];
        play_at(r.part == HIT_HEAD ? sound_whack : sound_hitplayer, r.player_id, struck.pos[0], struck.pos[1],
                struck.pos[2]);
        blood(struck, r.part);
        handlers_send_hit(static_cast<uint8_t>(r.player_id), r.part);
    }
    tracer_from(me.weapon, eye, d, me);
}

void reload_step(Player& me, float now) {
    const weapon_stats& w = weapon_stats_of(me.weapon);
    if (me.weapon >= WEAPON_COUNT) {
        if (now - reload_time >= w.reload)
            reload_active = false;
        return;
    }
    if (w.shells) {
        if (now - reload_time < WEAPON_SHELL_SECONDS)
            return;
        // Only a shell that exists moves into a magazine that has room: the
        // server's answer may already have filled it or emptied the reserve.
        if (local_clip < w.magazine && local_reserve > 0) {
            local_reserve--;
            local_clip++;
        }
        if (local_clip < w.magazine && local_reserve > 0) {
            reload_time = now;
            sound_create_local(sound_shotgunreload);
        } else {
            reload_active = false;
            sound_create_local(sound_cock);
        }
        return;
    }
    const int n = std::max(0, std::min({static_cast<int>(local_reserve), w.magazine, w.magazine - local_clip}));
    if (now - reload_time >= w.reload) {
        local_clip = static_cast<uint8_t>(local_clip + n);
        local_reserve = static_cast<uint8_t>(local_reserve - n);
        reload_active = false;
    }
}

void place_block(Player& me, float now) {
    const ray_cast_result t = camera_block_target();
    if (!t.found || !weapon_can_place(t.cell, camera_position.x, camera_position.y, camera_position.z))
        return;
    me.tool_use_time = now;
    local_blocks--;
    handlers_send_block_action(0, t.cell.x, t.cell.y, MAP_TOP - t.cell.height);  // the block appears with the echo
}

void spade_dig(Player& p, int id, float now) {
    hitscan_result r;
    hitscan_from_player_at(r, id, WEAPON_SPADE_RANGE, now);
    const bool local = id == local_player_id;
    if (r.kind == HIT_BLOCK && block_of(r).height == 0)
        r.kind = HIT_NOTHING;
    if (r.kind == HIT_BLOCK) {
        const hitscan_cell c = block_of(r);
        play_at(sound_hitground, -1, static_cast<float>(c.x) + 0.5f, static_cast<float>(c.height) + 0.5f,
                static_cast<float>(c.y) + 0.5f);
        if (local && damaged_block_hit(c.x, c.height, c.y, DAMAGE_SPADE, now)) {
            handlers_send_block_action(1, c.x, c.y, MAP_TOP - c.height);
            local_blocks = static_cast<uint8_t>(std::min<int>(local_blocks, 49) + 1);
        } else {
            chips(c);
        }
    } else if (struck_player(r)) {
        sound_create_player(sound_whack, p, id);
        blood(players[r.player_id], r.part);
        if (local)
            handlers_send_hit(static_cast<uint8_t>(r.player_id), 4);
    } else {
        sound_create_player(sound_woosh, p, id);
    }
    p.spade_hit[0] = 1;
    p.spade_hit[1] = 1;
    p.spade_time = now;
}

void spade_heavy(Player& p, int id, float now) {
    if (p.spade_hit[0]) {
        hitscan_result r;
        hitscan_from_player_at(r, id, WEAPON_SPADE_RANGE, now);
        const hitscan_cell c = block_of(r);
        if (r.kind == HIT_BLOCK && c.height > 1) {
            play_at(sound_hitground, -1, static_cast<float>(c.x) + 0.5f, static_cast<float>(c.height) + 0.5f,
                    static_cast<float>(c.y) + 0.5f);
            if (id == local_player_id)
                handlers_send_block_action(2, c.x, c.y, MAP_TOP - c.height);
        } else {
            sound_create_player(sound_woosh, p, id);
        }
    }
    // A first press only arms the swing; the blow lands a second later.
    p.spade_hit[0] = 1;
    p.spade_hit[1] = 2;
    p.spade_time = now;
}

}  // namespace

const sound* weapon_shot_sound(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &sound_semishoot;
    case WEAPON_SMG: return &sound_smgshoot;
    case WEAPON_SHOTGUN: return &sound_shotgunshoot;
    default: return nullptr;
    }
}

const sound* weapon_reload_sound(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &sound_semireload;
    case WEAPON_SMG: return &sound_smgreload;
    case WEAPON_SHOTGUN: return &sound_shotgunreload;
    default: return nullptr;
    }
}

// ---- spread ------------------------------------------------------------------------------

int weapon_spread_draw() {
    weapon_spread_state = weapon_spread_state * 214013u + 2531011u;
    return static_cast<int>((weapon_spread_state >> 16) & 0x7FFF);
}

void weapon_spread(const Player& p, float dir[3]) {
    weapon_spread_with(p, dir, [](void*) { return weapon_spread_draw(); }, nullptr);
}

void weapon_spread_with(const Player& p, float dir[3], int (*draw)(void* state), void* state) {
    const float a = weapon_stats_of(p.weapon).spread;
    for (int k = 0; k < 3; k++) {
        const int r1 = draw(state);
        const int r2 = draw(state);
        float add = a * static_cast<float>(r1 - r2) / 16383.0f;
        if (scoped(p))
            add *= 0.5f;
        if (crouched(p) && p.weapon != WEAPON_SHOTGUN)
            add *= 0.5f;
        dir[k] += add;
    }
}

// ---- start-up and the switch ----------------------------------------------------------

void weapon_local_defaults() {
    const weapon_stats& w = weapon_stats_of(players[local_player_id].weapon);
    local_clip = static_cast<uint8_t>(w.magazine);
    local_reserve = static_cast<uint8_t>(w.reserve);
    reload_active = false;
}

void tool_switch_start(Player& p, float now, bool primary_held, bool secondary_held) {
    if (primary_held)
        p.primary_time = now + WEAPON_SWITCH_HOLD;
    if (secondary_held)
        p.secondary_time = now + WEAPON_SWITCH_HOLD;
    p.tool_down_time = now;
    p.tool_up_time = now;
    p.tool_raising = 1;
    p.tool_use_time = now + WEAPON_SWITCH_DOWN;
}

bool weapon_switch_followup(Player& p, float now, bool primary_held, bool secondary_held) {
    if (!(now - p.tool_down_time < WEAPON_SWITCH_DOWN))
        return false;
    p.tool_use_time = now;
    if (primary_held)
        p.primary_time = now + WEAPON_FOLLOWUP_HOLD;
    if (secondary_held)
        p.secondary_time = now + WEAPON_FOLLOWUP_HOLD;
    return true;
}

// ---- the local player --------------------------------------------------------------------

bool weapon_target_in_reach(const hitscan_cell& t, float camera_x, float camera_y, float camera_z) {
    if (t.height <= 1)
        return false;
    const float dx = static_cast<float>(t.x) - camera_x;
    const float dy = static_cast<float>(t.height) - camera_y;
    const float dz = static_cast<float>(t.y) - camera_z;
    return dx * dx + dy * dy + dz * dz < WEAPON_PLACE_REACH_SQ;
}

bool weapon_can_place(const hitscan_cell& t, float camera_x, float camera_y, float camera_z) {
    if (!weapon_target_in_reach(t, camera_x, camera_y, camera_z))
        return false;
    // A block in the camera's own cell, or the one its body stands in below,
    // would trap the player.
    const int cx = static_cast<int>(held(camera_x)), ch = static_cast<int>(held(camera_y));
    const int cz = static_cast<int>(held(camera_z));
    return !(t.x == cx && t.y == cz && (t.height == ch || t.height == ch - 1));
}

void weapon_recoil(const Player& p, float now, float* yaw, float* pitch) {
    const weapon_stats& w = weapon_stats_of(p.weapon);
    float v = w.recoil_up;
    float h = w.recoil_side;
    // The sideways kick follows the clock's milliseconds modulo 1024. Taken in
    // doubles with fmod, it stays defined however long the program has run
    // (an int of milliseconds overflows after 24.8 days).
    double ms = std::isfinite(now) ? std::trunc(static_cast<double>(now) * 1000.0) : 0.0;
    ms = std::fmod(ms, 1024.0);
    if (ms < 0.0)
        ms += 1024.0;
    const int phase = static_cast<int>(ms);
    h *= static_cast<float>((phase & 0x1FF) - 255.5);
    if ((phase & 0x200) == 0)
        h = -h;
    if ((p.input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)) && !scoped(p)) {
        v *= 2.0f;
        h *= 2.0f;
    }
    if (p.airborne) {
        v *= 2.0f;
        h *= 2.0f;
    } else if (crouched(p)) {
        v *= 0.5f;
        h *= 0.5f;
    }
    const float oy = held(p.orientation[1]);
    *yaw += std::sqrt(std::max(0.0f, 1.0f - oy * oy * oy * oy)) * h;
    *pitch = std::clamp(*pitch - v, CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
    if (*yaw > CAMERA_YAW_WRAP)
        *yaw -= CAMERA_YAW_WRAP;
    if (*yaw < 0.0f)
        *yaw += CAMERA_YAW_WRAP;
}

void weapon_fire_local(float now) {
    Player& me = players[local_player_id];
    if (me.weapon >= WEAPON_COUNT)
        return;  // an unknown weapon fires nothing
    const weapon_stats& w = weapon_stats_of(me.weapon);
    const glm::vec3 eye = eye_of(me);
    for (int i = 0; i < w.pellets; i++)
        local_pellet(me, w, eye, now);
    weapon_recoil(me, now, &camera_yaw, &camera_pitch);
    if (sound_enabled)
        sound_create(true, *weapon_shot_sound(me.weapon), -1, me.pos[0], me.pos[1], me.pos[2]);
    casing_spawn(me.weapon, me.casing_pos, me.casing_dir, me.orientation);
}

void weapon_grenade_throw(float fuse, float now) {
    const PacketGrenade g = handlers_local_grenade(std::isfinite(fuse) ? std::clamp(fuse, 0.0f, WEAPON_GRENADE_FUSE) : 0.0f);
    handlers_send_grenade(g);
    // Offline too: the grenade lives in the local list whatever the server says.
    const handlers_grenade local = handlers_grenade_in(g, now);
    grenade_add(local.team, local.fuse, local.throw_time, local.pos, local.velocity);
}

void weapons_local_update(float now, bool menu_open) {
    Player& me = players[local_player_id];
    if (me.tool_raising && now - me.tool_up_time >= WEAPON_RAISE_SECONDS)
        me.tool_raising = 0;
    if (camera_mode != CAMERA_FIRST_PERSON)
        return;

    const bool reloading = reload_active;
    if (reloading) {
        reload_step(me, now);
        if (me.held_tool == TOOL_GUN) {  // the gun stays lowered while it reloads
            me.tool_down_time = now;
            me.tool_up_time = now;
            me.tool_raising = 1;
        }
    }

    if (!reloading && !menu_open && now - me.tool_down_time >= WEAPON_RAISE_SECONDS && primary(me) &&
        me.held_tool == TOOL_GUN && local_clip > 0 && now - last_shot_time >= weapon_stats_of(me.weapon).delay) {
        weapon_fire_local(now);
        if (local_clip > 0)
            local_clip--;
        last_shot_time = now;
    }

    if (primary(me) && me.held_tool == TOOL_BLOCK && now - me.tool_use_time >= WEAPON_RAISE_SECONDS && local_blocks > 0)
        place_block(me, now);

    if (primary(me) && me.held_tool == TOOL_GRENADE && now - me.primary_time > WEAPON_GRENADE_FUSE) {
        // Held too long: it goes off in the hand, and the next one is pulled.
        if (local_grenades > 0)
            local_grenades--;
        weapon_grenade_throw(0.0f, now);
        me.primary_time = now;
    }
}

// ---- every player ---------------------------------------------------------------------------

void spade_update(Player& p, int id, float now) {
    if (id < 0 || id >= PLAYERS_MAX)
        return;
    if (!(p.weapon_input & BUTTONS)) {
        p.spade_hit[0] = 0;
        if (p.spade_hit[1] == 1)
            p.spade_hit[1] = 0;
        else if (p.spade_hit[1] == 2)
            p.spade_time = 0.0f;
        return;
    }
    if (!p.alive || p.held_tool != TOOL_SPADE || now - p.tool_use_time < WEAPON_RAISE_SECONDS)
        return;
    if (primary(p) && now - p.spade_time > WEAPON_DIG_INTERVAL)
        spade_dig(p, id, now);
    if (scoped(p) && now - p.spade_time > WEAPON_HEAVY_INTERVAL)
        spade_heavy(p, id, now);
}

void weapon_fire_remote(Player& p, int id, float now) {
    if (id < 0 || id >= PLAYERS_MAX || id == local_player_id || p.weapon >= WEAPON_COUNT)
        return;
    const weapon_stats& w = weapon_stats_of(p.weapon);
    if (!p.alive || p.held_tool != TOOL_GUN || !primary(p) || !(now - p.shot_time > w.delay) || p.ammo <= 0)
        return;
    p.ammo--;
    sound_create_player(*weapon_shot_sound(p.weapon), p, id);
    float d[3] = {held(p.orientation[0]), held(p.orientation[1]), held(p.orientation[2])};
    weapon_spread(p, d);
    const glm::vec3 eye = eye_of(p);
    hitscan_result r;
    hitscan_at(r, id, eye, glm::vec3(d[0], d[1], d[2]), WEAPON_RANGE, now);
    tracer_from(p.weapon, eye, d, p);
    casing_spawn(p.weapon, p.casing_pos, p.casing_dir, p.orientation);
    if (r.kind == HIT_BLOCK) {
        chips(block_of(r));
    } else if (struck_player(r)) {
        Player& struck = players[r.player_id];
        sound_create_player(r.part == HIT_HEAD ? sound_whack : sound_hitplayer, struck, r.player_id);
        blood(struck, r.part);
    }
    p.shot_time = now;
}
