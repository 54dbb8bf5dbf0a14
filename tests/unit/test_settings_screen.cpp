// The settings and controls screens without a window: the suggestion sliders,
// "Apply changes" writing config.ini with what it did not write itself, the
// key capture of the controls screen (only presses of known keys, Escape gives
// up) and the shared tab row.
#include "screens/hud.h"
#include "test_screens.h"
#include "screens/settings_screen.h"
#include "view/sound.h"
#include "platform/window.h"

#include "test_menus_fixture.h"

#include <GLFW/glfw3.h>

#include <algorithm>

using namespace menus_test;

namespace {

struct SettingsScreen : ScratchDir {
    MenuUi ui;
    void SetUp() override {
        ScratchDir::SetUp();
        sound_set_on(false);  // no device in these tests
        settings_fill_screens(test_screens::settings, test_screens::controls, nullptr);
        test_screens::install();
        hud_set_current(&test_screens::settings);
        settings_init();
        ui.screen = [](ui_context* ctx) { settings_layout(ctx, XRES, YRES); };
    }
    const config_setting& entry(const char* name) {
        for (const config_setting& s : list_items(config_settings))
            if (std::strcmp(s.name, name) == 0)
                return s;
        ADD_FAILURE() << name;
        return list_items(config_settings)[0];
    }
    // The middle of a drawn text (a slider's or number field's value is centred in it).
    ui_vec2 middle_of(const char* text) {
        std::unique_ptr<Drawn> d = ui.find(text);
        EXPECT_TRUE(d) << text;
        return d ? ui_vec2{d->rect.x + d->rect.w / 2, d->rect.y + d->rect.h / 2} : ui_vec2{0, 0};
    }
};

TEST_F(SettingsScreen, SliderPositionsFollowTheSuggestions) {
    struct Case {
        const char* setting;
        // A pointer to the member lets one loop set and read a different field of settings_tmp for
        // each case.
        int config_settings_record::*field;
        int value;
        int position;
        const char* label;
    };
    const Case cases[] = {
        {"V-Sync", &config_settings_record::vsync, 75, 2, "max 60 fps"},  // not a suggestion: the one below
        {"V-Sync", &config_settings_record::vsync, 0, 0, "disabled"},
        {"V-Sync", &config_settings_record::vsync, 1, 1, "enabled"},
        {"Game width", &config_settings_record::xres, 800, 1, "default: 800px"},
        {"Game width", &config_settings_record::xres, 1920, 5, "1920px"},
        {"Game width", &config_settings_record::xres, 100, 0, "640px"},  // all above: the first
        {"Game height", &config_settings_record::yres, 9999, 6, "2160px"},
        {"Multisamples", &config_settings_record::multisamples, 0, 0, "No MSAA"},
        {"Multisamples", &config_settings_record::multisamples, 4, 2, "4x MSAA"},
    };
    for (const Case& c : cases) {
        // The field is set directly, and the frame must then show the suggestion's label while
        // leaving the field alone. With 75 the slider reads "max 60 fps", yet 75 stays stored
        // until the user moves it.
        ui.reset();
        settings_tmp.*c.field = c.value;
        EXPECT_EQ(settings_slider_position(entry(c.setting), c.value), c.position) << c.setting << " " << c.value;
        ui.frame();
        EXPECT_TRUE(ui.shows(c.label)) << c.setting << " " << c.value;
        EXPECT_EQ(settings_tmp.*c.field, c.value) << "showing a value does not change it";
    }
    // Halves round away from zero; positions outside give the ends.
    const config_setting& vsync = entry("V-Sync");
    // Positions round to the nearest suggestion: 1.5 becomes 2, which is 60, and 1.49 becomes 1,
    // whose value is 1. Positions 99 and -3 are held to the ends, 240 and 0.
    EXPECT_EQ(settings_slider_value(vsync, 1.5f), 60);
    EXPECT_EQ(settings_slider_value(vsync, 1.49f), 1);
    EXPECT_EQ(settings_slider_value(vsync, 99.0f), 240);
    EXPECT_EQ(settings_slider_value(vsync, -3.0f), 0);

    // Dragged to its end, the V-Sync slider gives the last suggestion.
    settings_tmp.vsync = 75;
    ui.reset();
    ui.frame();
    // The thumb is found by its text, which is the suggestion's label and not the stored 75. XRES
    // as the target lies far enough right to reach the last position.
    ui_vec2 thumb = middle_of("max 60 fps");
    ui.drag(thumb.x, thumb.y, XRES);
    EXPECT_EQ(settings_tmp.vsync, 240);
    ui.frame();
    EXPECT_TRUE(ui.shows("max 240 fps"));
    EXPECT_EQ(settings.vsync, 0) << "nothing is applied before Apply changes";
}

// Shift and a click on a slider of suggestions types the value itself: the
// field opens with the value (not the thumb's position), the label is not
// drawn over the typed text, and what is typed is what the setting becomes,
// a suggestion or not.
TEST_F(SettingsScreen, TypingIntoASliderOfSuggestionsSetsTheTypedValue) {
    struct Case {
        int config_settings_record::*field;
        int before;
        const char* label;   // what the slider shows before
        const char* opened;  // the field's text when it opens
        const char* typed;
        int after;
        const char* label_after;
    };
    const Case cases[] = {
        {&config_settings_record::xres, 800, "default: 800px", "800", "1024", 1024, "1024px"},
        {&config_settings_record::xres, 800, "default: 800px", "800", "1100", 1100, "1024px"},
        {&config_settings_record::yres, 600, "default: 600px", "600", "-5", 0, "480px"},
        {&config_settings_record::vsync, 0, "disabled", "0", "100", 100, "max 60 fps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        settings_tmp.*c.field = c.before;
        ui.reset();
        ui.frame();
        const ui_vec2 at = middle_of(c.label);
        ui.move(at.x, at.y);
        ui_input_keydown(ui.ctx, UI_KEY_SHIFT);
        ui.click(at.x, at.y);
        ui_input_keyup(ui.ctx, UI_KEY_SHIFT);
        ui.frame();
        EXPECT_TRUE(ui.shows(c.opened)) << "the value, not the position";
        EXPECT_FALSE(ui.shows(c.label)) << "no label over the typed text";
        for (int i = 0; i < 8; i++) {
            ui_input_keydown(ui.ctx, UI_KEY_BACKSPACE);
            ui.frame();
            ui_input_keyup(ui.ctx, UI_KEY_BACKSPACE);
        }
        ui_input_text(ui.ctx, c.typed);
        ui.frame();
        EXPECT_TRUE(ui.shows(c.typed));
        ui_input_keydown(ui.ctx, UI_KEY_RETURN);
        ui.frame();
        ui_input_keyup(ui.ctx, UI_KEY_RETURN);
        ui.frame();
        EXPECT_EQ(settings_tmp.*c.field, c.after);
        EXPECT_TRUE(ui.shows(c.label_after));
    }
}

TEST_F(SettingsScreen, EachTypeGetsItsWidgetAndTheNumberFieldKeepsItsMinimum) {
    ui.frame();
    for (const char* label : {"Name", "Mouse sensitivity", "Camera FOV", "Volume", "Show news", "Record demos",
                              "All settings", "Apply changes", "Servers", "Settings", "Controls"})
        EXPECT_TRUE(ui.shows(label)) << label;
    EXPECT_TRUE(ui.shows("DEV_CLIENT"));  // the text box
    EXPECT_TRUE(ui.shows("70.00"));       // the FOV slider
    EXPECT_TRUE(ui.shows("10"));          // the volume slider, "%.0f"
    EXPECT_TRUE(ui.shows("0.00"));        // mouse sensitivity 0.002, "%.2f"

    // Shift and a click open the number for typing; -1 becomes the minimum 0.
    ui_vec2 field = middle_of("0.00");
    ui.move(field.x, field.y);
    ui_input_keydown(ui.ctx, UI_KEY_SHIFT);
    ui.click(field.x, field.y);
    ui_input_keyup(ui.ctx, UI_KEY_SHIFT);
    for (int i = 0; i < 8; i++) {
        ui_input_keydown(ui.ctx, UI_KEY_BACKSPACE);
        ui.frame();
        ui_input_keyup(ui.ctx, UI_KEY_BACKSPACE);
    }
    ui_input_text(ui.ctx, "-1");
    ui.frame();
    ui_input_keydown(ui.ctx, UI_KEY_RETURN);
    ui.frame();
    ui_input_keyup(ui.ctx, UI_KEY_RETURN);
    ui.frame();
    EXPECT_EQ(settings_tmp.mouse_sensitivity, 0.0f);
}

TEST_F(SettingsScreen, HelpButtonsOpenTheirOwnPopup) {
    ui.frame();
    // The first "?" belongs to "Name", the second to "Camera FOV".
    ASSERT_TRUE(ui.click_text("?", 1));
    ui.frame();
    EXPECT_TRUE(ui.shows("Field of View in degrees"));
    EXPECT_FALSE(ui.shows("Ingame player name"));
}

// The "?" buttons stand by the window's right edge: a popup opened there is
// moved back inside, so that its text is not cut off.
TEST_F(SettingsScreen, HelpPopupsStayInsideTheWindow) {
    ui.frame();
    const std::unique_ptr<Drawn> button = ui.find("?", 1);  // "Camera FOV": "Field of View in degrees"
    ASSERT_TRUE(button);
    ASSERT_GT(button->rect.x + std::strlen("Field of View in degrees") * CHAR_W, size_t(XRES)) << "it would stick out";
    ASSERT_TRUE(ui.click_text("?", 1));
    ui.frame();
    ui.frame();
    const std::unique_ptr<Drawn> text = ui.find("Field of View in degrees");
    ASSERT_TRUE(text);
    EXPECT_GE(text->rect.x, 0);
    EXPECT_LE(text->rect.x + text->rect.w, XRES);
}

TEST_F(SettingsScreen, ApplyWritesConfigKeepingWhatItDoesNotKnow) {
    enter("[client]\r\nname = player\r\nfavourite_colour = teal\r\ncamera_fov = 80\r\n\r\n[mod]\r\nlevel = 3\r\n");
    settings_init();
    ui.reset();
    ui.frame();
    settings_tmp.camera_fov = 95.0f;
    settings_tmp.volume = 4;
    ASSERT_TRUE(ui.click_text("Apply changes"));
    EXPECT_EQ(settings.camera_fov, 95.0f);
    EXPECT_EQ(settings.volume, 4);
    const std::string saved = read_file("config.ini");
    for (const std::string& expected : {config_row("favourite_colour", "teal"), std::string("\r\n[mod]\r\n"),
                                        config_row("level", "3"), config_row("camera_fov", "95.000000"),
                                        config_row("vol", "4"), config_row("name", "player")})
        EXPECT_NE(saved.find(expected), std::string::npos) << expected << "\n" << saved;
    // The settings the file lacked (the new ones among them) join its one [client] section.
    EXPECT_EQ(saved.find("[client]", saved.find("[client]") + 1), std::string::npos) << saved;
    EXPECT_LT(saved.find("textured_meshing"), saved.find("[mod]")) << saved;
    // Read back as the next start reads it.
    config_defaults();
    config_reload();
    EXPECT_EQ(settings.camera_fov, 95.0f);
}

// What the program's answer to "Apply changes" sees: the settings already taken
// over, config.ini not yet written (a failed write must not keep the window
// or the volume from following).
struct Answered {
    int calls = 0;
    float fov = 0.0f;
    std::string file;
};
Answered g_answered;

TEST_F(SettingsScreen, ApplyAnswersWithTheNewSettingsBeforeWritingThem) {
    enter("[client]\r\ncamera_fov = 80\r\n");
    settings_fill_screens(test_screens::settings, test_screens::controls, [] {
        g_answered.calls++;
        g_answered.fov = settings.camera_fov;
        g_answered.file = read_file("config.ini");
    });
    g_answered = Answered{};
    settings_init();
    ui.reset();
    ui.frame();
    settings_tmp.camera_fov = 95.0f;
    ASSERT_TRUE(ui.click_text("Apply changes"));
    EXPECT_EQ(g_answered.calls, 1);
    EXPECT_EQ(g_answered.fov, 95.0f);
    EXPECT_EQ(g_answered.file.find("95.000000"), std::string::npos) << g_answered.file;
    EXPECT_NE(read_file("config.ini").find(config_row("camera_fov", "95.000000")), std::string::npos);
}

TEST_F(SettingsScreen, LeavingWithoutApplyingDropsTheEdits) {
    settings_tmp.camera_fov = 90.0f;
    ui.frame();
    ASSERT_TRUE(ui.click_text("Controls"));
    EXPECT_EQ(hud_current(), &test_screens::controls);
    EXPECT_EQ(settings.camera_fov, 70.0f);
    hud_change(&test_screens::settings);
    EXPECT_EQ(settings_tmp.camera_fov, 70.0f);
}

// ---- controls -------------------------------------------------------------------------------

struct ControlsScreen : ScratchDir {
    MenuUi ui;
    void SetUp() override {
        ScratchDir::SetUp();
        settings_fill_screens(test_screens::settings, test_screens::controls, nullptr);
        test_screens::install();
        hud_set_current(&test_screens::controls);
        controls_init();
        ui.screen = [](ui_context* ctx) { controls_layout(ctx, XRES, YRES); };
        ui.frame();
    }
    // Folds the categories above "Movement" so that its rows are in view.
    void show_movement() {
        for (const char* header : {"Block", "Game", "Information"}) {
            ASSERT_TRUE(ui.click_text(header)) << header;
            ui.frame();
        }
        ASSERT_TRUE(ui.shows("Jump"));
    }
    config_key* jump() {
        for (config_key& k : config_bindings())
            if (std::strcmp(k.name, "jump") == 0)
                return &k;
        return nullptr;
    }
};

TEST_F(ControlsScreen, OnlyAPressOfAKnownKeyBecomesTheBinding) {
    ASSERT_TRUE(jump());
    show_movement();
    // Not waiting: keys change nothing.
    controls_keyboard(0, WINDOW_PRESS, 0, GLFW_KEY_J);
    EXPECT_EQ(jump()->key, GLFW_KEY_SPACE);

    // A click on the key's name starts the waiting. From then on controls_editing() returns this
    // binding, and its text is drawn in red.
    ASSERT_TRUE(ui.click_text("Space"));
    ASSERT_EQ(controls_editing(), jump());
    ui.frame();
    std::unique_ptr<Drawn> waiting = ui.find("Space");
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->color.r, 255);
    EXPECT_EQ(waiting->color.g, 0);
    struct Case {
        const char* name;
        int key_action;
        int key;
    };
    // None of these events may end the waiting. The release matters in practice: a key held while
    // clicking is let go afterwards and must not become the binding.
    const Case ignored[] = {
        {"release of a key held before the click", WINDOW_RELEASE, GLFW_KEY_W},
        {"repeat", WINDOW_REPEAT, GLFW_KEY_J},
        {"unknown key", WINDOW_PRESS, GLFW_KEY_UNKNOWN},
        {"gamepad button", WINDOW_PRESS, 0},
        {"translated nonsense", -1, GLFW_KEY_J},
    };
    for (const Case& c : ignored) {
        controls_keyboard(0, c.key_action, 0, c.key);
        EXPECT_EQ(jump()->key, GLFW_KEY_SPACE) << c.name;
        EXPECT_EQ(controls_editing(), jump()) << c.name << ": still waiting";
    }
    // The file may not exist yet, so its existence is tested before it is read. Either way no
    // "jump" row may have been written so far.
    EXPECT_FALSE(std::filesystem::exists("config.ini") && read_file("config.ini").find("jump") != std::string::npos);

    // The first valid press sets the key, ends the waiting and saves without an "Apply changes".
    // The file holds the GLFW number, 74 for J, and 32 for Space after the reset below.
    controls_keyboard(8, WINDOW_PRESS, 0, GLFW_KEY_J);
    EXPECT_EQ(jump()->key, GLFW_KEY_J);
    EXPECT_EQ(controls_editing(), nullptr);
    EXPECT_NE(read_file("config.ini").find(config_row("jump", "74")), std::string::npos);
    ui.frame();
    EXPECT_TRUE(ui.shows("J"));
    ASSERT_TRUE(ui.shows("Reset"));

    ASSERT_TRUE(ui.click_text("Reset"));
    EXPECT_EQ(jump()->key, GLFW_KEY_SPACE);
    EXPECT_NE(read_file("config.ini").find(config_row("jump", "32")), std::string::npos);
}

TEST_F(ControlsScreen, EscapeOrASecondClickStopsWaiting) {
    show_movement();
    ASSERT_TRUE(ui.click_text("Space"));
    ASSERT_EQ(controls_editing(), jump());
    // Escape is a known key and a real press, but it gives up and is never stored as the binding
    // here.
    controls_keyboard(14, WINDOW_PRESS, 0, GLFW_KEY_ESCAPE);
    EXPECT_EQ(controls_editing(), nullptr);
    EXPECT_EQ(jump()->key, GLFW_KEY_SPACE);

    ASSERT_TRUE(ui.click_text("Space"));
    // The second click on the same key cancels the waiting, so the J that follows must be ignored.
    ASSERT_TRUE(ui.click_text("Space"));
    EXPECT_EQ(controls_editing(), nullptr);
    controls_keyboard(0, WINDOW_PRESS, 0, GLFW_KEY_J);
    EXPECT_EQ(jump()->key, GLFW_KEY_SPACE);
}

TEST_F(ControlsScreen, CategoriesFoldAndHelpNamesTheConfigKey) {
    EXPECT_TRUE(ui.shows("Color up"));  // "Block" comes first and starts open
    // Folding "Block" hides its rows, so "Color up" disappears while the header can still be
    // clicked.
    show_movement();
    EXPECT_FALSE(ui.shows("Color up"));
    ASSERT_TRUE(ui.click_text("Movement"));
    ui.frame();
    EXPECT_FALSE(ui.shows("Jump"));
    for (const char* header : {"Block", "Game", "Information", "Movement", "Tools & Weapons"})
        EXPECT_TRUE(ui.shows(header)) << header;
    // A second click on the header opens the category again.
    ASSERT_TRUE(ui.click_text("Movement"));
    ui.frame();
    ASSERT_TRUE(ui.shows("Jump"));
    std::unique_ptr<Drawn> jump_label = ui.find("Jump");
    // The "?" on the Jump row.
    for (const Drawn& d : ui.drawn())
        if (d.text == "?" && d.rect.y == jump_label->rect.y) {
            ui.click(d.rect.x + 2, d.rect.y + 2);
            break;
        }
    ui.frame();
    // The help shows the lower-case name used in config.ini, not the label "Jump".
    EXPECT_TRUE(ui.shows("jump"));
}

TEST(SettingsKeyName, KeysWithoutALayoutNameGetOurs) {
    // Covers named keys, keypad keys, printable keys and numbers without a name. The last kind
    // falls back to "Key" and the number, so -1, GLFW's unknown key, and 9999 still give readable
    // text.
    const struct {
        int key;
        const char* name;
    } cases[] = {{GLFW_KEY_SPACE, "Space"}, {GLFW_KEY_LEFT_SHIFT, "Left Shift"}, {GLFW_KEY_F11, "F11"},
                 {GLFW_KEY_KP_3, "Keypad 3"}, {GLFW_KEY_KP_ADD, "Keypad +"}, {GLFW_KEY_J, "J"},
                 {GLFW_KEY_SLASH, "/"},  {-1, "Key -1"}, {9999, "Key 9999"}};
    for (const auto& c : cases) {
        char out[SETTINGS_KEY_NAME_SIZE];
        settings_key_name(c.key, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.key;
    }
}

}  // namespace
