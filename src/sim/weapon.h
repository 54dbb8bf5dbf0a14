// The tools every player holds (spade, block, gun, grenade) and the three guns:
// the weapon table, the shared spread generator, the local player's per-frame
// tool logic (raise, reload, fire gate, shots, block placement, the grenade held
// too long), the spade of every player, the simulated fire of remote players,
// the tool switch, and the local ammunition defaults of start-up.
//
// Threads: main thread only (the frame's entity pass, the mouse and key
// callbacks). Map colour queries take map_lock shared; effect lists lock
// themselves. Every function takes the clock as `now` (program seconds) so that
// it can be driven without a window; nothing here touches GL.
//
// The server decides real damage: this module only reports hits and block
// removals (through the packet builders, which send only while connected) and
// starts effects and sounds. Local counters live in player.h.
//
// Tunables: the weapon table and the WEAPON_* constants below.
#pragma once

#include "sim/hitscan.h"
#include "world/player.h"

#include <cstdint>

struct sound;

inline constexpr int WEAPON_COUNT = 3;
inline constexpr float WEAPON_RANGE = 128.0f;          // blocks a shot reaches
inline constexpr float WEAPON_SPADE_RANGE = 4.0f;      // blocks a spade blow reaches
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
inline constexpr float WEAPON_TRACER_SPEED = 8.0f;     // shot direction x this + the shooter's velocity
inline constexpr float WEAPON_BLOOD_SPEED = 3.5f;
inline constexpr float WEAPON_BLOOD_SIZE = 0.4f;
inline constexpr uint32_t WEAPON_BLOOD = 0x0000FF;     // red, 0x00BBGGRR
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
};

inline constexpr weapon_stats WEAPON_TABLE[WEAPON_COUNT] = {
    {"Rifle", 0.5f, 10, 50, 50, 0.006f, 1, 0.05f, 0.0001f, 0.3f, false, 2.5f},
    {"SMG", 0.1f, 30, 120, 34, 0.012f, 1, 0.0125f, 0.00005f, 0.125f, false, 2.5f},
    {"Shotgun", 1.0f, 6, 48, 20, 0.024f, 8, 0.1f, 0.0002f, 0.75f, true, 2.5f},
};
// Any other id: no delay, no cartridges, no damage, spread or recoil; its
// reload simply ends after 2.5 s.
inline constexpr weapon_stats WEAPON_UNKNOWN = {"", 0.0f, 0, 0, 0, 0.0f, 0, 0.0f, 0.0f, 0.0f, false, 2.5f};

constexpr const weapon_stats& weapon_stats_of(uint8_t weapon) {
    return weapon < WEAPON_COUNT ? WEAPON_TABLE[weapon] : WEAPON_UNKNOWN;
}
const sound* weapon_shot_sound(uint8_t weapon);    // nullptr for an unknown weapon
const sound* weapon_reload_sound(uint8_t weapon);  // nullptr for an unknown weapon

// ---- spread (one generator for every player's shots) -----------------------------
extern uint32_t weapon_spread_state;
int weapon_spread_draw();                          // s = s x 214013 + 2531011; (s >> 16) & 0x7FFF
void weapon_spread(const Player& p, float dir[3]);  // adds p's weapon spread in place (six draws)
// The same with draws (0 to 32767) from another generator: the local server's
// bots shoot by this rule, each with its own reproducible sequence.
void weapon_spread_with(const Player& p, float dir[3], int (*draw)(void* state), void* state);

// ---- start-up ----------------------------------------------------------------------
// The local magazine and reserve full for the local record's weapon (0 and 0 for
// an unknown one), no reload in progress.
void weapon_local_defaults();

// ---- the tool switch ---------------------------------------------------------------
// The tool goes down now and may be used again at now + 0.3; the raise animation
// starts; a held mouse button's press time moves to now + 0.8. Used by the wheel,
// the tool keys, the last-tool key, the colour pick and the empty-tool fallback.
void tool_switch_start(Player& p, float now, bool primary_held, bool secondary_held);
// While the tool is down after a switch (now - tool_down_time < 0.3): no use,
// and held buttons wait; false (nothing changed) afterwards.
bool weapon_switch_followup(Player& p, float now, bool primary_held, bool secondary_held);

// ---- the local player ----------------------------------------------------------------
// Per frame: the raise step in every camera mode; reload, the fire gate, block
// placement and the grenade held too long in first person. menu_open: the team or
// weapon menu is up (no firing).
void weapons_local_update(float now, bool menu_open);
void weapon_fire_local(float now);                 // one shot of the local gun, every pellet
// Recoil of one shot on the camera angles, in place (pure).
void weapon_recoil(const Player& p, float now, float* yaw, float* pitch);
// A block target above height 1 whose corner lies within reach of the camera (pure).
bool weapon_target_in_reach(const hitscan_cell& t, float camera_x, float camera_y, float camera_z);
// The same, and not the camera's own cell or the one below it: where a single
// block may be placed (pure).
bool weapon_can_place(const hitscan_cell& t, float camera_x, float camera_y, float camera_z);
// A grenade from the local player: fuse held to 0..3 s; with fuse 0 it lies at
// the feet without velocity. Sent while connected, always added locally.
void weapon_grenade_throw(float fuse, float now);

// ---- every player ---------------------------------------------------------------------
void spade_update(Player& p, int id, float now);        // connected players not on the spectator team
void weapon_fire_remote(Player& p, int id, float now);  // other players: at most one simulated shot
