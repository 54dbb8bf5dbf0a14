#include "screens/hud.h"

#include "core/config.h"
#include "view/ui_render.h"
#include "platform/window.h"

namespace {

hud* g_screens[HUD_SCREENS] = {};
hud* g_current = nullptr;

}  // namespace

void hud_register(hud_screen which, hud* record) { g_screens[static_cast<int>(which)] = record; }

hud* hud_of(hud_screen which) { return g_screens[static_cast<int>(which)]; }

hud* hud_current() { return g_current; }

bool hud_showing(hud_screen which) { return g_current && g_current == hud_of(which); }

void hud_change(hud_screen which) {
    if (hud* screen = hud_of(which))
        hud_change(screen);
}

void hud_change(hud* screen) {
    // Toggled views (map, hidden HUD, network statistics) start off on every
    // screen; held keys keep their state until they are released.
    for (const config_key& binding : config_bindings())
        if (binding.toggle)
            window_key_release(binding.action);
    g_current = screen;
    if (screen->ctx)
        ui_render_reset(screen->ctx);  // headers, popups and scrolling start over
    if (screen->init)
        screen->init();
}

void hud_set_current(hud* screen) { g_current = screen; }
