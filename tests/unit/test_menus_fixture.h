// The menu screens without a window: a UI kit context with fixed text metrics
// (8 pixels per byte, 10 high) and the program's three colours, fed mouse and
// keys as the window layer feeds them, and the command list of the last frame
// read back as texts, icons and their rectangles. Each test runs in a scratch
// working directory (config.ini, servers.ini) with loopback-only hosts.
#pragma once

#include "core/config.h"
#include "core/ui.h"
#include "view/ui_render.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "test_platform.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace menus_test {

constexpr int CHAR_W = 8;
constexpr int TEXT_H = 10;
constexpr int XRES = 800;
constexpr int YRES = 600;

inline int fixed_width(int, const char* str, int len) { return CHAR_W * (len > 0 ? len : static_cast<int>(strlen(str))); }
inline int fixed_height(int) { return TEXT_H; }

struct Drawn {
    int type;
    ui_rect rect;
    std::string text;
    int icon;
    ui_color color;
};

struct MenuUi {
    std::unique_ptr<ui_context> owner = std::make_unique<ui_context>();
    ui_context* ctx = owner.get();
    std::function<void(ui_context*)> screen;

    MenuUi() { reset(); }
    // As a screen switch leaves the context.
    void reset() {
        ui_render_reset(ctx);
        ctx->text_width = fixed_width;
        ctx->text_height = fixed_height;
    }
    void frame() {
        ui_begin(ctx);
        if (screen)
            screen(ctx);
        ui_end(ctx);
    }
    void move(int x, int y) {
        ui_input_mousemove(ctx, x, y);
        frame();
        frame();  // the window under the mouse takes the hover one frame later
    }
    void click(int x, int y) {
        move(x, y);
        ui_input_mousedown(ctx, x, y, UI_MOUSE_LEFT);
        frame();
        ui_input_mouseup(ctx, x, y, UI_MOUSE_LEFT);
        frame();
    }
    void drag(int x0, int y, int x1) {
        move(x0, y);
        ui_input_mousedown(ctx, x0, y, UI_MOUSE_LEFT);
        frame();
        ui_input_mousemove(ctx, x1, y);
        frame();
        ui_input_mouseup(ctx, x1, y, UI_MOUSE_LEFT);
        frame();
    }
    std::vector<Drawn> drawn() const {
        std::vector<Drawn> out;
        int cursor = 0;
        while (const ui_command* cmd = ui_next_command(ctx, &cursor)) {
            Drawn d{cmd->type, {}, {}, 0, {}};
            if (cmd->type == UI_COMMAND_RECT) {
                d.rect = cmd->rect.rect;
                d.color = cmd->rect.color;
            } else if (cmd->type == UI_COMMAND_ICON) {
                d.rect = cmd->icon.rect;
                d.icon = cmd->icon.id;
                d.color = cmd->icon.color;
            } else if (cmd->type == UI_COMMAND_TEXT) {
                d.rect = {cmd->text.pos.x, cmd->text.pos.y, fixed_width(0, "", 0), TEXT_H};
                d.text = reinterpret_cast<const char*>(cmd) + offsetof(ui_text_command, str);
                d.rect.w = fixed_width(0, d.text.c_str(), 0);
                d.color = cmd->text.color;
            } else {
                continue;
            }
            out.push_back(d);
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Drawn& d : drawn())
            if (d.type == UI_COMMAND_TEXT)
                out.push_back(d.text);
        return out;
    }
    bool shows(const std::string& text) const {
        for (const std::string& t : texts())
            if (t == text)
                return true;
        return false;
    }
    // The n-th text command equal to text (nullptr when there is none).
    std::unique_ptr<Drawn> find(const std::string& text, int n = 0) const {
        for (const Drawn& d : drawn())
            if (d.type == UI_COMMAND_TEXT && d.text == text && n-- == 0)
                return std::make_unique<Drawn>(d);
        return nullptr;
    }
    // Clicks the middle of the n-th drawing of text; false when it is not drawn.
    bool click_text(const std::string& text, int n = 0) {
        std::unique_ptr<Drawn> d = find(text, n);
        if (!d)
            return false;
        click(d->rect.x + d->rect.w / 2, d->rect.y + d->rect.h / 2);
        return true;
    }
};

// A scratch working directory with the given config.ini, read as start-up reads it.
struct ScratchDir : testing::Test {
    std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::path dir;
    void enter(const std::string& config = "") {
        leave();
        const std::string pattern = test_make_temp_dir("tessarock-menus");
        ASSERT_FALSE(pattern.empty());
        dir = pattern;
        std::filesystem::current_path(dir);
        std::ofstream("config.ini", std::ios::binary) << config;
        config_defaults();
        config_reload();
        settings.xres = XRES;
        settings.yres = YRES;
        // Nothing a test starts may leave the machine.
        std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "127.0.0.1:1");
        std::snprintf(config_hosts.web_host, sizeof config_hosts.web_host, "127.0.0.1:1");
        std::snprintf(config_hosts.lan_broadcast, sizeof config_hosts.lan_broadcast, "127.0.0.1");
    }
    void SetUp() override { enter(); }
    void leave() {
        if (dir.empty())
            return;
        std::filesystem::current_path(old_dir);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        dir.clear();
    }
    void TearDown() override { leave(); }
};

// A config.ini line as the writer lays it out: the name padded to 31 columns.
inline std::string config_row(const std::string& name, const std::string& value) {
    return name + std::string(name.size() < 31 ? 31 - name.size() : 0, ' ') + "= " + value;
}

}  // namespace menus_test
