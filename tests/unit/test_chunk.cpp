// Meshing, tiles, dirty marking, the rebuild order and result selection, on
// small hand-made snapshots and on a generated map (against the plain
// reference mesher that reads the full map copy).
#include "view/chunk.h"
#include "core/config.h"
#include "mapgen.h"
#include "test_chunk_reference.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns mesher output into plain quads and compares them with faces worked out by hand or by a
// reference. Input comes from the fixture, which sets snapshot bits directly, or from a voxel_map
// through chunk_snapshot_take; a mesher then fills a tesselator, which quads_of unpacks for
// on_plane and box to select and measure. Map z counts downwards while scene height counts
// upwards, so voxel z spans heights 63 - z to 64 - z, and map y becomes scene z. The dirty,
// rebuild and result tests work on the program's global channels, dirty table and chunk array, so
// each creates the channel it uses first. The last tests break arranged quads into unit faces and
// solid boxes into voxels, so that different merges of the same surface can be compared.
struct quad {
    // Four vertices of three coordinates each: scene x, height, scene z.
    int16_t v[12];
    // One packed colour per vertex, in the same order as the vertices.
    uint32_t c[4];
};

// Relies on the tesselator's layout of 12 int16 coordinates and 16 colour bytes per quad. The
// quads keep the order in which the mesher emitted them, which tests that index qs[0] or ny[1]
// depend on.
std::vector<quad> quads_of(const tesselator& t) {
    std::vector<quad> out(t.quad_count);
    for (uint32_t i = 0; i < t.quad_count; i++) {
        std::memcpy(out[i].v, t.vertices.data() + 12 * i, sizeof out[i].v);
        std::memcpy(out[i].c, t.colors.data() + 16 * i, sizeof out[i].c);
    }
    return out;
}

// The casts keep only the low eight bits, so each argument must already lie in 0 to 255.
uint32_t rgb(int r, int g, int b) { return tesselator_rgba(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)); }

// A hand-made snapshot of chunk (cx, cy): solid voxels and their colours given
// in map coordinates (any column the snapshot covers).
struct fixture {
    chunk_snapshot snap;
    // The default chunk (3, 3) covers map columns 48 to 63 on both axes, so the voxel at (50, 52)
    // used by many tests lies inside it, away from the map edge.
    explicit fixture(int cx = 3, int cy = 3) {
        snap.x0 = cx * CHUNK_SIZE;
        snap.y0 = cy * CHUNK_SIZE;
    }
    // Sets only the solid bit and adds no colour entry. Such a voxel hides faces and casts shade,
    // but the simple mesher does not draw it. Coordinates are not wrapped here, so x and y must
    // fall in the snapshot's margin and z in 0 to 63.
    void solid(int x, int y, int z) {
        int lx = x - snap.x0, ly = y - snap.y0;
        snap.columns[ly + CHUNK_SNAP_Y0][lx + CHUNK_SNAP_X0] |= 1ull << z;
    }
    void voxel(int x, int y, int z, uint32_t color) {  // solid and coloured (inside the chunk)
        solid(x, y, z);
        block_entry e{map_key(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)), color};
        // Inserting at the lower bound keeps the entries sorted by key, whatever order a test adds
        // its voxels in. A second voxel at the same place would be added beside the first, not
        // replace it.
        auto at = std::lower_bound(snap.blocks.begin(), snap.blocks.end(), e,
                                   [](const block_entry& a, const block_entry& b) { return a.key < b.key; });
        snap.blocks.insert(at, e);
    }
    // Each call meshes into a new tesselator, so a test can add voxels and mesh the same fixture
    // again. If top is given, it receives the mesher's return value: the height of the highest
    // solid voxel's upper side, or 1 for an empty chunk.
    std::vector<quad> simple(bool ao, int* top = nullptr) {
        tesselator t;
        tesselator_create(t, false);
        int tp = chunk_mesh_simple(snap, ao, t);
        if (top)
            *top = tp;
        return quads_of(t);
    }
    // Takes no occlusion flag, because the greedy mesher has no such parameter.
    std::vector<quad> greedy(int* top = nullptr) {
        tesselator t;
        tesselator_create(t, false);
        int tp = chunk_mesh_greedy(snap, t);
        if (top)
            *top = tp;
        return quads_of(t);
    }
};

// Quads whose four vertices all share one coordinate value: the face plane.
// axis 0 = scene x, 1 = height, 2 = scene z.
std::vector<quad> on_plane(const std::vector<quad>& qs, int axis, int value) {
    // Input order is kept. The direction a quad faces is not checked, so a voxel's top face and
    // the bottom face of a voxel one layer higher would both match the same height.
    std::vector<quad> out;
    for (const quad& q : qs)
        if (q.v[axis] == value && q.v[3 + axis] == value && q.v[6 + axis] == value && q.v[9 + axis] == value)
            out.push_back(q);
    return out;
}

// Bounding box of a quad: min and max per scene axis.
std::array<int, 6> box(const quad& q) {
    // Starts from vertex 0 and widens over the other three. For a face parallel to the axes,
    // minimum and maximum are equal on the axis it faces along.
    std::array<int, 6> b = {q.v[0], q.v[1], q.v[2], q.v[0], q.v[1], q.v[2]};
    for (int k = 1; k < 4; k++)
        for (int a = 0; a < 3; a++) {
            b[a] = std::min<int>(b[a], q.v[3 * k + a]);
            b[3 + a] = std::max<int>(b[3 + a], q.v[3 * k + a]);
        }
    return b;
}

}  // namespace

// ---- simple mesher -------------------------------------------------------------------

TEST(ChunkSimple, LoneVoxelSixFacesInOrderWithFixedShading) {
    fixture f;
    f.voxel(50, 52, 40, 0x112233);  // red 17, green 34, blue 51
    int top = 0;
    auto qs = f.simple(false, &top);
    ASSERT_EQ(qs.size(), 6u);
    // Voxel z = 40 spans heights 23 to 24: 63 - 40 is its lower side and 64 - 40 its upper side.
    const int x = 50, h = 23, y = 52;
    // Both the order of the faces and the corner each one starts from are part of the expectation,
    // since the vertices are compared as raw bytes.
    const int16_t expect[6][12] = {
        {x, h, y, x, h + 1, y, x + 1, h + 1, y, x + 1, h, y},                          // -y
        {x, h, y + 1, x + 1, h, y + 1, x + 1, h + 1, y + 1, x, h + 1, y + 1},          // +y
        {x, h, y, x, h, y + 1, x, h + 1, y + 1, x, h + 1, y},                          // -x
        {x + 1, h, y, x + 1, h + 1, y, x + 1, h + 1, y + 1, x + 1, h, y + 1},          // +x
        {x, h + 1, y, x, h + 1, y + 1, x + 1, h + 1, y + 1, x + 1, h + 1, y},          // top
        {x, h, y, x + 1, h, y, x + 1, h, y + 1, x, h, y + 1},                          // bottom
    };
    // The factors are 7/8 for -y, 5/8 for +y, 3/4 for both x sides, 1 for the top and 1/2 for the
    // bottom, with fractions cut off. Red 17 on the -y side is 14.875 and becomes 14; blue 51 on
    // the +y side is 31.875 and becomes 31.
    const uint32_t colors[6] = {rgb(14, 29, 44), rgb(10, 21, 31), rgb(12, 25, 38),
                                rgb(12, 25, 38), rgb(17, 34, 51), rgb(8, 17, 25)};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(qs[i].v, expect[i], sizeof expect[i]), 0);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(qs[i].c[k], colors[i]);
    }
    EXPECT_EQ(top, 24);
}

TEST(ChunkSimple, EmptyChunkHasNoQuadsAndTopOne) {
    fixture f;
    int top = 0;
    EXPECT_TRUE(f.simple(true, &top).empty());
    // With no solid voxel the reported top is 1, not 0.
    EXPECT_EQ(top, 1);
}

TEST(ChunkSimple, SunShadowFromVoxelsTowardsMinusYAbove) {
    // A blocker k steps away lies k columns towards -y and k layers up, on a diagonal. Each one
    // takes a share of 127 from the light: 18 for k = 1, 16 for k = 2, 2 for k = 9. With k = 1 and
    // 2 together, 255 x 93 / 127 is 186.7, which becomes 186.
    struct shadow_case {
        const char* name;
        int z;                               // of the lit voxel (x 50, y 52)
        std::vector<int> blockers;           // k: solid voxel at (x, y - k, z - k)
        int expected_top;                    // white top face
    };
    const shadow_case cases[] = {
        {"none", 40, {}, 255},
        {"k=1 gives 109/127", 40, {1}, 218},
        {"k=1 and k=2", 40, {1, 2}, 255 * (127 - 18 - 16) / 127},
        {"k=9 is the farthest", 40, {9}, 255 * 125 / 127},
        {"k=10 is out of reach", 40, {10}, 255},
        {"only as high as the map: z=2 reaches k=2", 2, {1, 2}, 255 * 93 / 127},
        {"z=0 is never shaded", 0, {}, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f;
        f.voxel(50, 52, c.z, 0xFFFFFF);
        // Blockers are solid without a colour entry on purpose. The one at k = 1 has its bottom at
        // the same height as the lit top face, so if it were drawn, on_plane would return two
        // quads.
        for (int k : c.blockers)
            f.solid(50, 52 - k, c.z - k);
        auto tops = on_plane(f.simple(false), 1, 64 - c.z);
        ASSERT_EQ(tops.size(), 1u);
        EXPECT_EQ(tops[0].c[0], rgb(c.expected_top, c.expected_top, c.expected_top));
    }
}

TEST(ChunkSimple, SunShadowLooksAcrossTheMapEdge) {
    chunk_snapshot snap;
    voxel_map map;
    ASSERT_EQ(map_create(&map, 512, 512, 64, nullptr, 0), 1);
    map_set(&map, 20, 0, 40, 0xFFFFFF);
    // One step towards -y from y = 0 wraps to y = 511, and z = 39 is one layer up, so this is the
    // k = 1 blocker of the lit voxel.
    map_set(&map, 20, 511, 39, 0x808080);
    // Chunk (1, 0) holds columns x 16 to 31 and y 0 to 15. The blocker belongs to another chunk,
    // so it reaches this mesh only as shade and its own faces are not drawn.
    chunk_snapshot_take(map, 1, 0, snap);
    tesselator t;
    tesselator_create(t, false);
    chunk_mesh_simple(snap, false, t);
    auto tops = on_plane(quads_of(t), 1, 24);
    ASSERT_EQ(tops.size(), 1u);
    // 255 x 109 / 127, the same value as for a k = 1 blocker inside the map.
    EXPECT_EQ(tops[0].c[0], rgb(218, 218, 218));
    map_free(&map);
}

TEST(ChunkSimple, AmbientOcclusionOfOneTopVertex) {
    // Vertex 2 of the top face sits at (x + 1, y + 1): its side voxels are
    // (x + 1, y) and (x, y + 1), its corner (x + 1, y + 1), one layer up.
    struct ao_case {
        const char* name;
        bool side1, side2, corner;
        int value;  // white x factor
    };
    // The factors for white are 3/4 for one solid neighbour (191), 1/2 for a side with the corner
    // (127) and 1/4 once both sides are solid (63). With both sides solid the corner no longer
    // matters, so the last two cases agree.
    const ao_case cases[] = {
        {"open", false, false, false, 255},   {"corner only", false, false, true, 191},
        {"one side", true, false, false, 191}, {"other side", false, true, false, 191},
        {"side and corner", true, false, true, 127}, {"both sides", true, true, false, 63},
        {"both sides and corner", true, true, true, 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f;
        f.voxel(50, 52, 40, 0xFFFFFF);
        // The occluders sit one layer above the voxel, at the same y or further towards +y. None
        // lies on the sun's diagonal towards -y, so the values measured come from occlusion alone.
        if (c.side1)
            f.solid(51, 52, 39);
        if (c.side2)
            f.solid(50, 53, 39);
        if (c.corner)
            f.solid(51, 53, 39);
        auto tops = on_plane(f.simple(true), 1, 24);
        ASSERT_EQ(tops.size(), 1u);
        // Vertex 2 is the (x + 1, y + 1) corner in the top face's vertex order; vertex 0 is the
        // (x, y) corner.
        EXPECT_EQ(tops[0].c[2], rgb(c.value, c.value, c.value));
        EXPECT_EQ(tops[0].c[0], rgb(255, 255, 255));  // the opposite corner sees none of them
        // Without occlusion the same face is flat.
        auto flat = on_plane(f.simple(false), 1, 24);
        // Repeats the mesh with the same occluders in place, which shows that they act only when
        // occlusion is switched on.
        ASSERT_EQ(flat.size(), 1u);
        EXPECT_EQ(flat[0].c[2], rgb(255, 255, 255));
    }
}

TEST(ChunkSimple, BottomLayerDarkensLowerEdgesAndHasNoBottomFace) {
    fixture f;
    // z = 63 is the lowest layer, so the voxel's lower side lies at height 0.
    f.voxel(50, 52, 63, 0xFFFFFF);
    auto qs = f.simple(true);
    // The space below the map counts as solid, which hides the bottom face.
    ASSERT_EQ(qs.size(), 5u);  // four sides and the top
    EXPECT_TRUE(on_plane(qs, 1, 0).empty());
    // -y face: vertices 0 and 3 are on the lower edge (below the map counts as solid).
    const quad& ny = qs[0];
    // In front of this lower corner, the side voxel and the corner voxel below the map both count
    // as solid while the voxel beside is air, which gives the factor 0.5. The upper corners keep
    // 255 x 0.875 = 223.125, cut to 223.
    EXPECT_EQ(ny.c[0], rgb(111, 111, 111));  // 255 x 0.875 x 0.5
    EXPECT_EQ(ny.c[1], rgb(223, 223, 223));
    EXPECT_EQ(ny.c[2], rgb(223, 223, 223));
    EXPECT_EQ(ny.c[3], rgb(111, 111, 111));
    // A solid side voxel beside the lower corner makes it 0.25.
    f.solid(49, 51, 63);
    // Now both side neighbours of vertex 0 are solid, so its factor drops from 0.5 to 0.25: 255 x
    // 0.875 x 0.25 = 55.78, cut to 55.
    EXPECT_EQ(f.simple(true)[0].c[0], rgb(55, 55, 55));
}

TEST(ChunkSimple, TopLayerVoxelIsNeverOccludedFromAbove) {
    fixture f;
    f.voxel(50, 52, 0, 0xFFFFFF);
    // All eight neighbours are in the voxel's own layer. They could darken its top only if the
    // layer above the map were wrongly read from this one.
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            if (dx || dy)
                f.solid(50 + dx, 52 + dy, 0);
    // The neighbours have no colour entries and are not drawn, so the plane at height 64 holds
    // just the middle voxel's top.
    auto tops = on_plane(f.simple(true), 1, 64);
    ASSERT_EQ(tops.size(), 1u);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(tops[0].c[k], rgb(255, 255, 255));
}

TEST(ChunkSimple, NeighboursAcrossTheMapEdgeHideFaces) {
    struct edge_case {
        const char* name;
        int x, y, nx, ny;  // voxel and its wrapped neighbour
        int axis, plane;   // face plane that must be missing
    };
    // A low edge is checked on plane 0 and a high edge on plane 512, the outer side of column 511.
    // Axis 0 is map x and axis 2 is map y.
    const edge_case cases[] = {
        {"x=0 sees x=511", 0, 100, 511, 100, 0, 0},
        {"x=511 sees x=0", 511, 100, 0, 100, 0, 512},
        {"y=0 sees y=511", 100, 0, 100, 511, 2, 0},
        {"y=511 sees y=0", 100, 511, 100, 0, 2, 512},
    };
    voxel_map map;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty map, so that voxels from an earlier case cannot hide a face in
        // this one.
        ASSERT_EQ(map_create(&map, 512, 512, 64, nullptr, 0), 1);
        map_set(&map, c.x, c.y, 30, 0x446688);
        chunk_snapshot snap;
        chunk_snapshot_take(map, c.x / 16, c.y / 16, snap);
        // The control half: the face must appear while the neighbour is air. Otherwise its absence
        // below would prove nothing about the neighbour.
        for (bool greedy : {false, true}) {
            tesselator t;
            tesselator_create(t, false);
            greedy ? chunk_mesh_greedy(snap, t) : chunk_mesh_simple(snap, true, t);
            EXPECT_EQ(on_plane(quads_of(t), c.axis, c.plane).size(), 1u) << "face shown while the neighbour is air";
        }
        map_set(&map, c.nx, c.ny, 30, 0x446688);
        // The snapshot is taken again because the earlier one was filled before the neighbour was
        // set.
        chunk_snapshot_take(map, c.x / 16, c.y / 16, snap);
        for (bool greedy : {false, true}) {
            tesselator t;
            tesselator_create(t, false);
            greedy ? chunk_mesh_greedy(snap, t) : chunk_mesh_simple(snap, true, t);
            EXPECT_TRUE(on_plane(quads_of(t), c.axis, c.plane).empty());
        }
        map_free(&map);
    }
}

TEST(ChunkSimple, EntriesOutsideTheChunkVolumeAreIgnored) {
    fixture f;
    f.voxel(50, 52, 40, 0xFFFFFF);
    // The two stray entries are appended without solid bits and out of key order. Both meshers
    // must still return only the six faces of the real voxel.
    f.snap.blocks.push_back({map_key(50, 52, 200), 0xFFFFFF});  // z beyond the depth
    f.snap.blocks.push_back({map_key(10, 52, 40), 0xFFFFFF});   // another chunk's column
    EXPECT_EQ(f.simple(true).size(), 6u);
    EXPECT_EQ(f.greedy().size(), 6u);
    // Runs the tile code over the same stray entries; the pixels themselves are not checked.
    uint8_t tile[CHUNK_TILE_BYTES] = {};
    chunk_fill_tile(f.snap, tile);
}

// ---- greedy mesher --------------------------------------------------------------------

TEST(ChunkGreedy, RowOfThreeMergesAndAColourChangeSplits) {
    struct row_case {
        const char* name;
        uint32_t middle;
        size_t quads;
        size_t long_side;  // quads on the -y plane
    };
    // One colour gives a single box of six quads. The other middle differs by one in blue, which
    // is enough to stop merging: the four long sides fall into three quads each and the two ends
    // stay single, 4 x 3 + 2 = 14. The faces between the voxels stay hidden in both cases.
    const row_case cases[] = {{"one colour", 0x336699, 6, 1}, {"different middle", 0x336698, 14, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f;
        f.voxel(50, 52, 40, 0x336699);
        f.voxel(51, 52, 40, c.middle);
        f.voxel(52, 52, 40, 0x336699);
        int top = 0;
        auto qs = f.greedy(&top);
        EXPECT_EQ(qs.size(), c.quads);
        EXPECT_EQ(top, 24);
        auto ny = on_plane(qs, 2, 52);
        ASSERT_EQ(ny.size(), c.long_side);
        EXPECT_EQ(on_plane(qs, 2, 53).size(), c.long_side);
        EXPECT_EQ(on_plane(qs, 1, 24).size(), c.long_side);
        EXPECT_EQ(on_plane(qs, 1, 23).size(), c.long_side);
        // The ends of the row lie at x = 50 and x = 53 and are one voxel wide, so the middle
        // colour cannot split them.
        EXPECT_EQ(on_plane(qs, 0, 50).size(), 1u);
        EXPECT_EQ(on_plane(qs, 0, 53).size(), 1u);
        if (c.long_side == 1) {
            // The merged -y quad keeps the face's corner order over the whole extent.
            const int16_t expect[12] = {50, 23, 52, 50, 24, 52, 53, 24, 52, 53, 23, 52};
            EXPECT_EQ(std::memcmp(ny[0].v, expect, sizeof expect), 0);
            // The greedy mesher uses the same 7/8 shade for -y, cut per channel: 0x33 is 51, and
            // 51 x 7 / 8 gives 44.
            EXPECT_EQ(ny[0].c[0], rgb(0x33 * 7 / 8, 0x66 * 7 / 8, 0x99 * 7 / 8));
        }
    }
}

TEST(ChunkGreedy, LShapesGrowUpwardsFirstOnSidesAndAlongXFirstOnTop) {
    {
        // Chunk (0, 0) starts at the map's origin, so map and chunk coordinates are the same
        // numbers here.
        fixture f(0, 0);
        f.voxel(5, 6, 40, 0x808080);
        f.voxel(6, 6, 40, 0x808080);
        f.voxel(5, 6, 39, 0x808080);
        auto ny = on_plane(f.greedy(), 2, 6);
        ASSERT_EQ(ny.size(), 2u);
        // The voxels at x = 5 fill heights 23 to 25 and the one at x = 6 fills 23 to 24. Growing
        // upwards first takes the full column at x = 5 and leaves a single face at x = 6; growing
        // along x first would have produced a 2 x 1 strip below instead.
        EXPECT_EQ(box(ny[0]), (std::array<int, 6>{5, 23, 6, 6, 25, 6}));
        EXPECT_EQ(box(ny[1]), (std::array<int, 6>{6, 23, 6, 7, 24, 6}));
    }
    {
        fixture f(0, 0);
        f.voxel(5, 6, 40, 0x808080);
        f.voxel(6, 6, 40, 0x808080);
        f.voxel(5, 7, 40, 0x808080);
        auto tops = on_plane(f.greedy(), 1, 24);
        ASSERT_EQ(tops.size(), 2u);
        // On top the first rectangle runs along x, from 5 to 7 in row y = 6, and the voxel at (5,
        // 7) is left as a quad of its own.
        EXPECT_EQ(box(tops[0]), (std::array<int, 6>{5, 24, 6, 7, 24, 7}));
        EXPECT_EQ(box(tops[1]), (std::array<int, 6>{5, 24, 7, 6, 24, 8}));
    }
}

TEST(ChunkGreedy, UncolouredVoxelIsBlackAndTopCountsBuriedVoxels) {
    fixture f;
    f.solid(50, 52, 20);  // solid without an entry
    int top = 0;
    auto qs = f.greedy(&top);
    ASSERT_EQ(qs.size(), 6u);
    // The greedy mesher finds faces from the solid bits, so a voxel without a colour entry still
    // gets all six, in black.
    for (const quad& q : qs)
        EXPECT_EQ(q.c[0], rgb(0, 0, 0));
    // The top also comes from the solid bits: 64 - 20 = 44.
    EXPECT_EQ(top, 44);
    EXPECT_TRUE(f.simple(false).empty());  // the simple mesher draws entries only
}

TEST(ChunkMeshers, RowAcrossAChunkBorderIsSplitWithoutTheInnerFace) {
    voxel_map map;
    ASSERT_EQ(map_create(&map, 512, 512, 64, nullptr, 0), 1);
    // Columns 13 to 15 belong to chunk 0 and 16 to 18 to chunk 1, three voxels on each side of the
    // border at x = 16.
    for (int x = 13; x <= 18; x++)
        map_set(&map, x, 40, 30, 0x5A5A5A);
    // Mode 0 is the simple mesher, mode 1 the simple mesher with occlusion and mode 2 the greedy
    // one.
    for (int mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        int minus_y_faces[2] = {0, 0};
        for (int cx = 0; cx <= 1; cx++) {
            chunk_snapshot snap;
            chunk_snapshot_take(map, cx, 2, snap);
            tesselator t;
            tesselator_create(t, false);
            mode == 2 ? chunk_mesh_greedy(snap, t) : chunk_mesh_simple(snap, mode == 1, t);
            auto qs = quads_of(t);
            // Voxels 15 and 16 touch at x = 16, so each chunk has to see the other's voxel through
            // the snapshot's margin to leave this face out.
            EXPECT_TRUE(on_plane(qs, 0, 16).empty()) << "face between the two chunks";
            for (const quad& q : on_plane(qs, 2, 40)) {
                auto b = box(q);
                // A merged quad must end at its own chunk's border. If it ran on into the
                // neighbour, both chunks would draw the same faces.
                EXPECT_GE(b[0], cx * 16);
                EXPECT_LE(b[3], cx * 16 + 16);
                minus_y_faces[cx]++;
            }
        }
        // Greedy merges each half into one quad, giving two for the whole row of six. The simple
        // mesher emits one per voxel.
        if (mode == 2) {
            EXPECT_EQ(minus_y_faces[0], 1);
            EXPECT_EQ(minus_y_faces[1], 1);
        } else {
            EXPECT_EQ(minus_y_faces[0], 3);
            EXPECT_EQ(minus_y_faces[1], 3);
        }
    }
    map_free(&map);
}

// ---- tiles ---------------------------------------------------------------------------

TEST(ChunkTile, TopmostColourAndGridLines) {
    voxel_map map;
    ASSERT_EQ(map_create(&map, 512, 512, 64, nullptr, 0), 1);
    map_set(&map, 65, 70, 50, 0x102030);
    map_set(&map, 65, 70, 49, 0xA0B0C0);  // above the first: the pixel shows it
    map_set(&map, 64, 70, 40, 0x102030);  // on a grid line
    chunk_snapshot snap;
    chunk_snapshot_take(map, 4, 4, snap);
    uint8_t tile[CHUNK_TILE_BYTES] = {};
    chunk_fill_tile(snap, tile);
    // The tile is 16 x 16 pixels of four bytes, row by row along y, and its origin is the chunk's
    // corner at map (64, 64).
    auto pixel = [&](int x, int y) {
        const uint8_t* p = tile + 4 * ((x - 64) + 16 * (y - 64));
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(65, 70), (std::array<int, 4>{0xA0, 0xB0, 0xC0, 255}));
    // The grid line wins over the voxel colour set in this column.
    EXPECT_EQ(pixel(64, 70), (std::array<int, 4>{255, 255, 255, 255}));
    // No voxel was set here; the pixel is white because y = 64 is a grid line as well.
    EXPECT_EQ(pixel(70, 64), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(70, 70), (std::array<int, 4>{0x67, 0x40, 0x28, 255}));  // the floor
    map_free(&map);
}

// ---- dirty marking, rebuild order, result selection ------------------------------------

TEST(ChunkDirty, ColumnChangesMarkTheChunksThatSeeThem) {
    using P = std::pair<int, int>;
    struct dirty_case {
        int x, y;
        bool ao;
        std::set<P> expect;
    };
    // A column on a chunk's border is also seen by the chunk across it. Column 16 is the first of
    // chunk 1 and so marks chunk 0 too, while 100 is inside chunk 6 (96 to 111) and marks only
    // that one. With occlusion, a column at a chunk corner marks the diagonal chunk as well,
    // unless one of the marks wrapped round the map.
    const dirty_case cases[] = {
        {100, 100, false, {{6, 6}}},
        {16, 100, false, {{1, 6}, {0, 6}}},
        {15, 100, false, {{0, 6}, {1, 6}}},
        {16, 16, false, {{1, 1}, {0, 1}, {1, 0}}},
        {16, 16, true, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {31, 31, true, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
        {0, 100, true, {{0, 6}, {31, 6}}},
        {511, 100, false, {{31, 6}, {0, 6}}},
        {100, 0, false, {{6, 0}, {6, 31}}},
        {100, 511, false, {{6, 31}, {6, 0}}},
        // Wrap-around marks never take part in the diagonal rule.
        {0, 0, true, {{0, 0}, {31, 0}, {0, 31}}},
        {0, 16, true, {{0, 1}, {31, 1}, {0, 0}}},
        {511, 511, true, {{31, 31}, {0, 31}, {31, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " ao " << c.ao);
        int tx[5], ty[5];
        int n = chunk_dirty_targets(c.x, c.y, c.ao, tx, ty);
        std::set<P> got;
        for (int i = 0; i < n; i++)
            got.insert({tx[i], ty[i]});
        EXPECT_EQ(got, c.expect);
        // Comparing the raw count with the set's size shows that no chunk was returned twice,
        // which the set alone would conceal.
        EXPECT_EQ(static_cast<size_t>(n), c.expect.size());
        // The chunk that holds the column has to come first.
        EXPECT_EQ(P(tx[0], ty[0]), P(c.x / 16, c.y / 16));
    }
}

TEST(ChunkDirty, QueueingMovesEachMarkedChunkOnceAndEmptiesTheSet) {
    ASSERT_TRUE(channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY));
    ht_create(dirty_chunks, 64);
    // With occlusion on, the corner column (16, 16) below must mark four chunks, the diagonal one
    // included, and each queued job must carry the setting.
    settings.ambient_occlusion = 1;
    settings.greedy_meshing = 0;
    chunk_marking_occlusion = true;
    chunk_mark_dirty(16, 16);
    chunk_mark_dirty(17, 17);  // (1, 1) again
    chunk_mark_dirty(-1, 5);   // outside: ignored
    chunk_queue_dirty();
    // Queueing must leave the table empty and back at its smallest bucket count, so that nothing
    // is queued again by the next call.
    EXPECT_EQ(dirty_chunks.count, 0);
    EXPECT_EQ(dirty_chunks.bucket_count, HT_MIN_BUCKETS);
    std::set<std::pair<int, int>> got;
    chunk_job job;
    // Starting from 0 also requires the first serial to be above 0. Serials must rise strictly in
    // queue order, since chunk_take_results uses them to tell which mesh of a chunk is newer.
    uint64_t last_serial = 0;
    while (channel_try_take(chunk_queue, job)) {
        // Chunks are stored row by row, 32 to a row, so the job's target must agree with its x and
        // y.
        EXPECT_EQ(job.target, &chunks[static_cast<size_t>(job.y * 32 + job.x)]);
        EXPECT_EQ(job.ambient_occlusion, 1);
        EXPECT_GT(job.serial, last_serial);
        last_serial = job.serial;
        // insert reports false for a pair that is already present, so a chunk queued twice fails
        // here.
        EXPECT_TRUE(got.insert({job.x, job.y}).second);
    }
    EXPECT_EQ(got, (std::set<std::pair<int, int>>{{1, 1}, {0, 1}, {1, 0}, {0, 0}}));
    // The setting is global and would otherwise stay on for tests that run later in the same
    // process.
    settings.ambient_occlusion = 0;
}

TEST(ChunkRebuild, RingsFromTheCentreReplacePendingWork) {
    ASSERT_TRUE(channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY));
    channel_put(chunk_queue, chunk_job{7, 7, &chunks[7 * 32 + 7]});  // stale work is dropped
    chunk_rebuild_all();
    std::vector<chunk_job> jobs;
    chunk_job job;
    while (channel_try_take(chunk_queue, job))
        jobs.push_back(job);
    // 32 x 32 chunks. If the stale job for (7, 7) were still queued there would be 1025.
    ASSERT_EQ(jobs.size(), 1024u);
    std::set<std::pair<int, int>> last_ring, all;
    for (size_t i = 0; i < jobs.size(); i++) {
        all.insert({jobs[i].x, jobs[i].y});
        EXPECT_EQ(jobs[i].target, &chunks[static_cast<size_t>(jobs[i].y * 32 + jobs[i].x)]);
        // The edge ring of a 32 x 32 grid has 4 x 32 - 4 = 124 chunks, because each corner belongs
        // to two sides.
        if (i >= jobs.size() - 124) {
            last_ring.insert({jobs[i].x, jobs[i].y});
            EXPECT_TRUE(jobs[i].x == 0 || jobs[i].x == 31 || jobs[i].y == 0 || jobs[i].y == 31);
        }
    }
    EXPECT_EQ(last_ring.size(), 124u);  // the map's edge ring, last
    EXPECT_EQ(all.size(), 1024u);  // each chunk once
    // Ring 1, then ring 2 from its corner: rows (i, a), (i, b), inner columns (a, i), (b, i).
    const int order[10][2] = {{15, 15}, {15, 16}, {16, 15}, {16, 16}, {14, 14}, {14, 17}, {15, 14}, {15, 17}, {14, 15}, {17, 15}};
    // Ring 1 is the 2 x 2 block at 15 and 16, and ring 2 runs from 14 to 17. At i = 14, a corner,
    // only the pair (14, 14) and (14, 17) is queued. At i = 15 the pair (15, 14) and (15, 17) is
    // followed by (14, 15) and (17, 15). Queueing the second pair at the corners too would repeat
    // chunks.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(std::make_pair(jobs[i].x, jobs[i].y), std::make_pair(order[i][0], order[i][1])) << "job " << i;
}

TEST(ChunkResults, TheLatestQueuedMeshOfEachChunkWins) {
    ASSERT_TRUE(channel_create(chunk_results, CHUNK_QUEUE_CAPACITY));
    chunk* a = &chunks[0];
    chunk* b = &chunks[1];
    // The serial kept in a chunk is that of the mesh it shows: a accepts anything newer than 0,
    // and b already shows serial 10.
    a->serial = 0;
    b->serial = 10;
    auto put = [](chunk* c, uint64_t serial, int top) {
        chunk_result r;
        r.target = c;
        r.serial = serial;
        r.top = top;
        channel_put(chunk_results, std::move(r));
    };
    put(a, 5, 1);   // superseded by the next one for a
    put(a, 7, 2);
    put(b, 9, 3);   // older than what b already shows
    put(a, 6, 4);   // finished last, but queued before serial 7
    std::vector<chunk_result> batch;
    std::vector<size_t> newest;
    // The batch receives all waiting results, superseded ones included, and newest holds the
    // indices of those worth showing.
    chunk_take_results(batch, newest);
    ASSERT_EQ(batch.size(), 4u);
    // Only a has a winner. Its serial 7 beats 5 and also 6, although 6 arrived later; b's serial 9
    // is older than the 10 it shows.
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(batch[newest[0]].top, 2);
    // Taking the results also records the winning serial in the chunk and sets its updated flag,
    // while b is left as it was.
    EXPECT_EQ(a->serial, 7u);
    EXPECT_EQ(a->updated, 1);
    EXPECT_EQ(b->serial, 10u);
    EXPECT_EQ(channel_size(chunk_results), 0u);
    // With the channel empty, the second call must clear what the batch held from the first.
    chunk_take_results(batch, newest);
    EXPECT_TRUE(batch.empty());
}

TEST(ChunkWorkers, CountFollowsTheProcessors) {
    // Pairs of processor count and expected workers. The count is kept within 1 to 16, so zero and
    // negative inputs still give one worker.
    const int cases[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {15, 15}, {16, 16}, {17, 16}, {128, 16}, {0, 1}, {-3, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(chunk_worker_count(c[0]), c[1]) << c[0] << " processors";
}

// ---- snapshot region against the full copy ------------------------------------------------

TEST(ChunkSnapshot, MeshesOfAGeneratedMapMatchTheFullCopyByteForByte) {
    voxel_map map;
    ASSERT_TRUE(mapgen_generate(&map, 1234));
    // Some edits at chunk corners and map edges, where the margins matter.
    const int holes[][3] = {{0, 0, 40}, {511, 511, 50}, {15, 16, 45}, {16, 15, 45}, {255, 0, 44}, {0, 300, 46}};
    // Digs each column from its start depth down to z = 62 and leaves the lowest layer, 63,
    // untouched.
    for (const auto& h : holes)
        for (int z = h[2]; z < 63; z++)
            map_set_air(&map, h[0], h[1], z);
    // The generated colours vary per voxel, so few faces merge; coarse colours
    // make the greedy mesher grow large rectangles over the same geometry.
    struct palette_case {
        const char* name;
        // Applied to each colour with a bitwise and. 0xFFC0C0C0 keeps the top two bits of each
        // channel, which leaves four levels per channel and many equal neighbours.
        uint32_t mask;
    };
    chunk_copy full;
    chunk_snapshot snap;
    for (const palette_case pc : {palette_case{"generated colours", 0xFFFFFFFF}, palette_case{"coarse colours", 0xFFC0C0C0}}) {
        SCOPED_TRACE(pc.name);
        // Changes the map's entries in place, so the second palette works on the first one's
        // result. The first mask keeps every bit, so nothing is lost between the passes.
        for (map_chunk& mc : map.chunks)
            for (block_entry& e : mc.blocks)
                e.color &= pc.mask;
        size_t total_quads[3] = {0, 0, 0};
        for (int cy = 0; cy < CHUNK_GRID; cy++) {
            for (int cx = 0; cx < CHUNK_GRID; cx++) {
                // The full copy takes its position in map columns and the snapshot in chunk
                // numbers; both name the same chunk.
                map_copy_chunk(&map, &full, cx * 16, cy * 16);
                chunk_snapshot_take(map, cx, cy, snap);
                for (int mode = 0; mode < 3; mode++) {
                    tesselator want, got;
                    tesselator_create(want, false);
                    tesselator_create(got, false);
                    int want_top = mode == 2 ? reference::mesh_greedy(full, cx * 16, cy * 16, want)
                                             : reference::mesh_simple(full, mode == 1, want);
                    int got_top = mode == 2 ? chunk_mesh_greedy(snap, got) : chunk_mesh_simple(snap, mode == 1, got);
                    // The counts are compared first and with an assertion, because the byte
                    // comparisons below take their lengths from got and would read past a shorter
                    // want.
                    ASSERT_EQ(got.quad_count, want.quad_count) << "chunk " << cx << "," << cy << " mode " << mode;
                    // 24 bytes are the 12 two-byte coordinates of a quad, and the 16 further down
                    // are its four colours.
                    ASSERT_EQ(std::memcmp(got.vertices.data(), want.vertices.data(), 24 * size_t{got.quad_count}), 0)
                        << "chunk " << cx << "," << cy << " mode " << mode;
                    ASSERT_EQ(std::memcmp(got.colors.data(), want.colors.data(), 16 * size_t{got.quad_count}), 0)
                        << "chunk " << cx << "," << cy << " mode " << mode;
                    ASSERT_EQ(got_top, want_top);
                    total_quads[mode] += got.quad_count;
                }
            }
        }
        EXPECT_GT(total_quads[0], 100000u);  // the map is not trivially flat
        if (pc.mask != 0xFFFFFFFF) {
            // Guards the purpose of the second palette: greedy must emit under three quarters of
            // the simple mesher's quads, or large rectangles would hardly be tested.
            EXPECT_LT(total_quads[2], total_quads[0] * 3 / 4) << "coarse colours should merge well";
        }
    }
    map_copy_free(&full);
    map_free(&map);
}

// ---- arrangement for drawing ------------------------------------------------------------

namespace {

// Every unit face a set of quads covers, by (face, x, height, y of its voxel),
// with the four vertex colours it shows. Colours of a textured quad come from
// the atlas texel under the face.
using unit_faces = std::map<std::array<int, 4>, std::array<uint32_t, 4>>;

void add_unit_faces(unit_faces& out, const int16_t* v, const uint32_t* colors, const int16_t* tc,
                    const chunk_result* textured) {
    int f = chunk_quad_face(v);
    ASSERT_GE(f, 0);
    // The coordinates are wrapped in a quad only so that box can be reused; the colours stay zero
    // and are not read.
    std::array<int, 6> b = box(quad{{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]}, {}});
    int lo[3] = {b[0], b[1], b[2]}, hi[3] = {b[3], b[4], b[5]};
    // Faces 0 and 1 look along map y, which is scene axis 2, faces 2 and 3 along x, and faces 4
    // and 5 along height.
    int normal = f < 2 ? 2 : (f < 4 ? 0 : 1);
    if (f == 1 || f == 3 || f == 4)
        lo[normal]--;  // a +y, +x or top face lies on its voxel's far side
    // Gives the flat box a thickness of one voxel, so the loops below visit the voxels behind the
    // face. A top face at height 24 has lo moved to 23 and hi set to 24, which is voxel height 23.
    hi[normal] = lo[normal] + 1;
    // The start value lies above anything an int16 coordinate can hold, so the first vertex
    // replaces it.
    int s0 = 1 << 20, t0 = 1 << 20;  // half texels
    if (tc)
        for (int k = 0; k < 4; k++) {
            s0 = std::min<int>(s0, tc[2 * k]);
            t0 = std::min<int>(t0, tc[2 * k + 1]);
        }
    for (int x = lo[0]; x < hi[0]; x++)
        for (int h = lo[1]; h < hi[1]; h++)
            for (int y = lo[2]; y < hi[2]; y++) {
                std::array<uint32_t, 4> c;
                std::memcpy(c.data(), colors, 16);
                if (textured) {
                    // Texels run along the face's in-plane axes in scene order.
                    int along[3] = {x - lo[0], h - lo[1], y - lo[2]};
                    // Sides run along x (faces 0 and 1) or y (faces 2 and 3) with height as the
                    // second axis; top and bottom run along x and then y.
                    int u = f < 4 ? along[f < 2 ? 0 : 2] : along[0];
                    int w = f < 4 ? along[1] : along[2];
                    // Texture coordinates count in half texels, so halving the smallest one gives
                    // the texel at which the quad's area begins.
                    int sx = s0 / 2 + u;
                    int ty = t0 / 2 + w;
                    uint32_t texel;
                    std::memcpy(&texel, textured->atlas.data() + 4 * (static_cast<size_t>(ty) * textured->atlas_width + sx), 4);
                    // White vertices mean that the atlas supplies the colour, so the texel
                    // replaces all four. A quad with a coloured first vertex keeps its own vertex
                    // colours.
                    for (uint32_t& k : c)
                        k = colors[0] == 0xFFFFFFFFu ? texel : k;
                }
                // The key names one unit face, so a failed insertion means that two quads overlap.
                auto [it, fresh] = out.emplace(std::array<int, 4>{f, x, h, y}, c);
                EXPECT_TRUE(fresh) << "a unit face covered twice";
            }
}

// Every (range, section) holds the quads of that direction whose lowest
// corner lies in that section, and the section's box is the box around all
// their corners: a box too small would cull quads that show, one too large
// would keep sections that are hidden.
void expect_sections_hold_their_quads(const chunk_result& r, const chunk_snapshot& snap) {
    // The table holds start offsets with one extra entry at the end, so the last one must equal
    // the number of quads.
    ASSERT_EQ(r.section_ranges[CHUNK_RANGES * CHUNK_SECTIONS], r.mesh.quad_count);
    // Boxes worked out again from the vertices. A section without quads keeps its initial box, and
    // the result's box must then equal that too.
    chunk_section_bounds around{};
    for (int range = 0; range < CHUNK_RANGES; range++) {
        // A range begins where its first section begins, so the two tables must agree at every
        // multiple of CHUNK_SECTIONS.
        ASSERT_EQ(r.ranges[static_cast<size_t>(range)], r.section_ranges[static_cast<size_t>(range) * CHUNK_SECTIONS]);
        for (int sec = 0; sec < CHUNK_SECTIONS; sec++) {
            const size_t i = static_cast<size_t>(range) * CHUNK_SECTIONS + static_cast<size_t>(sec);
            ASSERT_LE(r.section_ranges[i], r.section_ranges[i + 1]);
            const chunk_box& b = r.section_bounds[static_cast<size_t>(sec)];
            for (uint32_t q = r.section_ranges[i]; q < r.section_ranges[i + 1]; q++) {
                const int16_t* v = r.mesh.vertices.data() + 12 * size_t{q};
                // The ranges go through the directions twice, first for textured quads and then
                // for coloured ones, so the remainder gives the direction.
                ASSERT_EQ(chunk_quad_face(v), range % CHUNK_FACES);
                ASSERT_EQ(chunk_quad_section(v, snap.x0, snap.y0), sec);
                // A section has one box for all directions, so it keeps growing across ranges and
                // can be compared only after both loops.
                chunk_box& want = around[static_cast<size_t>(sec)];
                for (int k = 0; k < 4; k++) {
                    // Vertices are in map coordinates and boxes are relative to the chunk. Height
                    // needs no offset because a chunk spans the full depth of the map.
                    const int at[3] = {v[3 * k] - snap.x0, v[3 * k + 1], v[3 * k + 2] - snap.y0};
                    for (int a = 0; a < 3; a++) {
                        ASSERT_GE(at[a], b.lo[a]) << "section " << sec;
                        ASSERT_LE(at[a], b.hi[a]) << "section " << sec;
                        want.lo[a] = static_cast<uint8_t>(std::min<int>(want.lo[a], at[a]));
                        want.hi[a] = static_cast<uint8_t>(std::max<int>(want.hi[a], at[a]));
                    }
                }
            }
        }
    }
    // The checks above show that no corner sticks out of its box; equality here shows that the box
    // is no larger than needed.
    for (int sec = 0; sec < CHUNK_SECTIONS; sec++) {
        const chunk_box& got = r.section_bounds[static_cast<size_t>(sec)];
        const chunk_box& want = around[static_cast<size_t>(sec)];
        EXPECT_EQ(std::memcmp(got.lo, want.lo, 3), 0) << "section " << sec;
        EXPECT_EQ(std::memcmp(got.hi, want.hi, 3), 0) << "section " << sec;
    }
}

// Reduces a mesh to its unit faces, so two meshes compare equal when they show the same surface in
// the same colours, however their rectangles were merged. Pass the textured result whenever the
// mesh takes colours from its atlas; without it the vertex colours count.
unit_faces faces_of(const tesselator& t, const chunk_result* textured = nullptr) {
    unit_faces out;
    for (uint32_t q = 0; q < t.quad_count; q++) {
        uint32_t c[4];
        std::memcpy(c, t.colors.data() + 16 * size_t{q}, 16);
        add_unit_faces(out, t.vertices.data() + 12 * size_t{q}, c,
                       textured ? textured->texcoords.data() + 8 * size_t{q} : nullptr, textured);
    }
    return out;
}

}  // namespace

// Both arrangements draw exactly the mesher's faces in the mesher's colours:
// by face they are the same quads grouped by direction (each direction's in
// their order); textured, every unit face keeps its four colours, merged
// rectangles only where those agree, and far fewer quads.
TEST(ChunkArrange, SameFacesGroupedByDirectionAndMergedByShape) {
    voxel_map map;
    ASSERT_TRUE(mapgen_generate(&map, 1234));
    // Greedy has no occlusion variant, so these three are all the combinations the meshers offer.
    struct Mode {
        bool greedy, ao;
    } modes[] = {{false, false}, {false, true}, {true, false}};
    // One chunk in the middle of the map, one elsewhere inside it and one at a map corner, where
    // the margins wrap round.
    const int spots[][2] = {{16, 16}, {5, 9}, {0, 31}};
    size_t meshed_total = 0, textured_total = 0;
    chunk_snapshot snap;
    for (const Mode m : modes)
        for (const auto& at : spots) {
            SCOPED_TRACE(std::string(m.greedy ? "greedy" : m.ao ? "simple with occlusion" : "simple") + " chunk " +
                         std::to_string(at[0]) + "," + std::to_string(at[1]));
            chunk_snapshot_take(map, at[0], at[1], snap);
            tesselator meshed;
            tesselator_create(meshed, false);
            if (m.greedy)
                chunk_mesh_greedy(snap, meshed);
            else
                chunk_mesh_simple(snap, m.ao, meshed);
            // Keeps the comparisons below from passing on a nearly empty chunk.
            ASSERT_GT(meshed.quad_count, 100u);

            chunk_result by_face;
            chunk_arrange_by_face(meshed, snap.x0, snap.y0, by_face);
            ASSERT_EQ(by_face.mesh.quad_count, meshed.quad_count);
            // The first CHUNK_FACES ranges are the textured ones. Arranging by face makes no
            // textured quads, so the coloured ranges must start at 0.
            EXPECT_EQ(by_face.ranges[CHUNK_FACES], 0u) << "no textured group";
            EXPECT_EQ(by_face.ranges[CHUNK_RANGES], meshed.quad_count);
            std::vector<quad> want = quads_of(meshed), got = quads_of(by_face.mesh);
            for (int f = 0; f < CHUNK_FACES; f++) {
                // Each direction's quads, by section, and within a section in the order they came.
                std::vector<quad> of_face;
                // Builds the expected order by scanning the mesh once per section, which keeps the
                // mesher's order inside each one.
                for (int sec = 0; sec < CHUNK_SECTIONS; sec++)
                    for (const quad& q : want)
                        if (chunk_quad_face(q.v) == f && chunk_quad_section(q.v, snap.x0, snap.y0) == sec)
                            of_face.push_back(q);
                // Offset by CHUNK_FACES to skip the empty textured ranges.
                uint32_t first = by_face.ranges[CHUNK_FACES + f], end = by_face.ranges[CHUNK_FACES + f + 1];
                ASSERT_EQ(end - first, of_face.size()) << "face " << f;
                for (size_t i = 0; i < of_face.size(); i++)
                    ASSERT_EQ(std::memcmp(&got[first + i], &of_face[i], sizeof(quad)), 0) << "face " << f << " quad " << i;
            }
            expect_sections_hold_their_quads(by_face, snap);

            chunk_result textured;
            chunk_arrange_textured(meshed, snap.x0, snap.y0, textured);
            expect_sections_hold_their_quads(textured, snap);
            // Two texture coordinates for each of a quad's four vertices.
            ASSERT_EQ(textured.texcoords.size(), 8 * size_t{textured.mesh.quad_count});
            ASSERT_EQ(textured.atlas.size(), 4 * size_t(textured.atlas_width) * size_t(textured.atlas_height));
            // Merging changes the quads themselves, so they cannot be compared one by one as
            // above; the unit faces they cover can.
            EXPECT_EQ(faces_of(textured.mesh, &textured), faces_of(meshed));
            for (int r = 0; r < CHUNK_RANGES; r++)
                for (uint32_t q = textured.ranges[r]; q < textured.ranges[r + 1]; q++) {
                    ASSERT_EQ(chunk_quad_face(textured.mesh.vertices.data() + 12 * size_t{q}), r % CHUNK_FACES);
                    uint32_t c0;
                    std::memcpy(&c0, textured.mesh.colors.data() + 16 * size_t{q}, 4);
                    ASSERT_EQ(c0 == 0xFFFFFFFFu, r < CHUNK_FACES) << "textured quads are white, the others coloured";
                }
            if (!m.ao) {
                // Without occlusion a face has the same colour at all four vertices, so one texel
                // can hold it and the coloured ranges stay empty.
                EXPECT_EQ(textured.ranges[CHUNK_FACES], textured.ranges[CHUNK_RANGES]) << "uniform faces all textured";
            }
            if (!m.greedy) {
                // Straight from the snapshot: byte for byte the same result.
                chunk_result direct;
                // Must match meshing with the simple mesher and then arranging, including the
                // order of quads and the layout of the atlas. It has no greedy form, hence the
                // condition above.
                int top = chunk_build_textured(snap, m.ao, direct);
                tesselator again;
                tesselator_create(again, false);
                EXPECT_EQ(top, chunk_mesh_simple(snap, m.ao, again));
                EXPECT_EQ(direct.ranges, textured.ranges);
                EXPECT_EQ(direct.mesh.vertices, textured.mesh.vertices);
                EXPECT_EQ(direct.mesh.colors, textured.mesh.colors);
                EXPECT_EQ(direct.texcoords, textured.texcoords);
                EXPECT_EQ(direct.atlas, textured.atlas);
                EXPECT_EQ(direct.atlas_height, textured.atlas_height);
                tesselator_free(again);
            }
            meshed_total += meshed.quad_count;
            textured_total += textured.mesh.quad_count;
        }
    // The bound applies to the sum over all modes and spots, so a single chunk that merges badly
    // does not fail the test.
    EXPECT_LT(textured_total, meshed_total * 2 / 3);
}

// The solid boxes of a chunk cover exactly its solid voxels, each box inside
// the section it names (a box that reached into air would hide what shows),
// and they are the boxes that merging voxel by voxel makes.
TEST(ChunkSolids, BoxesCoverExactlyTheSolidVoxelsSectionBySection) {
    voxel_map map;
    ASSERT_TRUE(mapgen_generate(&map, 1234));
    // A cave, an overhang and a lone pillar in chunk (3, 4), so that runs of
    // every shape occur, beside plain terrain and the map's edge chunks.
    for (int z = 30; z < 40; z++)
        for (int x = 50; x < 58; x++)
            map_set_air(&map, x, 70, z);
    map_set(&map, 60, 66, 5, 0x808080);
    const int spots[][2] = {{3, 4}, {16, 16}, {0, 31}, {31, 0}};
    chunk_snapshot snap;
    std::vector<chunk_solid> solids;
    for (const auto& at : spots) {
        SCOPED_TRACE(std::to_string(at[0]) + "," + std::to_string(at[1]));
        chunk_snapshot_take(map, at[0], at[1], snap);
        chunk_solids(snap, solids);
        // The reference reads the map itself rather than the snapshot, so an error in the snapshot
        // would show up here too.
        const std::vector<chunk_solid> want = reference::solids(map, snap.x0, snap.y0);
        // The boxes must agree in number, order and extent, not only in the space they fill.
        ASSERT_EQ(solids.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_EQ(solids[i].section, want[i].section) << "box " << i;
            ASSERT_EQ(std::memcmp(solids[i].box.lo, want[i].box.lo, 3), 0) << "box " << i;
            ASSERT_EQ(std::memcmp(solids[i].box.hi, want[i].box.hi, 3), 0) << "box " << i;
        }
        // One counter per voxel of the chunk, indexed by y, then x, then height.
        std::vector<int> covered(16 * 16 * 64, 0);
        for (const chunk_solid& s : solids) {
            // A section is 8 x 8 x 8 voxels, and each layer of eight heights has four of them.
            // Section 13 gives layer 3, qy 0 and qx 1: x 8 to 15, y 0 to 7 and heights 24 to 31.
            const int layer = s.section / 4, qy = (s.section / 2) % 2, qx = s.section % 2;
            // An empty or reversed box would add nothing to the counters and go unnoticed below.
            // The upper bounds are exclusive.
            ASSERT_LT(s.box.lo[0], s.box.hi[0]);
            ASSERT_LT(s.box.lo[1], s.box.hi[1]);
            ASSERT_LT(s.box.lo[2], s.box.hi[2]);
            ASSERT_GE(s.box.lo[0], qx * 8);
            ASSERT_LE(s.box.hi[0], qx * 8 + 8);
            // Box axis 1 is height and axis 2 is map y, as in the meshes, so the y half is checked
            // against index 2.
            ASSERT_GE(s.box.lo[2], qy * 8);
            ASSERT_LE(s.box.hi[2], qy * 8 + 8);
            ASSERT_GE(s.box.lo[1], layer * 8);
            ASSERT_LE(s.box.hi[1], layer * 8 + 8);
            for (int y = s.box.lo[2]; y < s.box.hi[2]; y++)
                for (int x = s.box.lo[0]; x < s.box.hi[0]; x++)
                    for (int h = s.box.lo[1]; h < s.box.hi[1]; h++)
                        covered[(y * 16 + x) * 64 + h]++;
        }
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                for (int h = 0; h < 64; h++) {
                    // Height h in the chunk is map layer 63 - h, so height 0 is the lowest layer.
                    // Comparing in both directions catches a solid voxel left out as well as a box
                    // that reaches into air.
                    const bool solid = map_is_solid(&map, snap.x0 + x, snap.y0 + y, 63 - h);
                    ASSERT_EQ(covered[(y * 16 + x) * 64 + h] > 0, solid) << x << "," << y << " height " << h;
                }
    }
    map_free(&map);
}
