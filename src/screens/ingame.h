// The in-game screen's keys and 2D overlay. Owns the exit prompt, the team kept
// between the team and the weapon menu, and the last respawn number shown; the
// menu state itself is the match's selection. Keys: while chat input is open they
// go to the chat module; otherwise a press (key action 0) of an action does its
// step (offline camera keys, last tool, volume, chat opening, exit prompt, menus,
// tools, colours, colour pick, reload, the spectator's follow toggle). The
// overlay (network graph, loading screen, menus, scoreboard and chat calls,
// spectator texts, countdown, sight, damage indicator, counters, palette, help
// screen, capture bar, maps, player label, exit prompt, screen message, frame
// rate) is laid out by pure functions into chat_draw_list records or marker
// lists that tests check without GL; ingame_render_2D draws them.
//
// Threads: main thread only (window callbacks and the frame loop).
// Tunables: the action ids, the place of the offline sneak key, the overlay
// sizes (u = yres / 600) and the colours below.
#pragma once

#include "world/player.h"

#include "screens/chat.h"
#include "network/network.h"

#include <cstdint>
#include <vector>

struct gamestate_match;

struct camera_state;

struct hud;
struct ui_context;
struct Player;

inline constexpr int INGAME_CAMERA_ACTION_FIRST = 24;  // actions 24..27: camera modes 0..3
inline constexpr int INGAME_CAMERA_ACTIONS = 4;
inline constexpr int INGAME_ACTION_PLACE = 5;   // sneak: offline, log the camera and move the local player; modes 2/3: follow toggle
inline constexpr int INGAME_ACTION_ALIVE = 6;   // crouch: toggle the local player's alive flag (offline)
inline constexpr float INGAME_PLACE_X = 256.0f;
inline constexpr float INGAME_PLACE_Y = 63.0f;
inline constexpr float INGAME_PLACE_Z = 256.0f;

inline constexpr int INGAME_ACTION_COLOR_UP = 9;      // 9..12: up, down, left, right in the palette
inline constexpr int INGAME_ACTION_SCORE = 13;        // held: scoreboard
inline constexpr int INGAME_ACTION_QUIT = 14;
inline constexpr int INGAME_ACTION_YES = 15;          // also team chat
inline constexpr int INGAME_ACTION_NO = 16;
inline constexpr int INGAME_ACTION_RELOAD = 17;
inline constexpr int INGAME_ACTION_TOOL_FIRST = 18;   // 18..21: spade, block, gun, grenade
inline constexpr int INGAME_ACTION_PICK = 22;
inline constexpr int INGAME_ACTION_CHAT = 23;
inline constexpr int INGAME_ACTION_TEAM_MENU = 28;
inline constexpr int INGAME_ACTION_WEAPON_MENU = 29;
inline constexpr int INGAME_ACTION_VOLUME_UP = 33;
inline constexpr int INGAME_ACTION_VOLUME_DOWN = 34;
inline constexpr int INGAME_ACTION_COMMAND = 38;
inline constexpr int INGAME_ACTION_HIDE_HUD = 39;     // toggle
inline constexpr int INGAME_ACTION_LAST_TOOL = 40;
inline constexpr int INGAME_ACTION_CHOICE_FIRST = 44; // 44..46: keys 1, 2, 3 in the menus

inline constexpr uint8_t INGAME_GREY = 111;           // a colour outside the palette becomes this grey
inline constexpr int INGAME_PALETTE_SIDE = 8;         // rows (hues) and columns (shades)

// Overlay layout, u.
inline constexpr float INGAME_MENU_SIZE = 18.0f;
inline constexpr float INGAME_MENU_TOP = 61.0f;
inline constexpr float INGAME_MENU_LINE = 22.0f;     // u from one menu line to the next
inline constexpr float INGAME_BAR_W = 440.0f;
inline constexpr float INGAME_BAR_H = 20.0f;
inline constexpr float INGAME_LOADING_SIZE = 27.0f;
inline constexpr float INGAME_LOADING_TOP = 130.0f;
inline constexpr float INGAME_CREDIT_SIZE = 8.0f;
inline constexpr float INGAME_CREDIT_TOP = 8.0f;
inline constexpr float INGAME_SPLASH_HEIGHT = 0.7f;   // x yres; 4 : 3 wide
inline constexpr float INGAME_BIG_SIZE = 53.0f;       // exit prompt, screen message
inline constexpr float INGAME_PLAYED_SIZE = 27.0f;
inline constexpr float INGAME_HELP_SPLASH_W = 240.0f;
inline constexpr float INGAME_HELP_SPLASH_H = 180.0f;
inline constexpr float INGAME_HELP_SPLASH_TOP = 599.0f;
inline constexpr float INGAME_HELP_TITLE_SIZE = 27.0f;
inline constexpr float INGAME_HELP_TITLE_TOP = 420.0f;
inline constexpr float INGAME_HELP_ROW_SIZE = 18.0f;
inline constexpr float INGAME_HELP_ROWS_TOP = 393.0f;
inline constexpr int INGAME_HELP_ROWS = 19;
inline constexpr uint32_t INGAME_WHITE = 0xFFFFFF;
inline constexpr float INGAME_COUNTDOWN_TOP = 53.0f;        // u; twice that while following a player
inline constexpr float INGAME_FPS_SIZE = 20.0f;
inline constexpr float INGAME_FPS_LEFT = 11.0f;
inline constexpr float INGAME_FPS_TOP = 0.33f;              // x yres

// A row of the overview's controls list: the keys come from the bindings the
// Controls tab offers (config.ini names, blank-separated), as the player bound
// them; while all of them are on their default keys the row reads `key`.
// Mouse rows have no bindings.
struct ingame_help_row {
    const char* label;
    const char* key;       // the text while every binding is on its default (at most 15 characters)
    const char* bindings;  // "" for the mouse
    const char* suffix;    // after the bound keys' names ("/Wheel")
};
inline constexpr ingame_help_row INGAME_HELP[INGAME_HELP_ROWS] = {
    {"Movement", "W S A D", "move_forward move_backward move_left move_right", ""},
    {"Fire", "L. Mouse", "", ""},
    {"Gunsight", "R. Mouse", "", ""},
    {"Weapons", "1-4/Wheel", "tool_spade tool_block tool_gun tool_grenade", "/Wheel"},
    {"Reload", "R", "reload", ""},
    {"Jump", "Space", "jump", ""},
    {"Crouch", "CTRL", "crouch", ""},
    {"Sneak", "V", "sneak", ""},
    {"Sprint", "SHIFT", "sprint", ""},
    {"View Score", "TAB", "view_score", ""},
    {"Map", "M", "view_map", ""},
    {"Change Team", ",", "change_team", ""},
    {"Change Weapon", ".", "change_weapon", ""},
    {"Global Chat", "T", "chat_global", ""},
    {"Color Select", "Arrow Keys", "cube_color_up cube_color_down cube_color_left cube_color_right", ""},
    {"Grab Color", "E", "cube_color_sample", ""},
    {"Block Line", "R. Mouse drag", "", ""},  // the block held: press on one cell, let go on the last
    {"Record Demo", "F7", "record_demo", ""},
    {"Quit", "ESC", "quit_game", ""},
};
void ingame_help_key(const ingame_help_row& row, char* out, size_t size);  // the row's keys as bound now

// Colours, 0x00BBGGRR.
inline constexpr uint32_t INGAME_RED = 0x0000FF;
inline constexpr uint32_t INGAME_BLACK = 0x000000;
inline constexpr uint32_t INGAME_YELLOW = 0x00FFFF;
inline constexpr uint32_t INGAME_BAR_EMPTY = 0x444444;   // (68, 68, 68)
inline constexpr uint32_t INGAME_BAR_FULL = 0x32FFFF;    // (255, 255, 50)
inline constexpr uint32_t INGAME_LOADING_TEXT = 0x454545;  // (69, 69, 69)

// The record key (bound action 47) starts and stops a demo of the game; main
// does the recording, and the overlay asks it whether one runs, for its mark.
inline constexpr int INGAME_ACTION_RECORD = 47;
inline constexpr float INGAME_REC_SIZE = 16.0f;          // u: the "REC" mark at the top left
inline constexpr float INGAME_REC_TOP = 594.0f;          // u
inline constexpr float INGAME_REC_LEFT = 10.0f;          // u

// What the in-game screen keeps between frames; this module's own.
struct ingame_state {
    bool exit_prompt = false;              // "EXIT GAME? Y/N" is up and the cursor is free
    uint8_t chosen_team = TEAM_SPECTATOR;  // the team menu's choice, kept until a weapon is chosen
    int countdown_last = -1;               // respawn number last shown; -1 after each local death
    float countdown_death = -1.0f;         // the local death countdown_last belongs to
};
const ingame_state& ingame_current();
void ingame_set_state(const ingame_state& state);  // as a test sets the screen up

// ---- keys ------------------------------------------------------------------------
// Camera mode an in-game key selects: the mode for a press of a camera action
// while not connected, -1 for anything else (pure).
int ingame_camera_key(int action, int key_action, bool connected);
void ingame_offline_keys(int action, int key_action, bool connected);  // the keys above, on a press while offline
void ingame_place_local();  // the local player to the place the offline key puts it
// The palette cell (row = hue, column = shade) holding rgb, false when none does (pure).
bool ingame_palette_find(const uint8_t rgb[3], int* row, int* column);
// The colour a colour key (9..12) gives rgb: the neighbouring cell with wrap-around,
// grey 111 for a colour outside the palette (pure).
void ingame_palette_step(int action, uint8_t rgb[3]);
// A picked block's colour: the store's 0x00RRGGBB word, each component x
// ((100 - damage) / 100 x 0.75 + 0.25), damage in percent (pure).
void ingame_shade_block(uint32_t rgb_word, int damage, uint8_t rgb[3]);
void ingame_init();                                                  // chat input and exit prompt closed, cursor captured
void ingame_frame_rate(int fps);                                     // the frame loop's last figure, for the counter
void ingame_keyboard(int action, int key_action, int ctrl, int key);  // the screen's key callback

// ---- overlay layout (pure apart from reading team names) ----------------------------
void ingame_layout_loading(chat_draw_list& out, float xres, float yres, size_t received, size_t announced,
                           chat_measure measure);  // splash box (image left to the caller), bar, text, credit
void ingame_layout_menu(chat_draw_list& out, float xres, float yres, int selection, chat_measure measure);
void ingame_layout_exit_prompt(chat_draw_list& out, float xres, float yres, float played_seconds, chat_measure measure);
void ingame_layout_message(chat_draw_list& out, float xres, float yres, const network_message& m, float now,
                           chat_measure measure);  // nothing once the message has expired
// The overview's help screen: splash box (image left to the caller), "CONTROLS",
// then each row's label ending half a space left of the centre line and its key
// starting half a space right of it.
void ingame_layout_help(chat_draw_list& out, float xres, float yres, chat_measure measure);
// Respawn number to show: respawn - whole seconds since the death while
// now - death <= respawn, else -1 (pure).
int ingame_countdown(float now, float death_time, int respawn_seconds);
// The beep a shown number asks for: 0 none, 1 "beep1" (for 1), 2 "beep2" (2, 3
// and 0); only for a number below 4 that differs from *last, which then takes it.
int ingame_countdown_beep(int number, int* last);
// The same for the countdown after the local death at death_time: a death the
// state has not seen starts over, so that each number of its countdown beeps once.
int ingame_countdown_tick(ingame_state& state, float death_time, int number);
// above_counters: the counters are shown (a followed player's, or the dead
// local player's in first person), and the number stands above them.
void ingame_layout_countdown(chat_draw_list& out, float xres, float yres, int number, bool above_counters,
                             chat_measure measure);
void ingame_layout_fps(chat_draw_list& out, float yres, int ping_ms, int frames);  // "%ims" and "%i"
void ingame_layout_recording(chat_draw_list& out, float yres);  // a red dot and "REC"
// The mark shows while `recording` answers true (nullptr: never); main asks its recorder.
void ingame_use_recording(bool (*recording)());
// Counters and palette (bottom centre: health; bottom right: the tool counter,
// the palette above it while the block is held).
inline constexpr float INGAME_COUNTER_SIZE = 27.0f;      // u, text height and icon side
inline constexpr float INGAME_COUNTER_BOTTOM = 4.0f;     // u above the window's bottom edge
inline constexpr float INGAME_HEALTH_LEFT = -60.0f;      // u from the centre line: the icon
inline constexpr float INGAME_TOOL_RIGHT = 12.0f;        // u from the right edge: the icon's right side
inline constexpr float INGAME_PALETTE_SIDE_U = 64.0f;    // u
inline constexpr float INGAME_PALETTE_BOTTOM = 40.0f;    // u: above the tool counter
inline constexpr float INGAME_BLINK_HZ = 4.0f;           // frame colour changes per second
inline constexpr int INGAME_FOLLOWED_GRENADES = 3;       // what a followed player's counter shows
inline constexpr int INGAME_FOLLOWED_BLOCKS = 50;

struct ingame_counters {
    bool shown;                 // a viewed player who is not a spectator
    int health;
    uint32_t health_color;
    char tool[24];              // "%i-%i" for the gun, "%i" otherwise
    uint32_t tool_color;
    const texture* tool_icon;
    bool palette;               // the block is held
    int palette_row, palette_column;  // the colour's cell, -1 when it is not in the palette
};

int ingame_viewed_player();  // local in first person, the followed player in modes 2 / 3 while attached; -1: none
void ingame_counter_values(int viewed, ingame_counters& out);  // reads the player table and the local counters
void ingame_layout_counters(chat_draw_list& out, float xres, float yres, const ingame_counters& c, float now,
                            chat_measure measure);  // icons and palette image as boxes; texts; the blinking frame
inline constexpr float INGAME_CROSSHAIR_PIXELS = 16.0f;  // window pixels, not scaled
// The gun sight to draw for the viewed player (gun held, aiming, alive, not
// sprinting, a known weapon), none for the crosshair.
const texture* ingame_sight(int viewed);
// The sight full height (times scale) and centred, black beside it to the
// window's edges, or the crosshair.
void ingame_layout_sight(chat_draw_list& out, float xres, float yres, const texture* sight, float scale = 1.0f);
// The sight grows by this share right after a shot and shrinks back over the
// weapon's delay, as the view model recoils.
inline constexpr float INGAME_SIGHT_GROWTH = 0.04f;
float ingame_sight_scale(int viewed, float now);  // 1 when the viewed player's gun is not recoiling
// Spectator texts (camera mode 3, or 2 attached): the followed player's name in
// its team colour unless it is the local player, then "Click to switch players".
inline constexpr float INGAME_FOLLOW_NAME_SIZE = 8.0f;
inline constexpr float INGAME_FOLLOW_NAME_TOP = 0.25f;    // x yres
inline constexpr float INGAME_FOLLOW_HINT_SIZE = 18.0f;
inline constexpr float INGAME_FOLLOW_HINT_TOP = 580.0f;   // u
void ingame_layout_spectator(chat_draw_list& out, float xres, float yres, chat_measure measure);

// Network graph (action 41's toggle): a 160 u frame at x = 8 horizontal units,
// bars of the traffic samples oldest left, standing on its bottom edge.
inline constexpr int INGAME_ACTION_NETGRAPH = 41;
inline constexpr float INGAME_GRAPH_SIDE = 160.0f;       // u
inline constexpr float INGAME_GRAPH_LEFT = 8.0f;         // horizontal units
inline constexpr float INGAME_GRAPH_TOP = 380.0f;        // u
inline constexpr float INGAME_GRAPH_BAR = 4.0f;          // u per sample
inline constexpr float INGAME_GRAPH_PING_DIV = 25.0f;    // ms per u of the ping bar
inline constexpr float INGAME_GRAPH_LABEL = 8.0f;        // u
inline constexpr float INGAME_GRAPH_LABEL1 = 212.0f;     // u: "out" and "in"
inline constexpr float INGAME_GRAPH_LABEL2 = 202.0f;     // u: "ping"
inline constexpr uint32_t INGAME_BLUE = 0xFF0000;
inline constexpr uint32_t INGAME_GREEN = 0x00FF00;
void ingame_layout_netgraph(chat_draw_list& out, float scalex, float scaley, bool downloading, chat_measure measure);
// Territory capture bar: the current share of the running capture when the
// local player is near the territory, -1 when no bar shows (reads the game state).
inline constexpr float INGAME_CAPTURE_RANGE_SQ = 400.0f;  // squared blocks
inline constexpr float INGAME_CAPTURE_RATE_SCALE = 0.05f;
float ingame_capture_share(float now, const float player_pos[3]);
void ingame_layout_capture(chat_draw_list& out, float xres, float yres, float share);  // bar in team colours
// Label of the player under the crosshair ("%s's %s" with the body part) when it
// is on the local player's team or the local player spectates.
inline constexpr float INGAME_LABEL_SIZE = 8.0f;
inline constexpr float INGAME_LABEL_TOP = 0.2f;   // x yres
void ingame_layout_player_label(chat_draw_list& out, float xres, float yres, int target, int part, chat_measure measure);
// Damage indicator: 200 x 200 pixels at the window's centre for this long after
// the local damage time (player_local), turned toward the damage source.
inline constexpr float INGAME_INDICATOR_PIXELS = 200.0f;
inline constexpr float INGAME_INDICATOR_SECONDS = 0.5f;
bool ingame_indicator_visible(float now, float damage_time);
// Counter-clockwise screen turn of the indicator image (which points up): 0 for a
// source straight ahead, -pi/2 for one on the right. heading: render (x, z) of
// the view direction; from: render (x, z) of the camera; source: wire (x, y) (pure).
float ingame_indicator_angle(float heading_x, float heading_z, float from_x, float from_z, const float source[2]);
// Map markers (big map and minimap), 12 u across, centred on their map position.
inline constexpr int INGAME_ACTION_MAP = 32;              // toggle: the big map instead of the minimap
inline constexpr float INGAME_MARKER = 12.0f;             // u
inline constexpr float INGAME_BIGMAP_SIDE = 512.0f;       // u, one per block
inline constexpr float INGAME_BIGMAP_TOP = 556.5f;        // u
inline constexpr float INGAME_GRID_SIZE = 8.0f;           // u, the grid letters and digits
inline constexpr float INGAME_MINIMAP_BLOCKS = 128.0f;    // blocks across the minimap window
inline constexpr float INGAME_MINIMAP_FRAME = 130.0f;     // u, the black square
inline constexpr float INGAME_MINIMAP_CELL_SIZE = 20.0f;  // u, the cell name
inline constexpr float INGAME_MINIMAP_CELL_TOP = 456.0f;  // u
inline constexpr uint32_t INGAME_CYAN = 0xFFFF00;

struct ingame_marker {
    float x, y;              // centre, pixels
    float size;              // pixels
    uint32_t color;          // 0x00BBGGRR
    const texture* image;    // none: a plain square
    float angle;             // radians, counter-clockwise
};
// The markers of the map window whose top-left block (x0, y0) is drawn at pixel
// (left, top), span blocks across, u pixels per block; markers outside are left out.
void ingame_map_markers(std::vector<ingame_marker>& out, float left, float top, float u, float x0, float y0, float span);
bool ingame_render_localplayer();   // false for a spectator, or a menu open in first person

// ---- drawing (main thread, GL) ----------------------------------------------------------
void ingame_render_2D(ui_context* ctx, float scalex, float scaley);  // the screen's render_2D: the overlay in drawing order
void ingame_fill_screen(hud& screen);                          // installs the callbacks above into a screen record

// The client's players this module reads and changes; app/main hands them over at start-up.
void ingame_attach(player_table& players);

// The camera this module reads and changes; app/main hands it over at start-up.
void ingame_attach_camera(camera_state& camera);

// The match this module reads and changes; app/main hands it over at start-up.
void ingame_attach_match(gamestate_match& match);
