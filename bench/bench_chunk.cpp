// Meshing throughput on a generated map: the meshers on one thread (quads/s,
// chunks/s), the per-job snapshot against the full-map copy it replaces, and
// a full rebuild through the real worker pool, from chunk_rebuild_all to the
// last result taken, beside the same jobs on plain threads.
#include "platform/cpu.h"
#include "view/chunk.h"
#include "core/config.h"
#include "mapgen.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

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

// The rebuild's jobs in chunk_rebuild_all's order (rings from the centre).
std::vector<chunk_job> rebuild_jobs(bool greedy, bool occlusion, bool textured) {
    chunk_order order;
    chunk_rebuild_order(order);
    std::vector<chunk_job> jobs;
    for (uint16_t index : order) {
        chunk_job j;
        j.x = index % CHUNK_GRID;
        j.y = index / CHUNK_GRID;
        j.target = &chunks[index];
        j.greedy = greedy;
        j.ambient_occlusion = occlusion;
        j.textured = textured;
        jobs.push_back(j);
    }
    return jobs;
}

// The bound: the same jobs meshed by the same code (with a scratch mesh per
// thread, as the workers keep) on as many plain threads,
// each taking the next job from a shared counter and keeping its results to
// itself, joined at the end; the main thread then frees the results as the
// upload would. Seconds.
double plain_threads_rebuild(const std::vector<chunk_job>& jobs, int threads, double& quads) {
    std::atomic<size_t> next{0};
    std::vector<std::vector<chunk_result>> kept(static_cast<size_t>(threads));
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            auto snap = std::make_unique<chunk_snapshot>();
            chunk_scratch scratch;
            chunk_scratch_create(scratch);
            for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                {
                    std::shared_lock<std::shared_mutex> guard(map_lock);
                    chunk_snapshot_take(map_store, jobs[i].x, jobs[i].y, *snap);
                }
                kept[static_cast<size_t>(t)].emplace_back();
                chunk_build(*snap, jobs[i], kept[static_cast<size_t>(t)].back(), &scratch);
            }
        });
    for (std::thread& th : pool)
        th.join();
    for (auto& list : kept)
        for (chunk_result& r : list) {
            quads += r.mesh.quad_count;
            tesselator_free(r.mesh);
        }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A map load's full rebuild: 1024 jobs through the pool at the game's worker
// count, from chunk_rebuild_all until the main thread holds every result
// (taking what has arrived, as the frame's upload does, then waiting for
// more). Each iteration also runs the plain-thread bound; "x_plain" is the
// pool's time over it.
void BM_FullRebuild(benchmark::State& state) {
    the_world();
    const int workers = chunk_worker_count(cpu_usable());
    static bool started = false;
    if (!started) {
        chunk_init_workers(workers);
        started = true;
    }
    settings.greedy_meshing = static_cast<int>(state.range(0));
    settings.ambient_occlusion = static_cast<int>(state.range(1));
    settings.textured_meshing = static_cast<int>(state.range(2));
    settings.smooth_fog = 0;
    const std::vector<chunk_job> jobs = rebuild_jobs(state.range(0) != 0, state.range(1) != 0, state.range(2) != 0);
    double quads = 0, pool_seconds = 0, plain_seconds = 0, plain_quads = 0;
    std::vector<chunk_result> batch;
    std::vector<size_t> newest;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        chunk_rebuild_all();
        for (size_t got = 0; got < jobs.size();) {
            chunk_result r;
            channel_take(chunk_results, r);  // blocks until the next one
            quads += r.mesh.quad_count;
            tesselator_free(r.mesh);
            got++;
            chunk_take_results(batch, newest);  // and everything behind it
            for (chunk_result& b : batch) {
                quads += b.mesh.quad_count;
                tesselator_free(b.mesh);
            }
            got += batch.size();
        }
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(t);
        pool_seconds += t;
        plain_seconds += plain_threads_rebuild(jobs, workers, plain_quads);
    }
    state.counters["workers"] = workers;
    state.counters["quads/s"] = benchmark::Counter(quads, benchmark::Counter::kIsRate);
    state.counters["plain_ms"] = plain_seconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["x_plain"] = pool_seconds / plain_seconds;
}

}  // namespace

BENCHMARK(BM_MeshSimple)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshSimpleOcclusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshGreedy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotFullCopy)->Unit(benchmark::kMicrosecond);
// Args: greedy_meshing, ambient_occlusion, textured_meshing.
BENCHMARK(BM_FullRebuild)->Args({0, 1, 0})->Args({0, 0, 0})->Args({1, 0, 0})->Args({0, 0, 1})->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
