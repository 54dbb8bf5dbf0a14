#include "app/main.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "view/camera.h"
#include "view/chunk.h"
#include "core/config.h"
#include "view/effects.h"
#include "core/file.h"
#include "view/font.h"
#include "screens/hud.h"
#include "screens/ingame_view.h"
#include "core/log.h"
#include "world/map.h"
#include "core/matrix.h"
#include "view/model.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "network/ping.h"
#include "world/player.h"
#include "sim/player_physics.h"
#include "view/render.h"
#include "screens/screenshot.h"
#include "view/sound.h"
#include "view/tesselator.h"
#include "view/texture.h"
#include "view/ui_render.h"
#include "sim/weapon.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/window.h"
#include "world/world.h"

int fps = 0;

// ---- frame stepping ---------------------------------------------------------

main_steps main_advance(main_clock& clock, double dt) {
    main_steps steps;
    clock.fixed_acc += dt;
    clock.variable_acc += dt;
    while (clock.fixed_acc >= MAIN_FIXED_STEP) {
        clock.fixed_acc -= MAIN_FIXED_STEP;
        steps.fixed++;
    }
    double slice = dt < MAIN_FIXED_STEP ? dt : MAIN_FIXED_STEP;
    if (slice > 0.0) {
        steps.slice = slice;
        while (clock.variable_acc >= slice) {
            clock.variable_acc -= slice;
            steps.variable++;
        }
    }
    return steps;
}

double main_frame_sleep(double elapsed, int vsync) {
    if (vsync <= 1)
        return 0.0;
    double frame = 1.0 / vsync;
    return elapsed < frame ? frame - elapsed : 0.0;
}

int main_frame_limit(int vsync, bool menu, int display_rate) {
    if (!menu)
        return vsync > 1 ? vsync : 0;
    // A menu needs no more frames than the display shows; without a sync a
    // menu would otherwise spin a core drawing frames nobody sees.
    const int display = display_rate > 0 ? display_rate : MAIN_MENU_FPS;
    if (vsync == 0)
        return std::min(display, MAIN_MENU_FPS);
    return vsync > 1 ? std::min(vsync, display) : display;
}

int main_fps(double dt, int previous) {
    // Two equal clock readings (or a clock that went back) give no rate; a tiny
    // dt would overflow the int, which the cast may not do.
    if (!(dt > 0.0))
        return previous;
    double rate = 1.0 / dt;
    return rate >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(rate);
}

// ---- command line -----------------------------------------------------------

main_cmdline main_parse_args(int argc, char** argv) {
    main_cmdline line;
    if (argc < 2 || !argv || !argv[1])
        return line;
    const char* first = argv[1];
    if (strcmp(first, "--help") == 0) {
        line.command = main_command::HELP;
        return line;
    }
    line.command = main_command::CONNECT;
    // The address is written with one leading character ("-vxw://..."); an empty
    // argument has no character to drop and stays an (unusable) empty address.
    line.address = first[0] ? first + 1 : first;
    return line;
}

namespace {

// The console's quit requests (Ctrl+C, SIGTERM, closing the console) ask for
// the same orderly end as closing the window, so that the exit handler runs.
std::atomic<bool> g_quit_requested{false};

void open_day_log() {
    struct tm local;
    clock_local(time(nullptr), local);
    char path[64];
    strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local);
    log_open_file(path);  // without it, logging stays on the console
}

void log_gl_strings() {
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    LOG_INFO("Vendor: %s", vendor ? vendor : "");
    LOG_INFO("Renderer: %s", renderer ? renderer : "");
    LOG_INFO("Version: %s", version ? version : "");
}

void stop_floating_worker() { world_shutdown(); }  // no-op once stopped

void subsystems_init() {
    render_gl_defaults();
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    // call point: the world mesh buffer of the world renderer
    world_init();  // damaged blocks, falling blocks, the floating-block queues and worker
    // A fatal error later in start-up (a missing asset) exits before the exit
    // handler is registered; the worker must still be joined or the exit aborts.
    atexit(stop_floating_worker);
    draw_list_detect_version();
    font_init();
    player_init();
    particle_init();  // the particle list
    network_init();
    ping_init();  // server ping and LAN discovery with their two workers
    atexit(ping_stop);  // joinable workers: a fatal exit later in start-up must still join them
    kv6_init();  // the 21 voxel models
    texture_init();
    sound_init();  // the playing-source list, the audio device and every sound file
    tracer_init();
    hud_init();
    chunk_init();
    grenade_init();
    weapon_local_defaults();  // the local magazine and reserve
    // call point: the browser's list state
}

void on_exit() {
    LOG_INFO("Shutting down");
    ping_stop();  // empties both queues, ends a job in progress early and joins the workers
    if (network_connected)
        network_disconnect();  // graceful, waits up to 3000 ms for the server's answer
    // The floating-block worker is a joinable thread: left running, its record's
    // destructor would abort the process. It is stopped while the GL context
    // still exists, since its falling groups own GL objects. The chunk workers
    // are detached and may simply be left behind.
    world_shutdown();
    sound_shutdown();
    glfwTerminate();
}

void command_line(const main_cmdline& line) {
    switch (line.command) {
    case main_command::BROWSER:
    case main_command::HELP:  // answered before start-up
        return;
    case main_command::CONNECT: {
        if (!network_connect(line.address)) {
            // network_connect has already said what was wrong; this line is the one scripts look for.
            LOG_ERROR("Error: Connection failed (use --help for instructions)");
            exit(1);
        }
        LOG_INFO("Connection to %s successful", line.address);
        hud_change(&hud_ingame);
        return;
    }
    }
}

void simulate(main_clock& clock, double dt) {
    main_steps steps = main_advance(clock, dt);
    for (int i = 0; i < steps.fixed; i++) {
        player_physics_tick();  // all 256 slots
        sound_play_player_sounds(player_sounds);  // the tick's jumps, landings and footsteps
        grenades_update(static_cast<float>(MAIN_FIXED_STEP));  // every live grenade; the exploded ones leave
    }
    for (int i = 0; i < steps.variable; i++) {
        player_orientation_smooth(static_cast<float>(steps.slice));  // every connected player but the local one
        camera_update(static_cast<float>(steps.slice));
        tracers_update(static_cast<float>(steps.slice));
        particles_update(static_cast<float>(steps.slice));
        falling_blocks_update(static_cast<float>(steps.slice));  // takes finished groups, then steps them
    }
}

// The 2D projection: origin at the bottom-left, one unit per pixel.
void projection_2d() {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_ortho(matrix_projection, 0.0f, static_cast<float>(settings.xres), 0.0f,
                 static_cast<float>(settings.yres), -1.0f, 1.0f);
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload_projection();
    matrix_upload();
}

void render_frame() {
    hud* screen = hud_active;
    render_clear_color(map_transfer.loading);
    if (screen->render_world) {
        // Only the in-game screen draws the world: its objectives and entity pass.
        static std::vector<render_object> objects;  // reused every frame
        ingame_view_objectives(objects);
        render_world_pass(render_scene{objects, ingame_view_entity_pass});  // clears colour and depth
    }
    if (screen->render_3D)
        screen->render_3D();
    projection_2d();
    float scalex = settings.xres / 800.0f;
    float scaley = settings.yres / 600.0f;
    if (screen->render_2D) {
        if (screen->ctx) {
            ui_render_begin(screen->ctx);
            screen->render_2D(screen->ctx, scalex, scaley);
            ui_render_end(screen->ctx, screen->ui_images);
        } else {
            screen->render_2D(nullptr, scalex, scaley);
        }
    }
    if (settings.multisamples >= 1)
        glEnable(GL_MULTISAMPLE);
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The refresh rate of the monitor the window is on (the primary one when
// windowed); 0 when the window system does not say.
int display_rate() {
    GLFWmonitor* monitor = glfwGetWindowMonitor(window_handle);
    if (!monitor)
        monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? mode->refreshRate : 0;
}

void frame_loop() {
    double last_frame = 0.0;
    main_clock clock;
    while (!glfwWindowShouldClose(window_handle)) {
        if (g_quit_requested.load(std::memory_order_relaxed)) {
            glfwSetWindowShouldClose(window_handle, GLFW_TRUE);
            break;
        }
        double dt = static_cast<double>(window_time()) - last_frame;
        last_frame = window_time();

        if (hud_active->render_world)
            simulate(clock, dt);
        render_frame();
        screenshot_take_requested();
        if (sound_enabled)
            sound_update();  // listener at the camera, finished sources removed
        network_update();  // events, packets, the local state, then the dirty chunks to the workers

        glfwSwapBuffers(window_handle);
        glfwPollEvents();
        window_poll_gamepad();

        // Only a menu's limit depends on the display, and asking the window
        // system for its mode costs a round trip: not every game frame.
        const bool menu = !hud_active->render_world;
        const int limit = main_frame_limit(settings.vsync, menu, menu ? display_rate() : 0);
        if (limit > 1) {
            double now = window_time();
            if (now - last_frame < 1.0 / limit) {
                double rest = main_frame_sleep(static_cast<double>(window_time()) - last_frame, limit);
                if (rest > 0.0)
                    sleep_seconds(rest);
            }
        }
        fps = main_fps(dt, fps);
        log_tick();  // repeat counts of a flood that has stopped
    }
}

}  // namespace

int main_run(int argc, char** argv) {
    // The usage comes before anything is touched: no display, no config.ini and
    // no directories are needed to read it.
    const main_cmdline line = main_parse_args(argc, argv);
    if (line.command == main_command::HELP) {
        LOG_INFO("Usage: client                     [server browser]");
        LOG_INFO("       client -vxw://<ip>:<port>  [custom address]");
        return 0;
    }
    console_catch_quit(&g_quit_requested);
    config_defaults();

    // A folder that cannot be made is not reported: what needs it fails later and says so.
    for (const char* folder : {"logs", "cache", "screenshots", "vxl"})
        fs_make_dir(folder);

    log_set_level(LOG_LEVEL_INFO);
    open_day_log();
    srand(static_cast<unsigned>(time(nullptr)));
    LOG_INFO("Game started!");

    config_reload();

    window_init();
    window_create();
    window_show();

    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
        LOG_ERROR("Could not load extended OpenGL functions!");
    log_gl_strings();
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        LOG_INFO("MSAAx%i on", settings.multisamples);
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    subsystems_init();
    atexit(on_exit);
    window_swap_interval();
    command_line(line);
    frame_loop();
    return 0;
}
