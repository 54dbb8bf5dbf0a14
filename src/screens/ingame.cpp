/*
 * Runs the match screen: it turns key actions into menu, tool, colour, chat and camera changes,
 * and draws the 2D overlay each frame. ingame_keyboard offers an event to the chat first, then
 * handles the offline keys, the chat openers and the exit prompt, and last an open menu or the
 * first-person tool keys. ingame_render_2D fills one reused draw list through the layout functions
 * and renders it in several passes, later ones over earlier ones. Both sides work on the players,
 * the match and the camera through borrowed pointers, so the three attach functions must run
 * before the callbacks.
 */
#include "screens/ingame.h"

#include "view/camera.h"
#include "core/config.h"
#include "view/effects.h"
#include "view/font.h"
#include "sim/hitscan.h"
#include "screens/hud.h"
#include "screens/ingame_view.h"
#include "screens/settings_screen.h"
#include "world/map.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/map_transfer.h"
#include "world/player.h"
#include "view/player_render.h"
#include "view/render.h"
#include "view/sound.h"
#include "view/texture.h"
#include "sim/weapon.h"
#include "platform/window.h"
#include "world/world.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {
player_table* g_players = nullptr;  // the client's players, handed over by ingame_attach
gamestate_match* g_match = nullptr;  // the match, handed over by ingame_attach_match
ingame_state g_state;
camera_state* g_camera = nullptr;  // the camera, handed over by ingame_attach_camera
}  // namespace


// One key serves several actions (1-3 are the menu choices and the first three
// tools); the window delivers them one after the other. Once a menu has taken
// a press, the key's other actions are not carried out: the menu it closed
// must not let a choice also switch the tool. Gamepad buttons (key 0) have one
// action each.
static int g_menu_key = -1;  // the raw key of the press a menu took, until its release

namespace {
int g_frame_rate = 0;      // the frame loop's last figure
bool (*g_recording)() = nullptr;  // whether a demo is being recorded
}  // namespace

void ingame_frame_rate(int fps) { g_frame_rate = fps; }
void ingame_use_recording(bool (*recording)()) { g_recording = recording; }

const ingame_state& ingame_current() { return g_state; }

void ingame_set_state(const ingame_state& state) { g_state = state; }

// Turns a camera key into a camera mode, or -1 for no change. The camera actions are consecutive,
// so the offset from INGAME_CAMERA_ACTION_FIRST is the mode itself: the first action gives 0, the
// third gives 2. While connected the answer is -1, as it is for repeats and releases.
int ingame_camera_key(int action, int key_action, bool is_connected) {
    if (is_connected || key_action != WINDOW_PRESS)
        return -1;
    const int mode = action - INGAME_CAMERA_ACTION_FIRST;
    return mode >= 0 && mode < INGAME_CAMERA_ACTIONS ? mode : -1;
}

void ingame_init() {
    chat_close();
    // An open prompt has released the cursor, so entering the screen drops the prompt and takes
    // the cursor back together.
    g_state.exit_prompt = false;
    g_menu_key = -1;  // a release that went to another screen
    if (!window_cursor_captured())
        window_cursor_capture(true);
}

void ingame_offline_keys(int action, int key_action, bool is_connected) {
    // ingame_keyboard calls this for presses online and offline alike; this check is what keeps
    // the keys from moving a connected player or flipping its alive flag.
    if (is_connected || key_action != WINDOW_PRESS)
        return;
    const int mode = ingame_camera_key(action, key_action, is_connected);
    if (mode >= 0)
        g_camera->mode = mode;
    if (action == INGAME_ACTION_PLACE) {
        LOG_DEBUG("%f,%f,%f,%f,%f", g_camera->position.x, g_camera->position.y, g_camera->position.z, g_camera->yaw, g_camera->pitch);
        ingame_place_local();
    } else if (action == INGAME_ACTION_ALIVE) {
        Player& local = g_players->players[g_players->local_id];
        local.alive = local.alive ? 0 : 1;
    }
}

void ingame_place_local() {
    Player& local = g_players->players[g_players->local_id];
    local.pos[0] = INGAME_PLACE_X;
    local.pos[1] = INGAME_PLACE_Y;
    local.pos[2] = INGAME_PLACE_Z;
}

// Every switch of the keys moves the press time of a held mouse button.
static void switch_tool(Player& p, float now) { tool_switch_start(p, now, ingame_view_mouse_state().primary, ingame_view_mouse_state().secondary); }

// Red sits in the low byte: 0x32FFFF unpacks to 255, 255, 50.
static void unpack_rgb(int color, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(color & 0xFF);
    rgb[1] = static_cast<uint8_t>((color >> 8) & 0xFF);
    rgb[2] = static_cast<uint8_t>((color >> 16) & 0xFF);
}

bool ingame_palette_find(const uint8_t rgb[3], int* row, int* column) {
    // Packed with red in the low byte, the order texture_block_color is compared in.
    const int wanted = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
    for (int r = 0; r < INGAME_PALETTE_SIDE; r++) {
        for (int c = 0; c < INGAME_PALETTE_SIDE; c++) {
            // texture_block_color takes the column first, while this function reports the row
            // first. If two cells share a colour, the one in the upper row wins, then the one
            // further left.
            if (texture_block_color(c, r) == wanted) {
                *row = r;
                *column = c;
                return true;
            }
        }
    }
    // A miss leaves row and column as the caller set them; ingame_counter_values relies on this to
    // keep its -1 marks.
    return false;
}

void ingame_palette_step(int action, uint8_t rgb[3]) {
    int row = 0;
    int column = 0;
    // A colour picked from a block, a player or the fog may not be in the palette. It has no cell
    // to step from, so an arrow key replaces it with grey.
    if (!ingame_palette_find(rgb, &row, &column)) {
        rgb[0] = rgb[1] = rgb[2] = INGAME_GREY;
        return;
    }
    const int n = INGAME_PALETTE_SIDE;
    // The four actions are consecutive: up, down, left, right. Adding n - 1 instead of subtracting
    // 1 keeps the dividend from going negative at the edge: with n = 8, row 0 steps up to 7 % 8 =
    // 7, the last row.
    switch (action - INGAME_ACTION_COLOR_UP) {
    case 0: row = (row + n - 1) % n; break;
    case 1: row = (row + 1) % n; break;
    case 2: column = (column + n - 1) % n; break;
    case 3: column = (column + 1) % n; break;
    default: return;
    }
    unpack_rgb(texture_block_color(column, row), rgb);
}

// Darkens a block's colour by its damage, down to a quarter of its brightness at 100. Damage 50
// gives f = 0.5 * 0.75 + 0.25 = 0.625, so a channel of 200 becomes 125. The clamp keeps f from
// rising above 1 on negative damage.
void ingame_shade_block(uint32_t rgb_word, int damage, uint8_t rgb[3]) {
    const float d = static_cast<float>(std::clamp(damage, 0, DAMAGE_MAX));
    const float f = (100.0f - d) / 100.0f * 0.75f + 0.25f;
    for (int i = 0; i < 3; i++) {
        // rgb_word has red in bits 16 to 23, the reverse of what unpack_rgb reads, so the shifts
        // run 16, 8, 0.
        const float c = static_cast<float>((rgb_word >> (16 - 8 * i)) & 0xFF);
        rgb[i] = static_cast<uint8_t>(c * f);
    }
}

// The colour under the crosshair: a block's (darkened by its damage), a player's,
// or the fog's when the ray meets nothing.
static void pick_color(uint8_t rgb[3]) {
    hitscan_result hit{};
    // The ray starts from the local player and is cut at RAY_CAST_LENGTH; what lies further off
    // counts as nothing hit and gives the fog colour.
    camera_hitscan_from_player(camera_sim_world(), hit, g_players->local_id, RAY_CAST_LENGTH, window_time());
    if (hit.kind == HIT_BLOCK) {
        const int x = static_cast<int>(hit.pos[0]);
        const int height = static_cast<int>(hit.pos[1]);
        const int y = static_cast<int>(hit.pos[2]);
        uint32_t word = 0;
        {
            // The lock covers only the read of the map; the colour is copied out, and the damage
            // lookup and shading run after it is released.
            std::shared_lock lock(map_lock);
            // The map counts its third coordinate downwards and the client counts height upwards:
            // with a depth of 64, height 10 is map level 53.
            word = map_get_color(&map_store, x, y, MAP_DEPTH - 1 - height);
        }
        const damaged_block* damage = damaged_block_find(x, height, y);
        ingame_shade_block(word, damage ? damage->damage : 0, rgb);
    } else if (hit.kind == HIT_PLAYER && hit.player_id >= 0 && hit.player_id < PLAYERS_MAX) {
        std::memcpy(rgb, g_players->players[hit.player_id].color, 3);
    } else {
        // Clamped before scaling, because converting a float outside 0 to 255 to a byte is
        // undefined.
        for (int i = 0; i < 3; i++)
            rgb[i] = static_cast<uint8_t>(std::clamp(render_fog()[i], 0.0f, 1.0f) * 255.0f);
    }
}

// Prompt and cursor change together: the cursor is free while the question is up and captured
// again once it is answered with no. The yes branch of ingame_keyboard clears the flag directly
// instead, as it leaves for the server browser.
static void set_exit_prompt(bool up) {
    g_state.exit_prompt = up;
    window_cursor_capture(!up);
}

static bool joined() {
    return network_connected && network_logged_in;
}

// Keys 1-3 and the closing keys while a menu is open; true when the menu took the action.
static bool menu_keys(int action) {
    const int choice = action - INGAME_ACTION_CHOICE_FIRST;
    // Offline or after joining, a menu may be closed without a choice. Between connecting and
    // joining, the choice is still needed for the join message, so the quit key toggles the exit
    // prompt and the menu's own key is taken without effect.
    const bool skippable = !network_connected || joined();
    if (action == INGAME_ACTION_QUIT) {
        if (skippable)
            g_match->state.selection = GAMESTATE_SELECT_NONE;
        else
            set_exit_prompt(!g_state.exit_prompt);
        return true;
    }
    const int own_key = g_match->state.selection == GAMESTATE_SELECT_TEAM ? INGAME_ACTION_TEAM_MENU : INGAME_ACTION_WEAPON_MENU;
    if (action == own_key) {
        if (skippable)
            g_match->state.selection = GAMESTATE_SELECT_NONE;
        return true;
    }
    if (choice < 0 || choice > 2)
        return false;
    // Without a connection there is nobody to tell, so a choice just closes the menu.
    if (!network_connected) {
        g_match->state.selection = GAMESTATE_SELECT_NONE;
        return true;
    }
    if (g_match->state.selection == GAMESTATE_SELECT_TEAM) {
        // Choices 0 and 1 are the team ids themselves; choice 2 stands for the spectators, whose
        // id is a separate constant.
        const uint8_t team = choice == 2 ? TEAM_SPECTATOR : static_cast<uint8_t>(choice);
        // A joined player's change is sent at once. A new spectator joins right away with weapon
        // 0, since the weapon menu is skipped. A new player's team is only remembered in
        // chosen_team, and the join waits for the weapon.
        if (joined()) {
            handlers_send_change_team(team);
            g_match->state.selection = GAMESTATE_SELECT_NONE;
        } else if (team == TEAM_SPECTATOR) {
            handlers_send_join(team, 0);
            g_match->state.selection = GAMESTATE_SELECT_NONE;
        } else {
            g_state.chosen_team = team;
            g_match->state.selection = GAMESTATE_SELECT_WEAPON;
        }
        return true;
    }
    const uint8_t weapon = static_cast<uint8_t>(choice);
    // For a new player this completes the join begun in the team menu, which is why chosen_team
    // must be set before the weapon menu opens on that path.
    if (joined())
        handlers_send_change_weapon(weapon);
    else
        handlers_send_join(g_state.chosen_team, weapon);
    g_match->state.selection = GAMESTATE_SELECT_NONE;
    return true;
}

// Tools, colours, colour pick and reload: first person with no menu open.
static void first_person_keys(int action, float now) {
    Player& local = g_players->players[g_players->local_id];
    if (action >= INGAME_ACTION_TOOL_FIRST && action < INGAME_ACTION_TOOL_FIRST + 4) {
        const uint8_t tool = static_cast<uint8_t>(action - INGAME_ACTION_TOOL_FIRST);
        // Pressing the held tool's key again must not reach the next line: last_tool would become
        // the held tool, and the last-tool key would then swap a tool with itself.
        if (local.held_tool == tool)
            return;
        g_players->local.last_tool = local.held_tool;
        local.held_tool = tool;
        sound_create_local(sound_get(sound_id::SWITCH));
        switch_tool(local, now);
        return;
    }
    if (action >= INGAME_ACTION_COLOR_UP && action < INGAME_ACTION_COLOR_UP + 4) {
        if (local.held_tool != TOOL_BLOCK)
            return;
        // The colour is changed in place first, because handlers_send_set_color takes no argument
        // and has to find the new one already stored.
        ingame_palette_step(action, local.color);
        handlers_send_set_color();
        return;
    }
    if (action == INGAME_ACTION_PICK) {
        if (local.held_tool != TOOL_BLOCK)
            return;
        switch_tool(local, now);
        pick_color(local.color);
        handlers_send_set_color();
        return;
    }
    if (action == INGAME_ACTION_RELOAD) {
        if (local.held_tool != TOOL_GUN)
            return;
        // A refused reload ends here, before the sound is played and the server is told.
        if (!weapon_reload_start(g_players->local.gun, local.weapon, now))
            return;
        sound_create_player(*sound_weapon_reload(local.weapon), local, g_players->local_id);
        if (network_connected)
            handlers_send_weapon_reload();  // the weapon logic or the server's answer fills the clip
    }
}

void ingame_keyboard(int action, int key_action, int ctrl, int key) {
    // Done before the chat sees the event: the chat may take the release and return, and the key
    // would then stay blocked for its next press.
    if (key_action == WINDOW_RELEASE && key == g_menu_key)
        g_menu_key = -1;
    if (chat_keyboard(action, key_action, ctrl, key))
        return;
    // Only presses go on. A key that a menu has taken is ignored until its release, but key 0 is
    // let through, since gamepad buttons share that number and cannot be told apart by it.
    if (key_action != WINDOW_PRESS || (key != 0 && key == g_menu_key))
        return;
    // This does not end the handling: offline, the place action moves the local player here and
    // can still toggle the attached view at the end of this function.
    ingame_offline_keys(action, key_action, network_connected);
    const float now = gamestate_now();
    Player& local = g_players->players[g_players->local_id];

    if (action == INGAME_ACTION_LAST_TOOL) {
        // A swap makes the key go back and forth: with the gun held and the block tool last, one
        // press holds the block tool and the next brings the gun back.
        std::swap(local.held_tool, g_players->local.last_tool);
        switch_tool(local, now);
    }
    if (action == INGAME_ACTION_VOLUME_UP)
        sound_volume_step(1);
    if (action == INGAME_ACTION_VOLUME_DOWN)
        sound_volume_step(-1);

    if (action == INGAME_ACTION_COMMAND) {
        chat_open(CHAT_GLOBAL, "/", key);
        return;
    }
    if (action == INGAME_ACTION_CHAT) {
        chat_open(CHAT_GLOBAL, "", key);
        return;
    }
    if (action == INGAME_ACTION_YES) {
        // The yes key doubles as the team chat key; only an open exit prompt turns it into an
        // answer.
        if (g_state.exit_prompt) {
            // Leaving is the player's own choice: the server hears of it at
            // once, and the browser shows no disconnect reason for it.
            LOG_INFO("Leaving the game");
            g_state.exit_prompt = false;
            network_disconnect();
            network_message_hide();
            hud_change(hud_screen::SERVERLIST);
        } else {
            chat_open(CHAT_TEAM, "", key);
        }
        return;
    }
    if (action == INGAME_ACTION_NO && g_state.exit_prompt) {
        set_exit_prompt(false);
        return;
    }

    // Tested once, before menu_keys can change the selection. A press that closes a menu therefore
    // never reaches the branch that opens menus and switches tools.
    const bool menu_open = g_match->state.selection == GAMESTATE_SELECT_TEAM || g_match->state.selection == GAMESTATE_SELECT_WEAPON;
    if (menu_open) {
        if (menu_keys(action) && key != 0)
            g_menu_key = key;
    } else {
        if (action == INGAME_ACTION_QUIT)
            set_exit_prompt(!g_state.exit_prompt);
        else if (action == INGAME_ACTION_TEAM_MENU)
            g_match->state.selection = GAMESTATE_SELECT_TEAM;
        else if (action == INGAME_ACTION_WEAPON_MENU)
            g_match->state.selection = GAMESTATE_SELECT_WEAPON;
        else if (g_camera->mode == CAMERA_FIRST_PERSON)
            first_person_keys(action, now);
    }

    if (action == INGAME_ACTION_PLACE && (g_camera->mode == CAMERA_FREE || g_camera->mode == CAMERA_THIRD_PERSON))
        g_camera->follow_attached = !g_camera->follow_attached;
}

// ---- overlay layout ---------------------------------------------------------------------

static void add_centred(chat_draw_list& out, float centre, float y, float size, uint32_t color, const char* text,
                        chat_measure measure) {
    // Half the measured width goes to each side: a text 120 wide around 400 starts at 340.
    chat_add_text(out, centre - measure(size, text) * 0.5f, y, size, color, text);
}

// y is the top edge and grows upwards, so the box hangs down from it; a null image gives a plain
// coloured box.
static void add_box(chat_draw_list& out, float x, float y, float w, float h, uint32_t color, const texture* image) {
    out.boxes.push_back(chat_box{x, y, w, h, color, 1.0f, image});
}

void ingame_layout_loading(chat_draw_list& out, float xres, float yres, size_t received, size_t announced,
                           chat_measure measure) {
    const float u = yres / 600.0f;
    const float splash_h = INGAME_SPLASH_HEIGHT * yres;
    const float splash_w = splash_h * 4.0f / 3.0f;
    // Must stay the first box added: ingame_render_2D puts the splash picture on boxes[0]
    // afterwards, which keeps texture loading out of the layout.
    add_box(out, (xres - splash_w) * 0.5f, yres, splash_w, splash_h, 0xFFFFFF, nullptr);
    // The server announces the size and sends the chunks: more bytes than announced
    // must not draw the bar past its frame.
    float share = announced < 1 ? 0.0f : static_cast<float>(static_cast<double>(received) / static_cast<double>(announced));
    // With nothing announced the share is 0 instead of a division by zero. 512 of 2048 bytes give
    // 0.25, a bar a quarter full.
    share = std::clamp(share, 0.0f, 1.0f);
    const float bar_w = INGAME_BAR_W * u;
    const float bar_x = (xres - bar_w) * 0.5f;
    const float bar_top = yres / 4.0f;
    add_box(out, bar_x, bar_top, bar_w, INGAME_BAR_H * u, INGAME_BAR_EMPTY, nullptr);
    add_box(out, bar_x, bar_top, bar_w * share, INGAME_BAR_H * u, INGAME_BAR_FULL, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "Loading Map %zuKB/%zuKB", received / 1024, announced / 1024);
    add_centred(out, xres * 0.5f, INGAME_LOADING_TOP * u, INGAME_LOADING_SIZE * u, INGAME_LOADING_TEXT, text, measure);
    chat_add_text(out, 0.0f, INGAME_CREDIT_TOP * u, INGAME_CREDIT_SIZE * u, INGAME_YELLOW,
                  "Tessarock - joining the match");
}

void ingame_layout_menu(chat_draw_list& out, float xres, float yres, int selection, chat_measure measure) {
    const float u = yres / 600.0f;
    const float size = INGAME_MENU_SIZE * u;
    const float top = INGAME_MENU_TOP * u;
    char text[64];
    if (selection == GAMESTATE_SELECT_TEAM) {
        char second[64];
        std::snprintf(text, sizeof text, "Press 1 to join %s", gamestate_team_name(0));
        std::snprintf(second, sizeof second, "Press 2 to join %s", gamestate_team_name(1));
        add_centred(out, xres * 0.25f, top, size, INGAME_RED, text, measure);
        add_centred(out, xres * 0.75f, top, size, INGAME_RED, second, measure);
        // The middle text goes a line higher (below are the counters) when long
        // team names or a narrow window would make it run into its neighbours.
        const char* spectate = "Press 3 to spectate";
        const float gap = measure(size, " ");
        const float half = measure(size, spectate) * 0.5f;
        // Tests whether either neighbour, plus one blank, reaches into the middle text. At a width
        // of 800 a left text 240 wide ends at 320; with a gap of 5 it passes the start of a 180
        // wide middle text at 310, so the middle one moves up.
        const bool crowded = xres * 0.25f + measure(size, text) * 0.5f + gap > xres * 0.5f - half ||
                             xres * 0.75f - measure(size, second) * 0.5f - gap < xres * 0.5f + half;
        add_centred(out, xres * 0.5f, crowded ? top + INGAME_MENU_LINE * u : top, size, INGAME_RED, spectate, measure);
    } else if (selection == GAMESTATE_SELECT_WEAPON) {
        // Under the rifle, the SMG and the shotgun that the 3D pass shows left
        // to right: each gun's name, and the key that takes it.
        static constexpr float CENTRES[3] = {0.25f, 0.5f, 0.75f};
        // w is the weapon id as well as the position, and the key shown is w + 1, matching the
        // choices that menu_keys casts to a weapon.
        for (int w = 0; w < 3; w++) {
            add_centred(out, xres * CENTRES[w], top + INGAME_MENU_LINE * u, size, INGAME_WHITE,
                        weapon_stats_of(static_cast<uint8_t>(w)).name, measure);
            std::snprintf(text, sizeof text, "Press %i to select", w + 1);
            add_centred(out, xres * CENTRES[w], top, size, INGAME_RED, text, measure);
        }
    }
}

void ingame_layout_exit_prompt(chat_draw_list& out, float xres, float yres, float played_seconds, chat_measure measure) {
    const float u = yres / 600.0f;
    add_centred(out, xres * 0.5f, yres * 0.5f + INGAME_BIG_SIZE * u, INGAME_BIG_SIZE * u, INGAME_RED, "EXIT GAME? Y/N",
                measure);
    // Whole seconds only: 125.7 shows as 2m5s. A negative or NaN time fails the comparison and
    // shows as 0m0s.
    const int total = played_seconds > 0.0f ? static_cast<int>(played_seconds) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "Playing for %im%is", total / 60, total % 60);
    add_centred(out, xres * 0.5f, yres * 0.5f, INGAME_PLAYED_SIZE * u, INGAME_RED, text, measure);
}

void ingame_layout_message(chat_draw_list& out, float xres, float yres, const network_message& m, float now,
                           chat_measure measure) {
    // A message that starts at 10 with a duration of 3 shows at 12 and is gone at 13. The negated
    // form also hides it when a time is NaN.
    if (!(now - m.start < m.duration))
        return;
    char text[NETWORK_MESSAGE_SIZE];
    // The length is limited because the text may fill its array with no terminator behind it.
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(strnlen(m.text, sizeof m.text)), m.text);
    const float u = yres / 600.0f;
    add_centred(out, xres * 0.5f, yres * 0.5f, INGAME_BIG_SIZE * u, static_cast<uint32_t>(m.color) & 0xFFFFFF, text,
                measure);
}

void ingame_help_key(const ingame_help_row& row, char* out, size_t size) {
    // The bound keys' names, blank-separated; kept only when one was rebound.
    size_t used = 0;
    // Makes out a valid empty string before the names are appended, so size must be at least 1.
    out[0] = '\0';
    bool rebound = false;
    for (const char* p = row.bindings; *p;) {
        const char* end = std::strchr(p, ' ');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        for (const config_key& k : config_bindings()) {
            // The lengths are compared too; strncmp over n characters alone would also accept a
            // longer binding name that merely begins with this word.
            if (strnlen(k.name, sizeof k.name) != n || std::strncmp(k.name, p, n) != 0)
                continue;
            char name[SETTINGS_KEY_NAME_SIZE];
            settings_key_name(k.key, name, sizeof name);
            // snprintf returns the uncut length, so used can pass size after a name that did not
            // fit. The check then stops further appends, where size - used would wrap round to a
            // huge number.
            if (used < size)
                used += static_cast<size_t>(std::snprintf(out + used, size - used, "%s%s", used ? " " : "", name));
            rebound = rebound || k.key != k.default_key;
            break;
        }
        p = end ? end + 1 : p + n;
    }
    // One rebound key is enough to show the whole list of current names. With none rebound, the
    // names collected so far are overwritten by the row's ready-made text.
    if (rebound && used < size)
        std::snprintf(out + used, size - used, "%s", row.suffix);
    else if (!rebound)
        std::snprintf(out, size, "%s", row.key);
}

void ingame_layout_help(chat_draw_list& out, float xres, float yres, chat_measure measure) {
    const float u = yres / 600.0f;
    const float splash_w = INGAME_HELP_SPLASH_W * u;
    // Must stay the first box here as well, since ingame_render_2D sets the splash picture on
    // boxes[0] after this layout.
    add_box(out, (xres - splash_w) * 0.5f, INGAME_HELP_SPLASH_TOP * u, splash_w, INGAME_HELP_SPLASH_H * u, INGAME_WHITE,
            nullptr);
    add_centred(out, xres * 0.5f, INGAME_HELP_TITLE_TOP * u, INGAME_HELP_TITLE_SIZE * u, INGAME_YELLOW, "CONTROLS",
                measure);
    const float size = INGAME_HELP_ROW_SIZE * u;
    // Labels end half a blank left of the middle and keys start half a blank right of it, so the
    // two columns meet there whatever their widths.
    const float half_space = measure(size, " ") * 0.5f;
    for (int i = 0; i < INGAME_HELP_ROWS; i++) {
        const float top = (INGAME_HELP_ROWS_TOP - INGAME_HELP_ROW_SIZE * static_cast<float>(i)) * u;
        const ingame_help_row& row = INGAME_HELP[i];
        char key[64];
        ingame_help_key(row, key, sizeof key);
        chat_add_text(out, xres * 0.5f - half_space - measure(size, row.label), top, size, INGAME_WHITE, row.label);
        chat_add_text(out, xres * 0.5f + half_space, top, size, INGAME_WHITE, key);
    }
}

int ingame_countdown(float now, float death_time, int respawn_seconds) {
    const float passed = now - death_time;
    // With 5 seconds to wait, 0.0 passed gives 5, 4.2 gives 1 and exactly 5.0 gives 0; after that
    // the result is -1. A death time still ahead of now, or a NaN, also gives -1.
    if (!(passed >= 0.0f && passed <= static_cast<float>(respawn_seconds)))
        return -1;
    return respawn_seconds - static_cast<int>(passed);
}

// Called each frame, but answers once per number because the last one is remembered. Numbers of 4
// and more are silent and leave the memory alone; 3, 2, 1, 0 return 2, 2, 1, 2, where 1 and 2
// select the sound.
int ingame_countdown_beep(int number, int* last) {
    if (number == *last || number >= 4)
        return 0;
    *last = number;
    return number == 1 ? 1 : 2;
}

int ingame_countdown_tick(ingame_state& state, float death_time, int number) {
    // The death time tells one death from the next. Without the reset, a countdown broken off at 3
    // would mute the 3 of the following one, because that number would still be remembered.
    if (death_time != state.countdown_death) {
        state.countdown_death = death_time;
        state.countdown_last = -1;
    }
    return ingame_countdown_beep(number, &state.countdown_last);
}

void ingame_layout_countdown(chat_draw_list& out, float xres, float yres, int number, bool above_counters,
                             chat_measure measure) {
    const float u = yres / 600.0f;
    char text[32];
    std::snprintf(text, sizeof text, "INSERT COIN:%i", number);
    // Doubled when the counters are shown, which lifts the line clear of them.
    const float top = (above_counters ? 2.0f : 1.0f) * INGAME_COUNTDOWN_TOP * u;
    add_centred(out, xres * 0.5f, top, INGAME_BIG_SIZE * u, INGAME_RED, text, measure);
}

void ingame_layout_fps(chat_draw_list& out, float yres, int ping_ms, int frames) {
    const float u = yres / 600.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%ims", ping_ms);
    const float top = INGAME_FPS_TOP * yres;
    chat_add_text(out, INGAME_FPS_LEFT * u, top, INGAME_FPS_SIZE * u, INGAME_WHITE, text);
    std::snprintf(text, sizeof text, "%i", frames);
    chat_add_text(out, INGAME_FPS_LEFT * u, top - INGAME_FPS_SIZE * u, INGAME_FPS_SIZE * u, INGAME_WHITE, text);
}

void ingame_layout_recording(chat_draw_list& out, float yres) {
    const float u = yres / 600.0f;
    const float size = INGAME_REC_SIZE * u;
    const float left = INGAME_REC_LEFT * u;
    const float top = INGAME_REC_TOP * u;
    // With a text size of 10 the square covers 2 to 8 below the text's top, which centres it on
    // the line.
    add_box(out, left, top - size * 0.2f, size * 0.6f, size * 0.6f, INGAME_RED, nullptr);
    chat_add_text(out, left + size, top, size, INGAME_RED, "REC");
}

int ingame_viewed_player() {
    if (g_camera->mode == CAMERA_FIRST_PERSON)
        return g_players->local_id;
    // Orbiting a player (mode 3 unattached) sees it from outside, as the
    // camera and the block preview do: its sight and counters are not shown.
    if ((g_camera->mode == CAMERA_THIRD_PERSON || g_camera->mode == CAMERA_FREE) && g_camera->follow_attached)
        return g_camera->follow_player & 0xFF;
    // No player's eyes are in use: callers then leave out the sight and the counters.
    return -1;
}

static const texture* ammo_icon(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_SMG: return &texture_get(texture_id::AMMO_SMG);
    case WEAPON_SHOTGUN: return &texture_get(texture_id::AMMO_SHOTGUN);
    default: return &texture_get(texture_id::AMMO_SEMI);
    }
}

void ingame_counter_values(int viewed, ingame_counters& out) {
    // The caller reuses one static record, so it is reset first; otherwise the palette of an
    // earlier tool or player would linger. A row and column of -1 mean that no palette cell
    // matches.
    out = ingame_counters{};
    out.palette_row = out.palette_column = -1;
    if (viewed < 0 || viewed >= PLAYERS_MAX || g_players->players[viewed].team == TEAM_SPECTATOR)
        return;
    const Player& p = g_players->players[viewed];
    const bool local = viewed == g_players->local_id;
    out.shown = true;
    // Tested before the local case, so a dead local player reads 0 whatever its health field still
    // holds.
    if (!p.alive) {
        out.health = 0;
        out.health_color = INGAME_RED;
    } else if (local) {
        out.health = g_players->local.health;
        out.health_color = g_players->local.health < 31 ? INGAME_RED : INGAME_WHITE;
    } else {
        // A followed player's health is not read from its record; while alive it is shown as 100.
        out.health = 100;
        out.health_color = INGAME_WHITE;
    }
    out.tool_color = INGAME_YELLOW;
    switch (p.held_tool) {
    case TOOL_GUN: {
        // The local clip comes from the weapon logic's own state, a followed player's from the
        // ammo fields of its record.
        const int clip = local ? g_players->local.gun.clip : p.ammo;
        const int reserve = local ? g_players->local.gun.reserve : p.ammo_reserve;
        std::snprintf(out.tool, sizeof out.tool, "%i-%i", clip, reserve);
        if (clip == 0)
            out.tool_color = INGAME_RED;
        out.tool_icon = ammo_icon(p.weapon);
        break;
    }
    case TOOL_GRENADE:
        std::snprintf(out.tool, sizeof out.tool, "%i", local ? g_players->local.grenades : INGAME_FOLLOWED_GRENADES);
        out.tool_icon = &texture_get(texture_id::GRENADE);
        break;
    // Covers the block tool and whatever else is neither gun nor grenade, so those tools show the
    // block count; the palette below appears for the block tool alone.
    default:
        std::snprintf(out.tool, sizeof out.tool, "%i", local ? g_players->local.blocks : INGAME_FOLLOWED_BLOCKS);
        out.tool_icon = &texture_get(texture_id::BLOCK);
        break;
    }
    if (p.held_tool == TOOL_BLOCK) {
        out.palette = true;
        ingame_palette_find(p.color, &out.palette_row, &out.palette_column);
    }
}

void ingame_layout_counters(chat_draw_list& out, float xres, float yres, const ingame_counters& c, float now,
                            chat_measure measure) {
    if (!c.shown)
        return;
    const float u = yres / 600.0f;
    const float size = INGAME_COUNTER_SIZE * u;
    // Boxes are placed by their top edge, so the counter's height is added to the bottom margin.
    const float top = (INGAME_COUNTER_BOTTOM + INGAME_COUNTER_SIZE) * u;
    char text[16];
    std::snprintf(text, sizeof text, "%i", c.health);
    const float health_icon = xres * 0.5f + INGAME_HEALTH_LEFT * u;
    add_box(out, health_icon, top, size, size, INGAME_WHITE, &texture_get(texture_id::HEALTH));
    chat_add_text(out, health_icon + size * 1.2f, top, size, c.health_color, text);
    const float tool_icon = xres - (INGAME_TOOL_RIGHT * u) - size;
    add_box(out, tool_icon, top, size, size, INGAME_WHITE, c.tool_icon);
    // The icon is fixed at the right edge and the text grows leftwards from it, so a longer count
    // cannot push the icon away.
    chat_add_text(out, tool_icon - size * 0.2f - measure(size, c.tool), top, size, c.tool_color, c.tool);
    if (!c.palette)
        return;
    const float side = INGAME_PALETTE_SIDE_U * u;
    const float left = xres - side;
    const float palette_top = (INGAME_PALETTE_BOTTOM + INGAME_PALETTE_SIDE_U) * u;
    add_box(out, left, palette_top, side, side, INGAME_WHITE, &texture_get(texture_id::COLOR_PALETTE));
    if (c.palette_row >= 0 && c.palette_column >= 0) {
        // A one-cell frame around the colour's cell (row 0 at the image's top),
        // then the cell itself again over the frame's middle.
        const float cell = side / INGAME_PALETTE_SIDE;
        // The whole part of now times the rate is even for white and odd for black. At a rate of
        // 4, second 1.3 gives 5, which is black, and 1.6 gives 6, which is white.
        const bool white = static_cast<int>(now * INGAME_BLINK_HZ) % 2 == 0;
        const float x = left + static_cast<float>(c.palette_column) * cell;
        const float y = palette_top - static_cast<float>(c.palette_row) * cell;
        add_box(out, x - cell, y + cell, 3.0f * cell, 3.0f * cell, white ? INGAME_WHITE : 0x000000, nullptr);
        // The coloured part fills only a share of its palette cell, so the swatch is scaled by the
        // same ratio to match the picture.
        const float swatch = cell * TEXTURE_PALETTE_SWATCH / TEXTURE_PALETTE_CELL;
        add_box(out, x, y, swatch, swatch, static_cast<uint32_t>(texture_block_color(c.palette_column, c.palette_row)),
                nullptr);
    }
}

// Picks the sight picture for the viewed player; null makes ingame_layout_sight draw the crosshair
// instead. A sight needs a held gun, a pressed secondary button, a living player and no sprinting,
// and the weapon then decides which picture.
const texture* ingame_sight(int viewed) {
    if (viewed < 0 || viewed >= PLAYERS_MAX)
        return nullptr;
    const Player& p = g_players->players[viewed];
    if (p.held_tool != TOOL_GUN || !(p.weapon_input & WEAPON_INPUT_SECONDARY) || !p.alive ||
        (p.input_keys & INPUT_SPRINT))
        return nullptr;
    switch (p.weapon) {
    // Loaded when first raised, then kept.
    case WEAPON_RIFLE: return &texture_use(texture_id::GUN_SEMI);
    case WEAPON_SMG: return &texture_use(texture_id::GUN_SMG);
    case WEAPON_SHOTGUN: return &texture_use(texture_id::GUN_SHOTGUN);
    default: return nullptr;
    }
}

float ingame_sight_scale(int viewed, float now) {
    if (viewed < 0 || viewed >= PLAYERS_MAX)
        return 1.0f;
    const Player& p = g_players->players[viewed];
    const float delay = weapon_stats_of(p.weapon).delay;
    // The local shots are timed by the weapon logic, a followed player's by its simulated fire.
    const float since = now - (viewed == g_players->local_id ? g_players->local.gun.last_shot : p.shot_time);
    // Outside the delay after a shot the sight has its normal size. The test also rules out a zero
    // delay, which would divide by zero below, and a shot time that lies ahead of now.
    if (!(delay > 0.0f && since >= 0.0f && since < delay))
        return 1.0f;
    // The growth is largest right after the shot and fades evenly: with a delay of 0.5 and 0.1
    // passed, 80 percent of INGAME_SIGHT_GROWTH is left.
    return 1.0f + INGAME_SIGHT_GROWTH * (1.0f - since / delay);
}

void ingame_layout_sight(chat_draw_list& out, float xres, float yres, const texture* sight, float scale) {
    // A picture without height would divide by zero in the width below, so it falls back to the
    // crosshair.
    if (sight && sight->height > 0) {
        const float h = yres * scale;
        const float w = h * static_cast<float>(sight->width) / static_cast<float>(sight->height);
        const float left = (xres - w) * 0.5f;
        add_box(out, left, (yres + h) * 0.5f, w, h, INGAME_WHITE, sight);
        // The picture keeps its shape; a window wider than it gets the mask's
        // black beside it, so nothing of the world shows past the scope.
        if (left > 0.0f) {
            // The bars overlap the picture by one pixel so that rounding leaves no gap. In an 800
            // by 600 window a square sight spans 100 to 700, and the bars cover 0 to 101 and 699
            // to 800.
            add_box(out, 0.0f, yres, left + 1.0f, yres, INGAME_BLACK, nullptr);
            add_box(out, left + w - 1.0f, yres, xres - (left + w) + 1.0f, yres, INGAME_BLACK, nullptr);
        }
        return;
    }
    const float half = INGAME_CROSSHAIR_PIXELS * 0.5f;
    add_box(out, xres * 0.5f - half, yres * 0.5f + half, INGAME_CROSSHAIR_PIXELS, INGAME_CROSSHAIR_PIXELS, INGAME_WHITE,
            &texture_get(texture_id::TARGET));
}

void ingame_layout_spectator(chat_draw_list& out, float xres, float yres, chat_measure measure) {
    // Wider than ingame_viewed_player: orbiting a player unattached also shows the name and the
    // hint, although it shows no counters.
    if (!(g_camera->mode == CAMERA_THIRD_PERSON || (g_camera->mode == CAMERA_FREE && g_camera->follow_attached)))
        return;
    const float u = yres / 600.0f;
    const int followed = g_camera->follow_player & 0xFF;
    // When the camera follows the local player itself, only the hint is drawn.
    if (followed != g_players->local_id) {
        const Player& p = g_players->players[followed];
        const uint32_t color = p.team < 2 ? gamestate_team_color(p.team) : INGAME_WHITE;
        char name[PLAYER_NAME_MAX + 1];
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(strnlen(p.name, PLAYER_NAME_MAX)), p.name);
        add_centred(out, xres * 0.5f, INGAME_FOLLOW_NAME_TOP * yres, INGAME_FOLLOW_NAME_SIZE * u, color, name, measure);
    }
    add_centred(out, xres * 0.5f, INGAME_FOLLOW_HINT_TOP * u, INGAME_FOLLOW_HINT_SIZE * u, INGAME_YELLOW,
                "Click to switch players", measure);
}

void ingame_layout_netgraph(chat_draw_list& out, float scalex, float scaley, bool downloading, chat_measure measure) {
    const float u = scaley;
    const float left = INGAME_GRAPH_LEFT * scalex;
    const float top = INGAME_GRAPH_TOP * u;
    const float side = INGAME_GRAPH_SIDE * u;
    const float bottom = top - side;
    // The busiest sample, both directions added, sets the scale, so its bar fills the graph's full
    // height and the others are drawn relative to it.
    int64_t peak = 0;
    for (const network_sample& s : network_stats)
        peak = std::max(peak, s.ingoing + s.outgoing);
    for (int i = 0; i < NETWORK_STATS_SAMPLES; i++) {
        const network_sample& s = network_stats[static_cast<size_t>(i)];
        // Sample 0 stands at the right end and higher indexes go left, so time runs from left to
        // right.
        const float x = left + static_cast<float>(NETWORK_STATS_SAMPLES - 1 - i) * INGAME_GRAPH_BAR * u;
        const float w = INGAME_GRAPH_BAR * u;
        const float ping = std::clamp(static_cast<float>(s.avg_ping) / INGAME_GRAPH_PING_DIV, 0.0f, INGAME_GRAPH_SIDE) * u;
        add_box(out, x, bottom + ping, w, ping, INGAME_RED, nullptr);
        if (peak > 0) {
            const float total = static_cast<float>(s.ingoing + s.outgoing) / static_cast<float>(peak) * side;
            const float in = static_cast<float>(s.ingoing) / static_cast<float>(peak) * side;
            // The total goes in first and the incoming part over its foot, so the blue left
            // visible is the outgoing traffic. With a peak of 400, 300 in and 100 out make the
            // lower three quarters green and the top quarter blue.
            add_box(out, x, bottom + total, w, total, INGAME_BLUE, nullptr);
            add_box(out, x, bottom + in, w, in, INGAME_GREEN, nullptr);
        }
    }
    const uint32_t border = downloading ? INGAME_WHITE : 0x000000;
    add_box(out, left, top, side, u, border, nullptr);
    add_box(out, left, bottom + u, side, u, border, nullptr);
    add_box(out, left, top, u, side, border, nullptr);
    add_box(out, left + side - u, top, u, side, border, nullptr);
    const network_sample& newest = network_stats[1];  // sample 0 is still being counted
    char text[48];
    const float size = INGAME_GRAPH_LABEL * u;
    std::snprintf(text, sizeof text, "out: %lld b/s", static_cast<long long>(newest.outgoing));
    chat_add_text(out, left, INGAME_GRAPH_LABEL1 * u, size, INGAME_BLUE, text);
    // Measured while text still holds the outgoing figure; the next line overwrites it.
    const float in_x = left + measure(size, text) + size;
    std::snprintf(text, sizeof text, "in: %lld b/s", static_cast<long long>(newest.ingoing));
    chat_add_text(out, in_x, INGAME_GRAPH_LABEL1 * u, size, INGAME_GREEN, text);
    std::snprintf(text, sizeof text, "ping: %i", newest.avg_ping);
    chat_add_text(out, left, INGAME_GRAPH_LABEL2 * u, size, INGAME_RED, text);
}

// Returns the capture progress to show near the player, or -1 for no bar. It needs a territory
// match, a valid territory that the capturing team does not own yet, progress strictly between 0
// and 1, and a player within range.
float ingame_capture_share(float now, const float player_pos[3]) {
    const gamestate_progress& pr = g_match->state.progress;
    // The id is checked against the match's count and against the array's size, so the index below
    // stays inside the array even if count is larger.
    if (g_match->state.mode != GAMESTATE_MODE_TC || pr.territory_id >= g_match->state.tc.count ||
        pr.territory_id >= PACKET_TERRITORY_MAX)
        return -1.0f;
    const PacketTerritory& t = g_match->state.tc.territories[pr.territory_id];
    if (pr.team == t.team)
        return -1.0f;
    // Carries the last reported progress on to now, so the bar moves smoothly between updates. If
    // rate times scale were 0.05 per second, 0.4 reported two seconds ago would be 0.5 now.
    const float share = pr.progress + (now - pr.update_time) * pr.rate * INGAME_CAPTURE_RATE_SCALE;
    if (!(share > 0.0f && share < 1.0f))
        return -1.0f;
    // Wire (x, y, z) is client (x, 63 - z, y).
    const float dx = player_pos[0] - t.x;
    const float dy = player_pos[1] - (static_cast<float>(MAP_DEPTH - 1) - t.z);
    const float dz = player_pos[2] - t.y;
    // Squared distance against squared range, which saves a square root; the negated form also
    // rejects a NaN position.
    if (!(dx * dx + dy * dy + dz * dz < INGAME_CAPTURE_RANGE_SQ))
        return -1.0f;
    return share;
}

void ingame_layout_capture(chat_draw_list& out, float xres, float yres, float share) {
    if (share < 0.0f)
        return;
    const gamestate_progress& pr = g_match->state.progress;
    const uint8_t owner = g_match->state.tc.territories[pr.territory_id % PACKET_TERRITORY_MAX].team;
    const float u = yres / 600.0f;
    const float w = INGAME_BAR_W * u;
    const float x = (xres - w) * 0.5f;
    const float top = yres / 4.0f;
    // The owner's colour fills the whole bar, and the capturing team's colour then covers it from
    // the left as its share grows.
    add_box(out, x, top, w, INGAME_BAR_H * u, gamestate_team_color(owner), nullptr);
    add_box(out, x, top, w * std::min(share, 1.0f), INGAME_BAR_H * u, gamestate_team_color(pr.team), nullptr);
}

void ingame_layout_player_label(chat_draw_list& out, float xres, float yres, int target, int part, chat_measure measure) {
    static constexpr const char* PARTS[] = {"torso", "head", "arms", "legs"};
    if (target < 0 || target >= PLAYERS_MAX || part < 0 || part > 3)
        return;
    const Player& p = g_players->players[target];
    const uint8_t own = g_players->players[g_players->local_id].team;
    // Opponents get no label, unless the local player is a spectator and may read the names of
    // both sides.
    if (p.team != own && own != TEAM_SPECTATOR)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "%.*s's %s", static_cast<int>(strnlen(p.name, PLAYER_NAME_MAX)), p.name,
                  PARTS[part]);
    const uint32_t color = p.team < 2 ? gamestate_team_color(p.team) : INGAME_WHITE;
    const float u = yres / 600.0f;
    add_centred(out, xres * 0.5f, INGAME_LABEL_TOP * yres, INGAME_LABEL_SIZE * u, color, text, measure);
}

bool ingame_indicator_visible(float now, float damage_time) {
    const float passed = now - damage_time;
    return passed >= 0.0f && passed < INGAME_INDICATOR_SECONDS;
}

float ingame_indicator_angle(float heading_x, float heading_z, float from_x, float from_z, const float source[2]) {
    // Wire (x, y) is render (x, z). Seen from above with y up, a positive turn
    // from the heading is to the player's right, which is clockwise on screen.
    const float heading = std::atan2(heading_z, heading_x);
    // source holds wire x and y, so its second value pairs with the render z.
    const float to_source = std::atan2(source[1] - from_z, source[0] - from_x);
    // Facing along +x with the source towards +z gives 0 - 90 = -90 degrees, a clockwise quarter
    // turn. The difference may exceed a half turn; a rotation does not mind, so it is not wrapped.
    return heading - to_source;
}

static void draw_indicator(float xres, float yres, float angle) {
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_get(texture_id::INDICATOR).texture_id);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Drawn at once with GL and not through the draw list, so its place in the stack depends on
    // which lists were rendered before. The state is switched back off afterwards for the passes
    // that follow.
    texture_draw_empty_rotated(xres * 0.5f, yres * 0.5f, INGAME_INDICATOR_PIXELS, INGAME_INDICATOR_PIXELS, angle);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// Scales each colour byte by itself: at 0.94 a channel of 200 becomes 188. f must not exceed 1, or
// a channel would spill into the next one.
static uint32_t scaled_color(uint32_t color, float f) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= static_cast<uint32_t>(static_cast<float>((color >> shift) & 0xFF) * f) << shift;
    return out;
}

// Collects the markers inside a square of the map, in drawing order. The square starts at block
// x0, y0 and is span blocks wide; left and top are its screen corner, and one block is u pixels
// wide.
void ingame_map_markers(std::vector<ingame_marker>& out, float left, float top, float u, float x0, float y0, float span) {
    out.clear();
    const float size = INGAME_MARKER * u;
    auto add = [&](float bx, float by, uint32_t color, const texture* image, float angle) {
        // The far edges are excluded, so span 128 from 0 takes 0 up to just under 128. Map y grows
        // down the screen, hence top minus the offset below.
        if (!(bx >= x0 && bx < x0 + span && by >= y0 && by < y0 + span))
            return;
        out.push_back(ingame_marker{left + (bx - x0) * u, top - (by - y0) * u, size, color, image, angle});
    };
    // Shots in flight first, under everything else: where the fire comes from.
    tracers_each(
        [](const tracer& t, void* context) {
            (*static_cast<decltype(add)*>(context))(t.cur[0], t.cur[2], INGAME_YELLOW, nullptr, 0.0f);
        },
        &add);
    if (g_match->state.mode == GAMESTATE_MODE_CTF) {
        for (int t = 0; t < 2; t++) {
            const uint32_t team = gamestate_team_color(static_cast<uint8_t>(t));
            // ctf_known holds the intel positions in bits 0 and 1 and the bases in bits 2 and 3,
            // one for each team. The intel is drawn only when its position is known and its bit in
            // intel_flags is clear.
            if (!(g_match->state.ctf.intel_flags & (1 << t)) && (g_match->state.ctf_known & (1 << t)))
                add(g_match->state.ctf.intel[t].x, g_match->state.ctf.intel[t].y, team, &texture_get(texture_id::INTEL), 0.0f);
            if (!(g_match->state.ctf_known & (4 << t)))
                continue;  // the server has not said where this base is yet
            // Two markers on one spot: a square in the slightly darkened team colour, then the
            // white icon over it.
            add(g_match->state.ctf.base[t][0], g_match->state.ctf.base[t][1], scaled_color(team, 0.94f), nullptr, 0.0f);
            add(g_match->state.ctf.base[t][0], g_match->state.ctf.base[t][1], INGAME_WHITE, &texture_get(texture_id::MEDICAL), 0.0f);
        }
    } else if (g_match->state.mode == GAMESTATE_MODE_TC) {
        const int count = std::min<int>(g_match->state.tc.count, PACKET_TERRITORY_MAX);
        for (int i = 0; i < count; i++) {
            const PacketTerritory& t = g_match->state.tc.territories[static_cast<size_t>(i)];
            add(t.x, t.y, scaled_color(gamestate_team_color(t.team), 0.94f), nullptr, 0.0f);
            add(t.x, t.y, INGAME_WHITE, &texture_get(texture_id::COMMAND), 0.0f);
        }
    }
    const uint8_t own = g_players->players[g_players->local_id].team;
    // Only the free camera shows both teams; in the other modes the opponents are left off the
    // map.
    const bool all_teams = g_camera->mode == CAMERA_FREE;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = g_players->players[id];
        // The local player is skipped because the camera's own marker, added last and so on top,
        // marks the viewer's place.
        if (id == g_players->local_id || !p.connected || !p.alive || p.team == TEAM_SPECTATOR)
            continue;
        if (!all_teams && p.team != own)
            continue;
        add(p.pos[0], p.pos[2], gamestate_team_color(p.team), &texture_get(texture_id::PLAYER),
            -std::atan2(p.orientation[2], p.orientation[0]) - 1.57075f);
    }
    add(g_camera->position.x, g_camera->position.z, INGAME_CYAN, &texture_get(texture_id::PLAYER), g_camera->yaw + 3.1415f);
}

static void draw_markers(const std::vector<ingame_marker>& markers) {
    for (const ingame_marker& m : markers) {
        glColor4f(static_cast<float>(m.color & 0xFF) / 255.0f, static_cast<float>((m.color >> 8) & 0xFF) / 255.0f,
                  static_cast<float>((m.color >> 16) & 0xFF) / 255.0f, 1.0f);
        glEnable(GL_TEXTURE_2D);
        // Markers without a picture use the white texture, so one drawing path serves both and the
        // colour alone shows.
        glBindTexture(GL_TEXTURE_2D, (m.image ? *m.image : texture_get(texture_id::WHITE)).texture_id);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        texture_draw_empty_rotated(m.x, m.y, m.size, m.size, m.angle);
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    // The colour is GL state that outlives this call; left tinted, it would colour what is drawn
    // next.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// The big map or the minimap with their markers (GL).
static void draw_map(float xres, float yres, chat_draw_list& list) {
    const float u = yres / 600.0f;
    static std::vector<ingame_marker> markers;
    list.boxes.clear();
    list.texts.clear();
    if (window_key_down(INGAME_ACTION_MAP)) {
        const float side = INGAME_BIGMAP_SIDE * u;
        const float left = (xres - side) * 0.5f;
        const float top = INGAME_BIGMAP_TOP * u;
        add_box(list, left, top, side, side, INGAME_WHITE, &texture_get(texture_id::MINIMAP));
        for (int i = 0; i < GAMESTATE_CELLS; i++) {
            // Column i is named by a letter and row i by a digit: i = 2 labels C and 3.
            const char letter[2] = {static_cast<char>('A' + i), 0};
            const char digit[2] = {static_cast<char>('1' + i), 0};
            const float step = side / GAMESTATE_CELLS;
            chat_add_text(list, left + (static_cast<float>(i) + 0.5f) * step, top + INGAME_GRID_SIZE * u,
                          INGAME_GRID_SIZE * u, INGAME_WHITE, letter);
            chat_add_text(list, left - INGAME_GRID_SIZE * u, top - (static_cast<float>(i) + 0.5f) * step,
                          INGAME_GRID_SIZE * u, INGAME_WHITE, digit);
        }
        chat_render(list);
        // Markers are placed at u pixels to a block, so they fit the picture as long as
        // INGAME_BIGMAP_SIDE equals the map's width in blocks.
        ingame_map_markers(markers, left, top, u, 0.0f, 0.0f, static_cast<float>(MAP_WIDTH));
        draw_markers(markers);
        return;
    }
    char cell[3];
    gamestate_cell_name(g_camera->position.x, g_camera->position.z, cell);
    const uint8_t own = g_players->players[g_players->local_id].team;
    const uint32_t cell_color = own < 2 ? gamestate_team_color(own) : 0x000000;
    add_centred(list, xres - 79.0f * u, INGAME_MINIMAP_CELL_TOP * u, INGAME_MINIMAP_CELL_SIZE * u, cell_color, cell,
                font_length);
    add_box(list, xres - 144.0f * u, 586.0f * u, INGAME_MINIMAP_FRAME * u, INGAME_MINIMAP_FRAME * u, 0x000000, nullptr);
    // Rendered now, because the map section below is drawn directly: flushed later, the black
    // frame box would cover it.
    chat_render(list);
    // The section is centred on the camera: at x 256 with 128 blocks shown it starts at 192. Near
    // the map's edge the start goes negative and the section reaches past the picture.
    const float x0 = g_camera->position.x - INGAME_MINIMAP_BLOCKS * 0.5f;
    const float y0 = g_camera->position.z - INGAME_MINIMAP_BLOCKS * 0.5f;
    const float left = xres - 143.0f * u;
    const float top = 585.0f * u;
    const float span = static_cast<float>(MAP_WIDTH);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    texture_draw_sector(texture_get(texture_id::MINIMAP), left, top, INGAME_MINIMAP_BLOCKS * u, INGAME_MINIMAP_BLOCKS * u, x0 / span,
                        y0 / span, INGAME_MINIMAP_BLOCKS / span, INGAME_MINIMAP_BLOCKS / span);
    ingame_map_markers(markers, left, top, u, x0, y0, INGAME_MINIMAP_BLOCKS);
    draw_markers(markers);
}

bool ingame_render_localplayer() {
    if (g_players->players[g_players->local_id].team == TEAM_SPECTATOR)
        return false;
    const bool menu = g_match->state.selection == GAMESTATE_SELECT_TEAM || g_match->state.selection == GAMESTATE_SELECT_WEAPON;
    // An open menu hides the local player's model only in first person; other camera modes keep
    // showing it.
    return !(menu && g_camera->mode == CAMERA_FIRST_PERSON);
}

// ---- drawing ------------------------------------------------------------------------------

void ingame_render_2D(ui_context*, float scalex, float scaley) {
    // Runs before the early returns below, so the setting also stays current while loading or with
    // the HUD hidden.
    ingame_view_show_local(ingame_render_localplayer());
    // The splash (4 MB) is held only while the loading screen or the overview's help shows it.
    if (!map_transfer.loading && g_camera->mode != CAMERA_OVERVIEW)
        texture_release(texture_id::SPLASH);
    const float xres = 800.0f * scalex;
    const float yres = 600.0f * scaley;
    const float now = gamestate_now();
    static chat_draw_list list;  // reused every frame
    auto begin = [] {
        list.boxes.clear();
        list.texts.clear();
    };
    if (window_key_down(INGAME_ACTION_NETGRAPH)) {
        begin();
        // Stands before the loading and hidden-HUD returns, so the graph can be watched in both
        // states; the loading flag turns its border white.
        ingame_layout_netgraph(list, scalex, scaley, map_transfer.loading, font_length);
        chat_render(list);
    }
    if (map_transfer.loading) {
        begin();
        ingame_layout_loading(list, xres, yres, map_transfer.received, map_transfer.announced, font_length);
        list.boxes[0].image = &texture_use(texture_id::SPLASH);
        chat_render(list);
        return;
    }
    if (window_key_down(INGAME_ACTION_HIDE_HUD))
        return;
    begin();
    ingame_layout_menu(list, xres, yres, g_match->state.selection, font_length);
    chat_render(list);
    if (window_key_down(INGAME_ACTION_SCORE) || g_camera->mode == CAMERA_OVERVIEW)
        chat_draw_scoreboard(scalex, scaley);
    begin();
    ingame_layout_spectator(list, xres, yres, font_length);
    const Player& local = g_players->players[g_players->local_id];
    const int viewed = ingame_viewed_player();
    static ingame_counters counters;
    // Must precede the countdown, which reads counters.shown to choose its height.
    ingame_counter_values(viewed, counters);
    const int number = local.alive ? -1 : ingame_countdown(now, g_players->local.death_time, g_players->local.respawn_seconds);
    if (number >= 0) {
        // Above the counters whenever they are shown (they stand where the
        // countdown otherwise does).
        ingame_layout_countdown(list, xres, yres, number, counters.shown, font_length);
        const int beep = ingame_countdown_tick(g_state, g_players->local.death_time, number);
        if (beep)
            sound_create_local(beep == 1 ? sound_get(sound_id::BEEP1) : sound_get(sound_id::BEEP2));
    }
    chat_render(list);
    begin();
    if (viewed >= 0)
        ingame_layout_sight(list, xres, yres, ingame_sight(viewed), ingame_sight_scale(viewed, now));
    // Rendered before the damage indicator, which draws immediately and has to lie over the sight;
    // the counters follow in a list of their own.
    chat_render(list);
    begin();
    // Shown only through the local player's own eyes, since the damage time and source are kept
    // for that player alone.
    if (viewed == g_players->local_id && ingame_indicator_visible(now, g_players->local.damage_time)) {
        const Player& me = g_players->players[g_players->local_id];
        draw_indicator(xres, yres,
                       ingame_indicator_angle(me.orientation[0], me.orientation[2], g_camera->position.x,
                                              g_camera->position.z, g_players->local.damage_source));
    }
    ingame_layout_counters(list, xres, yres, counters, now, font_length);
    chat_render(list);
    if (g_camera->mode == CAMERA_OVERVIEW) {
        begin();
        ingame_layout_help(list, xres, yres, font_length);
        list.boxes[0].image = &texture_use(texture_id::SPLASH);
        chat_render(list);
    }
    chat_draw(scalex, scaley);
    begin();
    ingame_layout_capture(list, xres, yres, ingame_capture_share(now, g_players->players[g_players->local_id].pos));
    chat_render(list);
    if (g_camera->mode != CAMERA_OVERVIEW)
        draw_map(xres, yres, list);
    begin();
    // The player loop of the world pass left the part under the crosshair.
    if (player_aim_target().player_id >= 0)
        ingame_layout_player_label(list, xres, yres, player_aim_target().player_id,
                                   static_cast<int>(player_aim_target().part), font_length);
    chat_render(list);
    begin();
    if (g_state.exit_prompt)
        ingame_layout_exit_prompt(list, xres, yres, now, font_length);
    ingame_layout_message(list, xres, yres, network_screen_message, now, font_length);
    if (settings.show_fps)
        ingame_layout_fps(list, yres, network_connected ? network_stats[0].avg_ping : 0, g_frame_rate);
    if (g_recording && g_recording())
        ingame_layout_recording(list, yres);
    chat_render(list);
}

void ingame_fill_screen(hud& screen) {
    screen.init = ingame_init;
    screen.input_keyboard = ingame_keyboard;
    screen.input_mouselocation = camera_mouse_look;
    screen.render_2D = ingame_render_2D;
    // Reads chosen_team at each draw, so a team picked in the menu takes effect without filling
    // the screen again.
    screen.render_3D = [] { ingame_view_render_3D(g_state.chosen_team); };
    screen.input_mouseclick = ingame_view_mouseclick;
    screen.input_mousescroll = ingame_view_mousescroll;
}

// Only the address is kept, here and in the two functions below, so the attached objects must
// outlive the screen's use.
void ingame_attach(player_table& players) { g_players = &players; }

void ingame_attach_camera(camera_state& camera) { g_camera = &camera; }

void ingame_attach_match(gamestate_match& match) { g_match = &match; }
