// The UI kit's command list drawn with real GL (Mesa under Xvfb, through
// scripts/headless.sh): a small window with controls, flag icons from an atlas
// of our own, an icon without a picture and a clipped label, checked by reading
// pixels back. The picture is kept as build/artefacts/test_ui_render_gl.png.
#include "core/config.h"
#include "view/font.h"
#include "view/texture.h"
#include "core/ui.h"
#include "view/ui_render.h"

#include "headless_gl.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The GL window, the settings every test starts with and the read-back buffer all share this size,
// so kit coordinates map one to one to pixels.
constexpr int W = 800, H = 600;
// 128 / 9 leaves 14 whole cells in a row, which is why icon 78 (64 + 14) starts the second row.
constexpr int ATLAS = 128, CELL_W = 9, CELL_H = 6;

struct Rgb {
    int r, g, b;
};

// Cell (column, row) of the generated flag atlas; the unknown flag is magenta.
Rgb cell_color(int column, int row) { return {20 + column * 12, 60 + row * 8, 200}; }

// RGBA, four bytes a pixel, top row first. Rows 120 to 125 are cell row 20 (120 / 6), whose first
// cell is the magenta one. The largest values, 188 for red at column 14 and 228 for green at row
// 21, still fit a byte.
std::vector<uint8_t> flag_atlas() {
    std::vector<uint8_t> px(ATLAS * ATLAS * 4, 0);
    for (int y = 0; y < ATLAS; y++)
        for (int x = 0; x < ATLAS; x++) {
            Rgb c = y >= 120 && y < 126 && x < CELL_W ? Rgb{255, 0, 255} : cell_color(x / CELL_W, y / CELL_H);
            uint8_t* p = &px[(y * ATLAS + x) * 4];
            p[0] = static_cast<uint8_t>(c.r);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.b);
            p[3] = 255;
        }
    return px;
}

// At file scope because images() hands out its address; it has no picture until SetUpTestSuite
// fills it.
texture g_check;

// Picture lookup given to ui_render_end. It knows the check mark only: the flags are drawn from
// the atlas registered as UI_FLAGS, and null for icon 40 must leave its cell empty.
const texture* images(int id, bool* resize) {
    *resize = false;
    return id == UI_ICON_CHECK ? &g_check : nullptr;
}

struct Pixels {
    std::vector<uint8_t> rgba = std::vector<uint8_t>(W * H * 4);
    // Kit coordinates: origin top-left.
    Rgb at(int x, int y) const {
        // glReadPixels delivers the bottom row first, so kit row 0 is buffer row 599. Nothing
        // checks the range: x must stay below W and y below H.
        const uint8_t* p = &rgba[((H - 1 - y) * W + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

// Icons are tinted by the colour of their command: the text colour, 230.
Rgb tinted(Rgb c) { return {c.r * 230 / 255, c.g * 230 / 255, c.b * 230 / 255}; }

// Compares each channel on its own. The tolerance absorbs rounding in tinting and blending, yet
// must stay below the step between neighbouring cells: one atlas row changes green by 8, about 7
// after tinting.
bool near(Rgb a, Rgb b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

::testing::AssertionResult is(Rgb got, Rgb want, int tolerance = 3) {
    if (near(got, want, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << ") instead of ("
                                         << want.r << ", " << want.g << ", " << want.b << ")";
}

// The GL context, font and textures are made once for the suite; the UI context, control values
// and pixels are new for each test, so window order and input don't carry over.
class UiRenderGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(headless_gl_open(gl_, W, H));
        // font_init runs from the asset directory, and the old working directory is restored
        // afterwards. The buffer is padded with zeros, so going back uses c_str(), which ends at
        // the path's own terminator.
        std::string saved(4096, '\0');
        ASSERT_TRUE(getcwd(saved.data(), saved.size()));
        ASSERT_EQ(chdir(TESSAROCK_ASSET_DIR), 0);
        font_init();
        ASSERT_EQ(chdir(saved.c_str()), 0);
        texture flags;
        texture_create_buffer(flags, ATLAS, ATLAS, flag_atlas());
        texture_put(texture_id::UI_FLAGS, flags);
        // Red and blue stay 0. Tinted by 230, the green of 200 becomes 180, which the check mark's
        // limits (green above 150, red below 40) allow for.
        std::vector<uint8_t> green(8 * 8 * 4);
        for (size_t i = 0; i < green.size(); i += 4) {
            green[i + 1] = 200;
            green[i + 3] = 255;
        }
        texture_create_buffer(g_check, 8, 8, green);
    }
    static void TearDownTestSuite() { headless_gl_close(gl_); }

    void SetUp() override {
        settings.xres = W;
        settings.yres = H;
        ctx_ = std::make_unique<ui_context>();
        ui_render_reset(ctx_.get());
        headless_gl_begin_2d(W, H, 0, 0, 0);
        glScissor(0, 0, 10, 10);  // left behind by other drawing: must not cut the UI
    }

    // Draws one frame and leaves it in pixels_. Positions follow from the layout: content starts 5
    // right of and 29 below the window's corner, with 4 pixels between cells, so the second cell
    // is at 55 + 100 + 4 = 159 and the second row at 79 + 30 + 4 = 113. Changing a width or height
    // here moves the points the tests sample.
    void draw_frame() {
        ui_context* ctx = ctx_.get();
        ui_render_begin(ctx);
        if (ui_begin_window_ex(ctx, "Test", {50, 50, 400, 300}, UI_OPT_NORESIZE)) {
            const int first[] = {100, 60, 150};
            ui_layout_row(ctx, 3, first, 30);
            ui_button(ctx, "OK");                                   // (55, 79, 100, 30)
            ui_label(ctx, "a long label cut at its cell");          // (159, 79, 60, 30)
            ui_slider(ctx, &slider_, 0, 1);                         // (223, 79, 150, 30)
            const int second[] = {40, 40, 40, 40, 100};
            ui_layout_row(ctx, 5, second, 30);
            ui_button_ex(ctx, nullptr, 64, UI_OPT_NOFRAME);         // (55, 113, 40, 30)
            ui_button_ex(ctx, nullptr, 78, UI_OPT_NOFRAME);         // (99, 113)
            ui_button_ex(ctx, nullptr, 40, UI_OPT_NOFRAME);         // (143, 113): no picture
            ui_button_ex(ctx, nullptr, 63, UI_OPT_NOFRAME);         // (187, 113): unknown flag
            ui_checkbox(ctx, "On", &check_);                        // (231, 113, 100, 30)
            const int third[] = {-1};
            ui_layout_row(ctx, 1, third, 0);
            ui_text(ctx, "Text wraps over the width of the window at word boundaries, line after line.");
            ui_end_window(ctx);
        }
        ui_render_end(ctx, images);
        // Has to follow ui_render_end, which does the drawing.
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.rgba.data());
    }

    static HeadlessGl gl_;
    std::unique_ptr<ui_context> ctx_;
    ui_real slider_ = 0.5f;
    // Starts ticked, otherwise there would be no check mark to sample.
    int check_ = 1;
    Pixels pixels_;
};

HeadlessGl UiRenderGl::gl_;

TEST_F(UiRenderGl, WindowControlsAndIcons) {
    draw_frame();
    headless_gl_save_artefact(pixels_.rgba, W, H, "test_ui_render_gl.png", false);

    EXPECT_TRUE(is(pixels_.at(20, 20), {0, 0, 0})) << "outside the window";
    EXPECT_TRUE(is(pixels_.at(440, 330), {50, 50, 50})) << "window background";
    EXPECT_TRUE(is(pixels_.at(300, 60), {25, 25, 25})) << "title bar";
    EXPECT_TRUE(is(pixels_.at(60, 84), {75, 75, 75})) << "button";
    // Flags: a 30 pixel cell drawn 30 x 20, 5 pixels below the icon's top.
    EXPECT_TRUE(is(pixels_.at(70, 128), tinted(cell_color(0, 0)))) << "icon 64: first cell";
    // Expects (18, 61, 180) where icon 64 gives (18, 54, 180): enough apart to notice a wrong row.
    EXPECT_TRUE(is(pixels_.at(114, 128), tinted(cell_color(0, 1)))) << "icon 78: first cell of the second row";
    EXPECT_TRUE(is(pixels_.at(202, 128), tinted({255, 0, 255}))) << "icon 63: the unknown flag";
    EXPECT_TRUE(is(pixels_.at(60, 115), {50, 50, 50})) << "above the flag";
    for (int y = 113; y < 143; y += 3)
        for (int x = 143; x < 183; x += 3)
            ASSERT_TRUE(is(pixels_.at(x, y), {50, 50, 50})) << "an icon without a picture leaves " << x << "," << y;
    // The check mark: our green picture tinted by the text colour, over the box.
    Rgb check = pixels_.at(246, 128);
    EXPECT_GT(check.g, 150);
    EXPECT_LT(check.r, 40);
}

TEST_F(UiRenderGl, TextIsDrawnAndClipped) {
    draw_frame();
    // Counts pixels in a half-open rectangle whose red exceeds 150. Text is 230, while the window
    // (50) and button (75) stay well below, so only glyphs count.
    auto bright_in = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += pixels_.at(x, y).r > 150 ? 1 : 0;
        return n;
    };
    EXPECT_GT(bright_in(55, 79, 155, 109), 0) << "button text";
    EXPECT_GT(bright_in(159, 79, 219, 109), 0) << "label text inside its cell";
    // The 4 pixel gap between the label's cell, ending at 159 + 60 = 219, and the slider at 223.
    EXPECT_EQ(bright_in(219, 79, 223, 109), 0) << "label text beyond its cell";
    EXPECT_GT(bright_in(55, 150, 445, 200), 0) << "wrapped text";
    EXPECT_EQ(bright_in(446, 150, 460, 200), 0) << "wrapped text stays in the window";
    // The renderer must leave both states off for whatever is drawn next.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(UiRenderGl, FrontWindowCoversTheOneBehind) {
    ui_context* ctx = ctx_.get();
    auto frame = [&] {
        ui_render_begin(ctx);
        // Back is red: the overlap shows which one was drawn last.
        ctx->style.colors[UI_COLOR_WINDOWBG] = {200, 0, 0, 255};
        if (ui_begin_window_ex(ctx, "Back", {100, 100, 200, 200}, UI_OPT_NOTITLE | UI_OPT_NORESIZE))
            ui_end_window(ctx);
        // Changed between the two windows, so each background keeps the colour set when its window
        // began.
        ctx->style.colors[UI_COLOR_WINDOWBG] = {50, 50, 50, 255};
        if (ui_begin_window_ex(ctx, "Front", {200, 200, 200, 200}, UI_OPT_NOTITLE | UI_OPT_NORESIZE))
            ui_end_window(ctx);
        ui_render_end(ctx, images);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.rgba.data());
    };
    frame();
    EXPECT_TRUE(is(pixels_.at(250, 250), {50, 50, 50}));
    // (150, 150) lies in the back window only; the overlap runs from 200 to 300. Move, press and
    // release get a frame each, so the kit handles them one after another.
    ui_input_mousemove(ctx, 150, 150);
    frame();
    ui_input_mousedown(ctx, 150, 150, UI_MOUSE_LEFT);
    frame();
    ui_input_mouseup(ctx, 150, 150, UI_MOUSE_LEFT);
    frame();
    EXPECT_TRUE(is(pixels_.at(250, 250), {200, 0, 0})) << "the clicked window came to the front";
}

}  // namespace

namespace {

TEST_F(UiRenderGl, TextMetricsFollowTheWindowHeight) {
    struct Case {
        const char* text;
        // Bytes to measure; 0 measures the whole string.
        int len;
        const char* same_as;  // measured whole
    };
    // The last text is split after \xFF because b is a hex digit and would otherwise join the
    // escape.
    const Case cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 0, "abc"},
        {"a\xE9\xFF" "b", 0, "ab"},  // bytes above 127 are neither drawn nor measured
    };
    for (int yres : {600, 1200}) {
        // Changed without a new context or font_init: the metrics must follow the setting at the
        // time of the call.
        settings.yres = yres;
        EXPECT_EQ(ui_render_text_height(0), yres == 600 ? 16 : 32);
        for (const Case& c : cases)
            EXPECT_EQ(ui_render_text_width(0, c.text, c.len), ui_render_text_width(0, c.same_as, 0))
                << c.text << " at " << yres;
        // ceil of the font's length, which grows with the height
        float size = static_cast<float>(ui_render_text_height(0));
        EXPECT_EQ(ui_render_text_width(0, "Servers", 0), static_cast<int>(std::ceil(font_length(size, "Servers"))));
    }
    // The comparisons above would also hold if every width were 0.
    EXPECT_GT(ui_render_text_width(0, "Servers", 0), 0);
    settings.yres = H;
}

}  // namespace
