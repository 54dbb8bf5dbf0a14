// Demos in figures, from a match this benchmark plays itself: our server (in
// this process, no sockets) with 16 bots on a generated map, and one client
// slot that receives what a joined spectator receives, recorded by the
// client's recorder frame by frame as a live game is, for --minutes of game
// time (12 by default). Then, from that file:
//   size        megabytes per minute of the match, the map download included;
//   playback    every record through the client's handlers as fast as they
//               go, without drawing: the records alone (what a skip does) and
//               with the match's 60 Hz steps between them (what watching at
//               full speed does), in minutes of game per second and times
//               real time (the goal: 50 or more);
//   skip back   from the end to 10:00: the restart and every record up to it
//               (the goal: under 2 s);
//   recording   frames of the match drawn as the client draws them (the
//               demo played from 3:00, looking through a player's eyes),
//               taking turns with and without handing what each frame received
//               to a recorder: the median frame time of each, their difference,
//               and the recorder's own time per frame against the frame (the
//               goal: 2 % or less); and the frame the record key takes to
//               start a recording of a game under way (its copy of the map).
// Timings are wall-clock medians on a shared machine: say how loaded it was.
//   scripts/headless.sh build/bench_demo [--minutes N] [--rounds N]
#include "../tools/worldview/worldview.h"

#include "app/main.h"
#include "demo_client.h"
#include "core/log.h"
#include "inline_workers.h"
#include "network/demo_play.h"
#include "network/demo_record.h"
#include "server.h"
#include "view/font.h"
#include "view/texture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr float TICK = 1.0f / 60.0f;
constexpr int BOTS = 16;
constexpr double SKIP_TO = 600.0;    // 10:00
constexpr double FRAMES_FROM = 180.0;  // 3:00: the bots are spread over the map
constexpr int FRAMES_PER_ROUND = 240;  // frames of each kind per round

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The match, recorded as the client records a live one; false when the server cannot start.
bool record_match(const fs::path& folder, double minutes, fs::path& demo, double& recorder_ms_per_tick) {
    auto s = std::make_unique<ServerState>();
    ServerConfig cfg;
    cfg.seed = 1;
    cfg.bots = BOTS;
    std::string error;
    if (!server_init(*s, cfg, error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return false;
    }
    demo_recorder rec;
    rec.options.folder = folder.string();
    rec.options.keep_files = 0;
    rec.options.keep_mb = 0;
    demo_record_start_info info;
    info.server = "vxw://127.0.0.1:32887";
    demo_record_start(rec, info, 0.0, time(nullptr));
    const int slot = server_connect(*s, 3);
    double recorder_s = 0.0;
    long ticks = 0;
    auto deliver = [&](float t) {
        const double start = now_s();
        for (const ServerOutPacket& out : s->outbox)
            if (out.to.test(static_cast<size_t>(slot)))
                demo_record_packet(rec, out.bytes.data(), out.bytes.size(), t);
        demo_record_flush(rec);
        recorder_s += now_s() - start;
        s->outbox.clear();
    };
    const uint8_t not_cached[] = {PACKET_ID_MAP_CACHED, 0};
    server_handle_packet(*s, slot, not_cached);
    deliver(0.0f);
    bool joined = false;
    float t = 0.0f;
    while (t < minutes * 60.0) {
        t += TICK;
        server_tick(*s, t);
        if (!joined && t > 1.0f) {
            // In the game as a spectator, as a player who watches joins.
            PacketExistingPlayer join;
            join.player_id = static_cast<uint8_t>(slot);
            join.team = PACKET_TEAM_SPECTATOR;
            std::snprintf(join.name, sizeof join.name, "recorder");
            std::vector<uint8_t> bytes;
            packet_encode(join, bytes);
            server_handle_packet(*s, slot, bytes);
            joined = true;
        }
        deliver(t);
        ticks++;
    }
    demo_record_stop(rec, t);
    demo_record_shutdown(rec);
    demo = rec.path;
    recorder_ms_per_tick = recorder_s * 1000.0 / static_cast<double>(ticks);
    server_shutdown(*s);
    return true;
}

bool load_client(const char* assets) {
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(assets) != 0)
        return false;
    texture_init();
    font_init();
    const bool back = chdir(here) == 0;
    demo_client_start(WORLDVIEW_WIDTH, WORLDVIEW_HEIGHT);
    return back;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 12.0;
    int rounds = 4;
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(10.5, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    log_set_level(LOG_LEVEL_WARN);
    const fs::path folder = fs::temp_directory_path() / ("tessarock-bench-demo-" + std::to_string(getpid()));
    fs::create_directories(folder);

    // ---- the match and its size -------------------------------------------------------------
    fs::path demo;
    double recorder_ms_per_tick = 0.0;
    const double made = now_s();
    if (!record_match(folder, minutes, demo, recorder_ms_per_tick))
        return 1;
    const double bytes = static_cast<double>(fs::file_size(demo));
    std::printf("match: %d bots, %.1f min of game played and recorded in %.1f s\n", BOTS, minutes, now_s() - made);
    std::printf("size: %.2f MB for %.1f min: %.3f MB per minute, map included\n", bytes / 1e6, minutes,
                bytes / 1e6 / minutes);
    std::printf("recorder, making it: %.4f ms a server tick (packets in, hand-over to the writer)\n",
                recorder_ms_per_tick);

    if (!worldview_open_window(WORLDVIEW_WIDTH, WORLDVIEW_HEIGHT) || !load_client(TESSAROCK_ASSET_DIR)) {
        std::fprintf(stderr, "no window or assets (run under scripts/headless.sh)\n");
        return 1;
    }
    inline_workers workers;
    char why[DEMO_PLAY_WHY_SIZE] = "";
    if (!main_play_demo(demo.string().c_str(), why, sizeof why)) {
        std::fprintf(stderr, "demo: %s\n", why);
        return 1;
    }
    demo_playback& p = main_demo_playback();
    const double total = p.total;
    size_t world_updates = 0, edits = 0, map_bytes = 0;
    for (const demo_play_entry& e : p.records) {
        const uint8_t id = p.bytes[e.offset];
        world_updates += id == PACKET_ID_WORLD_UPDATE;
        edits += id == PACKET_ID_BLOCK_ACTION || id == PACKET_ID_BLOCK_LINE;
        map_bytes += id == PACKET_ID_MAP_CHUNK ? e.length + DEMO_RECORD_HEADER_SIZE : 0;
    }
    std::printf("records: %zu (%zu world updates, %zu block edits); the map download %.2f MB of the file\n",
                p.records.size(), world_updates, edits, static_cast<double>(map_bytes) / 1e6);
    const demo_play_hooks hooks = main_demo_hooks();

    // ---- playback without drawing ----------------------------------------------------------------
    std::vector<double> records_only, with_steps, skips;
    for (int r = 0; r < rounds; r++) {
        demo_play_seek(p, 0.0, hooks);
        workers.settle();
        double t0 = now_s();
        demo_play_seek(p, total, hooks);
        records_only.push_back(now_s() - t0);

        demo_play_seek(p, 0.0, hooks);
        workers.settle();
        t0 = now_s();
        while (!demo_play_at_end(p))
            main_demo_step(10.0);  // ten seconds of game a call, with their 600 steps
        with_steps.push_back(now_s() - t0);

        t0 = now_s();
        demo_play_seek(p, SKIP_TO, hooks);
        skips.push_back(now_s() - t0);
        demo_play_seek(p, total, hooks);
    }
    const double game_min = total / 60.0;
    std::printf("playback, records only: median %.3f s for %.1f min: %.0f min of game a second, x%.0f real time\n",
                median(records_only), game_min, game_min / median(records_only), total / median(records_only));
    std::printf("playback with the 60 Hz steps: median %.3f s: %.1f min of game a second, x%.0f real time\n",
                median(with_steps), game_min / median(with_steps), total / median(with_steps));
    std::printf("skip back from %.1f min to 10:00: median %.3f s (worst %.3f)\n", game_min, median(skips),
                *std::max_element(skips.begin(), skips.end()));

    // ---- recording while drawing ------------------------------------------------------------------
    demo_play_seek(p, FRAMES_FROM, hooks);
    workers.settle();  // the whole map meshed before the first timed frame
    camera.mode = CAMERA_FREE;
    camera.follow_attached = true;
    camera.follow_player = demo_client_first_player();
    // One recording runs throughout (its writer thread as well); frames take
    // turns handing what they received to it or not, so that both kinds see
    // the same load of a shared machine.
    demo_recorder rec;
    rec.options.folder = (folder / "again").string();
    demo_record_start_info info;
    info.server = "vxw://127.0.0.1:32887";
    demo_record_start(rec, info, now_s(), time(nullptr));
    std::vector<double> plain, recording;
    double recorder_in_frames = 0.0;
    const int frames = 2 * rounds * FRAMES_PER_ROUND;
    for (int f = 0; f < frames && !demo_play_at_end(p); f++) {
        const bool on = f % 2 == 1;
        const size_t first = p.next;
        const double t0 = now_s();
        main_demo_step(1.0 / 60.0);
        if (on) {
            const double r0 = now_s();
            for (size_t k = first; k < p.next; k++)
                demo_record_packet(rec, p.bytes.data() + p.records[k].offset, p.records[k].length, r0);
            demo_record_flush(rec);
            recorder_in_frames += now_s() - r0;
        }
        main_render_frame();
        glFinish();
        (on ? recording : plain).push_back(now_s() - t0);
        workers.settle();  // the workers' share, which the game does on other cores
    }
    demo_record_stop(rec, now_s());
    demo_record_shutdown(rec);
    const double a = median(plain) * 1000.0, b = median(recording) * 1000.0;
    const double own = recording.empty() ? 0.0 : recorder_in_frames * 1000.0 / static_cast<double>(recording.size());
    std::printf("frames (%zu of each, taking turns): median %.3f ms without recording, %.3f ms with: %+.2f %%\n",
                recording.size(), a, b, (b - a) / a * 100.0);
    std::printf("the recorder's own time: %.4f ms a frame, %.3f %% of a frame\n", own, own / a * 100.0);

    // The record key in a game under way: the world copied for its opening.
    std::vector<double> copies;
    for (int r = 0; r < rounds; r++) {
        const double t0 = now_s();
        std::unique_ptr<voxel_map> copy;
        {
            std::shared_lock<std::shared_mutex> read(map_lock);
            copy = std::make_unique<voxel_map>(map_store);
        }
        copies.push_back(now_s() - t0);
    }
    std::printf("record key in a game under way: the map copied in %.2f ms (median), once\n", median(copies) * 1000.0);

    main_leave_demo();
    world_shutdown();
    fs::remove_all(folder);
    return 0;
}
