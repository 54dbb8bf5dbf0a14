// Configuration: the process-wide `settings` record (and `settings_tmp`, the copy
// the settings screen edits), the key-binding table `config_keys`, the raw entries
// of "config.ini" (`config_file`, written back in the order they were read) and
// the registry of editable settings (`config_settings`) the settings screen walks.
//
// Threads: main thread only. Other threads may read `settings` fields that do not
// change after start-up.
//
// Tunables: CONFIG_FILE_NAME; the binding table and the settings table are
// fixed tables in config.cpp. The settings table describes each setting once
// (its config.ini key and section, the field, type and range, whether a read
// value is clamped, the screen's label, help and suggestions) and drives
// reading, writing and the registry.
#pragma once

#include "core/list.h"

#include <cstddef>
#include <span>
#include <string>

inline constexpr const char* CONFIG_FILE_NAME = "config.ini";
inline constexpr int CONFIG_NAME_SIZE = 16;      // player name field, 15 characters
inline constexpr int CONFIG_KEY_TEXT_SIZE = 24;  // binding texts, 23 characters
inline constexpr int CONFIG_SETTING_TEXT_SIZE = 32;
inline constexpr int CONFIG_SETTING_DEFAULTS = 8;
inline constexpr int CONFIG_NO_LIMIT = 2147483647;  // `max` of a setting without an upper bound
inline constexpr int CONFIG_ENTRY_PAD = 31;         // names are padded to this width on save

// Settings record; field order is fixed, "bool" fields hold 0 or 1.
struct config_settings_record {
    char name[CONFIG_NAME_SIZE] = "DEV_CLIENT";  // player name sent when joining
    int ambient_occlusion = 0;
    float render_distance = 128.0f;  // blocks; fixed, not stored
    int xres = 800;
    int yres = 600;
    int multisamples = 0;  // 0 = none
    int show_player_arms = 0;
    int fullscreen = 0;  // stored inverted as "windowed"
    int greedy_meshing = 0;
    int vsync = 0;  // 0 off, 1 vertical sync, above 1 frame-rate limit in fps
    float mouse_sensitivity = 0.002f;
    int show_news = 1;
    int show_fps = 0;
    int volume = 10;  // 0..10, stored as "vol"
    int voxlap_models = 0;
    int force_displaylist = 0;
    int inverty = 0;
    int smooth_fog = 0;
    float camera_fov = 70.0f;  // degrees, 70..100
    int hold_down_sights = 0;
    int chat_shadow = 0;
    int textured_meshing = 1;  // chunk faces merged by shape, their colours in a texture per chunk (texture fog only)
    int record_demos = 0;      // every game is recorded into demos/
    int demo_keep_files = 100; // demos the folder keeps, the oldest removed first
    int demo_keep_mb = 1000;   // megabytes of demos the folder keeps
};

extern config_settings_record settings;      // read directly by every subsystem
extern config_settings_record settings_tmp;  // edited by the settings screen, applied over `settings`

// The hosts the client reaches besides game servers. Read from "client" keys
// when config.ini has them and never written back (a key the user added stays
// as a raw entry), so tests and private setups can point them at loopback.
inline constexpr size_t CONFIG_HOST_SIZE = 256;
struct config_hosts_record {
    char serverlist_host[CONFIG_HOST_SIZE] = "list.tessarock.net";  // "serverlist_host": host[:port] of serverlist.json
    char web_host[CONFIG_HOST_SIZE] = "tessarock.net";              // "web_host": host[:port] of version and news
    char lan_broadcast[CONFIG_HOST_SIZE] = "255.255.255.255";       // "lan_broadcast": dotted quad for discovery
};
extern config_hosts_record config_hosts;  // main thread; workers get copies in their jobs

// A key binding. Internal bindings have empty texts and are neither shown nor stored.
struct config_key {
    int action;       // action id (index of window_key_state)
    int key;          // current GLFW key code
    int default_key;  // key given at registration ("Reset" restores it)
    int toggle;       // 1: each press flips the state instead of holding it
    char name[CONFIG_KEY_TEXT_SIZE];      // key in the "controls" section
    char display[CONFIG_KEY_TEXT_SIZE];   // label on the controls screen
    char category[CONFIG_KEY_TEXT_SIZE];  // group on the controls screen
};

// One name-value pair of config.ini as read (or added by a save).
struct config_entry {
    std::string section;
    std::string name;
    std::string value;
};

inline constexpr int CONFIG_TYPE_TEXT = 0;   // value points at a char array, max = its length
inline constexpr int CONFIG_TYPE_INT = 1;    // value points at an int
inline constexpr int CONFIG_TYPE_FLOAT = 2;  // value points at a float

// Writes the text shown for suggested value `value` at position `index`.
using config_label_fn = void (*)(char* buffer, size_t size, int value, int index);

// An editable setting for the settings screen.
struct config_setting {
    void* value;  // field of settings_tmp
    int type;     // CONFIG_TYPE_*
    int min;
    int max;  // CONFIG_NO_LIMIT: no upper bound; for text the maximum length
    char name[CONFIG_SETTING_TEXT_SIZE];
    char help[CONFIG_SETTING_TEXT_SIZE];  // empty for none
    int defaults[CONFIG_SETTING_DEFAULTS];  // suggested values, increasing
    int defaults_count;
    config_label_fn label;  // nullptr for none
};

extern list<config_key> config_keys;          // sorted by category, then display
extern list<config_entry> config_file;        // every pair read, in file order, plus keys saved since
extern list<config_setting> config_settings;  // registration order

void config_defaults();  // settings (and settings_tmp) to their defaults
void config_reload();    // builds the lists and reads config.ini; FATAL when it cannot be opened
void config_reload_text(const char* text);  // as config_reload, from text already in memory
void config_save();      // writes config.ini; silently keeps the old file if it cannot be written
std::string config_save_text();  // updates config_file from settings and bindings, returns the file bytes
config_key* config_key_find(int action);   // first binding of the action, nullptr when none
std::span<config_key> config_bindings();   // config_keys in table order

void config_label_pixels(char* buffer, size_t size, int value, int index);       // "default: %ipx" / "%ipx"
void config_label_frame_limit(char* buffer, size_t size, int value, int index);  // "disabled" / "enabled" / "max %i fps"
void config_label_samples(char* buffer, size_t size, int value, int index);      // "No MSAA" / "%ix MSAA"
