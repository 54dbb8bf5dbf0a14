// The in-game screen's callbacks, first form: the screen draws the world (its
// record's render_world flag), the cursor turns the camera, and while no server
// is connected F1-F4 pick the camera mode directly; the free camera flies with
// the movement keys (the camera module reads the key states). The overlay, the
// menus, the mouse buttons, the wheel and the 3D hook join in later.
//
// Threads: main thread only (window callbacks and the frame loop).
// Tunables: INGAME_CAMERA_ACTION_FIRST (the action of F1; F2-F4 follow).
#pragma once

struct hud;

inline constexpr int INGAME_CAMERA_ACTION_FIRST = 24;  // actions 24..27: camera modes 0..3
inline constexpr int INGAME_CAMERA_ACTIONS = 4;

// Camera mode an in-game key selects: the mode for a press of a camera action
// while not connected, -1 for anything else (pure).
int ingame_camera_key(int action, int key_action, bool connected);

void ingame_init();                                                  // captures the cursor if it is free
void ingame_keyboard(int action, int key_action, int ctrl, int key);  // the screen's key callback
void ingame_fill_screen(hud& screen);                                // installs the callbacks above into a screen record
