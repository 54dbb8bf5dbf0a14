// Join time over loopback: the local game server (tessarock_server_lib, on a
// thread of this process) plays a generated map; each repetition connects the
// client's network module once and measures from the network_connect call to
// the last chunk mesh of the full rebuild posted by the meshing workers (the
// time), to the map in the store (the swap at state data: "map_ms"), and the
// download itself, map start to state data ("transfer_ms"); the medians are
// the figures. The game's own path is another line: the connect in steps and
// the network's per-frame service, one of each per 60 Hz frame with the
// frame's sleep, as the browser and the frame loop run them; its time is the
// download, map start to state data, and "frames" the frames it spanned.
// Beside it, the bounds: inflating and loading the same
// compressed map in-process, and the server's compressor over the map's
// bytes in datagram-sized pieces (its randomness test sends them uncoded).
// Thread counts follow the processors the process may use: for a small
// machine, scripts/small-machine.sh.
// Needs sockets: run under scripts/headless.sh (private network namespace).
//   scripts/headless.sh build/bench_join
//   scripts/small-machine.sh 2 scripts/headless.sh build/bench_join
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
constexpr unsigned REBUILD_JOBS = CHUNK_COUNT;  // chunk_rebuild_all queues each chunk once

struct LocalServer {
    std::unique_ptr<ServerState> state = std::make_unique<ServerState>();
    ServerNet net;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string address;
};

LocalServer* server = nullptr;
std::filesystem::path work_folder;  // the empty cache folder, removed at exit

struct join_times {
    double to_map = 0, to_meshed = 0, transfer = 0;  // seconds
};

bool join_once(join_times& t);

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
    work_folder = tmpl;
    std::filesystem::current_path(work_folder);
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
    join_times first;
    if (!join_once(first))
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
bool join_once(join_times& t) {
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
    t.to_map = map_transfer.loaded_at - start;
    t.to_meshed = meshed_at - start;
    t.transfer = map_transfer.received_at - map_transfer.started_at;
    return true;
}

// One join per repetition: the repetitions' median is the figure.
void BM_Join(benchmark::State& state) {
    start_everything();
    join_times t;
    for (auto _ : state) {
        if (!join_once(t)) {
            state.SkipWithError("join failed");
            return;
        }
        state.SetIterationTime(t.to_meshed);
    }
    state.counters["map_ms"] = t.to_map * 1000.0;
    state.counters["transfer_ms"] = t.transfer * 1000.0;
}
BENCHMARK(BM_Join)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true);

// The game's join: a 60 Hz frame runs one connect step (the browser's) and one
// network service (the frame loop's), then sleeps out the frame. The time is
// the download, map start to state data; "frames" the frames it spanned.
void BM_JoinSteppedFrames(benchmark::State& state) {
    start_everything();
    constexpr double FRAME = 1.0 / 60.0;
    double transfer = 0;
    int frames = 0;
    for (auto _ : state) {
        drain_results();
        const uint64_t loads = map_transfer.loads;
        if (!network_connect_begin(server->address.c_str())) {
            state.SkipWithError("connect failed");
            return;
        }
        const double end = now_s() + 10;
        int first_frame = -1, last_frame = -1;
        network_connect_status status = network_connect_status::IN_PROGRESS;
        for (int frame = 0; now_s() < end; frame++) {
            const double frame_start = now_s();
            if (status == network_connect_status::IN_PROGRESS)
                status = network_connect_step();
            network_update();
            if (first_frame < 0 && (map_transfer.active || map_transfer.loads != loads))
                first_frame = frame;
            if (last_frame < 0 && map_transfer.loads != loads)
                last_frame = frame;
            if (status == network_connect_status::FAILED ||
                (status == network_connect_status::CONNECTED && last_frame >= 0))
                break;
            const double rest = frame_start + FRAME - now_s();
            if (rest > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(rest));
        }
        network_disconnect();
        drain_results();
        if (status != network_connect_status::CONNECTED || last_frame < 0) {
            state.SkipWithError("join failed");
            return;
        }
        transfer = map_transfer.received_at - map_transfer.started_at;
        frames = last_frame - first_frame + 1;
        state.SetIterationTime(transfer);
    }
    state.counters["frames"] = frames;
}
BENCHMARK(BM_JoinSteppedFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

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

// The server's own cost per map datagram: its compressor (ENet's range coder
// unless the datagram looks random, as deflated map data does) over the
// compressed map in datagram-sized pieces, as its host hands them over.
void BM_ServerCompressorOverMapBytes(benchmark::State& state) {
    std::vector<uint8_t> raw, compressed;
    if (!mapgen_generate_vxl(SEED, &raw)) {
        state.SkipWithError("map generation failed");
        return;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(WORLD_COMPRESSION_LEVEL);
    compressed.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    compressed.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), compressed.data(), compressed.size()));
    libdeflate_free_compressor(c);
    ENetCompressor coder = server_net_compressor();
    std::vector<uint8_t> out(2048);
    constexpr size_t DATAGRAM = 1400;
    size_t coded = 0;
    for (auto _ : state) {
        coded = 0;
        for (size_t at = 0; at < compressed.size(); at += DATAGRAM) {
            ENetBuffer b;
            b.data = compressed.data() + at;
            b.dataLength = std::min(DATAGRAM, compressed.size() - at);
            coded += coder.compress(coder.context, &b, 1, b.dataLength, out.data(), b.dataLength) > 0;
        }
        benchmark::DoNotOptimize(coded);
    }
    coder.destroy(coder.context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(compressed.size()));
    state.counters["datagrams"] = static_cast<double>((compressed.size() + DATAGRAM - 1) / DATAGRAM);
    state.counters["coded"] = static_cast<double>(coded);
}
BENCHMARK(BM_ServerCompressorOverMapBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (server) {
        server->stop = true;
        server->thread.join();
    }
    if (!work_folder.empty()) {
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(work_folder, ignored);
    }
    return 0;
}
