// Effects built from hostile floats (as a server's grenade packet or a wild
// position could give them) stepped against a map with a few blocks: the walks
// must never index outside the map, convert an out-of-range float to int, or
// keep a grenade past its fuse limit.
//
// Input: a run of 29-byte records. Byte 0 picks the kind (grenade, cube,
// casing, tracer), then seven little-endian floats: position, velocity, fuse or
// size.
#include "view/effects.h"

#include "client_camera.h"   // the tracers' own hit-scan runs on the client's world and camera
#include "client_players.h"

#include "world/map.h"
#include "view/tesselator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

float fuzz_now = 100.0f;
float fuzz_clock() { return fuzz_now; }

float read_float(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        std::unique_lock<std::shared_mutex> g(map_lock);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        for (int i = 0; i < 64; i++)
            map_set(&map_store, (i * 37) % MAP_WIDTH, (i * 91) % MAP_HEIGHT, 40 + i % 23, 0x806040);
        return true;
    }();
    (void)ready;
    effects_use_clock(fuzz_clock);
    fuzz_now = 100.0f;
    particle_init();
    tracer_init();
    grenade_init();
    effects_seed(1);

    constexpr size_t RECORD = 29;
    for (size_t off = 0; off + RECORD <= size && off < 64 * RECORD; off += RECORD) {
        const uint8_t* r = data + off;
        const float pos[3] = {read_float(r + 1), read_float(r + 5), read_float(r + 9)};
        const float vel[3] = {read_float(r + 13), read_float(r + 17), read_float(r + 21)};
        const float extra = read_float(r + 25);
        switch (r[0] & 3) {
        case 0:
            grenade_add(r[0] >> 2, extra, fuzz_now, pos, vel);
            break;
        case 1:
            particle_burst(0x00FF00, pos[0], pos[1], pos[2], vel[0], extra);
            break;
        case 2:
            casing_spawn((r[0] >> 2) % 4, pos, vel, vel);
            break;
        default:
            tracer_spawn((r[0] >> 2) % 4, pos[0], pos[1], pos[2], vel[0], vel[1], vel[2]);
            break;
        }
    }

    static tesselator mesh;
    static std::vector<particle> casings;
    if (mesh.quad_capacity == 0) {
        tesselator_create(mesh, false);
        mesh.vertex_type = TESSELATOR_VERTEX_F32;
    }
    effects_events ev;
    // Past the longest fuse: every grenade must be gone by the end. The first
    // seconds go in frames of 1/60 s (flights, bounces, the usual fuses), the
    // rest in one-second hitches: a 60-second fuse costs 60 steps, not 3600,
    // and a frame that long is a case of its own.
    constexpr int FRAMES = 300;
    const int steps = FRAMES + static_cast<int>(GRENADE_FUSE_LIMIT) + 2;
    for (int i = 0; i < steps; i++) {
        const float dt = i < FRAMES ? 1.0f / 60.0f : 1.0f;
        fuzz_now += dt;
        grenades_update_at(dt, fuzz_now, ev);
        if (i % 20 == 0 || i >= FRAMES) {
            tracers_update_at(dt, fuzz_now, ev);
            particles_update_at(dt, fuzz_now);
            particles_mesh(mesh, casings, fuzz_now, 100.0f, 100.0f, 128.0f);
        }
        ev.sounds.clear();
        if (grenades_count() == 0 && i > 200)
            break;
    }
    if (grenades_count() != 0)
        std::abort();
    return 0;
}
