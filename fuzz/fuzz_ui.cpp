// Random input events and typed text into a UI context that builds a fixed
// screen (windows, a scrolled panel, every control kind, a popup). The kit must
// not crash, the command list must stay inside its buffer, and the walk along
// the jumps must visit only whole commands and end.
//
// Input: a stream of events; each starts with an opcode byte, then its operands.
#include "core/ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Drives the UI kit with no window or font: fixed text metrics stand in for a real font, at 7
// units a character and 12 a line. The entry point turns the input bytes into events for one
// context, and some opcodes build a frame from what has queued up. After each frame the command
// list is checked twice, first command by command in memory and then along its jumps. The edited
// values live in one struct for the whole input, so a later frame works on what earlier ones left
// there.
int width_of(int, const char* str, int len) { return 7 * (len > 0 ? len : static_cast<int>(strlen(str))); }
int height_of(int) { return 12; }

// Made afresh for each input, so no edited value carries over to the next. The kit writes into
// both text arrays, which must stay zero-terminated within their own size: name holds at most 15
// characters.
struct Screen {
    char address[128] = "";
    char name[16] = "player";
    ui_real number = 1.0f;
    ui_real slider = 0.5f;
    ui_real stepped = 3.0f;
    int check = 0;
};

void build(ui_context* ctx, Screen& s) {
    if (ui_begin_window_ex(ctx, "Main", {100, 0, 600, 600}, UI_OPT_NOTITLE | UI_OPT_NORESIZE | UI_OPT_NOFRAME)) {
        const int tabs[] = {80, 80, 80, -1};
        ui_layout_row(ctx, 4, tabs, 0);
        ui_button_ex(ctx, "Servers", 0, UI_OPT_ALIGNCENTER | UI_OPT_NOINTERACT);
        ui_button(ctx, "Settings");
        ui_button(ctx, "Controls");
        ui_button_ex(ctx, "3 players on 1 servers", 0, UI_OPT_ALIGNRIGHT | UI_OPT_NOINTERACT);
        const int address_row[] = {-150, 70, -1};
        ui_layout_row(ctx, 3, address_row, 0);
        ui_textbox_ex(ctx, s.address, sizeof s.address, 0);
        ui_button_ex(ctx, "Refresh", 17, UI_OPT_ALIGNRIGHT);
        ui_button_ex(ctx, "Join", 16, UI_OPT_ALIGNRIGHT);
        const int full[] = {-1};
        ui_layout_row(ctx, 1, full, -1);
        ui_begin_panel(ctx, "Content");
        if (ui_header_ex(ctx, "All settings", UI_OPT_EXPANDED)) {
            const int cols[] = {300, -30, -1};
            for (int i = 0; i < 30; i++) {
                // The rows repeat the same labels ("?" and the empty one), so the row number goes
                // into the id to tell their controls apart. It needs its pop at the end of the
                // row.
                ui_push_id(ctx, &i, sizeof i);
                ui_layout_row(ctx, 3, cols, 0);
                ui_label(ctx, "A setting with a long name");
                // Thirty rows over five cases give six controls of each kind, and all six edit the
                // same field.
                switch (i % 5) {
                case 0: ui_checkbox(ctx, "", &s.check); break;
                case 1: ui_slider_ex(ctx, &s.slider, 0, 1, 0, "%.2f", UI_OPT_ALIGNCENTER); break;
                case 2: ui_number_ex(ctx, &s.number, 0.1f, "%.2f", UI_OPT_ALIGNCENTER); break;
                case 3: ui_slider_ex(ctx, &s.stepped, 0, 5, 1, "%.0f", UI_OPT_ALIGNCENTER); break;
                default: ui_textbox(ctx, s.name, sizeof s.name); break;
                }
                if (ui_button(ctx, "?"))
                    ui_open_popup(ctx, "Help");
                if (ui_begin_popup(ctx, "Help")) {
                    ui_text(ctx, "A help text long enough to wrap over several lines.\nAnd a second paragraph.");
                    ui_end_popup(ctx);
                }
                ui_pop_id(ctx);
            }
        }
        if (ui_begin_treenode(ctx, "Flags")) {
            const int cells[] = {30, 30, 30, 30};
            ui_layout_row(ctx, 4, cells, 20);
            // Eight buttons without a label, told apart by their icon number alone; at four cells
            // a row they fill two rows.
            for (int id = 63; id < 71; id++)
                ui_button_ex(ctx, nullptr, id, UI_OPT_NOFRAME);
            ui_text(ctx, s.address);
            ui_end_treenode(ctx);
        }
        ui_end_panel(ctx);
        ui_end_window(ctx);
    }
    // Lies within the main window's rectangle (x 250 to 550 inside 100 to 700), so the two compete
    // for the mouse.
    if (ui_begin_window(ctx, "Disconnected from server", {250, 250, 300, 100})) {
        ui_label(ctx, "Reason:");
        ui_text(ctx, s.name);
        ui_end_window(ctx);
    }
}

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "fuzz_ui: %s\n", what);
    abort();
}

void check_commands(const ui_context* ctx) {
    if (ctx->command_used < 0 || ctx->command_used > UI_COMMANDLIST_SIZE)
        fail("command list outside its buffer");
    int header = static_cast<int>(sizeof(ui_command_header));
    for (int at = 0; at < ctx->command_used;) {
        const ui_command* cmd = reinterpret_cast<const ui_command*>(ctx->command_list + at);
        // The lower bound also keeps this loop moving: a size of 0 would leave it at the same
        // offset forever.
        if (cmd->base.size < header || at + cmd->base.size > ctx->command_used)
            fail("command runs past the list");
        // A target equal to command_used is allowed: it is the end of the list.
        if (cmd->type == UI_COMMAND_JUMP && (cmd->jump.dst < 0 || cmd->jump.dst > ctx->command_used))
            fail("jump outside the list");
        if (cmd->type == UI_COMMAND_TEXT) {
            const char* str = reinterpret_cast<const char*>(cmd) + offsetof(ui_text_command, str);
            // The bytes from the start of the string to the end of its command; the terminator
            // must be among them.
            size_t room = static_cast<size_t>(cmd->base.size) - offsetof(ui_text_command, str);
            if (strnlen(str, room) == room)
                fail("text without its terminator");
        }
        at += cmd->base.size;
    }
    int cursor = 0;
    int steps = 0;
    // Every command takes at least one byte, so a walk with more steps than the buffer has bytes
    // must be going round in a loop.
    while (ui_next_command(ctx, &cursor))
        if (++steps > UI_COMMANDLIST_SIZE)
            fail("the walk does not end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<ui_context> owner = std::make_unique<ui_context>();
    ui_context* ctx = owner.get();
    ui_init(ctx);
    ctx->text_width = width_of;
    ctx->text_height = height_of;
    Screen screen;
    size_t at = 0;
    // Past the end of the input this gives 0, so an event cut short still gets all its operands.
    auto byte = [&]() -> int { return at < size ? data[at++] : 0; };
    // The cast makes half the range negative: two 0xFF bytes give -1, a point outside the screen.
    auto coord = [&]() -> int { return static_cast<int16_t>(byte() | byte() << 8); };
    // A frame builds the whole screen: a few per input reach every state the
    // events can make (most take one or two) and keep the run fast.
    constexpr int FRAMES_PER_INPUT = 8;
    int frames = 0;
    while (at < size && frames < FRAMES_PER_INPUT) {
        switch (byte() % 9) {
        // x is read in its own statement because C++ leaves the order of evaluating arguments
        // open; the same bytes must mean the same event everywhere.
        case 0: { int x = coord(); ui_input_mousemove(ctx, x, coord()); break; }
        case 1: { int x = coord(); int y = coord(); ui_input_mousedown(ctx, x, y, byte() & 7); break; }
        case 2: { int x = coord(); int y = coord(); ui_input_mouseup(ctx, x, y, byte() & 7); break; }
        case 3: { int x = coord(); ui_input_scroll(ctx, x * 50, coord() * 50); break; }
        case 4: ui_input_keydown(ctx, byte() & 31); break;
        case 5: ui_input_keyup(ctx, byte() & 31); break;
        case 6: {
            char text[48];
            // At most 47, which leaves room for the terminator: a byte of 100 gives 4 characters.
            size_t n = static_cast<size_t>(byte()) % sizeof text;
            for (size_t i = 0; i < n; i++)
                text[i] = static_cast<char>(byte());
            text[n] = '\0';  // a zero byte inside just ends the text early
            if (n < sizeof text)
                ui_input_text(ctx, text);
            break;
        }
        // Opcodes 7 and 8 both land here and build a frame.
        default:
            ui_begin(ctx);
            build(ctx, screen);
            ui_end(ctx);
            check_commands(ctx);
            frames++;
            break;
        }
    }
    // One last frame takes in events that came after the last frame opcode, and gives even an
    // empty input a frame to check.
    ui_begin(ctx);
    build(ctx, screen);
    ui_end(ctx);
    check_commands(ctx);
    if (!memchr(screen.address, 0, sizeof screen.address) || !memchr(screen.name, 0, sizeof screen.name))
        fail("a text box lost its terminator");
    return 0;
}
