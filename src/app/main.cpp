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
#include "screens/demo_screen.h"
#include "view/edit_draw.h"
#include "view/effects.h"
#include "network/extensions.h"
#include "core/file.h"
#include "view/font.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "screens/hud.h"
#include "screens/ingame.h"
#include "screens/ingame_view.h"
#include "screens/menu.h"
#include "core/log.h"
#include "world/map.h"
#include "core/matrix.h"
#include "view/model.h"
#include "network/demo_play.h"
#include "network/demo_record.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "protocol/packets.h"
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
#include "core/version.h"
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
player_table* g_table = &g_players;  // the players handed over last
gamestate_match* g_game = &g_match;  // the match handed over last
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

bool main_menu_active(const main_menu_frames& f, double now) { return now - f.last_input < MAIN_MENU_ACTIVE_SECONDS; }

bool main_menu_draw(main_menu_frames& f, double now, uint64_t signature, int64_t background_step) {
    const int64_t drift = background_step > f.drawn_step ? background_step - f.drawn_step : f.drawn_step - background_step;
    const bool draw = f.refresh || signature != f.drawn || drift >= (main_menu_active(f, now) ? 1 : MAIN_MENU_IDLE_DRIFT);
    if (draw) {
        f.refresh = false;
        f.drawn = signature;
        f.drawn_step = background_step;
    }
    return draw;
}

double main_menu_wait(const main_menu_frames& f, double now, bool busy) {
    return busy || main_menu_active(f, now) ? 0.0 : MAIN_MENU_IDLE_TICK;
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
    if (strcmp(first, "--demo") == 0) {
        if (argc < 3 || !argv[2] || !argv[2][0]) {
            line.command = main_command::HELP;
            return line;
        }
        line.command = main_command::DEMO;
        line.address = argv[2];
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
hud g_demo{};
// One UI kit context per menu screen (static storage: zero at start, never freed).
ui_context g_ui_contexts[3];

constexpr int ACTION_SCREENSHOT = 37;
constexpr int ACTION_MAP_SAVE = 43;
constexpr uint32_t DEMO_CHAT_COLOR = 0x0000FF;  // the recorder's lines: red, 0x00BBGGRR

// ---- demos: the recording of the current game and the one being played back ----
demo_recorder g_recorder;
demo_playback g_playback;
bool g_playing = false;                  // the demo screen plays g_playback
int g_viewer_camera = CAMERA_FREE;       // the viewer's camera, kept across skips and map changes
char g_server_address[NETWORK_HOST_SIZE + 16] = "";
uint32_t g_server_protocol = PACKET_PROTOCOL_FIRST;

// Every time stamp of the game: the window's clock, or the demo's while one plays.
float game_clock() { return g_playing ? static_cast<float>(g_playback.position) : window_time(); }

void recorder_line(const char* what, const char* path) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %s", what, path);
    gamestate_note(DEMO_CHAT_COLOR, text);
}

void start_recording(bool opening) {
    g_recorder.options.keep_files = settings.demo_keep_files;
    g_recorder.options.keep_mb = settings.demo_keep_mb;
    demo_record_start_info info;
    info.server = g_server_address;
    info.protocol = static_cast<uint8_t>(g_server_protocol);
    info.opening = opening ? g_table : nullptr;
    info.match = opening ? g_game : nullptr;
    if (!demo_record_start(g_recorder, info, clock_seconds(), time(nullptr)))
        return;
    recorder_line("Recording", g_recorder.path.c_str());
}

void stop_recording() {
    if (!g_recorder.active)
        return;
    demo_record_stop(g_recorder, clock_seconds());
    recorder_line("Demo saved as", g_recorder.path.c_str());
}

void flush_recording() {
    std::string problem;
    if (demo_record_flush(g_recorder, &problem))
        return;
    char text[200];
    std::snprintf(text, sizeof text, "Recording stopped: %s", problem.c_str());
    gamestate_note(DEMO_CHAT_COLOR, text);
}

void stop_recorder_at_exit() { demo_record_shutdown(g_recorder); }

// The overlay's REC mark: the recorder itself says, so a recording that
// stops for any reason takes its mark with it.
bool recording_now() { return g_recorder.active; }

// The viewer's own camera, which a new map's state gives back.
void keep_viewer_camera() {
    if (g_view->mode == CAMERA_FREE || g_view->mode == CAMERA_THIRD_PERSON)
        g_viewer_camera = g_view->mode;
}

// Back to the state before a demo's first record: nothing of the match, no
// effects, no map follow-ups. The map itself comes again with the demo's own.
void playback_restart() {
    keep_viewer_camera();
    map_transfer_clear();
    map_transfer_reset_players();
    gamestate_reset();
    world_drop_followups();
    particle_init();
    tracer_init();
    grenade_init();
    g_table->local = player_local{};
    g_table->local.death_time = -1e9f;  // the viewer never died: no countdown
    network_message_hide();
}

// A skip hands over minutes of the match in one go: what it sets off in
// passing is not heard, and the debris and shots of that time are gone after.
void playback_skipping(bool started) {
    sound_set_muted(started);
    if (started)
        return;
    particle_init();
    tracer_init();
}

demo_play_hooks playback_hooks() {
    demo_play_hooks hooks;
    hooks.dispatch = network_dispatch;
    hooks.restart = playback_restart;
    hooks.skipping = playback_skipping;
    return hooks;
}

}  // namespace

bool main_play_demo(const char* path, char* why, size_t why_size) {
    if (!demo_play_open(g_playback, path, why, why_size))
        return false;
    if (network_connected)
        network_disconnect();
    g_playing = true;
    playback_restart();
    camera_reset();
    // Above the map's middle, looking down over it, until the viewer picks a player.
    g_view->position = glm::vec3(256.0f, 90.0f, 256.0f);
    g_view->pitch = 2.4f;
    g_viewer_camera = CAMERA_FREE;
    char title[192];
    std::snprintf(title, sizeof title, "Tessarock %s - demo %.127s", VERSION_NUMBER, path);
    window_title(title);
    char length[32];
    demo_screen_time_text(g_playback.total, length, sizeof length);
    LOG_INFO("Playing demo %s: %s, %zu records, protocol %d%s", path, length, g_playback.records.size(),
             g_playback.header.protocol, g_playback.damage == demo_damage::NONE ? "" : ", damaged at its end");
    hud_change(hud_screen::DEMO);
    return true;
}

void main_leave_demo() {
    LOG_INFO("Demo closed");
    g_playing = false;
    demo_play_close(g_playback);
    playback_restart();
    camera_reset();
    g_table->local_id = 0;
    window_title(WINDOW_TITLE);
    hud_change(hud_screen::SERVERLIST);
}

demo_playback& main_demo_playback() { return g_playback; }
demo_play_hooks main_demo_hooks() { return playback_hooks(); }

namespace {

ui_context* current_context() {
    hud* screen = hud_current();
    return screen ? screen->ctx : nullptr;
}

main_menu_frames g_menu_frames;  // main thread: when the menus last had input and drew

// Input moves a menu to its full pace; a press (key, button, wheel, text) also
// draws the next tick whatever it shows.
void note_input(bool press) {
    g_menu_frames.last_input = window_time();
    if (press)
        g_menu_frames.refresh = true;
}

void route_key(int action, int key_action, int ctrl, int key) {
    note_input(true);
    hud* screen = hud_current();
    ui_context* ctx = current_context();
    const int mask = window_ui_key_mask(action);
    if (ctx && mask) {
        if (key_action == WINDOW_RELEASE)
            ui_input_keyup(ctx, mask);
        else if (key_action == WINDOW_PRESS || key_action == WINDOW_REPEAT)
            ui_input_keydown(ctx, mask);  // pressed and down sets
    }
    if (key_action == WINDOW_PRESS && action != 0) {
        if (action == WINDOW_ACTION_PASTE && ctrl && ctx) {  // the clipboard into the UI kit
            if (const char* text = window_clipboard())
                ui_input_text(ctx, text);  // the kit keeps 31 bytes per frame
        }
        if (action == ACTION_SCREENSHOT)
            screenshot_request();
        else if (action == ACTION_MAP_SAVE)
            map_save();
        else if (action == INGAME_ACTION_RECORD && network_connected && hud_showing(hud_screen::INGAME)) {
            if (g_recorder.active)
                stop_recording();
            else
                start_recording(true);  // the game so far opens the file
        }
    }
    if (screen && screen->input_keyboard)
        screen->input_keyboard(action, key_action, ctrl, key);
}

void route_mouse_button(double x, double y, int button, int action, int ctrl) {
    note_input(true);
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
    note_input(false);
    hud* screen = hud_current();
    if (!screen)
        return;
    if (screen->input_mouselocation)
        screen->input_mouselocation(x, y);
    if (screen->ctx)
        ui_input_mousemove(screen->ctx, (int)x, (int)y);
}

void route_scroll(double xoffset, double yoffset) {
    note_input(true);
    hud* screen = hud_current();
    if (!screen)
        return;
    if (screen->input_mousescroll)
        screen->input_mousescroll(yoffset);
    if (screen->ctx)
        ui_input_scroll(screen->ctx, (int)(xoffset * -50), (int)(yoffset * -50));
}

void route_text(unsigned codepoint) {
    note_input(true);
    char text[2] = {static_cast<char>(codepoint & 0xFF), 0};
    if (ui_context* ctx = current_context())
        ui_input_text(ctx, text);  // the kit keeps 31 bytes per frame
    chat_char(codepoint);  // appends only while the chat line is open
}

void window_resized(int, int) {
    font_reset();  // text sizes follow the window height
    note_input(true);
}

void window_refresh() { g_menu_frames.refresh = true; }

void show_browser() { hud_change(hud_screen::SERVERLIST); }

void show_message(const char* text, uint32_t color, float now) {
    network_message_show(text, static_cast<int>(color), GAMESTATE_MESSAGE_SECONDS, now);
}

void play_cue(gamestate_sound which) {
    if (sound_on())
        sound_play_gamestate(which);
}

// A new state: the server's fog, and the overview until a team is chosen. A
// demo's viewer instead takes its own slot as a spectator and keeps its camera.
void state_applied(const PacketStateData& p) {
    render_set_fog_color(p.fog.red, p.fog.green, p.fog.blue);
    if (!g_playing) {
        g_view->mode = CAMERA_OVERVIEW;
        return;
    }
    g_table->local_id = MAIN_DEMO_VIEWER_SLOT;
    Player& viewer = g_table->players[MAIN_DEMO_VIEWER_SLOT];
    viewer.team = TEAM_SPECTATOR;
    viewer.connected = 0;
    viewer.alive = 0;
    gamestate_select(GAMESTATE_SELECT_NONE);
    g_view->mode = g_viewer_camera;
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
    demo_screen_fill(g_demo);
    demo_screen_attach(&g_playback, main_demo_hooks(), demo_screen_events{main_leave_demo});
    hud_register(hud_screen::DEMO, &g_demo);
    serverbrowser_set_demo_player(main_play_demo);
}

void main_wire_input() {
    window_input input;
    input.key = route_key;
    input.mouse_button = route_mouse_button;
    input.cursor = route_cursor;
    input.scroll = route_scroll;
    input.text = route_text;
    input.resized = window_resized;
    input.refresh = window_refresh;
    window_set_input(input);
}

void main_wire_packets() {
    packets.fill(nullptr);
    handlers_register();      // players, world, chat, game modes
    map_transfer_register();  // map start, chunks, state data
    extensions_register();    // handshake, version, extension list
}

void main_attach_players(player_table& players) {
    g_table = &players;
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
    demo_screen_attach_camera(camera);
}

void main_attach_match(gamestate_match& match) {
    g_game = &match;
    gamestate_attach_match(match);
    player_render_attach_match(match);
    chat_attach_match(match);
    ingame_attach_match(match);
    ingame_view_attach_match(match);
}

void main_wire_events() {
    network_events net;
    net.disconnected = show_browser;
    net.connected = [](const char* address, uint32_t protocol) {
        std::snprintf(g_server_address, sizeof g_server_address, "%s", address);
        g_server_protocol = protocol;
        if (settings.record_demos)
            start_recording(false);
    };
    net.ended = stop_recording;
    net.received = [](const uint8_t* packet, size_t length) {
        demo_record_packet(g_recorder, packet, length, clock_seconds());
    };
    net.sent = [](const uint8_t* packet, size_t length) {
        demo_record_sent(g_recorder, packet, length, clock_seconds());
    };
    net.downloading = [] { return map_transfer.active; };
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
    world_set_cell_listener(chunk_mark_dirty);  // an edited column is remeshed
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
    // Joinable: a fatal exit later must still end the writer (after the exit
    // handler, registered later, has closed the current demo).
    atexit(stop_recorder_at_exit);
    ingame_use_recording(recording_now);
    gamestate_use_clock(game_clock);
    ingame_view_use_clock(game_clock);
    effects_use_clock(game_clock);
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
}

void on_exit() {
    LOG_INFO("Shutting down");
    ping_stop();  // empties both queues, ends a job in progress early and joins the workers
    if (network_connected)
        network_disconnect();  // graceful, waits up to 3000 ms for the server's answer
    // The floating-block worker is a joinable thread: left running, its record's
    // destructor would abort the process. It is stopped while the GL context
    // still exists, so that the falling groups' meshes go with their groups.
    // The chunk workers are detached and may simply be left behind.
    world_shutdown();
    edit_draw_free();
    sound_shutdown();
    window_terminate();
}

void command_line(const main_cmdline& line) {
    switch (line.command) {
    case main_command::BROWSER:
    case main_command::HELP:  // answered before start-up
        return;
    case main_command::DEMO: {
        char why[DEMO_PLAY_WHY_SIZE];
        if (!main_play_demo(line.address, why, sizeof why)) {
            LOG_ERROR("Error: cannot play the demo %s: %s", line.address, why);
            char text[NETWORK_MESSAGE_SIZE];
            std::snprintf(text, sizeof text, "%.120s: %.120s.", line.address, why);
            serverbrowser_notice("Cannot play demo", text);
        }
        return;
    }
    case main_command::CONNECT:
        // Through the browser, as a join typed into its box: a map file plays
        // offline, a demo plays back, a server is joined after a frame that
        // says so, and a join that fails leaves the browser open with the reason.
        serverbrowser_join_later(file_exists(line.argument) ? line.argument : line.address, nullptr);
        return;
    }
}

// The match's steps for dt seconds of game time; with_camera: the camera
// moves with them (a demo's camera moves on the wall clock instead, paused or not).
void simulate(main_clock& clock, double dt, bool with_camera) {
    main_steps steps = main_advance(clock, dt);
    for (int i = 0; i < steps.fixed; i++) {
        play_tick(game_clock(), g_player_sounds);  // all 256 slots
        sound_play_player_sounds(g_player_sounds);  // the tick's jumps, landings and footsteps
        grenades_update(static_cast<float>(MAIN_FIXED_STEP));  // every live grenade; the exploded ones leave
    }
    for (int i = 0; i < steps.variable; i++) {
        player_orientation_smooth(camera_sim_world(), static_cast<float>(steps.slice));  // all but the local player
        if (g_view->mode == CAMERA_FIRST_PERSON)
            // Keys and buttons into the record before the eye is placed.
            play_local_input(static_cast<float>(steps.slice), ingame_view_mouse_state().primary,
                             ingame_view_mouse_state().secondary);
        if (with_camera)
            camera_update(static_cast<float>(steps.slice));
        tracers_update(static_cast<float>(steps.slice));
        particles_update(static_cast<float>(steps.slice));
        falling_blocks_update(static_cast<float>(steps.slice), g_falling);  // takes finished groups, then steps them
        play_falling_events(g_falling);
    }
}

void steer_camera(main_clock& clock, double dt) {
    const main_steps steps = main_advance(clock, dt);
    for (int i = 0; i < steps.variable; i++)
        camera_update(static_cast<float>(steps.slice));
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

// A menu screen (a kit frame, no world): its frame is built every tick and
// drawn, over the drifting background, only when that changes the picture.
// False when nothing was drawn (and nothing is to be presented).
bool render_menu(hud* screen) {
    static hud* shown = nullptr;  // a new screen draws at once, whatever its picture
    if (screen != shown) {
        shown = screen;
        g_menu_frames.refresh = true;
        texture_release(texture_id::SPLASH);  // the game's loading picture, left behind by a disconnect
    }
    projection_2d();
    ui_render_begin(screen->ctx);
    if (screen->render_2D)
        screen->render_2D(screen->ctx, settings.xres / 800.0f, settings.yres / 600.0f);
    ui_end(screen->ctx);
    // The screen's own frame may have switched screens (a tab, a join): the
    // next tick draws that one.
    if (hud_current() != screen)
        return false;
    const float now = window_time();
    const uint64_t signature = ui_render_signature(screen->ctx, screen->ui_images, settings.xres, settings.yres);
    if (!main_menu_draw(g_menu_frames, now, signature, menu_background_step(now)))
        return false;
    menu_background(now, settings.xres, settings.yres);
    ui_render_draw(screen->ctx, screen->ui_images, settings.yres);
    if (settings.multisamples >= 1)
        glEnable(GL_MULTISAMPLE);
    return true;
}

bool render_frame() {
    hud* screen = hud_current();
    render_clear_color(map_transfer.loading);
    if (!screen->render_world && screen->ctx)
        return render_menu(screen);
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
    return true;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

main_clock g_match_clock;   // the match's steps (live, or a demo's time)
main_clock g_camera_clock;  // a demo's camera, on the wall clock

void frame_loop();

}  // namespace

void main_demo_step(double dt) {
    static const demo_play_hooks hooks = playback_hooks();
    keep_viewer_camera();  // before the records: a map start among them sets the overview
    const double played = demo_play_advance(g_playback, dt, hooks);
    simulate(g_match_clock, played, false);
    steer_camera(g_camera_clock, dt);
}

void main_render_frame() { render_frame(); }

namespace {

void frame_loop() {
    double last_frame = 0.0;
    while (!window_should_close()) {
        if (g_quit_requested.load(std::memory_order_relaxed)) {
            window_request_close();
            break;
        }
        double dt = static_cast<double>(window_time()) - last_frame;
        last_frame = window_time();

        const bool world = hud_current()->render_world != 0;
        if (g_playing && hud_showing(hud_screen::DEMO))
            main_demo_step(dt);
        else if (world)
            simulate(g_match_clock, dt, true);
        const bool drew = render_frame();
        if (drew)
            screenshot_take_requested();
        if (sound_on())
            sound_update();  // listener at the camera, finished sources removed
        network_update();  // events, packets, the local state, then the dirty chunks to the workers
        flush_recording();  // the frame's packets to the demo writer

        if (drew)
            window_swap();
        // A menu left alone waits for input (or its next idle tick) instead.
        const bool menu = !hud_current()->render_world;
        const double wait = menu ? main_menu_wait(g_menu_frames, window_time(), serverbrowser_busy()) : 0.0;
        if (wait > 0.0)
            window_wait_events(wait);
        else
            window_poll_events();  // the callbacks, then the gamepad

        // Only a menu's limit depends on the display, and asking the window
        // system for its mode costs a round trip: not every game frame.
        const int limit = wait > 0.0 ? 0 : main_frame_limit(settings.vsync, menu, menu ? window_display_rate() : 0);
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
    for (const char* folder : {"logs", "cache", "screenshots", "vxl", DEMO_RECORD_FOLDER})
        fs_make_dir(folder);

    log_set_level(LOG_LEVEL_INFO);
    open_day_log();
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
