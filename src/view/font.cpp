#include "view/font.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/containers.h"
#include "core/file.h"
#include "core/log.h"


namespace {

int g_type = 0;  // the font of the next text operation

const char* const FONT_FILES[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

struct font_file {
    std::vector<uint8_t> bytes;  // the whole file; stb_truetype reads it in place
    int offset = 0;              // of the font inside the file, found by font_check at start-up
};

// Cache key: 8 bytes, the font type and the bits of the pixel size, compared
// bytewise by the table.
struct atlas_key {
    int32_t type;
    uint32_t size_bits;
};
static_assert(sizeof(atlas_key) == 8);

atlas_key key_of(int type, float size) {
    atlas_key key{type, 0};
    std::memcpy(&key.size_bits, &size, sizeof size);
    return key;
}

font_file g_files[2];
hashtable<atlas_key, font> g_cache;
bool g_cache_ready = false;
int16_t g_positions[FONT_BUFFER_BYTES / 2];
int16_t g_texcoords[FONT_BUFFER_BYTES / 2];
unsigned long g_draw_calls = 0;

int16_t to_i16(float v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

bool drawable(unsigned char c) {
    return c >= FONT_FIRST_GLYPH && c <= FONT_LAST_DRAWN;
}

// ---- what stb_truetype follows ----------------------------------------------------
// stb_truetype trusts every offset, count and index in the file. Before it sees
// one, check_font walks everything it will follow for the glyphs we bake: the
// collection header, the table directory, the fixed fields it reads, the
// character map it picks (with the arrays its lookup reads), the metrics, the
// glyph locations and every glyph outline reachable from our characters,
// components included. A file that passes cannot make it read outside the
// bytes, recurse without end, or draw outside a glyph's own box.

// Bytes of the file, read big-endian at offsets the caller has checked.
struct ttf_bytes {
    const uint8_t* d;
    size_t size;
    bool has(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
    uint16_t u16(size_t off) const { return static_cast<uint16_t>(d[off] << 8 | d[off + 1]); }
    int16_t s16(size_t off) const { return static_cast<int16_t>(u16(off)); }
    uint32_t u32(size_t off) const {
        return (uint32_t(d[off]) << 24) | (uint32_t(d[off + 1]) << 16) | (uint32_t(d[off + 2]) << 8) | d[off + 3];
    }
};

struct ttf_table {
    size_t offset = 0;
    size_t length = 0;
};

struct bounds {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void add(double x, double y) {
        if (!any) {
            x0 = x1 = x;
            y0 = y1 = y;
            any = true;
            return;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

struct glyph_summary {
    enum : uint8_t { UNSEEN, IN_PROGRESS, DONE } state = UNSEEN;
    uint32_t vertices = 0;  // what stb_truetype allocates for its outline, components expanded
    bounds points;          // of the outline's points
    bounds values;          // of every coordinate stb_truetype stores, the unused (0, 0) of lines included
};

struct font_check_state {
    ttf_bytes b;
    ttf_table glyf, loca;
    uint32_t glyphs = 0;
    bool long_loca = false;
    std::vector<glyph_summary> seen;
    const char* error = nullptr;
};

bool fail(font_check_state& st, const char* why) {
    if (!st.error)
        st.error = why;
    return false;
}

// stb_truetype takes the first directory record with the tag; offset 0 means
// "absent" to it.
bool find_table(const ttf_bytes& b, size_t start, const char* tag, ttf_table& out) {
    const size_t tables = b.u16(start + 4);
    for (size_t i = 0; i < tables; i++) {
        const size_t rec = start + 12 + 16 * i;
        if (std::memcmp(b.d + rec, tag, 4) == 0) {
            out.offset = b.u32(rec + 8);
            out.length = b.u32(rec + 12);
            return out.offset != 0;
        }
    }
    return false;
}

// The character-map subtable stb_truetype picks (the last Unicode one), and
// the arrays its lookup of our characters reads.
bool check_cmap(font_check_state& st, const ttf_table& cmap) {
    const ttf_bytes& b = st.b;
    if (cmap.length < 4)
        return fail(st, "character map too short");
    const size_t records = b.u16(cmap.offset + 2);
    if (4 + 8 * records > cmap.length)
        return fail(st, "character map records run past their table");
    size_t sub = 0;
    for (size_t i = 0; i < records; i++) {
        const size_t rec = cmap.offset + 4 + 8 * i;
        const uint16_t platform = b.u16(rec), encoding = b.u16(rec + 2);
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0) {
            // It reads the offset of every such record, though it keeps the last.
            sub = b.u32(rec + 4);
            if (sub == 0 || sub >= cmap.length || cmap.length - sub < 4)
                return fail(st, "character map subtable outside its table");
        }
    }
    if (sub == 0)
        return fail(st, "no Unicode character map");
    const size_t at = cmap.offset + sub;
    const size_t room = cmap.length - sub;  // bytes from the subtable to the end of the table
    const uint16_t format = b.u16(at);
    const uint32_t first = FONT_FIRST_GLYPH, last = FONT_FIRST_GLYPH + FONT_GLYPHS - 1;
    switch (format) {
    case 0:
        if (room < 6 || b.u16(at + 2) < 6 || b.u16(at + 2) > room)
            return fail(st, "character map (format 0) runs past its table");
        return true;
    case 6:
        if (room < 10 || 10 + 2 * size_t{b.u16(at + 8)} > room)
            return fail(st, "character map (format 6) runs past its table");
        return true;
    case 12:
    case 13:
        if (room < 16 || 16 + 12 * uint64_t{b.u32(at + 12)} > room)
            return fail(st, "character map groups run past their table");
        // Its 32-bit reads shift the top byte into an int's sign bit.
        for (size_t i = 0; i < 3 * size_t{b.u32(at + 12)}; i++)
            if (b.u32(at + 16 + 4 * i) >= 0x80000000u)
                return fail(st, "character map group values out of range");
        return true;
    case 4: {
        if (room < 14)
            return fail(st, "character map (format 4) runs past its table");
        const size_t seg_x2 = b.u16(at + 6), segments = seg_x2 / 2;
        if (segments == 0 || seg_x2 % 2 != 0 || 16 + 8 * segments > room)
            return fail(st, "character map segments run past their table");
        // The lookup's binary search steps by the header's own search fields:
        // they must be the ones that belong to the segment count.
        size_t power = 1, selector = 0;
        while (power * 2 <= segments) {
            power *= 2;
            selector++;
        }
        if (b.u16(at + 8) != 2 * power || b.u16(at + 10) != selector || b.u16(at + 12) != 2 * (segments - power))
            return fail(st, "character map search fields do not match the segment count");
        for (size_t i = 0; i < segments; i++) {
            const size_t range_at = at + 16 + 6 * segments + 2 * i;
            const uint32_t end = b.u16(at + 14 + 2 * i), start = b.u16(at + 16 + 2 * segments + 2 * i);
            const uint16_t range = b.u16(range_at);
            const uint32_t lo = std::max(start, first), hi = std::min(end, last);
            if (range == 0 || lo > hi)
                continue;
            // The glyph of our highest character in the segment, read from the glyph array.
            const uint64_t read = uint64_t{range} + 2 * uint64_t{hi - start} + (range_at - at);
            if (read + 2 > room)
                return fail(st, "character map glyph array runs past its table");
        }
        return true;
    }
    default:
        return fail(st, "character map format not supported");
    }
}

bool glyph_location(font_check_state& st, uint32_t glyph, size_t& from, size_t& to) {
    const ttf_bytes& b = st.b;
    if (st.long_loca) {
        from = b.u32(st.loca.offset + 4 * glyph);
        to = b.u32(st.loca.offset + 4 * glyph + 4);
    } else {
        from = size_t{b.u16(st.loca.offset + 2 * glyph)} * 2;
        to = size_t{b.u16(st.loca.offset + 2 * glyph + 2)} * 2;
    }
    if (from > to || to > st.glyf.length)
        return fail(st, "glyph outside the glyph table");
    return true;
}

bool inside_box(int32_t x, int32_t y, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// A simple outline: contour ends, instructions, then the flag, x and y streams,
// decoded as stb_truetype decodes them; every point inside the glyph's box.
bool check_simple(font_check_state& st, size_t g, size_t length, int contours, glyph_summary& out) {
    const ttf_bytes& b = st.b;
    const int16_t bx0 = b.s16(g + 2), by0 = b.s16(g + 4), bx1 = b.s16(g + 6), by1 = b.s16(g + 8);
    size_t pos = 10 + 2 * static_cast<size_t>(contours);
    if (pos + 2 > length)
        return fail(st, "glyph contours run past the glyph");
    std::vector<uint16_t> ends(static_cast<size_t>(contours));
    for (size_t i = 0; i < ends.size(); i++) {
        ends[i] = b.u16(g + 10 + 2 * i);
        if (i > 0 && ends[i] <= ends[i - 1])
            return fail(st, "glyph contour ends out of order");
    }
    pos += 2 + size_t{b.u16(g + pos)};  // the instructions and their length
    const size_t points = size_t{ends.back()} + 1;
    const uint64_t vertices = points + 2 * static_cast<uint64_t>(contours);
    if (vertices > FONT_GLYPH_VERTICES_MAX)
        return fail(st, "glyph has too many points");
    std::vector<uint8_t> flags(points);
    uint8_t flag = 0, repeat = 0;
    for (size_t i = 0; i < points; i++) {
        if (repeat == 0) {
            if (pos >= length)
                return fail(st, "glyph flags run past the glyph");
            flag = b.d[g + pos++];
            if (flag & 8) {
                if (pos >= length)
                    return fail(st, "glyph flags run past the glyph");
                repeat = b.d[g + pos++];
            }
        } else {
            repeat--;
        }
        flags[i] = flag;
    }
    std::vector<int16_t> xs(points), ys(points);
    for (int axis = 0; axis < 2; axis++) {
        const uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        std::vector<int16_t>& v = axis == 0 ? xs : ys;
        int32_t c = 0;
        for (size_t i = 0; i < points; i++) {
            if (flags[i] & short_bit) {
                if (pos + 1 > length)
                    return fail(st, "glyph coordinates run past the glyph");
                const int32_t d = b.d[g + pos++];
                c += (flags[i] & same_bit) ? d : -d;
            } else if (!(flags[i] & same_bit)) {
                if (pos + 2 > length)
                    return fail(st, "glyph coordinates run past the glyph");
                c += b.s16(g + pos);
                pos += 2;
            }
            v[i] = static_cast<int16_t>(c);
        }
    }
    size_t first = 0;
    for (uint16_t end : ends) {
        // A contour that starts off the curve takes its next point as well.
        if (!(flags[first] & 1) && end == first)
            return fail(st, "glyph contour of a single off-curve point");
        first = size_t{end} + 1;
    }
    for (size_t i = 0; i < points; i++) {
        if (!inside_box(xs[i], ys[i], bx0, by0, bx1, by1))
            return fail(st, "glyph point outside its box");
        out.points.add(xs[i], ys[i]);
        out.values.add(xs[i], ys[i]);
    }
    out.values.add(0, 0);
    out.vertices = static_cast<uint32_t>(vertices);
    return true;
}

bool check_glyph(font_check_state& st, uint32_t glyph, int depth);

// A composite outline: each component placed by an offset (stb_truetype has no
// point matching), its transform applied as stb_truetype applies it, and the
// result inside the composite's box.
bool check_compound(font_check_state& st, size_t g, size_t length, int depth, glyph_summary& out) {
    const ttf_bytes& b = st.b;
    const int16_t bx0 = b.s16(g + 2), by0 = b.s16(g + 4), bx1 = b.s16(g + 6), by1 = b.s16(g + 8);
    size_t pos = 10;
    uint64_t vertices = 0;
    for (bool more = true; more;) {
        if (pos + 4 > length)
            return fail(st, "glyph components run past the glyph");
        const uint16_t flags = b.u16(g + pos), component = b.u16(g + pos + 2);
        pos += 4;
        if (!(flags & 2))
            return fail(st, "glyph component placed by point numbers");
        float m[6] = {1, 0, 0, 1, 0, 0};
        const size_t args = (flags & 1) ? 4 : 2;
        const size_t scales = (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
        if (pos + args + scales > length)
            return fail(st, "glyph components run past the glyph");
        if (flags & 1) {
            m[4] = b.s16(g + pos);
            m[5] = b.s16(g + pos + 2);
        } else {
            m[4] = static_cast<int8_t>(b.d[g + pos]);
            m[5] = static_cast<int8_t>(b.d[g + pos + 1]);
        }
        pos += args;
        if (flags & 8) {
            m[0] = m[3] = b.s16(g + pos) / 16384.0f;
        } else if (flags & 64) {
            m[0] = b.s16(g + pos) / 16384.0f;
            m[3] = b.s16(g + pos + 2) / 16384.0f;
        } else if (flags & 128) {
            for (int k = 0; k < 4; k++)
                m[k] = b.s16(g + pos + 2 * static_cast<size_t>(k)) / 16384.0f;
        }
        pos += scales;
        more = (flags & 32) != 0;
        if (component >= st.glyphs)
            return fail(st, "glyph component past the glyph count");
        if (!check_glyph(st, component, depth + 1))
            return false;
        const glyph_summary& c = st.seen[component];
        vertices += c.vertices;
        if (vertices > FONT_GLYPH_VERTICES_MAX)
            return fail(st, "glyph has too many points");
        if (c.vertices == 0 || !c.points.any)
            continue;
        // The transform is affine: its extremes over the component lie on the
        // corners of the component's bounds. Every stored coordinate must fit
        // stb_truetype's 16 bits; every point must stay in the composite's box.
        const double sx = std::sqrt(double{m[0]} * m[0] + double{m[1]} * m[1]);
        const double sy = std::sqrt(double{m[2]} * m[2] + double{m[3]} * m[3]);
        for (int pass = 0; pass < 2; pass++) {
            const bounds& from = pass == 0 ? c.points : c.values;
            for (int corner = 0; corner < 4; corner++) {
                const double x = (corner & 1) ? from.x1 : from.x0, y = (corner & 2) ? from.y1 : from.y0;
                const double tx = std::trunc(sx * (m[0] * x + m[2] * y + m[4]));
                const double ty = std::trunc(sy * (m[1] * x + m[3] * y + m[5]));
                if (pass == 0) {
                    if (!(tx >= bx0 && tx <= bx1 && ty >= by0 && ty <= by1))
                        return fail(st, "glyph component outside the glyph's box");
                    out.points.add(tx, ty);
                } else {
                    if (!(std::fabs(tx) <= 32767.0 && std::fabs(ty) <= 32767.0))
                        return fail(st, "glyph component transform out of range");
                    out.values.add(tx, ty);
                }
            }
        }
    }
    out.vertices = static_cast<uint32_t>(vertices);
    return true;
}

bool check_glyph(font_check_state& st, uint32_t glyph, int depth) {
    if (glyph >= st.glyphs)
        return fail(st, "character map points past the glyph count");
    glyph_summary& seen = st.seen[glyph];
    if (seen.state == glyph_summary::DONE)
        return true;
    if (seen.state == glyph_summary::IN_PROGRESS || depth > FONT_COMPONENT_DEPTH_MAX)
        return fail(st, "glyph components nest too deep or refer to themselves");
    seen.state = glyph_summary::IN_PROGRESS;
    size_t from = 0, to = 0;
    if (!glyph_location(st, glyph, from, to))
        return false;
    glyph_summary result;
    result.state = glyph_summary::DONE;
    if (from != to) {
        const size_t length = to - from, g = st.glyf.offset + from;
        if (length < 10)
            return fail(st, "glyph header runs past the glyph");
        const ttf_bytes& b = st.b;
        if (b.s16(g + 2) > b.s16(g + 6) || b.s16(g + 4) > b.s16(g + 8))
            return fail(st, "glyph box inverted");
        const int contours = b.s16(g);
        if (contours > 0 && !check_simple(st, g, length, contours, result))
            return false;
        if (contours < 0 && !check_compound(st, g, length, depth, result))
            return false;
    }
    st.seen[glyph] = result;
    return true;
}

}  // namespace

const char* font_check(std::span<const uint8_t> ttf, int* font_offset) {
    const ttf_bytes b{ttf.data(), ttf.size()};
    if (b.size < 12)
        return "file too short for a font";
    size_t start = 0;
    const bool sfnt = (b.u32(0) == 0x00010000 || std::memcmp(b.d, "true", 4) == 0 || std::memcmp(b.d, "1\0\0\0", 4) == 0 ||
                       std::memcmp(b.d, "typ1", 4) == 0 || std::memcmp(b.d, "OTTO", 4) == 0);
    if (!sfnt) {
        if (std::memcmp(b.d, "ttcf", 4) != 0)
            return "not a TrueType font";
        if (b.size < 16)
            return "font collection header cut short";
        if (b.u32(4) != 0x00010000 && b.u32(4) != 0x00020000)
            return "font collection of an unknown version";
        if (static_cast<int32_t>(b.u32(8)) < 1)
            return "font collection holds no font";
        start = b.u32(12);
        if (!b.has(start, 12))
            return "font collection's first font lies outside the file";
    }
    const size_t tables = b.u16(start + 4);
    if (tables == 0 || !b.has(start + 12, 16 * tables))
        return "font table directory runs past the file";
    for (size_t i = 0; i < tables; i++) {
        const size_t rec = start + 12 + 16 * i;
        if (!b.has(b.u32(rec + 8), b.u32(rec + 12)))
            return "font table runs past the file";
    }
    ttf_table cmap, head, hhea, hmtx, maxp;
    font_check_state st{b, {}, {}, 0, false, {}, nullptr};
    if (!find_table(b, start, "cmap", cmap) || !find_table(b, start, "head", head) ||
        !find_table(b, start, "hhea", hhea) || !find_table(b, start, "hmtx", hmtx) ||
        !find_table(b, start, "maxp", maxp))
        return "font lacks a required table";
    if (!find_table(b, start, "glyf", st.glyf) || !find_table(b, start, "loca", st.loca))
        return "font has no TrueType outlines";
    if (head.length < 54 || hhea.length < 36 || maxp.length < 6)
        return "font header tables too short";
    const int16_t loca_format = b.s16(head.offset + 50);
    if (loca_format != 0 && loca_format != 1)
        return "unknown glyph location format";
    st.long_loca = loca_format == 1;
    if (b.s16(hhea.offset + 4) - b.s16(hhea.offset + 6) <= 0)
        return "font ascent does not lie above its descent";
    st.glyphs = b.u16(maxp.offset + 4);
    if (st.glyphs == 0)
        return "font has no glyphs";
    const uint32_t long_metrics = b.u16(hhea.offset + 34);
    if (long_metrics == 0)
        return "font has no horizontal metrics";
    if (4 * uint64_t{long_metrics} + 2 * uint64_t{st.glyphs > long_metrics ? st.glyphs - long_metrics : 0} > hmtx.length)
        return "horizontal metrics run past their table";
    if ((uint64_t{st.glyphs} + 1) * (st.long_loca ? 4 : 2) > st.loca.length)
        return "glyph locations run past their table";
    if (!check_cmap(st, cmap))
        return st.error;

    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, ttf.data(), static_cast<int>(start)))
        return "font not accepted by the rasteriser";
    st.seen.assign(st.glyphs, glyph_summary{});
    for (int c = FONT_FIRST_GLYPH; c < FONT_FIRST_GLYPH + FONT_GLYPHS; c++)
        if (!check_glyph(st, static_cast<uint32_t>(stbtt_FindGlyphIndex(&info, c)), 0))
            return st.error;
    if (font_offset)
        *font_offset = static_cast<int>(start);
    return nullptr;
}

namespace {

// The widest and tallest glyph box of the bake at this scale, in pixels, the
// way stb_truetype rounds it. Boxes too large to be rounded to an int count
// as wider than any atlas.
void glyph_extent(const stbtt_fontinfo& info, float scale, int& widest, int& tallest) {
    widest = tallest = 0;
    for (int c = FONT_FIRST_GLYPH; c < FONT_FIRST_GLYPH + FONT_GLYPHS; c++) {
        const int g = stbtt_FindGlyphIndex(&info, c);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!stbtt_GetGlyphBox(&info, g, &x0, &y0, &x1, &y1))
            continue;
        const double limit = FONT_ATLAS_MAX_SIDE;
        if (std::fabs(double{scale} * std::max(std::abs(x0), std::abs(x1))) > limit ||
            std::fabs(double{scale} * std::max(std::abs(y0), std::abs(y1))) > limit) {
            widest = tallest = INT_MAX / 2;
            return;
        }
        int ix0, iy0, ix1, iy1;
        stbtt_GetGlyphBitmapBox(&info, g, scale, scale, &ix0, &iy0, &ix1, &iy1);
        widest = std::max(widest, ix1 - ix0);
        tallest = std::max(tallest, iy1 - iy0);
    }
}

bool inside_atlas(const std::vector<stbtt_bakedchar>& chardata, int w, int h) {
    for (const stbtt_bakedchar& c : chardata)
        if (c.x0 > c.x1 || c.y0 > c.y1 || c.x1 > w || c.y1 > h)  // unsigned 16-bit fields
            return false;
    return true;
}

// A bake of a file font_check has passed, whose font starts at `offset`.
bool bake_checked(std::span<const uint8_t> ttf, int offset, float size, int max_size, font_atlas& out) {
    out = font_atlas{};
    if (!std::isfinite(size) || size <= 0.0f || max_size < 1)
        return false;
    // Glyph rectangles are 16-bit: no atlas side may pass what they can say.
    max_size = std::min(max_size, FONT_ATLAS_MAX_SIDE);
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, ttf.data(), offset))
        return false;
    int widest = 0, tallest = 0;
    glyph_extent(info, stbtt_ScaleForPixelHeight(&info, size), widest, tallest);
    int w = std::min(FONT_ATLAS_START, max_size);
    int h = w;
    try {
        out.chardata.resize(FONT_GLYPHS);
        for (;;) {
            out.bitmap.assign(static_cast<size_t>(w) * h, 0);
            // A failed bake leaves the records past the failing glyph alone.
            std::fill(out.chardata.begin(), out.chardata.end(), stbtt_bakedchar{});
            // stb_truetype checks only the height: a glyph wider than a row
            // would be drawn across the row's end (and past the bitmap's).
            if (widest + 1 < w && tallest + 1 < h) {
                const int r = stbtt_BakeFontBitmap(ttf.data(), offset, size, out.bitmap.data(), w, h, FONT_FIRST_GLYPH,
                                                   FONT_GLYPHS, out.chardata.data());
                const bool inside = inside_atlas(out.chardata, w, h);
                out.complete = r > 0 && inside;
                if (!inside)
                    std::fill(out.chardata.begin(), out.chardata.end(), stbtt_bakedchar{});
            }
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

}  // namespace

// ---- CPU halves ---------------------------------------------------------------

bool font_bake(std::span<const uint8_t> ttf, float size, int max_size, font_atlas& out) {
    out = font_atlas{};
    int offset = 0;
    if (font_check(ttf, &offset))
        return false;
    return bake_checked(ttf, offset, size, max_size, out);
}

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
        stbtt_GetBakedQuad(f.chardata.data(), f.width, f.height, c - FONT_FIRST_GLYPH, &at.pen_x, &at.baseline, &q, 1);
        // stb_truetype measures y downwards from the top; the screen's y grows up.
        const float top = top_y - q.y0, bottom = top_y - q.y1;
        const float px[6] = {q.x0, q.x0, q.x1, q.x0, q.x1, q.x1};
        const float py[6] = {top, bottom, bottom, top, bottom, top};
        const float ps[6] = {q.s0, q.s0, q.s1, q.s0, q.s1, q.s1};
        const float pt[6] = {q.t0, q.t1, q.t1, q.t0, q.t1, q.t0};
        int16_t* pos = positions + FONT_VALUES_PER_GLYPH * n;
        int16_t* tex = texcoords + FONT_VALUES_PER_GLYPH * n;
        for (int k = 0; k < 6; k++) {
            pos[2 * k] = to_i16(px[k]);
            pos[2 * k + 1] = to_i16(py[k]);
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
        // A damaged font is as unusable as a missing one: stop here rather
        // than crash at the first text.
        if (const char* why = font_check(f.bytes, &f.offset))
            LOG_FATAL("Could not load font %s: %s", FONT_FILES[i], why);
    }
    ht_create(g_cache, FONT_CACHE_BUCKETS);
    g_cache_ready = true;
}

void font_select(int type) {
    g_type = type;
}

int font_selected() { return g_type; }

const font* font_find(float size) {
    if (!g_cache_ready)
        return nullptr;
    if (g_type == 1)
        size *= FONT_TYPE1_SCALE;
    const atlas_key key = key_of(g_type, size);
    if (const font* hit = ht_lookup(g_cache, key))
        return hit;
    if (g_type != 0 && g_type != 1)
        return nullptr;
    const font_file& file = g_files[g_type];
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    font_atlas atlas;
    if (!bake_checked(file.bytes, file.offset, size, max_size, atlas))
        return nullptr;
    LOG_INFO("font texsize: %i:%ipx [size %f] type: %i", atlas.width, atlas.height, static_cast<double>(size), g_type);

    font record;
    record.chardata = std::move(atlas.chardata);
    record.width = atlas.width;
    record.height = atlas.height;
    glGenTextures(1, &record.texture_id);
    glBindTexture(GL_TEXTURE_2D, record.texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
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
    return font_text_width(f->chardata.data(), text) + size * FONT_LENGTH_PAD;
}

void font_render(float x, float y, float size, std::string_view text) {
    const font* f = font_find(size);
    if (!f)
        return;
    // Lines are spaced by the caller's size even for type 1: its 1.5 times
    // larger bake only evens out that font's smaller glyphs.
    font_cursor at = font_cursor_start(x, size);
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
