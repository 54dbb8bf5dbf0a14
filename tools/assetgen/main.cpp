// assetgen: writes every file the client loads at start-up into one directory.
//   assetgen OUT_DIR --font0 FIXED_TTF --font1 TERMINAL_TTF [--manifest FILE [--if-missing]]
// Everything but the two fonts is drawn or synthesised here; the fonts are copied
// from system font packages and checked with stb_truetype. The output is the same
// byte for byte on every run.
// --manifest writes the list of generated files (relative to OUT_DIR, one a line)
// once all of them are written; the build uses it as its stamp. With
// --if-missing nothing is generated while every file of the manifest is still
// there, so a build notices a partly deleted asset directory cheaply.
#include "gen.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool read_file(const std::string& path, std::vector<unsigned char>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool copy_font(const std::string& from, const std::string& to) {
    std::vector<unsigned char> data;
    if (!read_file(from, data)) {
        std::fprintf(stderr, "assetgen: cannot read font %s\n", from.c_str());
        return false;
    }
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset)) {
        std::fprintf(stderr, "assetgen: %s is not a usable TrueType font\n", from.c_str());
        return false;
    }
    return assetgen_write_file(to, data.data(), data.size());
}

// The defaults in the layout the client's own writer produces after reading an
// empty file: a blank line before each section, names padded to 31 columns, CR LF.
// Two values differ from the built-in defaults: mouse look scales the
// sensitivity by 1/5 * 0.002 rad per pixel, so the built-in 0.002 barely turns
// the view at all; the shipped file starts players at 5, one 0.002 rad per
// pixel. And the built-in vsync 0 draws as fast as it can, a whole core for
// frames no display shows; the shipped file limits play to 120 frames a second,
// as many as most displays show, without the input lag of a swap sync.
bool write_config(const std::string& path) {
    struct pair {
        const char* name;
        const char* value;
    };
    static const pair CLIENT[] = {
        {"name", "DEV_CLIENT"}, {"xres", "800"},          {"yres", "600"},
        {"windowed", "1"},      {"multisamples", "0"},    {"greedy_meshing", "0"},
        {"vsync", "120"},         {"mouse_sensitivity", "5.000000"}, {"show_news", "1"},
        {"vol", "10"},          {"show_fps", "0"},        {"voxlap_models", "0"},
        {"force_displaylist", "0"}, {"inverty", "0"},     {"smooth_fog", "0"},
        {"ambient_occlusion", "0"}, {"camera_fov", "70.000000"}, {"hold_down_sights", "0"},
        {"chat_shadow", "0"},   {"show_player_arms", "0"},
    };
    struct binding {
        const char* name;
        const char* display;
        const char* category;
        int key;
    };
    std::vector<binding> keys = {
        {"move_forward", "Forward", "Movement", 87},
        {"move_backward", "Backward", "Movement", 83},
        {"move_left", "Left", "Movement", 65},
        {"move_right", "Right", "Movement", 68},
        {"jump", "Jump", "Movement", 32},
        {"sprint", "Sprint", "Movement", 340},
        {"cube_color_up", "Color up", "Block", 265},
        {"cube_color_down", "Color down", "Block", 264},
        {"cube_color_left", "Color left", "Block", 263},
        {"cube_color_right", "Color right", "Block", 262},
        {"tool_spade", "Select spade", "Tools & Weapons", 49},
        {"tool_block", "Select block", "Tools & Weapons", 50},
        {"tool_gun", "Select gun", "Tools & Weapons", 51},
        {"tool_grenade", "Select grenade", "Tools & Weapons", 52},
        {"view_score", "Score", "Information", 258},
        {"quit_game", "Quit", "Game", 256},
        {"view_map", "Map", "Information", 77},
        {"crouch", "Crouch", "Movement", 341},
        {"sneak", "Sneak", "Movement", 86},
        {"volume_up", "Volume up", "Game", 334},
        {"volume_down", "Volume down", "Game", 333},
        {"reload", "Reload", "Tools & Weapons", 82},
        {"chat_global", "Chat", "Game", 84},
        {"fullscreen", "Fullscreen", "Game", 300},
        {"screenshot", "Screenshot", "Game", 294},
        {"change_team", "Team select", "Game", 44},
        {"change_weapon", "Gun select", "Tools & Weapons", 46},
        {"cube_color_sample", "Pick color", "Block", 69},
        {"chat_command", "Command", "Game", 47},
        {"hide_hud", "Hide HUD", "Game", 295},
        {"last_tool", "Last tool", "Tools & Weapons", 81},
        {"network_stats", "Network stats", "Information", 301},
        {"save_map", "Save map", "Game", 298},
    };
    // The client keeps its bindings sorted by category, then display text, and
    // saves them in that order.
    std::stable_sort(keys.begin(), keys.end(), [](const binding& a, const binding& b) {
        const int c = std::strcmp(a.category, b.category);
        return c != 0 ? c < 0 : std::strcmp(a.display, b.display) < 0;
    });
    std::string text;
    auto line = [&](const std::string& name, const std::string& value) {
        text += name;
        text.append(name.size() < 31 ? 31 - name.size() : 0, ' ');
        text += "= " + value + "\r\n";
    };
    text += "\r\n[client]\r\n";
    for (const pair& p : CLIENT) line(p.name, p.value);
    text += "\r\n[controls]\r\n";
    for (const binding& b : keys) line(b.name, std::to_string(b.key));
    return assetgen_write_file(path, text.data(), text.size());
}

// True when the manifest lists files and every one of them is there.
bool all_present(const std::string& root, const std::string& manifest) {
    std::vector<unsigned char> text;
    if (manifest.empty() || !read_file(manifest, text)) return false;
    size_t files = 0, start = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i < text.size() && text[i] != '\n') continue;
        if (i > start) {
            const std::string rel(text.begin() + long(start), text.begin() + long(i));
            struct stat st;
            if (stat((root + "/" + rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
            files++;
        }
        start = i + 1;
    }
    return files > 0;
}

bool write_manifest(const std::string& root, const std::string& manifest) {
    std::string text;
    for (const std::string& path : assetgen_written()) {
        // Every path starts with the root the files were written under.
        text += path.substr(std::min(path.size(), root.size() + 1)) + "\n";
    }
    return assetgen_write_file(manifest, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: assetgen OUT_DIR [--font0 TTF] [--font1 TTF] [--manifest FILE [--if-missing]]\n");
        return 2;
    }
    const std::string root = argv[1];
    std::string font0, font1, manifest;
    bool if_missing = false;
    for (int i = 2; i < argc; i++) {
        if (!std::strcmp(argv[i], "--if-missing")) if_missing = true;
        else if (i + 1 >= argc) break;
        else if (!std::strcmp(argv[i], "--font0")) font0 = argv[++i];
        else if (!std::strcmp(argv[i], "--font1")) font1 = argv[++i];
        else if (!std::strcmp(argv[i], "--manifest")) manifest = argv[++i];
    }
    if (if_missing && all_present(root, manifest)) return 0;
    bool ok = assetgen_make_dirs(root) && assetgen_make_dirs(root + "/fonts");
    ok = ok && assetgen_images(root);
    ok = ok && assetgen_flags(root);
    ok = ok && assetgen_sounds(root);
    ok = ok && assetgen_models(root);
    ok = ok && write_config(root + "/config.ini");
    if (ok && !font0.empty()) ok = copy_font(font0, root + "/fonts/Fixedsys.ttf");
    if (ok && !font1.empty()) ok = copy_font(font1, root + "/fonts/Terminal.ttf");
    if (ok && !manifest.empty()) ok = write_manifest(root, manifest);
    if (!ok) {
        std::fprintf(stderr, "assetgen: failed\n");
        return 1;
    }
    return 0;
}
