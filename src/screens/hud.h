// The screen framework: the `hud` record that describes one screen (a table of
// callbacks plus a few flags), the registry that names the program's five
// screens, the active screen and the switch between screens. The records
// belong to whoever registered them (app/main, which fills them from the
// screens' modules); this module only knows which record is which and which
// one is active.
//
// Threads: main thread only.
// Tunables: none.
#pragma once

#include <cstdint>

struct ui_context;  // the immediate-mode UI kit's context (UI kit module)
struct texture;     // texture record (texture module)

struct hud {
    void (*init)() = nullptr;                                             // right after the screen became active
    void (*render_3D)() = nullptr;                                        // after the world pass, still in 3D
    void (*render_2D)(ui_context* ctx, float scalex, float scaley) = nullptr;  // 2D projection; scale = xres/800, yres/600
    void (*input_keyboard)(int action, int key_action, int ctrl, int key) = nullptr;  // key action: 0 down, 1 up, 2 repeat
    void (*input_mouselocation)(double x, double y) = nullptr;            // window pixels, origin top-left
    void (*input_mouseclick)(double x, double y, int button, int action, int ctrl) = nullptr;  // button 0 L, 1 M, 2 R; action 0 down, 1 up
    void (*input_mousescroll)(double yoffset) = nullptr;
    const texture* (*ui_images)(int icon_id, bool* resize) = nullptr;     // texture for a UI kit icon; resize: draw square
    uint8_t render_world = 0;  // the world and entities are simulated and drawn under this screen
    ui_context* ctx = nullptr;  // this screen's UI kit context, or none
};

// The screens a screen may switch to by name.
enum class hud_screen : uint8_t {
    INGAME,      // the match: world, entities, overlay
    SERVERLIST,  // the server browser, active at start
    SETTINGS,    // the settings screen
    CONTROLS,    // the key-binding screen
    DEMO,        // a demo played back: the recorded match, the playback's keys and timeline
};
inline constexpr int HUD_SCREENS = 5;

void hud_register(hud_screen which, hud* record);  // start-up (and tests); the record stays the caller's
hud* hud_of(hud_screen which);                      // the registered record, none before registration
hud* hud_current();                                 // the active screen, none before the first change
bool hud_showing(hud_screen which);                 // the registered record of `which` is the active one
void hud_change(hud_screen which);                  // hud_change on the registered record (none: nothing)
void hud_change(hud* screen);    // clears toggled key states, resets the screen's UI context, calls its init
// Makes `screen` active without clearing toggles or calling its init: for
// tests that drive one screen's callbacks directly.
void hud_set_current(hud* screen);
