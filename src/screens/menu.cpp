/*
 * Draws the frame that the menu screens share: a drifting tiled background, then one window whose
 * first row holds the tabs. A screen calls menu_begin, lays out its own widgets only if that
 * returned true, and finishes with menu_end. A click is merely noted in two file-level variables
 * while the row is built, and menu_end acts on it after closing the window. The background's
 * offset is derived from the clock alone, so no drift position is stored.
 */
#include "screens/menu.h"

#include "screens/hud.h"
#include "view/texture.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

namespace {

// A tab clicked this frame; its screen is made active by menu_end.
bool g_tab_clicked = false;
// Has meaning only while g_tab_clicked is set, so the starting value is not acted on.
hud_screen g_pending_tab = hud_screen::SERVERLIST;

// The current tab is drawn without interaction, so clicking it cannot ask for the screen already
// shown. The text colour lives in the context's shared style, hence it is put back to MENU_TEXT
// before the next widget.
void tab(ui_context* ctx, menu_tab which, menu_tab current, const char* label) {
    if (which == current) {
        ctx->style.colors[UI_COLOR_TEXT] = MENU_TAB_CURRENT;
        ui_button_ex(ctx, label, 0, UI_OPT_ALIGNCENTER | UI_OPT_NOINTERACT);
        ctx->style.colors[UI_COLOR_TEXT] = MENU_TEXT;
        return;
    }
    if (ui_button_ex(ctx, label, 0, UI_OPT_ALIGNCENTER) & UI_RES_SUBMIT) {
        g_tab_clicked = true;
        g_pending_tab = menu_tab_screen(which);
    }
}

}  // namespace

menu_bg_sector menu_background_sector(float now, int xres, int yres) {
    // Only the fraction matters to a repeating texture; keeping it small keeps
    // the coordinates exact however long the program runs.
    float shift = std::fmod(now * MENU_BG_DRIFT, 1.0f);
    return {shift, shift, static_cast<float>(xres) / MENU_BG_TILE, static_cast<float>(yres) / MENU_BG_TILE};
}

// Drift times tile size is 16 pixels per second, so 2.5 seconds give step 40.
int64_t menu_background_step(float now) {
    return static_cast<int64_t>(std::floor(static_cast<double>(now) * MENU_BG_DRIFT * MENU_BG_TILE));
}

hud_screen menu_tab_screen(menu_tab tab) {
    switch (tab) {
    case menu_tab::SERVERS:
        return hud_screen::SERVERLIST;
    case menu_tab::SETTINGS:
        return hud_screen::SETTINGS;
    case menu_tab::CONTROLS:
        return hud_screen::CONTROLS;
    }
    return hud_screen::SERVERLIST;
}

// Both products are cut to whole pixels: a width of 1366 gives x = 170 and a width of 1024.
ui_rect menu_main_rect(int xres, int yres) {
    return {static_cast<int>(xres * 0.125f), 0, static_cast<int>(xres * 0.75f), yres};
}

bool menu_begin(ui_context* ctx, menu_tab current, const char* right_text, int xres, int yres) {
    g_tab_clicked = false;
    // Forced before the window opens so that a resized window is followed in
    // the same frame.
    ui_get_container(ctx, "Main")->rect = menu_main_rect(xres, yres);
    if (!ui_begin_window_ex(ctx, "Main", menu_main_rect(xres, yres), MENU_MAIN_OPTIONS))
        return false;
    const int widths[4] = {
        static_cast<int>(ui_text_width(ctx, "Servers") * MENU_TAB_WIDTH),
        static_cast<int>(ui_text_width(ctx, "Settings") * MENU_TAB_WIDTH),
        static_cast<int>(ui_text_width(ctx, "Controls") * MENU_TAB_WIDTH),
        -1,
    };
    ui_layout_row(ctx, 4, widths, 0);
    tab(ctx, menu_tab::SERVERS, current, "Servers");
    tab(ctx, menu_tab::SETTINGS, current, "Settings");
    tab(ctx, menu_tab::CONTROLS, current, "Controls");
    ui_button_ex(ctx, right_text ? right_text : "", 0, UI_OPT_ALIGNRIGHT | UI_OPT_NOINTERACT);
    return true;
}

void menu_end(ui_context* ctx) {
    ui_end_window(ctx);
    if (g_tab_clicked) {
        g_tab_clicked = false;
        hud_change(g_pending_tab);
    }
}

const texture* menu_images(int icon_id, bool* resize) {
    *resize = false;
    switch (icon_id) {
    case UI_ICON_CHECK:
        return &texture_get(texture_id::UI_BOX_CHECK);
    case UI_ICON_COLLAPSED:
        return &texture_get(texture_id::UI_COLLAPSED);
    case UI_ICON_EXPANDED:
        return &texture_get(texture_id::UI_EXPANDED);
    default:
        return nullptr;
    }
}

void menu_background(float now, int xres, int yres) {
    menu_bg_sector s = menu_background_sector(now, xres, yres);
    glColor3f(MENU_BG_GREY, MENU_BG_GREY, MENU_BG_GREY);
    texture_draw_sector(texture_get(texture_id::UI_BG), 0.0f, static_cast<float>(yres), static_cast<float>(xres),
                        static_cast<float>(yres), s.u, s.v, s.us, s.vs);
    // The colour is GL state that outlives this call; without the reset, later draws would inherit
    // the grey.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}
