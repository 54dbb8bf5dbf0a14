// The tools every player holds (spade, block, gun, grenade) and the three guns,
// as rules both the client and the local server play by: the weapon table
// (with the damage the server deals), the shared spread generator, the gun's
// fire gate, shots and reloads, the recoil, where a block may be placed, the
// tool switch, the spade's blows and the simulated fire of other players.
//
// What a tool does to the picture, the speakers and the server is not decided
// here: a shot, a blow or a reload step comes back as a result, and the caller
// (the client's tool logic, screens/tool_use; the local server) starts the
// effects and sounds or sends the packets.
//
// Threads: whoever owns the records handed in. Every function takes the clock
// as `now` (seconds); map queries go through the world's lock (sim_world.h).
// Tunables: the weapon table and the WEAPON_* constants below.
#pragma once

#include "sim/hitscan.h"
#include "sim/sim_world.h"
#include "world/player.h"

#include <glm/vec3.hpp>

#include <cstdint>

inline constexpr int WEAPON_COUNT = 3;
inline constexpr float WEAPON_RANGE = 128.0f;          // blocks a shot reaches
inline constexpr float WEAPON_SPADE_RANGE = 4.0f;      // blocks a spade blow reaches
inline constexpr int WEAPON_SPADE_DAMAGE = 80;         // health a spade blow takes
inline constexpr float WEAPON_RAISE_SECONDS = 0.5f;    // the raise animation, and the wait before a tool is used
inline constexpr float WEAPON_SWITCH_DOWN = 0.3f;      // s a switched tool stays down (no use, no model)
inline constexpr float WEAPON_SWITCH_HOLD = 0.8f;      // s a held button's press time moves ahead at a switch
inline constexpr float WEAPON_FOLLOWUP_HOLD = 0.5f;    // the same during the switch's down time
inline constexpr float WEAPON_SHELL_SECONDS = 0.5f;    // shotgun: one shell per this
inline constexpr float WEAPON_GRENADE_FUSE = 3.0f;     // s a pulled grenade lasts in the hand
inline constexpr float WEAPON_DIG_INTERVAL = 0.2f;     // s between spade digs
inline constexpr float WEAPON_HEAVY_INTERVAL = 1.0f;   // s a heavy blow needs after the previous swing
inline constexpr float WEAPON_PLACE_REACH_SQ = 25.0f;  // squared blocks from the camera a block may be placed
inline constexpr float WEAPON_EYE = 1.1f;              // eye above display_pos; WEAPON_EYE_CROUCHED crouched
inline constexpr float WEAPON_EYE_CROUCHED = 1.05f;
inline constexpr uint32_t WEAPON_SPREAD_SEED = 1;      // the generator's state at program start
// Floats that come from the wire or from long sums are held to this band
// before they become cells or integers.
inline constexpr float WEAPON_COORD_LIMIT = 1.0e6f;

struct weapon_stats {
    const char* name;
    float delay;          // s between shots
    int magazine;
    int reserve;
    int block_damage;     // per hit
    float spread;
    int pellets;
    float recoil_up;
    float recoil_side;
    float kick;           // first-person view model's kick
    bool shells;          // reloads one shell every WEAPON_SHELL_SECONDS, else the whole magazine
    float reload;         // s a whole-magazine reload takes
    int damage[4];        // health a hit takes, by hitscan_part (torso, head, arms, legs); the shotgun's per pellet
};

inline constexpr weapon_stats WEAPON_TABLE[WEAPON_COUNT] = {
    {"Rifle", 0.5f, 10, 50, 50, 0.006f, 1, 0.05f, 0.0001f, 0.3f, false, 2.5f, {49, 100, 33, 33}},
    {"SMG", 0.1f, 30, 120, 34, 0.012f, 1, 0.0125f, 0.00005f, 0.125f, false, 2.5f, {29, 75, 18, 18}},
    {"Shotgun", 1.0f, 6, 48, 20, 0.024f, 8, 0.1f, 0.0002f, 0.75f, true, 2.5f, {27, 37, 16, 16}},
};
// Any other id: no delay, no cartridges, no damage, spread or recoil; its
// reload simply ends after 2.5 s.
inline constexpr weapon_stats WEAPON_UNKNOWN = {"", 0.0f, 0, 0, 0, 0.0f, 0, 0.0f, 0.0f, 0.0f, false, 2.5f, {}};

constexpr const weapon_stats& weapon_stats_of(uint8_t weapon) {
    return weapon < WEAPON_COUNT ? WEAPON_TABLE[weapon] : WEAPON_UNKNOWN;
}

// ---- spread (one generator for every player's shots on a client) -------------------
int weapon_spread_draw(uint32_t& state);           // s = s x 214013 + 2531011; (s >> 16) & 0x7FFF
void weapon_spread(const Player& p, float dir[3], uint32_t& state);  // adds p's weapon spread in place (six draws)
// The same with draws (0 to 32767) from another generator: the local server's
// bots shoot by this rule, each with its own reproducible sequence.
void weapon_spread_with(const Player& p, float dir[3], int (*draw)(void* state), void* state);

// ---- the gun: cartridges, the fire gate and reloads ------------------------------------
// The magazine and reserve full for `weapon` (0 and 0 for an unknown one), no reload.
void weapon_gun_fill(player_gun& g, uint8_t weapon);
// Cartridges a reload started now would move: 0 while one runs or for an unknown weapon.
int weapon_reload_amount(const player_gun& g, uint8_t weapon);
// Starts a reload at `now` when it would move a cartridge; false (nothing changed) otherwise.
bool weapon_reload_start(player_gun& g, uint8_t weapon, float now);
void weapon_reload_cancel(player_gun& g);  // a shell reload that gives way to a shot
void weapon_gun_restock(player_gun& g, uint8_t weapon);  // the reserve full for `weapon`, no reload

enum class weapon_reload_step_result : uint8_t {
    NONE,        // nothing happened (no reload, or not yet time)
    SHELL,       // a shell went in and the next one follows
    LAST_SHELL,  // the shell reload ended (the magazine is full or the reserve empty)
    LOADED,      // the whole-magazine reload ended
};
// The reload's progress at `now`: a shell every WEAPON_SHELL_SECONDS (only a
// shell that exists moves into a magazine with room), or the whole magazine
// after the weapon's reload time, as much as the reserve holds then.
weapon_reload_step_result weapon_reload_step(player_gun& g, uint8_t weapon, float now);

// The fire gate of a held gun with its button down: no reload running, the gun
// up (WEAPON_RAISE_SECONDS after it was last lowered), a cartridge in the
// magazine and the weapon's delay since the last shot.
bool weapon_gun_ready(const player_gun& g, uint8_t weapon, float tool_down_time, float now);
void weapon_gun_shot(player_gun& g, float now);  // a cartridge fewer (never below 0), last shot now

// ---- shots ---------------------------------------------------------------------------
// The eye a shot starts from: display_pos raised by WEAPON_EYE (crouched
// WEAPON_EYE_CROUCHED), every coordinate held to WEAPON_COORD_LIMIT.
glm::vec3 weapon_eye(const Player& p);
// One pellet of player `id`'s gun: its view plus spread from `spread` into
// `dir`, and what it strikes from `eye` within WEAPON_RANGE.
void weapon_pellet(const sim_world& w, const Player& p, int id, glm::vec3 eye, float now, uint32_t& spread,
                   float dir[3], hitscan_result& out);
hitscan_cell weapon_block_of(const hitscan_result& r);  // a block result's cell (x, y, height)

struct weapon_shot {
    glm::vec3 eye;
    float dir[3];
    hitscan_result hit;
};
// Another player's fire as every client simulates it from its held button:
// alive, holding the gun, the primary button down, more than the weapon's
// delay since its last shot and a cartridge left: one pellet (even for the
// shotgun) at most per call. True when it fired; `out` is the shot.
bool weapon_fire_remote(const sim_world& w, Player& p, int id, float now, uint32_t& spread, weapon_shot& out);
// Recoil of one shot on the camera angles, in place (pure).
void weapon_recoil(const Player& p, float now, float* yaw, float* pitch);

// ---- blocks ----------------------------------------------------------------------------
// A block target above height 1 whose corner lies within reach of the camera (pure).
bool weapon_target_in_reach(const hitscan_cell& t, float camera_x, float camera_y, float camera_z);
// The same, and not the camera's own cell or the one below it: where a single
// block may be placed (pure).
bool weapon_can_place(const hitscan_cell& t, float camera_x, float camera_y, float camera_z);

// ---- the tool switch ---------------------------------------------------------------
// The tool goes down now and may be used again at now + 0.3; the raise animation
// starts; a held mouse button's press time moves to now + 0.8. Used by the wheel,
// the tool keys, the last-tool key, the colour pick and the empty-tool fallback.
void tool_switch_start(Player& p, float now, bool primary_held, bool secondary_held);
// While the tool is down after a switch (now - tool_down_time < 0.3): no use,
// and held buttons wait; false (nothing changed) afterwards.
bool weapon_switch_followup(Player& p, float now, bool primary_held, bool secondary_held);

// ---- the spade (every player) ------------------------------------------------------------
struct spade_blows {
    bool dig;                   // a dig blow this call
    hitscan_result dig_hit;     // what it struck (a block at height 0 counts as nothing)
    bool heavy;                 // the heavy swing was pressed or repeated this call
    bool heavy_landed;          // a swing was active, so the heavy blow landed
    hitscan_result heavy_hit;   // what it struck, when it landed
};
// The spade of player `id` seen from `eye` along `dir` (within WEAPON_SPADE_RANGE):
// releasing both buttons ends the swing; while alive, holding the spade and
// WEAPON_RAISE_SECONDS after the tool was taken, the primary button digs every
// WEAPON_DIG_INTERVAL and the secondary arms the heavy swing, whose blow lands
// WEAPON_HEAVY_INTERVAL after the previous swing. Updates the swing fields of p.
spade_blows spade_step(const sim_world& w, Player& p, int id, glm::vec3 eye, glm::vec3 dir, float now);
