/*
 * Draws text from two TrueType fonts through OpenGL textures baked on demand. font_init loads and
 * checks both files and opens the cache; until then font_find returns null and nothing is drawn.
 * font_find looks up the selected type and pixel size, and on a miss lets font_bake rasterise an
 * atlas, uploads it and stores the record. font_render and font_length both go through font_find,
 * so what is measured and what is drawn share the same glyph advances. The file bytes stay in
 * memory because later sizes are baked from them, also after font_reset has dropped the textures.
 */
#include "font.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "containers.h"
#include "file.h"
#include "log.h"

// Index into FONT_FILES and g_files, and part of the cache key. With a value other than 0 or 1,
// font_find returns null, so text is neither drawn nor measured.
int font_type = 0;

namespace {

const char* const FONT_FILES[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

struct font_file {
    std::vector<uint8_t> bytes;  // the whole file; stb_truetype reads it in place
    bool usable = false;         // its tables lie inside the file and stb_truetype accepted it
};

// Cache key: 8 bytes, the font type and the bits of the pixel size, compared
// bytewise by the table.
struct atlas_key {
    int32_t type;
    uint32_t size_bits;
};
// Padding would hold indeterminate bytes, and the bytewise comparison could then miss an entry
// that is equal field by field.
static_assert(sizeof(atlas_key) == 8);

atlas_key key_of(int type, float size) {
    atlas_key key{type, 0};
    // Copying the bits makes sizes match exactly: 16.0 and 16.01 get separate atlases.
    std::memcpy(&key.size_bits, &size, sizeof size);
    return key;
}

font_file g_files[2];
hashtable<atlas_key, font> g_cache;
bool g_cache_ready = false;
// Shared scratch for one batch of glyphs. Two bytes per value, hence the division; font_render
// refills both arrays for each batch.
int16_t g_positions[FONT_BUFFER_BYTES / 2];
int16_t g_texcoords[FONT_BUFFER_BYTES / 2];
unsigned long g_draw_calls = 0;

// Clamps first, since converting an out-of-range float to an integer is undefined. The cast then
// drops the fraction: 10.9 becomes 10, and 40000 becomes 32767.
int16_t to_i16(float v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// Takes an unsigned char so that bytes above 127 do not turn negative. Whoever gets false skips
// the byte without moving the pen.
bool drawable(unsigned char c) {
    return c >= FONT_FIRST_GLYPH && c <= FONT_LAST_DRAWN;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// stb_truetype trusts every offset in the file. Before it reads one, make sure
// the file is a font whose table directory and tables lie inside the bytes, so
// that a truncated or foreign file is refused instead of read past its end.
bool tables_inside(std::span<const uint8_t> ttf) {
    const size_t size = ttf.size();
    const uint8_t* d = ttf.data();
    if (size < 12)
        return false;
    size_t start = 0;
    if (memcmp(d, "ttcf", 4) == 0) {
        if (size < 16)
            return false;
        start = be32(d + 12);  // the collection's first font
        // Cannot wrap below zero, as size is at least 16 here. It leaves room for the 12-byte
        // header that is read next.
        if (start > size - 12)
            return false;
    }
    const uint8_t* f = d + start;
    const bool sfnt = (f[0] == 0 && f[1] == 1 && f[2] == 0 && f[3] == 0) || memcmp(f, "true", 4) == 0 ||
                      memcmp(f, "typ1", 4) == 0 || memcmp(f, "OTTO", 4) == 0;
    if (!sfnt)
        return false;
    // The header is 12 bytes and each directory record 16, so 10 tables need 172 bytes from start.
    const size_t tables = (size_t(f[4]) << 8) | f[5];
    if (tables == 0 || start + 12 + 16 * tables > size)
        return false;
    for (size_t i = 0; i < tables; i++) {
        const uint8_t* rec = f + 12 + 16 * i;
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap and pass the test.
        // Offsets count from the start of the file, also inside a collection.
        const uint64_t offset = be32(rec + 8), length = be32(rec + 12);
        if (offset + length > size)
            return false;
    }
    return true;
}

bool font_readable(std::span<const uint8_t> ttf) {
    stbtt_fontinfo info;
    return tables_inside(ttf) && stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0));
}

}  // namespace

// ---- CPU halves ---------------------------------------------------------------

bool font_bake(std::span<const uint8_t> ttf, float size, int max_size, font_atlas& out) {
    // Cleared before the checks, so a refused font or size leaves an empty atlas rather than an
    // earlier result.
    out = font_atlas{};
    if (!std::isfinite(size) || size <= 0.0f || max_size < 1 || !font_readable(ttf))
        return false;
    int w = std::min(FONT_ATLAS_START, max_size);
    int h = w;
    try {
        out.chardata.resize(FONT_GLYPHS);
        // Grows height first, then width, until the glyphs fit: from a start of S the sizes run S
        // x S, S x 2S, 2S x 2S, each side capped at max_size. If they do not fit even at the cap,
        // the function still returns true with complete unset, and the glyphs left out keep zeroed
        // records, which draw nothing and have no advance.
        for (;;) {
            out.bitmap.assign(static_cast<size_t>(w) * h, 0);
            // A failed bake leaves the records past the failing glyph alone.
            std::fill(out.chardata.begin(), out.chardata.end(), stbtt_bakedchar{});
            const int r = stbtt_BakeFontBitmap(ttf.data(), 0, size, out.bitmap.data(), w, h, FONT_FIRST_GLYPH,
                                               FONT_GLYPHS, out.chardata.data());
            // stb_truetype returns a positive row number when all glyphs fitted, and zero or a
            // negative value when some did not.
            out.complete = r > 0;
            if (out.complete || (w >= max_size && h >= max_size))
                break;
            if (w < h)
                w = std::min(w * 2, max_size);
            else
                h = std::min(h * 2, max_size);
        }
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("font_find");
    }
    out.width = w;
    out.height = h;
    return true;
}

// Gives the widest line, not the sum: with advances of 5, "ab\nc" measures 10. The last line has
// no newline to close it, so the final max takes it in.
float font_text_width(const stbtt_bakedchar* chardata, std::string_view text) {
    float widest = 0.0f, line = 0.0f;
    for (unsigned char c : text) {
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0.0f;
        } else if (drawable(c)) {
            line += chardata[c - FONT_FIRST_GLYPH].xadvance;
        }
    }
    return std::max(widest, line);
}

font_cursor font_cursor_start(float x, float size) {
    font_cursor at;
    at.origin_x = x;
    at.pen_x = x;
    at.baseline = size * FONT_BASELINE;
    return at;
}

// Continues from at.next and stops at the end of the text or after max_glyphs, leaving the cursor
// on the first character not yet handled. Calling again with the same cursor yields the next
// batch; 0 means no glyphs are left. Both arrays must hold FONT_VALUES_PER_GLYPH values for each
// of max_glyphs.
int font_build_vertices(const font& f, float top_y, float size, std::string_view text, font_cursor& at,
                        int16_t* positions, int16_t* texcoords, int max_glyphs) {
    int n = 0;
    for (; at.next < text.size() && n < max_glyphs; at.next++) {
        const unsigned char c = static_cast<unsigned char>(text[at.next]);
        if (c == '\n') {
            at.baseline += size;
            at.pen_x = at.origin_x;
            continue;
        }
        if (!drawable(c))
            continue;
        stbtt_aligned_quad q;
        // Moves pen_x on by the glyph's advance; the baseline changes only at a newline.
        stbtt_GetBakedQuad(f.chardata.data(), f.width, f.height, c - FONT_FIRST_GLYPH, &at.pen_x, &at.baseline, &q, 1);
        // stb_truetype measures y downwards from the top; the screen's y grows up.
        const float top = top_y - q.y0, bottom = top_y - q.y1;
        // Two triangles: top left, bottom left, bottom right, then top left, bottom right, top
        // right.
        const float px[6] = {q.x0, q.x0, q.x1, q.x0, q.x1, q.x1};
        const float py[6] = {top, bottom, bottom, top, bottom, top};
        const float ps[6] = {q.s0, q.s0, q.s1, q.s0, q.s1, q.s1};
        const float pt[6] = {q.t0, q.t1, q.t1, q.t0, q.t1, q.t0};
        int16_t* pos = positions + FONT_VALUES_PER_GLYPH * n;
        int16_t* tex = texcoords + FONT_VALUES_PER_GLYPH * n;
        for (int k = 0; k < 6; k++) {
            pos[2 * k] = to_i16(px[k]);
            pos[2 * k + 1] = to_i16(py[k]);
            // Texture coordinates run from 0 to 1 and would be lost as integers, so they are
            // scaled up here and scaled back by the texture matrix in font_render.
            tex[2 * k] = to_i16(ps[k] * FONT_TEXCOORD_SCALE);
            tex[2 * k + 1] = to_i16(pt[k] * FONT_TEXCOORD_SCALE);
        }
        n++;
    }
    return n;
}

// ---- module (main thread) -------------------------------------------------------

void font_init() {
    for (int i = 0; i < 2; i++) {
        font_file& f = g_files[i];
        f.bytes = file_load(FONT_FILES[i]);  // ends the program when the file is missing
        f.usable = font_readable(f.bytes);
        if (!f.usable)
            LOG_ERROR("Could not read font %s: text in it will not be drawn", FONT_FILES[i]);
    }
    ht_create(g_cache, FONT_CACHE_BUCKETS);
    g_cache_ready = true;
}

void font_select(int type) {
    font_type = type;
}

const font* font_find(float size) {
    if (!g_cache_ready)
        return nullptr;
    // Scaled before the key is built, so the cache holds the size actually baked.
    if (font_type == 1)
        size *= FONT_TYPE1_SCALE;
    const atlas_key key = key_of(font_type, size);
    if (const font* hit = ht_lookup(g_cache, key))
        return hit;
    if (font_type != 0 && font_type != 1)
        return nullptr;
    const font_file& file = g_files[font_type];
    if (!file.usable)
        return nullptr;
    // Failures from here back to the caller are not cached; the next call with this size tries
    // again.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    font_atlas atlas;
    if (!font_bake(file.bytes, size, max_size, atlas))
        return nullptr;
    LOG_INFO("font texsize: %i:%ipx [size %f] type: %i", atlas.width, atlas.height, static_cast<double>(size), font_type);

    font record;
    record.chardata = std::move(atlas.chardata);
    record.width = atlas.width;
    record.height = atlas.height;
    glGenTextures(1, &record.texture_id);
    glBindTexture(GL_TEXTURE_2D, record.texture_id);
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps, without which
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Bitmap rows are packed without padding. The default alignment of 4 would skew an atlas whose
    // width is not a multiple of 4; that default is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlas.width, atlas.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 atlas.bitmap.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);

    ht_entry<atlas_key, font>* entry = ht_insert(g_cache, key, record);
    if (!entry) {
        glDeleteTextures(1, &record.texture_id);
        LOG_FATAL_ALLOC("font_find");
    }
    return &entry->value;
}

float font_length(float size, std::string_view text) {
    const font* f = font_find(size);
    if (!f)
        return 0.0f;
    // The padding follows the caller's size, while the width comes from the atlas, which for type
    // 1 is baked larger.
    return font_text_width(f->chardata.data(), text) + size * FONT_LENGTH_PAD;
}

void font_render(float x, float y, float size, std::string_view text) {
    const font* f = font_find(size);
    if (!f)
        return;
    // Lines are spaced by the caller's size even for type 1: its 1.5 times
    // larger bake only evens out that font's smaller glyphs.
    font_cursor at = font_cursor_start(x, size);
    // The first batch is built before any drawing state is touched, so text without drawable
    // glyphs returns with that state unchanged.
    int count = font_build_vertices(*f, y, size, text, at, g_positions, g_texcoords, FONT_MAX_GLYPHS_PER_DRAW);
    if (count == 0)
        return;

    GLint matrix_mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / FONT_TEXCOORD_SCALE, 1.0f / FONT_TEXCOORD_SCALE, 1.0f);
    glMatrixMode(static_cast<GLenum>(matrix_mode));

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, f->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Saves the caller's array pointers, enables and buffer binding, which the matching pop
    // restores. The blend function is not restored, and blending, 2D texturing and the texture
    // matrix end up off or at identity whatever they were before.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    if (GLEW_VERSION_1_5)
        glBindBuffer(GL_ARRAY_BUFFER, 0);  // the pointers below are client memory, not buffer offsets
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, g_positions);
    glTexCoordPointer(2, GL_SHORT, 0, g_texcoords);
    // One draw per string; a text longer than the buffers goes out in further
    // batches instead of being cut off.
    while (count > 0) {
        glDrawArrays(GL_TRIANGLES, 0, count * 6);
        g_draw_calls++;
        // Refilling the same arrays is fine because glDrawArrays has finished reading client
        // memory when it returns, and the pointers stay valid.
        count = font_build_vertices(*f, y, size, text, at, g_positions, g_texcoords, FONT_MAX_GLYPHS_PER_DRAW);
    }
    glPopClientAttrib();

    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(static_cast<GLenum>(matrix_mode));
}

// Needs the GL context that owns the textures. Pointers obtained from font_find must not be used
// afterwards; the next font_find bakes afresh.
void font_reset() {
    if (!g_cache_ready)
        return;
    ht_iterate_remove(g_cache, [](const atlas_key&, font& f) {
        if (f.texture_id)
            glDeleteTextures(1, &f.texture_id);
        return true;
    });
}

unsigned long font_draw_calls() {
    return g_draw_calls;
}
