/*
 * Turns GLFW events and gamepad reads into numbered actions, and owns the window they come from.
 * The callbacks at the top only forward to the window_*_event functions; a key is looked up in the
 * config bindings, its action state is updated, and then the handler installed in g_input runs.
 * Gamepad buttons join the same path through deliver. Start-up order is window_init,
 * window_create, window_show; the window's own callbacks exist only after the last. All state sits
 * in unlocked file-level variables, so one thread must make the calls.
 */
#include "platform/window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/config.h"
#include "core/log.h"

namespace {

// Null before window_create and after window_terminate. Many functions below test it, which lets
// them run without a window.
GLFWwindow* g_window = nullptr;
int g_key_state[WINDOW_KEY_STATES] = {};  // holding: 1 while down; toggle: flips on each press
bool g_text_focus = false;
// Starts with every handler null, so each call site tests its pointer first.
window_input g_input;

// Kept between reads because button presses and releases are found by comparing a read with the
// previous one.
struct gamepad_state {
    bool connected = false;
    int joystick = 0;                 // id of the last connected joystick
    GLFWgamepadstate previous = {};   // all released and centred until the first read
    float cursor_x = 0.0f;            // the virtual cursor moved by the right stick
    float cursor_y = 0.0f;
};

gamepad_state g_gamepad;
int g_cursor_changes = 0;  // window_cursor_capture calls

// Gamepad buttons that act as bound keys, in the order they are looked at.
struct gamepad_binding {
    int button;
    int action;
};
// The action must also have a config binding for press and release to change its state; the input
// handler is called either way.
constexpr gamepad_binding GAMEPAD_ACTIONS[] = {
    {GLFW_GAMEPAD_BUTTON_DPAD_UP, 18},     {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, 20},
    {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, 21},   {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, 19},
    {GLFW_GAMEPAD_BUTTON_START, 14},       {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, 8},
    {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, 6},   {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, 7},
    {GLFW_GAMEPAD_BUTTON_X, 17},
};

// Guards every index into g_key_state, since action numbers come from the config table and from
// callers.
bool in_table(int action) { return action >= 0 && action < WINDOW_KEY_STATES; }

// A button change in the program's numbering (button 0/1/2, action 0 pressed,
// 1 released), from the mouse or from the gamepad's A and B.
void mouse_button(int button, int action, int ctrl) {
    if (!g_input.mouse_button)
        return;
    double x, y;
    window_cursor_position(&x, &y);
    g_input.mouse_button(x, y, button, action, ctrl);
}

// Uses the same handler as real mouse motion. window_cursor_event drops the real motion while a
// gamepad is connected, so the two never compete.
void virtual_cursor_moved() {
    if (g_input.cursor)
        g_input.cursor(g_gamepad.cursor_x, g_gamepad.cursor_y);
}

// The full-screen key: leaving full screen always gives the 800 x 600 window,
// whatever size the monitor mode had given the framebuffer.
void toggle_fullscreen() {
    if (settings.fullscreen) {
        window_fullscreen(0, 800, 600);
        settings.fullscreen = 0;
    } else {
        const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
        if (!mode)
            return;
        // Passing the monitor's current mode size keeps the desktop resolution when going full
        // screen.
        window_fullscreen(1, mode->width, mode->height);
        settings.fullscreen = 1;
    }
}

// An action without a binding changes nothing. For a toggle, the first press gives 1, its release
// is ignored, and the next press gives 0.
void press(int action) {
    config_key* binding = config_key_find(action);
    if (!binding || !in_table(action))
        return;
    if (binding->toggle) {
        if (!g_text_focus)  // while text is typed a toggle stays as it is
            g_key_state[action] = !g_key_state[action];
    } else {
        g_key_state[action] = 1;
    }
    // Reached from deliver for WINDOW_PRESS only, so the repeats of a held key do not switch the
    // mode back and forth.
    if (action == WINDOW_ACTION_FULLSCREEN)
        toggle_fullscreen();
}

// Toggles are left alone here: clearing them would switch them off as soon as the key came up.
void release(int action) {
    config_key* binding = config_key_find(action);
    if (!binding || binding->toggle || !in_table(action))
        return;
    g_key_state[action] = 0;
}

// One bound action of a key: its state, then the program's handler.
void deliver(int action, int code, int ctrl, int key) {
    // The state changes before the handler runs, so a handler that asks window_key_down sees the
    // new value. Repeats and unknown codes change no state but are still handed on.
    if (code == WINDOW_PRESS)
        press(action);
    else if (code == WINDOW_RELEASE)
        release(action);
    if (g_input.key)
        g_input.key(action, code, ctrl, key);
}

// ---- window-system callbacks ------------------------------------------------

void on_error(int code, const char* description) {
    // Reported and survived; start-up checks the calls it cannot go on without.
    log_message(LOG_LEVEL_FATAL, log_module_name(__FILE__), __LINE__, "Major error occured: [%i] %s", code,
                description ? description : "");
}

void on_joystick(int jid, int event) { window_joystick_event(jid, event); }

// Both glViewport and the swap interval act on the current context, which window_show sets before
// it installs this callback.
void on_framebuffer_size(GLFWwindow*, int width, int height) {
    glViewport(0, 0, width, height);
    settings.xres = width;
    settings.yres = height;
    window_swap_interval();
    if (g_input.resized)
        g_input.resized(width, height);
}

void on_cursor(GLFWwindow*, double x, double y) { window_cursor_event(x, y); }
void on_key(GLFWwindow*, int key, int, int action, int mods) { window_key_event(key, action, mods); }
void on_mouse_button(GLFWwindow*, int button, int action, int mods) { window_mouse_event(button, action, mods); }
void on_scroll(GLFWwindow*, double x, double y) { window_scroll_event(x, y); }
void on_refresh(GLFWwindow*) {
    if (g_input.refresh)
        g_input.refresh();
}
void on_char(GLFWwindow*, unsigned codepoint) { window_char_event(codepoint); }

}  // namespace

// ---- translation tables -------------------------------------------------------

int window_key_action(int glfw_action) {
    // GLFW counts release as 0 and press as 1, the reverse of the program's codes: GLFW_PRESS (1)
    // picks TABLE[1], which is WINDOW_PRESS (0).
    constexpr int TABLE[] = {WINDOW_RELEASE, WINDOW_PRESS, WINDOW_REPEAT};
    return glfw_action >= 0 && glfw_action < 3 ? TABLE[glfw_action] : -1;
}

int window_mouse_button(int glfw_button) {
    switch (glfw_button) {
    case GLFW_MOUSE_BUTTON_RIGHT:
        return 2;
    case GLFW_MOUSE_BUTTON_MIDDLE:
        return 1;
    default:
        return 0;
    }
}

int window_ui_mouse_mask(int button) {
    // Middle and right are not in bit order: button 1 gives 4 and button 2 gives 2.
    constexpr int MASKS[] = {1, 4, 2};  // left, middle, right
    return button >= 0 && button < 3 ? MASKS[button] : 0;
}

int window_ui_key_mask(int action) {
    switch (action) {
    case WINDOW_ACTION_ENTER:
        return 16;
    case WINDOW_ACTION_BACKSPACE:
        return 8;
    case WINDOW_ACTION_SHIFT:
        return 1;
    default:
        return 0;
    }
}

// ---- input state ---------------------------------------------------------------

void window_set_input(const window_input& input) { g_input = input; }

bool window_key_down(int action) { return in_table(action) && g_key_state[action] != 0; }

// Writes the state directly: no binding lookup, no toggle flip and no handler call.
void window_key_set(int action, bool down) {
    if (in_table(action))
        g_key_state[action] = down ? 1 : 0;
}

void window_key_release(int action) { window_key_set(action, false); }

// Clears toggles along with held keys, without telling the input handler.
void window_keys_reset() {
    for (int& state : g_key_state)
        state = 0;
}

void window_text_focus(bool typing) { g_text_focus = typing; }

bool window_text_focused() { return g_text_focus; }

// ---- input logic ----------------------------------------------------------------

void window_key_event(int key, int glfw_action, int mods) {
    // Keeps the control bit alone: mods 3 (shift and control) becomes 2, mods 1 (shift) becomes 0.
    int ctrl = mods & WINDOW_CTRL;
    int code = window_key_action(glfw_action);
    // Every binding on this key, in table order: one key may serve several
    // actions. They are collected first because a handler may rebind keys
    // (the controls screen does) while the actions are being delivered.
    int actions[WINDOW_KEY_STATES];
    // The cap in the loop below keeps the writes inside the array, however many bindings share the
    // key.
    int count = 0;
    for (const config_key& binding : config_bindings())
        if (binding.key == key && count < WINDOW_KEY_STATES)
            actions[count++] = binding.action;
    // An unbound key touches no state, but the handler still gets the raw key with action 0.
    if (count == 0) {
        if (g_input.key)
            g_input.key(0, code, ctrl, key);
        return;
    }
    for (int i = 0; i < count; i++)
        deliver(actions[i], code, ctrl, key);
}

void window_mouse_event(int button, int glfw_action, int mods) {
    // Mouse buttons have only two codes for the handler, 0 pressed and 1 released, so anything
    // else is dropped before the mapping.
    if (glfw_action != GLFW_PRESS && glfw_action != GLFW_RELEASE)
        return;
    mouse_button(window_mouse_button(button), glfw_action == GLFW_PRESS ? 0 : 1, mods & WINDOW_CTRL);
}

void window_cursor_event(double x, double y) {
    if (g_gamepad.connected || !g_input.cursor)
        return;
    g_input.cursor(x, y);
}

void window_scroll_event(double xoffset, double yoffset) {
    if (g_input.scroll)
        g_input.scroll(xoffset, yoffset);
}

void window_char_event(unsigned codepoint) {
    if (g_input.text)
        g_input.text(codepoint);
}

// Every connected joystick is accepted here, and the latest one replaces the earlier id;
// window_poll_gamepad tests whether it has a gamepad mapping.
void window_joystick_event(int jid, int event) {
    if (event == GLFW_CONNECTED) {
        g_gamepad.connected = true;
        g_gamepad.joystick = jid;
        const char* name = glfwGetJoystickName(jid);
        // GLFW may return null for the name, which must not reach %s.
        LOG_INFO("Joystick detected: %s", name ? name : "");
    } else if (event == GLFW_DISCONNECTED) {
        g_gamepad.connected = false;
        const char* name = glfwGetJoystickName(g_gamepad.joystick);
        LOG_INFO("Joystick removed: %s", name ? name : "");
    }
}

// Works on changes: each button is compared with the previous read. With a null state no handler
// runs, and only the stored previous state changes.
void window_gamepad_event(const GLFWgamepadstate* state) {
    GLFWgamepadstate current = {};  // a failed read counts as all released and centred
    if (state) {
        current = *state;
        // A reference, not a copy, so g_gamepad.previous may be overwritten only after both button
        // loops are done.
        const GLFWgamepadstate& before = g_gamepad.previous;
        for (const gamepad_binding& b : GAMEPAD_ACTIONS) {
            bool down = current.buttons[b.button] == GLFW_PRESS;
            bool was = before.buttons[b.button] == GLFW_PRESS;
            // A button held across reads is skipped, so it gives one press and one release and no
            // repeats.
            if (down == was)
                continue;
            deliver(b.action, down ? WINDOW_PRESS : WINDOW_RELEASE, 0, 0);
        }

        const float lx = current.axes[GLFW_GAMEPAD_AXIS_LEFT_X];
        const float ly = current.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
        // Pushing a stick up gives negative y. With ly at -0.6 forward is held and backward is
        // not; at exactly 0.25 neither is. These states are set on every good read, so the stick
        // decides them while a gamepad is being read.
        window_key_set(WINDOW_ACTION_FORWARD, ly < -WINDOW_GAMEPAD_DEADZONE);
        window_key_set(WINDOW_ACTION_BACKWARD, ly > WINDOW_GAMEPAD_DEADZONE);
        window_key_set(WINDOW_ACTION_LEFT, lx < -WINDOW_GAMEPAD_DEADZONE);
        window_key_set(WINDOW_ACTION_RIGHT, lx > WINDOW_GAMEPAD_DEADZONE);

        // Motion is per read, not per second: a stick at 0.5 moves the cursor 7.5 pixels each
        // time.
        g_gamepad.cursor_x += current.axes[GLFW_GAMEPAD_AXIS_RIGHT_X] * WINDOW_GAMEPAD_CURSOR_SPEED;
        g_gamepad.cursor_y += current.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y] * WINDOW_GAMEPAD_CURSOR_SPEED;
        virtual_cursor_moved();

        // Button numbers are the program's: A acts as left (0), B as right (2).
        constexpr struct {
            int pad;
            int button;
        } MOUSE[] = {{GLFW_GAMEPAD_BUTTON_A, 0}, {GLFW_GAMEPAD_BUTTON_B, 2}};
        for (const auto& m : MOUSE) {
            bool down = current.buttons[m.pad] == GLFW_PRESS;
            bool was = before.buttons[m.pad] == GLFW_PRESS;
            if (down != was)
                mouse_button(m.button, down ? 0 : 1, 0);
        }
    }
    // Stored last, so the next read compares against this one.
    g_gamepad.previous = current;
}

void window_gamepad_reset() { g_gamepad = gamepad_state{}; }

bool window_gamepad_connected() { return g_gamepad.connected; }

void window_gamepad_cursor(float* x, float* y) {
    *x = g_gamepad.cursor_x;
    *y = g_gamepad.cursor_y;
}

// ---- the window -------------------------------------------------------------------

void window_init() {
    // GLFW allows this before glfwInit, and it must come first for errors during initialisation to
    // be reported.
    glfwSetErrorCallback(on_error);
    if (!glfwInit())
        LOG_FATAL("GLFW3 init failed");
    glfwSetJoystickCallback(on_joystick);
}

// Both limits are inclusive: 1 and 16384 pass, 0 and 16385 do not.
bool window_size_valid(int width, int height) {
    return width >= 1 && height >= 1 && width <= WINDOW_SIZE_MAX && height <= WINDOW_SIZE_MAX;
}

void window_create() {
    if (!window_size_valid(settings.xres, settings.yres)) {
        LOG_ERROR("Window size %i x %i is not one a window can have (1 to %i pixels each way)", settings.xres,
                  settings.yres, WINDOW_SIZE_MAX);
        glfwTerminate();
        LOG_FATAL("Could not open window");
    }
    // Created hidden so that window_show can centre it before it is seen.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The version is a minimum: the driver may give a newer context that is compatible with 1.1.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    // With both kinds of scaling off, the framebuffer keeps the size asked for on high-density
    // displays, so settings.xres and yres count real pixels.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);
    // A null monitor asks GLFW for an ordinary window.
    GLFWmonitor* monitor = settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    g_window = glfwCreateWindow(settings.xres, settings.yres, WINDOW_TITLE, monitor, nullptr);
    if (!g_window) {
        glfwTerminate();
        LOG_FATAL("Could not open window");
    }
}

void window_show() {
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    // Centres by halving the space left over: 800 x 600 on a 1920 x 1080 monitor goes to (560,
    // 240).
    if (mode)
        glfwSetWindowPos(g_window, static_cast<int>((mode->width - settings.xres) * 0.5),
                         static_cast<int>((mode->height - settings.yres) * 0.5));
    glfwShowWindow(g_window);
    // Must precede the callbacks below, because the framebuffer callback makes GL calls.
    glfwMakeContextCurrent(g_window);
    glfwSetFramebufferSizeCallback(g_window, on_framebuffer_size);
    glfwSetCursorPosCallback(g_window, on_cursor);
    glfwSetKeyCallback(g_window, on_key);
    glfwSetMouseButtonCallback(g_window, on_mouse_button);
    glfwSetScrollCallback(g_window, on_scroll);
    glfwSetCharCallback(g_window, on_char);
    glfwSetWindowRefreshCallback(g_window, on_refresh);
    // GLFW applies raw motion only while the cursor is disabled, so setting it once here does not
    // affect the normal cursor.
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(g_window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
}

// Values up to 1 pass through unchanged, while 2 or more becomes 0. Needs a current context.
void window_swap_interval() { glfwSwapInterval(settings.vsync <= 1 ? settings.vsync : 0); }

void window_fullscreen(int on, int width, int height) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode || !g_window)
        return;
    if (!window_size_valid(width, height)) {
        LOG_WARN("Window size %i x %i refused (1 to %i pixels each way); the window keeps its size", width, height,
                 WINDOW_SIZE_MAX);
        // The settings may already hold the refused size, so they are read back from the real
        // framebuffer.
        glfwGetFramebufferSize(g_window, &settings.xres, &settings.yres);
        return;
    }
    // The same call serves both ways: a monitor means full screen at its refresh rate, null means
    // a window, centred from the monitor's mode.
    if (on)
        glfwSetWindowMonitor(g_window, monitor, 0, 0, width, height, mode->refreshRate);
    else
        glfwSetWindowMonitor(g_window, nullptr, (mode->width - width) / 2, (mode->height - height) / 2,
                             width, height, GLFW_DONT_CARE);
}

void window_poll_gamepad() {
    // A joystick without a gamepad mapping counts as connected but is never read.
    if (!g_gamepad.connected || !glfwJoystickIsGamepad(g_gamepad.joystick))
        return;
    GLFWgamepadstate state;
    window_gamepad_event(glfwGetGamepadState(g_gamepad.joystick, &state) ? &state : nullptr);
}

void window_poll_events() {
    // Events go first, so a gamepad that connects in this call is read in the same frame.
    glfwPollEvents();
    window_poll_gamepad();
}

void window_wait_events(double seconds) {
    // A wait of zero or less becomes a plain poll and returns at once.
    if (seconds > 0.0)
        glfwWaitEventsTimeout(seconds);
    else
        glfwPollEvents();
    window_poll_gamepad();
}

void window_terminate() {
    // This also destroys the window, so the handle is cleared for the functions that test it.
    glfwTerminate();
    g_window = nullptr;
}

float window_time() { return static_cast<float>(glfwGetTime()); }

bool window_should_close() { return g_window && glfwWindowShouldClose(g_window); }

// Only raises GLFW's close flag; the window stays until the main loop reads window_should_close
// and acts on it.
void window_request_close() {
    if (g_window)
        glfwSetWindowShouldClose(g_window, GLFW_TRUE);
}

void window_swap() {
    if (g_window)
        glfwSwapBuffers(g_window);
}

int window_display_rate() {
    // GLFW gives a monitor only for a full-screen window, hence the fallback to the primary one.
    GLFWmonitor* monitor = g_window ? glfwGetWindowMonitor(g_window) : nullptr;
    if (!monitor)
        monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? mode->refreshRate : 0;
}

void window_cursor_position(double* x, double* y) {
    *x = 0.0;
    *y = 0.0;
    if (g_window)
        glfwGetCursorPos(g_window, x, y);
}

GLFWwindow* window_glfw() { return g_window; }

// Only swaps the handle: no callbacks are installed and the earlier window is not destroyed.
void window_attach(GLFWwindow* window) { g_window = window; }

void window_title(const char* text) {
    if (g_window)
        glfwSetWindowTitle(g_window, text);
}

// GLFW owns the string, and it is valid only until the next clipboard call or glfwTerminate; copy
// it to keep it.
const char* window_clipboard() { return g_window ? glfwGetClipboardString(g_window) : nullptr; }

// GLFW names printable keys only, so keys such as F1 give null and the caller needs its own label.
const char* window_key_name(int key) { return glfwGetKeyName(key, glfwGetKeyScancode(key)); }

void window_cursor_capture(bool captured) {
    // Counted before the window test, so the number rises on every call, even without a window or
    // when the mode stays the same.
    g_cursor_changes++;
    if (g_window)
        glfwSetInputMode(g_window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

bool window_cursor_captured() {
    return g_window && glfwGetInputMode(g_window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED;
}

int window_cursor_changes() { return g_cursor_changes; }
