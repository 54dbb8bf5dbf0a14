// Player movement on a generated 512 x 512 x 64 map: whole 60 Hz ticks of 256
// connected players walking, sprinting, strafing and jumping over the terrain
// (and 256 dead bodies falling), as the client runs them (play_tick, under one
// read lock of the map), beside the locked block test they are built of.
// "tick" is the time of one tick of all 256 slots; "fit_per_frame" is how many
// such ticks fit in the 1/60 s a tick stands for (the natural bound: below 1
// the simulation could not keep up with the clock).
//   build/bench_player
#include "sim/player_physics.h"
#include "screens/play.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/camera.h"
#include "world/map.h"
#include "mapgen.h"
#include "world/player.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

void load_map() {
    static bool loaded = false;
    if (loaded)
        return;
    std::unique_lock<std::shared_mutex> g(map_lock);
    mapgen_generate(&map_store, 7);
    loaded = true;
}

// Top solid layer of a column (store z), 63 when only the bottom is solid.
int surface(int x, int y) {
    std::shared_lock<std::shared_mutex> g(map_lock);
    for (int z = 0; z < MAP_DEPTH; z++)
        if (map_is_solid(&map_store, x, y, z))
            return z;
    return MAP_DEPTH - 1;
}

// Every slot a player standing on the terrain on a 16 x 16 grid, each with its
// own heading and a mix of walking, strafing, sprinting and crouching.
void spawn_all(bool alive) {
    std::memset(game.players, 0, sizeof game.players);
    game.local_id = 0;
    camera.mode = CAMERA_FIRST_PERSON;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = game.players[id];
        const int x = 16 + (id % 16) * 30, y = 16 + (id / 16) * 30;
        const float z = static_cast<float>(surface(x, y)) - 2.3f;
        p.connected = 1;
        p.alive = alive ? 1 : 0;
        p.pos[0] = x + 0.5f;
        p.pos[1] = 63.0f - z + (alive ? 0.0f : 3.0f);
        p.pos[2] = y + 0.5f;
        const float heading = id * 0.7f;
        p.orientation[0] = p.orientation_smooth[0] = std::cos(heading);
        p.orientation[2] = p.orientation_smooth[2] = std::sin(heading);
        p.airborne = 1;
        p.velocity[0] = alive ? 0.0f : 0.05f * std::cos(heading);
        p.velocity[2] = alive ? 0.0f : 0.05f * std::sin(heading);
        static const uint8_t mixes[] = {INPUT_FORWARD,
                                        INPUT_FORWARD | INPUT_SPRINT,
                                        INPUT_FORWARD | INPUT_LEFT,
                                        INPUT_BACKWARD | INPUT_RIGHT,
                                        INPUT_FORWARD | INPUT_CROUCH,
                                        INPUT_FORWARD | INPUT_SNEAK};
        p.input_keys = mixes[id % 6];
    }
}

player_sound_list sounds;  // the client keeps the ticks' sounds the same way

// After this many ticks (ten seconds of play) the players start over, so the run
// keeps measuring bodies on the move rather than bodies pressed against walls.
constexpr int RESPAWN_TICKS = 600;

void report(benchmark::State& state) {
    const double n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["tick"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["fit_per_frame"] = benchmark::Counter(n * PLAYER_TICK, benchmark::Counter::kIsRate);
}

void BM_PlayerTick(benchmark::State& state) {
    load_map();
    spawn_all(true);
    float now = 1000.0f;
    int ticks = 0;
    for (auto _ : state) {
        if (ticks % RESPAWN_TICKS == RESPAWN_TICKS - 1) {
            state.PauseTiming();
            spawn_all(true);
            state.ResumeTiming();
        }
        // Jumps arrive now and then, as from the input packets.
        if (ticks % 20 == 0)
            for (int id = ticks % 7; id < PLAYERS_MAX; id += 7)
                if (!game.players[id].airborne)
                    game.players[id].jump = 1;
        now += PLAYER_TICK;
        play_tick(now, sounds);
        benchmark::DoNotOptimize(game.players[ticks & 0xFF].pos[0]);
        ticks++;
    }
    report(state);
    // How many were still on the move at the end: a check that the run measures walkers.
    int moving = 0;
    for (const Player& p : game.players)
        moving += std::hypot(p.velocity[0], p.velocity[2]) > 0.05f;
    state.counters["moving_at_end"] = moving;
    state.counters["player_steps"] = benchmark::Counter(static_cast<double>(state.iterations()) * PLAYERS_MAX,
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerTick);

void BM_DeadBodyTick(benchmark::State& state) {
    load_map();
    spawn_all(false);
    float now = 1000.0f;
    int ticks = 0;
    for (auto _ : state) {
        if (ticks % RESPAWN_TICKS == RESPAWN_TICKS - 1) {
            state.PauseTiming();
            spawn_all(false);
            state.ResumeTiming();
        }
        now += PLAYER_TICK;
        play_tick(now, sounds);
        benchmark::DoNotOptimize(game.players[ticks & 0xFF].pos[1]);
        ticks++;
    }
    report(state);
}
BENCHMARK(BM_DeadBodyTick);

// The building block: one single-cell query of the mover with a read lock of
// its own, as the client's input step makes them. A living player's tick makes
// between 13 and about 30 such queries (under the tick's one lock).
void BM_PlayerClip(benchmark::State& state) {
    load_map();
    const sim_map map = camera_sim_world().map;
    uint32_t h = 12345;
    for (auto _ : state) {
        h = h * 1664525u + 1013904223u;
        const float x = static_cast<float>(h >> 23) + 0.3f;
        const float y = static_cast<float>((h >> 14) & 511) + 0.6f;
        const float z = static_cast<float>((h >> 8) & 63) + 0.5f;
        benchmark::DoNotOptimize(player_clip(map, x, y, z));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerClip);

}  // namespace

BENCHMARK_MAIN();
