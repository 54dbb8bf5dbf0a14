// KV6 models without a window: the generated files against their own headers,
// cut and hostile files, the normal table, size checks, and the two kinds of
// geometry built from small fixture models.
#include "view/model.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <glm/geometric.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ---- a small KV6 writer for fixtures ------------------------------------------------------
struct fixture_voxel {
    // height counts upward from the model's floor, while the file stores z downward from the top;
    // kv6_bytes converts between the two.
    int x, y, height;
    uint8_t r, g, b;
    uint8_t faces;
    uint8_t normal;
};

// Writes the lowest byte first by shifting, so the fixture bytes don't depend on the byte order of
// the host.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putf(std::vector<uint8_t>& out, float f) {
    // memcpy moves the bit pattern without breaking the aliasing rules.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

// Voxels must be given column by column (x, then y), top first.
std::vector<uint8_t> kv6_bytes(int sx, int sy, int sz, float px, float py, float pz,
                               const std::vector<fixture_voxel>& voxels) {
    // The layout is a 32-byte header (magic, three sizes, three pivots, voxel count), 8 bytes per
    // voxel, one 32-bit count per x, then one 16-bit count per column. The tests below edit and
    // read the file at these offsets.
    std::vector<uint8_t> out;
    put32(out, KV6_MAGIC);
    put32(out, static_cast<uint32_t>(sx));
    put32(out, static_cast<uint32_t>(sy));
    put32(out, static_cast<uint32_t>(sz));
    putf(out, px);
    putf(out, py);
    putf(out, pz);
    put32(out, static_cast<uint32_t>(voxels.size()));
    std::vector<uint32_t> per_x(static_cast<size_t>(sx));
    std::vector<uint16_t> per_column(static_cast<size_t>(sx) * static_cast<size_t>(sy));
    for (const fixture_voxel& v : voxels) {
        // In a model 3 deep, height 2 becomes z 0 and height 0 becomes z 2.
        const int z = sz - 1 - v.height;
        // Colours go out blue first. The fourth byte is filler that the parsed colour doesn't
        // carry; z takes two bytes, low byte first.
        out.insert(out.end(), {v.b, v.g, v.r, 128, static_cast<uint8_t>(z), static_cast<uint8_t>(z >> 8), v.faces,
                               v.normal});
        per_x[static_cast<size_t>(v.x)]++;
        // Columns are numbered with y running fastest, the same order in which the voxels must
        // come.
        per_column[static_cast<size_t>(v.x * sy + v.y)]++;
    }
    for (uint32_t c : per_x)
        put32(out, c);
    for (uint16_t c : per_column)
        out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    return out;
}

// Surface voxels of a solid box set, faces and colours filled in; normal index
// 255 everywhere unless given.
struct solid_grid {
    int sx, sy, sz;
    std::map<std::tuple<int, int, int>, std::array<uint8_t, 3>> cells;  // (x, y, height) -> rgb
    // A position outside the grid isn't in the map either, so it counts as air and the faces at
    // the model's edge show.
    bool has(int x, int y, int h) const { return cells.count({x, y, h}) != 0; }
    std::vector<fixture_voxel> voxels() const {
        std::vector<fixture_voxel> out;
        // This nesting, with height falling, gives the order kv6_bytes asks for.
        for (int x = 0; x < sx; x++)
            for (int y = 0; y < sy; y++)
                for (int h = sz - 1; h >= 0; h--) {
                    auto it = cells.find({x, y, h});
                    if (it == cells.end())
                        continue;
                    // One bit per face, set where the neighbour on that side is missing. A voxel
                    // with six neighbours ends with 0 and is left out, as the file holds surface
                    // voxels.
                    uint8_t f = 0;
                    f |= has(x - 1, y, h) ? 0 : KV6_FACE_NEG_X;
                    f |= has(x + 1, y, h) ? 0 : KV6_FACE_POS_X;
                    f |= has(x, y - 1, h) ? 0 : KV6_FACE_NEG_Y;
                    f |= has(x, y + 1, h) ? 0 : KV6_FACE_POS_Y;
                    f |= has(x, y, h + 1) ? 0 : KV6_FACE_TOP;
                    f |= has(x, y, h - 1) ? 0 : KV6_FACE_BOTTOM;
                    if (f)
                        out.push_back({x, y, h, it->second[0], it->second[1], it->second[2], f, 255});
                }
        return out;
    }
};

// EXPECT doesn't stop the test, so after a failed parse the caller still gets the model and its
// own checks report further.
model parse_ok(const std::vector<uint8_t>& bytes, float scale = 1.0f) {
    model m;
    EXPECT_TRUE(kv6_parse(m, bytes, scale));
    return m;
}

uint32_t rd32(const std::vector<uint8_t>& d, size_t o) {
    // The bytes are widened to unsigned before the shift; as a plain int, a top byte of 128 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(d[o]) | static_cast<uint32_t>(d[o + 1]) << 8 | static_cast<uint32_t>(d[o + 2]) << 16 |
           static_cast<uint32_t>(d[o + 3]) << 24;
}
float rdf(const std::vector<uint8_t>& d, size_t o) {
    const uint32_t v = rd32(d, o);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// ---- quad inspection ------------------------------------------------------------------------
struct quad_view {
    glm::vec3 corner[4];
    glm::vec3 min, max;
    glm::vec3 facing;  // from the winding
    uint8_t color[4];
    int8_t normal[3];
};

quad_view quad_at(const tesselator& t, uint32_t q) {
    quad_view v{};
    // A quad is four vertices of three coordinates, so quad q starts at coordinate 12q and, with
    // four colour bytes per vertex, at colour byte 16q. Colour and normal are read from the first
    // vertex alone.
    for (int k = 0; k < 4; k++)
        v.corner[k] = glm::vec3(t.vertices[q * 12 + k * 3], t.vertices[q * 12 + k * 3 + 1],
                                t.vertices[q * 12 + k * 3 + 2]);
    v.min = glm::min(glm::min(v.corner[0], v.corner[1]), glm::min(v.corner[2], v.corner[3]));
    v.max = glm::max(glm::max(v.corner[0], v.corner[1]), glm::max(v.corner[2], v.corner[3]));
    // The cross product of two edges from corner 0 gives the side from which the corners run
    // counterclockwise. It is independent of the stored normal, so a wrong winding shows up here.
    v.facing = glm::normalize(glm::cross(v.corner[1] - v.corner[0], v.corner[2] - v.corner[0]));
    std::memcpy(v.color, &t.colors[q * 16], 4);
    std::memcpy(v.normal, &t.normals[q * 12], 3);
    return v;
}

struct mesh_pair {
    tesselator quads, team;
    // Runs also when an ASSERT leaves the test early, so both buffers are released on that path
    // too.
    ~mesh_pair() {
        tesselator_free(quads);
        tesselator_free(team);
    }
};

}  // namespace

// ---- the generated models ------------------------------------------------------------------

TEST(ModelAssets, EveryGeneratedModelMatchesItsFileHeaderAndColumnTable) {
    const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
    kv6_init_from(dir.c_str());
    for (int i = 0; i < KV6_MODEL_COUNT; i++) {
        SCOPED_TRACE(kv6_table[i].path);
        const std::vector<uint8_t> d = read_file_bytes(dir + kv6_table[i].path);
        // The fixed-offset header reads below need at least this many bytes.
        ASSERT_GE(d.size(), KV6_HEADER_SIZE);
        const model& m = kv6_get(i);
        const uint32_t sx = rd32(d, 4), sy = rd32(d, 8), sz = rd32(d, 12), n = rd32(d, 28);
        EXPECT_EQ(m.size_x, sx);
        EXPECT_EQ(m.size_y, sy);
        EXPECT_EQ(m.size_z, sz);
        EXPECT_FLOAT_EQ(m.pivot_x, rdf(d, 16));
        EXPECT_FLOAT_EQ(m.pivot_y, rdf(d, 20));
        // The file measures the pivot down from the top and the model up from the floor, hence
        // size minus pivot.
        EXPECT_FLOAT_EQ(m.pivot_z, static_cast<float>(sz) - rdf(d, 24));
        EXPECT_FLOAT_EQ(m.scale, kv6_table[i].scale);
        EXPECT_EQ(m.colorize, kv6_table[i].colorize);
        EXPECT_EQ(m.voxel_count, n);  // every shipped model passes its size check
        ASSERT_EQ(m.voxels.size(), n);

        // The column of every voxel agrees with the file's column table, the
        // heights lie inside the model, and the array is in search order.
        const size_t columns_at = KV6_HEADER_SIZE + size_t(n) * 8 + size_t(sx) * 4;
        std::vector<int> seen(size_t(sx) * sy);
        for (uint32_t k = 0; k < n; k++) {
            const kv6_voxel& v = m.voxels[k];
            ASSERT_LT(v.height, sz);
            seen[size_t(v.x) * sy + v.y]++;
            // Getting back exactly k shows that the lookup agrees with the array order and that no
            // two voxels share a position.
            EXPECT_EQ(kv6_find(m, v.x, v.y, v.height), static_cast<long>(k));
            // Comparing record k of the file with voxel k also requires the file to be in search
            // order already, since a reordered column would no longer line up.
            const uint8_t* raw = &d[KV6_HEADER_SIZE + size_t(k) * 8];
            // The packed colour has blue in the low byte, then green and red, with the normal
            // index on top.
            EXPECT_EQ(v.color, uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[7]) << 24);
            EXPECT_EQ(v.visible, raw[6]);
        }
        for (size_t c = 0; c < seen.size(); c++)
            ASSERT_EQ(seen[c], d[columns_at + c * 2] | d[columns_at + c * 2 + 1] << 8) << "column " << c;
    }
    // Models without voxels would pass the loop above, so one is required to have some.
    EXPECT_GT(kv6_get(KV6_PLAYERTORSO).voxel_count, 0u);
}

// ---- cut and hostile files --------------------------------------------------------------------

namespace {

// Three voxels: a column of two at (0, 0) and one at (1, 0) in a 2 x 1 x 3 model.
std::vector<uint8_t> small_file() {
    // Heights 2, 1 and 0 become z 0, 1 and 2. The face masks and normals are chosen to differ so
    // that mixed-up fields are noticed, not to match the shape.
    return kv6_bytes(2, 1, 3, 1.0f, 0.5f, 3.0f,
                     {{0, 0, 2, 10, 20, 30, 0x3F, 3}, {0, 0, 1, 11, 21, 31, 0x0F, 4}, {1, 0, 0, 12, 22, 32, 0x3F, 255}});
}
// 32 + 24 + 8 = 64: the count of column (0, 0) is at bytes 64 and 65, that of (1, 0) at 66 and 67,
// and the file ends there.
constexpr size_t SMALL_COLUMNS_AT = KV6_HEADER_SIZE + 3 * 8 + 2 * 4;

// Overwrites in place without growing the vector, so at + 4 must not pass its end.
void set32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct hostile_case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(std::vector<uint8_t>&);
};

// Each edit starts from a fresh valid small_file, so one defect is tested at a time. Offsets 4, 8
// and 12 hold the sizes and 28 the voxel count. Some values would look valid if narrowed: a column
// count of 258 has the low byte 2, the right count, and a size of 0x10002 cut to 16 bits is 2.
const hostile_case HOSTILE[] = {
    {"empty file", [](std::vector<uint8_t>& d) { d.clear(); }},
    {"three bytes", [](std::vector<uint8_t>& d) { d.resize(3); }},
    {"wrong magic", [](std::vector<uint8_t>& d) { d[0] = 'X'; }},
    {"header cut", [](std::vector<uint8_t>& d) { d.resize(KV6_HEADER_SIZE - 1); }},
    {"voxels cut", [](std::vector<uint8_t>& d) { d.resize(KV6_HEADER_SIZE + 2 * 8); }},
    {"column table cut by a byte", [](std::vector<uint8_t>& d) { d.pop_back(); }},
    {"voxel count above the voxels", [](std::vector<uint8_t>& d) { set32(d, 28, 1000); }},
    {"voxel count huge", [](std::vector<uint8_t>& d) { set32(d, 28, 0xFFFFFFFF); }},
    {"columns hold more than the count", [](std::vector<uint8_t>& d) { d[SMALL_COLUMNS_AT + 2] = 9; }},
    {"columns hold fewer than the count", [](std::vector<uint8_t>& d) { d[SMALL_COLUMNS_AT] = 1; }},
    {"column count wraps a byte", [](std::vector<uint8_t>& d) { d[SMALL_COLUMNS_AT + 1] = 1; }},
    {"voxel z at the model's depth", [](std::vector<uint8_t>& d) { d[KV6_HEADER_SIZE + 4] = 3; }},
    {"voxel z far below", [](std::vector<uint8_t>& d) { d[KV6_HEADER_SIZE + 8 + 5] = 0xFF; }},
    {"size above 16 bits", [](std::vector<uint8_t>& d) { set32(d, 4, 0x10002); }},
    {"size beyond int16 corners", [](std::vector<uint8_t>& d) { set32(d, 12, 40000); }},
    {"columns overflow 32 bits", [](std::vector<uint8_t>& d) {
         // Each size alone fits int16, but the tables don't fit a signed 32-bit length: 32767 *
         // 32767 * 2 bytes of columns, 32767 * 4 of x counts and 56 bytes of header and voxels
         // make 2147483702, 55 above the maximum. Size arithmetic in the parser has to be wider.
         set32(d, 4, 32767);
         set32(d, 8, 32767);
     }},
    {"zero depth with voxels", [](std::vector<uint8_t>& d) { set32(d, 12, 0); }},
};

}  // namespace

TEST(ModelParse, HostileFilesFailCleanlyAndLeaveAnEmptyModel) {
    for (const hostile_case& c : HOSTILE) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> d = small_file();
        c.edit(d);
        model m;
        m.voxels.resize(5);  // whatever was there before goes
        m.voxel_count = 5;
        m.size_x = 9;
        m.uploaded = 1;
        // The model went in with data from before, so a failing parse must clear it and not just
        // return early; otherwise old sizes would stay beside an empty voxel list.
        EXPECT_FALSE(kv6_parse(m, d, 0.1f));
        EXPECT_EQ(m.voxel_count, 0u);
        EXPECT_TRUE(m.voxels.empty());
        EXPECT_EQ(m.size_x + m.size_y + m.size_z, 0);
        EXPECT_EQ(m.uploaded, 0);
    }
}

TEST(ModelParse, ReadsHeaderVoxelsAndColumns) {
    const model m = parse_ok(small_file(), 0.25f);
    EXPECT_EQ(m.size_x, 2);
    EXPECT_EQ(m.size_y, 1);
    EXPECT_EQ(m.size_z, 3);
    EXPECT_FLOAT_EQ(m.pivot_x, 1.0f);
    EXPECT_FLOAT_EQ(m.pivot_y, 0.5f);
    EXPECT_FLOAT_EQ(m.pivot_z, 0.0f);  // 3 - 3: measured upward
    EXPECT_FLOAT_EQ(m.scale, 0.25f);
    ASSERT_EQ(m.voxel_count, 3u);
    // Rows are x, y and height, in search order: by column, and from the top down within one.
    const uint16_t expect[3][3] = {{0, 0, 2}, {0, 0, 1}, {1, 0, 0}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m.voxels[i].x, expect[i][0]);
        EXPECT_EQ(m.voxels[i].y, expect[i][1]);
        EXPECT_EQ(m.voxels[i].height, expect[i][2]);
    }
    EXPECT_EQ(m.voxels[0].color, 0x030A141Eu);  // normal 3, red 10, green 20, blue 30
    EXPECT_EQ(m.voxels[1].visible, 0x0F);
}

TEST(ModelParse, TrailingPaletteIsIgnoredAndEmptyModelsAreValid) {
    std::vector<uint8_t> d = small_file();
    const model plain = parse_ok(d);
    // Bytes after the column table are accepted, while the hostile cases show that one missing
    // byte is refused: the length check is a minimum, not an exact match.
    d.insert(d.end(), 768 + 4, 0xAB);  // a palette block after the tables
    const model padded = parse_ok(d);
    ASSERT_EQ(padded.voxel_count, plain.voxel_count);
    for (uint32_t i = 0; i < plain.voxel_count; i++) {
        EXPECT_EQ(padded.voxels[i].color, plain.voxels[i].color);
        EXPECT_EQ(padded.voxels[i].height, plain.voxels[i].height);
    }

    // A valid model without voxels keeps its sizes, which sets it apart from a failed parse, where
    // they are zero.
    const model empty = parse_ok(kv6_bytes(4, 4, 4, 0, 0, 0, {}));
    EXPECT_EQ(empty.voxel_count, 0u);
    EXPECT_EQ(empty.size_x, 4);
}

TEST(ModelParse, ColumnStoredBottomFirstIsPutInSearchOrder) {
    // Bottom voxel first in its column: the reader must still find both.
    const model m = parse_ok(kv6_bytes(1, 1, 4, 0, 0, 0,
                                       {{0, 0, 0, 1, 1, 1, 0x3F, 0}, {0, 0, 3, 2, 2, 2, 0x3F, 0}}));
    ASSERT_EQ(m.voxel_count, 2u);
    EXPECT_EQ(m.voxels[0].height, 3);
    // The file's first voxel has moved to index 1 because the taller one sorts before it. The
    // lookups after it cover a gap in the column, a height equal to the depth, and a negative x,
    // all of which must give -1.
    EXPECT_EQ(kv6_find(m, 0, 0, 0), 1);
    EXPECT_EQ(kv6_find(m, 0, 0, 3), 0);
    EXPECT_EQ(kv6_find(m, 0, 0, 2), -1);
    EXPECT_EQ(kv6_find(m, 0, 0, 4), -1);
    EXPECT_EQ(kv6_find(m, -1, 0, 0), -1);
}

// ---- normals and size checks --------------------------------------------------------------------

TEST(ModelNormals, TableIsUnitLengthAndBytesNeverFlipSign) {
    EXPECT_EQ(kv6_normal(255), glm::vec3(0, 0, 1));
    // Indices 0 and 127 fit z = (2i - 254) / 255. At 255 that would give 256 / 255, longer than a
    // unit vector, so that entry is straight along z instead.
    EXPECT_FLOAT_EQ(kv6_normal(127).z, 0.0f);
    EXPECT_NEAR(kv6_normal(0).z, -254.0f / 255.0f, 1e-5);
    for (int i = 0; i < KV6_NORMAL_COUNT; i++) {
        SCOPED_TRACE(i);
        const glm::vec3 n = kv6_normal(static_cast<uint8_t>(i));
        EXPECT_NEAR(glm::length(n), 1.0f, 2e-5);
        int8_t b[3];
        kv6_render_normal(static_cast<uint8_t>(i), b);
        // Render axes are x, up, and model y; file z points down, so up is its negation.
        const float render[3] = {n.x, -n.z, n.y};
        for (int k = 0; k < 3; k++) {
            // A tolerance of 1 leaves room for truncation and for +1.0, which scales to 128 but
            // can be at most 127 in an int8.
            EXPECT_NEAR(b[k], render[k] * 128.0f, 1.0f);
            // Smaller components may truncate to 0 and have no sign left to compare. Above 0.01
            // the product is at least 1.28, so a nonzero byte remains.
            if (std::fabs(render[k]) > 0.01f) {
                EXPECT_EQ(b[k] > 0, render[k] > 0);
            }
        }
    }
    int8_t up[3];
    kv6_render_normal(255, up);  // file +z points down
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(up[1], -128);
    EXPECT_EQ(up[2], 0);
}

TEST(ModelSize, LargestDimensionTimesScaleAgainstTheLimit) {
    // The largest size times the scale decides, and a product equal to the limit is kept: 23 * 0.1
    // = 2.3 is over 2.25, 8 * 0.25 is exactly 2.0. For 45 * 0.05f the product rounds to 2.25 in
    // float but would lie slightly above it in double, so the precision of the check matters.
    const struct {
        int sx, sy, sz;
        float scale, limit;
        bool kept;
    } cases[] = {
        {23, 1, 1, 0.1f, 2.25f, false}, {22, 1, 1, 0.1f, 2.25f, true}, {1, 1, 23, 0.1f, 2.25f, false},
        {1, 45, 1, 0.05f, 2.25f, true}, {1, 46, 1, 0.05f, 2.25f, false}, {8, 8, 8, 0.25f, 2.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sy << "x" << c.sz << " at " << c.scale);
        model m = parse_ok(kv6_bytes(c.sx, c.sy, c.sz, 0, 0, 0, {{0, 0, 0, 1, 2, 3, 0x3F, 0}}), c.scale);
        kv6_check_size(m, c.limit);
        // An oversized model isn't an error: it stays usable but loses its voxels.
        EXPECT_EQ(m.voxel_count, c.kept ? 1u : 0u);
    }
}

// ---- the mesh path ----------------------------------------------------------------------------------

TEST(ModelMesh, SingleVoxelGivesSixOutwardShadedQuadsInFaceOrder) {
    // One voxel at x 2, y 1, height 0 of a 4 x 3 x 2 model, normal index 255.
    const model m = parse_ok(kv6_bytes(4, 3, 2, 0, 0, 0, {{2, 1, 0, 200, 100, 50, 0x3F, 255}}));
    // A lone voxel has nothing to merge with, so both builders must give the same six quads.
    for (bool greedy : {false, true}) {
        SCOPED_TRACE(greedy);
        mesh_pair out;
        kv6_build_mesh(m, greedy, out.quads, out.team);
        ASSERT_EQ(out.quads.quad_count, 6u);
        EXPECT_EQ(out.team.quad_count, 0u);
        // top, bottom, -y, +y, -x, +x in render axes (x, height, model y)
        const struct {
            glm::vec3 facing;
            float shade;
        } faces[6] = {{{0, 1, 0}, 1.0f},  {{0, -1, 0}, 0.6f}, {{0, 0, -1}, 0.95f},
                      {{0, 0, 1}, 0.9f},  {{-1, 0, 0}, 0.85f}, {{1, 0, 0}, 0.8f}};
        for (uint32_t q = 0; q < 6; q++) {
            SCOPED_TRACE(q);
            const quad_view v = quad_at(out.quads, q);
            EXPECT_EQ(v.facing, faces[q].facing);
            // The voxel fills (2, 0, 1) to (3, 1, 2) in render axes. A quad is flat along its
            // facing: for +x the minimum moves up to x = 3, for -x the maximum moves down to x =
            // 2.
            EXPECT_EQ(v.min, glm::vec3(2, 0, 1) + glm::max(faces[q].facing, glm::vec3(0)));
            EXPECT_EQ(v.max, glm::vec3(3, 1, 2) + glm::min(faces[q].facing, glm::vec3(0)));
            // The cast drops the fraction: 50 * 0.95 = 47.5 is stored as 47.
            EXPECT_EQ(v.color[0], static_cast<uint8_t>(200 * faces[q].shade));
            EXPECT_EQ(v.color[1], static_cast<uint8_t>(100 * faces[q].shade));
            EXPECT_EQ(v.color[2], static_cast<uint8_t>(50 * faces[q].shade));
            EXPECT_EQ(v.color[3], 255);
            EXPECT_EQ(v.normal[0], 0);
            // The stored normal comes from the voxel, not from the face, so it is the same on all
            // six quads.
            EXPECT_EQ(v.normal[1], -128);
            EXPECT_EQ(v.normal[2], 0);
        }
    }
}

TEST(ModelMesh, BlackVoxelsGoWhiteToTheTeamMeshAndColorizeWhitensTheRest) {
    solid_grid g{2, 1, 1, {}};
    g.cells[{0, 0, 0}] = {0, 0, 0};
    g.cells[{1, 0, 0}] = {90, 60, 30};
    const std::vector<uint8_t> bytes = kv6_bytes(2, 1, 1, 0, 0, 0, g.voxels());
    for (uint8_t colorize : {0, 1}) {
        SCOPED_TRACE(int(colorize));
        model m = parse_ok(bytes);
        m.colorize = colorize;
        mesh_pair out;
        kv6_build_mesh(m, true, out.quads, out.team);
        // Two touching voxels hide one face each, and 6 - 1 = 5 remain in either mesh.
        ASSERT_EQ(out.team.quad_count, 5u);   // the shared face is hidden
        ASSERT_EQ(out.quads.quad_count, 5u);
        for (uint32_t q = 0; q < 5; q++) {
            const quad_view t = quad_at(out.team, q);
            EXPECT_EQ(t.min.x, t.facing.x > 0 ? 1 : 0);
            EXPECT_EQ(t.color[0], t.color[1]);  // white times the face shade
            EXPECT_EQ(t.color[1], t.color[2]);
            // 153 is 255 * 0.6, white under the darkest face shade.
            EXPECT_GE(t.color[0], 153);
            const quad_view o = quad_at(out.quads, q);
            // The coloured voxel sits at x = 1, so nothing of the black one may turn up in this
            // mesh.
            EXPECT_GE(o.min.x, 1);
            if (colorize)
                EXPECT_EQ(o.color[0], o.color[2]);
            else
                EXPECT_GT(o.color[0], o.color[2]);  // red 90 over blue 30, whatever the shade
        }
    }
}

namespace {

// Every visible face of every voxel must be covered exactly once by a quad of
// that face's facing; returns quads per facing.
std::map<std::tuple<int, int, int>, int> check_cover(const model& m, const tesselator& t) {
    std::map<std::tuple<int, int, int>, int> per_facing;
    std::map<std::tuple<int, int, int, int>, int> covered;  // (face, x, height, y)
    for (uint32_t q = 0; q < t.quad_count; q++) {
        const quad_view v = quad_at(t, q);
        per_facing[{int(v.facing.x), int(v.facing.y), int(v.facing.z)}]++;
        // Walks the unit cells a quad covers. Along its flat axis min equals max, and the + 1
        // makes that loop run once. A face towards + lies one unit past its voxel: the +x face of
        // a voxel at x = 2 is at 3 and has to be stepped back.
        for (int x = int(v.min.x); x < std::max(int(v.max.x), int(v.min.x) + 1); x++)
            for (int h = int(v.min.y); h < std::max(int(v.max.y), int(v.min.y) + 1); h++)
                for (int z = int(v.min.z); z < std::max(int(v.max.z), int(v.min.z) + 1); z++) {
                    // the voxel behind the face: step back against the facing on its axis
                    const int vx = x - (v.facing.x > 0 ? 1 : 0), vh = h - (v.facing.y > 0 ? 1 : 0),
                              vz = z - (v.facing.z > 0 ? 1 : 0);
                    // The numbers match the bit positions in the voxel's visible mask, which the
                    // loop below tests with the same f. Render z is model y.
                    const int face = v.facing.x < 0 ? 0 : v.facing.x > 0 ? 1 : v.facing.z < 0 ? 2 : v.facing.z > 0 ? 3
                                                                                   : v.facing.y > 0 ? 4 : 5;
                    covered[{face, vx, vh, vz}]++;
                }
    }
    size_t faces = 0;
    for (const kv6_voxel& v : m.voxels)
        for (int f = 0; f < 6; f++)
            if (v.visible >> f & 1) {
                faces++;
                // Looking up a face that no quad covered inserts a 0 and fails here; a count of 2
                // means overlapping quads.
                EXPECT_EQ((covered[{f, v.x, v.height, v.y}]), 1) << "face " << f << " of " << v.x << "," << v.y << ","
                                                                 << v.height;
            }
    // After the lookups the map holds all visible faces, covered or not, so a larger size can only
    // come from quads over places without one.
    EXPECT_EQ(covered.size(), faces);  // nothing drawn where no face shows
    return per_facing;
}

}  // namespace

TEST(ModelMesh, GreedyMergingCoversEveryFaceOnceWithFewerQuads) {
    const std::array<uint8_t, 3> grey = {120, 120, 120}, red = {200, 0, 0};
    // An empty cell list leaves the full grey box. With the red voxel, the row at x = 0 is one
    // quad because red blocks the next row; then (1, 0) joins (2, 0), and the red voxel and (2, 1)
    // stand alone: 4.
    const struct {
        const char* name;
        int sx, sy, sz;
        std::vector<std::tuple<int, int, int, std::array<uint8_t, 3>>> cells;
        int greedy_top_quads;  // quads facing up after merging
    } cases[] = {
        {"3 x 2 plate", 3, 2, 1, {}, 1},
        {"plate with one red voxel", 3, 2, 1, {{1, 1, 0, red}}, 4},
        // An L: the first row runs 3 along y, the next row only 1: it is undone
        // and left for a later voxel.
        {"L shape", 2, 3, 1, {{1, 1, 0, {0, 0, 0}}, {1, 2, 0, {0, 0, 0}}}, 2},
        {"2 x 2 x 3 block", 2, 2, 3, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        solid_grid g{c.sx, c.sy, c.sz, {}};
        for (int x = 0; x < c.sx; x++)
            for (int y = 0; y < c.sy; y++)
                for (int h = 0; h < c.sz; h++)
                    g.cells[{x, y, h}] = grey;
        for (const auto& [x, y, h, col] : c.cells) {
            // Black serves as the mark for removal here. A real black voxel would go to the team
            // mesh, which check_cover isn't given.
            if (col == std::array<uint8_t, 3>{0, 0, 0})
                g.cells.erase({x, y, h});  // a hole
            else
                g.cells[{x, y, h}] = col;
        }
        const model m = parse_ok(kv6_bytes(c.sx, c.sy, c.sz, 0, 0, 0, g.voxels()));
        mesh_pair plain, merged;
        kv6_build_mesh(m, false, plain.quads, plain.team);
        kv6_build_mesh(m, true, merged.quads, merged.team);
        check_cover(m, plain.quads);
        auto per_facing = check_cover(m, merged.quads);
        // Render axis y is up, so this key selects the top faces. The expected counts depend on
        // the order in which the merge takes voxels and on runs growing along y first.
        EXPECT_EQ((per_facing[{0, 1, 0}]), c.greedy_top_quads);
        EXPECT_LT(merged.quads.quad_count, plain.quads.quad_count);
    }
}

TEST(ModelMesh, MergeStopsAtTheModelEdgeAndAtVoxelsAlreadyDone) {
    // A 1 x 3 x 1 strip: merging from the middle voxel runs to the model's end
    // and no further; a second merge from the first voxel stops at the taken one.
    solid_grid g{1, 3, 1, {}};
    for (int y = 0; y < 3; y++)
        g.cells[{0, y, 0}] = {50, 50, 50};
    const model m = parse_ok(kv6_bytes(1, 3, 1, 0, 0, 0, g.voxels()));
    // One mask per voxel of the faces already drawn; kv6_merge_face reads it and adds to it, so
    // both calls must share it.
    std::vector<uint8_t> done(m.voxel_count, 0);
    // Face 4 is the top. In this strip the voxel index equals y, so the merge takes voxels 1 and 2
    // and stops before y = 3.
    const kv6_merge a = kv6_merge_face(m, 1, 4, done);
    EXPECT_EQ(a.rows, 1);
    EXPECT_EQ(a.run, 2);
    EXPECT_EQ(done[1] & KV6_FACE_TOP, KV6_FACE_TOP);
    EXPECT_EQ(done[2] & KV6_FACE_TOP, KV6_FACE_TOP);
    // Voxel 1 matches in colour but its top is already marked, so the run stays at 1; without that
    // check its face would be drawn twice.
    const kv6_merge b = kv6_merge_face(m, 0, 4, done);
    EXPECT_EQ(b.run, 1);
    EXPECT_EQ(done[0] & KV6_FACE_BOTTOM, 0);  // other faces untouched
}

// ---- the point path ------------------------------------------------------------------------------------

TEST(ModelPoints, PositionsNormalsColoursAndTheTeamList) {
    // The two voxels touch only along an edge, so neither hides a face of the other.
    solid_grid g{2, 1, 2, {}};
    g.cells[{0, 0, 1}] = {10, 20, 30};
    g.cells[{1, 0, 0}] = {0, 0, 0};
    model m = parse_ok(kv6_bytes(2, 1, 2, 1.0f, 0.5f, 2.0f, g.voxels()), 0.5f);  // pivot up 0
    kv6_points out, team;
    kv6_build_points(m, out, team);
    ASSERT_EQ(out.count(), 1);
    ASSERT_EQ(team.count(), 1);
    // A point sits at the voxel's centre relative to the pivot, then scaled: x is (0 - 1 + 0.5) *
    // 0.5 = -0.25 and the height (1 - 0 + 0.5) * 0.5 = 0.75.
    EXPECT_FLOAT_EQ(out.vertices[0], (0 - 1.0f + 0.5f) * 0.5f);
    EXPECT_FLOAT_EQ(out.vertices[1], (1 - 0.0f + 0.5f) * 0.5f);
    EXPECT_FLOAT_EQ(out.vertices[2], (0 - 0.5f + 0.5f) * 0.5f);
    EXPECT_FLOAT_EQ(team.vertices[0], (1 - 1.0f + 0.5f) * 0.5f);
    EXPECT_FLOAT_EQ(team.vertices[1], (0 - 0.0f + 0.5f) * 0.5f);
    ASSERT_TRUE(out.has_colors);
    EXPECT_EQ(out.colors, (std::vector<uint8_t>{10, 20, 30, 255}));
    // The team list carries no colours of its own, and has_colors tells the user of the list not
    // to expect any.
    EXPECT_FALSE(team.has_colors);
    EXPECT_TRUE(team.colors.empty());
    EXPECT_EQ(out.normals, (std::vector<int8_t>{0, -128, 0}));

    m.colorize = 1;
    kv6_build_points(m, out, team);  // rebuilt from scratch, the tint replaces colours
    // The same lists are passed again: a count of 2 would mean that the build appended to the old
    // points.
    EXPECT_EQ(out.count(), 1);
    EXPECT_FALSE(out.has_colors);
    EXPECT_TRUE(out.colors.empty());
}

TEST(ModelPoints, SizeFollowsScaleWindowHeightAndTheModelMatrix) {
    glm::mat4 projection(1.0f);
    projection[1][1] = 2.0f;
    glm::mat4 model_matrix(1.0f);
    EXPECT_NEAR(kv6_point_size(model_matrix, projection, 0.05f, 600), 1.414f * 0.05f * 600.0f, 1e-3);
    model_matrix = glm::mat4(2.0f);
    // mat4(2.0f) also puts 2 in the w corner; setting it back to 1 leaves a plain scaling by 2,
    // which doubles the point size.
    model_matrix[3][3] = 1.0f;
    EXPECT_NEAR(kv6_point_size(model_matrix, projection, 0.05f, 600), 2 * 1.414f * 0.05f * 600.0f, 1e-3);
    // Rows, not columns: a matrix scaling only x by 3 has row lengths 3, 1, 1.
    model_matrix = glm::mat4(1.0f);
    model_matrix[0][0] = 3.0f;
    // The mean of the three lengths counts, (3 + 1 + 1) / 3, not the largest, giving about 235.7
    // pixels.
    EXPECT_NEAR(kv6_point_size(model_matrix, projection, 1.0f, 100), 5.0f / 3.0f * 1.414f * 100.0f, 1e-3);
}

TEST(ModelRender, NullAndEmptyModelsDrawNothingWithoutTouchingGl) {
    kv6_render(nullptr, 0);  // no context exists: any GL call would crash
    model m;
    kv6_render(&m, 1);
    // Still 0, so the early return comes before any upload and an empty model isn't marked as
    // uploaded.
    EXPECT_EQ(m.uploaded, 0);
}
