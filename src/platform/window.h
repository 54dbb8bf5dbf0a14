// The one window and its OpenGL context, the window system's callbacks, and the
// turning of raw input into the program's terms: keys become numbered actions
// through the binding table, the state of each action lives in
// window_key_state, a few actions are global (UI kit keys, paste, full screen),
// and every event is passed on to the active screen. A connected gamepad is
// read once per frame and mapped onto the same actions and a virtual mouse.
//
// The *_event functions hold the callbacks' logic and need no window (the
// cursor position then reads as 0, 0), so the dispatch can be tested directly.
//
// Threads: main thread only; the callbacks run inside event processing.
// Tunables: the gamepad constants below.
#pragma once

struct GLFWwindow;
struct GLFWgamepadstate;

inline constexpr int WINDOW_KEY_STATES = 64;               // action ids index window_key_state
inline constexpr const char* WINDOW_TITLE = "Tessarock v0.1.5";
inline constexpr float WINDOW_GAMEPAD_DEADZONE = 0.25f;    // stick deflection that counts as a movement key
inline constexpr float WINDOW_GAMEPAD_CURSOR_SPEED = 15.0f;  // virtual cursor pixels per frame at full deflection

// Key action codes of the program (what screens receive).
inline constexpr int WINDOW_PRESS = 0;
inline constexpr int WINDOW_RELEASE = 1;
inline constexpr int WINDOW_REPEAT = 2;
inline constexpr int WINDOW_CTRL = 2;                       // the control bit of the modifiers

extern GLFWwindow* window_handle;               // the one window, none before window_create
extern int window_key_state[WINDOW_KEY_STATES];  // holding: 1 while down; toggle: flips on each press

// ---- translation tables (pure) ----------------------------------------------
int window_key_action(int glfw_action);        // window-system 0/1/2 -> program 1/0/2; anything else -1
int window_mouse_button(int glfw_button);      // 0 left, 1 right -> 2, 2 middle -> 1; others 0
int window_ui_mouse_mask(int button);          // program button -> UI kit mask: left 1, right 2, middle 4
int window_ui_key_mask(int action);            // 30 return 16, 31 backspace 8, 42 shift 1; others 0

// ---- input logic (no window needed) -----------------------------------------
void keys(GLFWwindow* window, int action, int code, int ctrl);  // the global key handler, per bound action
void window_key_event(int key, int glfw_action, int mods);      // key callback body: bindings, keys, screen
void window_mouse_event(int button, int glfw_action, int mods); // mouse-button callback body
void window_cursor_event(double x, double y);                   // cursor callback body (ignored with a gamepad)
void window_scroll_event(double xoffset, double yoffset);       // scroll callback body
void window_char_event(unsigned codepoint);                     // character callback body
void window_joystick_event(int jid, int event);                 // joystick connect/disconnect
void window_gamepad_event(const GLFWgamepadstate* state);       // one poll; none = the read failed
void window_gamepad_reset();                                    // no gamepad, released previous state, cursor 0, 0
bool window_gamepad_connected();
void window_gamepad_cursor(float* x, float* y);                 // the virtual cursor

// ---- the window (main thread, needs the window system) ------------------------
void window_init();                         // error callback, window system, joystick callback; FATAL on failure
void window_create();                       // hidden, GL 1.1, multisampling, full screen from settings; FATAL on failure
void window_show();                         // centre, show, make current, callbacks, raw mouse motion
void window_swap_interval();                // vsync when vsync <= 1, else 0 (the loop limits the rate)
void window_fullscreen(int on, int width, int height);  // on: primary monitor at (0, 0); off: centred window
void window_poll_gamepad();                 // frame loop: reads the gamepad while one is connected
float window_time();                        // seconds since the window system started, single precision
void window_title(const char* text);
const char* window_clipboard();             // the clipboard's text, or none
const char* window_key_name(int key);       // name in the keyboard layout, or none
void window_cursor_capture(bool captured);  // captured: hidden, unbounded; else normal
bool window_cursor_captured();
// How often the cursor mode was set: a cursor position from before a change
// says nothing about the motion after it (capturing moves the reported cursor).
int window_cursor_changes();
