// What the three menu screens (server browser, settings, controls) share, so
// that they look like tabs of one window: the slowly drifting grey background
// they draw instead of the world, the kit window "Main" over the middle three
// quarters of the window, and the tab row "Servers" / "Settings" / "Controls"
// with a text of the screen's own at its right end. A tab click changes the
// screen once the frame's window is closed (menu_end), so no screen switches
// in the middle of another screen's frame.
//
// Threads: main thread only.
// Tunables: the background's tile size and drift, the tab colours below.
#pragma once

#include "core/ui.h"
#include "screens/hud.h"

#include <cstdint>

inline constexpr float MENU_BG_TILE = 512.0f;         // pixels one background picture covers
inline constexpr float MENU_BG_DRIFT = 1.0f / 32.0f;  // pictures per second, diagonally
inline constexpr float MENU_BG_GREY = 0.5f;           // tint of the background
inline constexpr int MENU_MAIN_OPTIONS = UI_OPT_NOTITLE | UI_OPT_NORESIZE | UI_OPT_NOFRAME;  // 152
inline constexpr ui_color MENU_TAB_CURRENT = {255, 255, 0, 255};
inline constexpr ui_color MENU_TEXT = {230, 230, 230, 255};
inline constexpr float MENU_TAB_WIDTH = 1.5f;         // tab width in text widths

enum class menu_tab : unsigned char { SERVERS, SETTINGS, CONTROLS };

// The part of the background picture shown (texture coordinates) at `now`.
struct menu_bg_sector {
    float u, v;    // origin
    float us, vs;  // extent: pictures across and down
};

menu_bg_sector menu_background_sector(float now, int xres, int yres);  // pure
// How far the background has drifted at `now`, in whole window pixels: two
// moments with the same step show the same picture (pure).
int64_t menu_background_step(float now);
ui_rect menu_main_rect(int xres, int yres);  // x = xres / 8, full height, three quarters wide (pure)
// Window "Main" (its rectangle forced every frame) and the tab row; false when
// the kit does not open it, and then menu_end must not be called.
bool menu_begin(ui_context* ctx, menu_tab current, const char* right_text, int xres, int yres);
void menu_end(ui_context* ctx);                 // closes "Main"; then a clicked tab's screen becomes active
hud_screen menu_tab_screen(menu_tab tab);       // the screen of a tab
void menu_background(float now, int xres, int yres);  // GL: the whole window; the frame draws it under a menu's kit frame
struct texture;
// The kit's own icons (check mark, collapsed and expanded headers), which every
// menu screen draws the same way; nullptr for any other id. Never square.
const texture* menu_images(int icon_id, bool* resize);
