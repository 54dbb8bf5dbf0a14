// The one window and its OpenGL context, the window system's callbacks, and the
// turning of raw input into the program's terms: keys become numbered actions
// through the binding table, the window keeps the state of each action (held,
// or flipped by each press for a toggle) and its own full-screen key, and every
// event is then handed to the input handlers the program installed
// (window_set_input: app/main routes them to the active screen). The window
// knows no screens. While text is being typed (window_text_focus) toggles keep
// their state. A connected gamepad is read once per frame and mapped onto the
// same actions and a virtual mouse.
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
// Largest window side asked of the window system: more than any display has,
// and within what GL drivers can give a framebuffer.
inline constexpr int WINDOW_SIZE_MAX = 16384;

// Key action codes of the program (what screens receive).
inline constexpr int WINDOW_PRESS = 0;
inline constexpr int WINDOW_RELEASE = 1;
inline constexpr int WINDOW_REPEAT = 2;
inline constexpr int WINDOW_CTRL = 2;                       // the control bit of the modifiers

inline constexpr int WINDOW_ACTION_FULLSCREEN = 36;         // the window's own key: full screen on and off
// The movement actions: the gamepad's left stick holds the first four, and
// whoever moves by the held keys reads them.
inline constexpr int WINDOW_ACTION_FORWARD = 1;
inline constexpr int WINDOW_ACTION_BACKWARD = 2;
inline constexpr int WINDOW_ACTION_LEFT = 3;
inline constexpr int WINDOW_ACTION_RIGHT = 4;
inline constexpr int WINDOW_ACTION_SNEAK = 5;
inline constexpr int WINDOW_ACTION_CROUCH = 6;
inline constexpr int WINDOW_ACTION_SPRINT = 7;
inline constexpr int WINDOW_ACTION_JUMP = 8;
// The keys that edit text (the UI kit's fields, the chat line) wherever they
// are bound: their actions are these.
inline constexpr int WINDOW_ACTION_ENTER = 30;
inline constexpr int WINDOW_ACTION_BACKSPACE = 31;
inline constexpr int WINDOW_ACTION_PASTE = 35;  // with Control: the clipboard
inline constexpr int WINDOW_ACTION_SHIFT = 42;

// Where input goes once the window has turned it into the program's terms.
// Any entry may be empty.
struct window_input {
    // Once per bound action of a key (action 0 for an unbound key), after the
    // window has updated that action's state: key action WINDOW_PRESS,
    // WINDOW_RELEASE or WINDOW_REPEAT (-1 for one the window system does not
    // name), ctrl WINDOW_CTRL or 0, the window-system key (0 from a gamepad).
    void (*key)(int action, int key_action, int ctrl, int key);
    // A button in the program's numbering (0 left, 1 middle, 2 right; action 0
    // pressed, 1 released) at the cursor, or the gamepad's virtual cursor.
    void (*mouse_button)(double x, double y, int button, int action, int ctrl);
    void (*cursor)(double x, double y);              // window pixels, origin top-left
    void (*scroll)(double xoffset, double yoffset);
    void (*text)(unsigned codepoint);
    void (*resized)(int width, int height);          // after the viewport and settings.xres/yres follow
    void (*refresh)();                               // the window's picture was lost (uncovered, damaged): draw it again
};

// ---- translation tables (pure) ----------------------------------------------
int window_key_action(int glfw_action);        // window-system 0/1/2 -> program 1/0/2; anything else -1
int window_mouse_button(int glfw_button);      // 0 left, 1 right -> 2, 2 middle -> 1; others 0
int window_ui_mouse_mask(int button);          // program button -> UI kit mask: left 1, right 2, middle 4
int window_ui_key_mask(int action);            // the kit's key bit: enter 16, backspace 8, shift 1; others 0

// ---- input state (main thread) ------------------------------------------------
void window_set_input(const window_input& input);  // app/main at start-up (tests: their own)
bool window_key_down(int action);                  // held, or a toggle that is on; false outside the table
void window_key_set(int action, bool down);        // as a press or release would leave it (the gamepad's sticks, tests)
void window_key_release(int action);               // held or toggled off (a screen change clears the toggles)
void window_keys_reset();                          // every action up
// While text is being typed (the chat line is open) toggles keep their state
// and whoever moves by the held keys leaves them alone.
void window_text_focus(bool typing);
bool window_text_focused();

// ---- input logic (no window needed) -----------------------------------------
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
// A size the window system is asked for: 1 to WINDOW_SIZE_MAX pixels each way.
// Others are refused here, before the window system sees them (some of its
// calls end the program on a negative size).
bool window_size_valid(int width, int height);
void window_create();                       // hidden, GL 1.1, multisampling, full screen from settings; FATAL on failure or a size that is not valid
void window_show();                         // centre, show, make current, callbacks, raw mouse motion
void window_swap_interval();                // vsync when vsync <= 1, else 0 (the loop limits the rate)
// on: primary monitor at (0, 0); off: centred window. A size that is not valid
// keeps the window as it is (settings.xres and yres back to its size).
void window_fullscreen(int on, int width, int height);
void window_poll_gamepad();                 // reads the gamepad while one is connected
void window_poll_events();                  // frame loop: the window system's callbacks, then the gamepad
void window_wait_events(double seconds);    // the same, first waiting up to `seconds` for an event to come
void window_terminate();                    // exit: the window and the window system go
float window_time();                        // seconds since the window system started, single precision
bool window_should_close();                 // closed by the user (or window_request_close)
void window_request_close();
void window_swap();                         // presents the frame
int window_display_rate();                  // refresh rate of the window's monitor (windowed: the primary), 0 unknown
void window_cursor_position(double* x, double* y);  // window pixels; 0, 0 without a window
GLFWwindow* window_glfw();                  // the window-system handle, none before window_create
// Uses a window made elsewhere (tests with their own GL context): clipboard,
// cursor and title act on it; nullptr lets it go again.
void window_attach(GLFWwindow* window);
void window_title(const char* text);
const char* window_clipboard();             // the clipboard's text, or none
const char* window_key_name(int key);       // name in the keyboard layout, or none
void window_cursor_capture(bool captured);  // captured: hidden, unbounded; else normal
bool window_cursor_captured();
// How often the cursor mode was set: a cursor position from before a change
// says nothing about the motion after it (capturing moves the reported cursor).
int window_cursor_changes();
