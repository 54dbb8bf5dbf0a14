#include "world/world.h"

#include "view/chunk.h"
#include "view/edit_draw.h"
#include "world/map.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

bool solid(int x, int h, int y) {
    std::shared_lock<std::shared_mutex> g(map_lock);
    return map_is_solid(&map_store, x, y, 63 - h);
}

uint32_t stored_color(int x, int h, int y) {
    std::shared_lock<std::shared_mutex> g(map_lock);
    return map_get_color(&map_store, x, y, 63 - h) & 0xFFFFFF;
}

void fill(int x0, int x1, int h0, int h1, int y0, int y1) {
    std::unique_lock<std::shared_mutex> g(map_lock);
    for (int x = x0; x <= x1; x++)
        for (int h = h0; h <= h1; h++)
            for (int y = y0; y <= y1; y++)
                map_set(&map_store, x, y, 63 - h, 0x808080);
}

// Waits for the floating worker to post n groups; false only after two
// minutes, which no busy machine needs.
bool wait_results(unsigned n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        if (floating_results_count() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<falling_block> take_results() {
    std::vector<falling_block> out;
    falling_block fb;
    while (floating_results_take(fb))
        out.push_back(std::move(fb));
    return out;
}

// The worker takes jobs in order: once a lone floating voxel queued last has
// come back, every job before it has been searched.
void flush_worker(int x = 500, int h = 40, int y = 500) {
    fill(x, x, h, h, y, y);
    floating_queue_put(floating_job{x, h, y});
}

struct WorldThreads : ::testing::Test {
    void SetUp() override {
        {
            std::unique_lock<std::shared_mutex> g(map_lock);
            map_free(&map_store);
            map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        }
        {
            std::lock_guard<std::mutex> g(dirty_chunks_lock);
            ht_create(dirty_chunks, 64);
        }
        world_set_cell_listener(chunk_mark_dirty);
        world_init();
    }
    void TearDown() override {
        world_shutdown();
        world_set_cell_listener(nullptr);
    }
};

TEST_F(WorldThreads, CutCubeFallsAsOneGroup) {
    fill(100, 100, 1, 10, 100, 100);  // a pillar up to its support at height 10
    fill(100, 101, 11, 12, 100, 101);  // the 2 x 2 x 2 cube on top
    block_action(0, 1, 100, 100, 63 - 10);
    flush_worker();
    ASSERT_TRUE(wait_results(2));
    std::vector<falling_block> groups = take_results();
    ASSERT_EQ(groups.size(), 2u);  // the cube, then the flush voxel
    falling_block& cube = groups[0];
    EXPECT_EQ(cube.voxel_count, 8);
    EXPECT_FLOAT_EQ(cube.pivot[0], 101.0f);
    EXPECT_FLOAT_EQ(cube.pivot[1], 12.0f);
    EXPECT_FLOAT_EQ(cube.pivot[2], 101.0f);
    tesselator mesh;
    edit_draw_falling_mesh(cube, mesh);
    EXPECT_EQ(mesh.quad_count, 24u) << "only the cube's outside faces";
    tesselator_free(mesh);
    for (int x = 100; x <= 101; x++)
        for (int h = 11; h <= 12; h++)
            for (int y = 100; y <= 101; y++)
                EXPECT_FALSE(solid(x, h, y)) << x << "," << h << "," << y;
    EXPECT_TRUE(solid(100, 9, 100));  // the pillar below stays
    for (falling_block& g : groups)
        floating_results_put(std::move(g));
    falling_events events;
    falling_blocks_update(1.0f / 60, events);
    EXPECT_EQ(falling_blocks_count(), 2u);
}

TEST_F(WorldThreads, GroundedStaysCutFalls) {
    // A pillar with an overhanging arm: the arm keeps hanging when its tip goes.
    fill(200, 200, 1, 15, 200, 200);
    fill(201, 210, 15, 15, 200, 200);
    block_action(0, 1, 210, 200, 63 - 15);
    flush_worker(500, 40, 500);
    ASSERT_TRUE(wait_results(1));
    std::vector<falling_block> groups = take_results();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].voxel_count, 1);  // only the flush voxel
    EXPECT_TRUE(solid(205, 15, 200));

    // An arch keeps both halves when one leg is cut.
    fill(300, 300, 1, 8, 300, 300);
    fill(306, 306, 1, 8, 300, 300);
    fill(300, 306, 9, 9, 300, 300);
    block_action(0, 1, 300, 300, 63 - 4);
    flush_worker(501, 40, 501);
    ASSERT_TRUE(wait_results(1));
    groups = take_results();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].voxel_count, 1);
    EXPECT_TRUE(solid(300, 8, 300));
    EXPECT_TRUE(solid(303, 9, 300));

    // Cutting the pillar below the arm drops the pillar's top and the arm together.
    block_action(0, 1, 200, 200, 63 - 8);
    flush_worker(502, 40, 502);
    ASSERT_TRUE(wait_results(2));
    groups = take_results();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].voxel_count, 7 + 9);  // heights 9..15 and the arm's nine voxels
    EXPECT_TRUE(solid(200, 7, 200));
    EXPECT_FALSE(solid(200, 9, 200));
    EXPECT_FALSE(solid(205, 15, 200));
    for (falling_block& g : groups)
        falling_block_free(g);
}

TEST_F(WorldThreads, ConcurrentEditsFromTwoThreads) {
    // Both threads build towers on the floor (never detached) and dig some
    // back, while the worker searches around the removed voxels.
    auto edit = [](int x0, uint32_t color) {
        for (int round = 0; round < 4; round++)
            for (int x = x0; x < x0 + 40; x++)
                for (int h = 1; h <= 12; h++)
                    block_set(x, h, 50, color);
        for (int x = x0; x < x0 + 40; x += 2) {
            block_set(x, 12, 50, BLOCK_AIR);
            floating_check_neighbors(x, 12, 50);
        }
    };
    std::thread other(edit, 20, 0x0000FF);
    edit(80, 0x00FF00);
    other.join();
    flush_worker();
    ASSERT_TRUE(wait_results(1));
    std::vector<falling_block> groups = take_results();
    ASSERT_EQ(groups.size(), 1u);
    for (falling_block& g : groups)
        falling_block_free(g);
    for (int x = 20; x < 60; x++) {
        EXPECT_EQ(stored_color(x, 11, 50), 0xFF0000u) << x;  // R-low 0x0000FF is red
        EXPECT_EQ(solid(x, 12, 50), x % 2 == 1) << x;
    }
    for (int x = 80; x < 120; x++) {
        EXPECT_EQ(stored_color(x, 11, 50), 0x00FF00u) << x;
        EXPECT_EQ(solid(x, 12, 50), x % 2 == 1) << x;
    }
    // Both threads marked their chunks for remeshing.
    std::lock_guard<std::mutex> g(dirty_chunks_lock);
    EXPECT_NE(ht_lookup(dirty_chunks, 3u * 32 + 1), nullptr);
    EXPECT_NE(ht_lookup(dirty_chunks, 3u * 32 + 5), nullptr);
}

TEST_F(WorldThreads, ShutdownJoinsABusyWorker) {
    fill(0, 63, 20, 23, 0, 63);  // a large floating slab, searched while we stop
    for (int i = 0; i < 8; i++)
        floating_queue_put(floating_job{i, 20, 0});
    world_shutdown();
    world_init();  // and starts again cleanly
    flush_worker();
    EXPECT_TRUE(wait_results(1));
}

}  // namespace
