// Input through the real binding table: keys reach the global handler and the
// active screen once per bound action, holding and toggle states, the clearing
// of toggles on a screen change, the mouse and the gamepad mapping. No window:
// the cursor reads as (0, 0).
#include <gtest/gtest.h>

#include "test_platform.h"

#include <GLFW/glfw3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main.h"
#include "core/config.h"
#include "screens/hud.h"
#include "platform/window.h"

namespace fs = std::filesystem;

namespace {

// One logged callback of any kind. Fields a kind does not use stay zero, so the defaulted equality
// can compare whole events, coordinates included, and the tests can match entire logs at once.
struct Event {
    enum Kind { KEY, MOVE, CLICK, SCROLL, INIT } kind;
    int a = 0, b = 0, c = 0, d = 0;  // KEY: action, code, ctrl, key; CLICK: button, action, ctrl
    double x = 0, y = 0;
    bool operator==(const Event&) const = default;
};

// The recorders are free functions with no object to write to, so they share this one log.
// Whatever is in it stays until a test or SetUp clears it.
std::vector<Event> g_events;

void rec_key(int action, int code, int ctrl, int key) { g_events.push_back({Event::KEY, action, code, ctrl, key}); }
void rec_move(double x, double y) { g_events.push_back({Event::MOVE, 0, 0, 0, 0, x, y}); }
// The handler receives the position first, but the button, action and ctrl go into a, b and c.
// Expected clicks must be written in that order.
void rec_click(double x, double y, int button, int action, int ctrl) {
    g_events.push_back({Event::CLICK, button, action, ctrl, 0, x, y});
}
void rec_scroll(double y) { g_events.push_back({Event::SCROLL, 0, 0, 0, 0, 0, y}); }
void rec_init() { g_events.push_back({Event::INIT}); }

// Both test screens use the same recorders, so an event in the log does not say which screen
// received it.
hud recording_screen() {
    hud screen{};
    screen.init = rec_init;
    screen.input_keyboard = rec_key;
    screen.input_mouselocation = rec_move;
    screen.input_mouseclick = rec_click;
    screen.input_mousescroll = rec_scroll;
    return screen;
}

// These are globals because hud_change takes their address and hud_current returns it. SetUp
// assigns them afresh, which also undoes a handler that an earlier test replaced.
hud g_screen_a;
hud g_screen_b;

Event key(int action, int code, int ctrl, int k) { return {Event::KEY, action, code, ctrl, k}; }

// The default binding table, read from an empty config.ini in a scratch directory.
struct WindowInput : testing::Test {
    fs::path old_dir;
    fs::path dir;

    void SetUp() override {
        // Saved before the assertion below can end SetUp, because TearDown runs even then and
        // needs a directory to return to.
        old_dir = fs::current_path();
        const std::string pattern = test_make_temp_dir("tessarock-window");
        ASSERT_FALSE(pattern.empty());
        dir = pattern;
        // The file name below is relative, so the directory has to change before config.ini is
        // written.
        fs::current_path(dir);
        // The temporary stream closes at the end of this statement, so the empty file is complete
        // before the reload.
        std::ofstream("config.ini") << "";
        // One test moves action 18 to another key, so the bindings have to be loaded again for
        // each test.
        config_reload();
        window_keys_reset();
        main_wire_input();
        window_gamepad_reset();
        g_screen_a = recording_screen();
        g_screen_b = recording_screen();
        // Changing the screen calls its init handler, which logs an INIT event. The log is
        // therefore cleared after this call and not before it.
        hud_change(&g_screen_a);
        g_events.clear();
    }
    void TearDown() override {
        // Leave the scratch directory before deleting it, since some platforms refuse to remove
        // the current directory of a running process.
        fs::current_path(old_dir);
        // With an error code, remove_all reports a failed deletion here instead of throwing, so
        // leftover files cannot fail a test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::vector<Event> key_events() const {
        std::vector<Event> out;
        for (const Event& e : g_events)
            if (e.kind == Event::KEY)
                out.push_back(e);
        return out;
    }
};

TEST(WindowTables, KeyActionsAndButtons) {
    EXPECT_EQ(window_key_action(GLFW_PRESS), WINDOW_PRESS);
    EXPECT_EQ(window_key_action(GLFW_RELEASE), WINDOW_RELEASE);
    EXPECT_EQ(window_key_action(GLFW_REPEAT), WINDOW_REPEAT);
    // GLFW's actions are 0 to 2, so 3 and -1 lie just outside on either side. Unknown actions map
    // to -1, a value that screens can receive too.
    EXPECT_EQ(window_key_action(3), -1);
    EXPECT_EQ(window_key_action(-1), -1);

    struct Button {
        int glfw, program, mask;
    };
    // GLFW numbers right 1 and middle 2, while the program has them the other way round; the mask
    // goes back to GLFW's order. Right thus goes from 1 to 2 to mask 2, and middle from 2 to 1 to
    // mask 4. The extra buttons count as left.
    for (Button b : {Button{GLFW_MOUSE_BUTTON_LEFT, 0, 1}, Button{GLFW_MOUSE_BUTTON_RIGHT, 2, 2},
                     Button{GLFW_MOUSE_BUTTON_MIDDLE, 1, 4}, Button{GLFW_MOUSE_BUTTON_4, 0, 1},
                     Button{GLFW_MOUSE_BUTTON_8, 0, 1}}) {
        SCOPED_TRACE(b.glfw);
        EXPECT_EQ(window_mouse_button(b.glfw), b.program);
        EXPECT_EQ(window_ui_mouse_mask(window_mouse_button(b.glfw)), b.mask);
    }

    // Walks the whole state range, so an action that gains a mask by accident fails as well as one
    // that loses its own.
    for (int action = 0; action < WINDOW_KEY_STATES; action++) {
        int expected = action == 30 ? 16 : action == 31 ? 8 : action == 42 ? 1 : 0;
        EXPECT_EQ(window_ui_key_mask(action), expected) << action;
    }
}

TEST_F(WindowInput, KeyReachesScreenOncePerBoundAction) {
    struct Case {
        int key;
        std::vector<int> actions;  // expected, internal bindings first (they sort first)
    };
    const Case cases[] = {
        {GLFW_KEY_W, {1}},
        {GLFW_KEY_1, {44, 18}},      // menu entry and spade share the key
        {GLFW_KEY_V, {35, 5}},       // paste and sneak
        {GLFW_KEY_LEFT_SHIFT, {42, 7}},
        {GLFW_KEY_Y, {15}},
        {GLFW_KEY_Z, {15}},          // two keys for one action
        {GLFW_KEY_F8, {0}},          // unbound: action 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        g_events.clear();
        // Shift is passed along with control to show that it adds nothing: the expected ctrl value
        // is WINDOW_CTRL alone.
        window_key_event(c.key, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
        std::vector<Event> expected;
        for (int a : c.actions)
            expected.push_back(key(a, WINDOW_PRESS, WINDOW_CTRL, c.key));
        EXPECT_EQ(key_events(), expected);
        // Releases the key so that no held state carries over to the next case. The event this
        // logs is dropped by the clear at the top of the loop.
        window_key_event(c.key, GLFW_RELEASE, 0);
    }
}

// The controls screen assigns keys from its keyboard handler; a binding moved
// away while a key is delivered still gets that key's event.
void rebind_spade(int action, int code, int ctrl, int k) {
    // Key 1 delivers action 44 before 18, so the binding of 18 changes between the two deliveries.
    // If the table were searched again after the first callback, the second event would be lost.
    rec_key(action, code, ctrl, k);
    if (action == 44)
        config_key_find(18)->key = GLFW_KEY_F8;
}

TEST_F(WindowInput, RebindingDuringDeliveryKeepsTheKeysActions) {
    g_screen_a.input_keyboard = rebind_spade;
    window_key_event(GLFW_KEY_1, GLFW_PRESS, 0);
    std::vector<Event> expected = {key(44, WINDOW_PRESS, 0, GLFW_KEY_1), key(18, WINDOW_PRESS, 0, GLFW_KEY_1)};
    EXPECT_EQ(key_events(), expected);
    g_events.clear();
    window_key_event(GLFW_KEY_F8, GLFW_PRESS, 0);  // the new key from now on
    EXPECT_EQ(key_events(), std::vector<Event>{key(18, WINDOW_PRESS, 0, GLFW_KEY_F8)});
}

TEST_F(WindowInput, HoldingAndToggleStates) {
    // W holds action 1, M toggles the map (32), F6 hides the HUD (39).
    struct Step {
        int key, glfw_action, action, state;
    };
    // The steps build on each other, so their order matters. W follows the key: 1, 1, 0. M flips
    // on a press alone: press gives 1, repeat and release leave it, and the next press gives 0.
    const Step steps[] = {
        {GLFW_KEY_W, GLFW_PRESS, 1, 1},   {GLFW_KEY_W, GLFW_REPEAT, 1, 1}, {GLFW_KEY_W, GLFW_RELEASE, 1, 0},
        {GLFW_KEY_M, GLFW_PRESS, 32, 1},  {GLFW_KEY_M, GLFW_REPEAT, 32, 1}, {GLFW_KEY_M, GLFW_RELEASE, 32, 1},
        {GLFW_KEY_M, GLFW_PRESS, 32, 0},  {GLFW_KEY_M, GLFW_RELEASE, 32, 0},
        {GLFW_KEY_F6, GLFW_PRESS, 39, 1}, {GLFW_KEY_F6, GLFW_RELEASE, 39, 1},
        {GLFW_KEY_W, 7, 1, 0},            // unknown window-system action changes nothing
    };
    for (const Step& s : steps) {
        window_key_event(s.key, s.glfw_action, 0);
        EXPECT_EQ(window_key_down(s.action), s.state) << "key " << s.key << " action " << s.glfw_action;
    }
    // Every event still reaches the screen, repeats included.
    EXPECT_EQ(key_events().size(), std::size(steps));
    EXPECT_EQ(key_events()[1], key(1, WINDOW_REPEAT, 0, GLFW_KEY_W));
    // The unknown action 7 reaches the screen as -1, although it left the state of W at 0.
    EXPECT_EQ(key_events().back(), key(1, -1, 0, GLFW_KEY_W));
}

// Control does not choose between the two bindings of V: both states go on with the press and off
// with the release.
TEST_F(WindowInput, VWithControlAlsoSneaks) {
    window_key_event(GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_EQ(window_key_down(5), 1);
    EXPECT_EQ(window_key_down(35), 1);
    window_key_event(GLFW_KEY_V, GLFW_RELEASE, GLFW_MOD_CONTROL);
    EXPECT_EQ(window_key_down(5), 0);
    EXPECT_EQ(window_key_down(35), 0);
}

TEST_F(WindowInput, ScreenChangeClearsOnlyToggles) {
    for (int k : {GLFW_KEY_W, GLFW_KEY_M, GLFW_KEY_F6, GLFW_KEY_F12})
        window_key_event(k, GLFW_PRESS, 0);
    // Each state is 0 or 1, so a sum of 3 means all three toggles are on. Without this check the
    // zeros after the screen change would prove nothing.
    ASSERT_EQ(window_key_down(32) + window_key_down(39) + window_key_down(41), 3);

    hud_change(&g_screen_b);
    EXPECT_EQ(hud_current(), &g_screen_b);
    EXPECT_EQ(g_events.back(), Event{Event::INIT});
    EXPECT_EQ(window_key_down(32), 0);  // map
    EXPECT_EQ(window_key_down(39), 0);  // hidden HUD
    EXPECT_EQ(window_key_down(41), 0);  // network statistics
    EXPECT_EQ(window_key_down(1), 1);   // W is still held...
    hud_change(&g_screen_a);
    EXPECT_EQ(window_key_down(1), 1);
    window_key_event(GLFW_KEY_W, GLFW_RELEASE, 0);
    EXPECT_EQ(window_key_down(1), 0);   // ...until it is released
    // Events go to the screen that is active now.
    g_events.clear();
    hud_set_current(&g_screen_b);
    window_key_event(GLFW_KEY_M, GLFW_PRESS, 0);
    EXPECT_EQ(key_events(), std::vector<Event>{key(32, WINDOW_PRESS, 0, GLFW_KEY_M)});
    // The screen change had cleared the map toggle, so a single press turns it on. Had it still
    // been on, this press would have switched it off.
    EXPECT_EQ(window_key_down(32), 1);
}

TEST_F(WindowInput, MouseAndScrollReachTheScreen) {
    window_cursor_event(12.5, 40.25);
    // Clicks take their position from the window's cursor and not from the last motion event, so
    // they are expected at (0, 0) despite the move to (12.5, 40.25).
    window_mouse_event(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, GLFW_MOD_CONTROL);
    window_mouse_event(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, GLFW_MOD_SHIFT);
    window_mouse_event(GLFW_MOUSE_BUTTON_LEFT, 2, 0);  // not a press or release: ignored
    window_scroll_event(0.0, 1.0);
    // Click actions are 0 for a press and 1 for a release, the reverse of GLFW's values. Comparing
    // the whole log also checks the order and that the ignored button event left no trace.
    std::vector<Event> expected = {
        {Event::MOVE, 0, 0, 0, 0, 12.5, 40.25},
        {Event::CLICK, 2, 0, WINDOW_CTRL, 0, 0, 0},
        {Event::CLICK, 1, 1, 0, 0, 0, 0},
        {Event::SCROLL, 0, 0, 0, 0, 0, 1.0},
    };
    EXPECT_EQ(g_events, expected);
}

// A zeroed state has all buttons released, as GLFW_RELEASE is 0, and both sticks centred.
GLFWgamepadstate pad() {
    GLFWgamepadstate s{};
    return s;
}

TEST_F(WindowInput, GamepadButtonsActAsBoundKeys) {
    struct Case {
        int button, action;
    };
    const Case cases[] = {
        {GLFW_GAMEPAD_BUTTON_DPAD_UP, 18},   {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, 20},
        {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, 21}, {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, 19},
        {GLFW_GAMEPAD_BUTTON_START, 14},     {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, 8},
        {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, 6}, {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, 7},
        {GLFW_GAMEPAD_BUTTON_X, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        GLFWgamepadstate down = pad();
        down.buttons[c.button] = GLFW_PRESS;
        g_events.clear();
        window_gamepad_event(&down);
        window_gamepad_event(&down);  // still held: nothing new
        EXPECT_EQ(window_key_down(c.action), 1);
        GLFWgamepadstate up = pad();
        window_gamepad_event(&up);
        EXPECT_EQ(window_key_down(c.action), 0);
        // Three frames give two events, because only a change from the previous frame is
        // delivered. The key field is 0, as no keyboard key is involved.
        std::vector<Event> expected = {key(c.action, WINDOW_PRESS, 0, 0), key(c.action, WINDOW_RELEASE, 0, 0)};
        EXPECT_EQ(key_events(), expected);
    }
}

TEST_F(WindowInput, GamepadSticksAndMouseButtons) {
    struct Case {
        float lx, ly;
        int forward, backward, left, right;
    };
    // Negative y is forward, and a diagonal sets two directions: (-1, 1) means left and backward.
    // There is no reset between cases, so each frame must also let go of the direction held by the
    // one before.
    const Case cases[] = {
        {0.0f, -0.3f, 1, 0, 0, 0}, {0.0f, 0.3f, 0, 1, 0, 0}, {-0.3f, 0.0f, 0, 0, 1, 0},
        {0.3f, 0.0f, 0, 0, 0, 1},  {0.25f, -0.25f, 0, 0, 0, 0},  // the dead zone itself is not a move
        {-1.0f, 1.0f, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        GLFWgamepadstate s = pad();
        s.axes[GLFW_GAMEPAD_AXIS_LEFT_X] = c.lx;
        s.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = c.ly;
        window_gamepad_event(&s);
        EXPECT_EQ(window_key_down(1), c.forward) << c.lx << "," << c.ly;
        EXPECT_EQ(window_key_down(2), c.backward);
        EXPECT_EQ(window_key_down(3), c.left);
        EXPECT_EQ(window_key_down(4), c.right);
    }

    // The right stick drives a virtual cursor, unbounded, 15 pixels per frame.
    window_gamepad_reset();
    g_events.clear();
    GLFWgamepadstate s = pad();
    s.axes[GLFW_GAMEPAD_AXIS_RIGHT_X] = 1.0f;
    s.axes[GLFW_GAMEPAD_AXIS_RIGHT_Y] = -0.5f;
    window_gamepad_event(&s);
    window_gamepad_event(&s);
    float x, y;
    window_gamepad_cursor(&x, &y);
    // Two frames at full deflection give 2 * 15 * 1.0 = 30, and half deflection upwards gives 2 *
    // 15 * -0.5 = -15. The negative result shows that the cursor is not held at the window's edge.
    EXPECT_FLOAT_EQ(x, 30.0f);
    EXPECT_FLOAT_EQ(y, -15.0f);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[1], (Event{Event::MOVE, 0, 0, 0, 0, 30.0, -15.0}));

    // A and B are the left and right mouse buttons, at the window's cursor.
    window_gamepad_reset();
    g_events.clear();
    s = pad();
    s.buttons[GLFW_GAMEPAD_BUTTON_A] = GLFW_PRESS;
    window_gamepad_event(&s);
    // A goes up and B goes down within the same frame, so that frame must yield two clicks, the
    // release of button 0 and then the press of button 2.
    s.buttons[GLFW_GAMEPAD_BUTTON_A] = GLFW_RELEASE;
    s.buttons[GLFW_GAMEPAD_BUTTON_B] = GLFW_PRESS;
    window_gamepad_event(&s);
    std::vector<Event> clicks;
    for (const Event& e : g_events)
        if (e.kind == Event::CLICK)
            clicks.push_back(e);
    std::vector<Event> expected = {{Event::CLICK, 0, 0, 0}, {Event::CLICK, 0, 1, 0}, {Event::CLICK, 2, 0, 0}};
    EXPECT_EQ(clicks, expected);
}

TEST_F(WindowInput, FailedGamepadReadCountsAsReleased) {
    GLFWgamepadstate s = pad();
    s.buttons[GLFW_GAMEPAD_BUTTON_X] = GLFW_PRESS;
    window_gamepad_event(&s);
    // Drops the press of X, so the emptiness check below concerns the failed frame alone.
    g_events.clear();
    window_gamepad_event(nullptr);  // nothing is dispatched for the failed frame...
    EXPECT_TRUE(g_events.empty());
    window_gamepad_event(&s);       // ...and the held button presses again afterwards
    EXPECT_EQ(key_events(), std::vector<Event>{key(17, WINDOW_PRESS, 0, 0)});
}

TEST_F(WindowInput, ConnectedGamepadHidesMouseMotionButNotClicks) {
    window_joystick_event(GLFW_JOYSTICK_1, GLFW_CONNECTED);
    EXPECT_TRUE(window_gamepad_connected());
    window_cursor_event(100.0, 100.0);
    window_mouse_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    // The log holds the click and nothing else, which shows that the motion event before it was
    // dropped.
    EXPECT_EQ(g_events, std::vector<Event>{(Event{Event::CLICK, 0, 0, 0})});
    window_joystick_event(GLFW_JOYSTICK_1, GLFW_DISCONNECTED);
    EXPECT_FALSE(window_gamepad_connected());
    window_cursor_event(5.0, 6.0);
    EXPECT_EQ(g_events.back(), (Event{Event::MOVE, 0, 0, 0, 0, 5.0, 6.0}));
}

}  // namespace
