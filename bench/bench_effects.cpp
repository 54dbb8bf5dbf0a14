// Stepping and meshing a few thousand particles over a flat map with a few
// blocks to bounce on, stepping tracers and grenades.
//   build/bench_effects --benchmark_counter_table=true
#include "view/effects.h"

#include "client_camera.h"   // the tracers' own hit-scan runs on the client's world and camera
#include "client_players.h"

#include "world/map.h"
#include "view/tesselator.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

float bench_now = 100.0f;
float bench_clock() { return bench_now; }

void fresh_map() {
    std::unique_lock<std::shared_mutex> g(map_lock);
    map_free(&map_store);
    map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    // A low wall and a floor patch so that some particles collide.
    for (int x = 90; x < 110; x++)
        for (int y = 90; y < 110; y++)
            map_set(&map_store, x, y, 62, 0x806040);
}

// n particles around (100, 4, 100): born now, flying in random directions, so a
// share of them bounces off the patch every step.
void fill_particles(int n) {
    particle_init();
    for (int i = 0; i < n; i++) {
        particle p{};
        float d[3];
        effects_random_direction(d);
        p.pos[0] = 100.0f + d[0] * 8.0f;
        p.pos[1] = 3.0f + d[1] * 2.0f;
        p.pos[2] = 100.0f + d[2] * 8.0f;
        effects_random_direction(d);
        for (int k = 0; k < 3; k++)
            p.vel[k] = d[k] * 5.0f;
        p.kind = i % 50 == 0 ? 1 : PARTICLE_CUBE;
        p.size = 0.25f;
        p.time = bench_now + 1000.0f;  // never expires during the run
        p.color = 0x336699;
        particle_put(p);
    }
}

void BM_ParticleStep(benchmark::State& state) {
    effects_use_clock(bench_clock);
    effects_seed(7);
    fresh_map();
    const int n = static_cast<int>(state.range(0));
    fill_particles(n);
    for (auto _ : state) {
        particles_update_at(1.0f / 60.0f, bench_now);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParticleStep)->Arg(1000)->Arg(4000);

void BM_ParticleMesh(benchmark::State& state) {
    effects_use_clock(bench_clock);
    effects_seed(7);
    fresh_map();
    const int n = static_cast<int>(state.range(0));
    fill_particles(n);
    tesselator mesh;
    tesselator_create(mesh, false);
    mesh.vertex_type = TESSELATOR_VERTEX_F32;
    std::vector<particle> casings;
    for (auto _ : state) {
        particles_mesh(mesh, casings, bench_now, 100.0f, 100.0f, 128.0f);
        benchmark::DoNotOptimize(mesh.vertices_f32.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["quads"] = static_cast<double>(mesh.quad_count);
    tesselator_free(mesh);
}
BENCHMARK(BM_ParticleMesh)->Arg(1000)->Arg(4000);

// 256 tracers flying over the map; the walk's only work is the distance and
// time tests and the move (none ends during the run).
void BM_TracerStep(benchmark::State& state) {
    effects_use_clock(bench_clock);
    fresh_map();
    tracer_init();
    for (int i = 0; i < 256; i++)
        tracer_spawn(i % 3, 100.0f, 30.0f, 100.0f + i * 0.1f, 0.0f, 0.0f, 1e-4f);
    effects_events ev;
    for (auto _ : state) {
        tracers_update_at(1.0f / 60.0f, bench_now, ev);
        ev.sounds.clear();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_TracerStep);

// 32 grenades bouncing on the patch with long fuses.
void BM_GrenadeStep(benchmark::State& state) {
    effects_use_clock(bench_clock);
    fresh_map();
    grenade_init();
    for (int i = 0; i < 32; i++) {
        const float pos[3] = {95.0f + i * 0.3f, 1.5f, 100.0f}, vel[3] = {0.2f, 0.0f, 0.1f};
        grenade_add(0, GRENADE_FUSE_LIMIT, bench_now + 1e6f, pos, vel);
    }
    effects_events ev;
    for (auto _ : state) {
        grenades_update_at(1.0f / 60.0f, bench_now, ev);
        ev.sounds.clear();
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_GrenadeStep);

}  // namespace

BENCHMARK_MAIN();
