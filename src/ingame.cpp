#include "ingame.h"

#include "camera.h"
#include "hud.h"
#include "log.h"
#include "network/network.h"
#include "player.h"
#include "window.h"

// Maps an action to a camera mode by its distance from INGAME_CAMERA_ACTION_FIRST, so the actions
// must stay in the order of the mode values. The first one gives 0; online, on a release or
// repeat, or outside the range the result is -1.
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

void ingame_offline_keys(int action, int key_action, bool is_connected) {
    if (is_connected || key_action != WINDOW_PRESS)
        return;
    const int mode = ingame_camera_key(action, key_action, is_connected);
    if (mode >= 0)
        camera_mode = mode;
    Player& local = players[local_player_id];
    if (action == INGAME_ACTION_PLACE) {
        LOG_DEBUG("%f,%f,%f,%f,%f", camera_position.x, camera_position.y, camera_position.z, camera_yaw, camera_pitch);
        local.pos[0] = INGAME_PLACE_X;
        local.pos[1] = INGAME_PLACE_Y;
        local.pos[2] = INGAME_PLACE_Z;
    } else if (action == INGAME_ACTION_ALIVE) {
        local.alive = local.alive ? 0 : 1;
    }
}

void ingame_keyboard(int action, int key_action, int, int) {
    ingame_offline_keys(action, key_action, network_connected);
    // call point: the rest of the in-game keys (tools, colours, menus, chat, exit
    // prompt, the sneak key's follow toggle), which go on after the offline keys.
}

void ingame_fill_screen(hud& screen) {
    screen.init = ingame_init;
    screen.input_keyboard = ingame_keyboard;
    screen.input_mouselocation = camera_mouse_look;
    // call point: render_3D, render_2D, input_mouseclick and input_mousescroll
    // of the 3D view and the overlay.
}
