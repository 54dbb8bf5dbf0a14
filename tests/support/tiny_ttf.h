// A small TrueType font assembled in memory (head, hhea, maxp, hmtx, cmap,
// loca, glyf), for tests and fuzz seeds that need a font whose every field
// they can set. The default has four glyphs: a square (.notdef), an empty
// space, a triangle with a curve (A) and a composite placing the triangle
// again (B); its character map is format 4.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tiny_ttf {

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

struct point {
    int16_t x, y;
    bool on = true;
};
using box = std::array<int16_t, 4>;  // x0, y0, x1, y1

// Points as plain 16-bit deltas, one flag each.
inline std::vector<uint8_t> simple_glyph(box b, const std::vector<std::vector<point>>& contours) {
    std::vector<uint8_t> g;
    put16(g, static_cast<uint16_t>(contours.size()));
    for (int16_t v : b)
        put16(g, static_cast<uint16_t>(v));
    uint16_t end = 0;
    std::vector<point> all;
    for (const auto& c : contours) {
        all.insert(all.end(), c.begin(), c.end());
        end = static_cast<uint16_t>(all.size() - 1);
        put16(g, end);
    }
    put16(g, 0);  // no instructions
    for (const point& p : all)
        g.push_back(p.on ? 1 : 0);
    int16_t last = 0;
    for (const point& p : all) {
        put16(g, static_cast<uint16_t>(static_cast<int16_t>(p.x - last)));
        last = p.x;
    }
    last = 0;
    for (const point& p : all) {
        put16(g, static_cast<uint16_t>(static_cast<int16_t>(p.y - last)));
        last = p.y;
    }
    return g;
}

// One component at (dx, dy), 16-bit offsets.
inline std::vector<uint8_t> compound_glyph(box b, uint16_t component, int16_t dx, int16_t dy, uint16_t flags = 0x0003) {
    std::vector<uint8_t> g;
    put16(g, 0xFFFF);
    for (int16_t v : b)
        put16(g, static_cast<uint16_t>(v));
    put16(g, flags);
    put16(g, component);
    put16(g, static_cast<uint16_t>(dx));
    put16(g, static_cast<uint16_t>(dy));
    return g;
}

struct segment {
    uint16_t start, end;
    int16_t delta;
    std::vector<uint16_t> glyphs;  // not empty: read through the glyph array
};

// A format-4 subtable inside a cmap table with one Windows Unicode record.
inline std::vector<uint8_t> cmap_format4(std::vector<segment> segs) {
    segs.push_back({0xFFFF, 0xFFFF, 1, {}});
    const size_t n = segs.size();
    size_t power = 1, selector = 0;
    while (power * 2 <= n) {
        power *= 2;
        selector++;
    }
    std::vector<uint8_t> sub;
    put16(sub, 4);
    put16(sub, 0);  // length, patched below
    put16(sub, 0);
    put16(sub, static_cast<uint32_t>(2 * n));
    put16(sub, static_cast<uint32_t>(2 * power));
    put16(sub, static_cast<uint32_t>(selector));
    put16(sub, static_cast<uint32_t>(2 * (n - power)));
    for (const segment& s : segs)
        put16(sub, s.end);
    put16(sub, 0);
    for (const segment& s : segs)
        put16(sub, s.start);
    for (const segment& s : segs)
        put16(sub, static_cast<uint16_t>(s.delta));
    // The glyph arrays follow the range offsets, in segment order.
    size_t array_at = 0;
    for (size_t i = 0; i < n; i++) {
        if (segs[i].glyphs.empty()) {
            put16(sub, 0);
            continue;
        }
        put16(sub, static_cast<uint32_t>(2 * (n - i) + array_at));
        array_at += 2 * segs[i].glyphs.size();
    }
    for (const segment& s : segs)
        for (uint16_t g : s.glyphs)
            put16(sub, g);
    sub[2] = static_cast<uint8_t>(sub.size() >> 8);
    sub[3] = static_cast<uint8_t>(sub.size());
    std::vector<uint8_t> cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 1);
    put32(cmap, 12);
    cmap.insert(cmap.end(), sub.begin(), sub.end());
    return cmap;
}

// Format 6: codes first .. first + glyphs.size() - 1.
inline std::vector<uint8_t> cmap_format6(uint16_t first, const std::vector<uint16_t>& glyphs) {
    std::vector<uint8_t> cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 0);
    put16(cmap, 3);
    put32(cmap, 12);
    put16(cmap, 6);
    put16(cmap, static_cast<uint32_t>(10 + 2 * glyphs.size()));
    put16(cmap, 0);
    put16(cmap, first);
    put16(cmap, static_cast<uint32_t>(glyphs.size()));
    for (uint16_t g : glyphs)
        put16(cmap, g);
    return cmap;
}

struct group {
    uint32_t start, end, glyph;
};

inline std::vector<uint8_t> cmap_format12(const std::vector<group>& groups) {
    std::vector<uint8_t> cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 10);
    put32(cmap, 12);
    put16(cmap, 12);
    put16(cmap, 0);
    put32(cmap, static_cast<uint32_t>(16 + 12 * groups.size()));
    put32(cmap, 0);
    put32(cmap, static_cast<uint32_t>(groups.size()));
    for (const group& g : groups) {
        put32(cmap, g.start);
        put32(cmap, g.end);
        put32(cmap, g.glyph);
    }
    return cmap;
}

struct description {
    std::vector<std::vector<uint8_t>> glyphs;  // glyf records
    std::vector<uint8_t> cmap;
    uint16_t num_glyphs = 0;                   // maxp; 0: the number of glyph records
    uint16_t long_metrics = 2;
    int16_t ascent = 800, descent = -200;
    int16_t loca_format = 0;
};

inline description make_default() {
    description f;
    f.glyphs.push_back(simple_glyph({50, 0, 450, 700}, {{{50, 0}, {50, 700}, {450, 700}, {450, 0}}}));
    f.glyphs.push_back({});
    f.glyphs.push_back(simple_glyph({0, 0, 500, 700}, {{{0, 0}, {250, 700, false}, {500, 0}}}));
    f.glyphs.push_back(compound_glyph({125, 0, 625, 700}, 2, 125, 0));
    f.cmap = cmap_format4({{32, 32, -31, {}}, {65, 66, 0, {2, 3}}});
    return f;
}

// The whole file; tables in tag order, each at a four-byte boundary.
inline std::vector<uint8_t> bytes(const description& f) {
    const uint16_t glyphs = f.num_glyphs ? f.num_glyphs : static_cast<uint16_t>(f.glyphs.size());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
    std::vector<uint8_t> glyf, loca;
    for (const auto& g : f.glyphs) {
        (f.loca_format ? put32(loca, static_cast<uint32_t>(glyf.size())) : put16(loca, static_cast<uint32_t>(glyf.size() / 2)));
        glyf.insert(glyf.end(), g.begin(), g.end());
        if (glyf.size() % 2)
            glyf.push_back(0);
    }
    (f.loca_format ? put32(loca, static_cast<uint32_t>(glyf.size())) : put16(loca, static_cast<uint32_t>(glyf.size() / 2)));
    std::vector<uint8_t> head(54, 0);
    head[1] = 1;           // version 1.0
    head[18] = 0x03;       // 1000 units per em
    head[19] = 0xE8;
    head[51] = static_cast<uint8_t>(f.loca_format);
    std::vector<uint8_t> hhea(36, 0);
    hhea[1] = 1;
    hhea[4] = static_cast<uint8_t>(f.ascent >> 8);
    hhea[5] = static_cast<uint8_t>(f.ascent);
    hhea[6] = static_cast<uint8_t>(f.descent >> 8);
    hhea[7] = static_cast<uint8_t>(f.descent);
    hhea[34] = static_cast<uint8_t>(f.long_metrics >> 8);
    hhea[35] = static_cast<uint8_t>(f.long_metrics);
    std::vector<uint8_t> maxp;
    put32(maxp, 0x00005000);
    put16(maxp, glyphs);
    std::vector<uint8_t> hmtx;
    for (uint16_t i = 0; i < glyphs; i++) {
        if (i < f.long_metrics)
            put16(hmtx, 600);
        put16(hmtx, 20);
    }
    tables = {{"cmap", f.cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
              {"hmtx", hmtx},   {"loca", loca}, {"maxp", maxp}};
    std::vector<uint8_t> out;
    put32(out, 0x00010000);
    put16(out, static_cast<uint32_t>(tables.size()));
    put16(out, 64);
    put16(out, 2);
    put16(out, static_cast<uint32_t>(16 * tables.size() - 64));
    size_t at = 12 + 16 * tables.size();
    for (const auto& [tag, data] : tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        put32(out, 0);  // checksum: nothing reads it
        put32(out, static_cast<uint32_t>(at));
        put32(out, static_cast<uint32_t>(data.size()));
        at += (data.size() + 3) & ~size_t{3};
    }
    for (const auto& t : tables) {
        out.insert(out.end(), t.second.begin(), t.second.end());
        out.resize((out.size() + 3) & ~size_t{3}, 0);
    }
    return out;
}

// Offset of a table's bytes in the file, 0 when absent.
inline size_t table(const std::vector<uint8_t>& file, const char* tag, size_t* length = nullptr) {
    const size_t n = static_cast<size_t>(file[4] << 8 | file[5]);
    for (size_t i = 0; i < n; i++) {
        const uint8_t* r = file.data() + 12 + 16 * i;
        if (std::memcmp(r, tag, 4) == 0) {
            if (length)
                *length = static_cast<size_t>(r[12]) << 24 | static_cast<size_t>(r[13]) << 16 | r[14] << 8 | r[15];
            return static_cast<size_t>(r[8]) << 24 | static_cast<size_t>(r[9]) << 16 | r[10] << 8 | r[11];
        }
    }
    return 0;
}

// The font wrapped in a collection header of the given version.
inline std::vector<uint8_t> collection(const std::vector<uint8_t>& font_bytes, uint32_t version = 0x00010000,
                                       int32_t fonts = 1) {
    std::vector<uint8_t> out = {'t', 't', 'c', 'f'};
    put32(out, version);
    put32(out, static_cast<uint32_t>(fonts));
    put32(out, 16);
    // Table offsets are from the start of the file: shift them past the header.
    std::vector<uint8_t> shifted = font_bytes;
    const size_t n = static_cast<size_t>(shifted[4] << 8 | shifted[5]);
    for (size_t i = 0; i < n; i++) {
        uint8_t* r = shifted.data() + 12 + 16 * i + 8;
        uint32_t off = (uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3]) + 16;
        r[0] = static_cast<uint8_t>(off >> 24);
        r[1] = static_cast<uint8_t>(off >> 16);
        r[2] = static_cast<uint8_t>(off >> 8);
        r[3] = static_cast<uint8_t>(off);
    }
    out.insert(out.end(), shifted.begin(), shifted.end());
    return out;
}

}  // namespace tiny_ttf
