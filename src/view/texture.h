// Every image the program draws: the PNG files under "png/" (paths relative to
// the working directory), four textures built from code (block colour palette,
// the empty minimap, the fog gradient, a 1 x 1 blank), fitting of pixel sizes to
// what the driver accepts, and the small quad-drawing helpers of the 2D overlay.
//
// Threads: main thread only for everything that touches GL (upload, draw,
// destroy, texture_init). The CPU halves (texture_decode_png, texture_resize_pow2
// with explicit caps, the pixel builders, texture_quad*, texture_block_color)
// touch no global state and may run anywhere.
//
// Drawing happens in the 2D projection: x right, y up, one unit per pixel; a
// quad is placed by its top-left corner and extends w right and h down.
// Tunables: the sizes below.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

inline constexpr int TEXTURE_PALETTE_SIZE = 64;     // 8 x 8 cells of 8 x 8 pixels
inline constexpr int TEXTURE_PALETTE_CELL = 8;
inline constexpr int TEXTURE_PALETTE_SWATCH = 6;    // coloured square at each cell's top-left
inline constexpr int TEXTURE_MINIMAP_SIZE = 512;    // one pixel per map column
inline constexpr int TEXTURE_MINIMAP_TILE = 16;     // one chunk: 16 x 16 columns
inline constexpr int TEXTURE_GRADIENT_SIZE = 512;

struct texture {
    int width = 0;                // size of the uploaded image, after any resizing
    int height = 0;
    unsigned texture_id = 0;      // GL name; 0 when loading failed (draws untextured)
    std::vector<uint8_t> pixels;  // RGBA, rows top to bottom, until uploaded: texture_create and
                                  // texture_create_buffer release them (the driver has its copy)
};

// What the driver accepts; texture_caps_query asks the current GL context.
struct texture_caps {
    int max_size = 0;             // GL_MAX_TEXTURE_SIZE
    bool npot = false;            // "ARB_texture_non_power_of_two" is offered
};

// The textures, by name; texture_init creates them in this order. The
// records live here and are handed out read-only: texture_put and the update
// functions below are the only writers.
enum class texture_id : uint8_t {
    SPLASH, HEALTH, BLOCK, GRENADE, AMMO_SEMI, AMMO_SMG, AMMO_SHOTGUN, GUN_SEMI, GUN_SMG, GUN_SHOTGUN, WHITE,
    TARGET, INDICATOR, PLAYER, MEDICAL, INTEL, COMMAND, TRACER,
    UI_WAIT, UI_JOIN, UI_RELOAD, UI_BG, UI_INPUT, UI_BOX_EMPTY, UI_BOX_CHECK, UI_COLLAPSED, UI_EXPANDED,
    UI_FLAGS, UI_ALERT,
    COLOR_PALETTE,  // 64 x 64 block colour picker
    MINIMAP,        // 512 x 512, filled tile by tile (texture_minimap_put_tile)
    GRADIENT,       // 512 x 512 radial fog gradient, linear filtering
    DUMMY,          // 1 x 1, all bytes 0
    COUNT
};
inline constexpr int TEXTURE_COUNT = static_cast<int>(texture_id::COUNT);

const texture& texture_get(texture_id id);  // the record (empty before it is created)
// The record, loaded first if it is one of the large pictures texture_init
// leaves for their first use (the splash, the three scopes; without
// texture_init they stay empty); any other id is texture_get.
// texture_release lets such a picture go again (GL main only).
const texture& texture_use(texture_id id);
void texture_release(texture_id id);

// ---- start-up and creation (main thread) -------------------------------------
void texture_init();                                           // every texture above but the on-demand ones (checked to exist); a missing file is FATAL
// One of the textures built from code (palette, minimap, gradient, dummy), for
// a set-up that draws the world without texture_init; any other id: nothing.
void texture_build(texture_id id);
// Replaces a record (tests and tools with textures of their own); the GL
// texture of the record it replaces is left to whoever made it.
void texture_put(texture_id id, texture tex);
void texture_create(texture& tex, const char* path);           // load + decode + upload one PNG, pixels released; undecodable: WARN, texture_id 0
void texture_create_buffer(texture& tex, int width, int height, std::vector<uint8_t> pixels);  // RGBA or empty (reserve only); pixels released after upload
void texture_upload(texture& tex);                             // (re)create the GL texture from tex: nearest, repeat
void texture_filter_linear(unsigned texture_id);               // linear minification and magnification
void texture_destroy(texture& tex);                            // deletes the GL texture, drops the pixels
// (Re)fills GL texture `id` (made when 0) with w x h RGBA pixels: nearest
// filtering, clamped; for colour atlases whose texels are read exactly.
void texture_upload_atlas(unsigned& id, int width, int height, const uint8_t* rgba);
texture_caps texture_caps_query();                             // from the current GL context

// Writes RGBA pixels (w x h, rows top to bottom) into an uploaded texture at
// (x, y) from its top-left. A region outside the texture is refused (false).
bool texture_update_region(const texture& tex, int x, int y, int w, int h, const uint8_t* rgba);
// The chunk at (chunk_x, chunk_y) of the 32 x 32 chunk grid: its 16 x 16 tile,
// 1024 bytes, row-major by map y then map x, lands at (16 chunk_x, 16 chunk_y).
bool texture_minimap_put_tile(int chunk_x, int chunk_y, const uint8_t* rgba);

// ---- CPU work (any thread, no GL) ---------------------------------------------
// Decodes PNG bytes into tex.width/height/pixels (RGBA). On failure logs WARN
// "Could not load texture (%u): %s", clears the record and returns false.
bool texture_decode_png(texture& tex, std::span<const uint8_t> png);
// Fits tex to the driver: power-of-two sizes without NPOT support, never above
// max(caps.max_size, lower_bound); resamples bilinearly and logs INFO when the
// size changes. Returns true when it resized.
bool texture_resize_pow2(texture& tex, int lower_bound, const texture_caps& caps);
bool texture_resize_pow2(texture& tex, int lower_bound);       // caps of the current context (main thread)
int texture_block_color(int shade, int hue);                   // 0x00BBGGRR, shade and hue 0..7
std::vector<uint8_t> texture_palette_pixels();                 // 64 x 64 RGBA palette image
std::vector<uint8_t> texture_gradient_pixels();                // 512 x 512 RGBA gradient image

// Two triangles, corners top-left, bottom-left, bottom-right; top-left,
// bottom-right, top-right: 6 vertices of (x, y) and of (s, t).
struct texture_quad_vertices {
    float position[12];
    float texcoord[12];
};
texture_quad_vertices texture_quad(float x, float y, float w, float h, float u, float v, float us, float vs);
texture_quad_vertices texture_quad_rotated(float x, float y, float w, float h, float angle);  // centred on (x, y)

// ---- drawing (main thread) ----------------------------------------------------
// Binds tex, textures and blends with source alpha, then unbinds and switches
// texturing and blending off again.
void texture_draw_sector(const texture& tex, float x, float y, float w, float h, float u, float v, float us, float vs);
void texture_draw_empty(float x, float y, float w, float h);   // current texture/colour, (0,0)-(1,1); no other state changes
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle);  // radians, counter-clockwise
