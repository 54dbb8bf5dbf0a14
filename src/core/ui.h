// The immediate-mode UI kit of the menu screens: one context per screen holds
// the input of the current frame, the identity of the hovered and focused
// control, the layout, the retained state of windows, panels and headers (two
// small pools) and the command list that the frame produces (clip rectangles,
// rectangles, texts, icons, and jumps that put the windows in z-order). The kit
// knows nothing of GL or fonts: text is measured through two callbacks, and the
// command list is turned into pixels elsewhere (ui_render).
//
// A context is plain data: filling it with zeros and calling ui_init gives a
// fresh one (all headers back to their initial state, popups closed, scroll
// positions at the top). Misuse by a screen (unbalanced begin/end, full stacks,
// a full command list) is a programming error: the kit prints its fatal message
// and aborts.
//
// Threads: main thread only; one context is used by one thread.
// Tunables: the sizes below.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int UI_COMMANDLIST_SIZE = 256 * 1024;  // bytes of commands per frame
inline constexpr int UI_ROOTLIST_SIZE = 32;             // windows and popups per frame
inline constexpr int UI_CONTAINERSTACK_SIZE = 32;
inline constexpr int UI_CLIPSTACK_SIZE = 32;
inline constexpr int UI_IDSTACK_SIZE = 32;
inline constexpr int UI_LAYOUTSTACK_SIZE = 16;
inline constexpr int UI_CONTAINERPOOL_SIZE = 48;        // retained windows and panels
inline constexpr int UI_TREENODEPOOL_SIZE = 48;         // retained header states
inline constexpr int UI_MAX_WIDTHS = 16;                // columns of one layout row
inline constexpr int UI_INPUT_TEXT_SIZE = 32;           // typed bytes per frame, with the terminator
inline constexpr int UI_NUMBER_EDIT_SIZE = 128;         // typed edit of a number field or slider
inline constexpr int UI_FORMAT_SIZE = 128;              // formatted value of a slider or number field
inline constexpr int UI_UNCLIPPED = 0x1000000;          // size of the "no clipping" rectangle
inline constexpr int UI_MIN_WINDOW_W = 96;              // resizing stops here
inline constexpr int UI_MIN_WINDOW_H = 64;

// Control options (bit values shared with the screens' option numbers).
inline constexpr int UI_OPT_ALIGNCENTER = 1;
inline constexpr int UI_OPT_ALIGNRIGHT = 2;
inline constexpr int UI_OPT_NOINTERACT = 4;
inline constexpr int UI_OPT_NOFRAME = 8;
inline constexpr int UI_OPT_NORESIZE = 16;
inline constexpr int UI_OPT_NOSCROLL = 32;
inline constexpr int UI_OPT_NOCLOSE = 64;
inline constexpr int UI_OPT_NOTITLE = 128;
inline constexpr int UI_OPT_HOLDFOCUS = 256;
inline constexpr int UI_OPT_AUTOSIZE = 512;
inline constexpr int UI_OPT_POPUP = 1024;
inline constexpr int UI_OPT_CLOSED = 2048;    // a window that does not exist yet is not created
inline constexpr int UI_OPT_EXPANDED = 4096;  // a header that starts open

// Results of a control.
inline constexpr int UI_RES_ACTIVE = 1;  // a window, panel or header is open
inline constexpr int UI_RES_SUBMIT = 2;  // clicked, or Enter in a text box
inline constexpr int UI_RES_CHANGE = 4;  // the value was edited

// Input masks.
inline constexpr int UI_MOUSE_LEFT = 1;
inline constexpr int UI_MOUSE_RIGHT = 2;
inline constexpr int UI_MOUSE_MIDDLE = 4;
inline constexpr int UI_KEY_SHIFT = 1;
inline constexpr int UI_KEY_CTRL = 2;
inline constexpr int UI_KEY_ALT = 4;
inline constexpr int UI_KEY_BACKSPACE = 8;
inline constexpr int UI_KEY_RETURN = 16;

// Icon ids of the kit's own controls; the program adds its own from 16 up.
inline constexpr int UI_ICON_CLOSE = 1;
inline constexpr int UI_ICON_CHECK = 2;
inline constexpr int UI_ICON_COLLAPSED = 3;
inline constexpr int UI_ICON_EXPANDED = 4;

enum ui_color_id : int {
    UI_COLOR_TEXT,
    UI_COLOR_BORDER,
    UI_COLOR_WINDOWBG,
    UI_COLOR_TITLEBG,
    UI_COLOR_TITLETEXT,
    UI_COLOR_PANELBG,
    UI_COLOR_BUTTON,       // the three states of a control follow each other:
    UI_COLOR_BUTTONHOVER,  // normal, hovered, focused
    UI_COLOR_BUTTONFOCUS,
    UI_COLOR_BASE,
    UI_COLOR_BASEHOVER,
    UI_COLOR_BASEFOCUS,
    UI_COLOR_SCROLLBASE,
    UI_COLOR_SCROLLTHUMB,
    UI_COLOR_MAX,
};

enum ui_command_type : int {
    UI_COMMAND_JUMP = 1,
    UI_COMMAND_CLIP,
    UI_COMMAND_RECT,
    UI_COMMAND_TEXT,
    UI_COMMAND_ICON,
};

inline constexpr int UI_CLIP_PART = 1;  // ui_check_clip: partly visible
inline constexpr int UI_CLIP_ALL = 2;   // ui_check_clip: invisible

using ui_id = uint32_t;
using ui_real = float;

struct ui_vec2 { int x, y; };
struct ui_rect { int x, y, w, h; };
struct ui_color { uint8_t r, g, b, a; };

// Commands live back to back in the context's byte buffer; size includes the header.
struct ui_command_header { int type; int size; };
struct ui_jump_command { ui_command_header base; int dst; };  // dst: byte offset of the next command
struct ui_clip_command { ui_command_header base; ui_rect rect; };
struct ui_rect_command { ui_command_header base; ui_rect rect; ui_color color; };
struct ui_text_command { ui_command_header base; int font; ui_vec2 pos; ui_color color; char str[4]; };  // str: zero-terminated, runs on
struct ui_icon_command { ui_command_header base; ui_rect rect; int id; ui_color color; };
union ui_command {
    int type;
    ui_command_header base;
    ui_jump_command jump;
    ui_clip_command clip;
    ui_rect_command rect;
    ui_text_command text;
    ui_icon_command icon;
};

struct ui_style {
    int font;               // handed to the text callbacks and the text commands
    ui_vec2 size;           // default control size (without padding)
    int padding;
    int spacing;
    int indent;             // treenode children
    int title_height;
    int scrollbar_size;
    int thumb_size;
    ui_color colors[UI_COLOR_MAX];
};

struct ui_pool_item { ui_id id; int last_update; };

struct ui_layout {
    ui_rect body;           // the container's body shifted by its scroll
    ui_rect next;           // set by ui_layout_set_next
    ui_vec2 position;       // where the next control goes, relative to body
    ui_vec2 size;           // row height in size.y, default width in size.x
    ui_vec2 max;            // lower-right extent of what was placed (absolute)
    int widths[UI_MAX_WIDTHS];
    int items;
    int item_index;
    int next_row;
    int next_type;          // 0 none, 1 relative, 2 absolute
    int indent;
};

struct ui_container {
    int head;               // byte offset of the window's opening jump; 0 for panels
    int tail;               // byte offset of its closing jump
    ui_rect rect;
    ui_rect body;
    ui_vec2 content_size;
    ui_vec2 scroll;
    int zindex;
    int open;
};

struct ui_context;
using ui_text_width_fn = int (*)(int font, const char* str, int len);  // len <= 0: whole zero-terminated text
using ui_text_height_fn = int (*)(int font);
using ui_draw_frame_fn = void (*)(ui_context* ctx, ui_rect rect, int colorid);

struct ui_context {
    // callbacks
    ui_text_width_fn text_width;
    ui_text_height_fn text_height;
    ui_draw_frame_fn draw_frame;
    // core state
    ui_style style;
    ui_id hover;
    ui_id focus;
    ui_id last_id;
    ui_rect last_rect;
    int last_zindex;
    int updated_focus;
    int frame;
    ui_container* hover_root;
    ui_container* next_hover_root;
    ui_container* scroll_target;
    char number_edit_buf[UI_NUMBER_EDIT_SIZE];
    ui_id number_edit;
    // stacks
    alignas(8) unsigned char command_list[UI_COMMANDLIST_SIZE];
    int command_used;                                  // bytes
    ui_container* root_list[UI_ROOTLIST_SIZE];
    int root_count;
    ui_container* container_stack[UI_CONTAINERSTACK_SIZE];
    int container_count;
    ui_rect clip_stack[UI_CLIPSTACK_SIZE];
    int clip_count;
    ui_id id_stack[UI_IDSTACK_SIZE];
    int id_count;
    ui_layout layout_stack[UI_LAYOUTSTACK_SIZE];
    int layout_count;
    // retained state
    ui_pool_item container_pool[UI_CONTAINERPOOL_SIZE];
    ui_container containers[UI_CONTAINERPOOL_SIZE];
    ui_pool_item treenode_pool[UI_TREENODEPOOL_SIZE];
    // input
    ui_vec2 mouse_pos;
    ui_vec2 last_mouse_pos;
    ui_vec2 mouse_delta;
    ui_vec2 scroll_delta;
    int mouse_down;
    int mouse_pressed;
    int mouse_released;
    int key_down;
    int key_pressed;
    char input_text[UI_INPUT_TEXT_SIZE];
};

// ---- helpers -----------------------------------------------------------------
ui_vec2 ui_vec2_make(int x, int y);
ui_rect ui_rect_make(int x, int y, int w, int h);
ui_color ui_color_make(int r, int g, int b, int a);
ui_rect ui_rect_intersect(ui_rect a, ui_rect b);      // empty (w or h 0) when apart
bool ui_rect_contains(ui_rect r, ui_vec2 p);          // half-open: x <= p.x < x + w

// ---- context and frame ---------------------------------------------------------
void ui_init(ui_context* ctx);                         // zero-fills, default style and frame drawing
void ui_begin(ui_context* ctx);                        // both text callbacks must be set
void ui_end(ui_context* ctx);                          // checks balance, applies scroll, orders windows
void ui_set_focus(ui_context* ctx, ui_id id);
ui_id ui_get_id(ui_context* ctx, const void* data, int size);  // hash of data seeded by the id stack
void ui_push_id(ui_context* ctx, const void* data, int size);
void ui_pop_id(ui_context* ctx);
void ui_push_clip_rect(ui_context* ctx, ui_rect rect); // intersected with the current clip
void ui_pop_clip_rect(ui_context* ctx);
ui_rect ui_get_clip_rect(ui_context* ctx);
int ui_check_clip(ui_context* ctx, ui_rect r);         // 0, UI_CLIP_PART or UI_CLIP_ALL
int ui_text_width(ui_context* ctx, const char* text);   // a whole text in the style's font
int ui_text_height(ui_context* ctx);                    // a line in the style's font
ui_container* ui_get_current_container(ui_context* ctx);
ui_container* ui_get_container(ui_context* ctx, const char* name);  // created on first use
void ui_bring_to_front(ui_context* ctx, ui_container* cnt);

// ---- input (between frames) ------------------------------------------------------
void ui_input_mousemove(ui_context* ctx, int x, int y);
void ui_input_mousedown(ui_context* ctx, int x, int y, int btn);   // btn: UI_MOUSE_ masks
void ui_input_mouseup(ui_context* ctx, int x, int y, int btn);
void ui_input_scroll(ui_context* ctx, int x, int y);               // added up until the frame ends
void ui_input_keydown(ui_context* ctx, int key);                   // UI_KEY_ masks; repeats count as presses
void ui_input_keyup(ui_context* ctx, int key);
void ui_input_text(ui_context* ctx, const char* text);             // what does not fit in 31 bytes is dropped

// ---- command list ----------------------------------------------------------------
ui_command* ui_push_command(ui_context* ctx, int type, int size);
const ui_command* ui_next_command(const ui_context* ctx, int* cursor);  // follows jumps; cursor starts at 0; nullptr at the end
void ui_set_clip(ui_context* ctx, ui_rect rect);
void ui_draw_rect(ui_context* ctx, ui_rect rect, ui_color color);  // clipped here, dropped when invisible
void ui_draw_box(ui_context* ctx, ui_rect rect, ui_color color);   // 1-pixel outline
void ui_draw_text(ui_context* ctx, int font, const char* str, int len, ui_vec2 pos, ui_color color);  // len < 0: whole text
void ui_draw_icon(ui_context* ctx, int id, ui_rect rect, ui_color color);

// ---- layout ----------------------------------------------------------------------
// widths: pixels; 0 the default width; negative: reaches to that far before the
// right edge of the body. height 0: the default height. widths may be nullptr
// (keeps the previous widths).
void ui_layout_row(ui_context* ctx, int items, const int* widths, int height);
void ui_layout_width(ui_context* ctx, int width);                  // of the next controls in a row-less layout
void ui_layout_height(ui_context* ctx, int height);
void ui_layout_begin_column(ui_context* ctx);                      // a sub-layout in the next cell
void ui_layout_end_column(ui_context* ctx);
void ui_layout_set_next(ui_context* ctx, ui_rect r, bool relative);
ui_rect ui_layout_next(ui_context* ctx);
ui_layout* ui_get_layout(ui_context* ctx);

// ---- controls ----------------------------------------------------------------------
void ui_draw_control_frame(ui_context* ctx, ui_id id, ui_rect rect, int colorid, int opt);
void ui_draw_control_text(ui_context* ctx, const char* str, ui_rect rect, int colorid, int opt);
bool ui_mouse_over(ui_context* ctx, ui_rect rect);
void ui_update_control(ui_context* ctx, ui_id id, ui_rect rect, int opt);
bool ui_clicked(ui_context* ctx, ui_id id, ui_rect rect, bool was_focus);  // left released over it after pressing on it

void ui_text(ui_context* ctx, const char* text);                   // wrapped at word boundaries and '\n'
void ui_label(ui_context* ctx, const char* text);
int ui_button_ex(ui_context* ctx, const char* label, int icon, int opt);  // label or icon may be nullptr / 0
int ui_button(ui_context* ctx, const char* label);                // centred
int ui_checkbox(ui_context* ctx, const char* label, int* state);  // label may be nullptr; identity from state's address
int ui_textbox_raw(ui_context* ctx, char* buf, int bufsz, ui_id id, ui_rect r, int opt);
int ui_textbox_ex(ui_context* ctx, char* buf, int bufsz, int opt); // identity from the buffer's address
int ui_textbox(ui_context* ctx, char* buf, int bufsz);
// fmt: the program's own format for the one value, or nullptr for no text.
// typed: when given, the slider moves over positions that stand for another
// value (suggestions): Shift+click types that value instead of the position,
// a finished typing stores the number there and answers UI_RES_SUBMIT (the
// position is left alone), and ui_typing says the field is open.
int ui_slider_ex(ui_context* ctx, ui_real* value, ui_real low, ui_real high, ui_real step, const char* fmt, int opt,
                 ui_real* typed = nullptr);
bool ui_typing(const ui_context* ctx, ui_id id);  // the number field of control `id` is open for typing
int ui_slider(ui_context* ctx, ui_real* value, ui_real low, ui_real high);  // "%.2f", centred
int ui_number_ex(ui_context* ctx, ui_real* value, ui_real step, const char* fmt, int opt);
int ui_number(ui_context* ctx, ui_real* value, ui_real step);      // "%.2f", centred
int ui_header_ex(ui_context* ctx, const char* label, int opt);
int ui_header(ui_context* ctx, const char* label);
int ui_begin_treenode_ex(ui_context* ctx, const char* label, int opt);
int ui_begin_treenode(ui_context* ctx, const char* label);
void ui_end_treenode(ui_context* ctx);                             // only after a treenode that returned ACTIVE
int ui_begin_window_ex(ui_context* ctx, const char* title, ui_rect rect, int opt);
int ui_begin_window(ui_context* ctx, const char* title, ui_rect rect);
void ui_end_window(ui_context* ctx);                               // only after a window that returned ACTIVE
void ui_open_popup(ui_context* ctx, const char* name);             // at the mouse, in front of everything
// bounds (when not empty): a popup opened at the mouse by their edge is moved
// back inside them (the window), so its text is not cut off.
int ui_begin_popup(ui_context* ctx, const char* name, ui_rect bounds = {0, 0, 0, 0});
void ui_end_popup(ui_context* ctx);
void ui_begin_panel_ex(ui_context* ctx, const char* name, int opt);
void ui_begin_panel(ui_context* ctx, const char* name);
void ui_end_panel(ui_context* ctx);
