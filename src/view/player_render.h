// Player drawing: every player as an assembly of voxel models (head, torso,
// legs, arms, the held tool, a carried intel, or one body model when dead) in
// the team colour, with the stride swing, the spade pose and the first-person
// view model of the local player; the casing spawn point each drawn player
// leaves in its record; the culled loop over the player table with the aim
// target under the crosshair; and the spectator camera's name tags.
//
// Threads: main thread only. The building half (player_build, player_view_offset,
// player_tool_model, player_visible, player_aim_*) touches no GL and may be
// called without a window; it reads the player table, the camera, the settings,
// the game state and the model table (sizes only), and writes casing_pos/casing_dir.
// The drawing half issues GL through kv6_render and the font module, and takes
// map_lock shared once per player for its sun light.
//
// Tunables: PLAYER_RENDER_*; the render distance is settings.render_distance.
#pragma once

#include "world/player.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

struct gamestate_match;

struct camera_state;

inline constexpr float PLAYER_RENDER_CULL_SLACK = 2.0f;       // blocks beyond the render distance still drawn
inline constexpr float PLAYER_RENDER_TAG_SIZE = 64.0f;        // name tag font size
inline constexpr float PLAYER_RENDER_TAG_SCALE = 0.010869565f;
inline constexpr uint32_t PLAYER_AIM_NONE = 0xFFFFFFFF;       // aim target part when nothing is under the crosshair

// One model to draw: which entry of the model table, its frame, the team colour and,
// for the held block, the tint.
struct player_draw {
    int model;        // kv6_model_id
    glm::mat4 frame;  // the full matrix_model to draw it at
    int team;         // 0/1 colour the black voxels; anything else draws them black
    bool tinted;
    float tint[3];    // 0..1, when tinted
};

// The nearest player part under the camera ray, rebuilt each frame.
struct player_aim {
    uint32_t part;    // hitscan_part, PLAYER_AIM_NONE when nothing
    float distance;   // FLT_MAX when nothing
    int player_id;    // -1 when nothing
};
const player_aim& player_aim_target();  // the last frame's, from the player loop

// ---- building (no GL) -------------------------------------------------------------------------
// Appends the models of player `id` (record p; 256 for a scratch figure) drawn
// from `start` at clock `now`, and writes p's casing_pos/casing_dir when living.
void player_build(Player& p, int id, const glm::mat4& start, float now, std::vector<player_draw>& out);
glm::vec3 player_view_offset(const Player& p, float now);  // first-person view-model translation
int player_tool_model(const Player& p);                    // kv6_model_id of the held tool, -1 for none
int player_gun_model(uint8_t weapon);                      // kv6_model_id of a gun, -1 for an unknown weapon
bool player_viewed_first_person(const Player& p, int id);  // own view in mode 1, or the attached spectator's target
bool player_visible(const Player& p);                      // frustum (current planes) and distance from the camera
void player_aim_clear();
void player_aim_test(const Player& p, int id, float now);  // camera ray against p; keeps the nearer part

// ---- drawing (GL) -----------------------------------------------------------------------------
void player_render(Player& p, int id, float now);  // one player at the current matrix_model, posed at `now`
void player_render_name_tag(const Player& p);  // spectator camera (mode 2, not attached) only
// What the loop runs for each player beside drawing it; the in-game view hands
// in the spade logic and the simulated fire (screens/play).
struct player_render_hooks {
    void (*before)(Player& p, int id, float now);  // every team player, the local one too
    void (*after)(Player& p, int id, float now);   // the others, drawn or culled
};
// Every connected team player in id order: hooks.before; then for the others
// cull, draw, aim target, tags and hooks.after.
void player_render_all(float now, const player_render_hooks& hooks);

// The client's players this module reads and changes; app/main hands them over at start-up.
void player_render_attach(player_table& players);

// The camera this module reads; app/main hands it over at start-up.
void player_render_attach_camera(const camera_state& camera);

// The match this module reads; app/main hands it over at start-up.
void player_render_attach_match(const gamestate_match& match);
