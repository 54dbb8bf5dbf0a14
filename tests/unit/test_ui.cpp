// The UI kit without a window: text is 8 pixels per byte and 10 high, input is
// fed as the window layer feeds it, and each frame's command list is read back.
#include "core/ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives the immediate-mode UI kit through whole frames and compares what it returns and draws
// with pixel positions worked out by hand. A test stores its controls in a screen callback; the
// harness feeds input, runs that callback between the begin and end of a frame, and flattens the
// resulting commands into plain records. Because the callback runs again on every frame, tests
// count results in captured variables and let the context carry hover, focus, window and scroll
// state from one frame to the next. The fixed text metrics below are what make the expected
// rectangles exact.
constexpr int CHAR_W = 8;
constexpr int TEXT_H = 10;
// Removes everything a window would draw or reserve by itself, so that positions start at the
// padding and commands come from the controls alone.
constexpr int BARE = UI_OPT_NOTITLE | UI_OPT_NORESIZE | UI_OPT_NOFRAME | UI_OPT_NOSCROLL;

// A length of zero or less means the string is measured up to its terminator; the tests pass -1
// for that.
int fixed_width(int, const char* str, int len) {
    return CHAR_W * (len > 0 ? len : static_cast<int>(strlen(str)));
}
int fixed_height(int) { return TEXT_H; }

// A flat copy of one draw command. Only the fields that belong to its type are filled, the rest
// stay zero or empty, and the text is owned, so a record stays valid after later frames.
struct Drawn {
    int type;
    ui_rect rect;
    std::string text;
    int icon;
    ui_color color;
};

bool same_rect(ui_rect a, ui_rect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Owns one context and plays the part of the window layer for it. The context lives on the heap,
// so ctx stays valid even if the Ui is moved.
struct Ui {
    std::unique_ptr<ui_context> owner = std::make_unique<ui_context>();
    ui_context* ctx = owner.get();
    std::function<void(ui_context*)> screen;

    // The measuring callbacks have to be set after ui_init and before the first frame, because
    // beginning a frame without them aborts.
    Ui() {
        ui_init(ctx);
        ctx->text_width = fixed_width;
        ctx->text_height = fixed_height;
    }
    // Input must be queued before this call, since the controls react to it while the screen
    // callback runs. Without a callback the frame is empty but still balanced.
    void frame() {
        ui_begin(ctx);
        if (screen)
            screen(ctx);
        ui_end(ctx);
    }
    void move(int x, int y) {
        ui_input_mousemove(ctx, x, y);
        frame();
        frame();  // the window under the mouse takes the hover one frame later
    }
    // Presses without moving the hover first. Tests call move() beforehand, because a control has
    // to be hovered when the press arrives.
    void down(int x, int y) {
        ui_input_mousedown(ctx, x, y, UI_MOUSE_LEFT);
        frame();
    }
    void up(int x, int y) {
        ui_input_mouseup(ctx, x, y, UI_MOUSE_LEFT);
        frame();
    }
    // Takes four frames in all: two for the hover, one for the press and one for the release. A
    // counter in the screen callback must therefore add up results, not overwrite them.
    void click(int x, int y) {
        move(x, y);
        down(x, y);
        up(x, y);
    }
    // The key goes up only after the frame, so exactly one frame sees it pressed.
    void key(int mask) {
        ui_input_keydown(ctx, mask);
        frame();
        ui_input_keyup(ctx, mask);
    }
    void type(const char* text) {
        ui_input_text(ctx, text);
        frame();
    }
    // What the last frame drew, in drawing order (jumps followed).
    std::vector<Drawn> drawn() const {
        std::vector<Drawn> out;
        int cursor = 0;
        // The cursor starts at zero and is advanced by the kit, which returns null after the last
        // command. The list is only read, so a frame can be walked repeatedly.
        while (const ui_command* cmd = ui_next_command(ctx, &cursor)) {
            Drawn d{cmd->type, {}, {}, 0, {}};
            if (cmd->type == UI_COMMAND_CLIP)
                d.rect = cmd->clip.rect;
            if (cmd->type == UI_COMMAND_RECT) {
                d.rect = cmd->rect.rect;
                d.color = cmd->rect.color;
            }
            if (cmd->type == UI_COMMAND_ICON) {
                d.rect = cmd->icon.rect;
                d.icon = cmd->icon.id;
            }
            if (cmd->type == UI_COMMAND_TEXT) {
                d.rect = {cmd->text.pos.x, cmd->text.pos.y, 0, 0};
                // The characters are stored inside the command itself, starting at str, so they
                // are read relative to the command's address.
                d.text = reinterpret_cast<const char*>(cmd) + offsetof(ui_text_command, str);
            }
            out.push_back(d);
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Drawn& d : drawn())
            if (d.type == UI_COMMAND_TEXT)
                out.push_back(d.text);
        return out;
    }
};

// A bare window over (0, 0, 400, 300); the layout body starts at (5, 5), 390 wide.
void in_window(ui_context* ctx, const std::function<void()>& body, int opt = BARE) {
    // The window may be closed or skipped, and then ui_end_window must not be called; an
    // unbalanced pair aborts the frame.
    if (ui_begin_window_ex(ctx, "W", {0, 0, 400, 300}, opt)) {
        body();
        ui_end_window(ctx);
    }
}

// ---- layout ---------------------------------------------------------------------

TEST(UiLayout, RowWidthsAndWrapping) {
    // Each case runs a single frame and collects the cells handed out. A second cell starts at 5 +
    // 100 + 4 = 109. A negative width is counted back from the right end: 286 pixels remain there,
    // so -1 gives 285 and -50 gives 236. The height works the same way, 290 - 10 = 280.
    struct Case {
        const char* name;
        std::vector<int> widths;
        int height;
        int controls;
        std::vector<ui_rect> expected;
    };
    // Spacing 4, padding 5, default control 68 + 10 wide and 10 + 10 high.
    const Case cases[] = {
        {"fixed", {100, 50}, 30, 2, {{5, 5, 100, 30}, {109, 5, 50, 30}}},
        {"default size", {0}, 0, 1, {{5, 5, 78, 20}}},
        {"rest of the row", {100, -1}, 0, 2, {{5, 5, 100, 20}, {109, 5, 285, 20}}},
        {"stops before the edge", {100, -50}, 0, 2, {{5, 5, 100, 20}, {109, 5, 236, 20}}},
        {"wraps with the same widths", {100, 50}, 20, 3, {{5, 5, 100, 20}, {109, 5, 50, 20}, {5, 29, 100, 20}}},
        {"negative height reaches the bottom", {-1}, -10, 1, {{5, 5, 389, 280}}},
    };
    for (const Case& c : cases) {
        Ui ui;
        std::vector<ui_rect> got;
        ui.screen = [&](ui_context* ctx) {
            in_window(ctx, [&] {
                // More controls than widths start a new row with the same widths, 20 + 4 pixels
                // further down.
                ui_layout_row(ctx, static_cast<int>(c.widths.size()), c.widths.data(), c.height);
                for (int i = 0; i < c.controls; i++)
                    got.push_back(ui_layout_next(ctx));
            });
        };
        ui.frame();
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(same_rect(got[i], c.expected[i]))
                << c.name << " #" << i << ": " << got[i].x << "," << got[i].y << " " << got[i].w << "x" << got[i].h;
    }
}

TEST(UiLayout, ColumnsAndSetNext) {
    Ui ui;
    ui_rect a{}, b{}, after{}, absolute{}, relative{};
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            const int widths[] = {120, -1};
            ui_layout_row(ctx, 2, widths, 0);
            // The column takes the next cell, 120 wide, as its own layout area, so the inner -1
            // means 119. Rows inside it stack without moving the outer row.
            ui_layout_begin_column(ctx);
            const int inner[] = {-1};
            ui_layout_row(ctx, 1, inner, 15);
            a = ui_layout_next(ctx);
            b = ui_layout_next(ctx);
            ui_layout_end_column(ctx);
            // Back in the outer row the second cell starts at 5 + 120 + 4 = 129 and gets 266 - 1 =
            // 265 pixels.
            after = ui_layout_next(ctx);  // beside the column
            // Overrides the position of the next control only, so it is called again for the
            // second one. With false the rectangle is used as it is, with true it is offset by the
            // body origin (5, 5).
            ui_layout_set_next(ctx, {1, 2, 3, 4}, false);
            absolute = ui_layout_next(ctx);
            ui_layout_set_next(ctx, {10, 0, 30, 5}, true);
            relative = ui_layout_next(ctx);
        });
    };
    ui.frame();
    EXPECT_TRUE(same_rect(a, {5, 5, 119, 15}));   // the column body is the first cell
    EXPECT_TRUE(same_rect(b, {5, 24, 119, 15}));
    EXPECT_TRUE(same_rect(after, {129, 5, 265, 20}));
    EXPECT_TRUE(same_rect(absolute, {1, 2, 3, 4}));
    EXPECT_TRUE(same_rect(relative, {15, 5, 30, 5}));  // relative to the body
}

// ---- buttons and check boxes -------------------------------------------------------

TEST(UiButton, ClickIsAReleaseOverThePressedButton) {
    struct Case {
        const char* name;
        ui_vec2 press, release;
        bool same_frame;
        int clicks;
    };
    // The button covers (5, 5)-(105, 25); a second one sits at (109, 5).
    const Case cases[] = {
        {"press and release inside", {50, 15}, {60, 20}, false, 1},
        {"both in one frame", {50, 15}, {50, 15}, true, 1},
        {"released outside", {50, 15}, {200, 200}, false, 0},
        {"pressed outside, released inside", {200, 200}, {50, 15}, false, 0},
        {"pressed on the other button", {150, 15}, {50, 15}, false, 0},
    };
    for (const Case& c : cases) {
        Ui ui;
        int clicks = 0, other = 0;
        ui.screen = [&](ui_context* ctx) {
            in_window(ctx, [&] {
                const int widths[] = {100, 100};
                ui_layout_row(ctx, 2, widths, 20);
                clicks += ui_button(ctx, "OK") & UI_RES_SUBMIT ? 1 : 0;
                other += ui_button(ctx, "Other") & UI_RES_SUBMIT ? 1 : 0;
            });
        };
        // Settles the hover on the press position first, so the press meets a button that is
        // already under the mouse.
        ui.move(c.press.x, c.press.y);
        // Press and release are queued before one frame. The kit has to notice the press even
        // though the button is no longer down when the frame runs.
        if (c.same_frame) {
            ui_input_mousedown(ui.ctx, c.press.x, c.press.y, UI_MOUSE_LEFT);
            ui_input_mouseup(ui.ctx, c.release.x, c.release.y, UI_MOUSE_LEFT);
            ui.frame();
        } else {
            ui.down(c.press.x, c.press.y);
            EXPECT_EQ(clicks, 0) << c.name << ": a press alone is no click";
            ui.up(c.release.x, c.release.y);
        }
        // One frame without new input: a click that was reported twice would raise the count here.
        ui.frame();
        EXPECT_EQ(clicks, c.clicks) << c.name;
    }
}

TEST(UiButton, NoInteractAndIcons) {
    Ui ui;
    int clicks = 0;
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            const int widths[] = {100, 100};
            ui_layout_row(ctx, 2, widths, 20);
            // Any result at all counts here, not just a submit, because a control without
            // interaction must report nothing.
            clicks += ui_button_ex(ctx, "Static", 0, UI_OPT_NOINTERACT | UI_OPT_ALIGNCENTER) ? 1 : 0;
            // With no label the icon is given the whole cell, (109, 5, 100, 20), and the icon
            // number is passed through unchanged.
            ui_button_ex(ctx, nullptr, 70, UI_OPT_NOFRAME);
        });
    };
    ui.click(50, 15);
    EXPECT_EQ(clicks, 0);
    std::vector<Drawn> d = ui.drawn();
    bool icon = false;
    for (const Drawn& x : d)
        if (x.type == UI_COMMAND_ICON) {
            icon = true;
            EXPECT_EQ(x.icon, 70);
            EXPECT_TRUE(same_rect(x.rect, {109, 5, 100, 20}));
        }
    EXPECT_TRUE(icon);
    // "Static" centred: 48 pixels in a 100 pixel cell, 5 above the 10 high text.
    bool text = false;
    for (const Drawn& x : d)
        if (x.text == "Static") {
            text = true;
            // The name is 6 letters * 8 = 48 pixels wide, so it starts at 5 + 26 = 31. Vertically
            // 20 - 10 leaves 5 above it, hence y 10.
            EXPECT_EQ(x.rect.x, 5 + (100 - 48) / 2);
            EXPECT_EQ(x.rect.y, 10);
        }
    EXPECT_TRUE(text);
}

TEST(UiCheckbox, ClickTogglesAndReportsChange) {
    Ui ui;
    int state = 0;
    int changes = 0;
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            const int widths[] = {200};
            ui_layout_row(ctx, 1, widths, 20);
            // The check box writes to the caller's variable, which must outlive the frames, and
            // reports a change only in the frame that flips it. Two clicks therefore add up to 2.
            changes += ui_checkbox(ctx, "Sound", &state) & UI_RES_CHANGE ? 1 : 0;
        });
    };
    ui.frame();
    // Looks at the last frame only, so a frame has to run after each change of state before this
    // is called.
    auto has_check = [&] {
        for (const Drawn& d : ui.drawn())
            if (d.type == UI_COMMAND_ICON && d.icon == UI_ICON_CHECK)
                return true;
        return false;
    };
    EXPECT_FALSE(has_check());
    ui.click(150, 15);  // on the label: the whole row is the control
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(has_check());
    ui.click(10, 15);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(changes, 2);
}

// ---- text boxes ------------------------------------------------------------------------

struct TextboxScreen {
    // A text box at (5, 5, 200, 20) with a button at (209, 5) beside it. The callback captures
    // this, so the object must not be copied or moved once built.
    Ui ui;
    // Eight bytes leave room for seven characters and the terminator.
    char buf[8] = "ab";
    int submits = 0;
    int changes = 0;
    TextboxScreen() {
        ui.screen = [this](ui_context* ctx) {
            in_window(ctx, [&] {
                const int widths[] = {200, 100};
                ui_layout_row(ctx, 2, widths, 20);
                int res = ui_textbox(ctx, buf, sizeof buf);
                submits += res & UI_RES_SUBMIT ? 1 : 0;
                changes += res & UI_RES_CHANGE ? 1 : 0;
                ui_button(ctx, "Join");
            });
        };
    }
};

TEST(UiTextbox, FocusTypingBackspaceAndSubmit) {
    TextboxScreen s;
    // The text is offered for one frame and then dropped, so it does not turn up later when the
    // box gains focus.
    s.ui.type("x");
    EXPECT_STREQ(s.buf, "ab") << "typing without focus goes nowhere";
    s.ui.click(50, 15);
    EXPECT_EQ(s.ui.ctx->focus, s.ui.ctx->hover) << "the box keeps its focus after the release";
    s.ui.type("cd");
    EXPECT_STREQ(s.buf, "abcd");
    s.ui.key(UI_KEY_BACKSPACE);
    EXPECT_STREQ(s.buf, "abc");
    s.ui.type("\xC3\xA9");  // one two-byte character goes as a whole
    // The character occupies two bytes, and a single Backspace must remove both; removing one
    // would leave broken UTF-8 behind.
    s.ui.key(UI_KEY_BACKSPACE);
    EXPECT_STREQ(s.buf, "abc");
    // The buffer holds "abc", so only 7 - 3 = 4 of these seven letters fit and the rest are
    // discarded.
    s.ui.type("defghij");
    EXPECT_STREQ(s.buf, "abcdefg") << "the buffer keeps its terminator";
    EXPECT_EQ(s.submits, 0);
    s.ui.key(UI_KEY_RETURN);
    EXPECT_EQ(s.submits, 1);
    // Enter both reports the submit and releases the focus; zero stands for no focused control.
    EXPECT_EQ(s.ui.ctx->focus, 0u);
    s.ui.type("z");
    EXPECT_STREQ(s.buf, "abcdefg");
    EXPECT_GE(s.changes, 4);
}

TEST(UiTextbox, ClickElsewhereEndsEditing) {
    TextboxScreen s;
    s.ui.click(50, 15);
    // Lands on the button beside the box, which takes the focus away.
    s.ui.click(250, 15);
    s.ui.type("q");
    EXPECT_STREQ(s.buf, "ab");
    // Backspace on an empty box changes nothing.
    s.buf[0] = '\0';
    s.ui.click(50, 15);
    s.ui.key(UI_KEY_BACKSPACE);
    EXPECT_STREQ(s.buf, "");
}

TEST(UiTextbox, FocusedTextKeepsItsEndInView) {
    TextboxScreen s;
    // Seven letters fill the buffer completely and are 56 pixels wide.
    std::strcpy(s.buf, "abcdefg");
    // Replaces the usual screen with a 40 pixel box around the same buffer, narrow enough for the
    // text not to fit.
    s.ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            const int widths[] = {40};
            ui_layout_row(ctx, 1, widths, 20);
            ui_textbox(ctx, s.buf, sizeof s.buf);
        });
    };
    s.ui.click(20, 15);
    // 56 pixels of text in a 40 pixel box: shifted left so the caret shows,
    // with a clip to the box around it.
    std::vector<Drawn> d = s.ui.drawn();
    bool found = false;
    for (size_t i = 0; i < d.size(); i++)
        if (d[i].text == "abcdefg") {
            found = true;
            // The box ends at 45; taking off 5 of padding, 56 of text and 1 for the caret puts the
            // start at -17, left of the box.
            EXPECT_EQ(d[i].rect.x, 5 + 40 - 5 - 56 - 1);
            // Guards the look at the command before it, which would otherwise read in front of the
            // list.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(d[i - 1].type, UI_COMMAND_CLIP);
            EXPECT_TRUE(same_rect(d[i - 1].rect, {5, 5, 40, 20}));
        }
    EXPECT_TRUE(found);
}

TEST(UiInput, TextInputHoldsThirtyOneBytesPerFrame) {
    Ui ui;
    ui_input_text(ui.ctx, "0123456789012345678901234567");  // 28
    // Text from several calls in one frame is joined. After 28 bytes only "abc" fits into the 31,
    // and the remainder is cut off without an error.
    ui_input_text(ui.ctx, "abcdefgh");
    EXPECT_STREQ(ui.ctx->input_text, "0123456789012345678901234567abc");
    ui.frame();
    EXPECT_STREQ(ui.ctx->input_text, "") << "the text is for one frame";
}

// ---- number fields and sliders -----------------------------------------------------------

struct ValueScreen {
    // A number field and a slider side by side, both working on values owned here. As the callback
    // refers to this object, it must stay where it was built.
    Ui ui;
    ui_real number = 5.0f;
    ui_real slider = 0.0f;
    ValueScreen() {
        ui.screen = [this](ui_context* ctx) {
            in_window(ctx, [&] {
                const int widths[] = {100, 200};
                ui_layout_row(ctx, 2, widths, 20);
                ui_number_ex(ctx, &number, 0.5f, "%.1f", UI_OPT_ALIGNCENTER);  // (5, 5, 100, 20)
                ui_slider_ex(ctx, &slider, 0, 10, 1, "%.0f", UI_OPT_ALIGNCENTER);  // (109, 5, 200, 20)
            });
        };
    }
};

TEST(UiNumber, DragChangesByStepPerPixel) {
    ValueScreen s;
    s.ui.move(50, 15);
    s.ui.down(50, 15);
    // Moves with a single frame instead of move(), so each mouse step is matched by one update.
    // Ten pixels at 0.5 each raise 5 to 10.
    ui_input_mousemove(s.ui.ctx, 60, 15);
    s.ui.frame();
    EXPECT_FLOAT_EQ(s.number, 10.0f);
    // Four pixels back take off 2. The field keeps the drag while the button is held, wherever the
    // pointer goes.
    ui_input_mousemove(s.ui.ctx, 56, 40);  // outside the field, still held
    s.ui.frame();
    EXPECT_FLOAT_EQ(s.number, 8.0f);
    s.ui.up(56, 40);
    ui_input_mousemove(s.ui.ctx, 80, 15);
    s.ui.frame();
    EXPECT_FLOAT_EQ(s.number, 8.0f) << "moving without the button held";
    std::vector<std::string> t = s.ui.texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "8.0"), t.end());
}

TEST(UiNumber, ShiftClickTypesAValue) {
    struct Case {
        const char* name;
        const char* typed;
        bool enter;
        float expected;
    };
    // Text is taken over only if it is a finite number; in the other cases the old value 5 stays.
    // Editing ends either way, by Enter or by a click outside the field.
    const Case cases[] = {
        {"typed and Enter", "-1", true, -1.0f},
        {"typed and clicked away", "42.5", false, 42.5f},
        {"not a number", "abc", true, 5.0f},
        {"not finite", "inf", true, 5.0f},
        {"emptied", "", true, 5.0f},
    };
    for (const Case& c : cases) {
        ValueScreen s;
        s.ui.move(50, 15);
        // Shift has to be held during the press, so key() is no use here: it would release Shift
        // before the mouse goes down. Shift may be up again by the time the button is released.
        ui_input_keydown(s.ui.ctx, UI_KEY_SHIFT);
        s.ui.down(50, 15);
        ui_input_keyup(s.ui.ctx, UI_KEY_SHIFT);
        EXPECT_STREQ(s.ui.ctx->number_edit_buf, "5") << c.name << ": shown with %.3g";
        s.ui.up(50, 15);
        EXPECT_NE(s.ui.ctx->number_edit, 0u) << c.name;
        // The edit starts with the current value as text. It is the single character "5", so one
        // Backspace empties it.
        s.ui.key(UI_KEY_BACKSPACE);
        s.ui.type(c.typed);
        if (c.enter)
            s.ui.key(UI_KEY_RETURN);
        else
            s.ui.click(350, 200);
        s.ui.frame();
        EXPECT_EQ(s.ui.ctx->number_edit, 0u) << c.name;
        EXPECT_FLOAT_EQ(s.number, c.expected) << c.name;
    }
}

TEST(UiSlider, ValueFollowsThePressedMouseAndSteps) {
    struct Case {
        int x;
        float expected;
    };
    // Base (109, 5, 200, 20) over 0..10 in steps of 1: 20 pixels per unit.
    const Case cases[] = {{109, 0}, {209, 5}, {218, 5}, {221, 6}, {308, 10}, {400, 10}, {0, 0}};
    // The value is (x - 109) / 20 rounded to the nearest step: x 218 gives 5.45 and so 5, x 221
    // gives 5.6 and so 6. Positions beyond either end are clamped to 0 or 10.
    for (const Case& c : cases) {
        ValueScreen s;
        // Starts from a value that no case expects, so each result has to come from the mouse.
        s.slider = 3;
        s.ui.move(150, 15);
        s.ui.down(150, 15);
        ui_input_mousemove(s.ui.ctx, c.x, 15);
        s.ui.frame();
        EXPECT_FLOAT_EQ(s.slider, c.expected) << "x " << c.x;
        s.ui.up(c.x, 15);
    }
}

TEST(UiSlider, ThumbPositionAndTypedValueClamped) {
    ValueScreen s;
    // At the maximum the thumb has travelled the base width less its own, 200 - 8 = 192, and
    // starts at 301.
    s.slider = 10;
    s.ui.frame();
    // The thumb (8 wide) at the far end of the base.
    bool thumb = false;
    for (const Drawn& d : s.ui.drawn())
        if (d.type == UI_COMMAND_RECT && same_rect(d.rect, {109 + 192, 5, 8, 20}))
            thumb = true;
    EXPECT_TRUE(thumb);
    s.ui.move(150, 15);
    ui_input_keydown(s.ui.ctx, UI_KEY_SHIFT);
    s.ui.down(150, 15);
    ui_input_keyup(s.ui.ctx, UI_KEY_SHIFT);
    s.ui.up(150, 15);
    // The edit text is "10", so it takes two Backspaces before the new digits.
    s.ui.key(UI_KEY_BACKSPACE);
    s.ui.key(UI_KEY_BACKSPACE);
    s.ui.type("99");
    s.ui.key(UI_KEY_RETURN);
    s.ui.frame();
    // A typed 99 goes through the same limits as a drag and ends at the maximum of 10.
    EXPECT_FLOAT_EQ(s.slider, 10.0f);
}

// ---- windows, z-order, popups ------------------------------------------------------------

struct TwoWindows {
    // Two overlapping windows, B begun after A. They share x 100 to 200 and y 50 to 200, and both
    // buttons cover the point (150, 100), so a click there tells which window is in front. The
    // callback captures this, so the object must stay in place.
    Ui ui;
    int clicks_a = 0, clicks_b = 0;
    TwoWindows() {
        ui.screen = [this](ui_context* ctx) {
            int opt = UI_OPT_NORESIZE | UI_OPT_NOSCROLL | UI_OPT_NOCLOSE;
            if (ui_begin_window_ex(ctx, "A", {0, 0, 200, 200}, opt)) {
                const int widths[] = {-1};
                ui_layout_row(ctx, 1, widths, 100);
                clicks_a += ui_button(ctx, "a") ? 1 : 0;  // (5, 29)-(194, 129)
                ui_end_window(ctx);
            }
            if (ui_begin_window_ex(ctx, "B", {100, 50, 200, 200}, opt)) {
                const int widths[] = {-1};
                ui_layout_row(ctx, 1, widths, 100);
                clicks_b += ui_button(ctx, "b") ? 1 : 0;
                ui_end_window(ctx);
            }
        };
    }
    // Window titles in drawing order, back to front. The button labels are lower case so that they
    // are not mistaken for titles.
    std::string order() const {
        std::string s;
        for (const std::string& t : ui.texts())
            if (t == "A" || t == "B")
                s += t;
        return s;
    }
};

TEST(UiWindow, ZOrderFollowsClicksThroughJumps) {
    TwoWindows w;
    w.ui.frame();
    EXPECT_EQ(w.order(), "AB");
    // In the overlap only the front window takes the click.
    w.ui.click(150, 100);
    EXPECT_EQ(w.clicks_a, 0);
    EXPECT_EQ(w.clicks_b, 1);
    // A click on the visible part of A raises it; the buffer keeps building A
    // first, the jumps draw it last.
    w.ui.click(20, 10);
    w.ui.frame();
    EXPECT_EQ(w.order(), "BA");
    int raw_first = -1;
    // Steps through the buffer by byte offset and command size without following jumps, which
    // gives the order of building and not that of drawing.
    for (int at = 0; at < w.ui.ctx->command_used;) {
        const ui_command* cmd = reinterpret_cast<const ui_command*>(w.ui.ctx->command_list + at);
        if (cmd->type == UI_COMMAND_TEXT) {
            const char* t = reinterpret_cast<const char*>(cmd) + offsetof(ui_text_command, str);
            if (!std::strcmp(t, "A") || !std::strcmp(t, "B")) {
                raw_first = t[0];
                break;
            }
        }
        at += cmd->base.size;
    }
    EXPECT_EQ(raw_first, 'A');
    // The same point as before now belongs to A, since A was raised; B's count must stay at 1.
    w.ui.click(150, 100);
    EXPECT_EQ(w.clicks_a, 1);
    EXPECT_EQ(w.clicks_b, 1);
}

TEST(UiWindow, TitleDragResizeAndClose) {
    Ui ui;
    ui_rect rect{};
    int open = 0;
    ui.screen = [&](ui_context* ctx) {
        // The rectangle is only the starting place. It is passed again on every frame, yet the
        // window keeps the position and size the user gave it.
        open = ui_begin_window(ctx, "Win", {10, 10, 200, 150});
        if (open) {
            // Read only while the window is open, so the last rectangle is kept after closing.
            rect = ui_get_current_container(ctx)->rect;
            ui_end_window(ctx);
        }
    };
    ui.move(50, 20);
    ui.down(50, 20);
    // The pointer travels (30, 40) while the title is held, which takes the corner from (10, 10)
    // to (40, 50).
    ui_input_mousemove(ui.ctx, 80, 60);
    ui.frame();
    ui.up(80, 60);
    ui.frame();
    EXPECT_TRUE(same_rect(rect, {40, 50, 200, 150}));
    // The resize handle is the title-high square at the lower right.
    ui.move(235, 195);
    ui.down(235, 195);
    // The corner is at (240, 200), and dragging by (-100, -50) leaves 100 by 100.
    ui_input_mousemove(ui.ctx, 135, 145);
    ui.frame();
    ui.up(135, 145);
    ui.frame();
    EXPECT_TRUE(same_rect(rect, {40, 50, 100, 100}));
    ui.move(135, 145);
    ui.down(135, 145);
    // Another 100 pixels each way would leave a size of zero, so the minimum applies.
    ui_input_mousemove(ui.ctx, 35, 45);
    ui.frame();
    ui.up(35, 45);
    EXPECT_TRUE(same_rect(rect, {40, 50, UI_MIN_WINDOW_W, UI_MIN_WINDOW_H})) << "no smaller than the minimum";
    // The close icon is the title-high square at the right end of the title.
    ui.click(40 + UI_MIN_WINDOW_W - 5, 55);
    ui.frame();
    EXPECT_EQ(open, 0);
}

TEST(UiPopup, OpensAtTheMouseAndClosesOnAClickOutside) {
    Ui ui;
    int shown = 0;
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            const int widths[] = {50, 50};
            ui_layout_row(ctx, 2, widths, 20);
            if (ui_button(ctx, "?"))
                ui_open_popup(ctx, "Help");
            ui_button(ctx, "x");
            // Cleared on every frame, so that it reports the latest frame and not an earlier one.
            shown = 0;
            if (ui_begin_popup(ctx, "Help")) {
                shown = 1;
                ui_label(ctx, "helpful");
                ui_end_popup(ctx);
            }
        });
    };
    ui.frame();
    EXPECT_EQ(shown, 0) << "a popup exists only once opened";
    ui.click(20, 15);
    EXPECT_EQ(shown, 1);
    ui.frame();
    EXPECT_EQ(shown, 1);
    // The root list is ordered back to front when the frame ends, so the last entry is the popup.
    // Its corner is where the mouse clicked, (20, 15).
    ui_rect popup = ui.ctx->root_list[ui.ctx->root_count - 1]->rect;
    EXPECT_EQ(popup.x, 20);
    EXPECT_EQ(popup.y, 15);
    // The label alone needs 7 * 8 = 56 pixels, and padding comes on top.
    EXPECT_GT(popup.w, 7 * CHAR_W) << "sized to its content";
    std::vector<std::string> t = ui.texts();
    EXPECT_EQ(t.back(), "helpful") << "drawn over the window";
    // A click inside keeps it; one outside closes it.
    ui.click(popup.x + 5, popup.y + 5);
    EXPECT_EQ(shown, 1);
    ui.click(300, 250);
    EXPECT_EQ(shown, 0);
    ui.click(20, 15);
    EXPECT_EQ(shown, 1) << "opens again";
}

// ---- headers, panels, clipping and scrolling ----------------------------------------------

TEST(UiHeader, InitialStateAndToggling) {
    // The open or closed state of a header lives in the context, not in the caller's variables;
    // those only receive the result. Rows are 20 + 4 pixels apart, so the clicks at y 10, 35 and
    // 60 hit the three rows in turn.
    Ui ui;
    int open = 0, closed = 0;
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            // Turns the starting state around, so a click on this header closes it while the same
            // click opens the others.
            open = ui_header_ex(ctx, "Open", UI_OPT_EXPANDED);   // row at y 5
            closed = ui_header(ctx, "Closed");                   // row at y 29
            if (ui_begin_treenode(ctx, "Node")) {                // row at y 53
                ui_label(ctx, "child");
                ui_end_treenode(ctx);
            }
        });
    };
    ui.frame();
    EXPECT_TRUE(open);
    EXPECT_FALSE(closed);
    ui.click(100, 10);
    ui.click(100, 35);
    ui.frame();
    EXPECT_FALSE(open);
    EXPECT_TRUE(closed);
    ui.click(100, 60);
    std::vector<Drawn> d = ui.drawn();
    bool child = false;
    for (const Drawn& x : d)
        if (x.text == "child") {
            child = true;
            // Body edge 5, indent 24 and text padding 5 put the child at x 34.
            EXPECT_EQ(x.rect.x, 5 + 24 + 5) << "indented";
        }
    EXPECT_TRUE(child);
    // A fresh context starts every header over.
    ui_init(ui.ctx);
    // The callbacks are set again as in the constructor, since ui_init starts the context afresh.
    ui.ctx->text_width = fixed_width;
    ui.ctx->text_height = fixed_height;
    ui.frame();
    EXPECT_TRUE(open);
    EXPECT_FALSE(closed);
}

TEST(UiCommands, ClipRectsAroundPartlyVisibleText) {
    Ui ui;
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            const int widths[] = {-1};
            ui_layout_row(ctx, 1, widths, 40);
            ui_begin_panel_ex(ctx, "P", UI_OPT_NOSCROLL);  // (5, 5, 389, 40), body inset by 5
            const int cells[] = {300, 200};
            ui_layout_row(ctx, 2, cells, 20);
            ui_label(ctx, "inside");
            ui_label(ctx, "partly outside");  // at x 314, past the body's right edge 389
            // Uses only the first width, 300, of the same array.
            ui_layout_row(ctx, 1, cells, 20);
            ui_label(ctx, "below");           // at y 34, cut at the bottom
            ui_draw_rect(ctx, {0, 0, 1000, 1000}, {1, 2, 3, 4});
            ui_end_panel(ctx);
        });
    };
    ui.frame();
    std::vector<Drawn> d = ui.drawn();
    // This is the full panel rectangle, reaching to x 394 and y 45, and not the area inset by the
    // padding in which the cells are laid out. Clipping goes by the full rectangle.
    const ui_rect body = {5, 5, 389, 40};
    auto at = [&](const char* text) {
        for (size_t i = 0; i < d.size(); i++)
            if (d[i].text == text)
                return static_cast<int>(i);
        return -1;
    };
    int inside = at("inside"), partly = at("partly outside"), below = at("below");
    // Zero is refused along with -1, because the checks below read the command before each text.
    ASSERT_GT(inside, 0);
    ASSERT_GT(partly, 0);
    ASSERT_GT(below, 0);
    EXPECT_NE(d[inside - 1].type, UI_COMMAND_CLIP) << "fully visible text needs no clip";
    for (int i : {partly, below}) {
        ASSERT_EQ(d[i - 1].type, UI_COMMAND_CLIP) << d[i].text;
        ASSERT_EQ(d[i + 1].type, UI_COMMAND_CLIP) << d[i].text;
        // The clip is lifted right after the text, so it cannot affect commands that follow.
        EXPECT_TRUE(same_rect(d[i + 1].rect, {0, 0, UI_UNCLIPPED, UI_UNCLIPPED}));
    }
    // The clip of the wide label is its cell cut by the panel body.
    EXPECT_TRUE(same_rect(d[partly - 1].rect, {314, 10, body.x + body.w - 314, 20}));
    EXPECT_TRUE(same_rect(d[below - 1].rect, {10, 34, 300, body.y + body.h - 34}));
    // Rectangles are cut to the clip (the panel body) in the kit already.
    bool cut = false;
    // The unusual colour marks the test's own rectangle among those drawn by the kit. It was asked
    // for at 1000 by 1000 from the origin and must arrive as (5, 5, 389, 40).
    for (const Drawn& x : d)
        if (x.type == UI_COMMAND_RECT && x.color.r == 1 && x.color.a == 4)
            cut = same_rect(x.rect, body);
    EXPECT_TRUE(cut);
}

TEST(UiCommands, InvisibleContentProducesNothing) {
    Ui ui;
    ui.screen = [&](ui_context* ctx) {
        in_window(ctx, [&] {
            // Everything drawn next lies wholly outside these 10 by 10 pixels. The clip must be
            // popped again before the window ends.
            ui_push_clip_rect(ctx, {0, 0, 10, 10});
            ui_draw_text(ctx, 0, "far", -1, {100, 100}, {255, 255, 255, 255});
            ui_draw_icon(ctx, 5, {50, 50, 10, 10}, {255, 255, 255, 255});
            ui_draw_rect(ctx, {20, 20, 5, 5}, {255, 255, 255, 255});
            ui_pop_clip_rect(ctx);
        });
    };
    ui.frame();
    // The list can be completely empty only because the bare window has no frame or title to draw.
    EXPECT_TRUE(ui.drawn().empty());
}

// A panel 100 pixels high with ten rows in it. Rows and scroll are recorded afresh on each frame
// and describe the last one. The callback captures this, so the object must not be moved.
struct ScrollScreen {
    Ui ui;
    std::vector<ui_rect> rows;
    ui_vec2 scroll{};
    ScrollScreen() {
        ui.screen = [this](ui_context* ctx) {
            rows.clear();
            in_window(ctx, [&] {
                const int widths[] = {-1};
                ui_layout_row(ctx, 1, widths, 100);
                ui_begin_panel(ctx, "List");  // (5, 5, 389, 100)
                const int cells[] = {-1};
                ui_layout_row(ctx, 1, cells, 20);
                for (int i = 0; i < 10; i++) {  // 10 x 24 - 4 = 236 high plus padding 10
                    rows.push_back(ui_layout_next(ctx));
                }
                // Taken while the panel is still open, because afterwards the current container is
                // the window again.
                scroll = ui_get_current_container(ctx)->scroll;
                ui_end_panel(ctx);
            });
        };
    }
};

TEST(UiScroll, WheelScrollsThePanelUnderTheMouseWithinItsContent) {
    struct Case {
        ui_vec2 mouse;
        int wheel;
        int expected;
    };
    // The content is 236 + 10 = 246 pixels high, so the offset can reach 146 at most; a wheel step
    // past either end stops there. The panel ends at y 105, so a mouse at y 200 is over the
    // window, which does not scroll.
    const Case cases[] = {
        {{50, 50}, 50, 50},
        {{50, 50}, 1000, 246 - 100},  // content plus padding minus the visible height
        {{50, 50}, -50, 0},
        {{50, 200}, 50, 0},           // below the panel
    };
    for (const Case& c : cases) {
        ScrollScreen s;
        s.ui.move(c.mouse.x, c.mouse.y);
        ui_input_scroll(s.ui.ctx, 0, c.wheel);
        // Two frames are run so that the rows are laid out with the offset the wheel produced.
        s.ui.frame();
        s.ui.frame();
        EXPECT_EQ(s.scroll.y, c.expected) << "wheel " << c.wheel << " at y " << c.mouse.y;
        // Scrolling shifts the rows up by the offset: after 50 the first row moves from y 10 to
        // -40.
        EXPECT_EQ(s.rows[0].y, 10 - c.expected);
    }
}

TEST(UiScroll, ScrollbarThumbDrags) {
    ScrollScreen s;
    // The first frame lays out the rows and the second can draw a bar for their height.
    s.ui.frame();
    s.ui.frame();
    // The vertical bar takes the right 12 pixels of the panel: x 382..393.
    bool bar = false;
    for (const Drawn& d : s.ui.drawn())
        if (d.type == UI_COMMAND_RECT && same_rect(d.rect, {382, 5, 12, 100}))
            bar = true;
    EXPECT_TRUE(bar);
    s.ui.move(387, 10);
    s.ui.down(387, 10);
    ui_input_mousemove(s.ui.ctx, 387, 30);
    s.ui.frame();
    s.ui.frame();
    // The 100 pixel bar stands for 246 pixels of content, so dragging by 20 scrolls 20 * 246 / 100
    // = 49 in whole pixels.
    EXPECT_EQ(s.scroll.y, 20 * 246 / 100);
}

// ---- identities ----------------------------------------------------------------------------

TEST(UiId, StackSeparatesEqualLabels) {
    Ui ui;
    ui.frame();
    // An identity depends on the bytes given and on what is on the stack. The length is passed
    // explicitly and leaves out the terminator.
    ui_id plain = ui_get_id(ui.ctx, "x", 1);
    ui_push_id(ui.ctx, "row1", 4);
    ui_id first = ui_get_id(ui.ctx, "x", 1);
    ui_pop_id(ui.ctx);
    ui_push_id(ui.ctx, "row2", 4);
    ui_id second = ui_get_id(ui.ctx, "x", 1);
    ui_pop_id(ui.ctx);
    EXPECT_NE(plain, first);
    EXPECT_NE(first, second);
    // Once the pushes are popped the label has its first identity again, which is how state kept
    // by identity is found on the next frame.
    EXPECT_EQ(plain, ui_get_id(ui.ctx, "x", 1));
}

// ---- misuse ---------------------------------------------------------------------------------

TEST(UiDeathTest, UnbalancedFramesAbortWithTheKitsMessage) {
    // This style runs the test program anew for each death check instead of only forking it, which
    // is slower but does not depend on the threads already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One mistake of each kind: a window that is never ended, an identity never popped and a clip
    // popped without a push.
    const std::function<void(ui_context*)> faults[] = {
        [](ui_context* ctx) { ui_begin_window(ctx, "open", {0, 0, 100, 100}); },
        [](ui_context* ctx) { ui_push_id(ctx, "x", 1); },
        [](ui_context* ctx) { ui_pop_clip_rect(ctx); },
    };
    for (const auto& fault : faults) {
        // The statement runs in a child process, so the abort ends only that child. The Ui is
        // built inside it for the same reason.
        EXPECT_DEATH(
            {
                Ui ui;
                ui.screen = fault;
                ui.frame();
            },
            "Fatal error: .*ui.cpp:.+: assertion '.*' failed");
    }
    // No screen is needed here, because the missing callback is noticed as the frame begins.
    EXPECT_DEATH(
        {
            Ui ui;
            ui.ctx->text_height = nullptr;
            ui.frame();
        },
        "assertion 'ctx->text_width && ctx->text_height' failed");
}

}  // namespace
