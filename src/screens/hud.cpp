#include "screens/hud.h"

#include "core/config.h"
#include "screens/ingame.h"
#include "screens/serverbrowser.h"
#include "screens/settings_screen.h"
#include "core/ui.h"
#include "view/ui_render.h"
#include "platform/window.h"

// The screens' callbacks are filled in by the modules that draw them (in-game
// overlay and 3D view, server browser, settings, controls); until then each
// screen draws nothing. render_localplayer starts false everywhere.
hud hud_ingame = {
    .init = nullptr, .render_3D = nullptr, .render_2D = nullptr, .input_keyboard = nullptr,
    .input_mouselocation = nullptr, .input_mouseclick = nullptr, .input_mousescroll = nullptr,
    .ui_images = nullptr, .render_world = 1, .render_localplayer = 0, .ctx = nullptr,
};
hud hud_serverlist = {
    .init = nullptr, .render_3D = nullptr, .render_2D = nullptr, .input_keyboard = nullptr,
    .input_mouselocation = nullptr, .input_mouseclick = nullptr, .input_mousescroll = nullptr,
    .ui_images = nullptr, .render_world = 0, .render_localplayer = 0, .ctx = nullptr,
};
hud hud_settings = {
    .init = nullptr, .render_3D = nullptr, .render_2D = nullptr, .input_keyboard = nullptr,
    .input_mouselocation = nullptr, .input_mouseclick = nullptr, .input_mousescroll = nullptr,
    .ui_images = nullptr, .render_world = 0, .render_localplayer = 0, .ctx = nullptr,
};
hud hud_controls = {
    .init = nullptr, .render_3D = nullptr, .render_2D = nullptr, .input_keyboard = nullptr,
    .input_mouselocation = nullptr, .input_mouseclick = nullptr, .input_mousescroll = nullptr,
    .ui_images = nullptr, .render_world = 0, .render_localplayer = 0, .ctx = nullptr,
};

hud* hud_active = &hud_serverlist;

// One UI context per menu screen, for the whole run (static storage: zero at
// start and never freed).
static ui_context g_ui_contexts[3];

void hud_init() {
    ingame_fill_screen(hud_ingame);
    serverbrowser_fill_screen(hud_serverlist);
    settings_fill_screens(hud_settings, hud_controls);
    hud_serverlist.ctx = &g_ui_contexts[0];
    hud_controls.ctx = &g_ui_contexts[1];
    hud_settings.ctx = &g_ui_contexts[2];
    hud_change(&hud_serverlist);
}

void hud_change(hud* screen) {
    // Toggled views (map, hidden HUD, network statistics) start off on every
    // screen; held keys keep their state until they are released.
    for (const config_key& binding : config_bindings())
        if (binding.toggle && binding.action >= 0 && binding.action < WINDOW_KEY_STATES)
            window_key_state[binding.action] = 0;
    hud_active = screen;
    if (screen->ctx)
        ui_render_reset(screen->ctx);  // headers, popups and scrolling start over
    if (screen->init)
        screen->init();
}
