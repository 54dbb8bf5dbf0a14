// Join time over loopback: the local game server (tessarock_server_lib, on a
// thread of this process) plays a generated map; each iteration connects the
// client's network module, and measures from the network_connect call to the
// map in the store (the swap at state data) and to the last chunk mesh of the
// full rebuild posted by the meshing workers. The bounds beside it: inflating
// and loading the same compressed map in-process, and ENet's range coder (which
// both ends must use) over as many bytes of already-compressed data: the
// server pushes the whole map through it.
// Needs sockets: run under scripts/headless.sh (private network namespace).
//   scripts/headless.sh build/bench_join
#include "app/main.h"
#include "client_camera.h"   // the client's state the handlers change, handed over
#include "client_match.h"
#include "client_players.h"
#include "view/chunk.h"
#include "core/log.h"
#include "world/map.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "server.h"
#include "server_net.h"
#include "server_world.h"
#include "mapgen.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr uint32_t SEED = 11;
constexpr unsigned REBUILD_JOBS = 1088;  // chunk_rebuild_all's rings

struct LocalServer {
    std::unique_ptr<ServerState> state = std::make_unique<ServerState>();
    ServerNet net;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string address;
};

LocalServer* server = nullptr;

bool join_once(double& to_map, double& to_meshed);

void start_everything() {
    static bool started = false;
    if (started)
        return;
    started = true;
    log_set_level(LOG_LEVEL_WARN);
    // The cache is read from the working directory: an empty one, so every join downloads.
    char tmpl[] = "/tmp/tessarock_bench_join_XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    std::filesystem::current_path(tmpl);
    if (glfwInit() != GLFW_TRUE)  // the program clock
        std::abort();

    server = new LocalServer;  // lives until exit with its thread
    ServerConfig cfg;
    cfg.port = 0;
    cfg.seed = SEED;
    std::string error;
    if (!server_init(*server->state, cfg, error) || !server_net_open(server->net, *server->state, error)) {
        std::fprintf(stderr, "bench_join: %s\n", error.c_str());
        std::abort();
    }
    server->address = "vxw://127.0.0.1:" + std::to_string(server->net.port);
    server->thread = std::thread([] { server_net_run(server->net, *server->state, &server->stop); });

    network_init();
    main_wire_packets();
    main_wire_events();
    chunk_init();
    // The server compresses its map on the first join; that is not join time.
    double to_map = 0, to_meshed = 0;
    if (!join_once(to_map, to_meshed))
        std::abort();
}

void drain_results() {
    std::vector<chunk_result> batch;
    std::vector<size_t> newest;
    do {
        chunk_take_results(batch, newest);
    } while (!batch.empty());
}

// One join: seconds to the map in the store and to the last rebuild mesh.
bool join_once(double& to_map, double& to_meshed) {
    drain_results();
    std::atomic<bool> watching{true};
    std::atomic<double> meshed_at{0};
    // The results channel is locked, so another thread may count it.
    std::thread watcher([&] {
        while (watching) {
            if (channel_size(chunk_results) >= REBUILD_JOBS) {
                meshed_at = now_s();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    uint64_t loads = map_transfer.loads;
    double start = now_s();
    bool ok = network_connect(server->address.c_str());
    // network_connect spends one second in its first phase; the map usually
    // arrives inside it. Keep servicing (as the frame loop would) until it has.
    double end = now_s() + 10;
    while (ok && map_transfer.loads == loads && now_s() < end) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (meshed_at == 0 && now_s() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    watching = false;
    watcher.join();
    network_disconnect();
    drain_results();
    if (!ok || map_transfer.loads == loads || meshed_at == 0)
        return false;
    to_map = map_transfer.loaded_at - start;
    to_meshed = meshed_at - start;
    return true;
}

void BM_JoinToMap(benchmark::State& state) {
    start_everything();
    double total_meshed = 0;
    for (auto _ : state) {
        double to_map = 0, to_meshed = 0;
        if (!join_once(to_map, to_meshed)) {
            state.SkipWithError("join failed");
            return;
        }
        state.SetIterationTime(to_map);
        total_meshed += to_meshed;
    }
    state.counters["meshed_ms"] = benchmark::Counter(total_meshed * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_JoinToMap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_JoinToMeshed(benchmark::State& state) {
    start_everything();
    for (auto _ : state) {
        double to_map = 0, to_meshed = 0;
        if (!join_once(to_map, to_meshed)) {
            state.SkipWithError("join failed");
            return;
        }
        state.SetIterationTime(to_meshed);
    }
}
BENCHMARK(BM_JoinToMeshed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The bound: the same compressed map inflated and loaded, no network.
void BM_InflateAndLoadSameMap(benchmark::State& state) {
    // Compressed as the server compresses it (its world belongs to its thread).
    std::vector<uint8_t> raw, compressed;
    if (!mapgen_generate_vxl(SEED, &raw)) {
        state.SkipWithError("map generation failed");
        return;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(WORLD_COMPRESSION_LEVEL);
    compressed.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    compressed.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), compressed.data(), compressed.size()));
    libdeflate_free_compressor(c);
    map_transfer_vxl vxl;  // as the client inflates: no copy afterwards
    voxel_map m;
    for (auto _ : state) {
        if (map_transfer_inflate(compressed, vxl) != map_transfer_result::OK) {
            state.SkipWithError("inflate failed");
            return;
        }
        map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl.data(), vxl.size());
        benchmark::DoNotOptimize(m.geometry.data());
    }
    state.counters["compressed_kb"] = static_cast<double>(compressed.size()) / 1024.0;
    state.counters["vxl_kb"] = static_cast<double>(vxl.size()) / 1024.0;
}
BENCHMARK(BM_InflateAndLoadSameMap)->Unit(benchmark::kMillisecond);

// The transport's own cost: range-coder compression of the map's bytes in
// datagram-sized pieces, as the server's host does before sending them.
void BM_RangeCoderOverMapBytes(benchmark::State& state) {
    std::vector<uint8_t> raw, compressed;
    if (!mapgen_generate_vxl(SEED, &raw)) {
        state.SkipWithError("map generation failed");
        return;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(WORLD_COMPRESSION_LEVEL);
    compressed.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    compressed.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), compressed.data(), compressed.size()));
    libdeflate_free_compressor(c);
    void* coder = enet_range_coder_create();
    std::vector<uint8_t> out(2048);
    constexpr size_t DATAGRAM = 1400;
    for (auto _ : state) {
        size_t total = 0;
        for (size_t at = 0; at < compressed.size(); at += DATAGRAM) {
            ENetBuffer b;
            b.data = compressed.data() + at;
            b.dataLength = std::min(DATAGRAM, compressed.size() - at);
            total += enet_range_coder_compress(coder, &b, 1, b.dataLength, out.data(), b.dataLength);
        }
        benchmark::DoNotOptimize(total);
    }
    enet_range_coder_destroy(coder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(compressed.size()));
}
BENCHMARK(BM_RangeCoderOverMapBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (server) {
        server->stop = true;
        server->thread.join();
    }
    return 0;
}
