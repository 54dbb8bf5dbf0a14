// The rules of the tools and guns. See weapon.h.
#include "sim/weapon.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t BUTTONS = WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
constexpr float CAMERA_PITCH_MIN = 0.005f;
constexpr float CAMERA_PITCH_MAX = 3.14f;
constexpr float CAMERA_YAW_WRAP = 6.283f;

// Posture is read from the movement keys, while scoped() and primary() read the mouse buttons in
// weapon_input; the two bit sets are separate and their masks must not be mixed.
bool crouched(const Player& p) { return (p.input_keys & INPUT_CROUCH) != 0; }
bool scoped(const Player& p) { return (p.weapon_input & WEAPON_INPUT_SECONDARY) != 0; }
bool primary(const Player& p) { return (p.weapon_input & WEAPON_INPUT_PRIMARY) != 0; }

// A float that may have come from the wire, fit for arithmetic and conversions.
float held(float v) { return std::isfinite(v) ? std::clamp(v, -WEAPON_COORD_LIMIT, WEAPON_COORD_LIMIT) : 0.0f; }
// Floor rather than truncation keeps negative coordinates in the right cell: -0.2 gives -1, not 0.
// held() runs first, so NaN and huge values never reach the int conversion.
int cell_of(float v) { return static_cast<int>(std::floor(held(v))); }

// The dig and the heavy blow strike whatever the spade reaches.
void spade_hitscan(const sim_world& w, hitscan_result& out, int id, glm::vec3 eye, glm::vec3 dir, float now) {
    hitscan_at(w, out, id, eye, dir, WEAPON_SPADE_RANGE, now);
}

}  // namespace

// ---- spread ------------------------------------------------------------------------------

int weapon_spread_draw(uint32_t& state) {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From state 1 the new
    // state is 2745024, and the draw is 2745024 >> 16 = 41.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

void weapon_spread(const Player& p, float dir[3], uint32_t& state) {
    weapon_spread_with(p, dir, [](void* s) { return weapon_spread_draw(*static_cast<uint32_t*>(s)); }, &state);
}

// Always takes six draws, two per axis, whatever the weapon or posture, so the generator advances
// equally for each pellet. The result is not normalized.
void weapon_spread_with(const Player& p, float dir[3], int (*draw)(void* state), void* state) {
    const float a = weapon_stats_of(p.weapon).spread;
    for (int k = 0; k < 3; k++) {
        // The two draws are separate statements because their order decides the sign; inside one
        // expression the compiler could evaluate them either way round.
        const int r1 = draw(state);
        const int r2 = draw(state);
        // The difference of two draws favours small offsets and reaches about twice the table's
        // spread: a rifle's 0.006 gives at most about 0.012 per axis. Scoped and crouched together
        // cut that to about 0.003.
        float add = a * static_cast<float>(r1 - r2) / 16383.0f;
        if (scoped(p))
            add *= 0.5f;
        if (crouched(p) && p.weapon != WEAPON_SHOTGUN)
            add *= 0.5f;
        dir[k] += add;
    }
}

// ---- the gun ------------------------------------------------------------------------------

void weapon_gun_fill(player_gun& g, uint8_t weapon) {
    const weapon_stats& w = weapon_stats_of(weapon);
    g.clip = static_cast<uint8_t>(w.magazine);
    g.reserve = static_cast<uint8_t>(w.reserve);
    g.reloading = false;
}

// A clip already above the magazine size makes the difference negative, and the outer max turns
// that into 0. A rifle with 7 in the clip and 2 in reserve yields 2.
int weapon_reload_amount(const player_gun& g, uint8_t weapon) {
    const int magazine = weapon_stats_of(weapon).magazine;
    if (g.reloading || magazine <= 0 || g.reserve <= 0)
        return 0;
    return std::max(0, std::min({static_cast<int>(g.reserve), magazine, magazine - g.clip}));
}

// Nothing moves here; weapon_reload_step must be called afterwards until it reports LAST_SHELL or
// LOADED.
bool weapon_reload_start(player_gun& g, uint8_t weapon, float now) {
    if (weapon_reload_amount(g, weapon) <= 0)
        return false;
    g.reloading = true;
    g.reload_time = now;
    return true;
}

// Shells that weapon_reload_step already moved stay in the magazine; only the pending one is
// dropped.
void weapon_reload_cancel(player_gun& g) { g.reloading = false; }

// Leaves the clip as it is, unlike weapon_gun_fill.
void weapon_gun_restock(player_gun& g, uint8_t weapon) {
    g.reserve = static_cast<uint8_t>(weapon_stats_of(weapon).reserve);
    g.reloading = false;
}

weapon_reload_step_result weapon_reload_step(player_gun& g, uint8_t weapon, float now) {
    if (!g.reloading)
        return weapon_reload_step_result::NONE;
    const weapon_stats& w = weapon_stats_of(weapon);
    // An unknown weapon has no magazine, so its reload only waits out the time and clears the
    // flag; the counts stay untouched.
    if (weapon >= WEAPON_COUNT) {
        if (now - g.reload_time < w.reload)
            return weapon_reload_step_result::NONE;
        g.reloading = false;
        return weapon_reload_step_result::LOADED;
    }
    if (w.shells) {
        if (now - g.reload_time < WEAPON_SHELL_SECONDS)
            return weapon_reload_step_result::NONE;
        // Only a shell that exists moves into a magazine that has room: the
        // server's answer may already have filled it or emptied the reserve.
        if (g.clip < w.magazine && g.reserve > 0) {
            g.reserve--;
            g.clip++;
        }
        // Checked again after the move, so the last shell ends the reload at once instead of
        // waiting another interval. With 4 of 6 loaded and 1 in reserve, the step leaves 5 and 0
        // and returns LAST_SHELL.
        if (g.clip < w.magazine && g.reserve > 0) {
            // The interval restarts from this call, so a late call moves one shell and does not
            // catch up on missed ones.
            g.reload_time = now;
            return weapon_reload_step_result::SHELL;
        }
        g.reloading = false;
        return weapon_reload_step_result::LAST_SHELL;
    }
    if (now - g.reload_time < w.reload)
        return weapon_reload_step_result::NONE;
    // What fits is taken when the time is up, from the reserve as it is then.
    const int n = std::max(0, std::min({static_cast<int>(g.reserve), w.magazine, w.magazine - g.clip}));
    g.clip = static_cast<uint8_t>(g.clip + n);
    g.reserve = static_cast<uint8_t>(g.reserve - n);
    g.reloading = false;
    return weapon_reload_step_result::LOADED;
}

// A running reload blocks the shot, so a shell reload has to be cancelled before this can pass.
bool weapon_gun_ready(const player_gun& g, uint8_t weapon, float tool_down_time, float now) {
    return !g.reloading && now - tool_down_time >= WEAPON_RAISE_SECONDS && g.clip > 0 &&
           now - g.last_shot >= weapon_stats_of(weapon).delay;
}

// Does not test the fire gate; weapon_gun_ready has to be asked first.
void weapon_gun_shot(player_gun& g, float now) {
    if (g.clip > 0)
        g.clip--;
    g.last_shot = now;
}

// ---- shots --------------------------------------------------------------------------------

glm::vec3 weapon_eye(const Player& p) {
    return {held(p.display_pos[0]), held(p.display_pos[1]) + (crouched(p) ? WEAPON_EYE_CROUCHED : WEAPON_EYE),
            held(p.display_pos[2])};
}

// Checks no fire gate and takes no cartridge. Each call starts again from the unspread view, so
// pellets of one shot scatter independently while `spread` carries on between them.
void weapon_pellet(const sim_world& w, const Player& p, int id, glm::vec3 eye, float now, uint32_t& spread,
                   float dir[3], hitscan_result& out) {
    dir[0] = held(p.orientation[0]);
    dir[1] = held(p.orientation[1]);
    dir[2] = held(p.orientation[2]);
    weapon_spread(p, dir, spread);
    hitscan_at(w, out, id, eye, glm::vec3(dir[0], dir[1], dir[2]), WEAPON_RANGE, now);
}

// The hit-scan reports a block by its cell corner (x, height, y).
hitscan_cell weapon_block_of(const hitscan_result& r) {
    return {cell_of(r.pos[0]), cell_of(r.pos[2]), cell_of(r.pos[1])};
}

bool weapon_fire_remote(const sim_world& w, Player& p, int id, float now, uint32_t& spread, weapon_shot& out) {
    if (id < 0 || id >= static_cast<int>(w.players.size()) || id == w.local || p.weapon >= WEAPON_COUNT)
        return false;
    const weapon_stats& s = weapon_stats_of(p.weapon);
    // The negated comparison also refuses a NaN time. Each refusal returns before the ammo, the
    // shot time or the generator changes.
    if (!p.alive || p.held_tool != TOOL_GUN || !primary(p) || !(now - p.shot_time > s.delay) || p.ammo <= 0)
        return false;
    p.ammo--;
    out.dir[0] = held(p.orientation[0]);
    out.dir[1] = held(p.orientation[1]);
    out.dir[2] = held(p.orientation[2]);
    weapon_spread(p, out.dir, spread);
    out.eye = weapon_eye(p);
    hitscan_at(w, out.hit, id, out.eye, glm::vec3(out.dir[0], out.dir[1], out.dir[2]), WEAPON_RANGE, now);
    p.shot_time = now;
    return true;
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
    // fmod keeps the sign of its input, so a negative clock is shifted up: -1 becomes 1023.
    if (ms < 0.0)
        ms += 1024.0;
    const int phase = static_cast<int>(ms);
    // The low nine bits give -255.5 to 255.5 and bit 0x200 picks the sign. At now = 10 s the phase
    // is 10000 mod 1024 = 784, the low bits are 272, and a rifle's sideways kick is 16.5 x 0.0001
    // = 0.00165.
    h *= static_cast<float>((phase & 0x1FF) - 255.5);
    if ((phase & 0x200) == 0)
        h = -h;
    if ((p.input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)) && !scoped(p)) {
        v *= 2.0f;
        h *= 2.0f;
    }
    // Being airborne takes precedence over crouching, and it stacks with unscoped movement to four
    // times the kick.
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
    // One turn is added or removed at most, which suffices while the incoming yaw is already
    // within a turn.
    if (*yaw > CAMERA_YAW_WRAP)
        *yaw -= CAMERA_YAW_WRAP;
    if (*yaw < 0.0f)
        *yaw += CAMERA_YAW_WRAP;
}

// ---- blocks -------------------------------------------------------------------------------

bool weapon_target_in_reach(const hitscan_cell& t, float camera_x, float camera_y, float camera_z) {
    // Heights 0 and 1 are refused before any distance is measured.
    if (t.height <= 1)
        return false;
    const float dx = static_cast<float>(t.x) - camera_x;
    const float dy = static_cast<float>(t.height) - camera_y;
    const float dz = static_cast<float>(t.y) - camera_z;
    // The bound is strict: a corner 3 and 4 blocks away on two axes gives exactly 25 and is out of
    // reach.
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

// ---- the switch ---------------------------------------------------------------------------

void tool_switch_start(Player& p, float now, bool primary_held, bool secondary_held) {
    // The press time lies in the future, so now minus it stays negative until the hold has passed.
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
    // Each call during the down time moves the use time along with the clock, replacing the later
    // one tool_switch_start set. The last call, near 0.3 s, puts a held button's press time near
    // 0.8 s, in line with WEAPON_SWITCH_HOLD.
    p.tool_use_time = now;
    if (primary_held)
        p.primary_time = now + WEAPON_FOLLOWUP_HOLD;
    if (secondary_held)
        p.secondary_time = now + WEAPON_FOLLOWUP_HOLD;
    return true;
}

// ---- the spade ----------------------------------------------------------------------------

spade_blows spade_step(const sim_world& w, Player& p, int id, glm::vec3 eye, glm::vec3 dir, float now) {
    spade_blows out{};
    if (id < 0 || id >= PLAYERS_MAX)
        return out;
    // Handled before the alive and tool checks, so letting go ends the swing even when dead or
    // holding another tool. After a heavy swing the time is zeroed so the next press need not
    // wait; after a dig it is kept, so quick clicks cannot beat the dig interval.
    if (!(p.weapon_input & BUTTONS)) {
        p.spade_hit[0] = 0;
        if (p.spade_hit[1] == 1)
            p.spade_hit[1] = 0;
        else if (p.spade_hit[1] == 2)
            p.spade_time = 0.0f;
        return out;
    }
    if (!p.alive || p.held_tool != TOOL_SPADE || now - p.tool_use_time < WEAPON_RAISE_SECONDS)
        return out;
    if (primary(p) && now - p.spade_time > WEAPON_DIG_INTERVAL) {
        out.dig = true;
        spade_hitscan(w, out.dig_hit, id, eye, dir, now);
        if (out.dig_hit.kind == HIT_BLOCK && weapon_block_of(out.dig_hit).height == 0)
            out.dig_hit.kind = HIT_NOTHING;
        p.spade_hit[0] = 1;
        p.spade_hit[1] = 1;
        p.spade_time = now;
    }
    // A dig in this same call has just set spade_time to now, so with both buttons held the digs
    // keep pushing the heavy blow back.
    if (scoped(p) && now - p.spade_time > WEAPON_HEAVY_INTERVAL) {
        // A first press only arms the swing; the blow lands a second later.
        out.heavy = true;
        // Must be read before spade_hit[0] is set below, or the arming press would land a blow. A
        // dig sets it too, so changing to the secondary button without a full release lands the
        // first heavy blow unarmed.
        out.heavy_landed = p.spade_hit[0] != 0;
        if (out.heavy_landed)
            spade_hitscan(w, out.heavy_hit, id, eye, dir, now);
        p.spade_hit[0] = 1;
        p.spade_hit[1] = 2;
        p.spade_time = now;
    }
    return out;
}
