// Entity-pass benchmark (run through scripts/headless.sh): 32 remote players
// with the SMG stand in view on a generated map, every one holding its trigger
// and aiming at the ground in front of it, so that each shot is simulated with
// its spread, hit-scan, tracer (and the tracer's own hit-scan), casing, sound
// and block chips. The game's entity pass runs frame after frame on a clock
// that advances 1/60 s per frame; the main loop's effect steps and the sound
// clean-up run between the frames, untimed. Printed per frame: the CPU time of
// the entity pass on this thread (min, median, 95th percentile, max), with the
// voxel models left empty so that nothing of them reaches GL, and the same with
// the models drawn (Mesa's software renderer, so the draw is CPU time too), and
// the shots, tracers and particles per frame.
//
//   scripts/headless.sh build/bench_entity_pass [--frames N] [--seed N]
#include "../tools/worldview/worldview.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/effects.h"
#include "screens/hud.h"
#include "screens/ingame_view.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "world/player.h"
#include "view/sound.h"
#include "sim/weapon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int W = WORLDVIEW_WIDTH, H = WORLDVIEW_HEIGHT;
constexpr int SHOOTERS = 32;
constexpr float FRAME = 1.0f / 60.0f;

float g_now = 100.0f;
float bench_clock() { return g_now; }

double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

int ground_height(int x, int y) {
    std::shared_lock<std::shared_mutex> read(map_lock);
    for (int z = 0; z < MAP_DEPTH; z++)
        if (map_is_solid(&map_store, x, y, z))
            return MAP_DEPTH - 1 - z;
    return 0;
}

// The local player in first person at the map's middle, looking +x; the
// shooters on a 8 x 4 grid 12 to 40 blocks ahead, facing back and down.
void place_players() {
    player_init(game);
    game.local_id = 0;
    const int x0 = 256, y0 = 256;
    Player& me = game.players[0];
    me.connected = me.alive = 1;
    me.team = 0;
    me.held_tool = TOOL_SPADE;
    me.pos[0] = me.display_pos[0] = x0 + 0.5f;
    me.pos[1] = me.display_pos[1] = static_cast<float>(ground_height(x0, y0) + 1);
    me.pos[2] = me.display_pos[2] = y0 + 0.5f;
    me.orientation[0] = me.orientation_smooth[0] = 1.0f;
    game.local.view_height = me.display_pos[1];
    camera.mode = CAMERA_FIRST_PERSON;
    camera.position = glm::vec3(me.pos[0], me.pos[1] + 1.1f, me.pos[2]);
    camera.yaw = 1.5707964f;
    camera.pitch = 1.6f;
    for (int i = 0; i < SHOOTERS; i++) {
        Player& p = game.players[i + 1];
        const int gx = x0 + 12 + (i / 8) * 9, gy = y0 - 14 + (i % 8) * 4;
        p.connected = p.alive = 1;
        p.team = 1;
        p.weapon = WEAPON_SMG;
        p.held_tool = TOOL_GUN;
        p.weapon_input = WEAPON_INPUT_PRIMARY;
        p.ammo = 30;
        p.pos[0] = p.display_pos[0] = gx + 0.5f;
        p.pos[1] = p.display_pos[1] = static_cast<float>(ground_height(gx, gy) + 1);
        p.pos[2] = p.display_pos[2] = gy + 0.5f;
        const glm::vec3 d = glm::normalize(glm::vec3(-1.0f, -0.35f, 0.05f * static_cast<float>(i % 5 - 2)));
        for (int k = 0; k < 3; k++)
            p.orientation[k] = p.orientation_smooth[k] = d[k];
        p.tool_use_time = p.spade_time = -100.0f;
        p.shot_time = g_now - FRAME * static_cast<float>(i % 6);  // the shots spread over the frames
    }
}

struct figures {
    double min, median, p95, max;
    double shots, tracers, particles;  // per frame
};

figures run(int frames) {
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(frames));
    double shots = 0, tracer_sum = 0, particle_sum = 0;
    effects_events heard;
    for (int f = 0; f < frames; f++) {
        g_now += FRAME;
        int ammo_before = 0;
        for (int i = 1; i <= SHOOTERS; i++) {
            if (game.players[i].ammo <= 0)
                game.players[i].ammo = 30;  // their reloads, as the server's answer gives them
            ammo_before += game.players[i].ammo;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        camera_view();
        camera_projection();
        frustum_update();
        const double t0 = thread_cpu_ms();
        ingame_view_entity_pass();
        const double t1 = thread_cpu_ms();
        glFinish();
        ms.push_back(t1 - t0);
        int ammo_after = 0;
        for (int i = 1; i <= SHOOTERS; i++)
            ammo_after += game.players[i].ammo;
        shots += ammo_before - ammo_after;
        tracer_sum += tracers_count();
        particle_sum += particles_count();
        // The main loop's variable step and audio clean-up, between frames.
        tracers_update_at(FRAME, g_now, heard);
        heard.sounds.clear();
        particles_update_at(FRAME, g_now);
        if (sound_on())
            sound_update();
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    const double n = static_cast<double>(frames);
    return {ms.front(), at(0.5), at(0.95), ms.back(), shots / n, tracer_sum / n, particle_sum / n};
}

void print(const char* label, const figures& f) {
    std::printf("%-34s min %6.3f  med %6.3f  p95 %6.3f  max %6.3f ms   shots %5.2f  tracers %5.1f  particles %6.1f\n",
                label, f.min, f.median, f.p95, f.max, f.shots, f.tracers, f.particles);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 600;
    uint32_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    GLFWwindow* window = worldview_open_window(W, H);
    if (!window) {
        std::fprintf(stderr, "no GL context (run through scripts/headless.sh)\n");
        return 1;
    }
    worldview_start(W, H, 1);
    if (!worldview_load_map(seed)) {
        std::fprintf(stderr, "map generation failed\n");
        return 1;
    }
    // The sound files and the audio device (OpenAL's null output under the runner).
    char saved[4096];
    const bool have_cwd = getcwd(saved, sizeof saved) != nullptr;
    if (chdir(TESSAROCK_ASSET_DIR) != 0) {
        std::fprintf(stderr, "no asset directory %s\n", TESSAROCK_ASSET_DIR);
        return 1;
    }
    sound_init();
    if (have_cwd)
        (void)!chdir(saved);
    particle_init();
    tracer_init();
    grenade_init();
    gamestate_reset();
    ingame_view_use_clock(bench_clock);
    effects_use_clock(bench_clock);
    ingame_view_show_local(true);

    std::printf("entity pass, %d SMG shooters in view, %d frames at 60 Hz game time (seed %u, sound %s)\n", SHOOTERS,
                frames, seed, sound_on() ? "on" : "off");
    place_players();
    print("models empty (no GL draw)", run(frames));
    const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
    kv6_init_from(dir.c_str());
    place_players();
    particle_init();
    tracer_init();
    print("models drawn (software GL)", run(frames));
    sound_shutdown();
    world_shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
