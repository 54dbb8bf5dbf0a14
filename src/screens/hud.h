// The screen framework: the `hud` record that describes one screen (a table of
// callbacks plus a few flags), the four screen instances, the active screen and
// the switch between screens. The screens' contents live in their own modules;
// this file only owns the records and the switch.
//
// Threads: main thread only.
// Tunables: none; each menu screen owns one UI kit context, allocated once.
#pragma once

#include <cstdint>

struct ui_context;  // the immediate-mode UI kit's context (UI kit module)
struct texture;     // texture record (texture module)

struct hud {
    void (*init)();                                                   // right after the screen became active
    void (*render_3D)();                                              // after the world pass, still in 3D
    void (*render_2D)(ui_context* ctx, float scalex, float scaley);   // 2D projection; scale = xres/800, yres/600
    void (*input_keyboard)(int action, int key_action, int ctrl, int key);  // key action: 0 down, 1 up, 2 repeat
    void (*input_mouselocation)(double x, double y);                  // window pixels, origin top-left
    void (*input_mouseclick)(double x, double y, int button, int action, int ctrl);  // button 0 L, 1 M, 2 R; action 0 down, 1 up
    void (*input_mousescroll)(double yoffset);
    texture* (*ui_images)(int icon_id, bool* resize);                 // texture for a UI kit icon; resize: draw square
    uint8_t render_world;        // the world and entities are simulated and drawn under this screen
    uint8_t render_localplayer;  // the world pass draws the local first-person model (set each frame in game)
    ui_context* ctx;             // this screen's UI kit context, or none
};

extern hud hud_ingame;      // the match: world, entities, overlay
extern hud hud_serverlist;  // the server browser, active at start
extern hud hud_settings;    // the settings screen
extern hud hud_controls;    // the key-binding screen
extern hud* hud_active;     // exactly one screen is active; change it only with hud_change

void hud_init();                 // allocates the menu screens' UI contexts, then activates the server browser
void hud_change(hud* screen);    // clears toggled key states, resets the screen's UI context, calls its init
