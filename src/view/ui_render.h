// What the program gives the UI kit and how it turns the kit's output into
// pixels: text metrics from the font module, the kit's style scaled to the
// window height every frame, the frame begin/end around a menu screen's
// render_2D, and the drawing of the command list with OpenGL in the 2D
// projection (x right, y up; the kit's y runs down from the top).
//
// Threads: main thread only (GL, and the font atlases behind the metrics).
// Tunables: the flag-atlas geometry below. Text is measured and drawn with the
// font type currently selected (font_select).
#pragma once

#include <cstdint>

struct ui_context;
struct ui_style;
struct texture;

inline constexpr int UI_RENDER_FLAG_FIRST = 63;          // icon ids from here on are flag cells
inline constexpr int UI_RENDER_FLAG_COLUMNS = 14;        // cells per atlas row
inline constexpr float UI_RENDER_FLAG_CELL_U = 0.0703125f;  // 9/128 of the atlas width
inline constexpr float UI_RENDER_FLAG_CELL_V = 0.046875f;   // 6/128 of the atlas height
inline constexpr float UI_RENDER_FLAG_UNKNOWN_V = 0.9375f;  // the unknown flag (id 63) at (0, this)
inline constexpr float UI_RENDER_FLAG_DROP = 0.167f;     // flag drawn this many sizes below the icon's top
inline constexpr float UI_RENDER_FLAG_HEIGHT = 0.667f;   // flag height in sizes (width is one size)

using ui_render_images_fn = const texture* (*)(int icon_id, bool* resize);  // the screen's ui_images

struct ui_render_flag_uv { float u, v; };

int ui_render_text_height_for(int yres);                  // round(16 x yres / 600), halves away from zero
int ui_render_text_height(int font);                      // kit callback, at settings.yres
int ui_render_text_width(int font, const char* str, int len);  // kit callback: ceil(font_length); len <= 0: whole text
void ui_render_scale_style(ui_style* style, int yres);    // padding, spacing, title, scroll bar and thumb sizes
ui_render_flag_uv ui_render_flag_cell(int icon_id);       // texture origin of a flag icon (id >= 63)
void ui_render_reset(ui_context* ctx);                    // zero, kit defaults, metrics, the program's three colours
void ui_render_begin(ui_context* ctx);                    // style scaled to settings.yres, kit frame begun
void ui_render_end(ui_context* ctx, ui_render_images_fn images);  // kit frame ended, command list drawn
void ui_render_draw(const ui_context* ctx, ui_render_images_fn images, int yres);  // GL: the command list of the last frame
// What ui_render_draw would put on the screen, as one number: the command
// list of the last frame with the textures its icons resolve to now and the
// window size. Equal signatures draw the same pixels (no GL).
uint64_t ui_render_signature(const ui_context* ctx, ui_render_images_fn images, int xres, int yres);
