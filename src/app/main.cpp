#include "app/main.h"

#include <GL/glew.h>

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
#include "screens/chat.h"
#include "view/effects.h"
#include "network/extensions.h"
#include "core/file.h"
#include "view/font.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "screens/hud.h"
#include "screens/ingame.h"
#include "screens/ingame_view.h"
#include "core/log.h"
#include "world/map.h"
#include "core/matrix.h"
#include "view/model.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "view/player_render.h"
#include "network/ping.h"
#include "world/player.h"
#include "screens/play.h"
#include "view/render.h"
#include "screens/screenshot.h"
#include "screens/serverbrowser.h"
#include "screens/settings_screen.h"
#include "view/sound.h"
#include "view/tesselator.h"
#include "view/texture.h"
#include "core/ui.h"
#include "view/ui_render.h"
#include "sim/weapon.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/window.h"
#include "world/world.h"

namespace {
player_table g_players;             // the client's players: this module owns them and hands them over
camera_state g_camera;              // the camera: this module owns it and hands it over
gamestate_match g_match;            // the match as this client knows it: owned here, handed over
camera_state* g_view = &g_camera;   // the camera handed over last (tests hand over their own)
player_sound_list g_player_sounds;  // the last fixed step's jumps, landings and footsteps
falling_events g_falling;           // the last step's falling groups: sounds and debris to start

// The falling groups' sounds and debris, after their step.
void play_falling_events(const falling_events& e) {
    if (sound_on()) {
        for (const glm::vec3& p : e.started)
            sound_create(false, sound_get(sound_id::DEBRIS), -1, p.x, p.y, p.z);
        for (const glm::vec3& p : e.bounces)
            sound_create(false, sound_get(sound_id::BOUNCE), -1, p.x, p.y, p.z);
    }
    for (const falling_debris& d : e.debris)
        particle_debris(d.color, d.pos[0], d.pos[1], d.pos[2]);  // two cubes under one lock
}
}  // namespace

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
    if (strcmp(first, "--help") == 0 || strcmp(first, "-h") == 0) {
        line.command = main_command::HELP;
        return line;
    }
    line.command = main_command::CONNECT;
    line.argument = first;
    // The address is written with one leading character ("-vxw://..."), or
    // as the browser's box takes it; an empty argument has no character to
    // drop and stays an (unusable) empty address.
    const bool as_is = strncmp(first, "vxw://", 6) == 0 || !first[0];
    line.address = as_is ? first : first + 1;
    return line;
}

// ---- wiring -------------------------------------------------------------------

namespace {

// The screens, for the whole run. Their callbacks come from the screens'
// modules; until filled each draws nothing.
hud g_ingame{.render_world = 1};
hud g_serverlist{};
hud g_settings{};
hud g_controls{};
// One UI kit context per menu screen (static storage: zero at start, never freed).
ui_context g_ui_contexts[3];

constexpr int ACTION_PASTE = 35;       // with Control: the clipboard into the UI kit
constexpr int ACTION_SCREENSHOT = 37;
constexpr int ACTION_MAP_SAVE = 43;

ui_context* current_context() {
    hud* screen = hud_current();
    return screen ? screen->ctx : nullptr;
}

void route_key(int action, int key_action, int ctrl, int key) {
    hud* screen = hud_current();
    ui_context* ctx = current_context();
    const int mask = action >= 30 && action <= 42 ? window_ui_key_mask(action) : 0;
    if (ctx && mask) {
        if (key_action == WINDOW_RELEASE)
            ui_input_keyup(ctx, mask);
        else if (key_action == WINDOW_PRESS || key_action == WINDOW_REPEAT)
            ui_input_keydown(ctx, mask);  // pressed and down sets
    }
    if (key_action == WINDOW_PRESS && action != 0) {
        if (action == ACTION_PASTE && ctrl && ctx) {
            if (const char* text = window_clipboard())
                ui_input_text(ctx, text);  // the kit keeps 31 bytes per frame
        }
        if (action == ACTION_SCREENSHOT)
            screenshot_request();
        else if (action == ACTION_MAP_SAVE)
            map_save();
    }
    if (screen && screen->input_keyboard)
        screen->input_keyboard(action, key_action, ctrl, key);
}

void route_mouse_button(double x, double y, int button, int action, int ctrl) {
    hud* screen = hud_current();
    if (!screen)
        return;
    if (screen->input_mouseclick)
        screen->input_mouseclick(x, y, button, action, ctrl);
    if (screen->ctx) {
        // The screen may have captured or freed the cursor: the kit gets where it is now.
        window_cursor_position(&x, &y);
        if (action == 0)
            ui_input_mousedown(screen->ctx, (int)x, (int)y, window_ui_mouse_mask(button));
        else
            ui_input_mouseup(screen->ctx, (int)x, (int)y, window_ui_mouse_mask(button));
    }
}

void route_cursor(double x, double y) {
    hud* screen = hud_current();
    if (!screen)
        return;
    if (screen->input_mouselocation)
        screen->input_mouselocation(x, y);
    if (screen->ctx)
        ui_input_mousemove(screen->ctx, (int)x, (int)y);
}

void route_scroll(double xoffset, double yoffset) {
    hud* screen = hud_current();
    if (!screen)
        return;
    if (screen->input_mousescroll)
        screen->input_mousescroll(yoffset);
    if (screen->ctx)
        ui_input_scroll(screen->ctx, (int)(xoffset * -50), (int)(yoffset * -50));
}

void route_text(unsigned codepoint) {
    char text[2] = {static_cast<char>(codepoint & 0xFF), 0};
    if (ui_context* ctx = current_context())
        ui_input_text(ctx, text);  // the kit keeps 31 bytes per frame
    chat_char(codepoint);  // appends only while the chat line is open
}

void window_resized(int, int) { font_reset(); }  // text sizes follow the window height

void show_browser() { hud_change(hud_screen::SERVERLIST); }

void show_message(const char* text, uint32_t color, float now) {
    network_message_show(text, static_cast<int>(color), GAMESTATE_MESSAGE_SECONDS, now);
}

void play_cue(gamestate_sound which) {
    if (sound_on())
        sound_play_gamestate(which);
}

// A new state: the server's fog, and the overview until a team is chosen.
void state_applied(const PacketStateData& p) {
    render_set_fog_color(p.fog.red, p.fog.green, p.fog.blue);
    g_view->mode = CAMERA_OVERVIEW;
}

void settings_applied() {
    // Placing the window (full screen on the primary monitor, or centred) also
    // gives it the configured size.
    window_fullscreen(settings.fullscreen, settings.xres, settings.yres);
    window_swap_interval();
    if (sound_on())
        sound_volume(settings.volume);
    // Models are rebuilt on their next draw with the current voxlap_models and
    // force_displaylist.
    kv6_release_all();
}

}  // namespace

void main_wire_screens() {
    ingame_fill_screen(g_ingame);
    serverbrowser_fill_screen(g_serverlist);
    settings_fill_screens(g_settings, g_controls, settings_applied);
    g_serverlist.ctx = &g_ui_contexts[0];
    g_controls.ctx = &g_ui_contexts[1];
    g_settings.ctx = &g_ui_contexts[2];
    hud_register(hud_screen::INGAME, &g_ingame);
    hud_register(hud_screen::SERVERLIST, &g_serverlist);
    hud_register(hud_screen::SETTINGS, &g_settings);
    hud_register(hud_screen::CONTROLS, &g_controls);
}

void main_wire_input() {
    window_input input;
    input.key = route_key;
    input.mouse_button = route_mouse_button;
    input.cursor = route_cursor;
    input.scroll = route_scroll;
    input.text = route_text;
    input.resized = window_resized;
    window_set_input(input);
}

void main_wire_packets() {
    packets.fill(nullptr);
    handlers_register();      // players, world, chat, game modes
    map_transfer_register();  // map start, chunks, state data
    extensions_register();    // handshake, version, extension list
}

void main_attach_players(player_table& players) {
    handlers_attach(players);
    map_transfer_attach(players);
    network_attach(players);
    gamestate_attach(players);
    camera_attach(players);
    player_render_attach(players);
    sound_attach(players);
    chat_attach(players);
    ingame_attach(players);
    ingame_view_attach(players);
    play_attach(players);
}

void main_attach_camera(camera_state& camera) {
    g_view = &camera;
    camera_attach_state(camera);
    render_attach_camera(camera);
    sound_attach_camera(camera);
    effects_attach_camera(camera);
    player_render_attach_camera(camera);
    handlers_attach_camera(camera);
    map_transfer_attach_camera(camera);
    chat_attach_camera(camera);
    ingame_attach_camera(camera);
    ingame_view_attach_camera(camera);
    play_attach_camera(camera);
    serverbrowser_attach_camera(camera);
}

void main_attach_match(gamestate_match& match) {
    gamestate_attach_match(match);
    player_render_attach_match(match);
    chat_attach_match(match);
    ingame_attach_match(match);
    ingame_view_attach_match(match);
}

void main_wire_events() {
    network_events net;
    net.disconnected = show_browser;
    network_set_events(net);
    gamestate_events match;
    match.message = show_message;
    match.sound = play_cue;
    match.last_word = network_set_disconnect_reason;
    match.state_applied = state_applied;
    gamestate_set_events(match);
}

namespace {

int g_fps = 0;  // frames per second of the last frame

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
    player_init(g_players);
    main_attach_players(g_players);
    main_attach_camera(g_camera);
    main_attach_match(g_match);
    particle_init();  // the particle list
    network_init();
    main_wire_packets();
    main_wire_events();
    ping_init();  // server ping and LAN discovery with their two workers
    atexit(ping_stop);  // joinable workers: a fatal exit later in start-up must still join them
    kv6_init();  // the 21 voxel models
    texture_init();
    sound_init();  // the playing-source list, the audio device and every sound file
    tracer_init();
    main_wire_screens();
    main_wire_input();
    hud_change(hud_screen::SERVERLIST);
    chunk_init();
    grenade_init();
    weapon_gun_fill(g_players.local.gun, g_players.players[g_players.local_id].weapon);  // the local magazine and reserve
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
    window_terminate();
}

void command_line(const main_cmdline& line) {
    switch (line.command) {
    case main_command::BROWSER:
    case main_command::HELP:  // answered before start-up
        return;
    case main_command::CONNECT:
        // Through the browser, as a join typed into its box: a map file plays
        // offline, a server is joined after a frame that says so, and a join
        // that fails leaves the browser open with the reason.
        serverbrowser_join_later(file_exists(line.argument) ? line.argument : line.address, nullptr);
        return;
    }
}

void simulate(main_clock& clock, double dt) {
    main_steps steps = main_advance(clock, dt);
    for (int i = 0; i < steps.fixed; i++) {
        play_tick(window_time(), g_player_sounds);  // all 256 slots
        sound_play_player_sounds(g_player_sounds);  // the tick's jumps, landings and footsteps
        grenades_update(static_cast<float>(MAIN_FIXED_STEP));  // every live grenade; the exploded ones leave
    }
    for (int i = 0; i < steps.variable; i++) {
        player_orientation_smooth(camera_sim_world(), static_cast<float>(steps.slice));  // all but the local player
        if (g_view->mode == CAMERA_FIRST_PERSON)
            // Keys and buttons into the record before the eye is placed.
            play_local_input(static_cast<float>(steps.slice), ingame_view_mouse_state().primary,
                             ingame_view_mouse_state().secondary);
        camera_update(static_cast<float>(steps.slice));
        tracers_update(static_cast<float>(steps.slice));
        particles_update(static_cast<float>(steps.slice));
        falling_blocks_update(static_cast<float>(steps.slice), g_falling);  // takes finished groups, then steps them
        play_falling_events(g_falling);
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
    hud* screen = hud_current();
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

void frame_loop() {
    double last_frame = 0.0;
    main_clock clock;
    while (!window_should_close()) {
        if (g_quit_requested.load(std::memory_order_relaxed)) {
            window_request_close();
            break;
        }
        double dt = static_cast<double>(window_time()) - last_frame;
        last_frame = window_time();

        const bool world = hud_current()->render_world != 0;
        if (world)
            simulate(clock, dt);
        render_frame();
        screenshot_take_requested();
        if (sound_on())
            sound_update();  // listener at the camera, finished sources removed
        network_update();  // events, packets, the local state, then the dirty chunks to the workers

        window_swap();
        window_poll_events();  // the callbacks, then the gamepad

        // Only a menu's limit depends on the display, and asking the window
        // system for its mode costs a round trip: not every game frame.
        const bool menu = !hud_current()->render_world;
        const int limit = main_frame_limit(settings.vsync, menu, menu ? window_display_rate() : 0);
        if (limit > 1) {
            double now = window_time();
            if (now - last_frame < 1.0 / limit) {
                double rest = main_frame_sleep(static_cast<double>(window_time()) - last_frame, limit);
                if (rest > 0.0)
                    sleep_seconds(rest);
            }
        }
        g_fps = main_fps(dt, g_fps);
        ingame_frame_rate(g_fps);
        log_tick();  // repeat counts of a flood that has stopped
    }
}

}  // namespace

int main_run(int argc, char** argv) {
    console_attach();  // a windowed program started from a command prompt writes there, the usage too
    // The usage comes before anything is touched: no display, no config.ini and
    // no directories are needed to read it.
    const main_cmdline line = main_parse_args(argc, argv);
    if (line.command == main_command::HELP) {
        for (const char* usage : MAIN_USAGE)
            LOG_INFO("%s", usage);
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
