/*
 * Supplies a UI kit with text metrics and styling, then replays the command list it builds as
 * OpenGL calls. A context is reset first, since that installs the metric callbacks; each frame
 * then runs begin, the screen's own kit calls, and end, which closes the list and draws it.
 * Measuring and drawing both derive text size from the window height, so layout and pixels agree
 * while both use the same height. The signature walks the same list without GL, letting a caller
 * tell whether the picture would change.
 */
#include "view/ui_render.h"

#include "core/config.h"
#include "view/font.h"
#include "view/texture.h"
#include "core/ui.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <string_view>

// At 1080 rows this is 28.8, rounded to 29; at 600 it is exactly 16.
int ui_render_text_height_for(int yres) { return static_cast<int>(std::lround(16.0 * yres / 600.0)); }

int ui_render_text_height(int font) {
    (void)font;
    return ui_render_text_height_for(settings.yres);
}

int ui_render_text_width(int font, const char* str, int len) {
    (void)font;
    // A positive len measures just that many bytes, so str needs a terminating zero only when len
    // is zero or negative.
    std::string_view text = len > 0 ? std::string_view(str, static_cast<size_t>(len)) : std::string_view(str);
    float size = static_cast<float>(ui_render_text_height_for(settings.yres));
    // Rounding up keeps a box sized from this width from being narrower than its text.
    return static_cast<int>(std::ceil(font_length(size, text)));
}

void ui_render_scale_style(ui_style* style, int yres) {
    // Chosen so that 600 pixels of height give the kit's own defaults.
    float s = static_cast<float>(yres) / 600.0f;
    // The cast drops the fraction: at 1080 rows s is 1.8, giving padding 13, spacing 10, title 62,
    // scroll bar 21 and thumb 14. The first three reach 0 at 300 rows, while the last two scale in
    // plain proportion.
    style->padding = static_cast<int>(10.0f * s - 5.0f);
    style->spacing = static_cast<int>(8.0f * s - 4.0f);
    style->title_height = static_cast<int>(48.0f * s - 24.0f);
    style->scrollbar_size = static_cast<int>(12.0f * s);
    style->thumb_size = static_cast<int>(8.0f * s);
}

ui_render_flag_uv ui_render_flag_cell(int icon_id) {
    // Ids below the first flag also land on the unknown flag, so n is never negative below.
    if (icon_id <= UI_RENDER_FLAG_FIRST)
        return {0.0f, UI_RENDER_FLAG_UNKNOWN_V};
    // Id 64 is cell 0. Id 80 gives n = 16, hence column 2, row 1: u = 0.140625, v = 0.046875.
    int n = icon_id - (UI_RENDER_FLAG_FIRST + 1);
    return {static_cast<float>(n % UI_RENDER_FLAG_COLUMNS) * UI_RENDER_FLAG_CELL_U,
            static_cast<float>(n / UI_RENDER_FLAG_COLUMNS) * UI_RENDER_FLAG_CELL_V};
}

void ui_render_reset(ui_context* ctx) {
    // Must come first: it resets the context, which would wipe the callbacks and colours set
    // below.
    ui_init(ctx);
    ctx->text_width = ui_render_text_width;
    ctx->text_height = ui_render_text_height;
    ctx->style.colors[UI_COLOR_PANELBG] = {10, 10, 10, 192};
    ctx->style.colors[UI_COLOR_BUTTONHOVER] = {95, 95, 70, 255};
    ctx->style.colors[UI_COLOR_SCROLLTHUMB] = {128, 128, 128, 255};
}

void ui_render_begin(ui_context* ctx) {
    // Scaled before the frame begins, so its whole layout uses sizes for the current window
    // height, even after a resize.
    ui_render_scale_style(&ctx->style, settings.yres);
    ui_begin(ctx);
}

void ui_render_end(ui_context* ctx, ui_render_images_fn images) {
    ui_end(ctx);
    ui_render_draw(ctx, images, settings.yres);
}

namespace {

void set_color(ui_color c) { glColor4ub(c.r, c.g, c.b, c.a); }

void blend_on() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void draw_icon(const ui_icon_command& cmd, ui_render_images_fn images, int yres) {
    const ui_rect& r = cmd.rect;
    set_color(cmd.color);
    float size = static_cast<float>(r.w < r.h ? r.w : r.h);
    float x = static_cast<float>(r.x);
    // Flips the kit's downward y into the projection's upward y; quads hang down from this edge.
    float top = static_cast<float>(yres - r.y);
    if (cmd.id >= UI_RENDER_FLAG_FIRST) {
        ui_render_flag_uv uv = ui_render_flag_cell(cmd.id);
        // For a 30 x 30 icon the flag is 30 wide and about 20 high, starting about 5 below the
        // top, which centres it vertically.
        texture_draw_sector(texture_get(texture_id::UI_FLAGS), x, top - size * UI_RENDER_FLAG_DROP, size, size * UI_RENDER_FLAG_HEIGHT,
                            uv.u, uv.v, UI_RENDER_FLAG_CELL_U, UI_RENDER_FLAG_CELL_V);
        // texture_draw_sector leaves blending off, and the commands that follow rely on it.
        blend_on();
        return;
    }
    // Starts false so that a callback that leaves it alone gets the full rectangle; true draws a
    // square of the shorter side at the top-left corner.
    bool resize = false;
    const texture* tex = images ? images(cmd.id, &resize) : nullptr;
    if (!tex)
        return;
    glBindTexture(GL_TEXTURE_2D, tex->texture_id);
    glEnable(GL_TEXTURE_2D);
    blend_on();
    if (resize)
        texture_draw_empty(x, top, size, size);
    else
        texture_draw_empty(x, top, static_cast<float>(r.w), static_cast<float>(r.h));
    // Rectangle commands use the same quad helper, so a texture left bound and enabled here would
    // show up in them.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    blend_on();
}

}  // namespace

void ui_render_draw(const ui_context* ctx, ui_render_images_fn images, int yres) {
    float text_size = static_cast<float>(ui_render_text_height_for(yres));
    blend_on();
    glEnable(GL_SCISSOR_TEST);
    // Until the first clip command nothing is clipped, whatever box was left
    // set; rectangles are plain colour whatever texture was left bound.
    glScissor(0, yres - UI_UNCLIPPED, UI_UNCLIPPED, UI_UNCLIPPED);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    int cursor = 0;
    while (const ui_command* cmd = ui_next_command(ctx, &cursor)) {
        switch (cmd->type) {
        case UI_COMMAND_CLIP: {
            const ui_rect& r = cmd->clip.rect;
            // glScissor wants the lower-left corner: with yres 600, a box at y 100 of height 50
            // starts at 450.
            glScissor(r.x, yres - r.y - r.h, r.w, r.h);
            break;
        }
        case UI_COMMAND_RECT: {
            const ui_rect& r = cmd->rect.rect;
            set_color(cmd->rect.color);
            texture_draw_empty(static_cast<float>(r.x), static_cast<float>(yres - r.y), static_cast<float>(r.w),
                               static_cast<float>(r.h));
            break;
        }
        case UI_COMMAND_TEXT: {
            const char* str = reinterpret_cast<const char*>(cmd) + offsetof(ui_text_command, str);
            set_color(cmd->text.color);
            font_render(static_cast<float>(cmd->text.pos.x), static_cast<float>(yres - cmd->text.pos.y), text_size,
                        std::string_view(str));
            blend_on();  // the text drawing leaves blending off
            break;
        }
        case UI_COMMAND_ICON:
            draw_icon(cmd->icon, images, yres);
            break;
        default:
            break;
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
}

// Pass the same callback and height as for drawing, or the value describes another picture.
uint64_t ui_render_signature(const ui_context* ctx, ui_render_images_fn images, int xres, int yres) {
    // FNV-1a over the bytes that decide the picture.
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    mix(&xres, sizeof xres);
    mix(&yres, sizeof yres);
    mix(ctx->command_list, static_cast<size_t>(ctx->command_used));
    // An icon names a texture that may arrive later (a news picture).
    int cursor = 0;
    while (const ui_command* cmd = ui_next_command(ctx, &cursor)) {
        // Flag icons come from one fixed atlas, so the id already hashed with the command list
        // identifies them.
        if (cmd->type != UI_COMMAND_ICON || cmd->icon.id >= UI_RENDER_FLAG_FIRST)
            continue;
        bool resize = false;
        const texture* tex = images ? images(cmd->icon.id, &resize) : nullptr;
        const unsigned id = tex ? tex->texture_id : 0u;
        mix(&id, sizeof id);
        // The flag changes the drawn size even when the texture stays the same.
        mix(&resize, sizeof resize);
    }
    return h;
}
