/*
 * Checks the font code in two halves: how a TrueType file is baked into a glyph atlas and laid out
 * as quads, and which files are refused before baking. The FontTest cases share one real font,
 * loaded once for the suite, and go from font_bake through a font value to font_text_width or
 * font_build_vertices. The FontCheck cases build small fonts in memory with tiny_ttf, change one
 * thing, and hand the bytes to font_check and then font_bake. The last case writes such fonts to a
 * temporary folder and runs font_init in a child process, since a refused file ends the program.
 */
#include "view/font.h"

#include "tiny_ttf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The generated asset when it exists, else a Debian monospace font: the tests
// check relations between measurements, not the art of one font.
std::vector<uint8_t> load_test_font() {
    const std::string candidates[] = {std::string(TESSAROCK_ASSET_DIR) + "/fonts/Fixedsys.ttf",
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
    // The first candidate that yields bytes wins. A file that opens but is empty counts as
    // missing, so the search goes on to the next path.
    for (const std::string& path : candidates) {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            continue;
        std::vector<uint8_t> bytes;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
        if (!bytes.empty())
            return bytes;
    }
    // An empty result is the signal for SetUp to skip the test instead of failing it.
    return {};
}

// The font bytes are static: SetUpTestSuite reads the file once, before the first test, and the
// tests only read them afterwards.
struct FontTest : ::testing::Test {
    static std::vector<uint8_t> ttf;
    static void SetUpTestSuite() { ttf = load_test_font(); }
    // A skip raised in SetUp keeps the test body from running, so the bodies can rely on ttf
    // holding data.
    void SetUp() override {
        if (ttf.empty())
            GTEST_SKIP() << "no TrueType font available";
    }
    // Bakes at the given size and keeps only what layout needs: the glyph table and the atlas
    // sides, not the pixels. EXPECT is used because the ASSERT macros need a function that returns
    // void.
    font baked(float size) {
        font_atlas atlas;
        EXPECT_TRUE(font_bake(ttf, size, 4096, atlas));
        font f;
        f.chardata = atlas.chardata;
        f.width = atlas.width;
        f.height = atlas.height;
        return f;
    }
    // All glyph quads of text, in one call.
    std::vector<int16_t> layout(const font& f, float top, float size, std::string_view text, int* count,
                                std::vector<int16_t>* tex = nullptr) {
        // Room for one glyph more than the text has bytes, so the capacity is not what ends the
        // call, and an empty text still gets a real buffer.
        std::vector<int16_t> pos(FONT_VALUES_PER_GLYPH * (text.size() + 1));
        std::vector<int16_t> tc(pos.size());
        // The pen starts at x = 100, and each call makes its own cursor, so two layouts of the
        // same text can be compared value by value.
        font_cursor at = font_cursor_start(100.0f, size);
        *count = font_build_vertices(f, top, size, text, at, pos.data(), tc.data(), static_cast<int>(text.size()) + 1);
        // Cut to the glyphs really written; the unused tail would otherwise take part when whole
        // vectors are compared.
        pos.resize(FONT_VALUES_PER_GLYPH * *count);
        tc.resize(pos.size());
        if (tex)
            *tex = tc;
        return pos;
    }
};
std::vector<uint8_t> FontTest::ttf;

// n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 64 & 63 is 0, 96 & 95 is
// 64. Zero would pass the mask, hence the separate test for n > 0.
bool is_pow2(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Bakes at several sizes and then repeats the bake by hand one doubling step earlier, to show that
// the chosen atlas is the smallest in the sequence and not merely large enough.
TEST_F(FontTest, AtlasDoublingFindsTheFirstSizeThatFits) {
    for (float size : {8.0f, 16.0f, 27.0f, 48.0f, 96.0f}) {
        SCOPED_TRACE(size);
        font_atlas atlas;
        ASSERT_TRUE(font_bake(ttf, size, 4096, atlas));
        EXPECT_TRUE(atlas.complete);
        EXPECT_TRUE(is_pow2(atlas.width) && is_pow2(atlas.height));
        // 64 x 64, then the height doubles first: 64 x 128, 128 x 128, 128 x 256 ...
        EXPECT_GE(atlas.width, FONT_ATLAS_START);
        EXPECT_TRUE(atlas.height == atlas.width || atlas.height == 2 * atlas.width);
        EXPECT_EQ(atlas.bitmap.size(), static_cast<size_t>(atlas.width) * atlas.height);
        ASSERT_EQ(atlas.chardata.size(), static_cast<size_t>(FONT_GLYPHS));
        // The step before did not fit.
        if (atlas.width > FONT_ATLAS_START || atlas.height > FONT_ATLAS_START) {
            // Undoes the last doubling. A tall atlas got its height last, so 128 x 256 came from
            // 128 x 128; a square one got its width last, so 128 x 128 came from 64 x 128.
            const int pw = atlas.height > atlas.width ? atlas.width : atlas.width / 2;
            const int ph = atlas.height > atlas.width ? atlas.height / 2 : atlas.height;
            std::vector<uint8_t> bitmap(static_cast<size_t>(pw) * ph);
            std::vector<stbtt_bakedchar> cd(FONT_GLYPHS);
            // stb_truetype returns a positive row number only when every glyph fitted; zero or a
            // negative value means that some did not.
            EXPECT_LE(stbtt_BakeFontBitmap(ttf.data(), 0, size, bitmap.data(), pw, ph, FONT_FIRST_GLYPH, FONT_GLYPHS,
                                           cd.data()),
                      0)
                << pw << " x " << ph;
        }
        // Every drawable glyph lies inside the atlas.
        for (int c = 0; c <= FONT_LAST_DRAWN - FONT_FIRST_GLYPH; c++) {
            // x1 and y1 lie one past the last pixel of the glyph, so being equal to the side is
            // still inside.
            EXPECT_LE(atlas.chardata[c].x1, atlas.width);
            EXPECT_LE(atlas.chardata[c].y1, atlas.height);
        }
    }
}

// Each case asks for glyphs too large for the permitted atlas. Running out of room is not a failed
// bake: font_bake returns true and reports the shortage through complete.
TEST_F(FontTest, AtlasSearchStopsAtTheMaximumSize) {
    struct Case {
        int max_size;
        float size;
    };
    // 100 is no power of two: the sides are capped, the search still ends.
    for (const Case c : {Case{64, 64.0f}, Case{100, 96.0f}, Case{128, 200.0f}}) {
        SCOPED_TRACE(c.max_size);
        font_atlas atlas;
        ASSERT_TRUE(font_bake(ttf, c.size, c.max_size, atlas));
        EXPECT_FALSE(atlas.complete);
        EXPECT_EQ(atlas.width, c.max_size);
        EXPECT_EQ(atlas.height, c.max_size);
        // Glyphs that found no room measure as nothing rather than garbage.
        EXPECT_EQ(atlas.chardata[FONT_GLYPHS - 1].xadvance, 0.0f);
    }
}

TEST_F(FontTest, BakeRefusesUnusableInput) {
    // Long enough that it is not turned away merely for being empty; the repeated byte does not
    // form a TrueType header.
    const std::vector<uint8_t> garbage(512, 0x41);
    const std::vector<uint8_t> empty;
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        float size;
    };
    // NaN has a row of its own because every ordering comparison with it is false: a plain size <=
    // 0 test would let it through. Infinity passes such a test as well.
    const Case cases[] = {
        {"empty file", &empty, 16.0f},
        {"not a font", &garbage, 16.0f},
        {"zero size", &ttf, 0.0f},
        {"negative size", &ttf, -8.0f},
        {"nan size", &ttf, std::numeric_limits<float>::quiet_NaN()},
        {"infinite size", &ttf, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        font_atlas atlas;
        EXPECT_FALSE(font_bake(*c.bytes, c.size, 4096, atlas));
        // The atlas is fresh in each round, so an empty bitmap shows that the refused bake left no
        // pixels in it.
        EXPECT_TRUE(atlas.bitmap.empty());
    }
}

TEST_F(FontTest, WidthIsTheWidestLineAndSkipsOtherBytes) {
    const font f = baked(16.0f);
    const stbtt_bakedchar* cd = f.chardata.data();
    const float abcd = font_text_width(cd, "abcd");
    // The table starts at character 31, so 'a' (97) is slot 66. The width is the plain sum of the
    // advances, with no kerning between pairs.
    EXPECT_FLOAT_EQ(abcd, cd['a' - 31].xadvance + cd['b' - 31].xadvance + cd['c' - 31].xadvance + cd['d' - 31].xadvance);
    struct Case {
        const char* text;
        const char* same_as;
    };
    // Each text must measure the same as its partner. The literals are split before "b" because a
    // hex escape takes in every hex digit that follows: "\xffb" would be read as one character.
    const Case cases[] = {
        {"ab\nabcd", "abcd"},             // second line the longer
        {"abcd\nab", "abcd"},
        {"a\x80\xe9\xff" "b", "ab"},      // bytes above 127 neither draw nor advance
        {"a\x01\t\x1e" "b", "ab"},        // nor do control bytes below 31
        {"\n\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FLOAT_EQ(font_text_width(cd, c.text), font_text_width(cd, c.same_as));
    }
    EXPECT_EQ(font_text_width(cd, ""), 0.0f);
    // 127 is the upper end of the measured range, slot 96, and still adds its advance; the bytes
    // that are skipped begin at 128.
    EXPECT_GT(font_text_width(cd, "x\x7f"), font_text_width(cd, "x"));
    EXPECT_GT(font_text_width(cd, "\x1f"), 0.0f);  // 31 is the first glyph
}

// Lays out a single 'H' and checks its two triangles, twelve values in x, y pairs, against each
// other, the baseline and the baked glyph box.
TEST_F(FontTest, GlyphQuadsCornersAndPlacement) {
    const float size = 32.0f, top = 300.0f;
    const font f = baked(size);
    int n = 0;
    std::vector<int16_t> tex;
    const std::vector<int16_t> pos = layout(f, top, size, "H", &n, &tex);
    // The checks below index twelve values, so the test has to stop here if no glyph was written.
    ASSERT_EQ(n, 1);
    // top-left, bottom-left, bottom-right; top-left, bottom-right, top-right
    const int16_t* p = pos.data();
    EXPECT_EQ(p[0], p[2]);  // left edge
    EXPECT_GT(p[1], p[3]);  // top above bottom (y up)
    EXPECT_EQ(p[3], p[5]);
    EXPECT_GT(p[4], p[2]);
    // The second triangle repeats the top-left and bottom-right corners, the diagonal that both
    // halves share, and adds only the top-right one.
    EXPECT_EQ(p[6], p[0]);
    EXPECT_EQ(p[7], p[1]);
    EXPECT_EQ(p[8], p[4]);
    EXPECT_EQ(p[9], p[5]);
    EXPECT_EQ(p[10], p[4]);
    EXPECT_EQ(p[11], p[1]);
    // 'H' sits on the baseline 0.75 x size below the top and stays under the top.
    EXPECT_NEAR(p[3], top - size * FONT_BASELINE, 1.0);
    EXPECT_LE(p[1], top);
    EXPECT_GT(p[1], top - size * FONT_BASELINE);
    // The texture corners follow (t grows downwards in the atlas) and carry the scale.
    EXPECT_LT(tex[1], tex[3]);
    EXPECT_LT(tex[0], tex[4]);
    for (int16_t v : tex) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, FONT_TEXCOORD_SCALE);
    }
    const stbtt_bakedchar& h = f.chardata['H' - FONT_FIRST_GLYPH];
    // A texture coordinate is the atlas pixel divided by the side, times FONT_TEXCOORD_SCALE.
    // tex[0] is the left edge of the top-left corner, and tex[3] the lower edge of the bottom-left
    // one, which is y1 because atlas rows count downwards.
    EXPECT_NEAR(tex[0], h.x0 * FONT_TEXCOORD_SCALE / f.width, 1.0);
    EXPECT_NEAR(tex[3], h.y1 * FONT_TEXCOORD_SCALE / f.height, 1.0);
}

TEST_F(FontTest, NewlinesAndSkippedBytesInLayout) {
    const float size = 20.0f;
    const font f = baked(size);
    int n_plain = 0, n_mixed = 0, n_lines = 0;
    const std::vector<int16_t> plain = layout(f, 400, size, "ab", &n_plain);
    // Bytes above 127 and a control byte are put before, between and after the two letters, so a
    // skipped byte that moved the pen would shift a later quad.
    const std::vector<int16_t> mixed = layout(f, 400, size, "\x90" "a\xe9\x05" "b\xff", &n_mixed);
    EXPECT_EQ(n_mixed, 2);
    EXPECT_EQ(mixed, plain);  // same quads: nothing drawn or advanced for the others

    const std::vector<int16_t> lines = layout(f, 400, size, "a\na", &n_lines);
    ASSERT_EQ(n_lines, 2);
    // Values 0 to 11 belong to the first 'a' and 12 to 23 to the second; even positions are x, odd
    // ones y. The size is a whole number, so the line step is exactly 20 after rounding too.
    for (int k = 0; k < 12; k += 2) {
        EXPECT_EQ(lines[12 + k], lines[k]);                                 // pen back at x
        EXPECT_EQ(lines[12 + k + 1], lines[k + 1] - static_cast<int>(size));  // one size lower
    }
}

// Draws 400 glyphs through a buffer that holds 341. The cursor carries the next byte and the pen
// from call to call, so the same one must be passed each time: 341, then 59, then none.
TEST_F(FontTest, LongTextContinuesInTheNextBatch) {
    const float size = 12.0f;
    const font f = baked(size);
    const std::string text(400, 'a');
    std::vector<int16_t> pos(FONT_VALUES_PER_GLYPH * FONT_MAX_GLYPHS_PER_DRAW), tex(pos.size());
    font_cursor at = font_cursor_start(0.0f, size);
    EXPECT_EQ(font_build_vertices(f, 100, size, text, at, pos.data(), tex.data(), FONT_MAX_GLYPHS_PER_DRAW), 341);
    EXPECT_EQ(at.next, 341u);
    EXPECT_NEAR(at.pen_x, 341 * f.chardata['a' - FONT_FIRST_GLYPH].xadvance, 0.01);
    // Saved now because the next call writes over the same buffer.
    const int16_t first_x = pos[0];
    EXPECT_EQ(font_build_vertices(f, 100, size, text, at, pos.data(), tex.data(), FONT_MAX_GLYPHS_PER_DRAW), 59);
    EXPECT_GT(pos[0], first_x + 300);  // the pen carried on
    // A cursor at the end of the text yields 0, which is what lets a caller loop until nothing is
    // left.
    EXPECT_EQ(font_build_vertices(f, 100, size, text, at, pos.data(), tex.data(), FONT_MAX_GLYPHS_PER_DRAW), 0);
}

// Converting a float outside the range of int16_t is undefined in C++, so positions have to be
// limited before the conversion; 1e9 ends at 32767 and -1e9 at -32768.
TEST_F(FontTest, PositionsBeyondShortRangeAreClamped) {
    const font f = baked(16.0f);
    std::vector<int16_t> pos(FONT_VALUES_PER_GLYPH), tex(pos.size());
    font_cursor at = font_cursor_start(1e9f, 16.0f);
    const int n = font_build_vertices(f, -1e9f, 16.0f, "W", at, pos.data(), tex.data(), 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(pos[0], 32767);
    EXPECT_EQ(pos[1], -32768);
}

// ---- fonts that stb_truetype must never see ------------------------------------------

void set16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // TrueType numbers are big-endian, so the high byte goes first: 0x7FFF is stored as 7F FF.
    // Only the low 16 bits of v are kept, and at + 1 must lie inside b.
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Every variant a reader may meet: these are drawn, with the glyphs where they belong.
TEST(FontCheck, WellFormedVariantsAreBaked) {
    using namespace tiny_ttf;
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
    };
    // The map formats all name the same glyphs, space as 1, 'A' as 2 and 'B' as 3, so one set of
    // checks below serves every variant.
    const Case cases[] = {
        {"format 4", [] { return bytes(make_default()); }},
        {"format 6", [] {
             description f = make_default();
             // The array covers the 224 characters from 31 to 254, and an entry left at 0 means
             // the missing glyph.
             std::vector<uint16_t> map(224, 0);
             map[32 - 31] = 1;
             map[65 - 31] = 2;
             map[66 - 31] = 3;
             f.cmap = cmap_format6(31, map);
             return bytes(f);
         }},
        {"format 12", [] {
             description f = make_default();
             // A group is first character, last character, first glyph: 65 to 66 from glyph 2
             // gives 'A' = 2 and 'B' = 3.
             f.cmap = cmap_format12({{32, 32, 1}, {65, 66, 2}});
             return bytes(f);
         }},
        {"long glyph locations", [] {
             description f = make_default();
             f.loca_format = 1;
             return bytes(f);
         }},
        {"collection", [] { return collection(bytes(make_default())); }},
        {"version 2 collection", [] { return collection(bytes(make_default()), 0x00020000, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> ttf = c.make();
        // font_check returns null for an accepted font and otherwise the text of the reason.
        const char* why = font_check(ttf);
        EXPECT_EQ(why, nullptr) << why;
        font_atlas atlas;
        ASSERT_TRUE(font_bake(ttf, 16.0f, 256, atlas));
        EXPECT_TRUE(atlas.complete);
        const stbtt_bakedchar& a = atlas.chardata['A' - FONT_FIRST_GLYPH];
        const stbtt_bakedchar& b = atlas.chardata['B' - FONT_FIRST_GLYPH];
        EXPECT_EQ(a.x1 - a.x0, b.x1 - b.x0) << "the composite draws the triangle again";
        EXPECT_GT(a.x1 - a.x0, 4);
        // The advance is 600 units of 1000 to the em, so 9.6 pixels at size 16.
        EXPECT_FLOAT_EQ(atlas.chardata[' ' - FONT_FIRST_GLYPH].xadvance, 600 * 16.0f / 1000);
        int inked = 0;
        // Counts pixels of more than half coverage inside the box of 'A', since a correct box
        // alone would not show that the outline was filled.
        for (int y = a.y0; y < a.y1; y++)
            for (int x = a.x0; x < a.x1; x++)
                inked += atlas.bitmap[static_cast<size_t>(y) * atlas.width + x] > 128;
        EXPECT_GT(inked, 10);
    }
}

// Each damage a crafted file showed: the file is refused with its reason
// before stb_truetype reads it, and a bake of it fails cleanly.
TEST(FontCheck, DamagedFontsAreRefusedWithTheirReason) {
    using namespace tiny_ttf;
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        // Only a part of the message is compared, enough to tell which check refused the file.
        const char* reason;
    };
    // Edits the description before it is turned into bytes, so the file around the damage stays
    // consistent and the refusal comes from the edit alone.
    auto patched = [](std::function<void(description&)> edit) {
        return [edit] {
            description f = make_default();
            edit(f);
            return bytes(f);
        };
    };
    // Overwrites 16 bits of the finished file, at an offset from the start of the named table, for
    // damage that a description cannot express.
    auto poked = [](const char* tag, size_t at, uint32_t value) {
        return [=] {
            std::vector<uint8_t> b = bytes(make_default());
            set16(b, table(b, tag) + at, value);
            return b;
        };
    };
    // The offsets in the poked cases follow the TrueType layout. In cmap the subtable starts at
    // 12, so 12 + 6 is twice the segment count (2000 claims 1000 segments) and 12 + 8 the search
    // range. In maxp, 4 is the glyph count. In loca, 2 * 3 is the fourth short entry, which ends
    // glyph 2; short entries count in pairs of bytes, so 0x4000 means byte 32768.
    const Case cases[] = {
        {"collection of an unknown version", [] { return collection(bytes(make_default()), 0x00030000); },
         "unknown version"},
        {"empty collection", [] { return collection(bytes(make_default()), 0x00010000, 0); }, "holds no font"},
        {"collection pointing past the file", [] {
             std::vector<uint8_t> b = collection(bytes(make_default()));
             // The first font offset follows the 12-byte collection header. Setting its high half
             // moves it to about 2 GB, far beyond the file.
             set16(b, 12, 0x7FFF);
             return b;
         }, "outside the file"},
        {"table past the end", [] {
             std::vector<uint8_t> b = bytes(make_default());
             b.resize(b.size() - 8);
             return b;
         }, "table runs past the file"},
        {"no glyph outlines", [] {
             std::vector<uint8_t> b = bytes(make_default());
             std::memcpy(b.data() + 12 + 16, "glyp", 4);  // the second record is glyf
             return b;
         }, "no TrueType outlines"},
        {"cmap subtable offset past its table", poked("cmap", 8, 0x7FFF), "outside its table"},
        {"format 4 search fields that do not match", poked("cmap", 12 + 8, 64), "search fields"},
        {"format 4 segments past the table", poked("cmap", 12 + 6, 2000), "segments run past"},
        {"format 4 glyph array past the table", patched([](description& f) {
             // The second segment takes its glyphs from an array instead of a delta, so cutting
             // two bytes removes the id for 'B'.
             f.cmap = cmap_format4({{32, 32, -31, {}}, {65, 66, 0, {2, 3}}});
             f.cmap.resize(f.cmap.size() - 2);
         }), "glyph array runs past"},
        {"format 6 array past the table", patched([](description& f) {
             f.cmap = cmap_format6(31, std::vector<uint16_t>(224, 1));
             f.cmap.resize(f.cmap.size() - 4);
         }), "format 6"},
        {"format 12 groups past the table", patched([](description& f) {
             f.cmap = cmap_format12({{32, 32, 1}});
             set16(f.cmap, 12 + 14, 500);  // low half of the group count
         }), "groups run past"},
        {"format 12 value with its top bit set", patched([](description& f) {
             // The groups are in order and inside the table, so nothing but the size of the values
             // is wrong.
             f.cmap = cmap_format12({{32, 32, 1}, {0x80000000u, 0x80000001u, 2}});
         }), "out of range"},
        {"unsupported map format", poked("cmap", 12, 2), "format not supported"},
        {"glyph id past the glyph count", patched([](description& f) { f.cmap = cmap_format12({{65, 65, 4}}); }),
         "past the glyph count"},
        {"glyph count below what the map names", patched([](description& f) { f.num_glyphs = 3; }), "past the glyph count"},
        {"no long metrics", patched([](description& f) { f.long_metrics = 0; }), "no horizontal metrics"},
        {"metrics past their table", poked("maxp", 4, 400), "metrics run past"},
        {"unknown location format", patched([](description& f) { f.loca_format = 2; }), "location format"},
        {"glyph location past the glyph table", poked("loca", 2 * 3, 0x4000), "outside the glyph table"},
        {"ascent below descent", patched([](description& f) { f.ascent = -300; }), "ascent"},
        {"inverted glyph box", patched([](description& f) {
             f.glyphs[0] = simple_glyph({450, 0, 50, 700}, {{{50, 0}, {450, 700}, {450, 0}}});
         }), "box inverted"},
        {"point outside its box", patched([](description& f) {
             f.glyphs[2] = simple_glyph({0, 0, 500, 700}, {{{0, 0}, {250, 900, false}, {500, 0}}});
         }), "outside its box"},
        {"contour ends out of order", patched([](description& f) {
             f.glyphs[2] = simple_glyph({0, 0, 500, 700}, {{{0, 0}, {250, 700}}, {{500, 0}}});
             // A glyph has a 10-byte header, then the contour ends. They were 1 and 2 for three
             // points; the first becomes 3.
             set16(f.glyphs[2], 10, 3);  // first contour ends after the second
         }), "out of order"},
        {"coordinates cut short", patched([](description& f) { f.glyphs[2].resize(f.glyphs[2].size() - 3); }),
         "run past the glyph"},
        {"lone off-curve point", patched([](description& f) {
             f.glyphs[2] = simple_glyph({0, 0, 500, 700}, {{{0, 0}, {250, 700}, {500, 0}}, {{100, 100, false}}});
         }), "single off-curve point"},
        {"composite refers to itself", patched([](description& f) { f.glyphs[3] = compound_glyph({0, 0, 520, 700}, 3, 0, 0); }),
         "refer to themselves"},
        {"composite outside its box", patched([](description& f) { f.glyphs[3] = compound_glyph({20, 0, 520, 700}, 2, 400, 0); }),
         "outside the glyph's box"},
        {"composite placed by point numbers", patched([](description& f) {
             // Flag 0x0001 says the two arguments are words. Without 0x0002 beside it they are
             // point numbers instead of x and y offsets.
             f.glyphs[3] = compound_glyph({20, 0, 520, 700}, 2, 20, 0, 0x0001);
         }), "point numbers"},
        {"component past the glyph count", patched([](description& f) { f.glyphs[3] = compound_glyph({20, 0, 520, 700}, 9, 0, 0); }),
         "component past the glyph count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> ttf = c.make();
        const char* why = font_check(ttf);
        // Must stop on null, because the next line builds a std::string from the pointer.
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
        font_atlas atlas;
        EXPECT_FALSE(font_bake(ttf, 16.0f, 256, atlas));
    }
}

// stb_truetype checks only the height when it places a glyph: a glyph wider
// than the atlas was drawn across the rows into the memory after it, and the
// bake reported success.
TEST(FontCheck, GlyphWiderThanTheAtlasIsNeverPlaced) {
    using namespace tiny_ttf;
    description f = make_default();
    // 30000 units at 16 pixels per 1000 are 480 pixels: too wide for an atlas of 128, but not for
    // one of 1024.
    f.glyphs[2] = simple_glyph({0, 0, 30000, 700}, {{{0, 0}, {15000, 700}, {30000, 0}}});
    // The composite shifts glyph 2 by 125, so its box has to move from 0..30000 to 125..30125, or
    // font_check would refuse the font for a different reason.
    f.glyphs[3] = compound_glyph({125, 0, 30125, 700}, 2, 125, 0);
    const std::vector<uint8_t> ttf = bytes(f);
    const char* why = font_check(ttf);
    ASSERT_EQ(why, nullptr) << why;
    font_atlas atlas;
    ASSERT_TRUE(font_bake(ttf, 16.0f, 128, atlas));
    EXPECT_FALSE(atlas.complete);
    EXPECT_EQ(atlas.width, 128);
    for (const stbtt_bakedchar& c : atlas.chardata) {
        EXPECT_LE(c.x1, atlas.width);
        EXPECT_LE(c.y1, atlas.height);
    }
    EXPECT_TRUE(font_bake(ttf, 16.0f, 1024, atlas));
    EXPECT_TRUE(atlas.complete) << "it fits once the atlas is wide enough";
}

// A damaged font ends the program at start-up, as a missing one does, instead
// of crashing at the first text.
TEST(FontCheck, DamagedFontFileIsFatalAtStartUp) {
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tessarock_font_" + std::to_string(getpid()));
    fs::create_directories(dir / "fonts");
    tiny_ttf::description bad = tiny_ttf::make_default();
    bad.long_metrics = 0;
    // The first font is good and the second damaged, so the expected message also shows that
    // loading got past the first file and names the right one.
    for (const auto& [name, f] : {std::pair{"Fixedsys.ttf", tiny_ttf::make_default()}, std::pair{"Terminal.ttf", bad}}) {
        const std::vector<uint8_t> b = tiny_ttf::bytes(f);
        FILE* out = fopen((dir / "fonts" / name).string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(b.data(), 1, b.size(), out);
        fclose(out);
    }
    // The block runs in a child process, so neither the changed folder nor the exit reaches the
    // other tests. The exit(0) is reached only if font_init accepts the bad file, and its code
    // then fails the test.
    EXPECT_EXIT(
        {
            fs::current_path(dir);
            font_init();
            exit(0);
        },
        testing::ExitedWithCode(1), "Could not load font fonts/Terminal.ttf: font has no horizontal metrics");
    fs::remove_all(dir);
}

}  // namespace
