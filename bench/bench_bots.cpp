// The local server's tick with 31 bots (the most a server of 32 slots takes
// beside one person) on a generated 512 x 512 x 64 map, in each game mode:
// after 10 s of play to let every first path search finish, 60 s of server
// time are played in 1/60 s ticks and every server_tick call is timed.
// Counters: median, 99th percentile and worst tick in milliseconds, and
// "core_share", the busy fraction of one core the ticks take against the 60 s
// of server time they cover (the natural bound: at 1 the server could not
// keep up; the target is well below it). The bot figures of the run (shots,
// kills, path-search expansions per tick) are printed after the table.
//   build/bench_bots
#include "bot.h"
#include "core/log.h"
#include "server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float TICK = 1.0f / 60.0f;
constexpr float WARM_UP = 10.0f;
constexpr float MEASURED = 60.0f;

std::vector<std::string> reports;

void BM_ServerTickWith31Bots(benchmark::State& state) {
    log_set_level(LOG_LEVEL_WARN);
    const uint8_t mode = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        auto s = std::make_unique<ServerState>();
        ServerConfig cfg;
        cfg.seed = 1;
        cfg.mode = mode;
        cfg.bots = BOT_MAX;
        cfg.bot_skill = 2;
        std::string error;
        if (!server_init(*s, cfg, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        float t = 0;
        while (t < WARM_UP) {
            t += TICK;
            server_tick(*s, t);
            s->outbox.clear();
        }
        std::vector<double> ms;
        ms.reserve(static_cast<size_t>(MEASURED / TICK) + 1);
        double total = 0;
        for (int i = 0; i < static_cast<int>(MEASURED / TICK); i++) {
            t += TICK;
            const auto start = std::chrono::steady_clock::now();
            server_tick(*s, t);
            s->outbox.clear();   // the transport's share is not the rules' cost
            const double d = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ms.push_back(d);
            total += d;
        }
        state.SetIterationTime(total / 1000.0);
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["worst_ms"] = ms.back();
        state.counters["core_share"] = total / 1000.0 / MEASURED;
        reports.push_back(std::string(server_mode_name(mode)) + ": " + bot_report(*s));
        server_shutdown(*s);
    }
}
BENCHMARK(BM_ServerTickWith31Bots)
    ->Arg(PACKET_MODE_CTF)
    ->Arg(PACKET_MODE_TC)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& r : reports)
        std::printf("%s\n", r.c_str());
    return 0;
}
