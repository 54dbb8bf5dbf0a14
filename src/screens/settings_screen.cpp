/*
 * Draws the settings and key binding tabs of the menu and carries out what is changed there.
 * Opening the settings tab copies `settings` into `settings_tmp`, and applying copies it back,
 * calls the program's callback and saves. Key bindings take no such detour: a reset or a newly
 * pressed key is written to the binding and saved at once. A click on a binding makes it wait in
 * `g_editing`, and the next fresh key press, which arrives through the keyboard callback, answers
 * it. `settings_fill_screens` hooks all of this into the two screens.
 */
#include "screens/settings_screen.h"

#include "screens/hud.h"
#include "core/log.h"
#include "screens/menu.h"
#include "platform/window.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The values the sliders and number fields of integer settings edit: the kit
// edits floats, and a control's identity comes from the address it edits, so
// each entry has its own slot for the whole run.
float g_values[SETTINGS_MAX_ENTRIES];
// The binding that waits for its new key, null when none does. It points into the list of bindings
// and is compared by address in every frame, so that list must not move its elements while a
// binding waits.
config_key* g_editing = nullptr;
void (*g_applied)() = nullptr;  // the program's answer to applied settings

// One panel "Content" over the rest of "Main".
void begin_content(ui_context* ctx) {
    // A width and height of -1 take what is left of the window. The caller closes this panel with
    // `ui_end_panel` before it calls `menu_end`.
    int full = -1;
    ui_layout_row(ctx, 1, &full, -1);
    ui_begin_panel(ctx, "Content");
}

// A "?" button and its popup "Help" (the caller has pushed the entry's
// identity), kept inside the window (the buttons stand by its right edge).
void help_button(ui_context* ctx, const char* text, int xres, int yres) {
    if (ui_button(ctx, "?") & UI_RES_SUBMIT)
        ui_open_popup(ctx, "Help");
    // Asked in every frame, not just after the click, because the popup has to be drawn again for
    // as long as it stays open.
    if (ui_begin_popup(ctx, "Help", ui_rect{0, 0, xres, yres})) {
        // The row is as wide as the measured text plus the padding on both sides: a text of 100
        // with a padding of 5 gives 110.
        int width = ui_text_width(ctx, text) + ctx->style.padding * 2;
        ui_layout_row(ctx, 1, &width, 0);
        ui_label(ctx, text);
        ui_end_popup(ctx);
    }
}

// Fills one cell with the control that suits the entry and writes the edit straight through
// `s.value`. The pointer is untyped, so `s.type` must match what it points to, and `index` must be
// below SETTINGS_MAX_ENTRIES because it picks the slot in `g_values`.
void setting_widget(ui_context* ctx, const config_setting& s, int index) {
    float& buf = g_values[index];
    switch (s.type) {
    case CONFIG_TYPE_TEXT:
        // `s.max` counts characters without the terminator, so the text buffer has to hold `s.max
        // + 1` bytes.
        ui_textbox_ex(ctx, static_cast<char*>(s.value), s.max + 1, 0);
        return;
    case CONFIG_TYPE_INT: {
        int* value = static_cast<int*>(s.value);
        // A range of 0 to 1 is an on/off switch. This is tested before the suggestions, so such an
        // entry gets a checkbox even if it has some.
        if (s.min == 0 && s.max == 1) {
            ui_checkbox(ctx, nullptr, value);
            return;
        }
        if (s.defaults_count > 0) {
            // The thumb shows where the value stands among the suggestions; a
            // value that is none of them changes only when the slider is moved.
            // Typed (Shift+click), the field holds the value itself, not the
            // thumb's position, and the typed number is what the setting becomes.
            buf = static_cast<float>(settings_slider_position(s, *value));
            // Starts as the stored value, so the typing field has the real number to show while
            // `buf` holds only a position.
            float typed = static_cast<float>(*value);
            const int res = ui_slider_ex(ctx, &buf, 0.0f, static_cast<float>(s.defaults_count - 1), 0.0f, nullptr, 0,
                                         &typed);
            // A submitted number is tested first and wins over a moved thumb. A drag to 1.4 stores
            // suggestion 1, and the next frame puts the thumb back on 1 from the stored value.
            if (res & UI_RES_SUBMIT)
                *value = settings_typed_value(s, typed);
            else if (res & UI_RES_CHANGE)
                *value = settings_slider_value(s, buf);
            if (ui_typing(ctx, ctx->last_id))
                return;  // the typed text alone, not the label over it
            // Taken from the thumb, not the stored value, so the label follows a drag in the same
            // frame.
            int shown = settings_slider_index(s, buf);
            char label[SETTINGS_LABEL_SIZE] = "";
            if (s.label)
                s.label(label, sizeof label, s.defaults[shown], shown);
            ui_draw_control_text(ctx, label, ctx->last_rect, UI_COLOR_TEXT, UI_OPT_ALIGNCENTER);
            return;
        }
        buf = static_cast<float>(*value);
        // Without an upper limit there is no range for a slider, so a number field is used. Its
        // result is rounded and kept from going below zero: -2.6 rounds to -3 and is stored as 0.
        if (s.max == CONFIG_NO_LIMIT) {
            ui_number_ex(ctx, &buf, 1.0f, "%.0f", UI_OPT_ALIGNCENTER);
            *value = std::max(0L, std::lround(buf));
        } else {
            ui_slider_ex(ctx, &buf, static_cast<float>(s.min), static_cast<float>(s.max), 0.0f, "%.0f",
                         UI_OPT_ALIGNCENTER);
            *value = static_cast<int>(std::lround(buf));
        }
        return;
    }
    // Floats are edited in their own storage, which already gives each control a lasting address,
    // so they leave their slot in `g_values` alone.
    case CONFIG_TYPE_FLOAT: {
        float* value = static_cast<float*>(s.value);
        if (s.max == CONFIG_NO_LIMIT) {
            ui_number_ex(ctx, value, 0.1f, "%.2f", UI_OPT_ALIGNCENTER);
            if (*value < static_cast<float>(s.min))
                *value = static_cast<float>(s.min);
        } else {
            ui_slider_ex(ctx, value, static_cast<float>(s.min), static_cast<float>(s.max), 0.0f, "%.2f",
                         UI_OPT_ALIGNCENTER);
        }
        return;
    }
    default:
        ui_layout_next(ctx);  // an unknown type keeps its cell empty
        return;
    }
}

struct named_key {
    int key;
    const char* name;
};

// Names of the keys the keyboard layout does not name (only printable keys have one).
constexpr named_key KEY_NAMES[] = {
    {GLFW_KEY_SPACE, "Space"},          {GLFW_KEY_ESCAPE, "Escape"},         {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},              {GLFW_KEY_BACKSPACE, "Backspace"},   {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},        {GLFW_KEY_RIGHT, "Right"},           {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_DOWN, "Down"},            {GLFW_KEY_UP, "Up"},                 {GLFW_KEY_PAGE_UP, "Page Up"},
    {GLFW_KEY_PAGE_DOWN, "Page Down"},  {GLFW_KEY_HOME, "Home"},             {GLFW_KEY_END, "End"},
    {GLFW_KEY_CAPS_LOCK, "Caps Lock"},  {GLFW_KEY_SCROLL_LOCK, "Scroll Lock"}, {GLFW_KEY_NUM_LOCK, "Num Lock"},
    {GLFW_KEY_PRINT_SCREEN, "Print"},   {GLFW_KEY_PAUSE, "Pause"},           {GLFW_KEY_KP_DECIMAL, "Keypad ."},
    {GLFW_KEY_KP_DIVIDE, "Keypad /"},   {GLFW_KEY_KP_MULTIPLY, "Keypad *"},  {GLFW_KEY_KP_SUBTRACT, "Keypad -"},
    {GLFW_KEY_KP_ADD, "Keypad +"},      {GLFW_KEY_KP_ENTER, "Keypad Enter"}, {GLFW_KEY_KP_EQUAL, "Keypad ="},
    {GLFW_KEY_LEFT_SHIFT, "Left Shift"}, {GLFW_KEY_LEFT_CONTROL, "Left Ctrl"}, {GLFW_KEY_LEFT_ALT, "Left Alt"},
    {GLFW_KEY_LEFT_SUPER, "Left Super"}, {GLFW_KEY_RIGHT_SHIFT, "Right Shift"}, {GLFW_KEY_RIGHT_CONTROL, "Right Ctrl"},
    {GLFW_KEY_RIGHT_ALT, "Right Alt"},  {GLFW_KEY_RIGHT_SUPER, "Right Super"}, {GLFW_KEY_MENU, "Menu"},
};

// Keeps out GLFW's unknown key (-1) and anything else below the space key's code, the lowest that
// GLFW gives a key.
bool known_key(int key) { return key >= GLFW_KEY_SPACE && key <= GLFW_KEY_LAST; }

}  // namespace

// ---- pure pieces -------------------------------------------------------------------------

int settings_slider_position(const config_setting& s, int value) {
    // Finds the last suggestion that is not above the value, which needs them in ascending order.
    // With 30, 60 and 120, a value of 90 gives position 1, and 10 gives 0 because nothing matches.
    int position = 0;
    for (int i = 0; i < s.defaults_count && i < CONFIG_SETTING_DEFAULTS; i++)
        if (s.defaults[i] <= value)
            position = i;
    return position;
}

int settings_slider_index(const config_setting& s, float position) {
    // Counting at least one suggestion keeps `last` from becoming -1. With three suggestions, 1.5
    // rounds to 2 and 7.0 is cut to 2; a position that is not finite has no rounded value and
    // gives 0.
    int last = std::clamp(s.defaults_count, 1, CONFIG_SETTING_DEFAULTS) - 1;
    if (!std::isfinite(position))
        return 0;
    return static_cast<int>(std::clamp(std::lround(position), 0L, static_cast<long>(last)));
}

int settings_slider_value(const config_setting& s, float position) { return s.defaults[settings_slider_index(s, position)]; }

// Limits first and rounds after, so the cast stays in range: between 30 and 300, 59.6 becomes 60
// and 500 becomes 300. The work is done in double because a float cannot hold every int;
// 2147483647 would turn into 2147483648 and no longer fit.
int settings_typed_value(const config_setting& s, float typed) {
    // The kit keeps a text that is not a finite number from becoming one.
    const double v = std::isfinite(typed) ? static_cast<double>(typed) : static_cast<double>(s.min);
    return static_cast<int>(std::round(std::clamp(v, static_cast<double>(s.min), static_cast<double>(s.max))));
}

// Tries the keyboard layout's name first, then the table, then names worked out from the key code,
// and ends with the bare number, so every key gets some text. `size` must be at least 1, since
// `out` is read back as a string.
void settings_key_name(int key, char* out, size_t size) {
    const char* name = known_key(key) ? window_key_name(key) : nullptr;
    if (name && name[0]) {
        std::snprintf(out, size, "%.31s", name);
        // The layout names letters in lower case; the bindings read better as on the keycaps.
        if (std::strlen(out) == 1)
            out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
        return;
    }
    for (const named_key& k : KEY_NAMES)
        if (k.key == key) {
            std::snprintf(out, size, "%s", k.name);
            return;
        }
    // Printable keys carry their character's code.
    if (key > GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT && std::isgraph(key))
        std::snprintf(out, size, "%c", static_cast<char>(key));
    else if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
        std::snprintf(out, size, "F%i", key - GLFW_KEY_F1 + 1);
    else if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        std::snprintf(out, size, "Keypad %i", key - GLFW_KEY_KP_0);
    else
        std::snprintf(out, size, "Key %i", key);
}

// ---- settings ---------------------------------------------------------------------------------

void settings_init() { settings_tmp = settings; }

void settings_layout(ui_context* ctx, int xres, int yres) {
    if (!menu_begin(ctx, menu_tab::SETTINGS, "", xres, yres))
        return;
    begin_content(ctx);
    const int width = ui_get_layout(ctx)->body.w;
    // Label, control and "?" button. The negative width is measured from the right edge, so the
    // control ends where the room for the button begins.
    const int columns[3] = {static_cast<int>(SETTINGS_LABEL_SHARE * static_cast<float>(width)),
                            -static_cast<int>(SETTINGS_RIGHT_SHARE * static_cast<float>(width)), -1};
    if (ui_header_ex(ctx, "All settings", UI_OPT_EXPANDED) & UI_RES_ACTIVE) {
        int index = 0;
        for (const config_setting& s : list_items(config_settings)) {
            // Entries past the limit have no slot in `g_values` and are not drawn.
            if (index >= SETTINGS_MAX_ENTRIES)
                break;
            // The "?" buttons and "Help" popups have the same text in each row; the pushed index
            // is what tells them apart.
            ui_push_id(ctx, &index, sizeof index);
            ui_layout_row(ctx, 3, columns, 0);
            ui_label(ctx, s.name);
            setting_widget(ctx, s, index);
            if (s.help[0])
                help_button(ctx, s.help, xres, yres);
            ui_pop_id(ctx);
            index++;
        }
    }
    // This row stands outside the header's block, so changes can still be applied while the list
    // is folded.
    ui_layout_row(ctx, 3, columns, 0);
    ui_layout_next(ctx);  // the first column stays empty
    if (ui_button(ctx, "Apply changes") & UI_RES_SUBMIT)
        settings_apply();
    if (ui_header_ex(ctx, "Help", UI_OPT_EXPANDED) & UI_RES_ACTIVE) {
        int full = -1;
        ui_layout_row(ctx, 1, &full, 0);
        ui_text(ctx, SETTINGS_HELP_TEXT);
    }
    ui_end_panel(ctx);
    menu_end(ctx);
}

void settings_render_2D(ui_context* ctx, float, float) {
    // Drawn before the layout so that it lies underneath. The size comes from the applied
    // `settings`, not from the copy being edited.
    menu_background(window_time(), settings.xres, settings.yres);
    settings_layout(ctx, settings.xres, settings.yres);
}

void settings_apply() {
    // The copy comes first so that the callback already finds the new values, and the save comes
    // last so that it follows anything the callback changes in `settings`.
    settings = settings_tmp;
    if (g_applied)
        g_applied();
    config_save();
}

// ---- controls ---------------------------------------------------------------------------------

void controls_init() { g_editing = nullptr; }

// Null unless a click in `controls_layout` started a wait; a second click, a key press or opening
// the screen again ends it.
config_key* controls_editing() { return g_editing; }

void controls_layout(ui_context* ctx, int xres, int yres) {
    if (!menu_begin(ctx, menu_tab::CONTROLS, "", xres, yres))
        return;
    begin_content(ctx);
    const int width = ui_get_layout(ctx)->body.w;
    const int label_w = static_cast<int>(SETTINGS_LABEL_SHARE * static_cast<float>(width));
    const int right_w = -static_cast<int>(SETTINGS_RIGHT_SHARE * static_cast<float>(width));
    const int same[3] = {label_w, right_w, -1};
    // Used for rows with a "Reset" button. Its third column ends where the second one of `same`
    // does, so the key buttons line up on the right.
    const int changed[4] = {label_w, static_cast<int>(ui_text_width(ctx, "Reset") * SETTINGS_RESET_WIDTH), right_w, -1};
    const char* category = nullptr;
    bool open = false;
    for (config_key& k : config_bindings()) {
        // Skipped before the category is looked at, so a category with nothing to display gets no
        // header.
        if (!k.display[0])
            continue;
        // A header is drawn whenever the category differs from the previous row's, so bindings of
        // one category must stand together in the list or its header appears twice.
        if (!category || std::strcmp(category, k.category) != 0) {
            category = k.category;
            open = (ui_header_ex(ctx, k.category, UI_OPT_EXPANDED) & UI_RES_ACTIVE) != 0;
        }
        if (!open)
            continue;
        ui_push_id(ctx, k.name, static_cast<int>(strnlen(k.name, sizeof k.name)));
        // Taken before the reset below, so the row keeps its four cells in the frame of the click
        // and loses the button in the next.
        const bool differs = k.key != k.default_key;
        if (differs)
            ui_layout_row(ctx, 4, changed, 0);
        else
            ui_layout_row(ctx, 3, same, 0);
        ui_label(ctx, k.display);
        if (differs && (ui_button(ctx, "Reset") & UI_RES_SUBMIT)) {
            k.key = k.default_key;
            config_save();
        }
        char name[SETTINGS_KEY_NAME_SIZE];
        // Read after the reset, so the button shows the default key at once.
        settings_key_name(k.key, name, sizeof name);
        const bool waiting = g_editing == &k;
        // The style is shared by all controls, so the colour is changed for this one button and
        // put back right after it.
        if (waiting)
            ctx->style.colors[UI_COLOR_TEXT] = SETTINGS_WAITING;
        const bool clicked = (ui_button(ctx, name) & UI_RES_SUBMIT) != 0;
        if (waiting)
            ctx->style.colors[UI_COLOR_TEXT] = MENU_TEXT;
        if (clicked) {
            // A second click on the waiting binding cancels it, while a click on another one moves
            // the wait there.
            g_editing = waiting ? nullptr : &k;
            if (g_editing)
                LOG_INFO("Key binding %s: press the new key (Escape keeps %s)", k.name, name);
        }
        help_button(ctx, k.name, xres, yres);
        ui_pop_id(ctx);
    }
    ui_end_panel(ctx);
    menu_end(ctx);
}

void controls_render_2D(ui_context* ctx, float, float) {
    menu_background(window_time(), settings.xres, settings.yres);
    controls_layout(ctx, settings.xres, settings.yres);
}

void controls_keyboard(int action, int key_action, int ctrl, int key) {
    (void)action;
    (void)ctrl;
    // Only a fresh press of a real key is an answer: the release of a key held
    // since before the click, a repeat, an unknown key (-1) or a gamepad
    // button (0) must not become a binding.
    if (!g_editing || key_action != WINDOW_PRESS || !known_key(key))
        return;
    config_key* binding = g_editing;
    // Cleared before the Escape test, so Escape ends the wait and leaves the old key. Escape
    // itself can therefore not be bound here.
    g_editing = nullptr;
    if (key == GLFW_KEY_ESCAPE)
        return;
    binding->key = key;
    char name[SETTINGS_KEY_NAME_SIZE];
    settings_key_name(key, name, sizeof name);
    LOG_INFO("Key binding %s: %s (%i)", binding->name, name, key);
    config_save();
}

// `applied` may be null, in which case applying just copies and saves. Only the controls screen
// gets a keyboard callback here, as it is the one that waits for a key.
void settings_fill_screens(hud& settings_screen, hud& controls_screen, void (*applied)()) {
    g_applied = applied;
    settings_screen.init = settings_init;
    settings_screen.render_2D = settings_render_2D;
    settings_screen.ui_images = menu_images;
    controls_screen.init = controls_init;
    controls_screen.render_2D = controls_render_2D;
    controls_screen.input_keyboard = controls_keyboard;
    controls_screen.ui_images = menu_images;
}
