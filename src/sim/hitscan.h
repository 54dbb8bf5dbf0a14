// Ray queries against the world: the grid walk through the block map, the
// hit boxes of the player assembly, and the hit-scan that combines both into
// the nearest thing a shot strikes. Also the part frames that place each body
// part of a player (shared with the player renderer, so that what is drawn is
// what is hit), the spade's arm pose and the eye a player looks and shoots from.
//
// Every function here works on what it is handed: the world (sim_world.h) and
// the clock `now`; the client and the local server call the same code with
// their own world. Block queries take the world's lock (if any) per cell.
// Threads: whoever owns the world handed in.
//
// Every ray function is robust against values from the wire: NaN, infinite or
// huge origins and directions end the walk within RAY_CAST_MAX_STEPS cells and
// never index outside the map.
// Tunables: RAY_CAST_LENGTH, RAY_CAST_MAX_STEPS, RAY_CAST_COORD_LIMIT.
#pragma once

#include "sim/sim_world.h"
#include "world/player.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>

inline constexpr float RAY_CAST_LENGTH = 128.0f;      // the walk covers origin + d x 128
inline constexpr int RAY_CAST_MAX_STEPS = 4096;       // more than any segment can cross inside the map
inline constexpr float RAY_CAST_COORD_LIMIT = 1.0e6f; // origins beyond this are not walked at all
inline constexpr float HITSCAN_BOX_SCALE = 0.1f;      // box units per voxel
inline constexpr float HITSCAN_REACH = 2.5f;          // every box of a unit-orientation player lies this close to its base

// A hit box: pivot and size in voxels; in its part frame it spans
// x [-px, sx - px], height [-pz, sz - pz], depth [-py, sy - py], times the scale.
struct hitscan_box {
    float px, py, pz;
    float sx, sy, sz;
};
inline constexpr hitscan_box HITSCAN_HEAD = {2.5f, 2.5f, 0.5f, 6, 6, 6};
inline constexpr hitscan_box HITSCAN_TORSO = {3.5f, 1.5f, 9.5f, 8, 4, 9};
inline constexpr hitscan_box HITSCAN_TORSO_CROUCHED = {3.5f, 6.5f, 6.5f, 8, 8, 7};
inline constexpr hitscan_box HITSCAN_LEG = {1.0f, 1.5f, 12.0f, 3, 5, 12};
inline constexpr hitscan_box HITSCAN_LEG_CROUCHED = {1.0f, 1.5f, 7.0f, 3, 7, 8};
inline constexpr hitscan_box HITSCAN_ARMS = {5.5f, -0.5f, 5.5f, 2, 9, 6};
inline constexpr hitscan_box HITSCAN_ARMS_SECOND = {-3.5f, 4.25f, 1.5f, 3, 14, 2};

// Body parts as the hit packet carries them (4, the spade, belongs to the tools).
enum hitscan_part : uint8_t { HIT_TORSO = 0, HIT_HEAD = 1, HIT_ARMS = 2, HIT_LEGS = 3 };
enum hitscan_kind : uint8_t { HIT_NOTHING = 0, HIT_BLOCK = 1, HIT_PLAYER = 2 };

// A grid cell: map x, map y (render z) and height (63 - map z).
struct hitscan_cell {
    int x, y, height;
};

struct hitscan_result {
    uint8_t kind;           // hitscan_kind
    float pos[3];           // block: the cell (x, height, y); player: its pos
    float distance;         // along the ray, times |direction|
    hitscan_cell previous;  // block: the cell the ray came from
    int player_id;          // player: who
    uint8_t part;           // player: hitscan_part
};

struct ray_cast_result {
    bool found;
    hitscan_cell cell;      // mode 0: the empty cell in front of the solid one; mode 1: the solid cell
    hitscan_cell previous;  // mode 1: the cell before it (the solid cell itself when the walk starts inside)
};

// Per-part results of player_hit_test, in test order.
enum player_hit_slot : int { PLAYER_HIT_HEAD, PLAYER_HIT_TORSO, PLAYER_HIT_LEG1, PLAYER_HIT_LEG2, PLAYER_HIT_ARMS,
                             PLAYER_HIT_SLOTS };
struct player_hit {
    bool hit[PLAYER_HIT_SLOTS];
    float distance[PLAYER_HIT_SLOTS];
};

// What the part frames need from the body models: the box sizes for the hit
// test, the loaded models' sizes for drawing.
struct player_dims {
    float torso_sx, torso_sz;  // width and height of the torso (standing or crouched as the player is)
    float leg_sx;              // width of a leg
    float head_scale;          // head model scale (0.1 for the box)
    float head_pivot_up;       // head upward pivot (0.5 for the box)
};

// Frames of one living player's parts, starting from a base matrix.
struct player_frames {
    glm::mat4 head, torso, leg1, leg2, arms, arms_second;  // arms_second: arms rotated a further -45 deg about x
    glm::vec3 base;   // B = display_pos + (0, body offset, 0)
    float swing;      // s of the stride animation
};

struct spade_angles {
    float first;   // degrees about x
    float second;  // degrees about y
};

// ---- pieces shared with the player renderer ---------------------------------------------
void player_point(glm::mat4& m, glm::vec3 d);          // turns the frame's +x toward d (`point`)
float player_body_offset(const Player& p, player_seen seen);  // b: 0.85 / 0.79999995, own model 1.1 / 1.05
float player_swing(const Player& p, float now);        // s of the legs
player_dims player_box_dims(const Player& p);          // the hit-box sizes for p's stance
spade_angles spade_pose_at(const Player& p, player_seen seen, float now);
void player_part_frames(const Player& p, player_seen seen, const player_dims& dims, const glm::mat4& start, float now,
                        player_frames& out);
glm::vec3 player_eye(const Player& p);                 // display_pos raised by the eye height (1.1, crouched 1.05)

// ---- ray tests ------------------------------------------------------------------------------
// Slab test of a box in `frame`; on a hit *distance = |direction in the box frame| x entry.
bool box_ray_test(const glm::mat4& frame, const hitscan_box& box, glm::vec3 origin, glm::vec3 dir, float* distance);
void player_hit_test_at(const Player& p, player_seen seen, glm::vec3 origin, glm::vec3 dir, float now, player_hit& out);
// Cheap pre-test: false only when the ray passes too far from p for any box to be struck.
bool player_ray_near(const Player& p, player_seen seen, glm::vec3 origin, glm::vec3 dir);
// The nearest part struck (arms, legs, torso, head; strictly nearer replaces); false when none.
bool player_hit_nearest(const player_hit& h, uint8_t* part, float* distance);

// mode 0: empty cell in front of the first solid one; mode 1: first solid cell and the one before.
ray_cast_result ray_cast_blocks(sim_map map, int mode, glm::vec3 origin, glm::vec3 dir);
// True when no block lies on the segment between two points.
bool ray_clear(sim_map map, glm::vec3 from, glm::vec3 to);

// The nearest block or player part struck within `range` (horizontal distance
// to a player's position); the shooter (-1: none) and spectators are never struck.
void hitscan_at(const sim_world& w, hitscan_result& out, int shooter, glm::vec3 origin, glm::vec3 dir, float range,
                float now);
