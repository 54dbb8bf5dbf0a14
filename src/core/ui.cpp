/*
 * Immediate-mode user interface that turns one frame of input and a sequence of calls into a list
 * of drawing commands. Input is fed first, then come ui_begin, the windows, panels and controls,
 * and ui_end; after that ui_next_command walks the result. A typical control hashes an id, takes a
 * rectangle from the current layout, updates hover and focus, and appends commands to the buffer
 * in the context. Positions, scrolling, toggles and focus survive between frames in that context,
 * found again by id. The id, clip, container and layout stacks must be balanced by ui_end, which
 * also links the windows' commands in z-order.
 */
#include "core/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The contexts are zero-filled blocks; nothing in them may need a constructor.
static_assert(std::is_trivially_copyable_v<ui_context>);

// Unlike assert, this does not depend on NDEBUG, so the stack and buffer bounds below are checked
// in each build. The do/while makes it one statement, usable in an if without braces.
#define UI_EXPECT(x)                                                                          \
    do {                                                                                      \
        if (!(x)) {                                                                           \
            fprintf(stderr, "Fatal error: %s:%d: assertion '%s' failed\n", __FILE__, __LINE__, #x); \
            abort();                                                                          \
        }                                                                                     \
    } while (0)

namespace {

// Bottom of the clip stack. It begins at 0,0, so anything at negative coordinates is still cut
// off.
constexpr ui_rect UNCLIPPED_RECT = {0, 0, UI_UNCLIPPED, UI_UNCLIPPED};
constexpr ui_id HASH_INITIAL = 2166136261u;  // FNV-1a offset basis
constexpr int COMMAND_ALIGN = alignof(ui_command);

// Zero means that no rectangle is pending, which is what a freshly zeroed ui_layout holds.
enum { LAYOUT_NEXT_RELATIVE = 1, LAYOUT_NEXT_ABSOLUTE = 2 };

// Continues from the hash already in *h, which is how an id comes to depend on the id of its
// parent. The xor comes before the multiplication, as FNV-1a requires.
void hash_bytes(ui_id* h, const void* data, int size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < size; i++)
        *h = (*h ^ p[i]) * 16777619u;
}

// A negative n shrinks the rectangle: {10, 10, 100, 50} with n = -5 becomes {15, 15, 90, 40}.
// push_container_body uses this for the padding.
ui_rect expand_rect(ui_rect r, int n) { return {r.x - n, r.y - n, r.w + n * 2, r.h + n * 2}; }

int text_width(ui_context* ctx, const char* str, int len) {
    // The callback reads len <= 0 as "the whole text", so an empty piece of a
    // longer text is answered here.
    if (len == 0)
        return 0;
    return ctx->text_width(ctx->style.font, str, len);
}

int text_height(ui_context* ctx) { return ctx->text_height(ctx->style.font); }

void default_draw_frame(ui_context* ctx, ui_rect rect, int colorid) {
    ui_draw_rect(ctx, rect, ctx->style.colors[colorid]);
    if (colorid == UI_COLOR_SCROLLBASE || colorid == UI_COLOR_SCROLLTHUMB || colorid == UI_COLOR_TITLEBG)
        return;
    // The border lies one pixel outside rect, so it does not cover the frame's own area. A border
    // colour with alpha 0 switches it off.
    if (ctx->style.colors[UI_COLOR_BORDER].a)
        ui_draw_box(ctx, expand_rect(rect, 1), ctx->style.colors[UI_COLOR_BORDER]);
}

// The colours are indexed by the UI_COLOR_ constants, so their order must match. The button and
// base colours each come as normal, hovered, focused, because ui_draw_control_frame adds 1 or 2 to
// the first of them.
constexpr ui_style DEFAULT_STYLE = {
    0,         // font
    {68, 10},  // size
    5,         // padding
    4,         // spacing
    24,        // indent
    24,        // title_height
    12,        // scrollbar_size
    8,         // thumb_size
    {
        {230, 230, 230, 255},  // text
        {25, 25, 25, 255},     // border
        {50, 50, 50, 255},     // window background
        {25, 25, 25, 255},     // title background
        {240, 240, 240, 255},  // title text
        {0, 0, 0, 0},          // panel background
        {75, 75, 75, 255},     // button
        {95, 95, 95, 255},     // button hovered
        {115, 115, 115, 255},  // button focused
        {30, 30, 30, 255},     // base
        {35, 35, 35, 255},     // base hovered
        {40, 40, 40, 255},     // base focused
        {43, 43, 43, 255},     // scroll base
        {30, 30, 30, 255},     // scroll thumb
    },
};

// ---- pools -----------------------------------------------------------------------

int pool_get(const ui_pool_item* items, int len, ui_id id) {
    // A linear search; the callers read -1 as "not retained" and decide themselves whether to take
    // a slot.
    for (int i = 0; i < len; i++)
        if (items[i].id == id)
            return i;
    return -1;
}

// Takes the item least recently used.
int pool_init(ui_context* ctx, ui_pool_item* items, int len, ui_id id) {
    int n = -1;
    // Starting from the current frame with a strict comparison protects every item already used in
    // this frame. In frame 7 with stamps 7, 3 and 5 the second item is taken; if all were 7, n
    // would stay -1 and the check below would abort.
    int oldest = ctx->frame;
    for (int i = 0; i < len; i++) {
        if (items[i].last_update < oldest) {
            oldest = items[i].last_update;
            n = i;
        }
    }
    UI_EXPECT(n > -1);
    items[n].id = id;
    items[n].last_update = ctx->frame;
    return n;
}

// An item that is not stamped for some frames grows old and may be handed to another id by
// pool_init.
void pool_update(ui_context* ctx, ui_pool_item* items, int idx) { items[idx].last_update = ctx->frame; }

// ---- layout ----------------------------------------------------------------------

void push_layout(ui_context* ctx, ui_rect body, ui_vec2 scroll) {
    UI_EXPECT(ctx->layout_count < UI_LAYOUTSTACK_SIZE);
    ui_layout* layout = &ctx->layout_stack[ctx->layout_count++];
    *layout = ui_layout{};
    // Scrolling is done by moving the origin: with scroll.y = 30 every item of the layout lands 30
    // pixels higher.
    layout->body = {body.x - scroll.x, body.y - scroll.y, body.w, body.h};
    // Starts far below any real coordinate, so the first item placed sets the extent even when it
    // lies at a negative position.
    layout->max = {-UI_UNCLIPPED, -UI_UNCLIPPED};
    // One column of width 0 and height 0, which ui_layout_next replaces with the style's default
    // size until the caller sets a row.
    int width = 0;
    ui_layout_row(ctx, 1, &width, 0);
}

void pop_layout(ui_context* ctx) {
    UI_EXPECT(ctx->layout_count > 0);
    ctx->layout_count--;
}

// ---- containers --------------------------------------------------------------------

ui_container* get_container_by_id(ui_context* ctx, ui_id id, int opt) {
    int idx = pool_get(ctx->container_pool, UI_CONTAINERPOOL_SIZE, id);
    if (idx >= 0) {
        // A closed container that is asked for with UI_OPT_CLOSED is not stamped, so its slot can
        // be reused while it stays closed.
        if (ctx->containers[idx].open || !(opt & UI_OPT_CLOSED))
            pool_update(ctx, ctx->container_pool, idx);
        return &ctx->containers[idx];
    }
    // With UI_OPT_CLOSED an unknown container is not created. ui_begin_window_ex treats the null
    // as a closed window.
    if (opt & UI_OPT_CLOSED)
        return nullptr;
    // The slot may have belonged to another container, so its rectangle, scroll and open state are
    // wiped before use.
    idx = pool_init(ctx, ctx->container_pool, UI_CONTAINERPOOL_SIZE, id);
    ui_container* cnt = &ctx->containers[idx];
    *cnt = ui_container{};
    cnt->open = 1;
    ui_bring_to_front(ctx, cnt);
    return cnt;
}

void push_container(ui_context* ctx, ui_container* cnt) {
    UI_EXPECT(ctx->container_count < UI_CONTAINERSTACK_SIZE);
    ctx->container_stack[ctx->container_count++] = cnt;
}

void pop_container(ui_context* ctx) {
    ui_container* cnt = ui_get_current_container(ctx);
    ui_layout* layout = ui_get_layout(ctx);
    // Both max and body carry the same scroll shift, so it cancels out and the size does not
    // depend on the scroll position. The scrollbars and the automatic window size read this value
    // in the next frame.
    cnt->content_size.x = layout->max.x - layout->body.x;
    cnt->content_size.y = layout->max.y - layout->body.y;
    ctx->container_count--;
    pop_layout(ctx);
    // Matches the id pushed by ui_begin_window_ex or ui_begin_panel_ex, so those must leave
    // exactly one id for this call.
    ui_pop_id(ctx);
}

// True when the mouse may reach controls of the container being built: the
// window under the mouse is the one that holds it.
bool in_hover_root(ui_context* ctx) {
    // Searches from the innermost container outwards. For a panel inside the hovered window, the
    // panel itself does not match and has head 0, so the loop goes on and finds the window.
    for (int i = ctx->container_count - 1; i >= 0; i--) {
        if (ctx->container_stack[i] == ctx->hover_root)
            return true;
        if (ctx->container_stack[i]->head != 0)
            break;  // a window: the search ends at the innermost one
    }
    return false;
}

// Callers pass 0 when the target is not known yet; end_root_container and ui_end fill it in.
ui_command* push_jump(ui_context* ctx, int dst) {
    ui_command* cmd = ui_push_command(ctx, UI_COMMAND_JUMP, sizeof(ui_jump_command));
    cmd->jump.dst = dst;
    return cmd;
}

// Positions in the buffer are kept as byte offsets from command_list, the form in which jump
// targets, head and tail are stored. command_at is the inverse.
int command_offset(const ui_context* ctx, const ui_command* cmd) {
    return static_cast<int>(reinterpret_cast<const unsigned char*>(cmd) - ctx->command_list);
}

ui_command* command_at(ui_context* ctx, int offset) {
    return reinterpret_cast<ui_command*>(ctx->command_list + offset);
}

void begin_root_container(ui_context* ctx, ui_container* cnt) {
    push_container(ctx, cnt);
    UI_EXPECT(ctx->root_count < UI_ROOTLIST_SIZE);
    ctx->root_list[ctx->root_count++] = cnt;
    // The jump recorded here stands directly before the window's own commands; its target is known
    // only when the window ends.
    cnt->head = command_offset(ctx, push_jump(ctx, 0));
    // The frontmost window under the mouse gets the hover next frame.
    if (ui_rect_contains(cnt->rect, ctx->mouse_pos) &&
        (!ctx->next_hover_root || cnt->zindex > ctx->next_hover_root->zindex))
        ctx->next_hover_root = cnt;
    // Windows are drawn over everything else: whatever clipping was open stays outside.
    UI_EXPECT(ctx->clip_count < UI_CLIPSTACK_SIZE);
    // Pushed directly, because ui_push_clip_rect would intersect it with the clip already open.
    ctx->clip_stack[ctx->clip_count++] = UNCLIPPED_RECT;
}

void end_root_container(ui_context* ctx) {
    ui_container* cnt = ui_get_current_container(ctx);
    // The tail jump closes the window's block. It must come before the head is patched, so that
    // the head's target lies behind the tail too.
    cnt->tail = command_offset(ctx, push_jump(ctx, 0));
    // Met in buffer order, the window's head skips it; the z-ordered walk
    // enters it through the previous window's tail instead (ui_end).
    command_at(ctx, cnt->head)->jump.dst = ctx->command_used;
    ui_pop_clip_rect(ctx);
    pop_container(ctx);
}

void scrollbar_vertical(ui_context* ctx, ui_container* cnt, ui_rect* b, ui_vec2 cs) {
    // cs is the content size with padding and b the visible body, so this is how far the content
    // can move. A bar exists only when it is positive, which also keeps the divisions below away
    // from zero.
    int maxscroll = cs.y - b->h;
    if (maxscroll > 0 && b->h > 0) {
        ui_id id = ui_get_id(ctx, "!scrollbary", 11);
        ui_rect base = *b;
        base.x = b->x + b->w;
        base.w = ctx->style.scrollbar_size;
        ui_update_control(ctx, id, base, 0);
        // A pixel on the track stands for cs.y / base.h pixels of content: with a track of 100 and
        // content of 400, dragging by 10 scrolls by 40. The product is formed in 64 bits so that
        // it cannot overflow int.
        if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT))
            cnt->scroll.y += static_cast<int>(static_cast<long long>(ctx->mouse_delta.y) * cs.y / base.h);
        // Also brings back into range what ui_end added from the wheel without a limit, and a
        // position that became too large because the content shrank.
        cnt->scroll.y = std::clamp(cnt->scroll.y, 0, maxscroll);
        ctx->draw_frame(ctx, base, UI_COLOR_SCROLLBASE);
        ui_rect thumb = base;
        // The thumb takes the visible share of the track: 100 of 400 pixels visible on a track of
        // 100 gives 25. It does not get smaller than thumb_size.
        thumb.h = std::max(ctx->style.thumb_size, static_cast<int>(static_cast<long long>(base.h) * b->h / cs.y));
        // Only base.h - thumb.h pixels are left for travel, so scroll 150 of 300 with a travel of
        // 75 moves the thumb by 37 and the full scroll puts it at the end of the track.
        thumb.y += static_cast<int>(static_cast<long long>(cnt->scroll.y) * (base.h - thumb.h) / maxscroll);
        ctx->draw_frame(ctx, thumb, UI_COLOR_SCROLLTHUMB);
        // An inner panel is built after the body of its window, so it overwrites the target and
        // the innermost scrollable container under the mouse receives the wheel.
        if (ui_mouse_over(ctx, *b))
            ctx->scroll_target = cnt;
    } else {
        // The content fits, so an old offset must not keep it shifted.
        cnt->scroll.y = 0;
    }
}

// The vertical bar with the axes exchanged: it lies below the body, in the strip that scrollbars
// has taken from the height.
void scrollbar_horizontal(ui_context* ctx, ui_container* cnt, ui_rect* b, ui_vec2 cs) {
    int maxscroll = cs.x - b->w;
    if (maxscroll > 0 && b->w > 0) {
        ui_id id = ui_get_id(ctx, "!scrollbarx", 11);
        ui_rect base = *b;
        base.y = b->y + b->h;
        base.h = ctx->style.scrollbar_size;
        ui_update_control(ctx, id, base, 0);
        if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT))
            cnt->scroll.x += static_cast<int>(static_cast<long long>(ctx->mouse_delta.x) * cs.x / base.w);
        cnt->scroll.x = std::clamp(cnt->scroll.x, 0, maxscroll);
        ctx->draw_frame(ctx, base, UI_COLOR_SCROLLBASE);
        ui_rect thumb = base;
        thumb.w = std::max(ctx->style.thumb_size, static_cast<int>(static_cast<long long>(base.w) * b->w / cs.x));
        thumb.x += static_cast<int>(static_cast<long long>(cnt->scroll.x) * (base.w - thumb.w) / maxscroll);
        ctx->draw_frame(ctx, thumb, UI_COLOR_SCROLLTHUMB);
        if (ui_mouse_over(ctx, *b))
            ctx->scroll_target = cnt;
    } else {
        cnt->scroll.x = 0;
    }
}

void scrollbars(ui_context* ctx, ui_container* cnt, ui_rect* body) {
    int sz = ctx->style.scrollbar_size;
    // The content size and cnt->body are those of the previous frame, since this frame's content
    // has not been built yet. Bars therefore appear or vanish one frame after the content changes.
    ui_vec2 cs = cnt->content_size;
    cs.x += ctx->style.padding * 2;
    cs.y += ctx->style.padding * 2;
    // Clips to the body before it is made smaller, so the strips reserved for the bars can still
    // be drawn and reached by the mouse.
    ui_push_clip_rect(ctx, *body);
    // Room for the bars first, so each sees the body the other leaves.
    if (cs.y > cnt->body.h)
        body->w -= sz;
    if (cs.x > cnt->body.w)
        body->h -= sz;
    scrollbar_vertical(ctx, cnt, body, cs);
    scrollbar_horizontal(ctx, cnt, body, cs);
    ui_pop_clip_rect(ctx);
}

void push_container_body(ui_context* ctx, ui_container* cnt, ui_rect body, int opt) {
    if (!(opt & UI_OPT_NOSCROLL))
        scrollbars(ctx, cnt, &body);
    // Must follow scrollbars, which corrects the scroll position and reduces body. The layout gets
    // the padded area, while cnt->body keeps the unpadded one for clipping.
    push_layout(ctx, expand_rect(body, -ctx->style.padding), cnt->scroll);
    cnt->body = body;
}

// ---- number editing -------------------------------------------------------------

// Shift + left click on a slider or number field opens its value for typing;
// Enter or a click elsewhere takes the typed number.
bool number_textbox(ui_context* ctx, ui_real* value, ui_rect r, ui_id id) {
    // Returns true while the text box occupies the rectangle, in which case the caller must not
    // also handle it as a slider or number field.
    if ((ctx->mouse_pressed & UI_MOUSE_LEFT) && (ctx->key_down & UI_KEY_SHIFT) && ctx->hover == id) {
        ctx->number_edit = id;
        snprintf(ctx->number_edit_buf, sizeof ctx->number_edit_buf, "%.3g", static_cast<double>(*value));
    }
    if (ctx->number_edit != id)
        return false;
    // The text box runs under the control's own id. The click that opened it finds that id hovered
    // and gives it focus, so the focus test below does not end the editing in the same frame.
    int res = ui_textbox_raw(ctx, ctx->number_edit_buf, sizeof ctx->number_edit_buf, id, r, 0);
    if ((res & UI_RES_SUBMIT) || ctx->focus != id) {
        // A text that is not a finite number leaves the value as it was.
        char* end = nullptr;
        double typed = strtod(ctx->number_edit_buf, &end);
        // strtod leaves end at the start when it reads no number. Trailing characters are ignored,
        // so "12abc" gives 12.
        if (end != ctx->number_edit_buf && std::isfinite(typed))
            *value = static_cast<ui_real>(typed);
        ctx->number_edit = 0;
        return false;
    }
    return true;
}

int header_common(ui_context* ctx, const char* label, int istreenode, int opt) {
    ui_id id = ui_get_id(ctx, label, static_cast<int>(strlen(label)));
    int idx = pool_get(ctx->treenode_pool, UI_TREENODEPOOL_SIZE, id);
    // A negative width counts from the right edge of the body: with a body 200 wide and x = 0, -1
    // becomes 199.
    int width = -1;
    ui_layout_row(ctx, 1, &width, 0);
    // A retained entry means "toggled from the initial state".
    bool toggled = idx >= 0;
    ui_rect r = ui_layout_next(ctx);
    // Must be read before ui_update_control, which drops the focus in the frame where the button
    // is released; ui_clicked needs to know that it was there.
    bool was_focus = ctx->focus == id;
    ui_update_control(ctx, id, r, 0);
    if (ui_clicked(ctx, id, r, was_focus))
        toggled = !toggled;
    // The pool stores only nodes that differ from their initial state. A node still toggled is
    // stamped, one toggled back frees its slot, and a newly toggled one takes a slot. A toggled
    // node that is not built for a while can lose its state to another id.
    if (idx >= 0) {
        if (toggled)
            pool_update(ctx, ctx->treenode_pool, idx);
        else
            ctx->treenode_pool[idx] = ui_pool_item{};
    } else if (toggled) {
        pool_init(ctx, ctx->treenode_pool, UI_TREENODEPOOL_SIZE, id);
    }
    // With UI_OPT_EXPANDED the initial state is open, so a retained entry means closed; without it
    // the meaning is the reverse.
    bool expanded = (opt & UI_OPT_EXPANDED) ? !toggled : toggled;
    if (istreenode) {
        if (ctx->hover == id)
            ctx->draw_frame(ctx, r, UI_COLOR_BUTTONHOVER);
    } else {
        ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, 0);
    }
    ui_draw_icon(ctx, expanded ? UI_ICON_EXPANDED : UI_ICON_COLLAPSED, {r.x, r.y, r.h, r.h},
                 ctx->style.colors[UI_COLOR_TEXT]);
    // The icon takes a square of side r.h. The text area begins one padding inside it because
    // ui_draw_control_text adds the padding again.
    r.x += r.h - ctx->style.padding;
    r.w -= r.h - ctx->style.padding;
    ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, 0);
    return expanded ? UI_RES_ACTIVE : 0;
}

}  // namespace

// ---- helpers -------------------------------------------------------------------

ui_vec2 ui_vec2_make(int x, int y) { return {x, y}; }
ui_rect ui_rect_make(int x, int y, int w, int h) { return {x, y, w, h}; }
// The casts keep the low eight bits and do not saturate: 256 becomes 0 and -1 becomes 255.
ui_color ui_color_make(int r, int g, int b, int a) {
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
}

// Rectangles that do not meet give a size of 0, not a negative one: {0, 0, 10, 10} and {20, 0, 5,
// 5} have x1 = 20 and x2 = 10, so w is 0.
ui_rect ui_rect_intersect(ui_rect a, ui_rect b) {
    int x1 = std::max(a.x, b.x);
    int y1 = std::max(a.y, b.y);
    int x2 = std::min(a.x + a.w, b.x + b.w);
    int y2 = std::min(a.y + a.h, b.y + b.h);
    return {x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1)};
}

// The right and bottom edges do not belong to the rectangle, so neighbours never both contain a
// pixel, and an empty rectangle contains none.
bool ui_rect_contains(ui_rect r, ui_vec2 p) {
    return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;
}

// ---- context and frame ---------------------------------------------------------

int ui_text_width(ui_context* ctx, const char* text) { return text_width(ctx, text, static_cast<int>(std::strlen(text))); }

int ui_text_height(ui_context* ctx) { return text_height(ctx); }

// Clears the whole context, so the text_width and text_height callbacks must be set after this
// call and before the first ui_begin.
void ui_init(ui_context* ctx) {
    memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->draw_frame = default_draw_frame;
    ctx->style = DEFAULT_STYLE;
}

void ui_begin(ui_context* ctx) {
    UI_EXPECT(ctx->text_width && ctx->text_height);
    // The buffer is reused from its start, so command pointers obtained in the previous frame are
    // no longer valid.
    ctx->command_used = 0;
    ctx->root_count = 0;
    ctx->scroll_target = nullptr;
    // Which window is frontmost under the mouse is known only once all have been built, so this
    // frame works with the answer collected during the last one.
    ctx->hover_root = ctx->next_hover_root;
    ctx->next_hover_root = nullptr;
    // ui_end stores the last position, so mouse input has to arrive before ui_begin to count in
    // this frame's drags.
    ctx->mouse_delta = {ctx->mouse_pos.x - ctx->last_mouse_pos.x, ctx->mouse_pos.y - ctx->last_mouse_pos.y};
    // The first frame is number 1, which makes the zeroed pool slots older than the current frame
    // and so available to pool_init.
    ctx->frame++;
    // The walk starts here and is sent to the backmost window by ui_end; roots'
    // heads are never at offset 0, which marks panels.
    push_jump(ctx, 0);
}

void ui_end(ui_context* ctx) {
    // A begin call without its end call leaves one of these counts above zero and aborts here.
    UI_EXPECT(ctx->container_count == 0);
    UI_EXPECT(ctx->clip_count == 0);
    UI_EXPECT(ctx->id_count == 0);
    UI_EXPECT(ctx->layout_count == 0);

    // Added without a limit; the container's scrollbar code clamps it in the next frame before the
    // layout uses it.
    if (ctx->scroll_target) {
        ctx->scroll_target->scroll.x += ctx->scroll_delta.x;
        ctx->scroll_target->scroll.y += ctx->scroll_delta.y;
    }
    // ui_update_control sets the flag for the focused control. If that control was not built in
    // this frame, the focus is given up, so it cannot stay with something that has disappeared.
    if (!ctx->updated_focus)
        ctx->focus = 0;
    ctx->updated_focus = 0;

    // A click raises the window under the mouse.
    if (ctx->mouse_pressed && ctx->next_hover_root && ctx->next_hover_root->zindex < ctx->last_zindex &&
        ctx->next_hover_root->zindex >= 0)
        ui_bring_to_front(ctx, ctx->next_hover_root);

    // These describe events of one frame only. key_down and mouse_down are states and stay until
    // the matching release arrives.
    ctx->key_pressed = 0;
    ctx->input_text[0] = '\0';
    ctx->mouse_pressed = 0;
    ctx->mouse_released = 0;
    ctx->scroll_delta = {0, 0};
    ctx->last_mouse_pos = ctx->mouse_pos;

    // Chain the windows back to front: start -> w0 ... w0 tail -> w1 ... last
    // tail -> the commands after the start jump, where each head skips its
    // window, so commands placed outside any window come last.
    std::stable_sort(ctx->root_list, ctx->root_list + ctx->root_count,
                     [](const ui_container* a, const ui_container* b) { return a->zindex < b->zindex; });
    int after_start = static_cast<int>(sizeof(ui_jump_command));
    ui_command* start = command_at(ctx, 0);
    // With no window at all, the walk simply continues with the command after the start jump.
    start->jump.dst = after_start;
    for (int i = 0; i < ctx->root_count; i++) {
        ui_container* cnt = ctx->root_list[i];
        // Enters behind the head jump; entering at the head itself would skip the window.
        int body = cnt->head + static_cast<int>(sizeof(ui_jump_command));
        if (i == 0)
            start->jump.dst = body;
        else
            command_at(ctx, ctx->root_list[i - 1]->tail)->jump.dst = body;
        if (i == ctx->root_count - 1)
            command_at(ctx, cnt->tail)->jump.dst = after_start;
    }
}

// Setting the flag keeps ui_end from clearing the focus just given. An id of 0 takes the focus
// away.
void ui_set_focus(ui_context* ctx, ui_id id) {
    ctx->focus = id;
    ctx->updated_focus = 1;
}

ui_id ui_get_id(ui_context* ctx, const void* data, int size) {
    // The enclosing id is the seed, so the same label in two windows yields two ids. Within one
    // scope equal labels give equal ids, and the caller has to separate them with ui_push_id.
    ui_id h = ctx->id_count > 0 ? ctx->id_stack[ctx->id_count - 1] : HASH_INITIAL;
    hash_bytes(&h, data, size);
    ctx->last_id = h;
    return h;
}

void ui_push_id(ui_context* ctx, const void* data, int size) {
    ui_id id = ui_get_id(ctx, data, size);
    UI_EXPECT(ctx->id_count < UI_IDSTACK_SIZE);
    ctx->id_stack[ctx->id_count++] = id;
}

void ui_pop_id(ui_context* ctx) {
    UI_EXPECT(ctx->id_count > 0);
    ctx->id_count--;
}

void ui_push_clip_rect(ui_context* ctx, ui_rect rect) {
    ui_rect last = ui_get_clip_rect(ctx);
    UI_EXPECT(ctx->clip_count < UI_CLIPSTACK_SIZE);
    // Stored as an intersection, so a nested clip can only narrow the area, and popping it brings
    // back the outer one unchanged.
    ctx->clip_stack[ctx->clip_count++] = ui_rect_intersect(rect, last);
}

void ui_pop_clip_rect(ui_context* ctx) {
    UI_EXPECT(ctx->clip_count > 0);
    ctx->clip_count--;
}

ui_rect ui_get_clip_rect(ui_context* ctx) {
    return ctx->clip_count > 0 ? ctx->clip_stack[ctx->clip_count - 1] : UNCLIPPED_RECT;
}

int ui_check_clip(ui_context* ctx, ui_rect r) {
    ui_rect cr = ui_get_clip_rect(ctx);
    // A rectangle that only touches the edge is not counted as hidden but as partly clipped, which
    // costs extra clip commands and draws nothing wrong.
    if (r.x > cr.x + cr.w || r.x + r.w < cr.x || r.y > cr.y + cr.h || r.y + r.h < cr.y)
        return UI_CLIP_ALL;
    if (r.x >= cr.x && r.x + r.w <= cr.x + cr.w && r.y >= cr.y && r.y + r.h <= cr.y + cr.h)
        return 0;
    return UI_CLIP_PART;
}

ui_container* ui_get_current_container(ui_context* ctx) {
    UI_EXPECT(ctx->container_count > 0);
    return ctx->container_stack[ctx->container_count - 1];
}

ui_container* ui_get_container(ui_context* ctx, const char* name) {
    // The name is hashed within the current id scope, so the call must be made in the same scope
    // as the matching begin call. Being called without UI_OPT_CLOSED, the lookup creates an
    // unknown container, opens it and brings it to the front.
    ui_id id = ui_get_id(ctx, name, static_cast<int>(strlen(name)));
    return get_container_by_id(ctx, id, 0);
}

// The counter only grows, so the raised container lies above every one raised before it.
void ui_bring_to_front(ui_context* ctx, ui_container* cnt) { cnt->zindex = ++ctx->last_zindex; }

// ---- input -------------------------------------------------------------------------

void ui_input_mousemove(ui_context* ctx, int x, int y) { ctx->mouse_pos = {x, y}; }

void ui_input_mousedown(ui_context* ctx, int x, int y, int btn) {
    // The position is updated first, so that the press is judged at the place where it happened.
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down |= btn;
    ctx->mouse_pressed |= btn;
}

void ui_input_mouseup(ui_context* ctx, int x, int y, int btn) {
    ui_input_mousemove(ctx, x, y);
    ctx->mouse_down &= ~btn;
    ctx->mouse_released |= btn;
}

void ui_input_scroll(ui_context* ctx, int x, int y) {
    // Saturating: a flood of wheel events must not wrap around.
    auto add = [](int a, int b) {
        // The sum is formed in 64 bits, because it could overflow int before the clamp sees it.
        long long s = static_cast<long long>(a) + b;
        return static_cast<int>(std::clamp<long long>(s, -UI_UNCLIPPED, UI_UNCLIPPED));
    };
    ctx->scroll_delta.x = add(ctx->scroll_delta.x, x);
    ctx->scroll_delta.y = add(ctx->scroll_delta.y, y);
}

void ui_input_keydown(ui_context* ctx, int key) {
    ctx->key_pressed |= key;
    ctx->key_down |= key;
}

void ui_input_keyup(ui_context* ctx, int key) { ctx->key_down &= ~key; }

void ui_input_text(ui_context* ctx, const char* text) {
    size_t len = strnlen(ctx->input_text, UI_INPUT_TEXT_SIZE - 1);
    // Text collects until ui_end, and what does not fit is dropped. With a 32-byte buffer already
    // holding 30 bytes there is room for 1, as one byte is kept for the terminator.
    size_t room = UI_INPUT_TEXT_SIZE - 1 - len;
    size_t n = strnlen(text, room);
    memcpy(ctx->input_text + len, text, n);
    ctx->input_text[len + n] = '\0';
}

// ---- command list ------------------------------------------------------------------

ui_command* ui_push_command(ui_context* ctx, int type, int size) {
    // Rounded up so that the next command starts aligned: with an alignment of 8, 21 bytes become
    // 24. The walk advances by this stored size.
    size = (size + COMMAND_ALIGN - 1) / COMMAND_ALIGN * COMMAND_ALIGN;
    UI_EXPECT(size >= static_cast<int>(sizeof(ui_command_header)));
    // A full buffer ends the program; commands are not dropped.
    UI_EXPECT(ctx->command_used + size <= UI_COMMANDLIST_SIZE);
    ui_command* cmd = command_at(ctx, ctx->command_used);
    cmd->base.type = type;
    cmd->base.size = size;
    ctx->command_used += size;
    // Only the header has been filled in. The rest still holds bytes of an earlier frame, so the
    // caller must set each field the renderer reads.
    return cmd;
}

const ui_command* ui_next_command(const ui_context* ctx, int* cursor) {
    // The caller starts with a cursor of 0 and repeats until null. This is valid only after
    // ui_end: until then the start jump at offset 0 points to itself and the loop would not
    // finish.
    while (*cursor < ctx->command_used) {
        const ui_command* cmd = reinterpret_cast<const ui_command*>(ctx->command_list + *cursor);
        if (cmd->type == UI_COMMAND_JUMP) {
            *cursor = cmd->jump.dst;
            continue;
        }
        *cursor += cmd->base.size;
        return cmd;
    }
    return nullptr;
}

void ui_set_clip(ui_context* ctx, ui_rect rect) {
    ui_command* cmd = ui_push_command(ctx, UI_COMMAND_CLIP, sizeof(ui_clip_command));
    cmd->clip.rect = rect;
}

void ui_draw_rect(ui_context* ctx, ui_rect rect, ui_color color) {
    // A rectangle can be cut by arithmetic, so unlike text and icons it needs no clip commands
    // around it.
    rect = ui_rect_intersect(rect, ui_get_clip_rect(ctx));
    if (rect.w > 0 && rect.h > 0) {
        ui_command* cmd = ui_push_command(ctx, UI_COMMAND_RECT, sizeof(ui_rect_command));
        cmd->rect.rect = rect;
        cmd->rect.color = color;
    }
}

void ui_draw_box(ui_context* ctx, ui_rect rect, ui_color color) {
    // The top and bottom lines leave out the corner pixels, which the side lines draw; a
    // translucent colour is thus not blended twice there.
    ui_draw_rect(ctx, {rect.x + 1, rect.y, rect.w - 2, 1}, color);
    ui_draw_rect(ctx, {rect.x + 1, rect.y + rect.h - 1, rect.w - 2, 1}, color);
    ui_draw_rect(ctx, {rect.x, rect.y, 1, rect.h}, color);
    ui_draw_rect(ctx, {rect.x + rect.w - 1, rect.y, 1, rect.h}, color);
}

void ui_draw_text(ui_context* ctx, int font, const char* str, int len, ui_vec2 pos, ui_color color) {
    if (len < 0)
        len = static_cast<int>(strlen(str));
    ui_rect rect = {pos.x, pos.y, text_width(ctx, str, len), text_height(ctx)};
    int clipped = ui_check_clip(ctx, rect);
    if (clipped == UI_CLIP_ALL)
        return;
    if (clipped == UI_CLIP_PART)
        ui_set_clip(ctx, ui_get_clip_rect(ctx));
    // Room for the characters and the terminator, but at least the declared structure, so that
    // each field lies inside the command even for a short text.
    int size = static_cast<int>(offsetof(ui_text_command, str)) + len + 1;
    ui_command* cmd = ui_push_command(ctx, UI_COMMAND_TEXT, std::max(size, static_cast<int>(sizeof(ui_text_command))));
    // The text runs on past the declared array, inside the command's own size.
    char* dst = reinterpret_cast<char*>(cmd) + offsetof(ui_text_command, str);
    // The text is copied, so the caller's buffer may go away at once; ui_slider_ex and
    // ui_number_ex pass local ones.
    memcpy(dst, str, static_cast<size_t>(len));
    dst[len] = '\0';
    cmd->text.pos = pos;
    cmd->text.color = color;
    cmd->text.font = font;
    if (clipped)
        ui_set_clip(ctx, UNCLIPPED_RECT);
}

void ui_draw_icon(ui_context* ctx, int id, ui_rect rect, ui_color color) {
    // Handled like text: a hidden icon is dropped, and a partly visible one is drawn between a
    // clip command and the one that lifts the clip again, so the clip does not affect later
    // commands.
    int clipped = ui_check_clip(ctx, rect);
    if (clipped == UI_CLIP_ALL)
        return;
    if (clipped == UI_CLIP_PART)
        ui_set_clip(ctx, ui_get_clip_rect(ctx));
    ui_command* cmd = ui_push_command(ctx, UI_COMMAND_ICON, sizeof(ui_icon_command));
    cmd->icon.id = id;
    cmd->icon.rect = rect;
    cmd->icon.color = color;
    if (clipped)
        ui_set_clip(ctx, UNCLIPPED_RECT);
}

// ---- layout -------------------------------------------------------------------------

void ui_layout_row(ui_context* ctx, int items, const int* widths, int height) {
    ui_layout* layout = ui_get_layout(ctx);
    // Null widths keep those of the previous row, which ui_layout_next uses to start another row
    // of the same shape.
    if (widths) {
        UI_EXPECT(items >= 0 && items <= UI_MAX_WIDTHS);
        memcpy(layout->widths, widths, static_cast<size_t>(items) * sizeof widths[0]);
    }
    layout->items = items;
    // Positions are relative to the body. next_row already lies below the tallest item so far, so
    // rows of uneven height do not overlap.
    layout->position = {layout->indent, layout->next_row};
    layout->size.y = height;
    layout->item_index = 0;
}

// Takes effect only in rows set up with 0 items; otherwise ui_layout_next reads the widths array.
void ui_layout_width(ui_context* ctx, int width) { ui_get_layout(ctx)->size.x = width; }

void ui_layout_height(ui_context* ctx, int height) { ui_get_layout(ctx)->size.y = height; }

// The next cell of the parent becomes the body of the new layout, so the column must be opened
// after the parent's row is set.
void ui_layout_begin_column(ui_context* ctx) { push_layout(ctx, ui_layout_next(ctx), {0, 0}); }

void ui_layout_end_column(ui_context* ctx) {
    // b still points at the popped stack entry. That is valid because nothing is pushed before its
    // last use below.
    ui_layout* b = ui_get_layout(ctx);
    pop_layout(ctx);
    // The parent continues after the column's lowest and rightmost point.
    ui_layout* a = ui_get_layout(ctx);
    a->position.x = std::max(a->position.x, b->position.x + b->body.x - a->body.x);
    // The column counts from its own body and must be shifted: next_row 60 in a column at y = 40
    // is 90 for a parent whose body starts at y = 10. The max values are absolute and need no
    // shift.
    a->next_row = std::max(a->next_row, b->next_row + b->body.y - a->body.y);
    a->max.x = std::max(a->max.x, b->max.x);
    a->max.y = std::max(a->max.y, b->max.y);
}

void ui_layout_set_next(ui_context* ctx, ui_rect r, bool relative) {
    ui_layout* layout = ui_get_layout(ctx);
    layout->next = r;
    // Applies to one ui_layout_next call. A relative rectangle is offset by the body and counts in
    // the layout; an absolute one is returned as given.
    layout->next_type = relative ? LAYOUT_NEXT_RELATIVE : LAYOUT_NEXT_ABSOLUTE;
}

ui_rect ui_layout_next(ui_context* ctx) {
    ui_layout* layout = ui_get_layout(ctx);
    const ui_style& style = ctx->style;
    ui_rect res;
    if (layout->next_type) {
        int type = layout->next_type;
        layout->next_type = 0;
        res = layout->next;
        // Leaves before the bookkeeping, so an absolute item neither moves the row nor adds to the
        // content size.
        if (type == LAYOUT_NEXT_ABSOLUTE) {
            ctx->last_rect = res;
            return res;
        }
    } else {
        // The row is full, so another one of the same shape begins. With 0 items this holds only
        // for the first item, so such a row goes on to the right without wrapping.
        if (layout->item_index == layout->items)
            ui_layout_row(ctx, layout->items, nullptr, layout->size.y);
        res.x = layout->position.x;
        res.y = layout->position.y;
        res.w = layout->items > 0 ? layout->widths[layout->item_index] : layout->size.x;
        res.h = layout->size.y;
        // Zero asks for the default: with the default style 68 + 2 * 5 = 78 wide and 10 + 2 * 5 =
        // 20 high.
        if (res.w == 0)
            res.w = style.size.x + style.padding * 2;
        if (res.h == 0)
            res.h = style.size.y + style.padding * 2;
        // A negative size is measured from the far edge of the body: with a body 200 wide, x = 60
        // and a width of -1 the item is 139 wide and ends at 199.
        if (res.w < 0)
            res.w += layout->body.w - res.x;
        if (res.h < 0)
            res.h += layout->body.h - res.y;
        layout->item_index++;
    }
    layout->position.x += res.w + style.spacing;
    layout->next_row = std::max(layout->next_row, res.y + res.h + style.spacing);
    // Only now turned into screen coordinates; the position and next_row above must stay relative
    // to the body.
    res.x += layout->body.x;
    res.y += layout->body.y;
    layout->max.x = std::max(layout->max.x, res.x + res.w);
    layout->max.y = std::max(layout->max.y, res.y + res.h);
    ctx->last_rect = res;
    return res;
}

ui_layout* ui_get_layout(ui_context* ctx) {
    UI_EXPECT(ctx->layout_count > 0);
    return &ctx->layout_stack[ctx->layout_count - 1];
}

// ---- controls ------------------------------------------------------------------------

void ui_draw_control_frame(ui_context* ctx, ui_id id, ui_rect rect, int colorid, int opt) {
    if (opt & UI_OPT_NOFRAME)
        return;
    // Relies on the hovered and focused colours following directly after colorid. Focus wins over
    // hover.
    colorid += ctx->focus == id ? 2 : ctx->hover == id ? 1 : 0;
    ctx->draw_frame(ctx, rect, colorid);
}

void ui_draw_control_text(ui_context* ctx, const char* str, ui_rect rect, int colorid, int opt) {
    int tw = text_width(ctx, str, static_cast<int>(strlen(str)));
    // Text larger than the rectangle is cut at its edges. Centred text loses both ends: 100 pixels
    // in a width of 60 start 20 pixels left of it.
    ui_push_clip_rect(ctx, rect);
    ui_vec2 pos;
    pos.y = rect.y + (rect.h - text_height(ctx)) / 2;
    if (opt & UI_OPT_ALIGNCENTER)
        pos.x = rect.x + (rect.w - tw) / 2;
    else if (opt & UI_OPT_ALIGNRIGHT)
        pos.x = rect.x + rect.w - tw - ctx->style.padding;
    else
        pos.x = rect.x + ctx->style.padding;
    ui_draw_text(ctx, ctx->style.font, str, -1, pos, ctx->style.colors[colorid]);
    ui_pop_clip_rect(ctx);
}

bool ui_mouse_over(ui_context* ctx, ui_rect rect) {
    return ui_rect_contains(rect, ctx->mouse_pos) && ui_rect_contains(ui_get_clip_rect(ctx), ctx->mouse_pos) &&
           in_hover_root(ctx);
}

void ui_update_control(ui_context* ctx, ui_id id, ui_rect rect, int opt) {
    bool mouseover = ui_mouse_over(ctx, rect);
    // Done before the UI_OPT_NOINTERACT exit, so a focused control that is switched to passive is
    // still seen as present by ui_end.
    if (ctx->focus == id)
        ctx->updated_focus = 1;
    if (opt & UI_OPT_NOINTERACT)
        return;
    // Hover changes only while no button is held, so dragging a slider across other controls does
    // not light them up or hand them the press.
    if (mouseover && !ctx->mouse_down)
        ctx->hover = id;
    // Focus ends with a press elsewhere or when the button is up; UI_OPT_HOLDFOCUS, used by text
    // boxes, removes the second case.
    if (ctx->focus == id) {
        if (ctx->mouse_pressed && !mouseover)
            ui_set_focus(ctx, 0);
        if (!ctx->mouse_down && !(opt & UI_OPT_HOLDFOCUS))
            ui_set_focus(ctx, 0);
    }
    // Has to follow the block above: when a press and release arrive together, focus is first
    // dropped and then given here, so it is still set when ui_clicked asks.
    if (ctx->hover == id) {
        if (ctx->mouse_pressed)
            ui_set_focus(ctx, id);
        else if (!mouseover)
            ctx->hover = 0;
    }
}

bool ui_clicked(ui_context* ctx, ui_id id, ui_rect rect, bool was_focus) {
    // A press and its release may arrive in one frame; then the press has just
    // given the control focus.
    return (ctx->mouse_released & UI_MOUSE_LEFT) && (was_focus || ctx->focus == id) && ui_mouse_over(ctx, rect);
}

void ui_text(ui_context* ctx, const char* text) {
    ui_color color = ctx->style.colors[UI_COLOR_TEXT];
    // A column makes the wrapped lines count as one item of the surrounding row, whatever their
    // number.
    ui_layout_begin_column(ctx);
    int width = -1;
    ui_layout_row(ctx, 1, &width, text_height(ctx));
    const char* p = text;
    for (;;) {
        ui_rect r = ui_layout_next(ctx);
        const char* start = p;
        const char* end = p;  // end of what fits on this line
        int w = 0;
        // Words are added while they fit; a word wider than the line goes alone.
        while (*p && *p != '\n') {
            const char* word = p;
            while (*p && *p != ' ' && *p != '\n')
                p++;
            int ww = text_width(ctx, word, static_cast<int>(p - word));
            // With 10 pixels per character and a line of 80, "hello big world" stops before "big",
            // since 60 + 30 > 80. p returns to that word and the next line starts with it. The end
            // != start test accepts the first word at any width, without which the loop would not
            // advance.
            if (w + ww > r.w && end != start) {
                p = word;
                break;
            }
            w += ww;
            // Set before the space is skipped, so a space at the break is not drawn, although w
            // includes it for the words that follow.
            end = p;
            if (*p == ' ') {
                w += text_width(ctx, p, 1);
                p++;
            }
        }
        // An empty line draws nothing but has already taken its rectangle, so "a\n\nb" occupies
        // three lines.
        if (end != start)
            ui_draw_text(ctx, ctx->style.font, start, static_cast<int>(end - start), {r.x, r.y}, color);
        if (!*p)
            break;
        if (*p == '\n')
            p++;
    }
    ui_layout_end_column(ctx);
}

void ui_label(ui_context* ctx, const char* text) {
    ui_draw_control_text(ctx, text, ui_layout_next(ctx), UI_COLOR_TEXT, 0);
}

int ui_button_ex(ui_context* ctx, const char* label, int icon, int opt) {
    int res = 0;
    // Without a label the icon number serves as the id, so two buttons with the same icon need
    // different id scopes.
    ui_id id = label ? ui_get_id(ctx, label, static_cast<int>(strlen(label))) : ui_get_id(ctx, &icon, sizeof icon);
    ui_rect r = ui_layout_next(ctx);
    bool was_focus = ctx->focus == id;
    ui_update_control(ctx, id, r, opt);
    if (!(opt & UI_OPT_NOINTERACT) && ui_clicked(ctx, id, r, was_focus))
        res |= UI_RES_SUBMIT;
    ui_draw_control_frame(ctx, id, r, UI_COLOR_BUTTON, opt);
    if (label)
        ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, opt);
    if (icon)
        ui_draw_icon(ctx, icon, r, ctx->style.colors[UI_COLOR_TEXT]);
    return res;
}

int ui_button(ui_context* ctx, const char* label) { return ui_button_ex(ctx, label, 0, UI_OPT_ALIGNCENTER); }

int ui_checkbox(ui_context* ctx, const char* label, int* state) {
    int res = 0;
    // Hashes the pointer itself, not the state. The control is recognised again only while the
    // variable stays at the same address.
    ui_id id = ui_get_id(ctx, &state, sizeof state);
    ui_rect r = ui_layout_next(ctx);
    ui_rect box = {r.x, r.y, r.h, r.h};
    bool was_focus = ctx->focus == id;
    ui_update_control(ctx, id, r, 0);
    if (ui_clicked(ctx, id, r, was_focus)) {
        res |= UI_RES_CHANGE;
        *state = !*state;
    }
    ui_draw_control_frame(ctx, id, box, UI_COLOR_BASE, 0);
    if (*state)
        ui_draw_icon(ctx, UI_ICON_CHECK, box, ctx->style.colors[UI_COLOR_TEXT]);
    // The label starts after the square box, while the whole row including the label was tested
    // for the click.
    r = {r.x + box.w, r.y, r.w - box.w, r.h};
    if (label)
        ui_draw_control_text(ctx, label, r, UI_COLOR_TEXT, 0);
    return res;
}

int ui_textbox_raw(ui_context* ctx, char* buf, int bufsz, ui_id id, ui_rect r, int opt) {
    int res = 0;
    // UI_OPT_HOLDFOCUS keeps the box focused after the mouse button is released, until Enter or a
    // press elsewhere.
    ui_update_control(ctx, id, r, opt | UI_OPT_HOLDFOCUS);
    if (ctx->focus == id && bufsz > 0) {
        // The search stops at bufsz - 1 and the terminator is written there if none was found, so
        // the string functions below stay inside the buffer.
        int len = static_cast<int>(strnlen(buf, static_cast<size_t>(bufsz - 1)));
        buf[len] = '\0';
        // Input beyond the free space is dropped: with bufsz = 8 and 5 characters present, n is at
        // most 2.
        int n = std::min(bufsz - len - 1, static_cast<int>(strlen(ctx->input_text)));
        if (n > 0) {
            memcpy(buf + len, ctx->input_text, static_cast<size_t>(n));
            len += n;
            buf[len] = '\0';
            res |= UI_RES_CHANGE;
        }
        if ((ctx->key_pressed & UI_KEY_BACKSPACE) && len > 0) {
            // One character: a multi-byte UTF-8 sequence goes as a whole.
            do
                len--;
            while (len > 0 && (static_cast<unsigned char>(buf[len]) & 0xC0) == 0x80);
            buf[len] = '\0';
            res |= UI_RES_CHANGE;
        }
        if (ctx->key_pressed & UI_KEY_RETURN) {
            // Giving up focus here, before the drawing, already shows the box without its caret in
            // this frame.
            ui_set_focus(ctx, 0);
            res |= UI_RES_SUBMIT;
        }
    }
    ui_draw_control_frame(ctx, id, r, UI_COLOR_BASE, opt);
    if (ctx->focus == id && bufsz > 0) {
        // The end of the text, where the caret is, stays in view.
        ui_color color = ctx->style.colors[UI_COLOR_TEXT];
        int textw = text_width(ctx, buf, static_cast<int>(strlen(buf)));
        int texth = text_height(ctx);
        // Short text starts at the padding. In a box 100 wide with padding 5, text of 200 gives
        // ofx = -106, so it is shifted left and the caret stands at 94, just inside the right
        // padding.
        int ofx = r.w - ctx->style.padding - textw - 1;
        int textx = r.x + std::min(ofx, ctx->style.padding);
        int texty = r.y + (r.h - texth) / 2;
        ui_push_clip_rect(ctx, r);
        ui_draw_text(ctx, ctx->style.font, buf, -1, {textx, texty}, color);
        ui_draw_rect(ctx, {textx + textw, texty, 1, texth}, color);
        ui_pop_clip_rect(ctx);
    } else if (bufsz > 0) {
        ui_draw_control_text(ctx, buf, r, UI_COLOR_TEXT, opt);
    }
    return res;
}

int ui_textbox_ex(ui_context* ctx, char* buf, int bufsz, int opt) {
    // As with the checkbox, the id comes from the buffer's address, so a text kept in a buffer
    // that moves would lose its focus.
    ui_id id = ui_get_id(ctx, &buf, sizeof buf);
    ui_rect r = ui_layout_next(ctx);
    return ui_textbox_raw(ctx, buf, bufsz, id, r, opt);
}

int ui_textbox(ui_context* ctx, char* buf, int bufsz) { return ui_textbox_ex(ctx, buf, bufsz, 0); }

// If typed is given, a typed number goes there and *value is left alone; the frame in which typing
// ends returns UI_RES_SUBMIT. Text that is no number leaves *typed as the caller set it. Without
// typed, the number passes through the range check into *value.
int ui_slider_ex(ui_context* ctx, ui_real* value, ui_real low, ui_real high, ui_real step, const char* fmt, int opt,
                 ui_real* typed) {
    int res = 0;
    ui_real last = *value;
    ui_real v = last;
    ui_id id = ui_get_id(ctx, &value, sizeof value);
    ui_rect base = ui_layout_next(ctx);
    // Read before number_textbox, which clears number_edit when the typing ends.
    const bool was_typing = ctx->number_edit == id;
    if (number_textbox(ctx, typed ? typed : &v, base, id)) {
        if (!typed)
            *value = v;
        return res;
    }
    if (typed && was_typing)
        return UI_RES_SUBMIT;  // the typed value is the caller's; the thumb stays where it was
    ui_update_control(ctx, id, base, opt);
    if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT) && base.w > 0) {
        // Maps the mouse to the range: low 0, high 10 and a base of width 200 at x = 100 turn x =
        // 150 into 2.5, and a step of 1 rounds that to 3. Steps are multiples of step counted from
        // zero, not from low. The clamp below handles a mouse beyond either end.
        v = low + static_cast<ui_real>(ctx->mouse_pos.x - base.x) * (high - low) / static_cast<ui_real>(base.w);
        if (step != 0)
            v = std::round(v / step) * step;
    }
    // A typed value is kept within the range as well.
    v = std::clamp(v, std::min(low, high), std::max(low, high));
    *value = v;
    // The clamp counts as well, so a value that came in outside the range is corrected and
    // reported even without any input.
    if (last != v)
        res |= UI_RES_CHANGE;
    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    int w = ctx->style.thumb_size;
    // The thumb travels over base.w - w, which keeps it inside the base at the high end. An empty
    // range would divide by zero and puts it at the left.
    int x = high != low ? static_cast<int>((v - low) * static_cast<ui_real>(base.w - w) / (high - low)) : 0;
    ui_rect thumb = {base.x + x, base.y, w, base.h};
    ui_draw_control_frame(ctx, id, thumb, UI_COLOR_BUTTON, opt);
    if (fmt) {
        char buf[UI_FORMAT_SIZE];
        // The value is passed as a double, so fmt must contain one floating-point conversion to
        // match it.
        snprintf(buf, sizeof buf, fmt, static_cast<double>(v));
        ui_draw_control_text(ctx, buf, base, UI_COLOR_TEXT, opt);
    }
    return res;
}

// Zero in number_edit means that nothing is being typed, so an id of 0 must not match it.
bool ui_typing(const ui_context* ctx, ui_id id) { return id != 0 && ctx->number_edit == id; }

int ui_slider(ui_context* ctx, ui_real* value, ui_real low, ui_real high) {
    return ui_slider_ex(ctx, value, low, high, 0, "%.2f", UI_OPT_ALIGNCENTER);
}

int ui_number_ex(ui_context* ctx, ui_real* value, ui_real step, const char* fmt, int opt) {
    int res = 0;
    ui_id id = ui_get_id(ctx, &value, sizeof value);
    ui_rect base = ui_layout_next(ctx);
    ui_real last = *value;
    // While typing continues the value is untouched. When it ends, the number is already in
    // *value, and the comparison with last below reports the change.
    if (number_textbox(ctx, value, base, id))
        return res;
    ui_update_control(ctx, id, base, opt);
    // Adds the movement of this frame, so 5 pixels with a step of 0.5 change the value by 2.5.
    // There is no range here, unlike in the slider.
    if (ctx->focus == id && (ctx->mouse_down & UI_MOUSE_LEFT))
        *value += static_cast<ui_real>(ctx->mouse_delta.x) * step;
    if (*value != last)
        res |= UI_RES_CHANGE;
    ui_draw_control_frame(ctx, id, base, UI_COLOR_BASE, opt);
    if (fmt) {
        char buf[UI_FORMAT_SIZE];
        snprintf(buf, sizeof buf, fmt, static_cast<double>(*value));
        ui_draw_control_text(ctx, buf, base, UI_COLOR_TEXT, opt);
    }
    return res;
}

int ui_number(ui_context* ctx, ui_real* value, ui_real step) {
    return ui_number_ex(ctx, value, step, "%.2f", UI_OPT_ALIGNCENTER);
}

int ui_header_ex(ui_context* ctx, const char* label, int opt) { return header_common(ctx, label, 0, opt); }

int ui_header(ui_context* ctx, const char* label) { return ui_header_ex(ctx, label, 0); }

int ui_begin_treenode_ex(ui_context* ctx, const char* label, int opt) {
    int res = header_common(ctx, label, 1, opt);
    // The indent and the id are pushed only for an open node, so ui_end_treenode may be called
    // only when this returned UI_RES_ACTIVE.
    if (res & UI_RES_ACTIVE) {
        ui_get_layout(ctx)->indent += ctx->style.indent;
        UI_EXPECT(ctx->id_count < UI_IDSTACK_SIZE);
        // last_id is the id header_common has just hashed from the label, so the children are
        // scoped to this node without hashing it again.
        ctx->id_stack[ctx->id_count++] = ctx->last_id;
    }
    return res;
}

int ui_begin_treenode(ui_context* ctx, const char* label) { return ui_begin_treenode_ex(ctx, label, 0); }

void ui_end_treenode(ui_context* ctx) {
    ui_get_layout(ctx)->indent -= ctx->style.indent;
    ui_pop_id(ctx);
}

int ui_begin_window_ex(ui_context* ctx, const char* title, ui_rect rect, int opt) {
    UI_EXPECT(title);
    ui_id id = ui_get_id(ctx, title, static_cast<int>(strlen(title)));
    ui_container* cnt = get_container_by_id(ctx, id, opt);
    // Nothing has been pushed yet, so the caller must not call ui_end_window after a return of 0.
    if (!cnt || !cnt->open)
        return 0;
    UI_EXPECT(ctx->id_count < UI_IDSTACK_SIZE);
    ctx->id_stack[ctx->id_count++] = id;

    // The caller's rectangle is used only while the stored width is 0. Later frames keep the place
    // and size the user has chosen.
    if (cnt->rect.w == 0)
        cnt->rect = rect;
    begin_root_container(ctx, cnt);
    // The rest of this frame is drawn from the copy, so a drag of the title or the corner, which
    // changes cnt->rect, shows in the next frame.
    rect = cnt->rect;
    ui_rect body = rect;

    if (!(opt & UI_OPT_NOFRAME))
        ctx->draw_frame(ctx, rect, UI_COLOR_WINDOWBG);

    if (!(opt & UI_OPT_NOTITLE)) {
        ui_rect tr = rect;
        tr.h = ctx->style.title_height;
        ctx->draw_frame(ctx, tr, UI_COLOR_TITLEBG);
        ui_id title_id = ui_get_id(ctx, "!title", 6);
        ui_update_control(ctx, title_id, tr, opt);
        ui_draw_control_text(ctx, title, tr, UI_COLOR_TITLETEXT, opt);
        if (title_id == ctx->focus && (ctx->mouse_down & UI_MOUSE_LEFT)) {
            cnt->rect.x += ctx->mouse_delta.x;
            cnt->rect.y += ctx->mouse_delta.y;
        }
        body.y += tr.h;
        body.h -= tr.h;
        if (!(opt & UI_OPT_NOCLOSE)) {
            ui_id close_id = ui_get_id(ctx, "!close", 6);
            ui_rect r = {tr.x + tr.w - tr.h, tr.y, tr.h, tr.h};
            tr.w -= r.w;
            ui_draw_icon(ctx, UI_ICON_CLOSE, r, ctx->style.colors[UI_COLOR_TITLETEXT]);
            bool was_focus = ctx->focus == close_id;
            // Comes after the title bar's update. Where the two overlap, the later call sets the
            // hover, so a press there reaches the close button and does not start a drag.
            ui_update_control(ctx, close_id, r, opt);
            // Clears only the flag; this window is still built to its end, and from the next frame
            // on the call returns 0 unless it is opened again.
            if (ui_clicked(ctx, close_id, r, was_focus))
                cnt->open = 0;
        }
    }

    // Opens the layout, so from here to ui_end_window the caller's controls are placed in the
    // body.
    push_container_body(ctx, cnt, body, opt);

    if (!(opt & UI_OPT_NORESIZE)) {
        int sz = ctx->style.title_height;
        ui_id resize_id = ui_get_id(ctx, "!resize", 7);
        ui_rect r = {rect.x + rect.w - sz, rect.y + rect.h - sz, sz, sz};
        ui_update_control(ctx, resize_id, r, opt);
        if (resize_id == ctx->focus && (ctx->mouse_down & UI_MOUSE_LEFT)) {
            cnt->rect.w = std::max(UI_MIN_WINDOW_W, cnt->rect.w + ctx->mouse_delta.x);
            cnt->rect.h = std::max(UI_MIN_WINDOW_H, cnt->rect.h + ctx->mouse_delta.y);
        }
    }

    if (opt & UI_OPT_AUTOSIZE) {
        ui_rect r = ui_get_layout(ctx)->body;
        // The second term is what surrounds the content: a window 200 wide with a layout body of
        // 190 has 10, so content of 150 gives 160. The content size is last frame's, and the
        // result is used in the next one.
        cnt->rect.w = cnt->content_size.x + (cnt->rect.w - r.w);
        cnt->rect.h = cnt->content_size.y + (cnt->rect.h - r.h);
    }

    // A popup closes at a click anywhere outside it.
    if ((opt & UI_OPT_POPUP) && ctx->mouse_pressed && ctx->hover_root != cnt)
        cnt->open = 0;

    // Added last, because the title bar and the resize corner lie partly outside the body.
    // ui_end_window removes it first.
    ui_push_clip_rect(ctx, cnt->body);
    return UI_RES_ACTIVE;
}

int ui_begin_window(ui_context* ctx, const char* title, ui_rect rect) {
    return ui_begin_window_ex(ctx, title, rect, 0);
}

void ui_end_window(ui_context* ctx) {
    // The body's clip goes first; end_root_container then pops the unclipped rectangle beneath it,
    // in reverse order of the pushes.
    ui_pop_clip_rect(ctx);
    end_root_container(ctx);
}

void ui_open_popup(ui_context* ctx, const char* name) {
    ui_container* cnt = ui_get_container(ctx, name);
    // In front and under the mouse at once, so the click that opened it does
    // not close it again in the same frame.
    ctx->hover_root = ctx->next_hover_root = cnt;
    // The width must not be 0, or ui_begin_window_ex would replace this rectangle with the empty
    // one ui_begin_popup passes and the position would be lost. UI_OPT_AUTOSIZE replaces the size.
    cnt->rect = {ctx->mouse_pos.x, ctx->mouse_pos.y, 1, 1};
    cnt->open = 1;
    ui_bring_to_front(ctx, cnt);
}

int ui_begin_popup(ui_context* ctx, const char* name, ui_rect bounds) {
    // UI_OPT_CLOSED keeps a popup that was not opened from being created by the lookup, so the
    // call returns 0 until ui_open_popup has run.
    int opt = UI_OPT_POPUP | UI_OPT_AUTOSIZE | UI_OPT_NORESIZE | UI_OPT_NOSCROLL | UI_OPT_NOTITLE | UI_OPT_CLOSED;
    if (bounds.w > 0 && bounds.h > 0) {
        // Its size is last frame's fit to the content: the first frame after
        // opening is the only one that may still stick out.
        ui_container* cnt = get_container_by_id(ctx, ui_get_id(ctx, name, static_cast<int>(strlen(name))), UI_OPT_CLOSED);
        if (cnt && cnt->open) {
            // In bounds 800 wide starting at 0, a popup 200 wide at x = 700 moves to 600. The
            // inner max keeps the upper limit from falling below the lower one when the popup is
            // wider than the bounds, as std::clamp requires.
            cnt->rect.x = std::clamp(cnt->rect.x, bounds.x, std::max(bounds.x, bounds.x + bounds.w - cnt->rect.w));
            cnt->rect.y = std::clamp(cnt->rect.y, bounds.y, std::max(bounds.y, bounds.y + bounds.h - cnt->rect.h));
        }
    }
    return ui_begin_window_ex(ctx, name, {0, 0, 0, 0}, opt);
}

void ui_end_popup(ui_context* ctx) { ui_end_window(ctx); }

void ui_begin_panel_ex(ui_context* ctx, const char* name, int opt) {
    // The id stays on the stack until pop_container removes it, so controls inside the panel are
    // scoped to its name.
    ui_push_id(ctx, name, static_cast<int>(strlen(name)));
    ui_container* cnt = get_container_by_id(ctx, ctx->last_id, opt);
    UI_EXPECT(cnt);  // a panel is never opened with UI_OPT_CLOSED
    // Unlike a window, a panel takes its place from the surrounding layout in each frame; its
    // scroll position and content size are what persists.
    cnt->rect = ui_layout_next(ctx);
    if (!(opt & UI_OPT_NOFRAME))
        ctx->draw_frame(ctx, cnt->rect, UI_COLOR_PANELBG);
    // Only the container stack is used, with no entry in root_list and no jumps. The panel is
    // drawn in the order of its window, and its head of 0 lets in_hover_root look further out.
    push_container(ctx, cnt);
    push_container_body(ctx, cnt, cnt->rect, opt);
    ui_push_clip_rect(ctx, cnt->body);
}

void ui_begin_panel(ui_context* ctx, const char* name) { ui_begin_panel_ex(ctx, name, 0); }

void ui_end_panel(ui_context* ctx) {
    // Same order as for a window. pop_container then stores the content size and removes the
    // panel's layout and id.
    ui_pop_clip_rect(ctx);
    pop_container(ctx);
}
