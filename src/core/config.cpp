#include "core/config.h"

#include "core/file.h"
#include "core/log.h"
#include "platform/fs.h"

#include <GLFW/glfw3.h>
#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

config_settings_record settings;
config_settings_record settings_tmp;
config_hosts_record config_hosts;

list<config_key> config_keys;
list<config_entry> config_file;
list<config_setting> config_settings;

namespace {

// Longest line (without CR LF) that the parser reads whole.
constexpr size_t LINE_MAX_CHARS = INI_MAX_LINE - 3;

struct binding_row {
    int action;
    int key;
    int toggle;
    const char* name;  // empty for internal bindings
    const char* display;
    const char* category;
};

// Registration order; the table is sorted by category and display afterwards.
const binding_row BINDINGS[] = {
    {1, GLFW_KEY_W, 0, "move_forward", "Forward", "Movement"},
    {2, GLFW_KEY_S, 0, "move_backward", "Backward", "Movement"},
    {3, GLFW_KEY_A, 0, "move_left", "Left", "Movement"},
    {4, GLFW_KEY_D, 0, "move_right", "Right", "Movement"},
    {8, GLFW_KEY_SPACE, 0, "jump", "Jump", "Movement"},
    {7, GLFW_KEY_LEFT_SHIFT, 0, "sprint", "Sprint", "Movement"},
    {42, GLFW_KEY_LEFT_SHIFT, 0, "", "", ""},
    {9, GLFW_KEY_UP, 0, "cube_color_up", "Color up", "Block"},
    {10, GLFW_KEY_DOWN, 0, "cube_color_down", "Color down", "Block"},
    {11, GLFW_KEY_LEFT, 0, "cube_color_left", "Color left", "Block"},
    {12, GLFW_KEY_RIGHT, 0, "cube_color_right", "Color right", "Block"},
    {31, GLFW_KEY_BACKSPACE, 0, "", "", ""},
    {18, GLFW_KEY_1, 0, "tool_spade", "Select spade", "Tools & Weapons"},
    {19, GLFW_KEY_2, 0, "tool_block", "Select block", "Tools & Weapons"},
    {20, GLFW_KEY_3, 0, "tool_gun", "Select gun", "Tools & Weapons"},
    {21, GLFW_KEY_4, 0, "tool_grenade", "Select grenade", "Tools & Weapons"},
    {13, GLFW_KEY_TAB, 0, "view_score", "Score", "Information"},
    {14, GLFW_KEY_ESCAPE, 0, "quit_game", "Quit", "Game"},
    {32, GLFW_KEY_M, 1, "view_map", "Map", "Information"},
    {6, GLFW_KEY_LEFT_CONTROL, 0, "crouch", "Crouch", "Movement"},
    {5, GLFW_KEY_V, 0, "sneak", "Sneak", "Movement"},
    {30, GLFW_KEY_ENTER, 0, "", "", ""},
    {24, GLFW_KEY_F1, 0, "", "", ""},
    {25, GLFW_KEY_F2, 0, "", "", ""},
    {26, GLFW_KEY_F3, 0, "", "", ""},
    {27, GLFW_KEY_F4, 0, "", "", ""},
    {15, GLFW_KEY_Y, 0, "", "", ""},
    {15, GLFW_KEY_Z, 0, "", "", ""},
    {16, GLFW_KEY_N, 0, "", "", ""},
    {33, GLFW_KEY_KP_ADD, 0, "volume_up", "Volume up", "Game"},
    {34, GLFW_KEY_KP_SUBTRACT, 0, "volume_down", "Volume down", "Game"},
    {35, GLFW_KEY_V, 0, "", "", ""},
    {17, GLFW_KEY_R, 0, "reload", "Reload", "Tools & Weapons"},
    {23, GLFW_KEY_T, 0, "chat_global", "Chat", "Game"},
    {36, GLFW_KEY_F11, 0, "fullscreen", "Fullscreen", "Game"},
    {37, GLFW_KEY_F5, 0, "screenshot", "Screenshot", "Game"},
    {28, GLFW_KEY_COMMA, 0, "change_team", "Team select", "Game"},
    {29, GLFW_KEY_PERIOD, 0, "change_weapon", "Gun select", "Tools & Weapons"},
    {22, GLFW_KEY_E, 0, "cube_color_sample", "Pick color", "Block"},
    {38, GLFW_KEY_SLASH, 0, "chat_command", "Command", "Game"},
    {39, GLFW_KEY_F6, 1, "hide_hud", "Hide HUD", "Game"},
    {40, GLFW_KEY_Q, 0, "last_tool", "Last tool", "Tools & Weapons"},
    {41, GLFW_KEY_F12, 1, "network_stats", "Network stats", "Information"},
    {43, GLFW_KEY_F9, 0, "save_map", "Save map", "Game"},
    {44, GLFW_KEY_1, 0, "", "", ""},
    {45, GLFW_KEY_2, 0, "", "", ""},
    {46, GLFW_KEY_3, 0, "", "", ""},
    {47, GLFW_KEY_F7, 0, "record_demo", "Record demo", "Game"},
    {48, GLFW_KEY_P, 0, "demo_pause", "Pause", "Demo"},
    {49, GLFW_KEY_UP, 0, "demo_faster", "Faster", "Demo"},
    {50, GLFW_KEY_DOWN, 0, "demo_slower", "Slower", "Demo"},
    {51, GLFW_KEY_RIGHT, 0, "demo_forward", "Skip forward", "Demo"},
    {52, GLFW_KEY_LEFT, 0, "demo_back", "Skip back", "Demo"},
};

// Copies at most size - 1 bytes and always terminates.
void copy_text(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Leading decimal digits (with sign); anything else reads as 0. Saturates
// instead of overflowing on absurd values.
int parse_int(const char* text, int base) {
    errno = 0;
    long v = strtol(text, nullptr, base);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// A non-finite number ("nan", "inf") would poison every computation that uses
// the setting; it reads as 0 like any other text that is not a number.
float parse_float(const char* text) {
    float v = strtof(text, nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

void register_bindings() {
    for (const binding_row& row : BINDINGS) {
        config_key k{};
        k.action = row.action;
        k.key = row.key;
        k.default_key = row.key;
        k.toggle = row.toggle;
        copy_text(k.name, sizeof k.name, row.name);
        copy_text(k.display, sizeof k.display, row.display);
        copy_text(k.category, sizeof k.category, row.category);
        list_add(config_keys, k);
    }
    std::span<config_key> keys = list_items(config_keys);
    // Stable, so that equal texts (the internal bindings) keep registration order.
    std::stable_sort(keys.begin(), keys.end(), [](const config_key& a, const config_key& b) {
        int c = strcmp(a.category, b.category);
        if (c != 0)
            return c < 0;
        return strcmp(a.display, b.display) < 0;
    });
}

// ---- the settings table ----------------------------------------------------------------
using record = config_settings_record;

constexpr int WIDTHS[] = {640, 800, 854, 1024, 1280, 1920, 3840};
constexpr int HEIGHTS[] = {480, 600, 720, 768, 1024, 1080, 2160};
constexpr int FRAME_LIMITS[] = {0, 1, 60, 120, 144, 240};
constexpr int SAMPLES[] = {0, 2, 4, 8, 16};

// One setting, described once: its key in config.ini, the field it fills
// (exactly one of the three pointers, which also gives its type), its range,
// how the file spells it, and what the settings screen shows. Rows are in the
// order the writer appends missing keys; `screen` is the place in "All
// settings" (0: not shown).
struct setting_row {
    const char* key;
    int record::*int_field = nullptr;
    float record::*float_field = nullptr;
    char (record::*text_field)[CONFIG_NAME_SIZE] = nullptr;
    int min = 0;
    int max = 1;               // CONFIG_NO_LIMIT: no upper bound; text: its length
    bool clamped = false;      // the value read is held to min..max; the others are taken as written
    bool inverted = false;     // the file holds 1 for 0 and 0 for anything else
    int screen = 0;
    const char* label = "";
    const char* help = "";
    std::span<const int> suggestions = {};  // increasing
    config_label_fn label_fn = nullptr;
    const char* section = "client";
};

constexpr setting_row SETTINGS[] = {
    {.key = "name", .text_field = &record::name, .max = CONFIG_NAME_SIZE - 1, .screen = 1, .label = "Name",
     .help = "Ingame player name"},
    {.key = "xres", .int_field = &record::xres, .max = CONFIG_NO_LIMIT, .screen = 5, .label = "Game width",
     .help = "Default: 800", .suggestions = WIDTHS, .label_fn = config_label_pixels},
    {.key = "yres", .int_field = &record::yres, .max = CONFIG_NO_LIMIT, .screen = 6, .label = "Game height",
     .help = "Default: 600", .suggestions = HEIGHTS, .label_fn = config_label_pixels},
    {.key = "windowed", .int_field = &record::fullscreen, .inverted = true, .screen = 8, .label = "Fullscreen"},
    {.key = "multisamples", .int_field = &record::multisamples, .max = 16, .screen = 9, .label = "Multisamples",
     .help = "Smooth out block edges", .suggestions = SAMPLES, .label_fn = config_label_samples},
    {.key = "greedy_meshing", .int_field = &record::greedy_meshing, .screen = 13, .label = "Greedy meshing",
     .help = "Join similar mesh faces"},
    {.key = "vsync", .int_field = &record::vsync, .max = CONFIG_NO_LIMIT, .screen = 7, .label = "V-Sync",
     .help = "Limits your game's fps", .suggestions = FRAME_LIMITS, .label_fn = config_label_frame_limit},
    {.key = "mouse_sensitivity", .float_field = &record::mouse_sensitivity, .max = CONFIG_NO_LIMIT, .screen = 2,
     .label = "Mouse sensitivity"},
    {.key = "show_news", .int_field = &record::show_news, .screen = 20, .label = "Show news",
     .help = "Show news on server list"},
    {.key = "vol", .int_field = &record::volume, .max = 10, .clamped = true, .screen = 4, .label = "Volume"},
    {.key = "show_fps", .int_field = &record::show_fps, .screen = 18, .label = "Show fps",
     .help = "Show current fps and ping ingame"},
    {.key = "voxlap_models", .int_field = &record::voxlap_models, .screen = 11, .label = "Voxlap models",
     .help = "Render models like in voxlap"},
    {.key = "force_displaylist", .int_field = &record::force_displaylist, .screen = 14, .label = "Force Displaylist",
     .help = "Enable this on buggy drivers"},
    {.key = "inverty", .int_field = &record::inverty, .screen = 19, .label = "Invert y",
     .help = "Invert vertical mouse movement"},
    {.key = "smooth_fog", .int_field = &record::smooth_fog, .screen = 15, .label = "Smooth fog",
     .help = "Enable this on buggy drivers"},
    {.key = "ambient_occlusion", .int_field = &record::ambient_occlusion, .screen = 16, .label = "Ambient occlusion",
     .help = "(won't work with greedy mesh)"},
    {.key = "camera_fov", .float_field = &record::camera_fov, .min = 70, .max = 100, .clamped = true, .screen = 3,
     .label = "Camera FOV", .help = "Field of View in degrees"},
    {.key = "hold_down_sights", .int_field = &record::hold_down_sights, .screen = 12, .label = "Hold down sights",
     .help = "Only aim while pressing RMB"},
    {.key = "chat_shadow", .int_field = &record::chat_shadow, .screen = 10, .label = "Chat shadow",
     .help = "Dark chat background"},
    {.key = "show_player_arms", .int_field = &record::show_player_arms},
    {.key = "textured_meshing", .int_field = &record::textured_meshing, .screen = 17, .label = "Textured meshing",
     .help = "Fewer faces, colours from textures"},
    {.key = "record_demos", .int_field = &record::record_demos, .screen = 21, .label = "Record demos",
     .help = "Every game into demos/"},
    // The demo folder's limits live in config.ini only (below 1: no limit).
    {.key = "demo_keep_files", .int_field = &record::demo_keep_files, .max = CONFIG_NO_LIMIT},
    {.key = "demo_keep_mb", .int_field = &record::demo_keep_mb, .max = CONFIG_NO_LIMIT},
};

// Every row fills one field, the screen places run 1, 2, ... without a gap or
// a repeat, and suggestions fit the registry and come with their label.
constexpr bool settings_table_sound() {
    size_t shown = 0;
    for (const setting_row& row : SETTINGS) {
        if ((row.int_field != nullptr) + (row.float_field != nullptr) + (row.text_field != nullptr) != 1)
            return false;
        if (row.suggestions.size() > CONFIG_SETTING_DEFAULTS || row.suggestions.empty() != (row.label_fn == nullptr))
            return false;
        if (row.screen != 0)
            shown++;
    }
    for (size_t place = 1; place <= shown; place++) {
        size_t at = 0;
        for (const setting_row& row : SETTINGS)
            at += row.screen == static_cast<int>(place);
        if (at != 1)
            return false;
    }
    return true;
}
static_assert(settings_table_sound());

int row_type(const setting_row& row) {
    return row.text_field ? CONFIG_TYPE_TEXT : row.float_field ? CONFIG_TYPE_FLOAT : CONFIG_TYPE_INT;
}

void* row_value(record& r, const setting_row& row) {
    if (row.text_field)
        return r.*row.text_field;
    if (row.float_field)
        return &(r.*row.float_field);
    return &(r.*row.int_field);
}

// The registry the settings screen walks, in its own order, pointing into the edited copy.
void register_settings() {
    for (int place = 1;; place++) {
        const setting_row* found = nullptr;
        for (const setting_row& row : SETTINGS)
            if (row.screen == place)
                found = &row;
        if (!found)
            return;
        config_setting s{};
        s.value = row_value(settings_tmp, *found);
        s.type = row_type(*found);
        s.min = found->min;
        s.max = found->max;
        copy_text(s.name, sizeof s.name, found->label);
        copy_text(s.help, sizeof s.help, found->help);
        for (int d : found->suggestions)
            s.defaults[s.defaults_count++] = d;
        s.label = found->label_fn;
        list_add(config_settings, s);
    }
}

const setting_row* find_setting(const char* section, const char* key) {
    for (const setting_row& row : SETTINGS)
        if (strcmp(row.section, section) == 0 && strcmp(row.key, key) == 0)
            return &row;
    return nullptr;
}

// The value as the file spells it and back: an inverted key holds 1 for 0.
int file_int(const setting_row& row, int v) { return row.inverted ? (v == 0 ? 1 : 0) : v; }

void read_setting(const setting_row& row, const char* value) {
    if (row.text_field) {
        copy_text(settings.*row.text_field, static_cast<size_t>(row.max) + 1, value);
    } else if (row.float_field) {
        float v = parse_float(value);
        if (row.clamped)
            v = std::clamp(v, static_cast<float>(row.min), static_cast<float>(row.max));
        settings.*row.float_field = v;
    } else {
        int v = parse_int(value, 10);
        if (row.clamped)
            v = std::clamp(v, row.min, row.max);
        settings.*row.int_field = file_int(row, v);
    }
}

std::string format_setting(const setting_row& row) {
    char buf[64];
    if (row.text_field)
        return settings.*row.text_field;
    if (row.float_field)
        snprintf(buf, sizeof buf, "%0.6f", static_cast<double>(settings.*row.float_field));
    else
        snprintf(buf, sizeof buf, "%i", file_int(row, settings.*row.int_field));
    return buf;
}

// The hosts besides game servers: read into config_hosts, never written back
// (a key the user added stays as a raw entry).
struct host_key {
    const char* key;
    char (config_hosts_record::*field)[CONFIG_HOST_SIZE];
};
constexpr host_key HOST_KEYS[] = {
    {"serverlist_host", &config_hosts_record::serverlist_host},
    {"web_host", &config_hosts_record::web_host},
    {"lan_broadcast", &config_hosts_record::lan_broadcast},
};

void read_host(const char* key, const char* value) {
    for (const host_key& h : HOST_KEYS)
        if (strcmp(h.key, key) == 0)
            copy_text(config_hosts.*h.field, CONFIG_HOST_SIZE, value);
}

void read_controls(const char* name, const char* value) {
    // Internal bindings have no name and are not configurable: a line with an
    // empty name must not rebind them.
    if (name[0] == '\0')
        return;
    for (config_key& k : list_items(config_keys)) {
        if (strcmp(k.name, name) == 0) {
            int key = parse_int(value, 0);  // decimal, 0x hexadecimal, leading 0 octal
            LOG_DEBUG("found override for %s, from %i to %i", k.name, k.key, key);
            k.key = key;
            return;
        }
    }
}

int on_ini_pair(void*, const char* section, const char* name, const char* value) {
    list_add(config_file, config_entry{section, name, value});
    if (const setting_row* row = find_setting(section, name))
        read_setting(*row, value);
    else if (strcmp(section, "client") == 0)
        read_host(name, value);
    else if (strcmp(section, "controls") == 0)
        read_controls(name, value);
    return 1;
}

// Every entry of `section` named `name` gets the value; a key that occurs twice
// is thus written consistently and the value read back on the next start is the
// one saved. Appends the pair when there is none.
void store(const char* section, const char* name, const std::string& value) {
    bool found = false;
    std::span<config_entry> entries = list_items(config_file);
    size_t after = entries.size();  // behind the section's last entry, or at the end
    for (size_t i = 0; i < entries.size(); i++) {
        config_entry& e = entries[i];
        if (e.section != section)
            continue;
        after = i + 1;
        if (e.name == name) {
            e.value = value;
            found = true;
        }
    }
    if (found)
        return;
    // A key the file did not have yet (a newer setting) joins its own
    // section: written at the end, it would open the section a second time,
    // which other readers of the file take as another section.
    list_add(config_file, config_entry{section, name, value});
    entries = list_items(config_file);
    std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(after), entries.end() - 1, entries.end());
}

std::string format_int(int v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%i", v);
    return buf;
}

}  // namespace

void config_defaults() {
    settings = config_settings_record{};
    settings_tmp = settings;
    config_hosts = config_hosts_record{};
}

void config_reload_text(const char* text) {
    list_clear(config_file);
    list_clear(config_keys);
    register_bindings();
    ini_parse_string(text, on_ini_pair, nullptr);
    list_clear(config_settings);
    register_settings();
}

void config_reload() {
    std::vector<uint8_t> bytes = file_load(CONFIG_FILE_NAME);
    config_reload_text(reinterpret_cast<const char*>(bytes.data()));
}

std::string config_save_text() {
    for (const setting_row& row : SETTINGS)
        store(row.section, row.key, format_setting(row));
    for (const config_key& k : list_items(config_keys))
        if (k.name[0] != '\0')
            store("controls", k.name, format_int(k.key));

    std::string out;
    const std::string* previous = nullptr;
    static const std::string NO_SECTION;
    for (const config_entry& e : list_items(config_file)) {
        const std::string& last = previous ? *previous : NO_SECTION;
        if (e.section != last) {
            out += "\r\n[";
            out += e.section;
            out += "]\r\n";
        }
        previous = &e.section;
        out += e.name;
        // The padding must not push a long line past what the reader takes in one
        // line, or the end of the value would be lost on the next start.
        size_t used = e.name.size() + 2 + e.value.size();
        // A line without a name must not start with blanks: the reader would take
        // it as the continuation of the previous value.
        size_t pad = !e.name.empty() && e.name.size() < CONFIG_ENTRY_PAD ? CONFIG_ENTRY_PAD - e.name.size() : 0;
        if (used + pad > LINE_MAX_CHARS)
            pad = used < LINE_MAX_CHARS ? LINE_MAX_CHARS - used : 0;
        out.append(pad, ' ');
        out += "= ";
        out += e.value;
        out += "\r\n";
    }
    return out;
}

void config_save() {
    const std::string text = config_save_text();
    // Through a temporary file: a crash or a full disk keeps the settings
    // saved before (a failure is silent, as a save that cannot open the file).
    fs_write_replace(CONFIG_FILE_NAME, text.data(), text.size());
}

config_key* config_key_find(int action) {
    for (config_key& k : list_items(config_keys))
        if (k.action == action)
            return &k;
    return nullptr;
}

std::span<config_key> config_bindings() { return list_items(config_keys); }

void config_label_pixels(char* buffer, size_t size, int value, int) {
    if (value == 800 || value == 600)
        snprintf(buffer, size, "default: %ipx", value);
    else
        snprintf(buffer, size, "%ipx", value);
}

void config_label_frame_limit(char* buffer, size_t size, int value, int) {
    if (value == 0)
        snprintf(buffer, size, "disabled");
    else if (value == 1)
        snprintf(buffer, size, "enabled");
    else
        snprintf(buffer, size, "max %i fps", value);
}

void config_label_samples(char* buffer, size_t size, int value, int index) {
    if (index == 0)
        snprintf(buffer, size, "No MSAA");
    else
        snprintf(buffer, size, "%ix MSAA", value);
}
