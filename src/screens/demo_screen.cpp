/*
 * Draws the timeline overlay of a demo playback and turns key presses and mouse clicks into
 * playback and camera changes. demo_screen_fill puts the callbacks into a hud record; its init
 * builds the key line, and each frame then draws the in-game overlay, takes a snapshot of the
 * playback as a demo_screen_view and lays that out as boxes and texts for chat_render. The layout
 * functions get what they show as arguments, while the callbacks share the pointers, hooks and
 * events stored by the two attach functions. Playback and camera keys have no effect until the
 * matching attach call.
 */
#include "screens/demo_screen.h"

#include "core/config.h"
#include "screens/chat.h"
#include "screens/hud.h"
#include "screens/ingame.h"
#include "screens/ingame_view.h"
#include "screens/settings_screen.h"
#include "view/camera.h"
#include "view/font.h"
#include "view/sound.h"
#include "platform/window.h"
#include "world/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Borrowed from the caller, who must keep it alive while attached; null switches off the playback
// keys and the timeline.
demo_playback* g_playback = nullptr;
camera_state* g_camera = nullptr;
demo_play_hooks g_hooks;
demo_screen_events g_events;
char g_keys[DEMO_SCREEN_KEYS_SIZE] = "";  // the key line, built as the screen opens

constexpr int ACTION_FREE_CAMERA = INGAME_CAMERA_ACTION_FIRST + CAMERA_FREE;            // F3
constexpr int ACTION_FOLLOW_CAMERA = INGAME_CAMERA_ACTION_FIRST + CAMERA_THIRD_PERSON;  // F4
constexpr int BUTTON_LEFT = 0, BUTTON_MIDDLE = 1, BUTTON_RIGHT = 2;

// y is the top edge and grows upwards, so the box covers y - h to y.
void add_box(chat_draw_list& out, float x, float y, float w, float h, uint32_t color, float alpha = 1.0f) {
    out.boxes.push_back(chat_box{x, y, w, h, color, alpha, nullptr});
}

// The bound key's name for the key line, as the controls screen shows it.
const char* key_name(int action, char (&out)[32]) {
    const config_key* k = config_key_find(action);
    if (k)
        settings_key_name(k->key, out, sizeof out);
    else
        std::snprintf(out, sizeof out, "?");
    return out;
}

// At the end of a damaged file: where it stopped and why, in a window of its own.
void add_damage_window(chat_draw_list& out, float xres, float yres, const demo_screen_view& v) {
    // Damage found in a file that is still playing shows nothing yet; the window waits for the
    // end.
    if (!v.at_end || v.damage == demo_damage::NONE)
        return;
    const float u = yres / 600.0f;
    const float ww = DEMO_SCREEN_WINDOW_W * u, wh = DEMO_SCREEN_WINDOW_H * u;
    // The top edge of a centred box: with yres 600 and wh 110 it is 355, and the box reaches down
    // to 245.
    const float wx = (xres - ww) * 0.5f, wy = (yres + wh) * 0.5f;
    add_box(out, wx, wy, ww, wh, DEMO_SCREEN_WINDOW, 0.9f);
    add_box(out, wx, wy, ww, 2.0f * u, INGAME_RED);
    const float title = 18.0f * u, body = 12.0f * u;
    chat_add_text(out, wx + 10.0f * u, wy - 8.0f * u, title, INGAME_RED, "This demo is damaged");
    char played[32], line[128];
    demo_screen_time_text(v.position, played, sizeof played);
    std::snprintf(line, sizeof line, "It played up to %s: %s.", played, demo_damage_text(v.damage));
    chat_add_text(out, wx + 10.0f * u, wy - 40.0f * u, body, INGAME_WHITE, line);
    chat_add_text(out, wx + 10.0f * u, wy - 60.0f * u, body, INGAME_WHITE, "Nothing after that point can be shown.");
    chat_add_text(out, wx + 10.0f * u, wy - 84.0f * u, body, INGAME_YELLOW, "Esc: back to the server list");
}

}  // namespace

// ---- pure pieces ------------------------------------------------------------------------------

size_t demo_screen_time_text(double seconds, char* out, size_t size) {
    // Negative, NaN and infinite times count as 0, because converting a non-finite double to an
    // integer is undefined. Fractions are cut, so 59.9 shows as 0:59.
    const long long whole = seconds > 0.0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    // 3725 seconds give 1, 62 % 60 = 2 and 5, shown as 1:02:05; 125 seconds give 2:05.
    const int n = whole >= 3600
                      ? std::snprintf(out, size, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60)
                      : std::snprintf(out, size, "%lld:%02lld", whole / 60, whole % 60);
    // snprintf reports the length of the uncut text, so a result of size or more means that out
    // holds a shortened one.
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// The view keeps the keys pointer, not a copy, so the text must outlive the view. hud_hidden stays
// false here; demo_screen_render_2D sets it.
demo_screen_view demo_screen_view_of(const demo_playback& p, const char* keys) {
    demo_screen_view v;
    v.position = p.position;
    v.total = p.total;
    v.speed = demo_play_speed(p);
    v.paused = p.paused;
    v.at_end = demo_play_at_end(p);
    v.damage = p.damage;
    v.keys = keys ? keys : "";
    return v;
}

void demo_screen_layout(chat_draw_list& out, float xres, float yres, const demo_screen_view& v, chat_measure measure) {
    const float u = yres / 600.0f;
    const float left = DEMO_SCREEN_BAR_LEFT * xres;
    const float width = (DEMO_SCREEN_BAR_RIGHT - DEMO_SCREEN_BAR_LEFT) * xres;
    const float top = DEMO_SCREEN_BAR_TOP * u;
    const float h = DEMO_SCREEN_BAR_H * u;
    // A demo without a length has nothing to divide by: its bar stays empty until the end and is
    // then full. 30 of 120 seconds give 0.25.
    const double share = v.total > 0.0 ? std::clamp(v.position / v.total, 0.0, 1.0) : (v.at_end ? 1.0 : 0.0);
    // Hiding the HUD drops the timeline and the key line, but the damage window still appears.
    if (v.hud_hidden) {
        add_damage_window(out, xres, yres, v);
        return;
    }
    // A frame that reads on snow and on sky.
    add_box(out, left - u, top + u, width + 2.0f * u, h + 2.0f * u, 0x000000, 0.6f);
    add_box(out, left, top, width, h, DEMO_SCREEN_REST);
    // Added after the frame and the full-width rest so that it lies over them; another order would
    // cover the played part.
    add_box(out, left, top, width * static_cast<float>(share), h, DEMO_SCREEN_PLAYED);

    const float text = DEMO_SCREEN_TEXT * u;
    const float text_top = top - h - 3.0f * u;
    char played[32], total[32], line[80];
    demo_screen_time_text(v.position, played, sizeof played);
    demo_screen_time_text(v.total, total, sizeof total);
    std::snprintf(line, sizeof line, "%s / %s", played, total);
    chat_add_text(out, left, text_top, text, INGAME_WHITE, line);
    // The end is tested before the pause, so a playback that is both reads END.
    if (v.at_end)
        std::snprintf(line, sizeof line, "END");
    else if (v.paused)
        std::snprintf(line, sizeof line, "PAUSED");
    else
        std::snprintf(line, sizeof line, "x%g", static_cast<double>(v.speed));
    const uint32_t state_color = v.paused || v.at_end ? INGAME_YELLOW : INGAME_WHITE;
    chat_add_text(out, left + width - measure(text, line), text_top, text, state_color, line);
    const float help = DEMO_SCREEN_HELP * u;
    chat_add_text(out, (xres - measure(help, v.keys)) * 0.5f, text_top - text - 3.0f * u, help, INGAME_WHITE, v.keys);
    add_damage_window(out, xres, yres, v);
}

size_t demo_screen_key_line(char* out, size_t size) {
    // One row per key: the single snprintf call reads all nine names at once, so a shared buffer
    // would show the last name written nine times.
    char names[9][32];
    const int n = std::snprintf(
        out, size, "%s pause  %s/%s speed  %s/%s 10 s  %s free  %s orbit  %s eyes  Mouse: players  %s: leave",
        key_name(DEMO_SCREEN_ACTION_PAUSE, names[0]), key_name(DEMO_SCREEN_ACTION_SLOWER, names[1]),
        key_name(DEMO_SCREEN_ACTION_FASTER, names[2]), key_name(DEMO_SCREEN_ACTION_BACK, names[3]),
        key_name(DEMO_SCREEN_ACTION_FORWARD, names[4]), key_name(ACTION_FREE_CAMERA, names[5]),
        key_name(ACTION_FOLLOW_CAMERA, names[6]), key_name(INGAME_ACTION_PLACE, names[7]),
        key_name(INGAME_ACTION_QUIT, names[8]));
    return n < 0 ? 0 : static_cast<size_t>(n);
}

// ---- the screen --------------------------------------------------------------------------------

void demo_screen_attach(demo_playback* playback, const demo_play_hooks& hooks, const demo_screen_events& events) {
    g_playback = playback;
    g_hooks = hooks;
    g_events = events;
}

void demo_screen_attach_camera(camera_state& camera) { g_camera = &camera; }

void demo_screen_keyboard(int action, int key_action, int, int) {
    // Repeats and releases are dropped, so a held key skips or changes the speed just once.
    if (key_action != WINDOW_PRESS)
        return;
    if (action == INGAME_ACTION_QUIT) {
        if (g_events.leave)
            g_events.leave();
        // Returns at once, since the callback may have closed the playback that the code below
        // would use.
        return;
    }
    if (g_playback) {
        demo_playback& p = *g_playback;
        switch (action) {
        case DEMO_SCREEN_ACTION_PAUSE: demo_play_toggle_pause(p); break;
        case DEMO_SCREEN_ACTION_FASTER: demo_play_change_speed(p, 1); break;
        case DEMO_SCREEN_ACTION_SLOWER: demo_play_change_speed(p, -1); break;
        case DEMO_SCREEN_ACTION_FORWARD: demo_play_skip(p, DEMO_PLAY_SKIP_SECONDS, g_hooks); break;
        case DEMO_SCREEN_ACTION_BACK: demo_play_skip(p, -DEMO_PLAY_SKIP_SECONDS, g_hooks); break;
        default: break;
        }
    }
    // Both camera keys leave the followed player's eyes: F3 to fly, F4 to
    // circle the player; V looks through the eyes again.
    camera_state* c = g_camera;
    if (c && action == ACTION_FREE_CAMERA) {
        c->mode = CAMERA_FREE;
        c->follow_attached = false;
    } else if (c && action == ACTION_FOLLOW_CAMERA) {
        c->mode = CAMERA_THIRD_PERSON;
        c->follow_attached = false;
        c->follow_distance = 0.0f;
    } else if (c && action == INGAME_ACTION_PLACE && (c->mode == CAMERA_FREE || c->mode == CAMERA_THIRD_PERSON)) {
        c->follow_attached = !c->follow_attached;
    } else if (action == INGAME_ACTION_VOLUME_UP) {
        sound_volume_step(1);
    } else if (action == INGAME_ACTION_VOLUME_DOWN) {
        sound_volume_step(-1);
    }
}

void demo_screen_mouseclick(double, double, int button, int action, int) {
    // Action 0 is the button going down; without this check the release would move on by a second
    // player.
    if (action != 0)
        return;
    if (button == BUTTON_LEFT)
        camera_follow_cycle(-1);  // in free flight this also attaches the view
    else if (button == BUTTON_RIGHT)
        camera_follow_cycle(1);
    else if (button == BUTTON_MIDDLE)
        camera_follow_nearest();
}

void demo_screen_render_2D(ui_context* ctx, float scalex, float scaley) {
    ingame_render_2D(ctx, scalex, scaley);
    if (!g_playback)
        return;
    // Clearing keeps the vectors' capacity, so a frame allocates only when the lists outgrow
    // earlier ones.
    static chat_draw_list list;  // reused every frame
    list.boxes.clear();
    list.texts.clear();
    demo_screen_view view = demo_screen_view_of(*g_playback, g_keys);
    view.hud_hidden = window_key_down(INGAME_ACTION_HIDE_HUD);
    // The scales are xres / 800 and yres / 600, so this restores pixels: a scalex of 1.6 is a
    // width of 1280.
    demo_screen_layout(list, 800.0f * scalex, 600.0f * scaley, view, font_length);
    chat_render(list);
}

void demo_screen_fill(hud& screen) {
    screen.init = [] {
        // The bindings change only on the controls screen, which this one is
        // not shown with: the line holds until the screen opens again.
        demo_screen_key_line(g_keys, sizeof g_keys);
        chat_close();
        if (!window_cursor_captured())
            window_cursor_capture(true);
    };
    screen.input_keyboard = demo_screen_keyboard;
    screen.input_mouselocation = camera_mouse_look;
    screen.input_mouseclick = demo_screen_mouseclick;
    screen.render_2D = demo_screen_render_2D;
    screen.render_3D = [] { ingame_view_render_3D(TEAM_SPECTATOR); };
    screen.render_world = 1;
}
