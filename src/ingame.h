// The in-game screen's callbacks, first form: the screen draws the world (its
// record's render_world flag), the cursor turns the camera, and while no server
// is connected F1-F4 pick the camera mode directly, the sneak key logs the
// camera and puts the local player over the map centre and the crouch key
// toggles its alive flag (testing aids); the free camera flies with the
// movement keys (the camera module reads the key states). The overlay, the
// menus, the mouse buttons, the wheel and the 3D hook join in later.
//
// Threads: main thread only (window callbacks and the frame loop).
// Tunables: the action ids and the place below (render space x, height, z).
#pragma once

struct hud;

inline constexpr int INGAME_CAMERA_ACTION_FIRST = 24;  // actions 24..27: camera modes 0..3
inline constexpr int INGAME_CAMERA_ACTIONS = 4;
inline constexpr int INGAME_ACTION_PLACE = 5;   // sneak: log the camera, local player to the place below
inline constexpr int INGAME_ACTION_ALIVE = 6;   // crouch: toggle the local player's alive flag
inline constexpr float INGAME_PLACE_X = 256.0f;
inline constexpr float INGAME_PLACE_Y = 63.0f;
inline constexpr float INGAME_PLACE_Z = 256.0f;

// Camera mode an in-game key selects: the mode for a press of a camera action
// while not connected, -1 for anything else (pure).
int ingame_camera_key(int action, int key_action, bool connected);

void ingame_offline_keys(int action, int key_action, bool connected);  // the keys above, on a press while offline
void ingame_init();                                                  // captures the cursor if it is free
void ingame_keyboard(int action, int key_action, int ctrl, int key);  // the screen's key callback
void ingame_fill_screen(hud& screen);                                // installs the callbacks above into a screen record
