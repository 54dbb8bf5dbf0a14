#include "sim/player_physics.h"

#include "sim/weapon.h"

#include <cmath>
#include <iterator>

namespace {

// The shared movement numbers. They are written out as the single-precision
// values every peer uses, not recomputed, so that remote players simulated here
// walk the same path as on the server.
constexpr float ACCEL_AIR = 0.0016666668f;
constexpr float ACCEL_CROUCH = 0.0050000004f;
constexpr float ACCEL_SNEAK = 0.008333334f;  // also a scoped gun
constexpr float ACCEL_SPRINT = 0.021666666f;
constexpr float ACCEL_WALK = 0.016666668f;
constexpr float ACCEL_AIR_DIAGONAL = 0.0011785114f;  // the same divided by sqrt 2
constexpr float ACCEL_CROUCH_DIAGONAL = 0.003535534f;
constexpr float ACCEL_SNEAK_DIAGONAL = 0.0058925566f;
constexpr float ACCEL_SPRINT_DIAGONAL = 0.015320647f;
constexpr float ACCEL_WALK_DIAGONAL = 0.011785113f;
constexpr float GRAVITY = 0.016666668f;
constexpr float FALL_DRAG = 1.0166667f;
constexpr float FRICTION_WADE = 1.1f;
constexpr float FRICTION_AIR = 1.0166667f;
constexpr float FRICTION_GROUND = 1.0666667f;
constexpr float JUMP_SPEED = -0.36f;      // map z grows downward
constexpr float MOVE_SCALE = 0.53333336f;  // 32 / 60: velocity units per tick
constexpr float HALF_WIDTH = 0.45f;
constexpr float PROBE_STEP = 0.9f;
constexpr float PROBE_LOWEST = -1.36f;
constexpr float STEP_UP_PROBES[4] = {0.35f, -0.55f, -1.45f, -2.35f};
constexpr float STEP_UP_MAX_LOOK_DOWN = 0.5f;  // map oz: looking further down never climbs
constexpr float CLIMB_VIEW_RISE = 0.25f;       // seconds the view takes to follow a step-up
constexpr float LAND_FALL_SPEED = 0.24f;
constexpr float HURT_FALL_SPEED = 0.58f;
constexpr float WADE_DEPTH = 61.0f;  // map z below which a standing body is in the water layer
constexpr float FOOTSTEP_INTERVAL = 0.5f;
constexpr float FOOTSTEP_INTERVAL_SPRINT = 0.3846154f;
constexpr float FOOTSTEP_MIN_SPEED_SQ = 0.015625f;
constexpr float CROUCH_DROP = 0.9f;
constexpr float BODY_BOUNCE = 0.36f;
constexpr float BODY_HALF[3] = {0.35f, 0.075f, 0.35f};
constexpr float TOOL_RAISE_AFTER_SPRINT = 0.4f;
constexpr float LOCAL_VIEW_SMOOTH = 0.7f;   // per 1/60 s
constexpr float REMOTE_VIEW_KEEP = 0.9f;    // per 1/60 s
constexpr float REMOTE_VIEW_TAKE = 0.1f;

constexpr const char* SOUND_FILES[] = {
    "wav/jump.wav",      "wav/waterjump.wav", "wav/land.wav",      "wav/waterland.wav", "wav/fallhurt.wav",
    "wav/footstep1.wav", "wav/footstep2.wav", "wav/footstep3.wav", "wav/footstep4.wav", "wav/wade1.wav",
    "wav/wade2.wav",     "wav/wade3.wav",     "wav/wade4.wav",
};

bool heard_locally(const sim_world& w, int id) { return sim_seen(w, id) == player_seen::OWN_EYES; }

void ask_sound(player_sound_list* sounds, player_sound sound, player_sound_mode mode, int id, const float render_pos[3]) {
    if (!sounds || sounds->count >= PLAYER_SOUNDS_MAX)
        return;
    player_sound_event& e = sounds->events[sounds->count++];
    e.sound = sound;
    e.mode = mode;
    e.player = static_cast<uint8_t>(id);
    e.pos[0] = render_pos[0];
    e.pos[1] = render_pos[1];
    e.pos[2] = render_pos[2];
}

// A one-shot sound at the player's position, heard at the listener for the
// local player's own first-person body.
void ask_sound_at(const sim_world& w, player_sound_list* sounds, player_sound sound, int id, const float render_pos[3]) {
    ask_sound(sounds, sound, heard_locally(w, id) ? player_sound_mode::LOCAL : player_sound_mode::AT, id, render_pos);
}

// Either side of the body at one height (x or y axis probe pair).
bool pair_solid(sim_map m, float ax, float ay, float bx, float by, float z) {
    return player_clip(m, ax, ay, z) || player_clip(m, bx, by, z);
}

bool corners_solid(sim_map m, float x, float y, float z) {
    return player_clip(m, x - HALF_WIDTH, y - HALF_WIDTH, z) || player_clip(m, x - HALF_WIDTH, y + HALF_WIDTH, z) ||
           player_clip(m, x + HALF_WIDTH, y - HALF_WIDTH, z) || player_clip(m, x + HALF_WIDTH, y + HALF_WIDTH, z);
}

// The body's side column at the new position, feet to head.
bool side_blocked(sim_map map, float ax, float ay, float bx, float by, float nz, float m) {
    for (float h = m; h >= PROBE_LOWEST; h -= PROBE_STEP)
        if (pair_solid(map, ax, ay, bx, by, nz + h))
            return true;
    return false;
}

// Room for the body one block higher at the new position.
bool step_up_free(sim_map m, float ax, float ay, float bx, float by, float nz) {
    for (float h : STEP_UP_PROBES)
        if (pair_solid(m, ax, ay, bx, by, nz + h))
            return false;
    return true;
}

float acceleration(const Player& p) {
    const uint8_t k = p.input_keys;
    const bool diagonal = (k & (INPUT_FORWARD | INPUT_BACKWARD)) && (k & (INPUT_LEFT | INPUT_RIGHT));
    if (p.airborne)
        return diagonal ? ACCEL_AIR_DIAGONAL : ACCEL_AIR;
    if (k & INPUT_CROUCH)
        return diagonal ? ACCEL_CROUCH_DIAGONAL : ACCEL_CROUCH;
    if ((k & INPUT_SNEAK) || (p.held_tool == TOOL_GUN && (p.weapon_input & WEAPON_INPUT_SECONDARY)))
        return diagonal ? ACCEL_SNEAK_DIAGONAL : ACCEL_SNEAK;
    if (k & INPUT_SPRINT)
        return diagonal ? ACCEL_SPRINT_DIAGONAL : ACCEL_SPRINT;
    return diagonal ? ACCEL_WALK_DIAGONAL : ACCEL_WALK;
}

}  // namespace

const char* player_sound_file(player_sound sound) {
    const size_t i = static_cast<size_t>(sound);
    return i < std::size(SOUND_FILES) ? SOUND_FILES[i] : "";
}

bool player_clip(sim_map map, float x, float y, float z) {
    // Written so that NaN fails every range test and counts as solid: a broken
    // position from the wire must never reach the store's index.
    if (!(x >= 0.0f && x < MAP_WIDTH && y >= 0.0f && y < MAP_HEIGHT))
        return true;
    if (z < 0.0f)
        return false;  // above the map: players may jump over the top layer
    if (!(z < MAP_DEPTH))
        return true;
    int k = static_cast<int>(z);
    if (k == MAP_DEPTH - 1)
        k = MAP_DEPTH - 2;  // the water layer: bodies sink into it and stand on its floor
    return sim_solid(map, static_cast<int>(x), static_cast<int>(y), k);
}

void player_body_step(sim_map map, Player& p) {
    p.velocity[1] -= PLAYER_TICK;
    float next[3], lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        next[a] = p.pos[a] + p.velocity[a] * PLAYER_TICK * 32.0f;
        lo[a] = next[a] - BODY_HALF[a];
        hi[a] = next[a] + BODY_HALF[a];
    }
    if (!sim_box_solid(map, lo, hi)) {
        p.pos[0] = next[0];
        p.pos[1] = next[1];
        p.pos[2] = next[2];
    } else {
        p.velocity[0] *= BODY_BOUNCE;
        p.velocity[1] *= -BODY_BOUNCE;
        p.velocity[2] *= BODY_BOUNCE;
    }
}

void player_move(const sim_world& w, int id, float now, player_sound_list* sounds) {
    Player& p = w.players[id];
    const sim_map map = w.map;
    const uint8_t keys = p.input_keys;
    const bool crouched = keys & INPUT_CROUCH;
    const bool sprinting = keys & INPUT_SPRINT;

    // Map space: x, y horizontal, z down from the top layer.
    float x = p.pos[0], y = p.pos[2], z = 63.0f - p.pos[1];
    float vx = p.velocity[0], vy = p.velocity[2], vz = -p.velocity[1];
    const float ox = p.orientation[0], oy = p.orientation[2], oz = -p.orientation[1];

    if (p.jump) {
        ask_sound_at(w, sounds, p.wade ? player_sound::JUMP_WATER : player_sound::JUMP, id, p.pos);
        p.jump = 0;
        vz = JUMP_SPEED;
    }

    const float a = acceleration(p);
    if (keys & INPUT_FORWARD) {
        vx += ox * a;
        vy += oy * a;
    } else if (keys & INPUT_BACKWARD) {
        vx -= ox * a;
        vy -= oy * a;
    }
    // Strafing is along the horizontal part of the view. A remote view straight
    // up or down has none; such a player then does not strafe rather than
    // carrying a NaN velocity into the map queries.
    const float len = std::sqrt(ox * ox + oy * oy);
    if ((keys & (INPUT_LEFT | INPUT_RIGHT)) && len > 0.0f) {
        if (keys & INPUT_LEFT) {
            vx += oy / len * a;
            vy -= ox / len * a;
        } else {
            vx -= oy / len * a;
            vy += ox / len * a;
        }
    }

    vz = (vz + GRAVITY) / FALL_DRAG;
    const float fall_speed = vz;

    const float friction = p.wade ? FRICTION_WADE : p.airborne ? FRICTION_AIR : FRICTION_GROUND;
    vx /= friction;
    vy /= friction;

    const float nx = x + vx * MOVE_SCALE;
    const float ny = y + vy * MOVE_SCALE;
    const float o = crouched ? 0.45f : 0.9f;   // reference point to the body's middle
    const float m = crouched ? 0.9f : 1.35f;   // middle to the feet
    float nz = z + o;
    const bool may_climb = !crouched && oz < STEP_UP_MAX_LOOK_DOWN && !sprinting;
    bool climbed = false;

    const float sx = vx < 0.0f ? -HALF_WIDTH : HALF_WIDTH;
    if (!side_blocked(map, nx + sx, y - HALF_WIDTH, nx + sx, y + HALF_WIDTH, nz, m)) {
        x = nx;
    } else if (may_climb && step_up_free(map, nx + sx, y - HALF_WIDTH, nx + sx, y + HALF_WIDTH, nz)) {
        x = nx;
        climbed = true;
    } else {
        vx = 0.0f;
    }

    const float sy = vy < 0.0f ? -HALF_WIDTH : HALF_WIDTH;
    if (!side_blocked(map, x - HALF_WIDTH, ny + sy, x + HALF_WIDTH, ny + sy, nz, m)) {
        y = ny;
    } else if (climbed) {
        // Already going up the step on X: this axis waits for the next tick.
    } else if (may_climb && step_up_free(map, x - HALF_WIDTH, ny + sy, x + HALF_WIDTH, ny + sy, nz)) {
        y = ny;
        climbed = true;
    } else {
        vy = 0.0f;
    }

    float probe;
    if (climbed) {
        vx *= 0.5f;
        vy *= 0.5f;
        p.climb_time = now;
        nz -= 1.0f;
        probe = -1.35f;
    } else {
        probe = vz < 0.0f ? -m : m;
        nz += vz * MOVE_SCALE;
    }

    p.airborne = 1;
    if (corners_solid(map, x, y, nz + probe)) {
        if (vz >= 0.0f) {
            p.airborne = 0;
            p.wade = z > WADE_DEPTH;
        }
        vz = 0.0f;
    } else {
        z = nz - o;
    }

    float dz = z;
    const float since_climb = p.climb_time - now;
    if (since_climb > -CLIMB_VIEW_RISE && !crouched)
        dz += (since_climb + CLIMB_VIEW_RISE) * 4.0f;  // starts a block low, rises over 0.25 s

    bool landed = vz == 0.0f && fall_speed > LAND_FALL_SPEED;
    if (landed) {
        vx *= 0.5f;
        vy *= 0.5f;
    }

    p.pos[0] = x;
    p.pos[1] = 63.0f - z;
    p.pos[2] = y;
    p.velocity[0] = vx;
    p.velocity[1] = -vz;
    p.velocity[2] = vy;
    p.display_pos[0] = x;
    p.display_pos[1] = 63.0f - dz;
    p.display_pos[2] = y;

    if (landed) {
        player_sound s = fall_speed > HURT_FALL_SPEED ? player_sound::HURT_FALL
                         : p.wade                     ? player_sound::LAND_WATER
                                                      : player_sound::LAND;
        ask_sound_at(w, sounds, s, id, p.pos);
    }
}

void player_footsteps(const sim_world& w, int id, float now, player_sound_list* sounds) {
    Player& p = w.players[id];
    const uint8_t k = p.input_keys;
    if (!(k & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)))
        return;
    const float interval = (k & INPUT_SPRINT) ? FOOTSTEP_INTERVAL_SPRINT : FOOTSTEP_INTERVAL;
    const float speed_sq = p.velocity[0] * p.velocity[0] + p.velocity[2] * p.velocity[2];
    if (now - p.footstep_time > interval && !(k & (INPUT_CROUCH | INPUT_SNEAK)) && !p.airborne &&
        speed_sq > FOOTSTEP_MIN_SPEED_SQ) {
        if (sounds) {
            const int n = static_cast<int>(sounds->footstep() % 4);
            const int first = static_cast<int>(p.wade ? player_sound::WADE1 : player_sound::FOOTSTEP1);
            const auto sound = static_cast<player_sound>(first + n);
            ask_sound(sounds, sound, heard_locally(w, id) ? player_sound_mode::LOCAL : player_sound_mode::FOLLOW, id,
                      p.pos);
        }
        p.footstep_time = now;
    }
    if (now - p.stride_time > interval) {
        p.stride_time = now;
        p.stride_phase = !p.stride_phase;
    }
}

void player_physics_tick_at(const sim_world& w, float now, player_sound_list* sounds) {
    if (sounds)
        sounds->count = 0;
    const int count = static_cast<int>(w.players.size());
    for (int id = 0; id < count; id++) {
        Player& p = w.players[id];
        if (!p.connected)
            continue;
        if (!p.alive) {
            player_body_step(w.map, p);
            continue;
        }
        player_move(w, id, now, sounds);
        player_footsteps(w, id, now, sounds);
    }
    // The sounds stay in the list until the next tick clears them: the client
    // hands them to the sound module after each tick (LOCAL as
    // sound_create_local, AT as sound_create at pos, FOLLOW as
    // sound_create_player; player_sound_file names each file).
}

// ---- local input ------------------------------------------------------------------

bool player_tool_fallback(Player& p, player_local& local, float now, bool primary, bool secondary) {
    const uint8_t before = p.held_tool;
    // In this order, so that one frame walks down the whole chain.
    if (p.held_tool == TOOL_GRENADE && local.grenades == 0) {
        local.last_tool = TOOL_GRENADE;
        p.held_tool = TOOL_GUN;
    }
    if (p.held_tool == TOOL_GUN && local.gun.clip == 0 && local.gun.reserve == 0) {
        local.last_tool = TOOL_GUN;
        p.held_tool = TOOL_BLOCK;
    }
    if (p.held_tool == TOOL_BLOCK && local.blocks == 0) {
        local.last_tool = TOOL_BLOCK;
        p.held_tool = TOOL_SPADE;
    }
    if (p.held_tool == before)
        return false;
    tool_switch_start(p, now, primary, secondary);
    return true;
}

float player_posture(sim_map map, Player& p, uint8_t& keys, bool crouch) {
    if (crouch && !(keys & INPUT_CROUCH)) {
        keys |= INPUT_CROUCH;
        if (p.airborne)  // the legs are pulled up and the body stays
            return 0.0f;
        p.pos[1] -= CROUCH_DROP;
        p.display_pos[1] -= CROUCH_DROP;
        return -CROUCH_DROP;
    }
    if (!crouch && (keys & INPUT_CROUCH)) {
        const float x = p.pos[0], y = p.pos[2], z = 63.0f - p.pos[1];
        if (p.airborne && !corners_solid(map, x, y, z + 2.25f)) {
            keys &= ~INPUT_CROUCH;  // the legs come down, the body stays
        } else if (!corners_solid(map, x, y, z - 1.35f)) {
            p.pos[1] += CROUCH_DROP;
            p.display_pos[1] += CROUCH_DROP;
            keys &= ~INPUT_CROUCH;
            return CROUCH_DROP;
        }  // else: a ceiling too low to stand, stay crouched
    }
    return 0.0f;
}

void player_local_input_at(const sim_world& w, int id, player_local& local, float dt, float now,
                           const player_controls& c) {
    Player& p = w.players[id];
    p.alive = 1;
    p.connected = 1;

    player_tool_fallback(p, local, now, c.primary, c.secondary);

    local.view_height = p.display_pos[1] - 0.4f * p.velocity[1];
    if (!c.typing) {
        uint8_t k = p.input_keys & INPUT_CROUCH;
        if (c.forward)
            k |= INPUT_FORWARD;
        if (c.backward)
            k |= INPUT_BACKWARD;
        if (c.left)
            k |= INPUT_LEFT;
        if (c.right)
            k |= INPUT_RIGHT;

        local.view_height += player_posture(w.map, p, k, c.crouch);

        if (c.jump)
            k |= INPUT_JUMP;
        if (c.sneak)
            k |= INPUT_SNEAK;
        if (c.sprint)
            k |= INPUT_SPRINT;
        if (c.jump && !p.airborne)
            p.jump = 1;
        p.input_keys = k;
    }

    if (c.sprint && !c.typing)
        p.tool_down_time = now;
    else if (now - p.tool_down_time < TOOL_RAISE_AFTER_SPRINT && !p.tool_raising) {
        p.tool_up_time = now;
        p.tool_raising = 1;
    }

    if (c.primary)
        p.weapon_input |= WEAPON_INPUT_PRIMARY;
    else
        p.weapon_input &= ~WEAPON_INPUT_PRIMARY;
    const bool sprinting = p.input_keys & INPUT_SPRINT;
    if (p.held_tool != TOOL_GUN || (c.hold_sights && !p.tool_raising && !sprinting)) {
        if (c.secondary)
            p.weapon_input |= WEAPON_INPUT_SECONDARY;
        else
            p.weapon_input &= ~WEAPON_INPUT_SECONDARY;
    }  // else the gun's scope toggles on button presses (in-game mouse callback)

    if (c.typing) {
        // The posture stays: dropping the crouch bit here would stand the body
        // up inside the floor, since only the release above moves it back up.
        p.input_keys &= INPUT_CROUCH;
        p.weapon_input = 0;
    }

    const float f = std::pow(LOCAL_VIEW_SMOOTH, 60.0f * dt);
    const float* d = c.look;
    float s[3];
    for (int i = 0; i < 3; i++) {
        s[i] = p.orientation_smooth[i] * f + d[i] * (1.0f - f);
        p.orientation_smooth[i] = s[i];
    }
    const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // A smoothed vector that cancelled out (a half turn in one step) has no
    // direction; the camera's own direction is the one meant.
    for (int i = 0; i < 3; i++)
        p.orientation[i] = (len > 1e-6f && std::isfinite(len)) ? s[i] / len : d[i];
}

void player_orientation_smooth(const sim_world& w, float dt) {
    const float n = 60.0f * dt;
    const float keep = std::pow(REMOTE_VIEW_KEEP, n), take = std::pow(REMOTE_VIEW_TAKE, n);
    const int count = static_cast<int>(w.players.size());
    for (int id = 0; id < count; id++) {
        if (id == w.local || !w.players[id].connected)
            continue;
        Player& p = w.players[id];
        for (int i = 0; i < 3; i++)
            p.orientation_smooth[i] = p.orientation_smooth[i] * keep + p.orientation[i] * take;
    }
}
