// Meshing throughput on a generated map: the meshers on one thread (quads/s,
// chunks/s), the per-job snapshot against the full-map copy it replaces, and
// a full rebuild through the real worker pool, from chunk_rebuild_all to the
// last result taken.
#include "chunk.h"
#include "config.h"
#include "mapgen.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

struct world {
    std::vector<std::unique_ptr<chunk_snapshot>> snaps;  // one per chunk
    world() {
        {
            std::unique_lock<std::shared_mutex> guard(map_lock);
            map_free(&map_store);
            mapgen_generate(&map_store, 1234);
        }
        for (int cy = 0; cy < CHUNK_GRID; cy++)
            for (int cx = 0; cx < CHUNK_GRID; cx++) {
                snaps.push_back(std::make_unique<chunk_snapshot>());
                chunk_snapshot_take(map_store, cx, cy, *snaps.back());
            }
    }
};

world& the_world() {
    static world w;
    return w;
}

// Meshes every chunk of the map once per iteration into a reused tesselator.
template <typename Mesh>
void mesh_all(benchmark::State& state, Mesh mesh) {
    world& w = the_world();
    tesselator t;
    tesselator_create(t, false);
    double quads = 0, done = 0;
    for (auto _ : state) {
        for (const auto& s : w.snaps) {
            t.quad_count = 0;
            benchmark::DoNotOptimize(mesh(*s, t));
            quads += t.quad_count;
        }
        done += static_cast<double>(w.snaps.size());
    }
    state.counters["quads/s"] = benchmark::Counter(quads, benchmark::Counter::kIsRate);
    state.counters["chunks/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
    state.counters["quads/map"] = quads / (done / CHUNK_COUNT);
}

void BM_MeshSimple(benchmark::State& state) {
    mesh_all(state, [](const chunk_snapshot& s, tesselator& t) { return chunk_mesh_simple(s, false, t); });
}
void BM_MeshSimpleOcclusion(benchmark::State& state) {
    mesh_all(state, [](const chunk_snapshot& s, tesselator& t) { return chunk_mesh_simple(s, true, t); });
}
void BM_MeshGreedy(benchmark::State& state) {
    mesh_all(state, [](const chunk_snapshot& s, tesselator& t) { return chunk_mesh_greedy(s, t); });
}

// What one job copies under the read lock: the region snapshot, and for
// comparison the full-bitmap copy it replaces.
void BM_SnapshotRegion(benchmark::State& state) {
    the_world();
    chunk_snapshot snap;
    int i = 0;
    for (auto _ : state) {
        chunk_snapshot_take(map_store, i & 31, (i >> 5) & 31, snap);
        benchmark::DoNotOptimize(snap.columns[0][0]);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_SnapshotFullCopy(benchmark::State& state) {
    the_world();
    chunk_copy copy;
    int i = 0;
    for (auto _ : state) {
        map_copy_chunk(&map_store, &copy, (i & 31) * 16, ((i >> 5) & 31) * 16);
        benchmark::DoNotOptimize(copy.geometry.data());
        i++;
    }
    map_copy_free(&copy);
    state.SetItemsProcessed(state.iterations());
}

// A map load's full rebuild: 1088 jobs through the pool at the game's worker count.
void BM_FullRebuild(benchmark::State& state) {
    the_world();
    static bool started = false;
    if (!started) {
        chunk_init_workers(chunk_worker_count(static_cast<int>(std::thread::hardware_concurrency())));
        started = true;
    }
    settings.greedy_meshing = static_cast<int>(state.range(0));
    settings.ambient_occlusion = static_cast<int>(state.range(1));
    double quads = 0;
    for (auto _ : state) {
        chunk_rebuild_all();
        for (int i = 0; i < 1088; i++) {
            chunk_result r;
            channel_take(chunk_results, r);
            quads += r.mesh.quad_count;
        }
    }
    state.counters["workers"] = chunk_worker_count(static_cast<int>(std::thread::hardware_concurrency()));
    state.counters["quads/s"] = benchmark::Counter(quads, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MeshSimple)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshSimpleOcclusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshGreedy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotFullCopy)->Unit(benchmark::kMicrosecond);
// Args: greedy_meshing, ambient_occlusion.
BENCHMARK(BM_FullRebuild)->Args({0, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
