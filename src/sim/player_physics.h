// Player movement: the fixed 60 Hz box-clip mover that steps every connected
// player (walking, jumping, crouched and standing bodies, automatic step-up,
// wading in the bottom water layer, landings, footsteps), the falling bodies of
// dead players, the local player's per-frame input step (keys and buttons into
// its record, crouching and standing up, the tool fallback, view smoothing) and
// the smoothing of remote players' view directions.
//
// Remote players are simulated here from their last inputs, so the mover is
// deterministic: the same record and map give the same result on every client.
// Sounds are not played here: each tick records the ones it asks for in
// player_sounds, which the sound module plays at its call point.
//
// Threads: main thread only. Every map query takes map_lock shared for that one
// query. Times are window_time() seconds; the *_at forms take the clock instead.
// Tunables: none beyond the limits below; the movement numbers are part of the
// game's shared physics and live in player_physics.cpp.
#pragma once

#include "world/player.h"

#include <cstdint>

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
    int count;
};

extern player_sound_list player_sounds;  // the last tick's sounds, in order

const char* player_sound_file(player_sound sound);  // "wav/....wav"

// ---- the fixed tick -----------------------------------------------------------------
bool player_clip(float x, float y, float z);  // the mover's block test, map space (z down); NaN is solid
void player_physics_tick();                   // one 1/60 s tick of slots 0..255 at window_time()
void player_physics_tick_at(float now);       // the same at a given clock; clears player_sounds first
void player_body_step(Player& p);             // a dead body: gravity, box test, bounce
void player_move(int id, float now);          // a living player's movement (sounds appended)
void player_footsteps(int id, float now);     // footstep sound and stride phase of a living player

// ---- the local player, once per frame ---------------------------------------------
// What the local input step reads in a frame.
struct player_controls {
    bool forward, backward, left, right;
    bool jump, crouch, sneak, sprint;
    bool primary, secondary;  // mouse buttons held
    bool typing;              // the chat line is open
};

player_controls player_controls_read();  // from window_key_state and the in-game mouse state
void player_local_input(float dt);       // camera first-person step: player_controls_read() at window_time()
void player_local_input_at(float dt, float now, const player_controls& c);
// The posture change a player's own input step makes (the mover only changes
// the body's extent): crouching on the ground drops the body 0.9, standing up
// raises it 0.9 where the ceiling allows; in the air the legs are pulled up or
// let down instead. Sets or clears INPUT_CROUCH in `keys`; returns the body's shift.
float player_posture(Player& p, uint8_t& keys, bool crouch);
bool player_tool_fallback(float now, bool primary, bool secondary);  // switch off empty tools; true when it did

// ---- remote view directions, once per variable step ----------------------------------
void player_orientation_smooth(float dt);  // every connected player but the local one
