// The numbers the program hands the UI kit: style rescaled to the window
// height, text height, and where each flag icon sits in the flag atlas.
#include "core/ui.h"
#include "view/ui_render.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(UiRenderStyle, ScaledToTheWindowHeight) {
    struct Case {
        int yres;
        int padding, spacing, title, scrollbar, thumb, text;
    };
    // The expected metrics fit linear rules cut to whole numbers: padding yres/60 - 5, spacing
    // yres/75 - 4, title 0.08 * yres - 24, scrollbar yres/50, thumb yres/75. At 1080 the title is
    // 86.4 - 24 = 62.4, so 62. Text height is yres * 16/600 rounded to nearest: 28.8 becomes 29.
    const Case cases[] = {
        {600, 5, 4, 24, 12, 8, 16},
        {1200, 15, 12, 72, 24, 16, 32},
        {900, 10, 8, 48, 18, 12, 24},
        {480, 3, 2, 14, 9, 6, 13},    // 12.8 rounds up, the rest truncate
        {1080, 13, 10, 62, 21, 14, 29},
    };
    for (const Case& c : cases) {
        // A new context per row, reset before scaling, so no row starts from the previous row's
        // scaled style.
        auto ctx = std::make_unique<ui_context>();
        ui_render_reset(ctx.get());
        ui_render_scale_style(&ctx->style, c.yres);
        EXPECT_EQ(ctx->style.padding, c.padding) << c.yres;
        EXPECT_EQ(ctx->style.spacing, c.spacing) << c.yres;
        EXPECT_EQ(ctx->style.title_height, c.title) << c.yres;
        EXPECT_EQ(ctx->style.scrollbar_size, c.scrollbar) << c.yres;
        EXPECT_EQ(ctx->style.thumb_size, c.thumb) << c.yres;
        EXPECT_EQ(ui_render_text_height_for(c.yres), c.text) << c.yres;
    }
}

TEST(UiRenderStyle, ResetGivesTheProgramsColoursAndMetrics) {
    auto ctx = std::make_unique<ui_context>();
    // A non-zero value planted beforehand shows that the reset itself clears the field.
    ctx->focus = 7;
    ui_render_reset(ctx.get());
    EXPECT_EQ(ctx->focus, 0u);
    EXPECT_EQ(ctx->text_width, &ui_render_text_width);
    EXPECT_EQ(ctx->text_height, &ui_render_text_height);
    // Folds four channels into one bool, so a failure does not say which channel differs.
    auto same = [](ui_color c, int r, int g, int b, int a) { return c.r == r && c.g == g && c.b == b && c.a == a; };
    EXPECT_TRUE(same(ctx->style.colors[UI_COLOR_PANELBG], 10, 10, 10, 192));
    EXPECT_TRUE(same(ctx->style.colors[UI_COLOR_BUTTONHOVER], 95, 95, 70, 255));
    EXPECT_TRUE(same(ctx->style.colors[UI_COLOR_SCROLLTHUMB], 128, 128, 128, 255));
    EXPECT_TRUE(same(ctx->style.colors[UI_COLOR_TEXT], 230, 230, 230, 255)) << "the rest stays the kit's";
}

TEST(UiRenderFlags, CellOfEachIcon) {
    struct Case {
        int id;
        float u, v;
    };
    // Ids count from 64 in rows of 14: 77 is the last column of row 0 and 78 starts row 1. Id 314
    // has index 250, so column 12, row 17, giving (0.84375, 0.796875). Id 63 lies below that range
    // and gets row 20: 20 * 0.046875 = 0.9375.
    const Case cases[] = {
        {63, 0.0f, 0.9375f},
        {64, 0.0f, 0.0f},
        {65, 0.0703125f, 0.0f},
        {77, 13 * 0.0703125f, 0.0f},
        {78, 0.0f, 0.046875f},
        {64 + 250, (250 % 14) * 0.0703125f, (250 / 14) * 0.046875f},  // the last code of the table
    };
    for (const Case& c : cases) {
        ui_render_flag_uv uv = ui_render_flag_cell(c.id);
        EXPECT_FLOAT_EQ(uv.u, c.u) << c.id;
        EXPECT_FLOAT_EQ(uv.v, c.v) << c.id;
    }
}

}  // namespace
