// The CPU side of the mesh builder and of draw_list: growth, pushes, cube
// faces, buffer layout and mode selection (the GL side runs headless).
#include "view/tesselator.h"

#include <gtest/gtest.h>

#include <cstring>

// Checks the array sizes and byte layouts that mesh data has to follow before it is drawn. In the
// mesh tests a mesh is created, optionally switched to float vertices, filled by pushes and then
// read straight from its arrays, where every quad owns a fixed block of four corners. The draw
// list tests pass plain values to functions that work out offsets, decide whether storage must
// grow and choose between buffers and display lists. Each test builds its own data, so the order
// in which they run does not matter.
TEST(Tesselator, CreateAllocatesTheInitialArrays) {
    struct create_case {
        bool normals;
        size_t normal_bytes;
    };
    for (const create_case c : {create_case{false, 0}, create_case{true, 1536}}) {
        tesselator t;
        tesselator_create(t, c.normals);
        EXPECT_EQ(t.quad_count, 0u);
        EXPECT_EQ(t.quad_capacity, 128u);
        EXPECT_EQ(t.vertex_type, TESSELATOR_VERTEX_I16);
        // 128 quads of 4 corners with 3 coordinates make 1536 values, or 3072 bytes at 16 bits.
        // Colours take 4 bytes a corner (2048) and normals 3 (1536).
        EXPECT_EQ(t.vertices.size() * sizeof(int16_t), 3072u);
        EXPECT_EQ(t.colors.size(), 2048u);
        EXPECT_EQ(t.normals.size(), c.normal_bytes);
        EXPECT_EQ(t.has_normals, c.normals ? 1 : 0);
    }
}

TEST(Tesselator, The129thQuadDoublesAndKeepsTheFirst128) {
    tesselator t;
    tesselator_create(t, true);
    // Every quad gets its own values, so a block lost or shifted by the reallocation shows up. All
    // stay in range: the colour byte reaches 128, the normal runs from -64 to 64 and the last
    // coordinate is 128 * 12 + 11 = 1547.
    for (int i = 0; i < 129; i++) {
        t.color = tesselator_rgba(static_cast<uint8_t>(i), 2, 3, 4);
        t.normal[0] = static_cast<int8_t>(i - 64);
        int16_t q[12];
        for (int k = 0; k < 12; k++)
            q[k] = static_cast<int16_t>(i * 12 + k);
        // Colour and normal are read from the mesh at the time of the push, so both must be set
        // before it.
        tesselator_push_quad_i16(t, q);
    }
    EXPECT_EQ(t.quad_count, 129u);
    EXPECT_EQ(t.quad_capacity, 256u);
    EXPECT_EQ(t.vertices.size(), 256u * 12);
    EXPECT_EQ(t.colors.size(), 256u * 16);
    EXPECT_EQ(t.normals.size(), 256u * 12);
    for (int i = 0; i < 129; i++) {
        for (int k = 0; k < 12; k++)
            ASSERT_EQ(t.vertices[static_cast<size_t>(i * 12 + k)], i * 12 + k);
        // The one colour and normal set before a push are repeated for all four corners, 4 and 3
        // bytes apart.
        for (int v = 0; v < 4; v++) {
            const uint8_t* c = &t.colors[static_cast<size_t>(i * 16 + v * 4)];
            ASSERT_EQ(c[0], i);
            ASSERT_EQ(c[1], 2);
            ASSERT_EQ(c[2], 3);
            ASSERT_EQ(c[3], 4);
            ASSERT_EQ(t.normals[static_cast<size_t>(i * 12 + v * 3)], i - 64);
        }
    }
}

TEST(Tesselator, PerVertexColoursAndFloatQuads) {
    tesselator t;
    tesselator_create(t, false);
    const int16_t q[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint32_t colors[4] = {tesselator_rgba(1, 2, 3), tesselator_rgba(4, 5, 6), tesselator_rgba(7, 8, 9),
                                tesselator_rgba(10, 11, 12, 13)};
    tesselator_push_quad_i16_colors(t, q, colors);
    ASSERT_EQ(t.quad_count, 1u);
    // The three-argument tesselator_rgba gives an alpha of 255; only the last corner passes its
    // own, 13.
    const uint8_t want[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 13};
    EXPECT_EQ(std::memcmp(t.colors.data(), want, 16), 0);
    EXPECT_EQ(std::memcmp(t.vertices.data(), q, sizeof q), 0);

    // The vertex type is chosen after creation, before the first push.
    tesselator f;
    tesselator_create(f, false);
    f.vertex_type = TESSELATOR_VERTEX_F32;
    const float fq[12] = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11.25f};
    tesselator_push_quad_f32(f, fq);
    // Floats double the vertex storage for the same 128 quads: 1536 values * 4 bytes = 6144.
    EXPECT_EQ(f.vertices_f32.size() * sizeof(float), 6144u);
    EXPECT_EQ(std::memcmp(f.vertices_f32.data(), fq, sizeof fq), 0);
    tesselator_free(f);
    EXPECT_EQ(f.quad_capacity, 0u);
    EXPECT_TRUE(f.colors.empty());
}

TEST(Tesselator, CubeFacesInCornerOrderWindingOutwards) {
    // Corners of a unit cube, four per face. The test scales them by the size 2 and adds the
    // origin (10, 20, 30), so corner (1, 1, 0) must come out as (12, 22, 30).
    const float expect[6][12] = {
        {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0},
        {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1},
        {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1},
        {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0},
        {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0},
        {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
    };
    const float outward[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // Runs one step past both ends of the valid range 0 to 5 to reach the fallback.
    for (int face = -1; face <= 6; face++) {
        SCOPED_TRACE(face);
        int as = face < 0 || face > 5 ? 0 : face;  // unknown faces draw as face 0
        tesselator t;
        tesselator_create(t, false);
        t.vertex_type = TESSELATOR_VERTEX_F32;
        t.color = tesselator_rgba(9, 8, 7, 6);
        tesselator_push_cube_face(t, face, 10, 20, 30, 2);
        ASSERT_EQ(t.quad_count, 1u);
        const float* v = t.vertices_f32.data();
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(v[i], (i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 30) + 2 * expect[as][i]);
        // Counter-clockwise seen from outside: the corner normal points outwards.
        float e1[3], e2[3];
        // Edges from corner 0 to corners 1 and 2; their cross product gives the side the winding
        // faces.
        for (int a = 0; a < 3; a++) {
            e1[a] = v[3 + a] - v[a];
            e2[a] = v[6 + a] - v[a];
        }
        // For face 0 the edges are (0, 0, 2) and (0, 2, 2), so n is (-4, 0, 0) and its product
        // with the outward direction (-1, 0, 0) is 4. A reversed winding would give -4.
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        EXPECT_GT(n[0] * outward[as][0] + n[1] * outward[as][1] + n[2] * outward[as][2], 0);
        EXPECT_EQ(t.colors[0], 9);
        EXPECT_EQ(t.colors[15], 6);
    }
}

TEST(DrawList, LayoutPacksColoursAndNormalsAfterTheCurrentVertices) {
    struct layout_case {
        int32_t n;
        int type;
        bool colors, normals;
        size_t vertex_size, color_offset, normal_offset, total;
    };
    // Offsets are in bytes and follow from n. The float case with everything has 10 * 12 = 120
    // bytes of vertices, 10 * 4 of colours up to 160 and 10 * 3 of normals up to 190. An array
    // left out takes no room, so its offset equals that of whatever follows.
    const layout_case cases[] = {
        {100, TESSELATOR_VERTEX_I16, true, false, 6, 600, 1000, 1000},
        {40, TESSELATOR_VERTEX_I16, true, false, 6, 240, 400, 400},  // smaller re-upload: colours at the new n
        {10, TESSELATOR_VERTEX_F32, true, true, 12, 120, 160, 190},
        {10, TESSELATOR_POINTS_F32, false, true, 12, 120, 120, 150},
        {0, TESSELATOR_VERTEX_I16, true, true, 6, 0, 0, 0},
    };
    for (const auto& c : cases) {
        draw_list_layout l = draw_list_layout_for(c.n, c.type, c.colors, c.normals);
        EXPECT_EQ(l.vertex_size, c.vertex_size);
        EXPECT_EQ(l.color_offset, c.color_offset);
        EXPECT_EQ(l.normal_offset, c.normal_offset);
        EXPECT_EQ(l.total, c.total);
    }
    // A split textured mesh keeps colours only from the split on and texture
    // coordinates only before it: 6 + 4 bytes a vertex, wherever the split lies.
    struct split_case {
        int32_t n, split;
        size_t color_offset, texcoord_offset, total;
        int32_t colored_from, textured_to;
    };
    // With 100 vertices split at 60, colours cover the last 40 (160 bytes from 600) and texture
    // coordinates the first 60 (240 bytes from 760), which ends at 1000.
    const split_case splits[] = {
        {100, 60, 600, 760, 1000, 60, 60},
        {100, 100, 600, 600, 1000, 100, 100},   // all textured: no colours kept
        {100, 0, 600, 1000, 1400, 0, 100},      // no split: both arrays whole
        {100, 150, 600, 600, 1000, 100, 100},   // a split past the end is the end
    };
    for (const auto& c : splits) {
        draw_list_layout l = draw_list_layout_for(c.n, TESSELATOR_VERTEX_I16, true, false, true, c.split);
        EXPECT_EQ(l.color_offset, c.color_offset) << c.split;
        EXPECT_EQ(l.texcoord_offset, c.texcoord_offset) << c.split;
        EXPECT_EQ(l.total, c.total) << c.split;
        EXPECT_EQ(l.colored_from, c.colored_from) << c.split;
        EXPECT_EQ(l.textured_to, c.textured_to) << c.split;
    }
    // Without texture coordinates a split is only the display lists' concern.
    EXPECT_EQ(draw_list_layout_for(100, TESSELATOR_VERTEX_I16, true, false, false, 60).total, 1000u);
    // The first argument is the size already held, the second the size wanted. Storage is replaced
    // only when it is too small, so an equal or smaller upload reuses it.
    EXPECT_TRUE(draw_list_needs_storage(0, 4));
    EXPECT_TRUE(draw_list_needs_storage(100, 101));
    EXPECT_FALSE(draw_list_needs_storage(100, 100));
    EXPECT_FALSE(draw_list_needs_storage(100, 40));
}

TEST(DrawList, ModeFollowsTheVersionUnlessDisplayListsAreForced) {
    struct version_case {
        const char* text;
        int major;
    };
    // Only a leading number counts, and all its digits: "10.0" is 10, not 1. Null, empty text and
    // text that starts with a word fall back to 1, which selects display lists.
    const version_case versions[] = {{"4.5 (Compatibility Profile) Mesa 23.2", 4}, {"1.4", 1}, {"2.1 Mesa", 2},
                                     {"10.0", 10}, {"", 1}, {nullptr, 1}, {"OpenGL ES 3.0", 1}};
    for (const auto& v : versions)
        EXPECT_EQ(draw_list_parse_major(v.text), v.major) << (v.text ? v.text : "(null)");
    // Buffers need major version 2 or higher, and the force flag overrides even a version that has
    // them.
    EXPECT_TRUE(draw_list_mode_buffers(2, false));
    EXPECT_TRUE(draw_list_mode_buffers(4, false));
    EXPECT_FALSE(draw_list_mode_buffers(4, true));
    EXPECT_FALSE(draw_list_mode_buffers(1, false));
}
