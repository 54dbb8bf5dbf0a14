// Voxel models on the 21 generated files: reading every file (MB/s of KV6
// bytes, with "x_copy": the time relative to copying the same bytes into a
// fresh voxel array, the least a reader can do), and building both kinds of
// geometry for all of them (what a settings change costs before upload), with
// the quad counts that face merging saves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "view/model.h"

namespace {

struct fixture {
    std::vector<std::vector<uint8_t>> files;
    std::vector<model> models;
    size_t bytes = 0;
    double copy_seconds = 0;  // copying every file's voxel bytes once, best of several
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const fixture& shared() {
    static fixture f = [] {
        fixture f;
        for (const kv6_table_entry& e : kv6_table) {
            std::ifstream in(std::string(TESSAROCK_ASSET_DIR) + "/" + e.path, std::ios::binary);
            f.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            f.bytes += f.files.back().size();
            model m;
            kv6_parse(m, f.files.back(), e.scale);
            f.models.push_back(std::move(m));
        }
        f.copy_seconds = 1e9;
        for (int i = 0; i < 20; i++) {
            const double t = now();
            for (const auto& d : f.files) {
                std::vector<uint8_t> copy(d.size());
                std::memcpy(copy.data(), d.data(), d.size());
                benchmark::DoNotOptimize(copy.data());
            }
            f.copy_seconds = std::min(f.copy_seconds, now() - t);
        }
        return f;
    }();
    return f;
}

void BM_ParseAll(benchmark::State& state) {
    const fixture& f = shared();
    model m;
    double spent = 0;
    for (auto _ : state) {
        const double t = now();
        for (size_t i = 0; i < f.files.size(); i++)
            kv6_parse(m, f.files[i], 1.0f);
        spent += now() - t;
        benchmark::DoNotOptimize(m.voxels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["x_copy"] = spent / static_cast<double>(state.iterations()) / f.copy_seconds;
}
BENCHMARK(BM_ParseAll);

void BM_BuildMeshAll(benchmark::State& state) {
    const fixture& f = shared();
    const bool greedy = state.range(0) != 0;
    tesselator quads, team;
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const model& m : f.models) {
            kv6_build_mesh(m, greedy, quads, team);
            total += quads.quad_count + team.quad_count;
        }
        benchmark::DoNotOptimize(quads.vertices.data());
    }
    state.counters["quads"] = static_cast<double>(total);
    tesselator_free(quads);
    tesselator_free(team);
}
BENCHMARK(BM_BuildMeshAll)->Arg(0)->Arg(1)->ArgName("greedy");

void BM_BuildPointsAll(benchmark::State& state) {
    const fixture& f = shared();
    kv6_points points, team;
    for (auto _ : state)
        for (const model& m : f.models) {
            kv6_build_points(m, points, team);
            benchmark::DoNotOptimize(points.vertices.data());
        }
}
BENCHMARK(BM_BuildPointsAll);

}  // namespace

BENCHMARK_MAIN();
