// Floating search and block edits on the game's 512 x 512 x 64 store.
//   build/bench_world --benchmark_counter_table=true
#include "world/world.h"

#include "view/chunk.h"
#include "view/edit_draw.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <array>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

void fresh_world() {
    {
        std::unique_lock<std::shared_mutex> g(map_lock);
        map_free(&map_store);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    std::lock_guard<std::mutex> g(dirty_chunks_lock);
    ht_create(dirty_chunks, 64);
    world_set_cell_listener(chunk_mark_dirty);  // as the client: every edit marks its chunk
}

// A hollow box of side n at heights 20 .. 20 + n / 4 - 1 (walls, floor and roof),
// thousands of voxels with plenty of inside faces, floating free.
void build_box(int n) {
    std::unique_lock<std::shared_mutex> g(map_lock);
    int levels = n / 4;
    for (int x = 100; x < 100 + n; x++)
        for (int y = 100; y < 100 + n; y++)
            for (int h = 20; h < 20 + levels; h++) {
                bool shell = x == 100 || y == 100 || x == 99 + n || y == 99 + n || h == 20 || h == 19 + levels;
                if (shell)
                    map_set(&map_store, x, y, 63 - h, 0x806040);
            }
}

void clear_dirty() {
    std::lock_guard<std::mutex> g(dirty_chunks_lock);
    ht_create(dirty_chunks, 64);
}

// A detached box: the whole search, its removal from the map, the voxel table
// and the mesh its first draw builds.
void BM_FloatingDetach(benchmark::State& state) {
    fresh_world();
    world_init(false);
    floating_search s;
    floating_search_init(s);
    int n = static_cast<int>(state.range(0));
    int64_t voxels = 0;
    tesselator quads;
    for (auto _ : state) {
        state.PauseTiming();
        build_box(n);
        clear_dirty();
        state.ResumeTiming();
        falling_block fb;
        bool detached = floating_process(s, {100, 20, 100}, fb);
        benchmark::DoNotOptimize(detached);
        edit_draw_falling_mesh(fb, quads);
        benchmark::DoNotOptimize(quads.quad_count);
        voxels += fb.voxel_count;
        state.PauseTiming();
        falling_block_free(fb);
        state.ResumeTiming();
    }
    tesselator_free(quads);
    state.counters["voxels"] = static_cast<double>(voxels) / static_cast<double>(state.iterations());
    state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(voxels), benchmark::Counter::kIsRate);
    world_shutdown();
}
BENCHMARK(BM_FloatingDetach)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// The same box held up by one column beside it, joined to it only at the
// roof's far corner: lowest-first, the search visits nearly the whole box
// before it finds the ground, and leaves everything in place.
void BM_FloatingGrounded(benchmark::State& state) {
    fresh_world();
    world_init(false);
    int n = static_cast<int>(state.range(0));
    build_box(n);
    int roof = 19 + n / 4;
    {
        std::unique_lock<std::shared_mutex> g(map_lock);
        for (int h = 1; h <= roof; h++)
            map_set(&map_store, 101 + n, 99 + n, 63 - h, 0x806040);
        map_set(&map_store, 100 + n, 99 + n, 63 - roof, 0x806040);
    }
    floating_search s;
    floating_search_init(s);
    for (auto _ : state) {
        falling_block fb;
        benchmark::DoNotOptimize(floating_process(s, {100, 20, 100}, fb));
    }
    state.SetItemsProcessed(state.iterations());
    world_shutdown();
}
BENCHMARK(BM_FloatingGrounded)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// The floor under the grounded search: the six neighbour reads of every voxel
// of the box straight from the bitmap, one lock for all, no bookkeeping.
void BM_NeighbourReadBound(benchmark::State& state) {
    fresh_world();
    int n = static_cast<int>(state.range(0));
    build_box(n);
    std::vector<std::array<int, 3>> shell;
    for (int x = 100; x < 100 + n; x++)
        for (int y = 100; y < 100 + n; y++)
            for (int h = 20; h < 20 + n / 4; h++)
                if (map_is_solid(&map_store, x, y, 63 - h))
                    shell.push_back({x, y, 63 - h});
    for (auto _ : state) {
        int solid = 0;
        std::shared_lock<std::shared_mutex> g(map_lock);
        for (const auto& [x, y, z] : shell)
            solid += map_is_solid(&map_store, x + 1, y, z) + map_is_solid(&map_store, x - 1, y, z) +
                     map_is_solid(&map_store, x, y, z - 1) + map_is_solid(&map_store, x, y, z + 1) +
                     map_is_solid(&map_store, x, y + 1, z) + map_is_solid(&map_store, x, y - 1, z);
        benchmark::DoNotOptimize(solid);
    }
    state.counters["voxels"] = static_cast<double>(shell.size());
}
BENCHMARK(BM_NeighbourReadBound)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// Building then digging a 32 x 32 patch, one block_set per voxel (write lock,
// store edit, chunk marking).
void BM_BlockSet(benchmark::State& state) {
    fresh_world();
    int64_t edits = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; pass++)
            for (int x = 200; x < 232; x++)
                for (int y = 200; y < 232; y++)
                    block_set(x, 1, y, pass == 0 ? 0x336699u : BLOCK_AIR);
        edits += 2 * 32 * 32;
    }
    state.counters["edits/s"] = benchmark::Counter(static_cast<double>(edits), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockSet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
