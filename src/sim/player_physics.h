// Player movement: the fixed 60 Hz box-clip mover that steps every connected
// player (walking, jumping, crouched and standing bodies, automatic step-up,
// wading in the bottom water layer, landings, footsteps), the falling bodies of
// dead players, the local player's per-frame input step (controls into its
// record, crouching and standing up, the tool fallback, view smoothing) and
// the smoothing of remote players' view directions.
//
// Remote players are simulated here from their last inputs, so the mover is
// deterministic: the same record and map give the same result on every client
// and on the local server, which steps its bots and its picture of each person
// with this same code on its own world (sim_world.h). Sounds are not played
// here: each tick appends the ones it asks for to a list the caller hands in
// (none on the server), and the client's sound module plays them.
//
// Threads: whoever owns the world handed in; map queries take its lock per
// query. Times are seconds of the caller's clock.
// Tunables: none beyond the limits below; the movement numbers are part of the
// game's shared physics and live in player_physics.cpp.
#pragma once

#include "sim/sim_world.h"
#include "world/player.h"

#include <cstdint>
#include <random>

inline constexpr float PLAYER_TICK = 1.0f / 60.0f;  // seconds of one physics tick
inline constexpr int PLAYER_SOUNDS_MAX = 3 * PLAYERS_MAX;  // jump, landing and footstep of every slot

// ---- sounds asked for by the mover -------------------------------------------------
enum class player_sound : uint8_t {
    JUMP,        // "wav/jump.wav"
    JUMP_WATER,  // "wav/waterjump.wav"
    LAND,        // "wav/land.wav"
    LAND_WATER,  // "wav/waterland.wav"
    HURT_FALL,   // "wav/fallhurt.wav"
    FOOTSTEP1,   // "wav/footstep1.wav" .. FOOTSTEP4, in order
    FOOTSTEP2,
    FOOTSTEP3,
    FOOTSTEP4,
    WADE1,       // "wav/wade1.wav" .. WADE4, in order
    WADE2,
    WADE3,
    WADE4,
};

enum class player_sound_mode : uint8_t {
    LOCAL,   // heard at the listener: the local player in first-person mode
    AT,      // placed at pos in the world
    FOLLOW,  // attached to the player, moves with it
};

struct player_sound_event {
    player_sound sound;
    player_sound_mode mode;
    uint8_t player;   // the player it belongs to
    float pos[3];     // render position when it was asked for
};

struct player_sound_list {
    player_sound_event events[PLAYER_SOUNDS_MAX];
    int count = 0;
    std::minstd_rand footstep;  // which of the four footstep sounds: not part of the physics
};

const char* player_sound_file(player_sound sound);  // "wav/....wav"

// ---- the fixed tick -----------------------------------------------------------------
bool player_clip(sim_map map, float x, float y, float z);  // the mover's block test, map space (z down); NaN is solid
// One tick of every connected slot of the world at `now`: living players move
// and step, dead bodies fall. The tick's sounds replace the list's (when given).
void player_physics_tick_at(const sim_world& w, float now, player_sound_list* sounds);
void player_body_step(sim_map map, Player& p);  // a dead body: gravity, box test, bounce
void player_move(const sim_world& w, int id, float now, player_sound_list* sounds);  // a living player's movement
void player_footsteps(const sim_world& w, int id, float now, player_sound_list* sounds);  // footstep and stride phase

// ---- the local player, once per frame ---------------------------------------------
// What the local input step is given in a frame.
struct player_controls {
    bool forward, backward, left, right;
    bool jump, crouch, sneak, sprint;
    bool primary, secondary;  // mouse buttons held
    bool typing;              // the chat line is open
    bool hold_sights;         // the gun's scope follows the secondary button (else a press toggles it)
    float look[3];            // the camera's view direction
};

// The input step of the player in slot `id` (w.local on the client): the
// controls into its record, the posture, the empty-tool fallback and the
// smoothed view; `local` holds its counters and view height.
void player_local_input_at(const sim_world& w, int id, player_local& local, float dt, float now,
                           const player_controls& c);
// The posture change a player's own input step makes (the mover only changes
// the body's extent): crouching on the ground drops the body 0.9, standing up
// raises it 0.9 where the ceiling allows; in the air the legs are pulled up or
// let down instead. Sets or clears INPUT_CROUCH in `keys`; returns the body's shift.
float player_posture(sim_map map, Player& p, uint8_t& keys, bool crouch);
// Switches off empty tools (grenade, gun, block, in that order); true when it did.
bool player_tool_fallback(Player& p, player_local& local, float now, bool primary, bool secondary);

// ---- remote view directions, once per variable step ----------------------------------
void player_orientation_smooth(const sim_world& w, float dt);  // every connected player but w.local
