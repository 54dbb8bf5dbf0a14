#include "world/world.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/chunk.h"
#include "view/edit_draw.h"
#include "world/map.h"
#include "sim/sim_world.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <climits>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace {

using cell = std::array<int, 3>;  // (x, height, y)

bool solid(int x, int h, int y) {
    std::shared_lock<std::shared_mutex> g(map_lock);
    return map_is_solid(&map_store, x, y, 63 - h);
}

uint32_t stored_color(int x, int h, int y) {
    std::shared_lock<std::shared_mutex> g(map_lock);
    return map_get_color(&map_store, x, y, 63 - h) & 0xFFFFFF;
}

void put(int x, int h, int y, uint32_t store_color = 0x808080) {
    std::unique_lock<std::shared_mutex> g(map_lock);
    map_set(&map_store, x, y, 63 - h, store_color);
}

// Fills the box of cells [x0, x1] x [h0, h1] x [y0, y1] in the store.
void fill(int x0, int x1, int h0, int h1, int y0, int y1, uint32_t store_color = 0x808080) {
    for (int x = x0; x <= x1; x++)
        for (int h = h0; h <= h1; h++)
            for (int y = y0; y <= y1; y++)
                put(x, h, y, store_color);
}

std::vector<cell> cells(int x0, int x1, int h0, int h1, int y0, int y1) {
    std::vector<cell> v;
    for (int x = x0; x <= x1; x++)
        for (int h = h0; h <= h1; h++)
            for (int y = y0; y <= y1; y++)
                v.push_back({x, h, y});
    return v;
}

std::vector<floating_job> drain_jobs() {
    std::vector<floating_job> jobs;
    floating_job j;
    while (floating_queue_take(j))
        jobs.push_back(j);
    return jobs;
}

// A flat map (solid bottom layer only), world containers without the worker,
// player 3 building in (R 0x11, G 0x22, B 0x33).
void fresh_map() {
    std::unique_lock<std::shared_mutex> g(map_lock);
    map_free(&map_store);
    map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
}

struct World : ::testing::Test {
    void SetUp() override {
        fresh_map();
        world_init(false);
        game.players[3].color[0] = 0x11;
        game.players[3].color[1] = 0x22;
        game.players[3].color[2] = 0x33;
    }
    void TearDown() override { world_shutdown(); }
};

// ---- block_line_points ----------------------------------------------------

TEST(BlockLinePoints, Lines) {
    struct row {
        block_point from, to;
        std::vector<block_point> expect;
    };
    const row rows[] = {
        {{0, 0, 0}, {3, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {{3, 0, 0}, {0, 0, 0}, {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
        {{7, 7, 7}, {7, 7, 7}, {{7, 7, 7}}},
        {{0, 0, 0}, {2, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}},
        // Equal accumulators: y steps before x, z before either.
        {{0, 0, 0}, {1, 1, 0}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
        {{0, 0, 0}, {1, 0, 1}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}}},
        {{5, 5, 10}, {5, 5, 8}, {{5, 5, 10}, {5, 5, 9}, {5, 5, 8}}},
        // The walk stops where it would leave the map.
        {{510, 3, 3}, {515, 3, 3}, {{510, 3, 3}, {511, 3, 3}}},
        {{0, 0, 62}, {0, 0, 70}, {{0, 0, 62}, {0, 0, 63}}},
        {{1, 4, 4}, {-3, 4, 4}, {{1, 4, 4}, {0, 4, 4}}},
    };
    for (const row& r : rows) {
        block_point out[BLOCK_LINE_MAX];
        int n = block_line_points(r.from, r.to, out);
        SCOPED_TRACE(testing::Message() << r.from.x << "," << r.from.y << "," << r.from.z << " -> " << r.to.x
                                        << "," << r.to.y << "," << r.to.z);
        ASSERT_EQ(n, static_cast<int>(r.expect.size()));
        for (int i = 0; i < n; i++)
            EXPECT_EQ(out[i], r.expect[i]) << "point " << i;
        EXPECT_EQ(block_line_points(r.from, r.to, nullptr), n);
    }
}

TEST(BlockLinePoints, CapsAtSixtyFourAndStaysConnected) {
    block_point out[BLOCK_LINE_MAX];
    int n = block_line_points({0, 0, 0}, {100, 0, 0}, out);
    ASSERT_EQ(n, BLOCK_LINE_MAX);
    EXPECT_EQ(out[63], (block_point{63, 0, 0}));

    n = block_line_points({10, 20, 30}, {200, 90, 5}, out);
    ASSERT_EQ(n, BLOCK_LINE_MAX);
    for (int i = 1; i < n; i++) {  // one axis, one step at a time
        int moved = std::abs(out[i].x - out[i - 1].x) + std::abs(out[i].y - out[i - 1].y) +
                    std::abs(out[i].z - out[i - 1].z);
        EXPECT_EQ(moved, 1) << "point " << i;
    }
}

TEST(BlockLinePoints, HostileCoordinatesStayBounded) {
    // Differences of wire coordinates overflow 32 bits; the walk must still end.
    const block_point ends[][2] = {
        {{0, 0, 0}, {INT_MAX, INT_MIN, 5}},
        {{INT_MIN, INT_MAX, INT_MIN}, {INT_MAX, INT_MIN, INT_MAX}},
        {{5, 5, 5}, {5, INT_MIN, 5}},
    };
    for (const auto& e : ends) {
        int n = block_line_points(e[0], e[1], nullptr);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, BLOCK_LINE_MAX);
    }
}

// ---- block_set and block_action ------------------------------------------------

TEST_F(World, BlockSetSwapsColourAndRemoves) {
    block_set(10, 5, 20, 0x332211);  // R 0x11, G 0x22, B 0x33
    EXPECT_TRUE(solid(10, 5, 20));
    EXPECT_EQ(stored_color(10, 5, 20), 0x112233u);  // the store keeps 0xRRGGBB
    block_set(10, 5, 20, BLOCK_AIR);
    EXPECT_FALSE(solid(10, 5, 20));
    // Outside the map nothing happens (and nothing is marked for remeshing).
    block_set(512, 5, 20, 0x332211);
    block_set(-1, 5, 20, 0x332211);
    block_set(10, 64, 20, 0x332211);
    EXPECT_FALSE(solid(0, 5, 20));
    EXPECT_FALSE(solid(511, 5, 20));
}

TEST_F(World, ActionsRemoveTheirCells) {
    struct row {
        const char* name;
        int action, x, y, z;
        std::vector<cell> removed;
    };
    std::vector<cell> grenade = cells(255, 257, 2, 3, 255, 257);
    std::vector<cell> grenade_corner = cells(0, 1, 2, 3, 0, 1);
    std::vector<cell> grenade_high = cells(255, 257, 5, 7, 255, 257);
    const row rows[] = {
        {"remove one", 1, 256, 256, 60, {{256, 3, 256}}},
        {"remove height 1", 1, 256, 256, 62, {{256, 1, 256}}},
        {"remove bottom layer", 1, 256, 256, 63, {}},
        {"spade mid column", 2, 256, 256, 57, {{256, 5, 256}, {256, 6, 256}, {256, 7, 256}}},
        {"spade at z 61", 2, 256, 256, 61, {{256, 2, 256}, {256, 3, 256}}},
        {"spade at z 62", 2, 256, 256, 62, {{256, 2, 256}}},
        {"spade at top", 2, 256, 256, 0, {{256, 62, 256}, {256, 63, 256}}},
        {"grenade at z 61", 3, 256, 256, 61, grenade},
        {"grenade mid", 3, 256, 256, 57, grenade_high},
        {"grenade at the map corner", 3, 0, 0, 61, grenade_corner},
        {"unknown action", 4, 256, 256, 60, {}},
        {"outside the map", 1, 600, 256, 60, {}},
        {"hostile build", 0, INT_MAX, INT_MIN, INT_MIN, {}},
        {"hostile remove", 1, INT_MIN, 256, INT_MIN, {}},
        {"hostile spade", 2, 256, 256, INT_MIN, {}},
        {"hostile grenade", 3, INT_MAX, INT_MAX, INT_MAX, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_map();
        fill(254, 258, 1, 10, 254, 258);
        fill(0, 2, 1, 10, 0, 2);
        fill(256, 256, 62, 63, 256, 256);
        std::set<cell> before;
        for (int x : {0, 1, 2, 254, 255, 256, 257, 258, 511})
            for (int y : {0, 1, 2, 254, 255, 256, 257, 258, 511})
                for (int h = 0; h < 64; h++)
                    if (solid(x, h, y))
                        before.insert({x, h, y});
        block_effects fx = block_action(player_block_color(game.players[3]), r.action, r.x, r.y, r.z);
        std::set<cell> gone;
        for (const cell& c : before)
            if (!solid(c[0], c[1], c[2]))
                gone.insert(c);
        EXPECT_EQ(gone, std::set<cell>(r.removed.begin(), r.removed.end()));
        EXPECT_EQ(fx.changed, static_cast<int>(r.removed.size()));
        drain_jobs();
    }
}

TEST_F(World, BuildUsesPlayerColourAndSoundsOnlyOnAir) {
    block_effects fx = block_action(player_block_color(game.players[3]), 0, 40, 50, 60);
    EXPECT_EQ(stored_color(40, 3, 50), 0x112233u);
    EXPECT_TRUE(fx.build_sound);
    EXPECT_FLOAT_EQ(fx.sound_pos[0], 40.5f);
    EXPECT_FLOAT_EQ(fx.sound_pos[1], 3.5f);
    EXPECT_FLOAT_EQ(fx.sound_pos[2], 50.5f);

    game.players[3].color[0] = 0xAA;
    fx = block_action(player_block_color(game.players[3]), 0, 40, 50, 60);  // over a solid voxel: recoloured, silent
    EXPECT_EQ(stored_color(40, 3, 50), 0xAA2233u);
    EXPECT_FALSE(fx.build_sound);
    EXPECT_EQ(fx.changed, 1);

    fx = block_action(player_block_color(game.players[3]), 0, 40, 512, 60);  // outside: nothing set, nothing sounds
    EXPECT_EQ(fx.changed, 0);
    EXPECT_FALSE(fx.build_sound);
}

TEST_F(World, RemovalDebrisHasTheVoxelColour) {
    put(30, 4, 30, 0xC08040);  // store order: R 0xC0, G 0x80, B 0x40
    block_effects fx = block_action(player_block_color(game.players[3]), 1, 30, 30, 59);
    EXPECT_TRUE(fx.debris);
    EXPECT_EQ(fx.debris_color, 0x4080C0u);  // R in the low byte
    EXPECT_FLOAT_EQ(fx.debris_pos[1], 4.5f);

    put(30, 8, 30, 0x102030);
    fx = block_action(player_block_color(game.players[3]), 2, 30, 30, 55);  // spade: debris of the middle voxel
    EXPECT_EQ(fx.debris_color, 0x302010u);

    fx = block_action(player_block_color(game.players[3]), 3, 100, 100, 40);  // the grenade leaves debris to its explosion
    EXPECT_FALSE(fx.debris);
}

TEST_F(World, RemovalQueuesSolidNeighboursInOrder) {
    fill(9, 11, 2, 4, 9, 11);
    block_action(player_block_color(game.players[3]), 1, 10, 10, 60);  // (10, 3, 10)
    std::vector<floating_job> jobs = drain_jobs();
    const int expect[6][3] = {{11, 3, 10}, {9, 3, 10}, {10, 3, 11}, {10, 3, 9}, {10, 2, 10}, {10, 4, 10}};
    ASSERT_EQ(jobs.size(), 6u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(jobs[i].x, expect[i][0]);
        EXPECT_EQ(jobs[i].height, expect[i][1]);
        EXPECT_EQ(jobs[i].y, expect[i][2]);
    }

    // Air is not queued, nor the voxel below at height 1, nor across the map edge.
    fill(0, 1, 1, 2, 0, 0);
    fill(511, 511, 2, 2, 0, 0);
    floating_check_neighbors(0, 2, 0);
    jobs = drain_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].x, 1);
    EXPECT_EQ(jobs[0].height, 2);
}

TEST_F(World, BlockLinePlacesEmptyCellsOfTheLine) {
    put(12, 5, 10, 0x010203);  // store z 58: solid before the line
    block_effects fx = block_line(player_block_color(game.players[3]), {10, 10, 58}, {14, 10, 58});
    EXPECT_EQ(fx.changed, 4);
    for (int x = 10; x <= 14; x++)
        EXPECT_TRUE(solid(x, 5, 10));
    EXPECT_EQ(stored_color(12, 5, 10), 0x010203u);  // already solid: kept
    EXPECT_EQ(stored_color(14, 5, 10), 0x112233u);
    EXPECT_FLOAT_EQ(fx.sound_pos[0], 12.5f);
    EXPECT_FLOAT_EQ(fx.sound_pos[1], 5.5f);

    // A single cell is set even when solid.
    fx = block_line(player_block_color(game.players[3]), {12, 10, 58}, {12, 10, 58});
    EXPECT_EQ(fx.changed, 1);
    EXPECT_EQ(stored_color(12, 5, 10), 0x112233u);

    // Hostile ends: only cells inside the map are set.
    fx = block_line(player_block_color(game.players[3]), {INT_MIN, 100, INT_MIN}, {INT_MAX, 100, 40});
    EXPECT_EQ(fx.changed, 0);
    fx = block_line(player_block_color(game.players[3]), {5, 101, 40}, {INT_MIN, 101, 40});
    EXPECT_EQ(fx.changed, 6);  // x 5 down to 0, then the line leaves the map
    EXPECT_TRUE(solid(0, 23, 101));

    // A line longer than 64 cells places the first 64 points only.
    fx = block_line(player_block_color(game.players[3]), {0, 100, 40}, {99, 100, 40});
    EXPECT_EQ(fx.changed, 64);
    EXPECT_TRUE(solid(63, 23, 100));
    EXPECT_FALSE(solid(64, 23, 100));
}

// ---- floating search, single-threaded --------------------------------------------

TEST_F(World, FloatingSearchKeepsGroundedAndIgnoresLowJobs) {
    floating_search s;
    floating_search_init(s);
    // An arch: two pillars from height 1 joined at the top by a beam.
    fill(50, 50, 1, 8, 50, 50);
    fill(60, 60, 1, 8, 50, 50);
    fill(50, 60, 9, 9, 50, 50);
    falling_block fb;
    EXPECT_FALSE(floating_process(s, {55, 9, 50}, fb));
    EXPECT_TRUE(solid(55, 9, 50));
    // Cut one pillar: still grounded through the other.
    block_set(50, 4, 50, BLOCK_AIR);
    EXPECT_FALSE(floating_process(s, {50, 5, 50}, fb));
    EXPECT_TRUE(solid(50, 8, 50));
    // A job for air, or outside the map, is ignored.
    EXPECT_FALSE(floating_process(s, {300, 30, 300}, fb));
    EXPECT_FALSE(floating_process(s, {-1, 30, 300}, fb));
    EXPECT_FALSE(floating_process(s, {0, 30, 512}, fb));
    // The scratch is clean again: the same search repeats with the same answer.
    EXPECT_FALSE(floating_process(s, {55, 9, 50}, fb));
}

TEST_F(World, FloatingVoxelBecomesShadedMesh) {
    floating_search s;
    floating_search_init(s);
    put(20, 30, 40, 0xC86432);  // R 200, G 100, B 50
    falling_block fb;
    ASSERT_TRUE(floating_process(s, {20, 30, 40}, fb));
    EXPECT_FALSE(solid(20, 30, 40));
    EXPECT_EQ(fb.voxel_count, 1);
    ASSERT_TRUE(fb.voxels);
    uint32_t* c = ht_lookup(*fb.voxels, world_key(20, 30, 40));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, 0x3264C8u);
    EXPECT_FLOAT_EQ(fb.pivot[0], 20.5f);
    EXPECT_FLOAT_EQ(fb.pivot[1], 30.5f);
    EXPECT_FLOAT_EQ(fb.pivot[2], 40.5f);
    EXPECT_FLOAT_EQ(fb.position[1], 30.5f);
    EXPECT_GE(fb.spin, 0);
    EXPECT_LE(fb.spin, 3);
    tesselator quads;
    edit_draw_falling_mesh(fb, quads);
    ASSERT_EQ(quads.quad_count, 6u);
    // Faces below, above, -y, +y, -x, +x, shaded 0.5, 1.0, 0.7, 0.6, 0.9, 0.8, alpha 0xCC.
    const uint8_t expect[6][4] = {{100, 50, 25, 0xCC},  {200, 100, 50, 0xCC}, {140, 70, 35, 0xCC},
                                  {120, 60, 30, 0xCC},  {180, 90, 45, 0xCC},  {160, 80, 40, 0xCC}};
    const uint8_t* colors = quads.colors.data();
    for (int q = 0; q < 6; q++)
        for (int v = 0; v < 4; v++)
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(colors[q * 16 + v * 4 + k], expect[q][k]) << "quad " << q << " vertex " << v;
    // Vertices lie on the unit cube centred on the pivot.
    const float* verts = quads.vertices_f32.data();
    for (unsigned i = 0; i < 6 * 4 * 3; i++)
        EXPECT_FLOAT_EQ(std::fabs(verts[i]), 0.5f) << i;
    tesselator_free(quads);
    falling_block_free(fb);
}

TEST_F(World, DetachedGroupShowsOnlyOuterFaces) {
    floating_search s;
    floating_search_init(s);
    fill(70, 72, 20, 20, 70, 70);  // a floating bar of three voxels along x
    falling_block fb;
    ASSERT_TRUE(floating_process(s, {71, 20, 70}, fb));
    EXPECT_EQ(fb.voxel_count, 3);
    tesselator quads;
    edit_draw_falling_mesh(fb, quads);
    EXPECT_EQ(quads.quad_count, 14u);  // 3 * 6 faces minus the 4 shared ones
    tesselator_free(quads);
    EXPECT_FLOAT_EQ(fb.pivot[0], 71.5f);
    for (int x = 70; x <= 72; x++)
        EXPECT_FALSE(solid(x, 20, 70));
    falling_block_free(fb);
}

// ---- falling-block physics ----------------------------------------------------------

// A group of the given voxels (x, height, y), positioned at its pivot.
falling_block make_group(const std::vector<cell>& voxels, uint32_t color = 0x00FF00) {
    falling_block fb;
    fb.voxels = std::make_unique<hashtable<uint32_t, uint32_t>>();
    ht_create(*fb.voxels, FLOATING_TABLE_BUCKETS);
    fb.voxels->hash = ht_int_hash<uint32_t>;
    fb.voxels->equal = ht_int_equal<uint32_t>;
    float sum[3] = {};
    for (const cell& c : voxels) {
        ht_insert(*fb.voxels, world_key(c[0], c[1], c[2]), color);
        for (int a = 0; a < 3; a++)
            sum[a] += static_cast<float>(c[a]);
    }
    for (int a = 0; a < 3; a++)
        fb.pivot[a] = fb.position[a] = sum[a] / static_cast<float>(voxels.size()) + 0.5f;
    fb.voxel_count = static_cast<int32_t>(voxels.size());
    return fb;
}

TEST_F(World, FallingStepGravityAndSpin) {
    falling_block fb = make_group({{100, 30, 100}});
    fb.spin = 1;  // x forwards, y backwards
    const float dt = 1.0f / 60;
    falling_step_result r = falling_block_step(fb, dt, nullptr);
    EXPECT_FALSE(r.bounced);
    EXPECT_FALSE(r.rested);
    EXPECT_FLOAT_EQ(fb.velocity[1], -dt);
    EXPECT_FLOAT_EQ(fb.position[1], 30.5f - dt * dt * 32);
    EXPECT_FLOAT_EQ(fb.rotation[0], 75.0f * dt);
    EXPECT_FLOAT_EQ(fb.rotation[1], -75.0f * dt);
    falling_block_free(fb);
}

TEST_F(World, FallingStepBounceFactors) {
    falling_block fb = make_group({{100, 1, 100}});
    fb.velocity[0] = 1.0f;
    fb.velocity[1] = -2.0f;
    fb.velocity[2] = 0.5f;
    fb.spin = 3;
    const float dt = 1.0f / 60;
    falling_step_result r = falling_block_step(fb, dt, nullptr);
    EXPECT_TRUE(r.bounced);
    EXPECT_FALSE(r.rested);
    EXPECT_FLOAT_EQ(fb.velocity[0], 0.85f);
    EXPECT_FLOAT_EQ(fb.velocity[1], (2.0f + dt) * 0.85f);
    EXPECT_FLOAT_EQ(fb.velocity[2], 0.425f);
    EXPECT_EQ(fb.spin, 0);
    EXPECT_FLOAT_EQ(fb.position[0], 100.5f);  // no move in a step with a collision
    EXPECT_FLOAT_EQ(fb.position[1], 1.5f);
    EXPECT_FLOAT_EQ(fb.rotation[0], -75.0f * dt);  // the new spin turns both axes backwards
    falling_block_free(fb);
}

TEST_F(World, SlowBounceRestsWithDebrisPerVoxel) {
    falling_block fb = make_group({{100, 1, 100}, {101, 1, 100}}, 0x123456);
    fb.position[1] = 1.01f;  // voxel centres 0.01 above the floor's top
    fb.velocity[1] = -0.05f;
    std::vector<falling_debris> debris;
    falling_step_result r = falling_block_step(fb, 1.0f / 60, &debris);
    EXPECT_TRUE(r.bounced);
    EXPECT_TRUE(r.rested);
    ASSERT_EQ(debris.size(), 2u);
    std::set<float> xs;
    for (const falling_debris& d : debris) {
        EXPECT_EQ(d.color, 0x123456u);
        EXPECT_FLOAT_EQ(d.pos[1], 1.01f);
        xs.insert(d.pos[0]);
    }
    EXPECT_EQ(xs, (std::set<float>{100.5f, 101.5f}));
    falling_block_free(fb);
}

TEST_F(World, DroppedGroupComesToRestAboveTheFloor) {
    fill(120, 124, 0, 4, 120, 124);  // a platform, top at height 5
    falling_block fb = make_group(cells(121, 122, 20, 21, 121, 122));
    fb.spin = 2;
    std::vector<falling_debris> debris;
    int bounces = 0, steps = 0;
    for (; steps < 100000; steps++) {
        falling_step_result r = falling_block_step(fb, 1.0f / 60, &debris);
        bounces += r.bounced;
        ASSERT_GT(fb.position[1], 5.0f) << "fell into the platform at step " << steps;
        if (r.rested)
            break;
    }
    EXPECT_LT(steps, 100000);
    EXPECT_GE(bounces, 2);
    EXPECT_EQ(debris.size(), 8u);
    falling_block_free(fb);
}

TEST_F(World, IntakeMovesResultsIntoTheListAndRestRemoves) {
    floating_results_put(make_group({{10, 0, 10}}));   // rests on its first step
    floating_results_put(make_group({{30, 40, 30}}));  // keeps falling
    falling_events events;
    falling_blocks_update(1.0f / 60, events);
    EXPECT_EQ(floating_results_count(), 0u);
    ASSERT_EQ(falling_blocks_count(), 1u);
    EXPECT_FLOAT_EQ(falling_blocks_at(0)->pivot[0], 30.5f);
    // What the step leaves for the sounds and particles: both groups began to
    // fall, and the one that came to rest breaks into debris of its voxel.
    EXPECT_EQ(events.started.size(), 2u);
    ASSERT_EQ(events.debris.size(), 1u);
    EXPECT_FLOAT_EQ(events.debris[0].pos[0], 10.5f);
}

// ---- map_box_solid ------------------------------------------------------------------

TEST_F(World, BoxAgainstMap) {
    put(10, 5, 20);  // cube x 10..11, height 5..6, z 20..21
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        const char* name;
        float min[3], max[3];
        bool solid;
    };
    const row rows[] = {
        {"around the voxel", {10.2f, 5.2f, 20.2f}, {10.8f, 5.8f, 20.8f}, true},
        {"touching its +x face", {11.0f, 5.2f, 20.2f}, {11.5f, 5.8f, 20.8f}, true},
        {"just off its +x face", {11.01f, 5.2f, 20.2f}, {11.5f, 5.8f, 20.8f}, false},
        {"standing on the floor", {3.0f, 1.0f, 3.0f}, {3.5f, 2.8f, 3.5f}, true},
        {"floating above the floor", {3.0f, 1.1f, 3.0f}, {3.5f, 2.8f, 3.5f}, false},
        {"wholly above height 64", {10.0f, 65.0f, 20.0f}, {11.0f, 70.0f, 21.0f}, false},
        {"outside the map beside the floor", {-5.0f, 0.2f, 3.0f}, {-3.0f, 0.8f, 4.0f}, false},
        {"huge box", {-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, true},
        {"not a number", {nan, nan, nan}, {nan, nan, nan}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(sim_box_solid(sim_map{&map_store, &map_lock}, r.min, r.max), r.solid) << r.name;
}

// ---- damaged blocks -------------------------------------------------------------------

TEST_F(World, DamageRules) {
    struct hit {
        float now;
        bool request;
        int damage;
    };
    const hit hits[] = {
        {0.0f, false, 50}, {1.0f, true, 100},  // 100 reached: ask at once
        {2.0f, false, 100},                    // capped, and asked less than 5 s ago
        {6.0f, false, 100},                    // exactly 5 s is not more than 5 s
        {6.5f, true, 100},
    };
    for (const hit& h : hits) {
        EXPECT_EQ(damaged_block_hit(5, 10, 7, DAMAGE_SPADE, h.now), h.request) << "t=" << h.now;
        const damaged_block* e = damaged_block_find(5, 10, 7);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->damage, h.damage);
        EXPECT_FLOAT_EQ(e->hit_time, h.now);
    }
    // Heights 0 and 1 never ask, but still count the request time.
    EXPECT_FALSE(damaged_block_hit(5, 1, 7, 100, 3.0f));
    EXPECT_FLOAT_EQ(damaged_block_find(5, 1, 7)->request_time, 3.0f);
    EXPECT_EQ(damaged_blocks_count(), 2);
}

TEST_F(World, OverlayAlphaAndExpiry) {
    EXPECT_EQ(damaged_block_alpha(50), 95);
    EXPECT_EQ(damaged_block_alpha(100), 191);
    EXPECT_EQ(damaged_block_alpha(0), 0);

    put(5, 10, 7);
    put(6, 10, 7);
    put(8, 10, 7);
    damaged_block_hit(5, 10, 7, DAMAGE_SPADE, 0.0f);
    damaged_block_hit(6, 10, 7, DAMAGE_SPADE, 0.0f);
    damaged_block_hit(6, 10, 7, DAMAGE_SPADE, 0.5f);
    damaged_block_hit(8, 10, 7, DAMAGE_SPADE, 0.5f);
    block_set(8, 10, 7, BLOCK_AIR);  // gone: its entry goes at the next overlay

    // The overlay's frame: the live entries, then their cubes.
    std::vector<damaged_cell> cells;
    auto build = [&cells](tesselator& mesh, float now) {
        damaged_blocks_live(now, cells);
        edit_draw_damage_mesh(cells, mesh);
        return static_cast<int>(cells.size());
    };
    tesselator mesh;
    tesselator_create(mesh, false);
    EXPECT_EQ(build(mesh, 10.0f), 2);  // 10 s is not more than 10 s
    EXPECT_EQ(mesh.quad_count, 12u);
    EXPECT_EQ(damaged_blocks_count(), 2);
    std::set<int> alphas;
    const uint8_t* colors = mesh.colors.data();
    for (unsigned v = 0; v < mesh.quad_count * 4; v++) {
        EXPECT_EQ(colors[v * 4 + 0], 0);
        EXPECT_EQ(colors[v * 4 + 1], 0);
        EXPECT_EQ(colors[v * 4 + 2], 0);
        alphas.insert(colors[v * 4 + 3]);
    }
    EXPECT_EQ(alphas, (std::set<int>{95, 191}));
    // Vertices span the unit cube of each block.
    const int16_t* verts = mesh.vertices.data();
    for (unsigned v = 0; v < mesh.quad_count * 4; v++) {
        EXPECT_TRUE(verts[v * 3] >= 5 && verts[v * 3] <= 7);
        EXPECT_TRUE(verts[v * 3 + 1] == 10 || verts[v * 3 + 1] == 11);
        EXPECT_TRUE(verts[v * 3 + 2] == 7 || verts[v * 3 + 2] == 8);
    }

    mesh.quad_count = 0;
    EXPECT_EQ(build(mesh, 10.25f), 1);  // the first hit at 0 has expired
    EXPECT_EQ(build(mesh, 11.0f), 0);
    EXPECT_EQ(damaged_blocks_count(), 0);
    tesselator_free(mesh);
}

}  // namespace
