#include "core/config.h"

#include "core/file.h"
#include "core/log.h"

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

void add_setting(void* value, int type, int min, int max, const char* name, const char* help,
                 std::initializer_list<int> defaults, config_label_fn label) {
    config_setting s{};
    s.value = value;
    s.type = type;
    s.min = min;
    s.max = max;
    copy_text(s.name, sizeof s.name, name);
    copy_text(s.help, sizeof s.help, help);
    for (int d : defaults)
        if (s.defaults_count < CONFIG_SETTING_DEFAULTS)
            s.defaults[s.defaults_count++] = d;
    s.label = label;
    list_add(config_settings, s);
}

void register_settings() {
    config_settings_record& t = settings_tmp;
    add_setting(t.name, CONFIG_TYPE_TEXT, 0, CONFIG_NAME_SIZE - 1, "Name", "Ingame player name", {}, nullptr);
    add_setting(&t.mouse_sensitivity, CONFIG_TYPE_FLOAT, 0, CONFIG_NO_LIMIT, "Mouse sensitivity", "", {}, nullptr);
    add_setting(&t.camera_fov, CONFIG_TYPE_FLOAT, 70, 100, "Camera FOV", "Field of View in degrees", {}, nullptr);
    add_setting(&t.volume, CONFIG_TYPE_INT, 0, 10, "Volume", "", {}, nullptr);
    add_setting(&t.xres, CONFIG_TYPE_INT, 0, CONFIG_NO_LIMIT, "Game width", "Default: 800",
                {640, 800, 854, 1024, 1280, 1920, 3840}, config_label_pixels);
    add_setting(&t.yres, CONFIG_TYPE_INT, 0, CONFIG_NO_LIMIT, "Game height", "Default: 600",
                {480, 600, 720, 768, 1024, 1080, 2160}, config_label_pixels);
    add_setting(&t.vsync, CONFIG_TYPE_INT, 0, CONFIG_NO_LIMIT, "V-Sync", "Limits your game's fps",
                {0, 1, 60, 120, 144, 240}, config_label_frame_limit);
    add_setting(&t.fullscreen, CONFIG_TYPE_INT, 0, 1, "Fullscreen", "", {}, nullptr);
    add_setting(&t.multisamples, CONFIG_TYPE_INT, 0, 16, "Multisamples", "Smooth out block edges", {0, 2, 4, 8, 16},
                config_label_samples);
    add_setting(&t.chat_shadow, CONFIG_TYPE_INT, 0, 1, "Chat shadow", "Dark chat background", {}, nullptr);
    add_setting(&t.voxlap_models, CONFIG_TYPE_INT, 0, 1, "Voxlap models", "Render models like in voxlap", {}, nullptr);
    add_setting(&t.hold_down_sights, CONFIG_TYPE_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB", {},
                nullptr);
    add_setting(&t.greedy_meshing, CONFIG_TYPE_INT, 0, 1, "Greedy meshing", "Join similar mesh faces", {}, nullptr);
    add_setting(&t.force_displaylist, CONFIG_TYPE_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers", {},
                nullptr);
    add_setting(&t.smooth_fog, CONFIG_TYPE_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers", {}, nullptr);
    add_setting(&t.ambient_occlusion, CONFIG_TYPE_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)", {},
                nullptr);
    add_setting(&t.textured_meshing, CONFIG_TYPE_INT, 0, 1, "Textured meshing", "Fewer faces, colours from textures",
                {}, nullptr);
    add_setting(&t.show_fps, CONFIG_TYPE_INT, 0, 1, "Show fps", "Show current fps and ping ingame", {}, nullptr);
    add_setting(&t.inverty, CONFIG_TYPE_INT, 0, 1, "Invert y", "Invert vertical mouse movement", {}, nullptr);
    add_setting(&t.show_news, CONFIG_TYPE_INT, 0, 1, "Show news", "Show news on server list", {}, nullptr);
    add_setting(&t.record_demos, CONFIG_TYPE_INT, 0, 1, "Record demos", "Every game into demos/", {}, nullptr);
    add_setting(&t.demo_keep_files, CONFIG_TYPE_INT, 1, CONFIG_NO_LIMIT, "Demos kept", "Oldest removed first", {},
                nullptr);
    add_setting(&t.demo_keep_mb, CONFIG_TYPE_INT, 1, CONFIG_NO_LIMIT, "Demo megabytes", "Oldest removed first", {},
                nullptr);
}

struct int_key {
    const char* name;
    int config_settings_record::*field;
};

// Client keys read as plain decimal integers.
const int_key CLIENT_INTS[] = {
    {"xres", &config_settings_record::xres},
    {"yres", &config_settings_record::yres},
    {"multisamples", &config_settings_record::multisamples},
    {"greedy_meshing", &config_settings_record::greedy_meshing},
    {"vsync", &config_settings_record::vsync},
    {"show_news", &config_settings_record::show_news},
    {"show_fps", &config_settings_record::show_fps},
    {"voxlap_models", &config_settings_record::voxlap_models},
    {"force_displaylist", &config_settings_record::force_displaylist},
    {"inverty", &config_settings_record::inverty},
    {"smooth_fog", &config_settings_record::smooth_fog},
    {"ambient_occlusion", &config_settings_record::ambient_occlusion},
    {"hold_down_sights", &config_settings_record::hold_down_sights},
    {"chat_shadow", &config_settings_record::chat_shadow},
    {"show_player_arms", &config_settings_record::show_player_arms},
    {"textured_meshing", &config_settings_record::textured_meshing},
    {"record_demos", &config_settings_record::record_demos},
    {"demo_keep_files", &config_settings_record::demo_keep_files},
    {"demo_keep_mb", &config_settings_record::demo_keep_mb},
};

void read_client(const char* name, const char* value) {
    if (strcmp(name, "name") == 0) {
        copy_text(settings.name, sizeof settings.name, value);
        return;
    }
    for (const int_key& k : CLIENT_INTS) {
        if (strcmp(name, k.name) == 0) {
            settings.*k.field = parse_int(value, 10);
            return;
        }
    }
    if (strcmp(name, "serverlist_host") == 0)
        copy_text(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, value);
    else if (strcmp(name, "web_host") == 0)
        copy_text(config_hosts.web_host, sizeof config_hosts.web_host, value);
    else if (strcmp(name, "lan_broadcast") == 0)
        copy_text(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, value);
    else if (strcmp(name, "windowed") == 0)
        settings.fullscreen = parse_int(value, 10) == 0 ? 1 : 0;
    else if (strcmp(name, "mouse_sensitivity") == 0)
        settings.mouse_sensitivity = parse_float(value);
    else if (strcmp(name, "vol") == 0)
        settings.volume = std::clamp(parse_int(value, 10), 0, 10);
    else if (strcmp(name, "camera_fov") == 0)
        settings.camera_fov = std::clamp(parse_float(value), 70.0f, 100.0f);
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
    if (strcmp(section, "client") == 0)
        read_client(name, value);
    else if (strcmp(section, "controls") == 0)
        read_controls(name, value);
    return 1;
}

// Every entry of `section` named `name` gets the value; a key that occurs twice
// is thus written consistently and the value read back on the next start is the
// one saved. Appends the pair when there is none.
void store(const char* section, const char* name, const std::string& value) {
    bool found = false;
    for (config_entry& e : list_items(config_file)) {
        if (e.section == section && e.name == name) {
            e.value = value;
            found = true;
        }
    }
    if (!found)
        list_add(config_file, config_entry{section, name, value});
}

std::string format_int(int v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%i", v);
    return buf;
}

std::string format_float(float v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%0.6f", static_cast<double>(v));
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
    const config_settings_record& s = settings;
    store("client", "name", s.name);
    store("client", "xres", format_int(s.xres));
    store("client", "yres", format_int(s.yres));
    store("client", "windowed", format_int(s.fullscreen ? 0 : 1));
    store("client", "multisamples", format_int(s.multisamples));
    store("client", "greedy_meshing", format_int(s.greedy_meshing));
    store("client", "vsync", format_int(s.vsync));
    store("client", "mouse_sensitivity", format_float(s.mouse_sensitivity));
    store("client", "show_news", format_int(s.show_news));
    store("client", "vol", format_int(s.volume));
    store("client", "show_fps", format_int(s.show_fps));
    store("client", "voxlap_models", format_int(s.voxlap_models));
    store("client", "force_displaylist", format_int(s.force_displaylist));
    store("client", "inverty", format_int(s.inverty));
    store("client", "smooth_fog", format_int(s.smooth_fog));
    store("client", "ambient_occlusion", format_int(s.ambient_occlusion));
    store("client", "camera_fov", format_float(s.camera_fov));
    store("client", "hold_down_sights", format_int(s.hold_down_sights));
    store("client", "chat_shadow", format_int(s.chat_shadow));
    store("client", "show_player_arms", format_int(s.show_player_arms));
    store("client", "textured_meshing", format_int(s.textured_meshing));
    store("client", "record_demos", format_int(s.record_demos));
    store("client", "demo_keep_files", format_int(s.demo_keep_files));
    store("client", "demo_keep_mb", format_int(s.demo_keep_mb));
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
    std::string text = config_save_text();
    FILE* f = fopen(CONFIG_FILE_NAME, "wb");
    if (!f)
        return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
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
