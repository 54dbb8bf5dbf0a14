// The menu screens of the real client, driven through the X server like a
// player would (scripts/headless.sh: private network namespace, own Xvfb):
// started without an address it lists our local server (its HTTP list and its
// LAN answer) with pings, a click joins, "Y" at the exit prompt leaves, the
// server going away shows its reason; settings and key bindings are changed on
// their screens and persist; local map files play offline or are refused.
//
// Where to click is computed by running the same screen layout in this
// process with the same fonts and window size. The client is synchronised with
// through the screenshot key: each press is answered by a log line from the
// frame that handled it, so waiting for two of them means the client has drawn
// at least one frame with what came before. The screenshots are the pictures
// kept in build/artefacts.
#include <gtest/gtest.h>

#include "client_process.h"
#include "headless_gl.h"
#include "server_process.h"

#include "core/config.h"
#include "network/favourites.h"
#include "screens/hud.h"
#include "test_screens.h"
#include "screens/menu.h"
#include "network/network.h"
#include "screens/serverbrowser.h"
#include "network/serverlist.h"
#include "screens/settings_screen.h"
#include "core/ui.h"
#include "view/ui_render.h"

#include "../../tools/mapgen/mapgen.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>

namespace {

using namespace client_process;

// ---- where things are: the screens laid out here ------------------------------------------

struct Probe {
    std::unique_ptr<ui_context> owner = std::make_unique<ui_context>();
    ui_context* ctx = owner.get();
    int xres = 800, yres = 600;
    std::function<void(ui_context*)> screen;

    void start(int w, int h, std::function<void(ui_context*)> s) {
        xres = w;
        yres = h;
        settings.xres = w;
        settings.yres = h;
        screen = std::move(s);
        ui_render_reset(ctx);
        frame();
        frame();
    }
    void frame() {
        ui_render_scale_style(&ctx->style, yres);
        ui_begin(ctx);
        screen(ctx);
        ui_end(ctx);
    }
    // The n-th drawing of a text.
    std::optional<ui_rect> text(const std::string& t, int n = 0) const {
        int cursor = 0;
        while (const ui_command* cmd = ui_next_command(ctx, &cursor)) {
            if (cmd->type != UI_COMMAND_TEXT)
                continue;
            const char* s = reinterpret_cast<const char*>(cmd) + offsetof(ui_text_command, str);
            if (t == s && n-- == 0)
                return ui_rect{cmd->text.pos.x, cmd->text.pos.y, ui_render_text_width(0, s, 0),
                               ui_render_text_height(0)};
        }
        return std::nullopt;
    }
    ui_vec2 middle(const std::string& t, int n = 0) const {
        std::optional<ui_rect> r = text(t, n);
        EXPECT_TRUE(r) << "not laid out: " << t;
        return r ? ui_vec2{r->x + r->w / 2, r->y + r->h / 2} : ui_vec2{0, 0};
    }
    // The same click given to the probe, so that what it folds or opens stays in step.
    void click(ui_vec2 p) {
        ui_input_mousemove(ctx, p.x, p.y);
        frame();
        frame();
        ui_input_mousedown(ctx, p.x, p.y, UI_MOUSE_LEFT);
        frame();
        ui_input_mouseup(ctx, p.x, p.y, UI_MOUSE_LEFT);
        frame();
        frame();
    }
};

// ---- pictures ------------------------------------------------------------------------------

struct Picture {
    std::vector<unsigned char> rgba;
    unsigned w = 0, h = 0;
    bool load(const fs::path& p) { return lodepng::decode(rgba, w, h, p.string()) == 0; }
    const unsigned char* at(int x, int y) const { return &rgba[(size_t(y) * w + size_t(x)) * 4]; }
    // Pixels in the rectangle for which `test` holds.
    int count(ui_rect r, const std::function<bool(const unsigned char*)>& test) const {
        int n = 0;
        for (int y = std::max(0, r.y); y < std::min<int>(int(h), r.y + r.h); y++)
            for (int x = std::max(0, r.x); x < std::min<int>(int(w), r.x + r.w); x++)
                n += test(at(x, y)) ? 1 : 0;
        return n;
    }
    // Bytes that differ between two pictures of the same size in rows [y0, y1).
    size_t differences(const Picture& o, int y0, int y1) const {
        if (o.w != w || o.h != h)
            return rgba.size();
        size_t n = 0;
        for (size_t i = size_t(y0) * w * 4; i < size_t(y1) * w * 4; i++)
            n += rgba[i] != o.rgba[i];
        return n;
    }
};

// A ping is written in green, yellow or red (how fast a loaded machine answers
// decides which); an unknown one is a grey "?".
bool ping_colour(const unsigned char* p) {
    const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    return hi > 90 && hi - lo > 60;
}
bool light(const unsigned char* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

void keep_artefact(const fs::path& shot, const std::string& name) {
    std::error_code ignored;
    fs::copy_file(shot, artefact_path(name), fs::copy_options::overwrite_existing, ignored);
}

// ---- the player at the keyboard ----------------------------------------------------------------

struct Player {
    Client& c;
    int steps = 0;

    // The screenshots folder's files and when each was last written.
    std::map<std::string, fs::file_time_type> shots() const {
        std::map<std::string, fs::file_time_type> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(c.dir / "screenshots", ec)) {
            std::error_code ignored;
            out[e.path().filename().string()] = fs::last_write_time(e.path(), ignored);
        }
        return out;
    }

    // Presses the screenshot key and returns the picture the client wrote: the
    // file that is new or written again, once it reads as a whole picture.
    // (Not the log's line: the log writes ten repeats of a line a second and
    // sums up the rest, and shots within one second share a name.)
    // Without clearing modifiers: that would also let go of a held mouse button.
    fs::path screenshot() {
        const auto before = shots();
        EXPECT_TRUE(xdotool({"key", "F5"}));
        fs::path shot;
        EXPECT_TRUE(wait_until([&] {
            for (const auto& [name, written] : shots()) {
                auto it = before.find(name);
                std::vector<unsigned char> rgba;
                unsigned w = 0, h = 0;
                if ((it == before.end() || it->second != written) &&
                    lodepng::decode(rgba, w, h, (c.dir / "screenshots" / name).string()) == 0) {
                    shot = c.dir / "screenshots" / name;
                    return true;
                }
            }
            return !c.alive();
        })) << c.text();
        // With the working directory kept, every step's picture is kept too.
        if (!shot.empty() && getenv("TESSAROCK_KEEP_CLIENT_DIR")) {
            std::error_code ignored;
            fs::create_directories(c.dir / "steps", ignored);
            char step[32];
            std::snprintf(step, sizeof step, "%04d.png", steps++);
            fs::copy_file(shot, c.dir / "steps" / step, fs::copy_options::overwrite_existing, ignored);
        }
        return shot;
    }
    Picture picture() {
        Picture p;
        fs::path shot = screenshot();
        // Read at once: the next one in the same second has the same name.
        EXPECT_TRUE(p.load(shot)) << shot;
        return p;
    }
    void settle() {
        screenshot();
        screenshot();
    }
    void click(ui_vec2 p, bool then_settle = true) {
        // The window system drops a motion that ends on the pixel where it last
        // put the pointer back (leaving a captured cursor); the step next to it
        // always arrives.
        ASSERT_TRUE(c.move(p.x + 1, p.y + 1));
        ASSERT_TRUE(c.move(p.x, p.y));
        settle();
        ASSERT_TRUE(c.click(BUTTON_LEFT));
        if (then_settle)
            settle();
    }
    void drag(ui_vec2 from, ui_vec2 to) {
        ASSERT_TRUE(c.move(from.x, from.y));
        settle();
        ASSERT_TRUE(c.button_down(BUTTON_LEFT));
        settle();
        ASSERT_TRUE(c.move(to.x, to.y));
        settle();
        ASSERT_TRUE(c.button_up(BUTTON_LEFT));
        settle();
    }
    void key(const std::string& keysym) {
        ASSERT_TRUE(c.key(keysym));
        settle();
    }
    void type(const std::string& text) {
        ASSERT_TRUE(c.type(text));
        settle();
    }
    // Screenshots until the world is drawn below the horizon and the view has
    // stopped changing (the player has landed, the chunks are meshed). The
    // rows compared leave out the chat lines the screenshot key adds (bottom
    // left) and the minimap (top right).
    Picture steady_view() {
        Picture last = picture();
        bool steady = wait_until([&] {
            Picture next = picture();
            const int y0 = int(next.h) * 3 / 10, y1 = int(next.h) * 8 / 10;
            const unsigned char* sky = next.at(int(next.w) / 2, 2);
            const int ground = next.count({0, int(next.h) / 2, int(next.w), y1 - int(next.h) / 2},
                                          [&](const unsigned char* px) {
                                              return std::abs(px[0] - sky[0]) + std::abs(px[1] - sky[1]) +
                                                         std::abs(px[2] - sky[2]) > 40;
                                          });
            const bool same = next.differences(last, y0, y1) == 0;
            last = std::move(next);
            return same && ground > int(last.w) * (y1 - int(last.h) / 2) / 5;
        });
        EXPECT_TRUE(steady);
        return last;
    }
};

// ---- fixtures -------------------------------------------------------------------------------

std::string hosts(int http_port) {
    const std::string list = "127.0.0.1:" + std::to_string(http_port);
    return "serverlist_host = " + list + "\nweb_host = " + list + "\nlan_broadcast = 127.0.0.1\n";
}

struct MenusE2E : testing::Test {
    static inline HeadlessGl gl;
    static inline bool fonts = false;
    Probe probe;

    static void SetUpTestSuite() {
        fonts = headless_gl_open(gl, 64, 64) && headless_gl_load_assets("png/ui/bg.png");
        config_defaults();
        config_reload_text("");
        serverbrowser_fill_screen(test_screens::serverlist);
        settings_fill_screens(test_screens::settings, test_screens::controls, nullptr);
    }
    static void TearDownTestSuite() { headless_gl_close(gl); }
    void SetUp() override {
        if (!fonts)
            GTEST_SKIP() << "no GL context or generated assets";
        test_screens::install();
        hud_set_current(&test_screens::serverlist);
        serverlist_news_loaded = false;
        network_message_hide();
    }

    // The browser as it looks with `rows` entries of our server.
    void probe_browser(int w, int h, int rows) {
        std::vector<server_entry> list;
        for (int i = 0; i < rows; i++) {
            server_entry e{};
            std::snprintf(e.name, sizeof e.name, "Menu Arena");
            std::snprintf(e.identifier, sizeof e.identifier, "vxw://127.0.0.1:%d", i);
            std::snprintf(e.country, sizeof e.country, "LAN");
            e.players_max = 32;
            e.ping = 1;
            list.push_back(e);
        }
        serverlist_reset();  // LAN rows of an earlier list would stay
        serverlist_set(list);
        probe.start(w, h, [](ui_context* ctx) { serverbrowser_layout(ctx, settings.xres, settings.yres, 0.0f); });
    }

    // Server with its list on a free port; the client pointed at it.
    static void start_server(ServerProcess& server, const fs::path& log, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--port", "0", "--http", "0", "--name", "Menu Arena"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server.start(args, log.string()));
    }
    static int http_port_of(ServerProcess& server) {
        int port = 0;
        wait_until([&] {
            std::smatch m;
            std::string t = server.log();
            if (std::regex_search(t, m, std::regex("serverlist\\.json on 127\\.0\\.0\\.1:([0-9]+)")))
                port = std::stoi(m[1].str());
            return port > 0;
        });
        return port;
    }
    static bool server_says(ServerProcess& server, const std::string& text, size_t from = 0) {
        return wait_until([&] {
            std::string t = server.log();
            return t.size() > from && t.find(text, from) != std::string::npos;
        });
    }
    static void write_map(const fs::path& path) {
        std::vector<uint8_t> vxl;
        ASSERT_TRUE(mapgen_generate_vxl(3, &vxl));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(vxl.data()),
                                                    static_cast<std::streamsize>(vxl.size()));
    }
};

// Our server is in the HTTP list and answers the LAN search from the same
// address: it is drawn once, with a ping, where the first row is; where a
// second row would be, nothing is written. `probe` is laid out with two rows.
bool listed_once_with_a_ping(Player& p, const Probe& probe) {
    std::optional<ui_rect> ping = probe.text("Ping");
    std::optional<ui_rect> first = probe.text("Menu Arena", 0), second = probe.text("Menu Arena", 1);
    if (!ping || !first || !second)
        return false;
    auto grey_text = [](const unsigned char* px) {
        return px[0] > 80 && px[0] < 150 && std::abs(px[0] - px[1]) < 8 && std::abs(px[0] - px[2]) < 8;
    };
    return wait_until([&] {
        Picture pic = p.picture();
        // No players: the name is dimmed grey; the ping is coloured.
        const ui_rect cell = {ping->x - ping->w, first->y, ping->w * 3, first->h};
        const bool row = pic.count(*first, grey_text) > 10 && pic.count(cell, ping_colour) > 4;
        const ui_rect below = {ping->x - ping->w, second->y, ping->w * 3, second->h};
        return row && pic.count(*second, grey_text) < 3 && pic.count(below, ping_colour) == 0;
    });
}

std::string config_row_text(const std::string& name, const std::string& value) {
    return name + std::string(name.size() < 31 ? 31 - name.size() : 0, ' ') + "= " + value;
}

// The left end of the address box.
ui_vec2 address_box(const Probe& probe) {
    const ui_rect main = menu_main_rect(probe.xres, probe.yres);
    const ui_vec2 row = probe.middle("Favourites");
    return {main.x + main.w / 8, row.y};
}

// ---- the browser: list, join, leave, return, the server going away ---------------------------

TEST_F(MenusE2E, BrowserListsJoinsLeavesAndShowsWhyTheServerWentAway) {
    Client c;
    ServerProcess server;
    start_server(server, c.dir / "server.log");
    const int http = http_port_of(server);
    ASSERT_GT(http, 0) << server.log();
    c.write_config("[client]\nvsync = 30\n" + hosts(http));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.find_window()) << c.text();
    Player p{c};

    // Through the HTTP list and through the LAN answer, each with a ping.
    ASSERT_TRUE(c.wait_for("Server list: 1 servers")) << c.text();
    ASSERT_TRUE(c.wait_for("LAN server Menu Arena at vxw://127.0.0.1:" + std::to_string(server.port))) << c.text();
    probe_browser(800, 600, 2);
    ASSERT_TRUE(listed_once_with_a_ping(p, probe)) << c.text();
    keep_artefact(p.screenshot(), "menus_browser_800x600.png");

    // A click on the row joins.
    size_t from = c.mark();
    p.click(probe.middle("Menu Arena"));
    ASSERT_TRUE(c.wait_for("map data was", from)) << c.text();
    ASSERT_TRUE(c.wait_for("successful", from)) << c.text();  // in the game: the connection's first phase is over
    ASSERT_TRUE(server_says(server, "client connected in slot")) << server.log();

    // "Y" at the exit prompt: the server sees the client go, the browser shows no reason.
    const size_t server_from = server.log().size();
    p.key("Escape");
    from = c.mark();
    p.key("y");
    ASSERT_TRUE(c.wait_for("Leaving the game", from)) << c.text();
    ASSERT_TRUE(server_says(server, "disconnected", server_from)) << server.log();
    ASSERT_TRUE(c.wait_for("Server list: 1 servers", from)) << c.text();
    EXPECT_EQ(c.text().find("server disconnected!", from), std::string::npos);

    // Refresh and a click bring the player back.
    from = c.mark();
    p.click(probe.middle("Refresh"));
    ASSERT_TRUE(c.wait_for("Server list: 1 servers", from)) << c.text();
    ASSERT_TRUE(listed_once_with_a_ping(p, probe));
    from = c.mark();
    p.click(probe.middle("Menu Arena"));
    ASSERT_TRUE(c.wait_for("map data was", from)) << c.text();
    ASSERT_TRUE(c.wait_for("successful", from)) << c.text();  // in the game: the connection's first phase is over

    // The server goes away mid-game: the browser says why for as long as the message lives.
    from = c.mark();
    server.stop();
    ASSERT_TRUE(c.wait_for("server disconnected! reason: Server shutdown", from)) << c.text();
    network_message_show("Server shutdown", NETWORK_COLOR_RED, NETWORK_DISCONNECT_SECONDS, 0.0f);
    probe.frame();
    std::optional<ui_rect> reason = probe.text("Server shutdown");
    std::optional<ui_rect> title = probe.text("Disconnected from server");
    ASSERT_TRUE(reason && title);
    Picture pic = p.picture();
    EXPECT_GT(pic.count(*reason, light), 10) << "the reason is written in the window";
    EXPECT_GT(pic.count(*title, light), 10);
    keep_artefact(p.screenshot(), "menus_disconnected_800x600.png");
    network_message_hide();
    EXPECT_EQ(c.stop(), 0) << c.text();
}

// ---- without a server list: the LAN and the saved servers ----------------------------------------

TEST_F(MenusE2E, WithoutAServerListTheLanAndSavedServersAreStillFoundAndPinged) {
    Client c;
    ServerProcess server;
    start_server(server, c.dir / "server.log");
    // The list host refuses (a closed loopback port); the server is kept as a
    // favourite under a host name (the LAN answer comes from its numeric
    // address, so the saved row stays a row of its own and is pinged as such).
    std::ofstream(c.dir / "servers.ini") << "[favourites]\nserver = vxw://localhost:" << server.port
                                         << " Saved Arena\n";
    c.write_config("[client]\nvsync = 30\n" + hosts(1));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.find_window()) << c.text();
    Player p{c};
    ASSERT_TRUE(c.wait_for("LAN server Menu Arena at vxw://127.0.0.1:" + std::to_string(server.port))) << c.text();

    // Laid out here as the client shows it: the LAN row first, the favourite, the failure.
    std::vector<server_entry> list(2);
    std::snprintf(list[0].name, sizeof list[0].name, "Menu Arena");
    std::snprintf(list[0].country, sizeof list[0].country, "LAN");
    std::snprintf(list[1].name, sizeof list[1].name, "Saved Arena");
    list[1].players_current = -1;
    serverlist_reset();
    serverlist_set(list);
    probe.start(800, 600, [](ui_context* ctx) { serverbrowser_layout(ctx, settings.xres, settings.yres, 0.0f); });
    std::optional<ui_rect> ping = probe.text("Ping"), lan = probe.text("Menu Arena"), saved = probe.text("Saved Arena");
    ASSERT_TRUE(ping && lan && saved);
    EXPECT_TRUE(wait_until([&] {
        Picture pic = p.picture();
        auto pinged = [&](const ui_rect& row) {
            return pic.count({ping->x - ping->w, row.y, ping->w * 3, row.h}, ping_colour) > 4;
        };
        return pinged(*lan) && pinged(*saved);
    })) << "both rows get a ping";
    keep_artefact(p.screenshot(), "menus_browser_without_list_800x600.png");
    EXPECT_EQ(c.stop(), 0) << c.text();
}

// ---- settings: the field of view, applied and kept -------------------------------------------------

TEST_F(MenusE2E, FieldOfViewChangedOnTheSettingsScreenChangesTheViewAndIsKept) {
    Client c;
    write_map(c.dir / "arena.vxl");
    c.write_config("[client]\nvsync = 30\n" + hosts(1));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.find_window()) << c.text();
    Player p{c};
    probe_browser(800, 600, 0);
    const ui_vec2 box = address_box(probe);

    auto play_map = [&] {
        size_t from = c.mark();
        p.click(box);
        p.type("arena.vxl");
        p.key("Return");
        EXPECT_TRUE(c.wait_for("Playing map file arena.vxl offline", from)) << c.text();
    };
    play_map();
    Picture narrow = p.steady_view();
    keep_artefact(p.screenshot(), "menus_offline_fov70_800x600.png");
    p.key("Escape");
    p.key("y");

    // Settings: the Camera FOV slider dragged to its end, then applied.
    ui_vec2 tab = probe.middle("Settings");
    p.click(tab);
    probe.start(800, 600, [](ui_context* ctx) { settings_layout(ctx, settings.xres, settings.yres); });
    keep_artefact(p.screenshot(), "menus_settings_800x600.png");
    const ui_vec2 fov = probe.middle("70.00");
    p.drag(fov, {probe.xres - 2, fov.y});
    p.click(probe.middle("Apply changes"));
    ASSERT_TRUE(wait_until([&] {
        return read_file(c.dir / "config.ini").find(config_row_text("camera_fov", "100.000000")) != std::string::npos;
    })) << read_file(c.dir / "config.ini");

    probe_browser(800, 600, 0);
    p.click(probe.middle("Servers"));
    play_map();
    Picture wide = p.steady_view();
    keep_artefact(p.screenshot(), "menus_offline_fov100_800x600.png");
    EXPECT_GT(wide.differences(narrow, int(wide.h) / 3, int(wide.h) * 9 / 10), size_t(wide.w) * 10)
        << "a wider field of view shows another picture";
    EXPECT_EQ(c.stop(), 0) << c.text();
}

// ---- controls: jump on another key ------------------------------------------------------------------

TEST_F(MenusE2E, JumpReboundOnTheControlsScreenJumpsOnTheNewKey) {
    Client c;
    ServerProcess server;
    start_server(server, c.dir / "server.log", {"--verbose"});
    const int http = http_port_of(server);
    ASSERT_GT(http, 0) << server.log();
    c.write_config("[client]\nvsync = 30\n" + hosts(http));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.find_window()) << c.text();
    Player p{c};
    probe_browser(800, 600, 2);
    p.click(probe.middle("Controls"));

    // The categories above "Movement" folded, here and there, so that Jump is in view.
    probe.start(800, 600, [](ui_context* ctx) { controls_layout(ctx, settings.xres, settings.yres); });
    keep_artefact(p.screenshot(), "menus_controls_800x600.png");
    for (const char* header : {"Block", "Game", "Information"}) {
        const ui_vec2 at = probe.middle(header);
        p.click(at);
        probe.click(at);
    }
    ASSERT_TRUE(probe.text("Jump"));
    // While the button waits, every key press is an answer: no screenshot key
    // until it has one, the log says when it waits.
    size_t from = c.mark();
    p.click(probe.middle("Space"), false);
    ASSERT_TRUE(c.wait_for("Key binding jump: press the new key", from)) << c.text();
    ASSERT_TRUE(c.key("j"));
    ASSERT_TRUE(c.wait_for("Key binding jump: J (74)", from)) << c.text();
    ASSERT_TRUE(wait_until([&] {
        return read_file(c.dir / "config.ini").find(config_row_text("jump", "74")) != std::string::npos;
    })) << read_file(c.dir / "config.ini");

    // On the server: a team, a gun, then the new key held until the server sees a jump.
    probe_browser(800, 600, 2);
    from = c.mark();
    p.click(probe.middle("Servers"));
    ASSERT_TRUE(c.wait_for("LAN server Menu Arena", from)) << c.text();
    ASSERT_TRUE(listed_once_with_a_ping(p, probe));
    from = c.mark();
    p.click(probe.middle("Menu Arena"));
    ASSERT_TRUE(c.wait_for("map data was", from)) << c.text();
    ASSERT_TRUE(c.wait_for("successful", from)) << c.text();  // in the game: the connection's first phase is over
    p.key("1");
    p.key("1");
    ASSERT_TRUE(server_says(server, "joined team")) << server.log();
    const std::regex input("player [0-9]+ input keys 0x([0-9a-f]{2})");
    auto jumped = [&](size_t since) {
        std::string t = server.log().substr(since);
        for (std::sregex_iterator it(t.begin(), t.end(), input), end; it != end; ++it)
            if (std::strtoul((*it)[1].str().c_str(), nullptr, 16) & 0x10)
                return true;
        return false;
    };
    const size_t since = server.log().size();
    ASSERT_TRUE(c.key_down("j"));
    EXPECT_TRUE(wait_until([&] { return jumped(since); })) << server.log().substr(since);
    ASSERT_TRUE(c.key_up("j"));
    EXPECT_EQ(c.stop(), 0) << c.text();
}

// ---- local map files ----------------------------------------------------------------------------

TEST_F(MenusE2E, LocalVxlFilePlaysOfflineAndAnythingElseIsRefusedKeepingTheMap) {
    Client c;
    write_map(c.dir / "arena.vxl");
    std::ofstream(c.dir / "notes.txt") << "not a map at all\n";
    c.write_config("[client]\nvsync = 30\n" + hosts(1));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.find_window()) << c.text();
    Player p{c};
    probe_browser(800, 600, 0);
    const ui_vec2 box = address_box(probe);
    auto exported = [&] {
        const size_t from = c.mark();
        EXPECT_TRUE(c.key("F9"));
        EXPECT_TRUE(c.wait_for("Saved map as vxl/", from)) << c.text();
        std::smatch m;
        std::string t = c.text().substr(from);
        EXPECT_TRUE(std::regex_search(t, m, std::regex("Saved map as (vxl/[0-9]+\\.vxl)")));
        return read_file(c.dir / m[1].str());
    };

    size_t from = c.mark();
    p.click(box);
    p.type("arena.vxl");
    p.key("Return");
    ASSERT_TRUE(c.wait_for("Playing map file arena.vxl offline", from)) << c.text();
    Picture view = p.steady_view();
    // In first person over the generated map: the sky above, blocks below.
    EXPECT_GT(view.differences(Picture{std::vector<unsigned char>(view.rgba.size(), 0), view.w, view.h}, 0,
                               int(view.h)),
              view.rgba.size() / 2);
    keep_artefact(p.screenshot(), "menus_offline_800x600.png");
    const std::string played = exported();
    ASSERT_GT(played.size(), 512u * 512u * 4u);
    p.key("Escape");
    p.key("y");

    from = c.mark();
    p.click(box);
    p.type("notes.txt");
    p.key("Return");
    ASSERT_TRUE(c.wait_for("Map file notes.txt refused", from)) << c.text();
    network_message_hide();
    serverbrowser_notice("Cannot open map", "notes.txt: it is not a 512 x 512 x 64 VXL map. The current map is kept.");
    probe.frame();
    std::optional<ui_rect> title = probe.text("Cannot open map");
    ASSERT_TRUE(title);
    Picture pic = p.picture();
    EXPECT_GT(pic.count(*title, light), 10) << "the refusal is shown";
    keep_artefact(p.screenshot(), "menus_refused_800x600.png");
    EXPECT_EQ(exported(), played) << "the map played before is still the map";
    EXPECT_EQ(c.stop(), 0) << c.text();
}

// ---- every screen at twice the size -------------------------------------------------------------

TEST_F(MenusE2E, ScreensScaleToTwiceTheSize) {
    Client c;
    ServerProcess server;
    start_server(server, c.dir / "server.log");
    const int http = http_port_of(server);
    ASSERT_GT(http, 0) << server.log();
    std::ofstream(c.dir / "notes.txt") << "not a map\n";
    c.write_config("[client]\nvsync = 30\nxres = 1600\nyres = 1200\n" + hosts(http));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.find_window()) << c.text();
    // Larger than the runner's screen and centred on it, the window starts
    // above and left of the screen; at (0, 0) everything clicked here is on it.
    ASSERT_TRUE(xdotool({"windowmove", "--sync", c.window, "0", "0"}));
    Player p{c};
    ASSERT_TRUE(c.wait_for("LAN server Menu Arena")) << c.text();
    probe_browser(1600, 1200, 2);
    ASSERT_TRUE(listed_once_with_a_ping(p, probe));
    keep_artefact(p.screenshot(), "menus_browser_1600x1200.png");
    const ui_vec2 row = probe.middle("Menu Arena"), box = address_box(probe), servers = probe.middle("Servers");
    const ui_vec2 settings_tab = probe.middle("Settings"), controls_tab = probe.middle("Controls");

    p.click(settings_tab);
    keep_artefact(p.screenshot(), "menus_settings_1600x1200.png");
    p.click(controls_tab);
    keep_artefact(p.screenshot(), "menus_controls_1600x1200.png");
    size_t from = c.mark();
    p.click(servers);
    ASSERT_TRUE(c.wait_for("LAN server Menu Arena", from)) << c.text();
    ASSERT_TRUE(listed_once_with_a_ping(p, probe));
    from = c.mark();
    p.click(box);
    p.type("notes.txt");
    p.key("Return");
    ASSERT_TRUE(c.wait_for("Map file notes.txt refused", from)) << c.text();
    keep_artefact(p.screenshot(), "menus_refused_1600x1200.png");

    // The box is the filter too; Refresh empties it and asks again.
    from = c.mark();
    p.click(probe.middle("Refresh"));
    ASSERT_TRUE(c.wait_for("LAN server Menu Arena", from)) << c.text();
    ASSERT_TRUE(listed_once_with_a_ping(p, probe));
    from = c.mark();
    p.click(row);
    ASSERT_TRUE(c.wait_for("map data was", from)) << c.text();
    ASSERT_TRUE(c.wait_for("successful", from)) << c.text();  // in the game: the connection's first phase is over
    from = c.mark();
    server.stop();
    ASSERT_TRUE(c.wait_for("reason: Server shutdown", from)) << c.text();
    p.settle();
    keep_artefact(p.screenshot(), "menus_disconnected_1600x1200.png");
    EXPECT_EQ(c.stop(), 0) << c.text();
}

}  // namespace
