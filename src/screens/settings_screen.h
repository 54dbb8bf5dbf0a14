// The settings screen and the controls screen (hud_screen::SETTINGS, CONTROLS),
// tabs of the same frame as the server browser (menu.h). Settings: a widget
// per registry entry (check box, suggestion slider with its label, number
// field, range slider, text box), "?" help popups, "Apply changes" (settings
// taken over, the program's answer to them - window, swap interval, volume,
// models - then config.ini written), and the help text; leaving without applying drops the edits.
// Controls: the named bindings under their category headers, "Reset" for a
// changed key, the key button that turns red while it waits for a key, the
// "?" popup with the binding's name in config.ini, and the key handler that
// takes the next press of a known key (Escape gives up waiting).
//
// The layouts only talk to the UI kit, so tests read their command lists
// without GL; the render_2D callbacks add the background.
//
// Threads: main thread only.
// Tunables: the column shares and colours below.
#pragma once

#include "core/config.h"
#include "core/ui.h"

#include <cstddef>

struct hud;

inline constexpr float SETTINGS_LABEL_SHARE = 0.65f;   // first column, of the panel body width
inline constexpr float SETTINGS_RIGHT_SHARE = 0.05f;   // the widget column ends this far before the right edge
inline constexpr float SETTINGS_RESET_WIDTH = 1.5f;    // "Reset" column in its text widths
inline constexpr int SETTINGS_MAX_ENTRIES = 64;        // registry entries with an edit buffer
inline constexpr size_t SETTINGS_LABEL_SIZE = 64;      // text of a suggestion slider
inline constexpr size_t SETTINGS_KEY_NAME_SIZE = 32;   // 31 characters
inline constexpr ui_color SETTINGS_WAITING = {255, 0, 0, 255};  // the key button waiting for a key
inline constexpr const char* SETTINGS_HELP_TEXT =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also drag "
    "on a container to modify its value relative to its current one.\n\nWhen finished click [Apply changes] so "
    "that your settings are not lost.";

// ---- pure pieces -------------------------------------------------------------------
// The slider position of a value among the entry's suggestions: the largest i
// whose suggestion is not above it, 0 when all are.
int settings_slider_position(const config_setting& s, int value);
int settings_slider_index(const config_setting& s, float position);  // rounded (halves away from zero), in range
int settings_slider_value(const config_setting& s, float position);  // the suggestion at that index
int settings_typed_value(const config_setting& s, float typed);      // a typed number within min..max, rounded
void settings_key_name(int key, char* out, size_t size);  // the layout's name, else our own, else "Key %i"

// ---- settings (main thread) ------------------------------------------------------------
void settings_init();                                     // settings_tmp = settings
void settings_layout(ui_context* ctx, int xres, int yres);
void settings_render_2D(ui_context* ctx, float scalex, float scaley);
void settings_apply();                                    // "Apply changes": settings = settings_tmp, the answer, config_save

// ---- controls (main thread) --------------------------------------------------------------
void controls_init();                                     // no binding waits for a key
void controls_layout(ui_context* ctx, int xres, int yres);
void controls_render_2D(ui_context* ctx, float scalex, float scaley);
void controls_keyboard(int action, int key_action, int ctrl, int key);
config_key* controls_editing();                           // the binding waiting for a key, or none

// The callbacks of both screens; `applied` is the program's answer to applied
// settings (none: nothing beyond writing config.ini).
void settings_fill_screens(hud& settings_screen, hud& controls_screen, void (*applied)());
