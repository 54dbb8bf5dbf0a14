// World rendering: the frame's 3D pass (clear colour, chunk upload, camera and
// frustum, one of the two fog techniques, the world pass, falling blocks, the
// camera-inside-a-block clear and the fog tear-down), chunk culling and
// front-to-back sorting with the map repeated across its edges, and the fog
// colour (which the point-sprite models get for the world pass).
//
// Threads: main thread only. The map is read under map_lock (shared) once per
// frame for the camera test and per game-mode object's sun light; the effect
// lists are walked under their own locks by their drawing functions.
//
// The culling and sorting half (render_chunk_margin, render_fog_reach,
// render_cull_chunks, render_sort_visible, render_facing_faces,
// render_face_ranges, render_camera_in_block,
// render_clear_value) touches no GL and may be called without a window; it
// reads `chunks` (tops) and `frustum_planes`.
//
// Tunables: the constants below; the render distance is settings.render_distance.
#pragma once

#include "view/chunk.h"
#include "world/map.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <span>
#include <vector>

struct camera_state;

inline constexpr float RENDER_FOG_START_R = 0.5f;       // fog colour until the server sends its own
inline constexpr float RENDER_FOG_START_G = 0.9098f;
inline constexpr float RENDER_FOG_START_B = 1.0f;
inline constexpr float RENDER_FOG_DENSITY = 0.015f;     // exp2 fog of the smooth technique
inline constexpr float RENDER_FOG_FILTER_SLACK = 1.0f;  // blocks past the fog's full extent that still blend (gradient filtering)
inline constexpr float RENDER_SPOT_CUTOFF = 14.6304455f;  // degrees: the overhead light's cone in smooth fog
inline constexpr float RENDER_SPOT_EXPONENT = 128.0f;
inline constexpr float RENDER_WORLD_LIGHT = 0.5f;       // light 0 for effects drawn after the chunks
inline constexpr float RENDER_AMBIENT_DEFAULT = 0.2f;   // GL's global ambient and material ambient, restored after smooth fog

// One chunk to draw this frame: the grid chunk and how many map widths it is
// shifted by (-1, 0 or +1 on each axis) to continue the world past an edge.
struct render_visible {
    chunk* target;
    int8_t tile_x;
    int8_t tile_z;
    float key;  // squared horizontal distance from the camera to the grid chunk's own centre
};


// A game-mode object in the world (intel, base, territory): a voxel model and its
// team colour at a map position (x, y, z down), standing on the block below it.
struct render_object {
    int model;      // kv6_model_id
    int team;       // 0/1 colour its team voxels; anything else draws them black
    float x, y, z;  // wire coordinates, already kept inside GAMESTATE_COORD_LIMIT
};

// What the active screen adds to the world pass: its game-mode objects (drawn by
// world_draw under the fog) and its entity pass (players and the held tool, run
// after the world). The world renderer knows neither the game state nor the
// screens, so the frame render hands them in.
struct render_scene {
    std::span<const render_object> objects;
    void (*entities)() = nullptr;
};

// ---- fog colour ---------------------------------------------------------------
void render_set_fog_color(uint8_t r, uint8_t g, uint8_t b);  // the server's fog: bytes / 255
void render_reset_fog_color();                               // back to the start-up colour
glm::vec4 render_fog();                                      // r, g, b in 0..1 and alpha 1

// ---- pure frame logic (no GL) ---------------------------------------------------
glm::vec4 render_clear_value(bool map_downloading);   // black while a map downloads, else the fog colour
int render_chunk_margin(float render_distance);       // candidate chunks beyond each map edge: 9 for 128
// Horizontal distance beyond which the fog technique leaves only the fog colour.
float render_fog_reach(float render_distance, bool smooth_fog);
// Distance cut (the chunk's nearest point against render_fog_reach) and frustum
// test (frustum_planes must be current) over the map's chunks and a margin
// around them; out is cleared first and keeps its capacity.
void render_cull_chunks(float camera_x, float camera_z, float render_distance, std::vector<render_visible>& out,
                        bool smooth_fog = false);
void render_sort_visible(std::vector<render_visible>& list);  // nearest grid chunk first
// Bit f set: faces of direction f (chunk.h order) of the chunk shown at this
// tile offset can face a camera at eye.
unsigned render_facing_faces(const chunk& c, int tile_x, int tile_z, const glm::vec3& eye);
// The vertex ranges (first, count) of `group` for the directions in `faces`,
// neighbouring ones joined; returns how many.
int render_face_ranges(const chunk_ranges& ranges, int group, unsigned faces, int32_t out[2 * CHUNK_FACES]);
bool render_camera_in_block(const voxel_map* map, const glm::vec3& camera);  // caller holds map_lock shared

// ---- drawing (main thread, GL) -----------------------------------------------------
// map_downloading belongs to the map transfer of the network module; the frame
// render passes it in so that this module does not depend on the network.
void render_clear_color(bool map_downloading);  // frame order step 1
// The 3D pass of a screen that draws the world (depth, upload, camera, fog, world
// with the scene's objects, its entity pass, falling blocks).
void render_world_pass(const render_scene& scene = {});
void render_gl_defaults();  // the GL state every renderer assumes, set once after the context exists
void render_fog_begin();      // the fog technique of settings.smooth_fog, for this frame's camera (model-view = view)
void render_fog_end();        // undoes it, including the exp2 fog that world_draw switched on
void world_draw(std::span<const render_object> objects = {});  // chunks, world-space effects, game-mode objects
void chunk_draw_visible();    // culls, sorts and draws the chunk meshes
void render_atlas_matrix(const chunk& c);  // texture matrix for the chunk's atlas coordinates (unit 0; caller restores identity)
const std::vector<render_visible>& render_last_visible();  // the entries drawn by the last chunk_draw_visible

// The camera this module reads; app/main hands it over at start-up.
void render_attach_camera(const camera_state& camera);
