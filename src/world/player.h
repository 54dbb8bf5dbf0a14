// The player record and the client's table of them: 256 plain records indexed
// by the wire protocol's player id, the id of the player this client steers and
// the counters kept for it outside its record (player_table). The table has one
// owner, app/main, which hands it to the modules that read or change it: the
// network handlers fill names, teams, weapons, positions and inputs; the
// simulation (handed it as its world), the renderers, the camera and the tool
// logic read and step it. The local server keeps records of its own.
//
// Threads: the owner's (the client's main thread).
// Positions are in render space (x, height, z); velocities are in blocks per
// 1/32 s; times are seconds of the program clock (window_time). The movement
// that steps these records lives in sim/player_physics.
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

// The colour a player builds in, as the world's edits take it (R in the low byte).
constexpr uint32_t player_block_color(const Player& p) {
    return static_cast<uint32_t>(p.color[0]) | static_cast<uint32_t>(p.color[1]) << 8 |
           static_cast<uint32_t>(p.color[2]) << 16;
}

// One player's gun as the weapon rules (sim/weapon) count it: the client keeps
// one for its own player, the local server one per slot.
struct player_gun {
    uint8_t clip = 0;           // cartridges in the magazine
    uint8_t reserve = 0;        // cartridges in reserve
    bool reloading = false;     // a reload is in progress
    float reload_time = 0.0f;   // start of the reload (shotgun: time of the last shell)
    float last_shot = 0.0f;     // the last shot
};

// The counters of the player this client steers, kept outside its record.
struct player_local {
    uint8_t health = 100;           // 100 at spawn
    uint8_t blocks = 50;            // blocks in hand, 50 at spawn, at most 50
    uint8_t grenades = 3;           // 3 at spawn
    player_gun gun;
    uint8_t last_tool = TOOL_SPADE;  // for the last-tool action
    uint8_t weapon_input_sent = 0;  // weapon-input bits last sent to the server
    float view_height = 0.0f;       // height of the first-person view model; trails display_pos
    float damage_time = 0.0f;       // last hit by another player (set-HP type 1, or killed by one)
    float damage_source[2] = {};    // wire x, y the HUD's damage indicator points to
    float death_time = 0.0f;        // the local player's last death
    uint8_t respawn_seconds = 0;    // respawn time of that death, counted down by the HUD
};

// What the client knows of the players.
struct player_table {
    Player players[PLAYERS_MAX] = {};
    uint8_t local_id = 0;    // the slot of the player this client steers
    player_local local;      // that player's counters
    uint32_t spread = 1;     // the spread generator every shot on this client draws from (sim/weapon)
};

void player_init(player_table& t);  // every record zero: start-up, and the table reset of a map start
