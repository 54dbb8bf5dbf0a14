#include "ingame.h"

#include "camera.h"
#include "hud.h"
#include "network/network.h"
#include "window.h"

int ingame_camera_key(int action, int key_action, bool is_connected) {
    if (is_connected || key_action != WINDOW_PRESS)
        return -1;
    const int mode = action - INGAME_CAMERA_ACTION_FIRST;
    return mode >= 0 && mode < INGAME_CAMERA_ACTIONS ? mode : -1;
}

void ingame_init() {
    // call point: close chat input and the exit prompt (overlay and chat modules).
    if (!window_cursor_captured())
        window_cursor_capture(true);
}

void ingame_keyboard(int action, int key_action, int, int) {
    const int mode = ingame_camera_key(action, key_action, network_connected);
    if (mode >= 0)
        camera_mode = mode;
    // call point: the rest of the in-game keys (tools, colours, menus, chat, exit prompt).
}

void ingame_fill_screen(hud& screen) {
    screen.init = ingame_init;
    screen.input_keyboard = ingame_keyboard;
    screen.input_mouselocation = camera_mouse_look;
    // call point: render_3D, render_2D, input_mouseclick and input_mousescroll
    // of the 3D view and the overlay.
}
