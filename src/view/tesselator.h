// Quad mesh builder and the GPU objects that hold finished meshes.
//
// A `tesselator` is a growable set of parallel arrays (4 vertices per quad,
// int16 or float coordinates, RGBA byte colours, optional signed-byte normals)
// that chunk meshes, debris, particles, the damage overlay and voxel models
// append quads to. A `draw_list` is the GPU side of a finished mesh: a display
// list, or a buffer object when the driver offers OpenGL 2 or later and
// display lists are not forced.
//
// Threads: a tesselator belongs to one thread at a time (workers build chunk
// meshes and hand them over by value); the builders touch no GL and no global
// state. Everything that calls GL (tesselator_draw_arrays, draw_list_*
// except the pure helpers) runs on the main thread only.
//
// Tunables: TESSELATOR_INITIAL_QUADS (capacity at creation, doubled when full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t TESSELATOR_INITIAL_QUADS = 128;  // capacity at creation
inline constexpr int TESSELATOR_VERTEX_I16 = 0;            // int16 quads (24 bytes of coordinates per quad)
inline constexpr int TESSELATOR_VERTEX_F32 = 1;            // float quads (48 bytes per quad)
inline constexpr int TESSELATOR_POINTS_F32 = 2;            // float points (draw_list only: point-sprite models)

struct tesselator {
    std::vector<int16_t> vertices;      // vertex_type 0: 12 coordinates per quad, quad_capacity quads
    std::vector<float> vertices_f32;    // vertex_type 1: 12 coordinates per quad
    std::vector<int8_t> normals;        // 12 per quad, only with has_normals
    std::vector<uint8_t> colors;        // 16 per quad: R, G, B, A for each vertex
    uint32_t quad_count = 0;            // quads used
    uint32_t quad_capacity = 0;         // quads allocated
    int32_t has_normals = 0;            // normals array present
    uint32_t color = 0xFFFFFFFF;        // current colour, bytes R, G, B, A in memory order (see tesselator_rgba)
    int8_t normal[3] = {0, 0, 0};       // current normal
    int32_t vertex_type = TESSELATOR_VERTEX_I16;  // set after create, before the first push
};

// Current-colour word whose bytes in memory are r, g, b, a.
constexpr uint32_t tesselator_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(a) << 24;
}

// ---- building (any thread, one owner) -----------------------------------------
void tesselator_create(tesselator& t, bool with_normals);   // count 0, capacity 128, int16; FATAL when out of memory
void tesselator_free(tesselator& t);                        // releases the arrays; count and capacity 0
void tesselator_check_space(tesselator& t);                 // room for one more quad: doubles a full tesselator
void tesselator_reserve(tesselator& t, uint32_t quads);     // room for `quads` more: doubles until they fit
void tesselator_push_quad_i16(tesselator& t, const int16_t coords[12]);   // current colour and normal
void tesselator_push_quad_f32(tesselator& t, const float coords[12]);     // current colour and normal
void tesselator_push_quad_i16_colors(tesselator& t, const int16_t coords[12], const uint32_t colors[4]);  // one colour per vertex; meshes without normals
void tesselator_push_cube_face(tesselator& t, int face, float x, float y, float z, float size);  // float quad of cube face 0..5 (others: 0)

// ---- drawing from client memory (main thread) ------------------------------------
void tesselator_draw_arrays(const tesselator& t);           // every quad, one draw call; nothing for zero quads

// ---- GPU mesh objects (main thread) ------------------------------------------------
struct draw_list {
    uint32_t list = 0;          // display-list name (display-list mode)
    uint32_t buffer = 0;        // buffer-object name (buffer mode)
    int32_t vertex_count = 0;   // vertices in the last upload
    int32_t allocated = 0;      // largest vertex count uploaded: buffer storage size in vertices
    uint8_t has_normals = 0;    // normals are uploaded
    uint8_t has_colors = 0;     // colours are uploaded
    uint8_t buffer_mode = 0;    // made as a buffer object (fixed at draw_list_create)
    uint8_t created = 0;        // the GL name exists
    uint8_t has_texcoords = 0;  // two int16 texture coordinates per vertex are uploaded (unit 0; scaled by the texture matrix)
    uint8_t stored_texcoords = 0;  // the buffer's storage was sized with them
    size_t stored_bytes = 0;    // size of the buffer's storage
    // Vertices [0, split) are drawn in one pass and [split, n) in another (0:
    // one part). Display-list mode: a list each (`list`, `list2`). With colours
    // and texture coordinates both, each part keeps only what it draws with:
    // [0, split) its texture coordinates, drawn with a white vertex colour;
    // [split, n) its colours, drawn at texture coordinate (1, 1).
    int32_t split = 0;
    uint32_t list2 = 0;         // second display list, made when a split upload first needs it
};

// Byte layout of a buffer object holding n vertices: vertices, colours,
// normals, texture coordinates. A split mesh with colours and texture
// coordinates holds colours for [split, n) and texture coordinates for [0, split) only.
struct draw_list_layout {
    size_t vertex_size;     // bytes per vertex position (6 for int16, 12 for float)
    size_t color_offset;    // where colours start (== end of positions): those of vertex colored_from on
    size_t normal_offset;   // where normals start (after colours if present)
    size_t texcoord_offset; // where texture coordinates start (after normals, 2-byte aligned): vertex 0 on
    size_t total;           // bytes used by n vertices
    int32_t colored_from;   // first vertex with a colour of its own
    int32_t textured_to;    // vertices with texture coordinates of their own
};

int draw_list_parse_major(const char* version);          // leading number of a GL_VERSION text; 1 when none
bool draw_list_mode_buffers(int gl_major, bool force_displaylist);  // buffer objects from GL 2 unless forced off
draw_list_layout draw_list_layout_for(int32_t n, int vertex_type, bool colors, bool normals, bool texcoords = false,
                                      int32_t split = 0);  // pure
bool draw_list_needs_storage(int32_t allocated, int32_t n);  // true when the buffer must be (re)allocated

inline int draw_list_gl_major = 1;            // set once at start-up by draw_list_detect_version
int draw_list_detect_version();               // GL_VERSION of the current context -> draw_list_gl_major
void draw_list_create(draw_list& mesh, bool buffer_mode);  // makes the GL name; allocated 0
void draw_list_destroy(draw_list& mesh);      // deletes the GL name (as it was made)
// Stores n vertices (type 0, 1 or 2); colours/normals are read when the mesh's
// flags say so. A mesh not yet created gets its GL name here (mode: mesh.buffer_mode).
void draw_list_upload(draw_list& mesh, int32_t n, int vertex_type, const uint8_t* colors, const void* vertices,
                      const int8_t* normals, const int16_t* texcoords = nullptr);
void draw_list_draw(const draw_list& mesh, int vertex_type);  // buffer mode: bind and draw; display-list mode: call the list
// Buffer mode: the vertex ranges (first, count pairs, clamped to the mesh) with
// the arrays set up once; display-list mode: each list (of a split upload)
// that a range reaches into, whole.
void draw_list_draw_ranges(const draw_list& mesh, int vertex_type, const int32_t* ranges, int count);
