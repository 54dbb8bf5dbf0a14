// Ray queries on a generated map: the block walk alone, one player's hit
// boxes, and a whole hit-scan with none, 32 and 255 players around the shooter.
#include "sim/hitscan.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/camera.h"
#include "world/map.h"
#include "mapgen.h"
#include "world/player.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Times ray queries against terrain and players. rays() generates the terrain once and derives
// 4096 fixed rays from it, so the benchmarks that use the map call it before camera_sim_world().
// place_players() refills the player table in the shared game state, which the hit tests then
// read. Seeds are fixed, so rays and player layout repeat from run to run, and setup stays outside
// the timed loops.
struct ray {
    glm::vec3 origin, dir;
};

// Xorshift step: the state must start non-zero, because zero maps to itself.
uint32_t next(uint32_t& s) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return s;
}
// 24 bits fit a float exactly, so the result reaches 0 but stays below 1; 64 + int(unit * 384)
// therefore lies in 64 to 447.
float unit(uint32_t& s) { return static_cast<float>(next(s) & 0xFFFFFF) / 16777216.0f; }

// Map z counts down from the top, so the first solid cell is the surface, and the result is
// flipped to grow upwards: solid at z = 0 gives MAP_DEPTH - 1, an empty column 0.
int surface_height(int x, int y) {
    for (int z = 0; z < MAP_DEPTH; z++)
        if (map_is_solid(&map_store, x, y, z))
            return MAP_DEPTH - 1 - z;
    return 0;
}

// Eye-height rays over the terrain, looking around and a little down, as shots are.
const std::vector<ray>& rays() {
    static std::vector<ray> out = [] {
        mapgen_generate(&map_store, 1234);
        std::vector<ray> r;
        uint32_t s = 0x9E3779B9u;
        for (int i = 0; i < 4096; i++) {
            const int x = 64 + static_cast<int>(unit(s) * 384), y = 64 + static_cast<int>(unit(s) * 384);
            // Pitch is measured from straight up: 1.3 to 1.9 rad gives a vertical component from
            // about 0.27 down to -0.32.
            const float yaw = unit(s) * 6.283f, pitch = 1.3f + unit(s) * 0.6f;
            r.push_back({{x + 0.5f, surface_height(x, y) + 2.6f, y + 0.5f},
                         {std::sin(yaw) * std::sin(pitch), std::cos(pitch), std::cos(yaw) * std::sin(pitch)}});
        }
        return r;
    }();
    return out;
}

// The seed restarts on each call, so a run with 32 players uses the first 32 positions of the run
// with 255. Ids begin at 1 because BM_hitscan passes 0 to hitscan_at.
void place_players(const glm::vec3& around, int count) {
    player_init(game);
    uint32_t s = 12345;
    for (int id = 1; id <= count; id++) {
        Player& p = game.players[id];
        p.connected = p.alive = 1;
        p.team = id & 1;
        const float a = unit(s) * 6.283f, d = 3.0f + unit(s) * 40.0f;
        p.pos[0] = p.display_pos[0] = around.x + std::sin(a) * d;
        p.pos[1] = p.display_pos[1] = around.y - 1.0f;
        p.pos[2] = p.display_pos[2] = around.z + std::cos(a) * d;
        // Perpendicular to the offset (sin a, cos a), so each player stands side-on to the centre.
        p.orientation[0] = p.orientation_smooth[0] = std::cos(a);
        p.orientation[2] = p.orientation_smooth[2] = -std::sin(a);
        p.held_tool = TOOL_GUN;
    }
}

void BM_ray_cast_blocks(benchmark::State& state) {
    const std::vector<ray>& r = rays();
    const sim_map map = camera_sim_world().map;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const ray& q = r[i++ & 4095];
        const ray_cast_result res = ray_cast_blocks(map, 1, q.origin, q.dir);
        found += res.found;
        benchmark::DoNotOptimize(res);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ray_cast_blocks);

void BM_player_hit_test(benchmark::State& state) {
    place_players({256, 40, 256}, 1);
    const Player& p = game.players[1];
    const glm::vec3 eye(256, 40, 256);
    const glm::vec3 dir = glm::vec3(p.pos[0], p.pos[1] + 0.5f, p.pos[2]) - eye;
    player_hit h;
    for (auto _ : state) {
        player_hit_test_at(p, player_seen::OTHER, eye, dir, 1.0f, h);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_player_hit_test);

void BM_hitscan(benchmark::State& state) {
    const std::vector<ray>& r = rays();
    const int count = static_cast<int>(state.range(0));
    place_players(r[0].origin, count);
    const sim_world w = camera_sim_world();
    size_t i = 0, people = 0;
    hitscan_result h;
    for (auto _ : state) {
        ray q = r[i++ & 4095];
        // The players stand around the first ray's origin, so the shots all start there and differ
        // in direction alone.
        q.origin = r[0].origin;
        hitscan_at(w, h, 0, q.origin, q.dir, 128.0f, 1.0f);
        people += h.kind == HIT_PLAYER;
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["player_fraction"] = static_cast<double>(people) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_hitscan)->Arg(0)->Arg(32)->Arg(255);

}  // namespace

BENCHMARK_MAIN();
