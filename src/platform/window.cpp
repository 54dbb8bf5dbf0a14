#include "platform/window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "screens/chat.h"
#include "core/config.h"
#include "view/font.h"
#include "screens/hud.h"
#include "core/log.h"
#include "screens/screenshot.h"
#include "core/ui.h"

GLFWwindow* window_handle = nullptr;
int window_key_state[WINDOW_KEY_STATES] = {};

namespace {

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
constexpr gamepad_binding GAMEPAD_ACTIONS[] = {
    {GLFW_GAMEPAD_BUTTON_DPAD_UP, 18},     {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, 20},
    {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, 21},   {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, 19},
    {GLFW_GAMEPAD_BUTTON_START, 14},       {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, 8},
    {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, 6},   {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, 7},
    {GLFW_GAMEPAD_BUTTON_X, 17},
};

void cursor_position(double* x, double* y) {
    *x = 0.0;
    *y = 0.0;
    if (window_handle)
        glfwGetCursorPos(window_handle, x, y);
}

void screen_keyboard(int action, int code, int ctrl, int key) {
    if (hud_active && hud_active->input_keyboard)
        hud_active->input_keyboard(action, code, ctrl, key);
}

// A button change in the program's numbering (button 0/1/2, action 0 pressed,
// 1 released), from the mouse or from the gamepad's A and B.
void mouse_button(int button, int action, int ctrl) {
    if (!hud_active)
        return;
    double x, y;
    cursor_position(&x, &y);
    if (hud_active->input_mouseclick)
        hud_active->input_mouseclick(x, y, button, action, ctrl);
    if (hud_active->ctx) {
        cursor_position(&x, &y);
        if (action == 0)
            ui_input_mousedown(hud_active->ctx, (int)x, (int)y, window_ui_mouse_mask(button));
        else
            ui_input_mouseup(hud_active->ctx, (int)x, (int)y, window_ui_mouse_mask(button));
    }
}

void virtual_cursor_moved() {
    if (!hud_active)
        return;
    if (hud_active->input_mouselocation)
        hud_active->input_mouselocation(g_gamepad.cursor_x, g_gamepad.cursor_y);
    if (hud_active->ctx) {
        ui_input_mousemove(hud_active->ctx, (int)g_gamepad.cursor_x, (int)g_gamepad.cursor_y);
    }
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
        window_fullscreen(1, mode->width, mode->height);
        settings.fullscreen = 1;
    }
}

void press(int action) {
    config_key* binding = config_key_find(action);
    if (!binding || action < 0 || action >= WINDOW_KEY_STATES)
        return;
    if (binding->toggle) {
        if (!chat_typing())  // while the chat line is open a toggle stays as it is
            window_key_state[action] = !window_key_state[action];
    } else {
        window_key_state[action] = 1;
    }
    switch (action) {
    case 36:
        toggle_fullscreen();
        return;
    case 37:
        screenshot_request();
        return;
    case 43:
        map_save();
        return;
    default:
        return;
    }
}

void release(int action) {
    config_key* binding = config_key_find(action);
    if (!binding || binding->toggle || action < 0 || action >= WINDOW_KEY_STATES)
        return;
    window_key_state[action] = 0;
}

// ---- window-system callbacks ------------------------------------------------

void on_error(int code, const char* description) {
    // Reported and survived; start-up checks the calls it cannot go on without.
    log_message(LOG_LEVEL_FATAL, log_module_name(__FILE__), __LINE__, "Major error occured: [%i] %s", code,
                description ? description : "");
}

void on_joystick(int jid, int event) { window_joystick_event(jid, event); }

void on_framebuffer_size(GLFWwindow*, int width, int height) {
    font_reset();  // text sizes follow the window height
    glViewport(0, 0, width, height);
    settings.xres = width;
    settings.yres = height;
    window_swap_interval();
}

void on_cursor(GLFWwindow*, double x, double y) { window_cursor_event(x, y); }
void on_key(GLFWwindow*, int key, int, int action, int mods) { window_key_event(key, action, mods); }
void on_mouse_button(GLFWwindow*, int button, int action, int mods) { window_mouse_event(button, action, mods); }
void on_scroll(GLFWwindow*, double x, double y) { window_scroll_event(x, y); }
void on_char(GLFWwindow*, unsigned codepoint) { window_char_event(codepoint); }

}  // namespace

// ---- translation tables -------------------------------------------------------

int window_key_action(int glfw_action) {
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
    constexpr int MASKS[] = {1, 4, 2};  // left, middle, right
    return button >= 0 && button < 3 ? MASKS[button] : 0;
}

int window_ui_key_mask(int action) {
    switch (action) {
    case 30:
        return 16;  // return
    case 31:
        return 8;   // backspace
    case 42:
        return 1;   // shift
    default:
        return 0;
    }
}

// ---- input logic ----------------------------------------------------------------

void keys(GLFWwindow* window, int action, int code, int ctrl) {
    (void)window;
    int mask = action >= 30 && action <= 42 ? window_ui_key_mask(action) : 0;
    if (hud_active && hud_active->ctx && mask) {
        if (code == WINDOW_RELEASE) {
            ui_input_keyup(hud_active->ctx, mask);
            release(action);
            return;
        }
        if (code != WINDOW_PRESS && code != WINDOW_REPEAT)
            return;
        ui_input_keydown(hud_active->ctx, mask);  // pressed and down sets
        if (code == WINDOW_REPEAT)
            return;
    } else if (code == WINDOW_RELEASE) {
        release(action);
        return;
    } else if (code != WINDOW_PRESS) {
        return;
    }
    // A press from here on.
    if (action == 35 && ctrl && hud_active && hud_active->ctx) {
        const char* text = window_clipboard();
        if (text)
            ui_input_text(hud_active->ctx, text);  // the kit keeps 31 bytes per frame
    }
    press(action);
}

void window_key_event(int key, int glfw_action, int mods) {
    int ctrl = mods & WINDOW_CTRL;
    int code = window_key_action(glfw_action);
    // Every binding on this key, in table order: one key may serve several
    // actions. They are collected first because a screen's handler may rebind
    // keys (the controls screen does) while the actions are being delivered.
    int actions[WINDOW_KEY_STATES];
    int count = 0;
    for (const config_key& binding : config_bindings())
        if (binding.key == key && count < WINDOW_KEY_STATES)
            actions[count++] = binding.action;
    if (count == 0) {
        screen_keyboard(0, code, ctrl, key);
        return;
    }
    for (int i = 0; i < count; i++) {
        keys(window_handle, actions[i], code, ctrl);
        screen_keyboard(actions[i], code, ctrl, key);
    }
}

void window_mouse_event(int button, int glfw_action, int mods) {
    if (glfw_action != GLFW_PRESS && glfw_action != GLFW_RELEASE)
        return;
    mouse_button(window_mouse_button(button), glfw_action == GLFW_PRESS ? 0 : 1, mods & WINDOW_CTRL);
}

void window_cursor_event(double x, double y) {
    if (g_gamepad.connected || !hud_active)
        return;
    if (hud_active->input_mouselocation)
        hud_active->input_mouselocation(x, y);
    if (hud_active->ctx) {
        ui_input_mousemove(hud_active->ctx, (int)x, (int)y);
    }
}

void window_scroll_event(double xoffset, double yoffset) {
    if (!hud_active)
        return;
    if (hud_active->input_mousescroll)
        hud_active->input_mousescroll(yoffset);
    if (hud_active->ctx) {
        ui_input_scroll(hud_active->ctx, (int)(xoffset * -50), (int)(yoffset * -50));
    }
}

void window_char_event(unsigned codepoint) {
    char text[2] = {static_cast<char>(codepoint & 0xFF), 0};
    if (hud_active && hud_active->ctx)
        ui_input_text(hud_active->ctx, text);  // the kit keeps 31 bytes per frame
    chat_char(codepoint);  // appends only while the chat line is open
}

void window_joystick_event(int jid, int event) {
    if (event == GLFW_CONNECTED) {
        g_gamepad.connected = true;
        g_gamepad.joystick = jid;
        const char* name = glfwGetJoystickName(jid);
        LOG_INFO("Joystick detected: %s", name ? name : "");
    } else if (event == GLFW_DISCONNECTED) {
        g_gamepad.connected = false;
        const char* name = glfwGetJoystickName(g_gamepad.joystick);
        LOG_INFO("Joystick removed: %s", name ? name : "");
    }
}

void window_gamepad_event(const GLFWgamepadstate* state) {
    GLFWgamepadstate current = {};  // a failed read counts as all released and centred
    if (state) {
        current = *state;
        const GLFWgamepadstate& before = g_gamepad.previous;
        for (const gamepad_binding& b : GAMEPAD_ACTIONS) {
            bool down = current.buttons[b.button] == GLFW_PRESS;
            bool was = before.buttons[b.button] == GLFW_PRESS;
            if (down == was)
                continue;
            int code = down ? WINDOW_PRESS : WINDOW_RELEASE;
            keys(window_handle, b.action, code, 0);
            screen_keyboard(b.action, code, 0, 0);
        }

        const float lx = current.axes[GLFW_GAMEPAD_AXIS_LEFT_X];
        const float ly = current.axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
        window_key_state[1] = ly < -WINDOW_GAMEPAD_DEADZONE;
        window_key_state[2] = ly > WINDOW_GAMEPAD_DEADZONE;
        window_key_state[3] = lx < -WINDOW_GAMEPAD_DEADZONE;
        window_key_state[4] = lx > WINDOW_GAMEPAD_DEADZONE;

        g_gamepad.cursor_x += current.axes[GLFW_GAMEPAD_AXIS_RIGHT_X] * WINDOW_GAMEPAD_CURSOR_SPEED;
        g_gamepad.cursor_y += current.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y] * WINDOW_GAMEPAD_CURSOR_SPEED;
        virtual_cursor_moved();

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
    glfwSetErrorCallback(on_error);
    if (!glfwInit())
        LOG_FATAL("GLFW3 init failed");
    glfwSetJoystickCallback(on_joystick);
}

void window_create() {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);
    GLFWmonitor* monitor = settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    window_handle = glfwCreateWindow(settings.xres, settings.yres, WINDOW_TITLE, monitor, nullptr);
    if (!window_handle) {
        glfwTerminate();
        LOG_FATAL("Could not open window");
    }
}

void window_show() {
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    if (mode)
        glfwSetWindowPos(window_handle, static_cast<int>((mode->width - settings.xres) * 0.5),
                         static_cast<int>((mode->height - settings.yres) * 0.5));
    glfwShowWindow(window_handle);
    glfwMakeContextCurrent(window_handle);
    glfwSetFramebufferSizeCallback(window_handle, on_framebuffer_size);
    glfwSetCursorPosCallback(window_handle, on_cursor);
    glfwSetKeyCallback(window_handle, on_key);
    glfwSetMouseButtonCallback(window_handle, on_mouse_button);
    glfwSetScrollCallback(window_handle, on_scroll);
    glfwSetCharCallback(window_handle, on_char);
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(window_handle, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
}

void window_swap_interval() { glfwSwapInterval(settings.vsync <= 1 ? settings.vsync : 0); }

void window_fullscreen(int on, int width, int height) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode || !window_handle)
        return;
    if (on)
        glfwSetWindowMonitor(window_handle, monitor, 0, 0, width, height, mode->refreshRate);
    else
        glfwSetWindowMonitor(window_handle, nullptr, (mode->width - width) / 2, (mode->height - height) / 2,
                             width, height, GLFW_DONT_CARE);
}

void window_poll_gamepad() {
    if (!g_gamepad.connected || !glfwJoystickIsGamepad(g_gamepad.joystick))
        return;
    GLFWgamepadstate state;
    window_gamepad_event(glfwGetGamepadState(g_gamepad.joystick, &state) ? &state : nullptr);
}

float window_time() { return static_cast<float>(glfwGetTime()); }

void window_title(const char* text) {
    if (window_handle)
        glfwSetWindowTitle(window_handle, text);
}

const char* window_clipboard() { return window_handle ? glfwGetClipboardString(window_handle) : nullptr; }

const char* window_key_name(int key) { return glfwGetKeyName(key, glfwGetKeyScancode(key)); }

void window_cursor_capture(bool captured) {
    g_cursor_changes++;
    if (window_handle)
        glfwSetInputMode(window_handle, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

bool window_cursor_captured() {
    return window_handle && glfwGetInputMode(window_handle, GLFW_CURSOR) == GLFW_CURSOR_DISABLED;
}

int window_cursor_changes() { return g_cursor_changes; }
