// Other threads add effects while the main thread steps and meshes them.
#include "view/effects.h"

#include "world/map.h"
#include "view/tesselator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

// Runs three adder threads against a main thread that steps and meshes effects, all reading one
// fake clock. The main thread builds an empty map and resets the effect stores first, then
// releases the adders and advances the clock frame by frame. Once the adders are joined, more
// frames run without meshing until the stores should be empty.
std::atomic<float> mt_now{100.0f};
float mt_clock() { return mt_now.load(); }

TEST(EffectsThreads, AddsFromOtherThreadsWhileTheMainThreadStepsAndMeshes) {
    {
        std::unique_lock<std::shared_mutex> g(map_lock);
        map_free(&map_store);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    effects_use_clock(mt_clock);
    particle_init();
    tracer_init();
    grenade_init();

    constexpr int THREADS = 3, ROUNDS = 50;
    // Holds the adders back until all of them exist and the mesh is ready, so their appends
    // overlap the frames below.
    std::atomic<bool> go{false};
    std::vector<std::thread> adders;
    for (int t = 0; t < THREADS; t++) {
        adders.emplace_back([t, &go] {
            effects_seed(static_cast<uint32_t>(t + 1));
            while (!go.load())
                std::this_thread::yield();
            const float pos[3] = {50.0f + t, 10.0f, 50.0f}, dir[3] = {0.0f, 1.0f, 0.0f};
            // 3 threads x 50 rounds x 5 adding calls make 750 calls in all.
            for (int i = 0; i < ROUNDS; i++) {
                particle_burst(0x0000FF, 50.0f, 5.0f + t, 50.0f, 3.5f, 0.4f);
                particle_chips(0x00FF00, 60.0f, 5.0f, 60.0f);
                casing_spawn(t % 3, pos, dir, dir);
                tracer tr{};  // tracer_spawn itself is main-thread only
                tr.weapon = t % 3;
                tr.vel[0] = 8.0f;
                tr.time = mt_clock();
                tracer_put(tr);
                grenade_add(static_cast<uint8_t>(t), 0.0f, mt_clock(), pos, dir);
            }
        });
    }

    tesselator mesh;
    tesselator_create(mesh, false);
    mesh.vertex_type = TESSELATOR_VERTEX_F32;
    std::vector<particle> casings;
    effects_events ev;
    go = true;
    for (int frame = 0; frame < 400; frame++) {
        // Load and store are two separate steps; no tick is lost because only the main thread
        // writes the clock.
        mt_now = mt_now.load() + 0.01f;
        grenades_update_at(1.0f / 60.0f, mt_now, ev);
        tracers_update_at(1.0f / 60.0f, mt_now, ev);
        particles_update_at(1.0f / 60.0f, mt_now);
        particles_mesh(mesh, casings, mt_now, 50.0f, 50.0f, 128.0f);
        ev.sounds.clear();
    }
    // The adders hold a reference to the local go, and the counts below mean nothing while appends
    // can still arrive.
    for (std::thread& a : adders)
        a.join();

    // After every adder is done, time runs on until everything has expired:
    // nothing was lost or left half-written by the concurrent appends.
    for (int frame = 0; frame < 400; frame++) {
        // 400 ticks of 0.01 take the clock from about 104 to about 108.
        mt_now = mt_now.load() + 0.01f;
        grenades_update_at(1.0f / 60.0f, mt_now, ev);
        tracers_update_at(1.0f / 60.0f, mt_now, ev);
        particles_update_at(1.0f / 60.0f, mt_now);
        ev.sounds.clear();
    }
    EXPECT_EQ(grenades_count(), 0u);
    EXPECT_EQ(tracers_count(), 0u);
    EXPECT_EQ(particles_count(), 0u);
    tesselator_free(mesh);
}

}  // namespace
