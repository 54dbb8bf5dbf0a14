// The client's part in the shared simulation: it hands the simulation the
// client's world (camera_sim_world) and turns what comes back into what a
// player sees, hears and the server is told. The fixed tick over every slot;
// the local player's controls and input step; the local tool logic each frame
// (raise, reload, the fire gate, shots with recoil, block placement, the
// grenade held too long) with its tracers, casings, chips, blood, sounds and
// packets; every player's spade and the simulated fire of other players as
// this client shows them.
//
// Threads: main thread only (the frame's entity pass, the mouse and key
// callbacks, the fixed steps). Every function takes the clock as `now`
// (program seconds) so that it can be driven without a window; nothing here
// touches GL. Packets go through the handlers' builders, which send only while
// connected; the server decides real damage.
//
// Tunables: the PLAY_* constants below; the rules' own numbers are in sim/weapon.h.
#pragma once

#include "sim/player_physics.h"
#include "world/player.h"

#include <cstdint>

struct camera_state;

inline constexpr float PLAY_TRACER_SPEED = 8.0f;     // shot direction x this + the shooter's velocity
inline constexpr float PLAY_BLOOD_SPEED = 3.5f;
inline constexpr float PLAY_BLOOD_SIZE = 0.4f;
inline constexpr uint32_t PLAY_BLOOD = 0x0000FF;     // red, 0x00BBGGRR

// ---- the fixed tick -----------------------------------------------------------------
// One tick of every connected slot at `now`, under one read lock of map_lock;
// the tick's jumps, landings and footsteps go into `sounds`, and the
// first-person view height follows the local body.
void play_tick(float now, player_sound_list& sounds);

// ---- the local player, once per frame ---------------------------------------------
// The keys, the chat line, the scope setting and the camera's view, with the
// mouse buttons the in-game view holds down.
player_controls play_controls_read(bool primary, bool secondary);
// First person, before the camera takes the eye: the controls at window_time().
void play_local_input(float dt, bool primary, bool secondary);
// Per frame: the raise step in every camera mode; reload, the fire gate, block
// placement and the grenade held too long in first person. menu_open: the team or
// weapon menu is up (no firing).
void play_tools_update(float now, bool menu_open);
void play_fire_local(float now);  // one shot of the local gun, every pellet
// A grenade from the local player: fuse held to 0..3 s; with fuse 0 it lies at
// the feet without velocity. Sent while connected, always added locally.
void play_grenade_throw(float fuse, float now);

// ---- every player ---------------------------------------------------------------------
void play_spade(Player& p, int id, float now);        // connected players not on the spectator team
void play_fire_remote(Player& p, int id, float now);  // other players: at most one simulated shot

// The client's players this module reads and changes; app/main hands them over at start-up.
void play_attach(player_table& players);

// The camera this module reads and changes; app/main hands it over at start-up.
void play_attach_camera(camera_state& camera);
