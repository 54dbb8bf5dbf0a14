/*
 * Checks how config text turns into settings and key bindings, and how those are written back as
 * text. Most tests go through load(), which restores the defaults and parses a string, and then
 * look at the shared globals: settings, the table behind config_bindings() and the entries kept in
 * config_file. The text a save should give is put together from row() and the two default_*
 * functions, which fix column layout, key order and line endings. Tests of config_reload() and
 * config_save() work on a real config.ini, so they move the process into a temporary directory
 * first and go back before deleting it.
 */
#include "core/config.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include "test_platform.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A config line as the writer lays it out: the name padded to 31 columns.
std::string row(const std::string& name, const std::string& value) {
    // A name of 31 characters or more gets no padding; without the check the unsigned subtraction
    // would wrap to a huge count. "xres" gets 27 spaces, while the 44 characters of
    // a_long_key_name_beyond_thirty_one_characters are followed directly by "= ".
    return name + std::string(name.size() < 31 ? 31 - name.size() : 0, ' ') + "= " + value + "\r\n";
}

// The named bindings in the order the controls screen lists them (category, then label).
const std::vector<std::pair<std::string, int>> CONTROLS_IN_ORDER = {
    {"cube_color_down", 264}, {"cube_color_left", 263}, {"cube_color_right", 262}, {"cube_color_up", 265},
    {"cube_color_sample", 69}, {"demo_faster", 265},    {"demo_pause", 80},        {"demo_back", 263},
    {"demo_forward", 262},    {"demo_slower", 264},     {"chat_global", 84},       {"chat_command", 47},
    {"fullscreen", 300},      {"hide_hud", 295},        {"quit_game", 256},        {"record_demo", 296},
    {"save_map", 298},        {"screenshot", 294},
    {"change_team", 44},      {"volume_down", 333},     {"volume_up", 334},        {"view_map", 77},
    {"network_stats", 301},   {"view_score", 258},      {"move_backward", 83},     {"crouch", 341},
    {"move_forward", 87},     {"jump", 32},             {"move_left", 65},         {"move_right", 68},
    {"sneak", 86},            {"sprint", 340},          {"change_weapon", 46},     {"last_tool", 81},
    {"reload", 82},           {"tool_block", 50},       {"tool_grenade", 52},      {"tool_gun", 51},
    {"tool_spade", 49},
};

// The [client] rows a save writes when the file had none of them, in the order they are appended.
// AfterAnEmptyFile compares the whole text, so a new setting or a changed default needs its row
// here at the same position. Floats carry six decimals, and windowed is the inverse of the
// fullscreen field.
std::string default_client_rows() {
    return row("name", "DEV_CLIENT") + row("xres", "800") + row("yres", "600") + row("windowed", "1") +
           row("multisamples", "0") + row("greedy_meshing", "0") + row("vsync", "0") +
           row("mouse_sensitivity", "0.002000") + row("show_news", "1") + row("vol", "10") + row("show_fps", "0") +
           row("voxlap_models", "0") + row("force_displaylist", "0") + row("inverty", "0") +
           row("smooth_fog", "0") + row("ambient_occlusion", "0") + row("camera_fov", "70.000000") +
           row("hold_down_sights", "0") + row("chat_shadow", "0") + row("show_player_arms", "0") +
           row("textured_meshing", "1") + row("record_demos", "0") + row("demo_keep_files", "100") +
           row("demo_keep_mb", "1000");
}

// The [controls] rows for untouched bindings, keys in decimal. Bindings without a name have no
// row, as there is nothing to write them under.
std::string default_control_rows() {
    std::string s;
    for (const auto& [name, key] : CONTROLS_IN_ORDER)
        s += row(name, std::to_string(key));
    return s;
}

// Reads text as config.ini would be read, from fresh defaults.
void load(const std::string& text) {
    // The defaults come first because parsing changes only what the text names; otherwise values
    // from the test before would show through.
    config_defaults();
    config_reload_text(text.c_str());
}

// Gives a pointer into the live table, so a test can rebind a key by writing through it before
// saving. An unknown name gives null, which is why some callers assert on it first.
config_key* binding(const char* name) {
    for (config_key& k : config_bindings())
        if (strcmp(k.name, name) == 0)
            return &k;
    return nullptr;
}

// Flattens config_file into "section/name=value" strings, so that order, repeats and nameless
// lines can all be checked with one comparison. A line "= 65" under [controls] becomes
// "controls/=65".
std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const config_entry& e : list_items(config_file))
        out.push_back(e.section + "/" + e.name + "=" + e.value);
    return out;
}

// ---- reading ----------------------------------------------------------------

TEST(ConfigRead, ClientValues) {
    // The predicates capture nothing: they read the global settings, so they mean something only
    // after load() has run on their own text.
    struct Case {
        const char* text;
        std::function<bool()> holds;
    };
    // Numbers are cut to their range: vol 25 gives 10, camera_fov 10 gives 70, and nan falls to
    // the lower bound. Integers use their leading digits, so 768abc is 768 and wide is 0, and a
    // value too large stops at 2147483647. windowed is stored inverted, any nonzero number meaning
    // not fullscreen; "no" reads as 0 and so turns fullscreen on. Names keep 15 characters.
    // Section names are case sensitive, and a UTF-8 byte order mark before the first section is
    // skipped.
    const Case cases[] = {
        {"[client]\nvol = 25\n", [] { return settings.volume == 10; }},
        {"[client]\nvol = -3\n", [] { return settings.volume == 0; }},
        {"[client]\nvol = 4\n", [] { return settings.volume == 4; }},
        {"[client]\ncamera_fov = 120\n", [] { return settings.camera_fov == 100.0f; }},
        {"[client]\ncamera_fov = 10\n", [] { return settings.camera_fov == 70.0f; }},
        {"[client]\ncamera_fov = 85.5\n", [] { return settings.camera_fov == 85.5f; }},
        {"[client]\ncamera_fov = nan\n", [] { return settings.camera_fov == 70.0f; }},
        {"[client]\nwindowed = 0\n", [] { return settings.fullscreen == 1; }},
        {"[client]\nwindowed = 1\n", [] { return settings.fullscreen == 0; }},
        {"[client]\nwindowed = 7\n", [] { return settings.fullscreen == 0; }},
        {"[client]\nwindowed = no\n", [] { return settings.fullscreen == 1; }},
        {"[client]\nxres = 1024\nyres = 768abc\n", [] { return settings.xres == 1024 && settings.yres == 768; }},
        {"[client]\nxres = wide\n", [] { return settings.xres == 0; }},
        {"[client]\nxres = 99999999999999\n", [] { return settings.xres == 2147483647; }},
        {"[client]\nmouse_sensitivity = 0.0125\n", [] { return settings.mouse_sensitivity == 0.0125f; }},
        {"[client]\nmouse_sensitivity = inf\n", [] { return settings.mouse_sensitivity == 0.0f; }},
        {"[client]\nname = deuce\n", [] { return strcmp(settings.name, "deuce") == 0; }},
        {"[client]\nname = abcdefghijklmnopqrstuvwxyz\n", [] { return strcmp(settings.name, "abcdefghijklmno") == 0; }},
        {"[client]\nvsync = 144\nmultisamples = 4\nshow_player_arms = 1\nchat_shadow = 1\n",
         [] {
             return settings.vsync == 144 && settings.multisamples == 4 && settings.show_player_arms == 1 &&
                    settings.chat_shadow == 1;
         }},
        {"[client]\ngreedy_meshing=1\nambient_occlusion:1\nvoxlap_models = 1\nforce_displaylist = 1\n",
         [] {
             // This text separates names from values with a bare =, a colon and a spaced =, and
             // all three have to work.
             return settings.greedy_meshing == 1 && settings.ambient_occlusion == 1 && settings.voxlap_models == 1 &&
                    settings.force_displaylist == 1;
         }},
        {"[client]\nshow_news = 0\nshow_fps = 1\ninverty = 1\nsmooth_fog = 1\nhold_down_sights = 1\n",
         [] {
             return settings.show_news == 0 && settings.show_fps == 1 && settings.inverty == 1 &&
                    settings.smooth_fog == 1 && settings.hold_down_sights == 1;
         }},
        // Comments and keys outside [client] change nothing.
        {"; xres = 1\n# xres = 2\n[other]\nxres = 3\n[Client]\nxres = 4\n", [] { return settings.xres == 800; }},
        {"\xEF\xBB\xBF[client]\nxres = 640\n", [] { return settings.xres == 640; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        load(c.text);
        EXPECT_TRUE(c.holds());
    }
}

TEST(ConfigRead, ControlsValuesFollowTheirBasePrefix) {
    struct Case {
        const char* value;
        int key;
    };
    // The prefix picks the base: 0x57 is 5*16+7 = 87, and the leading 0 makes 0127 octal, 64+16+7
    // = 87. Text without digits gives 0, and a negative number is kept as it is.
    const Case cases[] = {{"0x57", 87}, {"87", 87}, {"0127", 87}, {"0", 0}, {"junk", 0}, {"-1", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        load(std::string("[controls]\nmove_forward = ") + c.value + "\n");
        ASSERT_NE(binding("move_forward"), nullptr);
        EXPECT_EQ(binding("move_forward")->key, c.key);
        // Rebinding must leave the default alone, whatever the file says.
        EXPECT_EQ(binding("move_forward")->default_key, 87);
    }
}

TEST(ConfigRead, LineEndingsReadTheSame) {
    // The same four lines with CRLF, with a doubled CR, with LF alone, and with no line end after
    // the last value. A stray CR must not end up in a section name or value, and the unterminated
    // last line still counts.
    const char* cases[] = {
        "[client]\r\nxres = 1280\r\n[controls]\r\njump = 70\r\n",
        "[client]\r\r\nxres = 1280\r\r\n[controls]\r\r\njump = 70\r\r\n",
        "[client]\nxres = 1280\n[controls]\njump = 70\n",
        "[client]\nxres = 1280\n[controls]\njump = 70",
    };
    for (const char* text : cases) {
        // PrintToString shows the CR and LF as escapes, so a failure tells which variant it came
        // from.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        load(text);
        EXPECT_EQ(settings.xres, 1280);
        EXPECT_EQ(binding("jump")->key, 70);
        EXPECT_EQ(entries(), (std::vector<std::string>{"client/xres=1280", "controls/jump=70"}));
    }
}

TEST(ConfigRead, RepeatedKeysAreAllKeptAndTheLastOneWins) {
    // Both sections are opened twice, the second [client] with nothing in it. A reopened section
    // continues the earlier one and an empty one adds no entry, while both values of a repeated
    // key stay in file order.
    load("[client]\nxres = 1024\nxres = 1280\n[controls]\njump = 70\n[client]\n[controls]\njump = 71\n");
    EXPECT_EQ(settings.xres, 1280);
    EXPECT_EQ(binding("jump")->key, 71);
    EXPECT_EQ(entries(), (std::vector<std::string>{"client/xres=1024", "client/xres=1280", "controls/jump=70",
                                                   "controls/jump=71"}));
}

TEST(ConfigRead, InternalBindingsCannotBeRebound) {
    // A line without a name must not reach the bindings that have none.
    load("[controls]\n= 65\n");
    // The line is still kept as an entry, even though it binds nothing.
    EXPECT_EQ(entries(), (std::vector<std::string>{"controls/=65"}));
    // Internal bindings have an empty name, so a plain name comparison would match them against
    // this line and set them to 65. Checking the whole table also catches a named binding that was
    // hit by mistake.
    for (const config_key& k : config_bindings())
        EXPECT_EQ(k.key, k.default_key) << k.action;
}

TEST(ConfigRead, MissingFileEndsTheProgram) {
    fs::path old_dir = fs::current_path();
    const std::string pattern = test_make_temp_dir("tessarock-config");
    // This must hold before the working directory changes, as an empty path is no place to go.
    ASSERT_FALSE(pattern.empty());
    fs::current_path(pattern);
    // EXPECT_EXIT matches its pattern against what the child process writes to stderr, so the log
    // has to go there for the message to be seen.
    log_set_console(stderr, false);
    // The exit happens in the child process of the death test; this process goes on and can put
    // the log and the directory back.
    EXPECT_EXIT(config_reload(), testing::ExitedWithCode(1), "FATAL .*ERROR: failed to open 'config.ini', exiting");
    log_set_console(nullptr, false);
    // The directory is left before it is removed, since some platforms refuse to delete the
    // current one.
    fs::current_path(old_dir);
    fs::remove_all(pattern);
}

// ---- bindings and the registry ----------------------------------------------

TEST(ConfigBindings, SortedByCategoryThenLabelWithInternalOnesFirst) {
    load("");
    std::span<config_key> keys = config_bindings();
    size_t internal = 0;
    // An empty category and label sort before any text, so the internal bindings form a run at the
    // front and its length splits the table.
    while (internal < keys.size() && keys[internal].name[0] == '\0')
        internal++;
    std::vector<int> internal_actions;
    for (size_t i = 0; i < internal; i++) {
        EXPECT_EQ(keys[i].display[0], '\0');
        EXPECT_EQ(keys[i].category[0], '\0');
        internal_actions.push_back(keys[i].action);
    }
    // The internal bindings have equal sort keys, so their order among themselves is not part of
    // the check. Action 15 is listed twice because it has two of them.
    std::sort(internal_actions.begin(), internal_actions.end());
    EXPECT_EQ(internal_actions,
              (std::vector<int>{15, 15, 16, 24, 25, 26, 27, 30, 31, 35, 42, 44, 45, 46}));
    // Everything after the internal run must match the controls screen's order exactly, along with
    // the default key of each binding.
    std::vector<std::pair<std::string, int>> named;
    for (size_t i = internal; i < keys.size(); i++)
        named.emplace_back(keys[i].name, keys[i].key);
    EXPECT_EQ(named, CONTROLS_IN_ORDER);
}

TEST(ConfigBindings, FindGivesTheFirstBindingOfAnAction) {
    load("[controls]\nsneak = 66\n");
    struct Case {
        int action, key, toggle;
    };
    // An action with several bindings gives the first one in the table: 15 gives 89, not its
    // second key. Two actions may share a key, as 7 and 42 both have 340. Action 5 shows that the
    // lookup returns the key from the file, 66, and not the default 86.
    const Case cases[] = {
        {15, 89, 0},   // Y before Z
        {5, 66, 0},    // overridden
        {35, 86, 0},   // the paste key keeps V
        {32, 77, 1},  {39, 295, 1}, {41, 301, 1}, {7, 340, 0}, {42, 340, 0}, {46, 51, 0},
        {47, 296, 0},  // record a demo: F7
        {48, 80, 0},   // the demo's pause: P
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        config_key* k = config_key_find(c.action);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->key, c.key);
        EXPECT_EQ(k->toggle, c.toggle);
    }
    // Actions with no binding give null, so a caller with an arbitrary number has to check.
    EXPECT_EQ(config_key_find(0), nullptr);
    EXPECT_EQ(config_key_find(53), nullptr);
}

TEST(ConfigSettings, RegistryPointsIntoTheEditedCopy) {
    load("");
    // The fields compared below belong to settings_tmp and not to settings: writing through a
    // registry entry changes the copy, and the active settings stay as they are.
    config_settings_record& t = settings_tmp;
    struct Case {
        const char* name;
        const void* field;
        int type, min, max;
    };
    // Order counts here, since SuggestionLabels picks entries by position. For the text entry the
    // maximum is a length, the same 15 characters at which reading cuts the name.
    const Case cases[] = {
        {"Name", t.name, CONFIG_TYPE_TEXT, 0, 15},
        {"Mouse sensitivity", &t.mouse_sensitivity, CONFIG_TYPE_FLOAT, 0, CONFIG_NO_LIMIT},
        {"Camera FOV", &t.camera_fov, CONFIG_TYPE_FLOAT, 70, 100},
        {"Volume", &t.volume, CONFIG_TYPE_INT, 0, 10},
        {"Game width", &t.xres, CONFIG_TYPE_INT, 0, CONFIG_NO_LIMIT},
        {"Game height", &t.yres, CONFIG_TYPE_INT, 0, CONFIG_NO_LIMIT},
        {"V-Sync", &t.vsync, CONFIG_TYPE_INT, 0, CONFIG_NO_LIMIT},
        {"Fullscreen", &t.fullscreen, CONFIG_TYPE_INT, 0, 1},
        {"Multisamples", &t.multisamples, CONFIG_TYPE_INT, 0, 16},
        {"Chat shadow", &t.chat_shadow, CONFIG_TYPE_INT, 0, 1},
        {"Voxlap models", &t.voxlap_models, CONFIG_TYPE_INT, 0, 1},
        {"Hold down sights", &t.hold_down_sights, CONFIG_TYPE_INT, 0, 1},
        {"Greedy meshing", &t.greedy_meshing, CONFIG_TYPE_INT, 0, 1},
        {"Force Displaylist", &t.force_displaylist, CONFIG_TYPE_INT, 0, 1},
        {"Smooth fog", &t.smooth_fog, CONFIG_TYPE_INT, 0, 1},
        {"Ambient occlusion", &t.ambient_occlusion, CONFIG_TYPE_INT, 0, 1},
        {"Textured meshing", &t.textured_meshing, CONFIG_TYPE_INT, 0, 1},
        {"Show fps", &t.show_fps, CONFIG_TYPE_INT, 0, 1},
        {"Invert y", &t.inverty, CONFIG_TYPE_INT, 0, 1},
        {"Show news", &t.show_news, CONFIG_TYPE_INT, 0, 1},
        {"Record demos", &t.record_demos, CONFIG_TYPE_INT, 0, 1},
    };
    std::span<const config_setting> reg = list_items(config_settings);
    // A difference in size has to stop the test here, because the loop uses one index for both
    // arrays.
    ASSERT_EQ(reg.size(), std::size(cases));
    for (size_t i = 0; i < reg.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_STREQ(reg[i].name, cases[i].name);
        EXPECT_EQ(reg[i].value, cases[i].field);
        EXPECT_EQ(reg[i].type, cases[i].type);
        EXPECT_EQ(reg[i].min, cases[i].min);
        EXPECT_EQ(reg[i].max, cases[i].max);
        // Suggested values only come with a label function, in increasing order.
        EXPECT_EQ(reg[i].defaults_count > 0, reg[i].label != nullptr);
        for (int d = 1; d < reg[i].defaults_count; d++)
            EXPECT_LT(reg[i].defaults[d - 1], reg[i].defaults[d]);
    }
}

TEST(ConfigSettings, SuggestionLabels) {
    load("");
    std::span<const config_setting> reg = list_items(config_settings);
    struct Case {
        size_t entry;
        std::vector<std::string> labels;
    };
    // The entries are positions in the registry: 4 is Game width, 5 Game height, 6 V-Sync and 8
    // Multisamples. Inserting a setting before one of them shifts these numbers.
    const Case cases[] = {
        {4, {"640px", "default: 800px", "854px", "1024px", "1280px", "1920px", "3840px"}},
        {5, {"480px", "default: 600px", "720px", "768px", "1024px", "1080px", "2160px"}},
        {6, {"disabled", "enabled", "max 60 fps", "max 120 fps", "max 144 fps", "max 240 fps"}},
        {8, {"No MSAA", "2x MSAA", "4x MSAA", "8x MSAA", "16x MSAA"}},
    };
    for (const Case& c : cases) {
        const config_setting& s = reg[c.entry];
        SCOPED_TRACE(s.name);
        std::vector<std::string> got;
        for (int i = 0; i < s.defaults_count; i++) {
            char buf[32];
            // The label function gets the value and also its index among the suggestions.
            s.label(buf, sizeof buf, s.defaults[i], i);
            got.push_back(buf);
        }
        EXPECT_EQ(got, c.labels);
    }
    // Six bytes hold five characters and the terminator, while "1920px" would need seven, so the
    // final x is dropped.
    char small[6];
    config_label_pixels(small, sizeof small, 1920, 0);  // cut, terminated
    EXPECT_STREQ(small, "1920p");
}

// ---- saving -------------------------------------------------------------------

TEST(ConfigSave, AfterAnEmptyFile) {
    load("");
    std::string text = config_save_text();
    // 57 is 12 for the blank line and section header, plus 45 for the row: 31 of padded name, 2
    // for "= ", 10 for the value and 2 for the line end.
    EXPECT_EQ(text.substr(0, 57), "\r\n[client]\r\nname                           = DEV_CLIENT\r\n");
    // Each section header comes after a blank line, even the first one, and both sections are
    // created although the file had neither.
    EXPECT_EQ(text, "\r\n[client]\r\n" + default_client_rows() + "\r\n[controls]\r\n" + default_control_rows());
    EXPECT_NE(text.find("\r\nmove_forward                   = 87\r\n"), std::string::npos);
    // Saving again changes nothing.
    EXPECT_EQ(config_save_text(), text);
}

TEST(ConfigSave, FullScreenIsWrittenAsWindowedZero) {
    load("[client]\nwindowed = 0\n");
    ASSERT_EQ(settings.fullscreen, 1);
    std::string text = config_save_text();
    // 12 characters of header, 31 of padded name and 5 for "= 0" with its line end. The only key
    // in the file stays first; the other settings follow it.
    EXPECT_EQ(text.substr(0, 12 + 31 + 5), "\r\n[client]\r\nwindowed                       = 0\r\n");
    // The first "windowed" takes up positions 12 to 19, so a search from 20 finds only a second
    // one.
    EXPECT_EQ(text.find("windowed", 20), std::string::npos);  // updated in place, not appended
}

TEST(ConfigSave, UnknownKeysAndSectionsSurviveInOrder) {
    // Covers what a save has to carry over: unknown keys, a whole unknown section and a name
    // longer than the column. Comments are not carried over, neither the full line nor the one
    // after "on". The hexadecimal 0x46 comes back in decimal, as 70.
    load("; comment\n"
         "[client]\n"
         "name = abc\n"
         "future_option = on  ; note\n"
         "[mystery]\n"
         "name = keep me\n"
         "a_long_key_name_beyond_thirty_one_characters = still here and not cut in any way\n"
         "[controls]\n"
         "jump = 0x46\n"
         "unknown_action = 5\n");
    // The file has no xres, so the changed value must be appended to [client] rather than written
    // in place.
    settings.xres = 1920;
    const std::string text = config_save_text();
    // The file's own lines in their order; each section once, the keys the
    // file did not have (a setting newer than the file) joining their section.
    const std::string head = "\r\n[client]\r\n" + row("name", "abc") + row("future_option", "on");
    EXPECT_EQ(text.substr(0, head.size()), head);
    // One search for the whole run proves that nothing was slipped in between: [mystery] gets no
    // appended keys, and [controls] starts with the file's own two rows.
    const size_t mystery = text.find("\r\n[mystery]\r\n" + row("name", "keep me") +
                                     row("a_long_key_name_beyond_thirty_one_characters",
                                         "still here and not cut in any way") + "\r\n[controls]\r\n" +
                                     row("jump", "70") + row("unknown_action", "5"));
    ASSERT_NE(mystery, std::string::npos) << text;
    const size_t xres = text.find(row("xres", "1920"));
    // Lying between the file's own [client] rows and [mystery] puts the row in the right section;
    // a row that was not found would fail the upper bound.
    EXPECT_TRUE(xres >= head.size() && xres < mystery) << "in the [client] section: " << text;
    EXPECT_GT(text.find(row("cube_color_down", "264")), mystery) << "in the [controls] section";
    for (const char* section : {"[client]", "[controls]", "[mystery]"})
        EXPECT_EQ(text.find(section, text.find(section) + 1), std::string::npos) << section << " once: " << text;
    // jump was updated where it stood, so the defaults appended after it must not bring a second
    // one.
    EXPECT_EQ(text.find("jump", text.find(row("jump", "70")) + 1), std::string::npos);
    // What is written reads back to the same file.
    load(text);
    // The first save may reorder and reformat, but its result has to be stable, or the file would
    // change with each save.
    EXPECT_EQ(config_save_text(), text);
}

TEST(ConfigSave, LongEntriesReadBackWhole) {
    struct Case {
        std::string name, value;
    };
    // Long values, long names and names past the padding column each have to come back uncut.
    const Case cases[] = {
        {"k", std::string(190, 'v')},
        {std::string(100, 'n'), std::string(90, 'v')},
        {std::string(40, 'n'), "short"},
        {"", "nameless"},  // must not turn into a continuation of the line before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        // The line before gives a badly written entry something to merge with, so its value is
        // checked to be exactly "1" afterwards.
        load("[extra]\nfirst = 1\n" + c.name + "=" + c.value + "\n");
        std::string saved = config_save_text();
        load(saved);
        // The checks below index the first two entries, so a lost one must end the test here.
        ASSERT_GE(list_items(config_file).size(), 2u);
        EXPECT_EQ(list_items(config_file)[0].value, "1");
        EXPECT_EQ(list_items(config_file)[1].name, c.name);
        EXPECT_EQ(list_items(config_file)[1].value, c.value);
    }
}

TEST(ConfigSave, RepeatedKeyIsSavedEverywhereSoTheChangeSurvives) {
    // Repeats within one section and across a reopened one. The last one wins on reading, so a
    // save that updated only the first xres would bring 1280 back at the next load.
    load("[client]\nxres = 1024\nvol = 3\nxres = 1280\n[controls]\njump = 70\n[controls]\njump = 71\n");
    settings.xres = 640;
    binding("jump")->key = 72;
    std::string text = config_save_text();
    // Both xres rows carry the new value and keep their places on either side of vol.
    std::string head = "\r\n[client]\r\n" + row("xres", "640") + row("vol", "3") + row("xres", "640");
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Searching on from one character past each match counts every occurrence of the row.
    auto count = [&](const std::string& r) {
        size_t n = 0;
        for (size_t at = text.find(r); at != std::string::npos; at = text.find(r, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(row("xres", "640")), 2u);
    EXPECT_EQ(count(row("jump", "72")), 2u);
    load(text);
    EXPECT_EQ(settings.xres, 640);
    EXPECT_EQ(binding("jump")->key, 72);
}

TEST(ConfigSave, RoundTripKeepsEverySetting) {
    load("");
    settings.xres = 1366;
    settings.yres = 768;
    settings.fullscreen = 1;
    // 0.25 and 90 come through the six-decimal text exactly, which the byte comparison below
    // depends on.
    settings.mouse_sensitivity = 0.25f;
    settings.camera_fov = 90.0f;
    settings.volume = 3;
    settings.vsync = 144;
    strcpy(settings.name, "player one");
    settings.show_news = 0;
    settings.chat_shadow = 1;
    binding("reload")->key = 0x47;
    // Copied before the save, because load() overwrites settings.
    config_settings_record saved = settings;
    std::string text = config_save_text();
    load(text);
    // This compares every byte, including those behind the name's terminator. "player one" is as
    // long as the default DEV_CLIENT, 10 characters, so it leaves no tail of the old name behind.
    EXPECT_EQ(memcmp(&settings, &saved, sizeof saved), 0);
    EXPECT_EQ(binding("reload")->key, 0x47);
    EXPECT_EQ(config_save_text(), text);
}

// Runs a test inside its own temporary directory. The working directory belongs to the whole
// process, so it must be put back for the tests that follow.
struct ConfigDir : testing::Test {
    fs::path old_dir, dir;
    void SetUp() override {
        // Saved before anything can fail: TearDown runs even when the assertion below ends SetUp,
        // and it needs this path.
        old_dir = fs::current_path();
        const std::string pattern = test_make_temp_dir("tessarock-config");
        ASSERT_FALSE(pattern.empty());
        dir = pattern;
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old_dir);
        std::error_code ignored;
        // The error code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ignored);
    }
};

TEST_F(ConfigDir, SaveWritesConfigIniThatReloadReads) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream("config.ini") << "[client]\nvol = 2\n";
    config_defaults();
    config_reload();
    EXPECT_EQ(settings.volume, 2);
    settings.volume = 7;
    config_save();
    // Binary mode keeps the CRLF line ends as they are on platforms that translate them.
    std::ifstream in("config.ini", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), config_save_text());
    // Back to the defaults, where the volume is 10, so the 7 below can only have come from the
    // file.
    config_defaults();
    config_reload();
    EXPECT_EQ(settings.volume, 7);
}

TEST_F(ConfigDir, SaveThatCannotOpenTheFileChangesNothing) {
    // The directory takes the file's name, so the save has to return without exiting and without
    // replacing it.
    fs::create_directory("config.ini");  // opening it for writing fails
    load("");
    config_save();
    EXPECT_TRUE(fs::is_directory("config.ini"));
}

}  // namespace
