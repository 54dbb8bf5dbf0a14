// World rendering without a window: chunk culling (distance cut, frustum with
// each chunk's top, the margin that repeats the map across its edges), the
// nearest-first order, the sun-shadow light of models, the camera-in-a-block
// test, the clear colour and the in-game offline keys.
#include "view/render.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"
#include "view/light.h"

#include "view/camera.h"
#include "view/chunk.h"
#include "screens/ingame.h"
#include "world/map.h"
#include "core/matrix.h"
#include "world/player.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float RD = 128.0f;

void frustum_everything() {
    for (glm::vec4& p : frustum_planes)
        p = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

void frustum_looking(glm::vec3 eye, float yaw, float pitch) {
    matrix_perspective(matrix_projection, 70.0f * 3.14159265f / 180.0f, 800.0f / 600.0f, CAMERA_NEAR, RD + 64.0f);
    matrix_identity(matrix_view);
    matrix_lookat(matrix_view, eye, eye + camera_direction(yaw, pitch), glm::vec3(0.0f, 1.0f, 0.0f));
    frustum_update();
}

void set_all_tops(int top) {
    for (chunk& c : chunks)
        c.top = top;
    for (int y = 0; y < CHUNK_GRID; y++)
        for (int x = 0; x < CHUNK_GRID; x++) {
            chunks[static_cast<size_t>(y) * CHUNK_GRID + static_cast<size_t>(x)].x = x;
            chunks[static_cast<size_t>(y) * CHUNK_GRID + static_cast<size_t>(x)].y = y;
        }
}

const render_visible* find(const std::vector<render_visible>& list, int cx, int cy, int tx, int tz) {
    for (const render_visible& e : list)
        if (e.target->x == cx && e.target->y == cy && e.tile_x == tx && e.tile_z == tz)
            return &e;
    return nullptr;
}

TEST(RenderCull, MarginFollowsTheRenderDistance) {
    EXPECT_EQ(render_chunk_margin(128.0f), 9);
    EXPECT_EQ(render_chunk_margin(0.0f), 1);
    EXPECT_EQ(render_chunk_margin(17.0f), 3);  // (17 + 15) / 16 + 1 exactly
}

// The cut may only drop what the fog hides completely: the texture fog's
// gradient blends up to a quarter block past the distance, the smooth fog's
// light cone reaches 512 tan(cut-off) from the camera at the bottom of the map.
TEST(RenderCull, FogReachCoversWhatEachTechniqueStillShows) {
    EXPECT_GE(render_fog_reach(RD, false), RD + 0.25f);
    EXPECT_GE(render_fog_reach(RD, true), 512.0f * std::tan(RENDER_SPOT_CUTOFF * 3.14159265f / 180.0f));
}

// Chunk (20, 20) covers x and z 320 to 336; the camera is put at a given
// horizontal offset from its centre with every plane of the frustum letting
// it through. The cut measures to the chunk's nearest point.
TEST(RenderCull, DistanceCutAtTheChunksNearestPoint) {
    const float texture_reach = render_fog_reach(RD, false), smooth_reach = render_fog_reach(RD, true);
    struct Case {
        float dx, dz;
        bool smooth;
        bool drawn;
    } cases[] = {
        {8.0f + texture_reach, 0.0f, false, true},          {8.1f + texture_reach, 0.0f, false, false},
        {0.0f, -8.0f - texture_reach, false, true},         {0.0f, 8.1f + texture_reach, false, false},
        {8.0f + smooth_reach, 0.0f, true, true},            {8.1f + smooth_reach, 0.0f, true, false},
        {98.0f, 98.0f, false, true},                        // 127.3 to the near corner
        {-100.0f, 100.0f, false, false},                    // 130.1 to the near corner
        {-100.0f, 100.0f, true, true},
        {0.0f, 0.0f, false, true},                          // inside it
    };
    set_all_tops(20);
    frustum_everything();
    std::vector<render_visible> list;
    for (const Case& c : cases) {
        render_cull_chunks(328.0f - c.dx, 328.0f - c.dz, RD, list, c.smooth);
        EXPECT_EQ(find(list, 20, 20, 0, 0) != nullptr, c.drawn)
            << "offset " << c.dx << ", " << c.dz << (c.smooth ? " smooth" : " texture");
    }
}

TEST(RenderCull, EveryEntryLiesWithinReachWhereItIsDrawn) {
    set_all_tops(20);
    frustum_everything();
    std::vector<render_visible> list;
    const float cams[][2] = {{256.0f, 256.0f}, {10.0f, 10.0f}, {505.0f, 3.0f}, {0.0f, 511.9f}};
    const float reach = render_fog_reach(RD, false);
    auto gap = [](float cam, int lo) { return std::max({0.0f, static_cast<float>(lo) - cam, cam - static_cast<float>(lo + 16)}); };
    for (const auto& cam : cams) {
        render_cull_chunks(cam[0], cam[1], RD, list);
        ASSERT_FALSE(list.empty());
        size_t seen = 0;
        for (const render_visible& e : list) {
            int x = (e.target->x + CHUNK_GRID * e.tile_x) * CHUNK_SIZE;
            int z = (e.target->y + CHUNK_GRID * e.tile_z) * CHUNK_SIZE;
            EXPECT_LE(std::hypot(gap(cam[0], x), gap(cam[1], z)), reach);
            seen++;
        }
        // Without the frustum the set is every candidate whose square comes
        // within reach, counted independently.
        size_t expected = 0;
        for (int d = -9; d <= 40; d++)
            for (int i = -9; i <= 40; i++) {
                float gx = gap(cam[0], i * 16), gz = gap(cam[1], d * 16);
                expected += gx * gx + gz * gz <= reach * reach;
            }
        EXPECT_EQ(seen, expected);
    }
}

// A direction is dropped only where the camera is behind every plane its
// faces can lie in. Chunk (2, 3) covers x 32 to 48 and z 48 to 64, top 20;
// shown one map width further along x, x 544 to 560.
TEST(RenderFaces, DirectionsFacingAwayAreSkipped) {
    chunk c;
    c.x = 2;
    c.y = 3;
    c.top = 20;
    enum : unsigned { NY = 1, PY = 2, NX = 4, PX = 8, TOP = 16, BOTTOM = 32 };
    struct Case {
        glm::vec3 eye;
        int tile_x;
        unsigned faces;
    } cases[] = {
        {{10.0f, 30.0f, 10.0f}, 0, NY | NX | TOP},                   // before both near sides, above
        {{100.0f, 30.0f, 100.0f}, 0, PY | PX | TOP},                 // past both far sides
        {{40.0f, 10.0f, 56.0f}, 0, NY | PY | NX | PX | TOP | BOTTOM}, // inside, below the top
        {{48.0f, 30.0f, 64.0f}, 0, PY | PX | TOP},                   // on the far corner
        {{32.0f, 30.0f, 48.0f}, 0, NY | NX | TOP},                   // on the near corner
        {{40.0f, 20.0f, 56.0f}, 0, NY | PY | NX | PX | TOP},         // level with the top
        {{40.0f, -1.0f, 56.0f}, 0, NY | PY | NX | PX | BOTTOM},      // under the map
        {{550.0f, 30.0f, 10.0f}, 1, NY | NX | PX | TOP},             // the shifted copy
        {{550.0f, 30.0f, 10.0f}, 0, NY | PX | TOP},                  // the copy in the grid
    };
    for (const Case& k : cases)
        EXPECT_EQ(render_facing_faces(c, k.tile_x, 0, k.eye), k.faces)
            << k.eye.x << "," << k.eye.y << "," << k.eye.z << " tile " << k.tile_x;
}

TEST(RenderFaces, RangesOfTheChosenDirectionsJoinWhereTheyMeet) {
    chunk_ranges r{};
    // Textured group: faces of 2, 0, 3, 1, 0, 4 quads; coloured group: 5 quads of -x.
    const uint32_t sizes[CHUNK_RANGES] = {2, 0, 3, 1, 0, 4, 0, 0, 5, 0, 0, 0};
    for (int i = 0; i < CHUNK_RANGES; i++)
        r[i + 1] = r[i] + sizes[i];
    int32_t out[2 * CHUNK_FACES];
    ASSERT_EQ(render_face_ranges(r, 0, 0x3F, out), 1);  // all of them: one draw
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 40);
    ASSERT_EQ(render_face_ranges(r, 0, 1 | 4 | 32, out), 2);  // -y and -x meet (+y is empty); bottom apart
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 24);
    EXPECT_EQ(out[3], 16);
    ASSERT_EQ(render_face_ranges(r, 0, 2 | 8, out), 1) << "the empty +y range joins nothing";  // +y, +x
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 4);
    ASSERT_EQ(render_face_ranges(r, 1, 4, out), 1);
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(render_face_ranges(r, 1, 0x3F & ~4u, out), 0);
}

TEST(RenderCull, FarColumnRepeatsAcrossTheEdge) {
    // Looking towards -x from (10, 40, 10): the world beyond x = 0 is column 31
    // (and its neighbours) shifted by one map width.
    set_all_tops(40);
    const glm::vec3 eye(10.0f, 40.0f, 10.0f);
    frustum_looking(eye, 4.712f, 1.75f);
    std::vector<render_visible> list;
    render_cull_chunks(eye.x, eye.z, RD, list);
    EXPECT_NE(find(list, 31, 0, -1, 0), nullptr);
    EXPECT_NE(find(list, 31, 31, -1, -1), nullptr);  // across the corner
    EXPECT_NE(find(list, 0, 0, 0, 0), nullptr);      // the camera's own chunk
    EXPECT_EQ(find(list, 31, 0, 0, 0), nullptr);     // the unshifted column is 494 blocks away
}

TEST(RenderCull, FrustumUsesEachChunksTop) {
    // Camera high above the map looking level along +x: a chunk 100 blocks
    // ahead is only in view when its top reaches up towards the eye.
    const glm::vec3 eye(256.0f, 120.0f, 264.0f);
    frustum_looking(eye, 1.5708f, 1.5708f);
    struct Case {
        int cx, cy, top;
        bool drawn;
    } cases[] = {
        {22, 16, 64, true},   // box up to 64: 30 degrees below the eye line, inside the 35 degree half angle
        {22, 16, 1, false},   // a flat chunk at the same place lies below the view
        {9, 16, 64, false},   // behind the camera
        {22, 16, 40, false},  // 80 below over 96 ahead: 40 degrees
    };
    std::vector<render_visible> list;
    for (const Case& c : cases) {
        set_all_tops(1);
        chunks[static_cast<size_t>(c.cy) * CHUNK_GRID + static_cast<size_t>(c.cx)].top = c.top;
        render_cull_chunks(eye.x, eye.z, RD, list);
        EXPECT_EQ(find(list, c.cx, c.cy, 0, 0) != nullptr, c.drawn) << c.cx << "," << c.cy << " top " << c.top;
    }
}

TEST(RenderCull, SortedNearestGridChunkFirst) {
    set_all_tops(40);
    const glm::vec3 eye(10.0f, 40.0f, 10.0f);
    frustum_looking(eye, 4.712f, 1.75f);
    std::vector<render_visible> list;
    render_cull_chunks(eye.x, eye.z, RD, list);
    render_sort_visible(list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().target->x, 0);
    EXPECT_EQ(list.front().target->y, 0);
    for (size_t i = 1; i < list.size(); i++)
        EXPECT_LE(list[i - 1].key, list[i].key);
    // The key is the grid chunk's own centre: a shifted copy sorts where the
    // original would, not where it is drawn.
    const render_visible* shifted = find(list, 31, 0, -1, 0);
    ASSERT_NE(shifted, nullptr);
    EXPECT_FLOAT_EQ(shifted->key, (504.0f - 10.0f) * (504.0f - 10.0f) + 4.0f);
}

// ---- sun light -------------------------------------------------------------------

struct SunMap : ::testing::Test {
    voxel_map map;
    void SetUp() override { ASSERT_EQ(map_create(&map, 512, 512, 64, nullptr, 0), 1); }
    void TearDown() override { map_free(&map); }
    void solid(int x, int y, int height) { map_set(&map, x, y, 63 - height, 0x808080); }
};

TEST_F(SunMap, ShadowOfTheVoxelsTowardsTheSun) {
    struct Case {
        const char* name;
        int x, h, y;                    // the model's block
        std::vector<std::array<int, 3>> voxels;  // (x, y, height)
        int s;                          // expected sun value out of 127; -1: outside (0.5)
    } cases[] = {
        {"open sky", 100, 30, 100, {}, 127},
        {"one step towards the sun", 100, 30, 100, {{100, 99, 31}}, 109},
        {"the ninth step", 100, 30, 100, {{100, 91, 39}}, 125},
        {"beyond the ninth step", 100, 30, 100, {{100, 90, 40}}, 127},
        {"two steps", 100, 30, 100, {{100, 99, 31}, {100, 98, 32}}, 93},
        {"straight above is not on the line", 100, 30, 100, {{100, 100, 31}}, 127},
        {"the other side is not on the line", 100, 30, 100, {{100, 101, 31}}, 127},
        {"wraps across y = 0", 7, 20, 0, {{7, 511, 21}}, 109},
        {"stops at the top of the map", 50, 60, 50, {{50, 47, 63}}, 113},
        {"negative x", -1, 30, 100, {}, -1},
        {"negative y", 100, 30, -1, {}, -1},
        {"negative height", 100, -1, 100, {}, -1},
        {"height 64", 100, 64, 100, {}, -1},
    };
    for (const Case& c : cases) {
        map_free(&map);
        ASSERT_EQ(map_create(&map, 512, 512, 64, nullptr, 0), 1);
        for (const auto& v : c.voxels)
            solid(v[0], v[1], v[2]);
        float expected = c.s < 0 ? 0.5f : c.s / 127.0f * 0.5f;
        EXPECT_FLOAT_EQ(light_sun_level(&map, c.x, c.h, c.y), expected) << c.name;
    }
    EXPECT_NEAR(109.0f / 127.0f * 0.5f, 0.429f, 0.001f);
}

TEST_F(SunMap, CameraInsideABlockTruncatesItsPosition) {
    solid(100, 100, 30);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        glm::vec3 camera;  // render space: x, height, map y
        bool inside;
    } cases[] = {
        {{100.5f, 30.5f, 100.5f}, true},  {{100.99f, 30.99f, 100.99f}, true}, {{100.5f, 31.0f, 100.5f}, false},
        {{101.0f, 30.5f, 100.5f}, false}, {{100.5f, 30.5f, 99.99f}, false},   {{20.0f, 0.5f, 20.0f}, true},
        {{20.0f, 70.0f, 20.0f}, false},   {{nan, 30.5f, 100.5f}, false},      {{3e10f, 30.5f, 100.5f}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_camera_in_block(&map, c.camera), c.inside)
            << c.camera.x << ", " << c.camera.y << ", " << c.camera.z;
}

// ---- clear colour and fog colour ---------------------------------------------------

TEST(RenderFog, ClearColourIsBlackWhileDownloadingElseTheFog) {
    render_reset_fog_color();
    EXPECT_EQ(render_clear_value(true), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(render_clear_value(false), glm::vec4(0.5f, 0.9098f, 1.0f, 1.0f));
    render_set_fog_color(255, 128, 0);
    EXPECT_EQ(render_clear_value(false), glm::vec4(1.0f, 128.0f / 255.0f, 0.0f, 1.0f));
    EXPECT_EQ(render_clear_value(true), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    render_reset_fog_color();
    EXPECT_EQ(render_clear_value(false), glm::vec4(0.5f, 0.9098f, 1.0f, 1.0f));
}

// ---- in-game camera keys -----------------------------------------------------------

TEST(Ingame, CameraKeysOnlyOnPressWhileOffline) {
    struct Case {
        int action, key_action;
        bool connected;
        int mode;
    } cases[] = {
        {24, WINDOW_PRESS, false, 0},   {25, WINDOW_PRESS, false, 1},  {26, WINDOW_PRESS, false, 2},
        {27, WINDOW_PRESS, false, 3},   {23, WINDOW_PRESS, false, -1}, {28, WINDOW_PRESS, false, -1},
        {24, WINDOW_RELEASE, false, -1}, {24, WINDOW_REPEAT, false, -1}, {25, WINDOW_PRESS, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ingame_camera_key(c.action, c.key_action, c.connected), c.mode)
            << "action " << c.action << " key action " << c.key_action << " connected " << c.connected;
}

TEST(Ingame, OfflineKeysMoveTheCameraModeAndTheLocalPlayer) {
    struct Case {
        int action, key_action;
        bool connected;
        int mode;            // camera mode afterwards
        bool placed;         // local player at (256, 63, 256)
        uint8_t alive;       // alive flag afterwards (it starts at 1)
    } cases[] = {
        {26, WINDOW_PRESS, false, CAMERA_FREE, false, 1},
        {24, WINDOW_PRESS, true, CAMERA_THIRD_PERSON, false, 1},
        {5, WINDOW_PRESS, false, CAMERA_THIRD_PERSON, true, 1},
        {5, WINDOW_PRESS, true, CAMERA_THIRD_PERSON, false, 1},
        {6, WINDOW_PRESS, false, CAMERA_THIRD_PERSON, false, 0},
        {6, WINDOW_RELEASE, false, CAMERA_THIRD_PERSON, false, 1},
        {6, WINDOW_PRESS, true, CAMERA_THIRD_PERSON, false, 1},
    };
    for (const Case& c : cases) {
        camera.mode = CAMERA_THIRD_PERSON;
        Player& local = game.players[game.local_id];
        local.pos[0] = local.pos[1] = local.pos[2] = 1.0f;
        local.alive = 1;
        ingame_offline_keys(c.action, c.key_action, c.connected);
        SCOPED_TRACE(::testing::Message() << "action " << c.action << " connected " << c.connected);
        EXPECT_EQ(camera.mode, c.mode);
        EXPECT_EQ(local.pos[0] == 256.0f && local.pos[1] == 63.0f && local.pos[2] == 256.0f, c.placed);
        EXPECT_EQ(local.alive, c.alive);
    }
}

}  // namespace
