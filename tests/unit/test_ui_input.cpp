// The window layer's events as the active screen's UI context sees them
// (through the real binding table; no window, so the cursor reads as (0, 0)).
#include "app/main.h"
#include "core/config.h"
#include "screens/hud.h"
#include "core/ui.h"
#include "platform/window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "test_platform.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// Installs a fresh UI context as the current screen for one scope. The member initialisers run
// before the constructor body, so saved holds the earlier screen by the time hud_set_current
// replaces it. The destructor body puts that one back before ctx and record are destroyed, so the
// current screen never points at a dead record.
struct Screen {
    std::unique_ptr<ui_context> ctx = std::make_unique<ui_context>();
    hud record{};
    hud* saved = hud_current();
    Screen() {
        ui_init(ctx.get());
        record.ctx = ctx.get();
        hud_set_current(&record);
    }
    ~Screen() { hud_set_current(saved); }
};

// The default binding table, read from an empty config.ini in a scratch directory.
struct UiInput : testing::Test {
    // Taken when the fixture is constructed, before SetUp changes directory, so TearDown knows
    // where to return.
    std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::path dir;
    void SetUp() override {
        const std::string pattern = test_make_temp_dir("tessarock-ui-input");
        // A fatal failure here skips the test body, but TearDown still runs, with dir left empty.
        ASSERT_FALSE(pattern.empty());
        dir = pattern;
        std::filesystem::current_path(dir);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before config_reload looks for it.
        std::ofstream("config.ini") << "";
        main_wire_input();
        config_reload();
    }
    void TearDown() override {
        // Step out of the scratch directory first: some platforms refuse to delete a process's
        // current directory.
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
};

TEST_F(UiInput, WindowEventsReachTheContext) {
    struct Case {
        const char* name;
        std::function<void()> events;
        std::function<void(const ui_context&)> check;
    };
    // Each scroll unit is worth -50 and events accumulate: (2, -1) then (0, -1) gives x = 2 * -50
    // = -100 and y = -2 * -50 = 100. Character 0x1E9 is stored as 0xE9.
    const Case cases[] = {
        {"cursor truncated", [] { window_cursor_event(12.7, 30.2); },
         [](const ui_context& c) { EXPECT_EQ(c.mouse_pos.x, 12); EXPECT_EQ(c.mouse_pos.y, 30); }},
        {"one notch up scrolls by -50", [] { window_scroll_event(0, 1); },
         [](const ui_context& c) { EXPECT_EQ(c.scroll_delta.y, -50); EXPECT_EQ(c.scroll_delta.x, 0); }},
        {"scrolls add up", [] { window_scroll_event(2, -1); window_scroll_event(0, -1); },
         [](const ui_context& c) { EXPECT_EQ(c.scroll_delta.x, -100); EXPECT_EQ(c.scroll_delta.y, 100); }},
        {"typed characters, low 8 bits", [] { window_char_event('a'); window_char_event(0x1E9); },
         [](const ui_context& c) { EXPECT_STREQ(c.input_text, "a\xE9"); }},
        {"Enter pressed and released", [] { window_key_event(GLFW_KEY_ENTER, GLFW_PRESS, 0); window_key_event(GLFW_KEY_ENTER, GLFW_RELEASE, 0); },
         [](const ui_context& c) { EXPECT_EQ(c.key_pressed, UI_KEY_RETURN); EXPECT_EQ(c.key_down, 0); }},
        {"Backspace repeats count as presses", [] { window_key_event(GLFW_KEY_BACKSPACE, GLFW_REPEAT, 0); },
         [](const ui_context& c) { EXPECT_EQ(c.key_pressed, UI_KEY_BACKSPACE); EXPECT_EQ(c.key_down, UI_KEY_BACKSPACE); }},
        {"Left Shift held", [] { window_key_event(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, 0); },
         [](const ui_context& c) { EXPECT_EQ(c.key_down, UI_KEY_SHIFT); }},
        {"other keys are not the kit's", [] { window_key_event(GLFW_KEY_W, GLFW_PRESS, 0); },
         [](const ui_context& c) { EXPECT_EQ(c.key_pressed, 0); }},
        {"buttons in the kit's masks", [] {
             window_mouse_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
             window_mouse_event(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
             window_mouse_event(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, 0);
             // Only the left button goes up again, which separates the three masks: it stays in
             // mouse_pressed, leaves mouse_down and appears in mouse_released.
             window_mouse_event(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
         },
         [](const ui_context& c) {
             EXPECT_EQ(c.mouse_pressed, UI_MOUSE_LEFT | UI_MOUSE_RIGHT | UI_MOUSE_MIDDLE);
             EXPECT_EQ(c.mouse_down, UI_MOUSE_RIGHT | UI_MOUSE_MIDDLE);
             EXPECT_EQ(c.mouse_released, UI_MOUSE_LEFT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the events are sent, since they go to the current screen. A new one
        // per case keeps scroll sums and masks from adding up across cases.
        Screen screen;
        c.events();
        c.check(*screen.ctx);
        // Held keys must not leak into the next case's screen.
        window_key_event(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, 0);
        // Sent after the check, while this case's screen is still current, so the releases cannot
        // disturb the values just tested.
        window_key_event(GLFW_KEY_BACKSPACE, GLFW_RELEASE, 0);
    }
}

}  // namespace
