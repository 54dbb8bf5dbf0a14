/*
 * Turns PNG files and computed patterns into GL textures, kept in one table indexed by texture_id,
 * and draws quads with them. A picture is decoded to RGBA, resized to what the driver accepts and
 * uploaded; its pixels are then freed, and the record keeps the GL name and size. texture_init
 * must run first, with a current GL context: it loads the start-up pictures, notes the paths of
 * the on-demand ones and builds the generated ones. After that texture_use loads an on-demand
 * picture when needed and texture_release drops it, while texture_get returns a record as it
 * stands.
 */
#include "view/texture.h"

#include <GL/glew.h>

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "core/file.h"
#include "core/log.h"


namespace {

// Records are changed in place, so a reference from texture_get or texture_use stays valid, though
// a release empties what it refers to.
texture g_textures[TEXTURE_COUNT];

// No range check: the id must be below TEXTURE_COUNT.
texture& record(texture_id id) { return g_textures[static_cast<int>(id)]; }

struct png_entry {
    texture_id id;
    const char* path;
    // Replaces the nearest filtering that texture_upload sets.
    bool linear;
    bool on_demand = false;  // loaded by texture_use (and let go by texture_release), not at start-up
};

// Load order matters only for the log; linear filtering is for the pictures
// drawn scaled (the spinner, the flag cells and the alert). The four large
// pictures (16 of the textures' 21 MB) are loaded when first shown: the
// loading screen's splash, and a gun's scope when it is first raised.
const png_entry PNG_TABLE[] = {
    {texture_id::SPLASH, "png/splash.png", false, true},
    {texture_id::HEALTH, "png/health.png", false},
    {texture_id::BLOCK, "png/block.png", false},
    {texture_id::GRENADE, "png/grenade.png", false},
    {texture_id::AMMO_SEMI, "png/semiammo.png", false},
    {texture_id::AMMO_SMG, "png/smgammo.png", false},
    {texture_id::AMMO_SHOTGUN, "png/shotgunammo.png", false},
    {texture_id::GUN_SEMI, "png/semi.png", false, true},
    {texture_id::GUN_SMG, "png/smg.png", false, true},
    {texture_id::GUN_SHOTGUN, "png/shotgun.png", false, true},
    {texture_id::WHITE, "png/white.png", false},
    {texture_id::TARGET, "png/target.png", false},
    {texture_id::INDICATOR, "png/indicator.png", false},
    {texture_id::PLAYER, "png/player.png", false},
    {texture_id::MEDICAL, "png/medical.png", false},
    {texture_id::INTEL, "png/intel.png", false},
    {texture_id::COMMAND, "png/command.png", false},
    {texture_id::TRACER, "png/tracer.png", false},
    {texture_id::UI_WAIT, "png/ui/wait.png", true},
    {texture_id::UI_JOIN, "png/ui/join.png", false},
    {texture_id::UI_RELOAD, "png/ui/reload.png", false},
    {texture_id::UI_BG, "png/ui/bg.png", false},
    {texture_id::UI_INPUT, "png/ui/input.png", false},
    {texture_id::UI_BOX_EMPTY, "png/ui/box_empty.png", false},
    {texture_id::UI_BOX_CHECK, "png/ui/box_check.png", false},
    {texture_id::UI_COLLAPSED, "png/ui/collapsed.png", false},
    {texture_id::UI_EXPANDED, "png/ui/expanded.png", false},
    {texture_id::UI_FLAGS, "png/ui/flags.png", true},
    {texture_id::UI_ALERT, "png/ui/alert.png", true},
};

// LodePNG's table ends at 122; newer codes would otherwise print its own text.
constexpr unsigned LODEPNG_LAST_KNOWN_CODE = 122;

// Grows a pixel block or ends the program: a texture that cannot get its pixels
// leaves nothing sensible to draw.
void pixels_resize(std::vector<uint8_t>& pixels, size_t bytes, const char* function) {
    try {
        pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC(function);
    }
}

// Gives 128 for both 100 and 128, and 1 for zero or negative input. Stopping at 1 << 30 keeps the
// shift from overflowing int.
int next_pow2(int n) {
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

// The driver holds its own copy once a texture is uploaded, and nothing reads
// the record's pixels after that: keeping them cost some 20 MB for the images.
void release_pixels(texture& tex) { std::vector<uint8_t>().swap(tex.pixels); }

// Two triangles of three vertices each. The texture coordinate must come before its vertex,
// because glVertex2f takes whatever is current at that moment.
void quad_emit(const texture_quad_vertices& q) {
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < 6; k++) {
        glTexCoord2f(q.texcoord[2 * k], q.texcoord[2 * k + 1]);
        glVertex2f(q.position[2 * k], q.position[2 * k + 1]);
    }
    glEnd();
}

}  // namespace

// ---- CPU work ----------------------------------------------------------------

bool texture_decode_png(texture& tex, std::span<const uint8_t> png) {
    // Decoding into a local leaves the record alone until the result is known. Source images of
    // other colour types are converted to 8-bit RGBA, so the rest of the code can count on 4 bytes
    // per pixel.
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    unsigned error = lodepng::decode(pixels, w, h, png.data(), png.size(), LCT_RGBA, 8);
    if (error) {
        const char* text = error > LODEPNG_LAST_KNOWN_CODE ? "unknown error code" : lodepng_error_text(error);
        LOG_WARN("Could not load texture (%u): %s", error, text);
        // A failed decode leaves an empty record but does not touch its GL name, which
        // texture_create then deletes.
        tex.width = 0;
        tex.height = 0;
        tex.pixels.clear();
        return false;
    }
    tex.width = static_cast<int>(w);
    tex.height = static_cast<int>(h);
    tex.pixels = std::move(pixels);
    return true;
}

// Returns true only if the pixels were replaced. With a limit of 1024 and no support for other
// sizes, 600 x 300 becomes 1024 x 512; with support and a limit of 2048, 3000 x 500 becomes 2048 x
// 500. Each side is fitted by itself, so the proportions may change.
bool texture_resize_pow2(texture& tex, int lower_bound, const texture_caps& caps) {
    if (tex.pixels.empty() || tex.width <= 0 || tex.height <= 0)
        return false;
    // lower_bound wins over a smaller driver limit. texture_create passes 0 to leave the driver's
    // limit in force, and texture_create_buffer passes its longer side so that its image is never
    // shrunk.
    const int limit = std::max(caps.max_size, lower_bound);
    int nw, nh;
    if (caps.npot) {
        if (tex.width <= limit && tex.height <= limit)
            return false;
        nw = std::min(tex.width, limit);
        nh = std::min(tex.height, limit);
    } else {
        nw = std::min(next_pow2(tex.width), limit);
        nh = std::min(next_pow2(tex.height), limit);
    }
    if (nw == tex.width && nh == tex.height)
        return false;
    if (nw <= 0 || nh <= 0)
        return false;  // a driver reporting no usable size: keep what we have
    LOG_INFO("texture original: %i:%i now: %i:%i limit: %i", tex.width, tex.height, nw, nh, limit);

    std::vector<uint8_t> out;
    pixels_resize(out, static_cast<size_t>(nw) * nh * 4, "texture_resize_pow2");
    const int ow = tex.width;
    const int oh = tex.height;
    // Index of the last source pixel. The four reads below are capped to it, which keeps them
    // inside the array at the bottom and right edges.
    const size_t last = static_cast<size_t>(ow) * oh - 1;
    const uint8_t* src = tex.pixels.data();
    // Every row samples the same columns: their positions and weights once.
    std::vector<int> col_x;
    std::vector<float> col_a;
    try {
        col_x.resize(nw);
        col_a.resize(nw);
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("texture_resize_pow2");
    }
    // Going from 3 columns to 4, output column 1 lies at 1 / 4 * 3 = 0.75: source column 0, with
    // weight 0.75 for its right neighbour. Column 3 lies at 2.25, so its right neighbour is
    // already past the row's end.
    for (int i = 0; i < nw; i++) {
        const float fx = static_cast<float>(i) / static_cast<float>(nw) * static_cast<float>(ow);
        col_x[i] = static_cast<int>(fx);
        col_a[i] = fx - static_cast<float>(col_x[i]);
    }
    for (int j = 0; j < nh; j++) {
        const float fy = static_cast<float>(j) / static_cast<float>(nh) * static_cast<float>(oh);
        const int ty = static_cast<int>(fy);
        const float ay = fy - static_cast<float>(ty);
        uint8_t* d = out.data() + 4 * static_cast<size_t>(j) * nw;
        for (int i = 0; i < nw; i++, d += 4) {
            const float ax = col_a[i];
            // Neighbours are taken in the flat pixel array: the right neighbour of
            // a row's last pixel is the next row's first; past the end clamps.
            const size_t u = static_cast<size_t>(ty) * ow + col_x[i];
            const uint8_t* p0 = src + 4 * std::min(u, last);
            const uint8_t* p1 = src + 4 * std::min(u + 1, last);
            const uint8_t* p2 = src + 4 * std::min(u + ow, last);
            const uint8_t* p3 = src + 4 * std::min(u + ow + 1, last);
            // The four weights add up to 1. With ax 0.25 and ay 0.5 they are 0.375, 0.125, 0.375
            // and 0.125.
            const float w0 = (1.0f - ay) * (1.0f - ax);
            const float w1 = (1.0f - ay) * ax;
            const float w2 = ay * (1.0f - ax);
            const float w3 = ay * ax;
            for (int c = 0; c < 4; c++) {
                const float v = w0 * p0[c] + w1 * p1[c] + w2 * p2[c] + w3 * p3[c];
                // The fraction is cut off, not rounded, and the clamp keeps float error from
                // wrapping the byte.
                d[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
            }
        }
    }
    tex.pixels = std::move(out);
    tex.width = nw;
    tex.height = nh;
    return true;
}

// Packs red into the low byte, then green, then blue; an unknown hue gives 0. Hue 1 has base
// values 31, 0, 0: shade 0 yields exactly those, shade 3 yields 223, 0, 0, and shade 4 yields 255,
// 31, 31.
int texture_block_color(int shade, int hue) {
    static constexpr int RED[8] = {15, 31, 31, 31, 0, 0, 0, 31};
    static constexpr int GREEN[8] = {15, 0, 15, 31, 31, 31, 0, 0};
    static constexpr int BLUE[8] = {15, 0, 0, 0, 0, 31, 31, 31};
    if (hue < 0 || hue > 7)
        return 0;
    // Up to shade 3 a zero channel stays zero, so a hue only gets brighter. From shade 4 on, zero
    // channels rise as well, from 31 at shade 4 to 223 at shade 7, which moves the colour towards
    // white. Base 31 at shade 4 computes to 287 and is capped at 255.
    auto channel = [shade](int c) {
        if (shade <= 3)
            return c > 0 ? c + 2 * shade * (c + 1) : 0;
        const int v = c > 0 ? c + 2 * shade * (c + 1) : 64 * shade - 225;
        return std::min(v, 255);
    };
    const int r = channel(RED[hue]) & 0xFF;
    const int g = channel(GREEN[hue]) & 0xFF;
    const int b = channel(BLUE[hue]) & 0xFF;
    return r | (g << 8) | (b << 16);
}

// Shades run along x and hues along y, one swatch at the start of each cell. Pixels outside the
// swatches keep the zeros from the resize and are therefore transparent.
std::vector<uint8_t> texture_palette_pixels() {
    std::vector<uint8_t> pixels;
    pixels_resize(pixels, TEXTURE_PALETTE_SIZE * TEXTURE_PALETTE_SIZE * 4, "texture_init");
    for (int hue = 0; hue < 8; hue++) {
        for (int shade = 0; shade < 8; shade++) {
            const int color = texture_block_color(shade, hue);
            for (int y = 0; y < TEXTURE_PALETTE_SWATCH; y++) {
                for (int x = 0; x < TEXTURE_PALETTE_SWATCH; x++) {
                    const int px = shade * TEXTURE_PALETTE_CELL + x;
                    const int py = hue * TEXTURE_PALETTE_CELL + y;
                    uint8_t* d = pixels.data() + 4 * (py * TEXTURE_PALETTE_SIZE + px);
                    // The bytes are written one by one, so the R, G, B, A order in memory does not
                    // depend on the machine's byte order.
                    d[0] = color & 0xFF;
                    d[1] = (color >> 8) & 0xFF;
                    d[2] = (color >> 16) & 0xFF;
                    d[3] = 255;
                }
            }
        }
    }
    return pixels;
}

// An opaque grey disc, black at the centre pixel and brighter with distance: 128 pixels out gives
// 127.5, stored as 127, and from 256 pixels on it is white.
std::vector<uint8_t> texture_gradient_pixels() {
    constexpr int N = TEXTURE_GRADIENT_SIZE;
    std::vector<uint8_t> pixels;
    pixels_resize(pixels, N * N * 4, "texture_init");
    for (int r = 0; r < N; r++) {
        for (int c = 0; c < N; c++) {
            const float dr = static_cast<float>(r - N / 2);
            const float dc = static_cast<float>(c - N / 2);
            const float d = std::sqrt(dr * dr + dc * dc);
            const float v = d / 512.0f * 2.0f * 255.0f;
            // Tested before the cast, because converting a float beyond the range of uint8_t is
            // undefined.
            const uint8_t grey = v < 255.0f ? static_cast<uint8_t>(v) : 255;
            uint8_t* p = pixels.data() + 4 * (r * N + c);
            p[0] = p[1] = p[2] = grey;
            p[3] = 255;
        }
    }
    return pixels;
}

// (x, y) is the top-left corner and y grows upwards: x 10, y 100, w 20, h 30 covers x 10 to 30 and
// y 100 down to 70. v goes to the top edge and v + vs to the bottom one, matching image rows
// stored from the top.
texture_quad_vertices texture_quad(float x, float y, float w, float h, float u, float v, float us, float vs) {
    // top-left, bottom-left, bottom-right; top-left, bottom-right, top-right
    const float l = x, r = x + w, t = y, b = y - h;
    const float s0 = u, s1 = u + us, t0 = v, t1 = v + vs;
    return {{l, t, l, b, r, b, l, t, r, b, r, t}, {s0, t0, s0, t1, s1, t1, s0, t0, s1, t1, s1, t0}};
}

// Here (x, y) is the centre. The quad is built around the origin, turned counter-clockwise by
// angle in radians, then moved. For w 4 and h 2, a quarter turn takes the top-left corner (-2, 1)
// to (-1, -2) before the move.
texture_quad_vertices texture_quad_rotated(float x, float y, float w, float h, float angle) {
    texture_quad_vertices q = texture_quad(-w * 0.5f, h * 0.5f, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < 6; k++) {
        const float px = q.position[2 * k], py = q.position[2 * k + 1];
        q.position[2 * k] = x + px * c - py * s;
        q.position[2 * k + 1] = y + px * s + py * c;
    }
    return q;
}

// ---- GL ---------------------------------------------------------------------

texture_caps texture_caps_query() {
    texture_caps caps;
    // Starts at 0 so that a query that writes nothing yields a known value, which
    // texture_resize_pow2 treats as no usable size.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    caps.max_size = max_size;
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // A null extension string counts as no support, so images are then brought to powers of two.
    caps.npot = ext && strstr(ext, "ARB_texture_non_power_of_two");
    return caps;
}

bool texture_resize_pow2(texture& tex, int lower_bound) {
    // An image without pixels, such as the minimap at its creation, returns here before the driver
    // is asked.
    if (tex.pixels.empty())
        return false;
    return texture_resize_pow2(tex, lower_bound, texture_caps_query());
}

// Needs width and height to be final. An existing GL name is reused, so uploading again replaces
// the image without changing the name that others hold.
void texture_upload(texture& tex) {
    if (!tex.texture_id)
        glGenTextures(1, &tex.texture_id);
    glBindTexture(GL_TEXTURE_2D, tex.texture_id);
    // No mipmaps are uploaded, and GL's default minifying filter needs them, so a filter must be
    // set for the texture to be usable. This also resets a linear texture to nearest at each
    // upload.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Without pixels this still allocates storage of the given size, with undefined contents until
    // texture_update_region fills them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex.width, tex.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 tex.pixels.empty() ? nullptr : tex.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_create(texture& tex, const char* path) {
    const int size = file_size(path);
    std::vector<uint8_t> bytes = file_load(path);  // ends the program when the file is missing
    // Decodes the smaller of the reported size and the bytes loaded; a negative size counts as 0,
    // which then fails to decode.
    const size_t n = std::min(bytes.size(), static_cast<size_t>(std::max(size, 0)));
    if (!texture_decode_png(tex, std::span<const uint8_t>(bytes.data(), n))) {
        // Untextured: name 0, so drawing it binds nothing and shows plain colour.
        if (tex.texture_id)
            glDeleteTextures(1, &tex.texture_id);
        tex.texture_id = 0;
        return;
    }
    // The resize must come before the upload and the release after it. Width and height stay
    // behind as the size of the GL image.
    texture_resize_pow2(tex, 0);
    texture_upload(tex);
    release_pixels(tex);
}

void texture_create_buffer(texture& tex, int width, int height, std::vector<uint8_t> pixels) {
    tex.width = width;
    tex.height = height;
    tex.pixels = std::move(pixels);
    // Empty pixels are allowed and mean storage only. A block of the wrong length would be read
    // past its end by the upload, so it is logged and dropped, leaving a texture of the requested
    // size without contents.
    if (!tex.pixels.empty() && tex.pixels.size() != static_cast<size_t>(width) * height * 4) {
        LOG_ERROR("texture_create_buffer: %zu bytes for %i x %i pixels", tex.pixels.size(), width, height);
        tex.pixels.clear();
    }
    texture_resize_pow2(tex, std::max(width, height));
    texture_upload(tex);
    release_pixels(tex);
}

// The caller owns id, which is filled in on the first call and reused later. rgba must hold width
// * height * 4 bytes when it is not null, and the size is passed to GL unchanged, without the
// resize step.
void texture_upload_atlas(unsigned& id, int width, int height, const uint8_t* rgba) {
    if (!id)
        glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Clamping keeps samples at the border from picking up texels from the opposite side, as
    // GL_REPEAT would.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_filter_linear(unsigned texture_id) {
    if (!texture_id)
        return;  // an image that failed to load: leave the default texture alone
    // The filter is stored in the texture object, so it lasts after unbinding, until
    // texture_upload sets it back.
    glBindTexture(GL_TEXTURE_2D, texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The GL name must be deleted before the reset, which forgets it.
void texture_destroy(texture& tex) {
    if (tex.texture_id)
        glDeleteTextures(1, &tex.texture_id);
    tex = texture{};
}

// A region that does not fit entirely is refused, not clipped. The test subtracts instead of
// adding, so a huge w cannot overflow: at width 512, x 448 with w 64 fits, while x 449 leaves 63
// and fails.
bool texture_update_region(const texture& tex, int x, int y, int w, int h, const uint8_t* rgba) {
    if (!tex.texture_id || !rgba || x < 0 || y < 0 || w <= 0 || h <= 0 || w > tex.width - x || h > tex.height - y)
        return false;
    glBindTexture(GL_TEXTURE_2D, tex.texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// Tile (2, 1) starts at twice the tile size in x and once in y. A tile outside the map, or one
// that arrives before the minimap exists, returns false through the checks in
// texture_update_region.
bool texture_minimap_put_tile(int chunk_x, int chunk_y, const uint8_t* rgba) {
    return texture_update_region(record(texture_id::MINIMAP), chunk_x * TEXTURE_MINIMAP_TILE, chunk_y * TEXTURE_MINIMAP_TILE,
                                 TEXTURE_MINIMAP_TILE, TEXTURE_MINIMAP_TILE, rgba);
}

const texture& texture_get(texture_id id) { return record(id); }


void texture_put(texture_id id, texture tex) {
    if (id != texture_id::COUNT)
        record(id) = std::move(tex);
}

// Handles just the generated textures; any other id does nothing.
void texture_build(texture_id id) {
    switch (id) {
    case texture_id::COLOR_PALETTE:
        texture_create_buffer(record(id), TEXTURE_PALETTE_SIZE, TEXTURE_PALETTE_SIZE, texture_palette_pixels());
        return;
    case texture_id::MINIMAP:
        // Created without pixels; texture_minimap_put_tile fills it tile by tile.
        texture_create_buffer(record(id), TEXTURE_MINIMAP_SIZE, TEXTURE_MINIMAP_SIZE, {});
        return;
    case texture_id::GRADIENT:
        texture_create_buffer(record(id), TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE, texture_gradient_pixels());
        // Must follow the creation, whose upload sets nearest filtering.
        texture_filter_linear(record(id).texture_id);
        return;
    case texture_id::DUMMY:
        // A single pixel with all four bytes zero, so it is fully transparent.
        texture_create_buffer(record(id), 1, 1, std::vector<uint8_t>(4, 0));
        return;
    default:
        return;
    }
}

namespace {

// Null means the texture does not come from a file; texture_use and texture_release then leave it
// alone.
const png_entry* png_of(texture_id id) {
    for (const png_entry& e : PNG_TABLE)
        if (e.id == id)
            return &e;
    return nullptr;
}

bool loaded[TEXTURE_COUNT] = {};  // main thread: the on-demand textures texture_use has loaded
// Where texture_init found the on-demand files: a later load does not depend
// on the working directory staying the same.
std::string demand_path[TEXTURE_COUNT];

// Filtering comes second because the upload inside texture_create resets it. If decoding failed
// the name is 0 and texture_filter_linear returns at once.
void load_png(const png_entry& e, const char* path) {
    texture_create(record(e.id), path);
    if (e.linear)
        texture_filter_linear(record(e.id).texture_id);
}

}  // namespace

void texture_init() {
    for (const png_entry& e : PNG_TABLE) {
        if (!e.on_demand) {
            load_png(e, e.path);
            continue;
        }
        // A missing picture stops the program at start-up, as if it were loaded now.
        if (!file_exists(e.path))
            LOG_FATAL("ERROR: failed to open '%s', exiting", e.path);
        // With an error code the call reports failure without throwing, and the relative path is
        // kept instead.
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(e.path, error);
        demand_path[static_cast<int>(e.id)] = error ? std::string(e.path) : full.string();
    }
    for (texture_id id : {texture_id::COLOR_PALETTE, texture_id::MINIMAP, texture_id::GRADIENT, texture_id::DUMMY})
        texture_build(id);
}

// The first use reads and decodes the file inside this call. Start-up and generated textures are
// returned directly, as from texture_get.
const texture& texture_use(texture_id id) {
    const png_entry* e = png_of(id);
    // Only what texture_init found waits for its first use (a program that
    // never set the textures up keeps the empty record).
    if (e && e->on_demand && !loaded[static_cast<int>(id)] && !demand_path[static_cast<int>(id)].empty()) {
        load_png(*e, demand_path[static_cast<int>(id)].c_str());
        // Set even when decoding failed, so a broken picture is not read again on each use;
        // texture_release clears it and allows another try.
        loaded[static_cast<int>(id)] = true;
    }
    return record(id);
}

// The stored path is kept, so the next texture_use loads the picture again. Textures that are not
// on demand, or not loaded at present, are left as they are.
void texture_release(texture_id id) {
    const png_entry* e = png_of(id);
    if (!e || !e->on_demand || !loaded[static_cast<int>(id)])
        return;
    texture_destroy(record(id));
    loaded[static_cast<int>(id)] = false;
}

// ---- drawing -----------------------------------------------------------------

void texture_draw_sector(const texture& tex, float x, float y, float w, float h, float u, float v, float us, float vs) {
    // Texturing and blending are switched on just for this quad and are off afterwards, whatever
    // they were before. A caller that needs either must enable it again.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex.texture_id);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    quad_emit(texture_quad(x, y, w, h, u, v, us, vs));
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// Sets no GL state, so colour, blending and texturing are whatever the caller has set. The texture
// coordinates span a full image in case one is bound.
void texture_draw_empty(float x, float y, float w, float h) {
    quad_emit(texture_quad(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f));
}

void texture_draw_empty_rotated(float x, float y, float w, float h, float angle) {
    quad_emit(texture_quad_rotated(x, y, w, h, angle));
}
