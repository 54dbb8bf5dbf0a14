// KV6 voxel models: the 21 models the game draws (player parts, tools, tracers,
// casings, game-mode objects), the bounds-checked KV6 reader, the two kinds of
// geometry built from a model (shaded quads with merged faces, or one lit point
// per voxel) and their drawing at the current matrix_model. Pure black voxels
// are team-colour parts, drawn in the colour of the team given at draw time.
//
// Threads: main thread only for kv6_init, kv6_load, kv6_render, kv6_release and
// everything that touches GL. The CPU halves (kv6_parse, kv6_build_mesh,
// kv6_build_points, kv6_merge_face, kv6_point_size, kv6_find) touch no global
// state and may run anywhere on a model no other thread changes.
//
// Geometry is built lazily on a model's first draw and kept in its two
// draw_lists until kv6_release; the build scratch buffers are reused.
// Tunables: KV6_MAX_SIZE, the face shading factors, KV6_TEAM_SHADE.
#pragma once

#include "view/tesselator.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint32_t KV6_MAGIC = 0x6C78764B;   // "Kvxl"
inline constexpr size_t KV6_HEADER_SIZE = 32;       // magic, three sizes, pivot, voxel count
inline constexpr size_t KV6_VOXEL_SIZE = 8;         // b, g, r, a, uint16 z, faces, normal index
inline constexpr uint32_t KV6_MAX_SIZE = 32767;     // quad corners are int16 and reach the size
inline constexpr int KV6_NORMAL_COUNT = 256;
inline constexpr float KV6_TEAM_SHADE = 0.75f;      // team colours are drawn darker than given

// Visible-face bits; the model's z grows downward, so -z is the top.
inline constexpr uint8_t KV6_FACE_NEG_X = 1 << 0;
inline constexpr uint8_t KV6_FACE_POS_X = 1 << 1;
inline constexpr uint8_t KV6_FACE_NEG_Y = 1 << 2;
inline constexpr uint8_t KV6_FACE_POS_Y = 1 << 3;
inline constexpr uint8_t KV6_FACE_TOP = 1 << 4;
inline constexpr uint8_t KV6_FACE_BOTTOM = 1 << 5;

// Brightness of each face, indexed by face bit number (0 = -x ... 5 = bottom).
inline constexpr float KV6_FACE_SHADE[6] = {0.85f, 0.8f, 0.95f, 0.9f, 1.0f, 0.6f};

struct kv6_voxel {
    uint16_t x;        // column
    uint16_t y;
    uint16_t height;   // size z - 1 - file z: up is positive
    uint8_t visible;   // KV6_FACE_* bits
    uint32_t color;    // byte 0 blue, 1 green, 2 red, 3 the normal index
};

struct model {
    uint16_t size_x = 0, size_y = 0, size_z = 0;  // dimensions from the file
    float pivot_x = 0, pivot_y = 0;                // pivot from the file
    float pivot_z = 0;                             // size z - file pivot z: measured upward
    uint8_t uploaded = 0;                          // the draw lists hold the geometry
    uint8_t colorize = 0;                          // every voxel takes the tint (red, green, blue)
    uint8_t uploaded_points = 0;                   // the draw lists hold points, not quads
    draw_list mesh;                                // ordinary voxels
    draw_list mesh_team;                           // team-colour (black) voxels
    std::vector<kv6_voxel> voxels;                 // x, then y ascending, then height descending
    uint32_t voxel_count = 0;                      // 0: nothing is drawn
    float scale = 1;                               // model units per voxel
    float red = 1, green = 1, blue = 1;            // tint of a colorize model, 0..1
};

// The models loaded at start-up, in load order.
enum kv6_model_id : int {
    KV6_PLAYERDEAD, KV6_PLAYERHEAD, KV6_PLAYERTORSO, KV6_PLAYERTORSOC, KV6_PLAYERARMS, KV6_PLAYERLEG,
    KV6_PLAYERLEGC, KV6_INTEL, KV6_CP, KV6_SEMI, KV6_SMG, KV6_SHOTGUN, KV6_SPADE, KV6_BLOCK, KV6_GRENADE,
    KV6_SEMITRACER, KV6_SMGTRACER, KV6_SHOTGUNTRACER, KV6_SEMICASING, KV6_SMGCASING, KV6_SHOTGUNCASING,
    KV6_MODEL_COUNT
};

struct kv6_table_entry {
    const char* path;    // relative to the working directory
    float scale;
    float limit;         // largest dimension x scale allowed; 0: unchecked
    uint8_t colorize;
};
extern const kv6_table_entry kv6_table[KV6_MODEL_COUNT];

// The world's fog as the point shader fades models into it. The world renderer
// sets it around its pass; outside it nothing fades.
struct kv6_fog {
    float fade = 0.0f;       // 1 / the horizontal distance at which a model is all fog; 0: no fade
    float color[3] = {};     // the fog colour, 0..1
    glm::vec3 camera{};      // where the distance is measured from
};
void kv6_set_fog(const kv6_fog& fog);

// ---- loading (main thread) ----------------------------------------------------------
void kv6_init();                                  // the 21 models from "kv6/", then the size checks
void kv6_init_from(const char* prefix);           // the same with every path prefixed (tests)
const model& kv6_get(int id);                     // a model of the table by kv6_model_id
void kv6_load(model& m, const char* path, float scale);  // a missing file ends the program
// Fills m from file bytes; false (logged, empty model) when the file is not a
// KV6 file or is cut short or inconsistent. Clears uploaded and colorize.
bool kv6_parse(model& m, std::span<const uint8_t> data, float scale);
void kv6_check_size(model& m, float limit);       // too large: logged, voxel_count 0

// ---- pure helpers --------------------------------------------------------------------
const glm::vec3& kv6_normal(uint8_t index);       // the 256 unit normals in file axes
void kv6_render_normal(uint8_t index, int8_t out[3]);  // (n.x, -n.z, n.y) x 128 as bytes
long kv6_find(const model& m, int x, int y, int height);  // voxel index, -1 when absent
bool kv6_is_team(const kv6_voxel& v);             // pure black: drawn in the team colour

struct kv6_merge {
    int rows;
    int run;
};
// Grows the face of voxel `index` over matching neighbours that are not yet done
// for this face, marks what it takes in done (one byte of face bits per voxel).
kv6_merge kv6_merge_face(const model& m, size_t index, int face, std::vector<uint8_t>& done);

// Quads of the mesh path (int16, normals, colours) into two tesselators that
// are reset first and keep their capacity: ordinary voxels and team voxels.
void kv6_build_mesh(const model& m, bool greedy, tesselator& out, tesselator& out_team);

struct kv6_points {
    std::vector<float> vertices;   // 3 per point
    std::vector<uint8_t> colors;   // 4 per point, only when has_colors
    std::vector<int8_t> normals;   // 3 per point
    bool has_colors = false;
    int32_t count() const { return static_cast<int32_t>(vertices.size() / 3); }
};
void kv6_build_points(const model& m, kv6_points& out, kv6_points& out_team);  // both cleared first

// Point size in pixels at unit distance for the point path.
float kv6_point_size(const glm::mat4& model_matrix, const glm::mat4& projection, float scale, int window_height);

extern const char* const KV6_VERTEX_SHADER;     // point path, GLSL 1.x
extern const char* const KV6_FRAGMENT_SHADER;

// ---- drawing (main thread, GL) ---------------------------------------------------------
void kv6_render(model* m, int team);   // at matrix_model; team 0/1 colour the black voxels, others draw them black
void kv6_draw(int id, int team);       // kv6_render on the table's model `id`
void kv6_tint(int id, float r, float g, float b);  // the colour a colorize model of the table is drawn in from now on
void kv6_release(model& m);            // drops both draw lists: the next draw rebuilds with the current settings
void kv6_release_all();                // kv6_release on every model of the table
