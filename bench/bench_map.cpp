// Map store on generated maps: map_create and the VXL writer in MB/s of VXL
// bytes, beside inflating the same map's zlib stream (what the join path does
// just before map_create; the "x_inflate" counter is the time relative to
// that, in the same iterations for map_create), and the hot queries of
// physics and meshing.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "world/map.h"
#include "mapgen.h"

namespace {

// Measures loading, encoding, writing, generating, querying and editing voxel maps. shared()
// builds one fixture on first use: a generated map, its VXL encoding, the zlib stream of that, and
// the best inflate time as a yardstick. Benchmarks read this fixture as const; those that create
// or edit a map use one of their own. Encode and file timings go through report(), which divides
// by the stored inflate time, while BM_MapCreate times a fresh inflate in each iteration.
struct fixture {
    voxel_map map;
    std::vector<uint8_t> vxl, zlib;
    double inflate_seconds = 0;  // one decompression of zlib, best of several
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const fixture& shared() {
    static fixture f = [] {
        fixture f;
        mapgen_generate(&f.map, 1);
        map_encode(&f.map, &f.vxl);
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        // The buffer is first sized to the worst case so that the compressor has room, then cut to
        // the size it returns.
        f.zlib.resize(libdeflate_zlib_compress_bound(c, f.vxl.size()));
        f.zlib.resize(libdeflate_zlib_compress(c, f.vxl.data(), f.vxl.size(), f.zlib.data(), f.zlib.size()));
        libdeflate_free_compressor(c);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        // Must be exactly the VXL size: with a null actual-size pointer, libdeflate accepts a
        // stream only if it fills the whole output buffer.
        std::vector<uint8_t> out(f.vxl.size());
        f.inflate_seconds = 1e9;
        for (int i = 0; i < 10; i++) {
            double t = now();
            libdeflate_zlib_decompress(d, f.zlib.data(), f.zlib.size(), out.data(), out.size(), nullptr);
            // The minimum of ten runs drops those slowed by other load; the 1e9 start is replaced
            // by the first.
            f.inflate_seconds = std::min(f.inflate_seconds, now() - t);
        }
        libdeflate_free_decompressor(d);
        return f;
    }();
    return f;
}

// Takes the caller's summed seconds, not a per-iteration time: 0.030 s over 10 iterations is 3 ms
// each, and against a 2 ms inflate x_inflate is 1.5.
void report(benchmark::State& state, double seconds, const fixture& f) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.vxl.size()));
    state.counters["x_inflate"] = seconds / static_cast<double>(state.iterations()) / f.inflate_seconds;
    state.counters["vxl_MB"] = static_cast<double>(f.vxl.size()) / 1e6;
}

// Throughput counts the inflated VXL bytes, not the zlib input, so its MB/s compares directly with
// the map benchmarks.
void BM_ZlibInflate(benchmark::State& state) {
    const fixture& f = shared();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(f.vxl.size());
    for (auto _ : state) {
        libdeflate_zlib_decompress(d, f.zlib.data(), f.zlib.size(), out.data(), out.size(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.vxl.size()));
    state.counters["zlib_MB"] = static_cast<double>(f.zlib.size()) / 1e6;
}

// map_create with its decoding threads (0: as the game runs it), each
// iteration beside one inflate of the same map, so that "x_inflate" compares
// the two under the same load.
void BM_MapCreate(benchmark::State& state) {
    const fixture& f = shared();
    // Reused by each iteration, so after the first one map_create loads over a map that is already
    // filled.
    voxel_map m;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(f.vxl.size());
    double spent = 0, inflating = 0;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double t = now();
        libdeflate_zlib_decompress(d, f.zlib.data(), f.zlib.size(), out.data(), out.size(), nullptr);
        double u = now();
        if (threads == 0)
            map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, f.vxl.data(), f.vxl.size());
        else
            map_create_threads(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, f.vxl.data(), f.vxl.size(), threads);
        double v = now();
        inflating += u - t;
        spent += v - u;
        // Reports the map_create part alone; the inflate before it shares the iteration but is
        // left out of the time.
        state.SetIterationTime(v - u);
        benchmark::DoNotOptimize(m.geometry.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.vxl.size()));
    // Both sums cover the same iterations, so their count cancels: 30 ms spent against 20 ms
    // inflating gives 1.5.
    state.counters["x_inflate"] = spent / inflating;
    state.counters["inflate_ms"] = inflating * 1000.0 / static_cast<double>(state.iterations());
}

void BM_MapEncode(benchmark::State& state) {
    const fixture& f = shared();
    // Kept outside the loop so that its storage can be reused between iterations.
    std::vector<uint8_t> out;
    double spent = 0;
    for (auto _ : state) {
        double t = now();
        map_encode(&f.map, &out);
        spent += now() - t;
        benchmark::DoNotOptimize(out.data());
    }
    report(state, spent, f);
}

// The time includes the file system. Each iteration writes the same path in the working directory,
// and the file is removed after the loop.
void BM_MapWriteFile(benchmark::State& state) {
    const fixture& f = shared();
    const char* path = "bench_map_out.vxl";
    double spent = 0;
    for (auto _ : state) {
        double t = now();
        benchmark::DoNotOptimize(map_write_file(&f.map, path));
        spent += now() - t;
    }
    std::remove(path);
    report(state, spent, f);
}

// Null data with size 0: there is no VXL input, so no decoding of one is in the time.
void BM_MapCreateFlat(benchmark::State& state) {
    voxel_map m;
    for (auto _ : state)
        benchmark::DoNotOptimize(map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0));
}

// The seed advances per iteration, so the figure averages over different terrains instead of one.
void BM_MapGenerate(benchmark::State& state) {
    voxel_map m;
    uint32_t seed = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(mapgen_generate(&m, seed++));
}

// Coordinates near the terrain surface, where physics and meshing ask.
struct probe {
    int x, y, z;
};

std::vector<probe> surface_probes(const voxel_map& m) {
    std::vector<probe> p;
    uint32_t r = 12345;
    while (p.size() < 4096) {
        // The shift below drops the low bits, which have short periods in such a generator, and
        // leaves 24 bits, so the cast to int cannot turn negative before the modulo.
        r = r * 1664525u + 1013904223u;
        int x = static_cast<int>(r >> 8) % MAP_WIDTH;
        r = r * 1664525u + 1013904223u;
        int y = static_cast<int>(r >> 8) % MAP_HEIGHT;
        int z = 0;
        while (z < MAP_DEPTH - 1 && !map_is_solid(&m, x, y, z))
            z++;
        // Picks the cell above the surface, the surface itself or the one below: z = 20 gives 19,
        // 20 or 21. At z = 0 the cell above would be -1 and is clamped to 0.
        p.push_back({x, y, std::max(0, z - 1 + static_cast<int>(r % 3))});
    }
    return p;
}

void BM_IsSolid(benchmark::State& state) {
    const fixture& f = shared();
    std::vector<probe> p = surface_probes(f.map);
    size_t i = 0;
    for (auto _ : state) {
        // Works as a wrap because surface_probes returns exactly 4096 entries, a power of two; the
        // surface search stays out of the time.
        const probe& q = p[i++ & 4095];
        benchmark::DoNotOptimize(map_is_solid(&f.map, q.x, q.y, q.z));
    }
}

void BM_GetColor(benchmark::State& state) {
    const fixture& f = shared();
    std::vector<probe> p = surface_probes(f.map);
    size_t i = 0;
    for (auto _ : state) {
        const probe& q = p[i++ & 4095];
        benchmark::DoNotOptimize(map_get_color(&f.map, q.x, q.y, q.z));
    }
}

void BM_CopyChunk(benchmark::State& state) {
    const fixture& f = shared();
    chunk_copy copy;
    int i = 0;
    for (auto _ : state) {
        // Walks the map in steps of 16: x moves each iteration, y once per 32 because the integer
        // division comes first. Iteration 33 has y = 16.
        map_copy_chunk(&f.map, &copy, (i * 16) % MAP_WIDTH, (i / 32 * 16) % MAP_HEIGHT);
        i++;
        benchmark::DoNotOptimize(copy.geometry.data());
    }
}

void BM_CopyGetColor(benchmark::State& state) {
    const fixture& f = shared();
    chunk_copy copy;
    map_copy_chunk(&f.map, &copy, 200, 200);
    std::vector<probe> p;
    // Probes come from the copy's own entries, so each lookup asks for a colour that is present.
    for (int i = 0; i < copy.count; i++)
        p.push_back({static_cast<int>(map_key_x(copy.blocks[i].key)), static_cast<int>(map_key_y(copy.blocks[i].key)),
                     static_cast<int>(map_key_z(copy.blocks[i].key))});
    size_t i = 0;
    for (auto _ : state) {
        // The entry count need not be a power of two, hence a modulo instead of a mask; the copy
        // must hold at least one entry.
        const probe& q = p[i++ % p.size()];
        benchmark::DoNotOptimize(map_copy_get_color(&copy, q.x, q.y, q.z));
    }
    state.counters["entries"] = copy.count;
}

// Edits a private map, since the fixture is shared. The probes are taken before the first edit;
// each pair ends in air, so once all 4096 have been visited, later passes fill and clear cells
// that are already empty.
void BM_EditPair(benchmark::State& state) {
    voxel_map m;
    mapgen_generate(&m, 1);
    std::vector<probe> p = surface_probes(m);
    size_t i = 0;
    for (auto _ : state) {
        const probe& q = p[i++ & 4095];
        map_set(&m, q.x, q.y, q.z, 0x7F112233);
        map_set_air(&m, q.x, q.y, q.z);
    }
}

}  // namespace

BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapCreate)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);  // decoding threads, 0: the game's
BENCHMARK(BM_MapEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapWriteFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapCreateFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapGenerate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsSolid);
BENCHMARK(BM_GetColor);
BENCHMARK(BM_CopyChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyGetColor);
BENCHMARK(BM_EditPair);

BENCHMARK_MAIN();
