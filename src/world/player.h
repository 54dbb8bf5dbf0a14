// The player table: 256 plain records indexed by the wire protocol's player id,
// the local player's id and the local-only counters kept outside the record.
// Main thread only. The network handlers fill names, teams, weapons, positions
// and inputs; the physics step, the renderers and the tool logic read them.
//
// Positions are in render space (x, height, z); velocities are in blocks per
// 1/32 s; times are seconds of the program clock (window_time). The movement
// that steps these records lives in player_physics.
#pragma once

#include <cstdint>

inline constexpr int PLAYERS_MAX = 256;
inline constexpr int PLAYER_NAME_MAX = 16;  // characters; the 17th byte always terminates

inline constexpr uint8_t TEAM_SPECTATOR = 255;

enum PlayerTool : uint8_t { TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2, TOOL_GRENADE = 3 };
enum PlayerWeapon : uint8_t { WEAPON_RIFLE = 0, WEAPON_SMG = 1, WEAPON_SHOTGUN = 2 };

// input_keys bits
inline constexpr uint8_t INPUT_FORWARD = 1 << 0;
inline constexpr uint8_t INPUT_BACKWARD = 1 << 1;
inline constexpr uint8_t INPUT_LEFT = 1 << 2;
inline constexpr uint8_t INPUT_RIGHT = 1 << 3;
inline constexpr uint8_t INPUT_JUMP = 1 << 4;
inline constexpr uint8_t INPUT_CROUCH = 1 << 5;
inline constexpr uint8_t INPUT_SNEAK = 1 << 6;
inline constexpr uint8_t INPUT_SPRINT = 1 << 7;
// weapon_input bits
inline constexpr uint8_t WEAPON_INPUT_PRIMARY = 1 << 0;
inline constexpr uint8_t WEAPON_INPUT_SECONDARY = 1 << 1;

struct Player {
    char name[PLAYER_NAME_MAX + 1];
    float pos[3];                 // physics position of the body's reference point
    float orientation[3];         // unit view direction
    float orientation_smooth[3];  // smoothed view direction for drawing and spectating
    float casing_pos[3];          // where the next shell casing spawns (player renderer)
    float casing_dir[3];          // direction the next casing is thrown
    float shot_time;              // last shot as simulated for remote fire effects
    int32_t ammo;                 // cartridges in the magazine
    int32_t ammo_reserve;         // cartridges in reserve
    float spade_time;             // last spade swing
    uint8_t spade_hit[2];         // [0] 1 while a swing is active, [1] its kind (1 dig, 2 heavy)
    int32_t score;                // kill score
    uint8_t team;                 // 0, 1, or TEAM_SPECTATOR
    uint8_t weapon;               // PlayerWeapon
    uint8_t held_tool;            // PlayerTool
    uint8_t alive;                // 1 while alive
    uint8_t connected;            // 1 while the slot holds a player
    float tool_use_time;          // last block placement or grenade throw; a switch sets now + 0.3
    float tool_down_time;         // tool last lowered
    float tool_up_time;           // start of the raise animation
    uint8_t tool_raising;         // 1 while the raise animation (0.5 s) runs
    uint8_t color[3];             // block colour red, green, blue
    uint8_t input_keys;           // INPUT_* bits
    uint8_t weapon_input;         // WEAPON_INPUT_* bits
    float primary_time;           // primary button last pressed (grenade cooking)
    float secondary_time;         // secondary button last pressed
    uint8_t jump;                 // jump requested; consumed by the next physics tick
    uint8_t airborne;             // 1 while not standing on ground
    uint8_t wade;                 // 1 while standing in the bottom water layer
    float climb_time;             // last step-up
    float velocity[3];
    float display_pos[3];         // drawing and eye position
    float footstep_time;          // last footstep sound
    float stride_time;            // leg swing last changed direction
    uint8_t stride_phase;         // which way the legs swing
};

extern Player players[PLAYERS_MAX];
extern uint8_t local_player_id;

void player_init();  // every record zero: start-up, and the table reset of a map start

// Local-player state kept outside the record.
extern uint8_t local_health;        // 100 at spawn
extern uint8_t local_blocks;        // blocks in hand, 50 at spawn, at most 50
extern uint8_t local_grenades;      // 3 at spawn
extern uint8_t local_clip;          // cartridges in the local weapon's magazine
extern uint8_t local_reserve;       // cartridges in reserve
extern uint8_t local_last_tool;     // for the last-tool action
extern bool reload_active;          // a reload is in progress
extern float reload_time;           // start of the reload (shotgun: time of the last shell)
extern float last_shot_time;        // the local player's last shot
extern uint8_t weapon_input_sent;   // weapon-input bits last sent to the server
extern float view_height;           // height of the first-person view model; trails display_pos
extern float local_damage_time;     // last hit by another player (set-HP type 1, or killed by one)
extern float local_damage_source[2];  // wire x, y the HUD's damage indicator points to
extern float local_death_time;      // the local player's last death
extern uint8_t local_respawn_seconds;  // respawn time of that death, counted down by the HUD
