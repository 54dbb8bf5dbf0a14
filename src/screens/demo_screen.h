// The demo playback screen: the game as it was recorded, seen from the free
// camera or over the shoulder of any player (the spectator controls: free
// flight, around the followed player, through its eyes, the mouse
// buttons pick the previous, next or nearest player), with the demo's
// own keys (pause, slower and faster, skip back and forward) and the overlay
// of the in-game screen under a timeline bar that shows the time played, the
// game's length and the speed. A damaged file plays up to the damage; then a
// window says so. Esc leaves for the server browser.
//
// The playback itself (its clock, its records) is the caller's: main attaches
// it with the hooks that hand records to the packet handlers.
//
// Threads: main thread only (window callbacks and the frame loop).
// Tunables: the action ids and the overlay sizes below (u = yres / 600).
#pragma once

#include "network/demo_play.h"
#include "screens/chat.h"

#include <cstddef>

struct camera_state;
struct hud;
struct ui_context;

inline constexpr int DEMO_SCREEN_ACTION_PAUSE = 48;
inline constexpr int DEMO_SCREEN_ACTION_FASTER = 49;
inline constexpr int DEMO_SCREEN_ACTION_SLOWER = 50;
inline constexpr int DEMO_SCREEN_ACTION_FORWARD = 51;
inline constexpr int DEMO_SCREEN_ACTION_BACK = 52;

// The timeline sits at the top, between the kill feed and the minimap, where
// neither the chat lines nor the counters at the bottom run into it.
inline constexpr float DEMO_SCREEN_BAR_LEFT = 0.22f;    // x xres: the timeline's ends
inline constexpr float DEMO_SCREEN_BAR_RIGHT = 0.78f;
inline constexpr float DEMO_SCREEN_BAR_TOP = 556.0f;    // u
inline constexpr float DEMO_SCREEN_BAR_H = 6.0f;        // u
inline constexpr float DEMO_SCREEN_TEXT = 14.0f;        // u: the times and the speed, under the bar
inline constexpr float DEMO_SCREEN_HELP = 10.0f;        // u: the key line under them, centred
inline constexpr size_t DEMO_SCREEN_KEYS_SIZE = 384;    // the key line, terminator included (nine names of up to 31)
inline constexpr float DEMO_SCREEN_WINDOW_W = 520.0f;   // u: the damaged-file window
inline constexpr float DEMO_SCREEN_WINDOW_H = 110.0f;   // u
inline constexpr uint32_t DEMO_SCREEN_PLAYED = 0x32FFFF;   // 0x00BBGGRR: the played part of the bar
inline constexpr uint32_t DEMO_SCREEN_REST = 0x444444;
inline constexpr uint32_t DEMO_SCREEN_WINDOW = 0x202020;

// What the overlay shows.
struct demo_screen_view {
    double position = 0;  // seconds played
    double total = 0;     // seconds in the demo
    float speed = 1;
    bool paused = false;
    bool at_end = false;
    demo_damage damage = demo_damage::NONE;  // the file's damage; its window shows once at the end
    const char* keys = "";                   // the key line
    bool hud_hidden = false;                 // the hide-HUD toggle is on
};

// ---- pure pieces ------------------------------------------------------------------------
size_t demo_screen_time_text(double seconds, char* out, size_t size);  // "m:ss", "h:mm:ss" from an hour on
// The timeline (bar, "played / length", the speed or "PAUSED" or "END") and
// the key line unless `hud_hidden`, and at the end of a damaged file its window.
void demo_screen_layout(chat_draw_list& out, float xres, float yres, const demo_screen_view& view,
                        chat_measure measure);
demo_screen_view demo_screen_view_of(const demo_playback& p, const char* keys);
// The key line: each of the screen's keys by the name it is bound to now.
size_t demo_screen_key_line(char* out, size_t size);

// ---- the screen -----------------------------------------------------------------------------
struct demo_screen_events {
    void (*leave)() = nullptr;  // Esc: close the playback, show the browser
};
// The playback the screen's keys act on (none: they do nothing) and the hooks
// its skips hand records through.
void demo_screen_attach(demo_playback* playback, const demo_play_hooks& hooks, const demo_screen_events& events);
void demo_screen_attach_camera(camera_state& camera);  // the camera its keys turn; app/main hands it over
void demo_screen_keyboard(int action, int key_action, int ctrl, int key);  // the screen's key callback
void demo_screen_mouseclick(double x, double y, int button, int action, int ctrl);
void demo_screen_render_2D(ui_context* ctx, float scalex, float scaley);
void demo_screen_fill(hud& screen);  // the callbacks above, the in-game 3D view, mouse look
