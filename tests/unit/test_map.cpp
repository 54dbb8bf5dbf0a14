// Map store: queries and edits at the edges of the map, the VXL reader on
// crafted and hostile columns, the writer's exact spans, and the round trip on
// generated maps with random edits.
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mapgen.h"

namespace {

using bytes = std::vector<uint8_t>;

// Binary search over the first count entries only, because count is kept apart from the vector's
// own size. It relies on the chunk's entries being sorted by key, and x and y must lie inside the
// map.
bool has_entry(const voxel_map& m, int x, int y, int z) {
    const map_chunk& c = m.chunks[map_chunk_index(&m, x, y)];
    uint32_t key = map_key(x, y, z);
    auto it = std::lower_bound(c.blocks.begin(), c.blocks.begin() + c.count, key,
                               [](const block_entry& e, uint32_t k) { return e.key < k; });
    return it != c.blocks.begin() + c.count && it->key == key;
}

// A test colour word: the letter in the blue byte, a recognisable top byte.
uint32_t letter_color(char c) { return 0x11223300u | static_cast<uint8_t>(c); }

// Least significant byte first, as the spans store their colours: the word for 'a', 0x11223361,
// becomes 61 33 22 11.
void put_word(bytes& b, uint32_t w) {
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// Span bytes: header, then one word per letter of colours.
void span(bytes& b, int n, int s, int e, int a, const std::string& colours = "") {
    // N is written as given and never checked against the number of colours, so a test can state a
    // length that contradicts the words that follow. The values must fit a byte, up to 255, which
    // still allows S, E and A far beyond the depth of 64.
    b.insert(b.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(s), static_cast<uint8_t>(e), static_cast<uint8_t>(a)});
    for (char c : colours)
        put_word(b, letter_color(c));
}

// One character per z: '.' air, '#' solid without entry, a letter: entry with that colour.
std::string column_string(const voxel_map& m, int x, int y) {
    // Air is tested first, so a leftover entry on an air voxel would not show up here.
    std::string s;
    for (int z = 0; z < m.depth; z++) {
        if (!map_is_solid(&m, x, y, z))
            s += '.';
        else if (!has_entry(m, x, y, z))
            s += '#';
        else {
            uint32_t c = map_get_color(&m, x, y, z) & 0xFFFFFF;
            // The top byte is masked off before the test, so letters are recognised both as made
            // here (0x11) and after the writer has replaced that byte with 0x7F. A colour that did
            // not come from letter_color shows as '?'.
            s += (c & 0xFFFF00) == 0x223300 ? static_cast<char>(c & 0xFF) : '?';
        }
    }
    return s;
}

// "10.a5#" style: runs of count + character, filling 64 voxels.
std::string pattern(const std::string& runs) {
    // "10.ab12#c5.d33#" gives 10 + 1 + 1 + 12 + 1 + 5 + 1 + 33 = 64 characters. The length is not
    // checked here, so a miscounted string comes back short or long.
    std::string out;
    int n = 0;
    for (char c : runs) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
        } else {
            // A character without a count stands for one voxel, which is why n has to go back to 0
            // after each run.
            out.append(n ? n : 1, c);
            n = 0;
        }
    }
    return out;
}

// Builds a 1 x 1 x 64 store holding exactly the pattern, bypassing the edit rules.
void make_column(voxel_map* m, const std::string& p) {
    // S 64 with E 63 is an empty colour run and A 0 starts the air at the top, so the store begins
    // with no solid voxel and no entry. The ASSERT needs a void function and leaves only this
    // helper, not the test that called it.
    bytes all_air;
    span(all_air, 0, 64, 63, 0);
    ASSERT_EQ(map_create(m, 1, 1, 64, all_air.data(), all_air.size()), 1);
    map_chunk& c = m->chunks[0];
    for (int z = 0; z < 64; z++) {
        if (p[z] == '.')
            continue;
        // The column's bits fill two 32-bit words, lowest z in the lowest bit: z 40 is bit 8 of
        // word 1.
        m->geometry[z >> 5] |= 1u << (z & 31);
        if (p[z] != '#') {
            // The push lands at the right index only because the list starts empty, and count has
            // to be raised by hand with it. The bit is set above without any neighbour being
            // looked at, so buried voxels can have colours and exposed ones can lack them.
            c.blocks.push_back({map_key(0, 0, z), letter_color(p[z])});
            c.count++;
        }
    }
    // Restores count <= capacity, which the direct pushes may have broken.
    c.capacity = std::max(c.capacity, c.count);
}

// Null data asks map_create for the flat floor. The framework builds a new fixture object for each
// test, so edits made in one test do not reach the next.
class FlatMap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0), 1); }
    voxel_map m;
};

}  // namespace

// ---- queries ---------------------------------------------------------------------------

TEST_F(FlatMap, StartsSolidOnlyOnTheBottomLayerInDirtBrown) {
    // The strides are no multiples of the chunk side of 16, so the 14 x 18 sampled columns fall on
    // varying places within their chunks.
    for (int y = 0; y < MAP_HEIGHT; y += 37)
        for (int x = 0; x < MAP_WIDTH; x += 29) {
            EXPECT_EQ(column_string(m, x, y).substr(0, 63), std::string(63, '.'));
            EXPECT_TRUE(has_entry(m, x, y, 63));
            EXPECT_EQ(map_get_color(&m, x, y, 63), MAP_DEFAULT_COLOR);
        }
}

// Solidity wraps in x and y but not in z: -1, 1023 and -513 all land on x 511. Above the map (z
// -1) is air, at or below the depth (z 64 and on) is solid.
TEST_F(FlatMap, SolidityAtTheBoundsAndWrapAround) {
    map_set(&m, 511, 5, 40, 0x123456);
    map_set(&m, 0, 0, 20, 0x123456);
    struct { int x, y, z; bool solid; } cases[] = {
        {3, 3, -1, false},  {3, 3, 64, true},     {3, 3, 1000, true},  {3, 3, 63, true},   {3, 3, 62, false},
        {-1, 5, 40, true},  {511, 5, 40, true},   {1023, 5, 40, true}, {-513, 5, 40, true}, {510, 5, 40, false},
        {512, 512, 20, true}, {-512, -512, 20, true}, {0, 512, 20, true}, {1, 0, 20, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_is_solid(&m, c.x, c.y, c.z), c.solid) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(map_is_solid(&m, -1, 5, 40), map_is_solid(&m, 511, 5, 40));
}

// Colour 0 means "nothing here" and is also the answer outside the map. (512, 0, 62) would wrap
// onto the coloured voxel at (0, 0, 62), so a wrapping lookup would show up as 0xAABBCC.
TEST_F(FlatMap, ColourQueriesDoNotWrap) {
    map_set(&m, 0, 0, 62, 0xAABBCC);
    struct { int x, y, z; uint32_t color; } cases[] = {
        {0, 0, 62, 0xAABBCC}, {0, 0, 61, 0},         {7, 7, 63, MAP_DEFAULT_COLOR},
        {-1, 0, 62, 0},       {512, 0, 62, 0},       {0, 512, 62, 0},
        {0, -512, 62, 0},     {0, 0, 64, 0},         {0, 0, -1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_get_color(&m, c.x, c.y, c.z), c.color) << c.x << "," << c.y << "," << c.z;
}

// A missing store acts as solid from z 0 down and air above it, and has no colours.
TEST(MapQueries, AbsentOrFreedStore) {
    EXPECT_FALSE(map_is_solid(nullptr, 0, 0, -1));
    EXPECT_TRUE(map_is_solid(nullptr, 0, 0, 0));
    EXPECT_EQ(map_get_color(nullptr, 0, 0, 0), 0u);
    map_set(nullptr, 0, 0, 0, 1);
    map_set_air(nullptr, 0, 0, 0);
    map_free(nullptr);
    voxel_map m;
    ASSERT_EQ(map_create(&m, 64, 64, 64, nullptr, 0), 1);
    map_free(&m);
    // This voxel was air in the flat map, so a solid answer shows that the freed state is being
    // reported and not old data. The same goes for the floor colour below, which was brown before.
    EXPECT_TRUE(map_is_solid(&m, 3, 3, 3));
    EXPECT_EQ(map_get_color(&m, 3, 3, 63), 0u);
    map_set(&m, 3, 3, 3, 1);  // must not touch freed memory
    EXPECT_EQ(map_write_file(&m, "unused.vxl"), 0u);
}

// Zero, negative and too large sizes are refused, and a refused store is left without a bitmap.
TEST(MapCreate, RejectsDimensionsItCannotKey) {
    struct { int w, h, d; } cases[] = {{0, 512, 64}, {512, -1, 64}, {512, 512, 0}, {4096, 16, 64}, {16, 16, 256}};
    for (const auto& c : cases) {
        voxel_map m;
        EXPECT_EQ(map_create(&m, c.w, c.h, c.d, nullptr, 0), 0) << c.w << "x" << c.h << "x" << c.d;
        EXPECT_TRUE(m.geometry.empty());
    }
}

// ---- edits -------------------------------------------------------------------------------

TEST_F(FlatMap, EditsOutsideTheMapAndOnTheBottomLayerAreIgnored) {
    // Comparing encodings of the whole map also catches a write that wrapped: a voxel set at x -1
    // would otherwise turn up unnoticed at x 511.
    bytes before;
    map_encode(&m, &before);
    map_set(&m, -1, 0, 10, 1);
    map_set(&m, 512, 0, 10, 1);
    map_set(&m, 0, 512, 10, 1);
    map_set(&m, 0, 0, 64, 1);
    map_set(&m, 0, 0, -1, 1);
    for (int x : {0, 17, 511})
        map_set_air(&m, x, 9, 63);
    map_set_air(&m, -1, 0, 62);
    map_set_air(&m, 0, 0, 70);
    bytes after;
    map_encode(&m, &after);
    EXPECT_EQ(before, after);
}

TEST_F(FlatMap, BuryingForgetsColoursAndDiggingExposesDefaultBrown) {
    // A 3 x 3 x 3 cube of colour 0xC0FFEE sitting on the floor (z 60..62).
    for (int z = 60; z <= 62; z++)
        for (int y = 10; y <= 12; y++)
            for (int x = 10; x <= 12; x++)
                map_set(&m, x, y, z, 0xC0FFEE);
    // The core's six neighbours, x and y 10 and 12 and z 60 and 62, are all solid once the cube is
    // complete, so its entry goes. A solid voxel without an entry reads as the default colour.
    EXPECT_FALSE(has_entry(m, 11, 11, 61)) << "the core is buried";
    EXPECT_EQ(map_get_color(&m, 11, 11, 61), MAP_DEFAULT_COLOR);
    // It had an entry as open floor. Setting the voxel above it at z 62 closed its last free face,
    // so an edit has to update its neighbours as well as itself.
    EXPECT_FALSE(has_entry(m, 11, 11, 63)) << "floor under the cube is buried";
    EXPECT_EQ(map_get_color(&m, 10, 10, 60), 0xC0FFEEu);

    map_set_air(&m, 11, 11, 60);  // dig the top centre: the core is exposed
    // The entry is made anew with the default colour; the 0xC0FFEE given to the core was lost when
    // it was buried.
    EXPECT_TRUE(has_entry(m, 11, 11, 61));
    EXPECT_EQ(map_get_color(&m, 11, 11, 61), MAP_DEFAULT_COLOR);
    EXPECT_EQ(map_get_color(&m, 11, 11, 60), 0u);

    map_set(&m, 11, 11, 60, 0x0000AA);  // fill it again: the core is buried again
    EXPECT_FALSE(has_entry(m, 11, 11, 61));
    map_set_air(&m, 11, 11, 60);
    EXPECT_TRUE(has_entry(m, 11, 11, 61));

    // (10, 10, 61) was already exposed and had an entry, so opening one more face must not reset
    // it to brown.
    map_set_air(&m, 10, 11, 61);  // side face removed: its neighbour keeps its own colour
    EXPECT_EQ(map_get_color(&m, 10, 10, 61), 0xC0FFEEu);
}

// Loading keeps 'b' at z 61 as the file gives it. The edit that exposes z 61 then puts the default
// colour over it, just as it would for a voxel without an entry.
TEST(MapEdits, ExposedFileColoursAreNotRestored) {
    // Column 0: the file colours z 61 although it is buried below z 60.
    bytes b;
    span(b, 0, 60, 61, 0, "ab");
    voxel_map m;
    ASSERT_EQ(map_create(&m, 1, 1, 64, b.data(), b.size()), 1);
    EXPECT_EQ(column_string(m, 0, 0), pattern("60.ab2#"));
    map_set_air(&m, 0, 0, 60);
    EXPECT_EQ(map_get_color(&m, 0, 0, 61), MAP_DEFAULT_COLOR);
}

// Adds and removes a single voxel until the list's capacity has shrunk to zero, then adds once
// more: growth must work from a capacity of 0, where doubling alone would stay at 0.
TEST(MapEdits, EmptiedListStillTakesEntries) {
    bytes b;
    span(b, 0, 64, 63, 0);  // an all-air column: nothing in the list
    voxel_map m;
    std::vector<uint8_t> air;
    // 256 columns of 4 bytes fill one 16 x 16 chunk. With no floor, the edited voxel is the only
    // possible entry, so count moves strictly between 0 and 1.
    for (int i = 0; i < 256; i++)
        air.insert(air.end(), b.begin(), b.end());
    ASSERT_EQ(map_create(&m, 16, 16, 64, air.data(), air.size()), 1);
    map_chunk& c = m.chunks[0];
    for (int round = 0; round < 12; round++) {
        map_set(&m, 5, 5, 10, 0x42);
        ASSERT_EQ(c.count, 1);
        ASSERT_GE(c.capacity, 1);
        EXPECT_EQ(map_get_color(&m, 5, 5, 10), 0x42u);
        map_set_air(&m, 5, 5, 10);
        ASSERT_EQ(c.count, 0);
    }
    EXPECT_EQ(c.capacity, 0) << "halving on every emptying reaches zero";
    map_set(&m, 5, 5, 10, 0x43);
    EXPECT_EQ(map_get_color(&m, 5, 5, 10), 0x43u);
}

// ---- reading crafted columns -------------------------------------------------------------

TEST(MapRead, CraftedColumns) {
    struct Case {
        const char* name;
        bytes file;
        int result;
        std::string column1;  // pattern of column (1, 0) of a 3 x 1 map
    };
    // Columns (0, 0) and (2, 0) are plain floors, so the edge repair between
    // them has nothing to do and column (1, 0) shows only what its bytes say.
    auto file = [](auto build) {
        // Columns are stored with x running first, so the crafted bytes between the two floors
        // belong to x 1. If they consumed too much or too little, column (2, 0) would come out
        // wrong.
        bytes b;
        span(b, 0, 63, 63, 0, "z");
        build(b);
        span(b, 0, 63, 63, 0, "z");
        return b;
    };
    // N counts words with the header, S..E is the top colour run, A starts the air above S, and N
    // 0 marks the last span. In the second case N 4 leaves three words: a and b go to z 10 and 11,
    // and c is a bottom colour. Bottom colours end just above the next span's air, so with A 25 c
    // lands on z 24, and air then runs from 25 to 29 up to d at 30.
    std::vector<Case> cases = {
        {"one span", file([](bytes& b) { span(b, 0, 10, 12, 0, "abc"); }), 1, pattern("10.abc51#")},
        {"bottom colours above the next air run",
         file([](bytes& b) { span(b, 4, 10, 11, 0, "abc"); span(b, 0, 30, 30, 25, "d"); }), 1,
         pattern("10.ab12#c5.d33#")},
        {"empty air run, colours reach the bottom",
         file([](bytes& b) { span(b, 2, 10, 10, 0, "a"); span(b, 0, 63, 63, 63, "b"); }), 1, pattern("10.a52#b")},
        {"empty top run", file([](bytes& b) { span(b, 3, 10, 10, 0, "ab"); span(b, 1, 21, 20, 21);
                                               // The middle span has no air (A equals S) and no top
                                               // colours (E is S - 1), yet its A of 21 is what puts
                                               // the first span's b at z 20.
                                               span(b, 0, 63, 63, 63, "c"); }), 1, pattern("10.a9#b42#c")},
        {"more bottom colours than fit above the air run: none",
         file([](bytes& b) { span(b, 5, 10, 10, 0, "abcd"); span(b, 0, 2, 2, 2, "e"); }), 1, pattern("10.a53#")},
        // Hostile bytes: everything stays inside column (0, 0).
        {"S, E and A beyond the depth",
         file([](bytes& b) { span(b, 0, 62, 70, 0, "abcdefghi"); }), 1, pattern("62.ab")},
        {"air run starting below the map", file([](bytes& b) { span(b, 0, 250, 249, 200); }), 1, pattern("64#")},
        {"air run over the whole column", file([](bytes& b) { span(b, 0, 255, 254, 0); }), 1, pattern("64.")},
        {"E far below S: an empty run, no negative size", file([](bytes& b) { span(b, 0, 200, 3, 0); }), 1,
         pattern("64.")},
        {"E far below S with a next span: only the span's own words are bottom colours",
         file([](bytes& b) { span(b, 2, 40, 0, 0, "q"); span(b, 0, 50, 50, 45, "r"); }), 1,
         pattern("40.4#q5.r13#")},
        {"top run longer than N: its words overlap the next span",
         file([](bytes& b) { span(b, 1, 5, 6, 0); span(b, 0, 20, 20, 10, "b"); }), 1, pattern("5.?b3#10.b43#")},
        {"top run longer than N running past the end", {1, 5, 60, 0, 0, 63, 63, 0, 1, 2, 3, 4}, 0,
         pattern("64#")},
        {"later spans rewrite earlier z: sorted, later word wins",
         file([](bytes& b) { span(b, 3, 20, 21, 0, "ab"); span(b, 0, 20, 21, 20, "cd"); }), 1,
         pattern("20.cd42#")},
        {"air run clearing an earlier coloured voxel drops its colour",
         file([](bytes& b) { span(b, 3, 20, 21, 0, "ab"); span(b, 0, 40, 40, 10, "c"); }), 1,
         pattern("40.c23#")},
    };
    // Both floors are checked along with the crafted column, so a value that spilled out of its
    // own column is noticed.
    for (const Case& c : cases) {
        voxel_map m;
        int r = map_create(&m, 3, 1, 64, c.file.data(), c.file.size());
        EXPECT_EQ(r, c.result) << c.name;
        if (r == 0)
            continue;
        EXPECT_EQ(column_string(m, 1, 0), c.column1) << c.name;
        EXPECT_EQ(column_string(m, 0, 0), pattern("63.z")) << c.name;
        EXPECT_EQ(column_string(m, 2, 0), pattern("63.z")) << c.name;
    }
}

// The first column takes 16 + 8 = 24 bytes and the second 8, so cuts from 0 to 31 hit every header
// and every colour word.
TEST(MapRead, BytesThatRunOutStopWithZero) {
    bytes good;
    span(good, 4, 10, 11, 0, "abc");
    span(good, 0, 30, 30, 25, "d");
    // Every cut of a two-column file must fail, read nothing past the cut, and
    // leave the unread column solid.
    bytes two = good;
    span(two, 0, 63, 63, 0, "z");
    for (size_t cut = 0; cut < two.size(); cut++) {
        bytes shortened(two.begin(), two.begin() + static_cast<long>(cut));
        // Drops the spare capacity so that a read past the cut leaves the allocation, where a
        // memory checker can notice it.
        shortened.shrink_to_fit();
        voxel_map m;
        // An empty vector may have no data pointer, which would mean "no bytes" (flat floor).
        const uint8_t* data = cut ? shortened.data() : two.data();
        EXPECT_EQ(map_create(&m, 2, 1, 64, data, shortened.size()), 0) << "cut at " << cut;
        EXPECT_EQ(column_string(m, 1, 0), pattern("64#")) << "cut at " << cut;
        // From 24 bytes on the first column is complete and must be kept although the call returns
        // 0.
        if (cut >= good.size()) {
            EXPECT_EQ(column_string(m, 0, 0), pattern("10.ab12#c5.d33#")) << "cut at " << cut;
        }
    }
    voxel_map m;
    bytes padded = two;
    padded.insert(padded.end(), {1, 2, 3});
    EXPECT_EQ(map_create(&m, 2, 1, 64, padded.data(), padded.size()), 1) << "trailing bytes are ignored";
}

// Rows are stored in order of y. Half of the bytes ends somewhere near the middle rows, so row 100
// lies well before the cut and row 400 well after it.
TEST(MapRead, CutFileKeepsEarlierColumnsAndSkipsEdgeRepair) {
    voxel_map full;
    ASSERT_TRUE(mapgen_generate(&full, 3));
    bytes b;
    ASSERT_GT(map_encode(&full, &b), 0u);
    b.resize(b.size() / 2);
    voxel_map m;
    EXPECT_EQ(map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, b.data(), b.size()), 0);
    for (int x = 0; x < MAP_WIDTH; x += 7)
        EXPECT_EQ(column_string(m, x, 100), column_string(full, x, 100)) << x;
    // Columns that were not reached stay solid with no entries, and so read as the default colour.
    for (int x = 0; x < MAP_WIDTH; x += 7)
        EXPECT_EQ(column_string(m, x, 400), pattern("64#")) << x;
    EXPECT_EQ(map_get_color(&m, 5, 400, 0), MAP_DEFAULT_COLOR);
}

// The band decoder (what large files take, there on several threads) run on
// one thread must build what the straight read builds, for the whole map and
// for any stream of columns read as a smaller map: bands that end inside a
// chunk row, maps narrower than a chunk, and a stream cut inside a band.
TEST(MapRead, BandsOnOneThreadBuildWhatTheStraightReadBuilds) {
    // One generated stream serves all the sizes, since a smaller map takes just the columns it
    // needs and ignores the rest. 40 x 33 ends in partial chunks both ways and 7 is less than one
    // chunk. 900 bytes cannot hold 1320 columns of at least 4 bytes, so that case must fail.
    bytes whole;
    ASSERT_TRUE(mapgen_generate_vxl(8, &whole));
    struct Case {
        int width, height, depth;
        size_t length;
        int result;
    } cases[] = {
        {MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, whole.size(), 1},
        {MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, whole.size() / 3, 0},
        {40, 33, 64, whole.size(), 1},
        {7, 50, 64, whole.size(), 1},
        {40, 33, 64, 900, 0},
        {20, 20, 32, whole.size(), -1},  // 64-deep columns read as 32 deep: whatever it gives, the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth << ", " << c.length);
        voxel_map straight, banded;
        int r1 = map_create_threads(&straight, c.width, c.height, c.depth, whole.data(), c.length, 1);
        int rb = map_create_bands(&banded, c.width, c.height, c.depth, whole.data(), c.length, 1);
        // Result -1 means no fixed outcome is expected; the two decoders must still agree with
        // each other.
        if (c.result >= 0) {
            EXPECT_EQ(r1, c.result);
        }
        EXPECT_EQ(rb, r1);
        EXPECT_TRUE(straight.geometry == banded.geometry);
        ASSERT_EQ(straight.chunks.size(), banded.chunks.size());
        for (size_t i = 0; i < straight.chunks.size(); i++) {
            const map_chunk &a = straight.chunks[i], &b = banded.chunks[i];
            // Stops the test on unequal counts, because the loop below indexes both lists up to
            // a.count.
            ASSERT_EQ(a.count, b.count) << "chunk " << i;
            for (int32_t k = 0; k < a.count; k++) {
                ASSERT_EQ(a.blocks[k].key, b.blocks[k].key) << "chunk " << i << " entry " << k;
                ASSERT_EQ(a.blocks[k].color, b.blocks[k].color) << "chunk " << i << " entry " << k;
            }
        }
    }
}

TEST(MapRead, WrapAroundEdgesGetDefaultColours) {
    // 32 x 32 floor at z 50 (coloured on top only). Column (5, 0) rises to z 40
    // with no colours below its top: across the y edge it faces air at (5, 31).
    // Column (0, 9) is low (z 55) and the column across the x edge at (31, 9)
    // rises to z 45.
    bytes b;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            if (x == 5 && y == 0)
                span(b, 0, 40, 40, 0, "t");
            else if (x == 0 && y == 9)
                span(b, 0, 55, 55, 0, "l");
            else if (x == 31 && y == 9)
                span(b, 0, 45, 45, 0, "h");
            else if (x == 10 && y == 10)
                span(b, 0, 40, 40, 0, "i");
            else
                span(b, 0, 50, 50, 0, "f");
        }
    voxel_map m;
    ASSERT_EQ(map_create(&m, 32, 32, 64, b.data(), b.size()), 1);
    // The column across the edge starts at z 50, so the faces from 41 to 49 are open there; z 40
    // already has its colour t from the file.
    for (int z = 41; z < 50; z++) {
        EXPECT_TRUE(has_entry(m, 5, 0, z)) << z;
        EXPECT_EQ(map_get_color(&m, 5, 0, z), MAP_DEFAULT_COLOR) << z;
    }
    EXPECT_FALSE(has_entry(m, 5, 0, 50)) << "faces the floor across the edge";
    // Here the x edge: the column at (0, 9) starts at z 55, which leaves 46 to 54 of this one
    // open. At 56 both columns are solid, so nothing is added.
    for (int z = 46; z < 55; z++)
        EXPECT_TRUE(has_entry(m, 31, 9, z)) << z;
    EXPECT_FALSE(has_entry(m, 31, 9, 56));
    // This column stands ten voxels above its inner neighbours with no colours on its sides, and
    // stays that way.
    EXPECT_FALSE(has_entry(m, 10, 10, 45)) << "only the wrapped pairs are repaired; the file is trusted";
}

// ---- writing ------------------------------------------------------------------------------

TEST(MapWrite, ColumnSpans) {
    struct Case {
        const char* column;
        bytes expected;  // empty: only the round trip is checked
    };
    auto spans = [](auto build) {
        bytes b;
        build(b);
        return b;
    };
    // The writer keeps the lower 24 bits and sets the top byte to 0x7F: the word for 'a' goes from
    // 0x11223361 to 0x7F223361.
    auto out = [](uint32_t c) { return (c & 0xFFFFFF) | 0x7F000000u; };
    auto sp = [&](bytes& b, int n, int s, int e, int a, const std::string& colours = "") {
        b.insert(b.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(s), static_cast<uint8_t>(e), static_cast<uint8_t>(a)});
        for (char c : colours)
            put_word(b, out(letter_color(c)));
    };
    // In "10.a9#b9.c33#" a is at z 10, b at 20 and c at 30 after air from 21 to 29. So the first
    // span has N 3 (header, a, b) and the last one A 21, which puts b back at z 20. "64." and
    // "64#" differ only in A: 0 makes the whole column air, 64 makes the air run empty.
    Case cases[] = {
        {"63.a", spans([&](bytes& b) { sp(b, 0, 63, 63, 0, "a"); })},
        {"10.a52#b", spans([&](bytes& b) { sp(b, 2, 10, 10, 0, "a"); sp(b, 0, 63, 63, 63, "b"); })},
        {"10.a9#b9.c33#", spans([&](bytes& b) { sp(b, 3, 10, 10, 0, "ab"); sp(b, 0, 30, 30, 21, "c"); })},
        {"10.a9#b42#c",
         spans([&](bytes& b) { sp(b, 3, 10, 10, 0, "ab"); sp(b, 1, 21, 20, 21); sp(b, 0, 63, 63, 63, "c"); })},
        {"a63#", spans([&](bytes& b) { sp(b, 0, 0, 0, 0, "a"); })},
        // States a damaged file can leave; they must survive an export unchanged.
        {"3#a60#", spans([&](bytes& b) { sp(b, 0, 3, 3, 3, "a"); })},
        {"10.a4#5.b43#", spans([&](bytes& b) { sp(b, 2, 10, 10, 0, "a"); sp(b, 0, 20, 20, 15, "b"); })},
        {"64.", spans([&](bytes& b) { sp(b, 0, 64, 63, 0); })},
        {"64#", spans([&](bytes& b) { sp(b, 0, 64, 63, 64); })},
        {"2#3.4#a54#", {}},
        {"ab2.cd4#e.f#g.48#", {}},
    };
    for (const Case& c : cases) {
        std::string p = pattern(c.column);
        // make_column reads p[0] to p[63], so a miscounted pattern must not reach it. Going on
        // with the next case keeps the others tested.
        if (p.size() != 64) {
            ADD_FAILURE() << c.column << " is not 64 voxels";
            continue;
        }
        voxel_map m;
        make_column(&m, p);
        bytes got;
        map_encode(&m, &got);
        if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected) << c.column;
        }
        // Reading the bytes back has to give the same letters, including bare voxels that face
        // air, so neither the writer nor the reader may add default colours here.
        voxel_map back;
        EXPECT_EQ(map_create(&back, 1, 1, 64, got.data(), got.size()), 1) << c.column;
        EXPECT_EQ(column_string(back, 0, 0), p) << c.column;
    }
}

TEST(MapWrite, FileMatchesEncodingAndReportsFailure) {
    voxel_map m;
    ASSERT_TRUE(mapgen_generate(&m, 5));
    bytes mem;
    size_t n = map_encode(&m, &mem);
    ASSERT_GT(n, 0u);
    const char* path = "test_map_write.vxl";
    EXPECT_EQ(map_write_file(&m, path), n);
    FILE* f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than expected, so that a file longer than n reads as n + 1 bytes and fails the
    // comparison.
    bytes disk(n + 1);
    size_t got = std::fread(disk.data(), 1, disk.size(), f);
    std::fclose(f);
    // Removed before the contents are compared, so a mismatch leaves no file behind.
    std::remove(path);
    disk.resize(got);
    EXPECT_EQ(disk, mem);

    // Each kind of failure, no path, no map and a directory that does not exist, is reported as 0
    // bytes.
    EXPECT_EQ(map_write_file(&m, nullptr), 0u);
    EXPECT_EQ(map_write_file(nullptr, path), 0u);
    EXPECT_EQ(map_write_file(&m, "no-such-directory/x.vxl"), 0u);
}

TEST(MapWrite, GeneratedMapsRoundTripWithEdits) {
    for (uint32_t seed : {1u, 2u, 77u}) {
        voxel_map m;
        ASSERT_TRUE(mapgen_generate(&m, seed));
        // A small generator of its own makes the edits the same on every platform for a given
        // seed. The unsigned arithmetic wraps by definition, and the low 8 bits are dropped
        // because they repeat soonest in such a generator.
        uint32_t r = seed * 2654435761u;
        auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
        for (int i = 0; i < 20000; i++) {
            // The three declarators are initialised from left to right, so the random values go to
            // x, y and z in a fixed order.
            int x = static_cast<int>(next() % 512), y = static_cast<int>(next() % 512), z = static_cast<int>(next() % 64);
            if (next() % 3)
                map_set(&m, x, y, z, next() | 0xFF000000u);
            else
                map_set_air(&m, x, y, z);
        }
        bytes first;
        ASSERT_GT(map_encode(&m, &first), 0u);
        voxel_map back;
        ASSERT_EQ(map_create(&back, 512, 512, 64, first.data(), first.size()), 1) << seed;
        // Same bitmap, same entries (keys and colours), every top byte 0x7F.
        EXPECT_TRUE(back.geometry == m.geometry) << seed;
        ASSERT_EQ(back.chunks.size(), m.chunks.size());
        // Differences are counted and reported once per seed instead of once per entry.
        long entry_diff = 0, top_byte = 0;
        for (size_t c = 0; c < m.chunks.size(); c++) {
            const map_chunk &a = m.chunks[c], &b = back.chunks[c];
            // Unequal counts add one difference and skip the chunk, since its entries could not be
            // compared index by index.
            if (a.count != b.count) {
                entry_diff++;
                continue;
            }
            for (int i = 0; i < a.count; i++) {
                // The whole || expression is evaluated before the addition, so an entry adds 1 at
                // most. Top bytes are masked off because the edits used 0xFF and the writer stores
                // 0x7F.
                entry_diff += a.blocks[i].key != b.blocks[i].key ||
                              (a.blocks[i].color & 0xFFFFFF) != (b.blocks[i].color & 0xFFFFFF);
                top_byte += (b.blocks[i].color >> 24) != 0x7F;
            }
        }
        EXPECT_EQ(entry_diff, 0) << seed;
        EXPECT_EQ(top_byte, 0) << seed;
        bytes second;
        map_encode(&back, &second);
        // A map that has been through the file once must encode to the very same bytes again.
        EXPECT_TRUE(first == second) << "second write differs, seed " << seed;
    }
}

TEST(MapGen, SameSeedSameMapAndEverySpanShapeOccurs) {
    bytes a, b, c;
    ASSERT_TRUE(mapgen_generate_vxl(9, &a));
    ASSERT_TRUE(mapgen_generate_vxl(9, &b));
    ASSERT_TRUE(mapgen_generate_vxl(10, &c));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    // Each flag records that a span shape turned up at least once, so that the round trips on
    // generated maps are known to cover it.
    bool empty_air = false, empty_top = false, bottom_colours = false, bare = false;
    size_t off = 0;
    // Walks the raw bytes without the reader, span by span, until each column's N 0 span.
    for (int col = 0; col < 512 * 512; col++) {
        for (bool first = true;; first = false) {
            ASSERT_LT(off + 3, a.size());
            int n = a[off], s = a[off + 1], e = a[off + 2], air = a[off + 3];
            // The first span is left out: there A equal to S just means that the column is solid
            // from the top.
            empty_air |= !first && air == s;
            empty_top |= e + 1 == s;
            if (n == 0) {
                // The last span has no N to step by, so its size is the header plus E - S + 1
                // words: S 63 and E 63 give 8 bytes. For an empty run E - S is -1, and the
                // unsigned arithmetic wraps round to 4, the header alone.
                off += 4 * static_cast<size_t>(e - s) + 8;
                break;
            }
            // Words left after the header and the top run are bottom colours: N 4, S 10 and E 11
            // leave one.
            bottom_colours |= n - 1 - (e - s + 1) > 0;
            // Looks ahead to the next span's A. With E 11, one bottom colour and A 25, 25 > 13
            // holds, so solid voxels without a colour lie between the two runs.
            bare |= a[off + 4 * n + 3] > e + 1 + (n - 1 - (e - s + 1));
            off += 4 * static_cast<size_t>(n);
        }
    }
    // The last column must end exactly at the last byte, so no padding follows it.
    EXPECT_EQ(off, a.size());
    EXPECT_TRUE(empty_air);
    EXPECT_TRUE(empty_top);
    EXPECT_TRUE(bottom_colours);
    EXPECT_TRUE(bare);
}

// ---- chunk copies ----------------------------------------------------------------------------

TEST_F(FlatMap, ChunkCopySeesOneChunksColoursAndNoWrap) {
    // The 0xFF top byte is there to show that the copy returns only the lower 24 bits.
    map_set(&m, 20, 20, 50, 0xFF123456);  // chunk (1, 1)
    map_set(&m, 40, 20, 50, 0xFF654321);  // chunk (2, 1)
    chunk_copy copy;
    // The chunk is named by any column inside it, not by its index: 17 and 31 both fall in chunk
    // 1.
    map_copy_chunk(&m, &copy, 17, 31);
    EXPECT_EQ(copy.width, 512);
    EXPECT_EQ(map_copy_get_color(&copy, 20, 20, 50), 0x123456u);
    EXPECT_EQ(map_copy_get_color(&copy, 20, 20, 63), MAP_DEFAULT_COLOR);
    EXPECT_EQ(map_copy_get_color(&copy, 40, 20, 50), 0u) << "other chunk's colours are not copied";
    EXPECT_TRUE(map_copy_is_solid(&copy, 40, 20, 50)) << "the whole bitmap is";
    // Unlike the map itself, a copy does not wrap, and everything outside it is solid, even z -1.
    // (512, 20, 49) would be air if it wrapped to x 0.
    struct { int x, y, z; bool solid; } cases[] = {
        {20, 20, 49, false}, {20, 20, 63, true}, {-1, 20, 50, true}, {512, 20, 49, true},
        {20, -1, 49, true},  {20, 20, 64, true}, {20, 20, -1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_copy_is_solid(&copy, c.x, c.y, c.z), c.solid) << c.x << "," << c.y << "," << c.z;

    map_set_air(&m, 20, 20, 50);
    EXPECT_EQ(map_copy_get_color(&copy, 20, 20, 50), 0x123456u) << "a copy is a snapshot";
    map_copy_chunk(&m, &copy, 512, 0);  // ignored: the copy keeps the old snapshot
    // The map has lost this voxel by now, so a solid answer proves that the ignored call did not
    // refresh the copy.
    EXPECT_TRUE(map_copy_is_solid(&copy, 20, 20, 50));
    map_copy_chunk(&m, &copy, 20, 20);
    EXPECT_FALSE(map_copy_is_solid(&copy, 20, 20, 50));
    map_copy_free(&copy);
    // It was air just before the free, so solid here is the answer of an empty copy, the same as
    // for a null one.
    EXPECT_TRUE(map_copy_is_solid(&copy, 20, 20, 50));
    EXPECT_EQ(map_copy_get_color(&copy, 20, 20, 63), 0u);
    EXPECT_TRUE(map_copy_is_solid(nullptr, 0, 0, 0));
    EXPECT_EQ(map_copy_get_color(nullptr, 0, 0, 0), 0u);
}
