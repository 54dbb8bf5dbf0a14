// The chat block, the kill feed and the scoreboard drawn on real OpenGL (Mesa
// under Xvfb, through scripts/headless.sh) with the generated fonts and images:
// the colours land where the layout puts them, the shadow darkens only its box,
// old lines go while chat input is closed, and the drawing leaves the GL state
// as the overlay expects it. Pictures: <build>/artefacts/chat_render_*.png.
#include "screens/chat.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "view/camera.h"
#include "core/config.h"
#include "view/font.h"
#include "sim/gamestate.h"
#include "network/network.h"
#include "world/player.h"
#include "view/texture.h"
#include "platform/window.h"

#include "headless_gl.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int W = 800, H = 600;
constexpr float GREY = 0.4f;  // the cleared background: 102
constexpr int GREY_BYTE = 102;

float g_now = 50.0f;
float fake_clock() { return g_now; }

// Small text is mostly edge pixels: a colour counts where it clearly dominates.
int most(int a, int b) { return a > b ? a : b; }
bool reddish(const uint8_t* p) { return p[0] > 140 && p[0] - most(p[1], p[2]) > 90; }
bool greenish(const uint8_t* p) { return p[1] > 120 && p[1] - most(p[0], p[2]) > 70; }
bool bluish(const uint8_t* p) { return p[2] > 140 && p[2] - most(p[0], p[1]) > 90; }
bool yellowish(const uint8_t* p) { return p[0] > 150 && p[1] > 150 && most(p[0], p[1]) - p[2] > 80 && p[0] - p[1] < 30 && p[1] - p[0] < 30; }
bool whitish(const uint8_t* p) {
    const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
    return lo > 160 && hi - lo < 25;
}

void set_team(int t, const char* name, uint8_t r, uint8_t g, uint8_t b) {
    snprintf(match.teams[t].name, sizeof match.teams[t].name, "%s", name);
    match.teams[t].red = r;
    match.teams[t].green = g;
    match.teams[t].blue = b;
}

void put_player(uint8_t id, const char* name, uint8_t team, int score, bool alive = true) {
    Player& p = game.players[id];
    snprintf(p.name, sizeof p.name, "%s", name);
    p.team = team;
    p.score = score;
    p.connected = 1;
    p.alive = alive ? 1 : 0;
}

struct ChatRender : ::testing::Test {
    static HeadlessGl gl;
    static bool ready;
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H);
        if (!ready)
            return;
        ready = headless_gl_load_assets("png/intel.png");
    }
    static void TearDownTestSuite() {
        if (gl.window)
            headless_gl_close(gl);
    }
    float (*saved_clock)() = nullptr;
    void SetUp() override {
        ASSERT_TRUE(ready) << "no GL context or no generated assets";
        gamestate_reset();
        player_init(game);
        chat_close();
        saved_clock = gamestate_use_clock(fake_clock);
        g_now = 50.0f;
        camera.mode = CAMERA_FIRST_PERSON;
        font_select(0);
    }
    void TearDown() override {
        chat_close();
        gamestate_use_clock(saved_clock);
        settings.chat_shadow = 0;
    }
};
HeadlessGl ChatRender::gl;
bool ChatRender::ready = false;

void expect_state_restored() {
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    EXPECT_EQ(color[0] + color[1] + color[2] + color[3], 4.0f) << "white again for whoever draws next";
}

TEST_F(ChatRender, ChatBlockKillFeedAndShadow) {
    g_now = 30.0f;
    chat_add(match.chat, 0xFF0000, "an old blue line");  // 20 s old when drawn
    g_now = 45.0f;
    chat_add(match.chat, 0x00C800, "Deuce (Green): green words");
    chat_add(match.chat, 0x0000FF, "Deuce joined the Blue team");
    chat_add(match.killfeed, 0x00FFFF, "Deuce killed Ghost (Rifle)");
    g_now = 50.0f;
    settings.chat_shadow = 1;
    chat_open(CHAT_TEAM, "attack B3", 0);

    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    chat_draw(1.0f, 1.0f);
    expect_state_restored();
    const HeadlessFrame open = headless_gl_grab(W, H);
    headless_gl_save_artefact(open, "chat_render_open.png", true);

    // Rows at 8 px high: row k + 1 spans y 82 - 10k .. 90 - 10k; input at 100, label at 110.
    EXPECT_GT(open.count(11, 82, 300, 91, reddish), 10) << "row 1, red, the newest on top";
    EXPECT_GT(open.count(11, 72, 300, 81, greenish), 10) << "row 2";
    EXPECT_GT(open.count(11, 62, 300, 71, bluish), 10) << "row 3 stays while chat input is open";
    EXPECT_GT(open.count(11, 92, 300, 101, whitish), 10) << "the typed line";
    auto light = [](const uint8_t* p) { return p[0] > 110 && p[0] == p[1] && p[1] == p[2]; };  // over the shadow's 51
    EXPECT_GT(open.count(11, 102, 100, 111, light), 10) << "the label";
    EXPECT_GT(open.count(11, 570, 300, 579, yellowish), 10) << "the kill feed hangs from the top";
    // The shadow: half the window wide while open; 50 % black over the grey.
    const uint8_t* inside = open.at(395, 60);
    EXPECT_NEAR(inside[0], GREY_BYTE / 2, 3);
    const uint8_t* outside = open.at(420, 60);
    EXPECT_NEAR(outside[0], GREY_BYTE, 1);
    EXPECT_NEAR(open.at(395, 130)[0], GREY_BYTE, 1) << "above the label the box ends";

    chat_close();
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    chat_draw(1.0f, 1.0f);
    const HeadlessFrame closed = headless_gl_grab(W, H);
    headless_gl_save_artefact(closed, "chat_render_closed.png", true);
    EXPECT_GT(closed.count(11, 82, 300, 91, reddish), 10);
    EXPECT_EQ(closed.count(11, 62, 300, 71, bluish), 0) << "20 s old: gone once chat input closes";
    EXPECT_EQ(closed.count(0, 92, W, 120, whitish), 0) << "no input line";
    EXPECT_NEAR(closed.at(395, 80)[0], GREY_BYTE, 1) << "the shadow shrinks to the lines";
    // Two lines: the box spans y 68 .. 94, its left edge at 3.
    EXPECT_NEAR(closed.at(5, 70)[0], GREY_BYTE / 2, 3);
    EXPECT_NEAR(closed.at(5, 66)[0], GREY_BYTE, 1);
    EXPECT_NEAR(closed.at(2, 80)[0], GREY_BYTE, 1);

    camera.mode = CAMERA_OVERVIEW;
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    chat_draw(1.0f, 1.0f);
    const HeadlessFrame help = headless_gl_grab(W, H);
    EXPECT_EQ(help.count(0, 0, W, H, [](const uint8_t* p) { return p[0] != GREY_BYTE; }), 0)
        << "nothing over the help screen";
}

TEST_F(ChatRender, Scoreboard) {
    set_team(0, "Blue", 40, 80, 255);
    set_team(1, "Green", 0, 200, 0);
    match.state.mode = GAMESTATE_MODE_CTF;
    match.state.ctf.score[0] = 3;
    match.state.ctf.score[1] = 1;
    match.state.ctf.capture_limit = 10;
    put_player(1, "Deuce", 0, 12);
    put_player(2, "Ghost", 0, 4, false);
    put_player(3, "Maple", 1, 7);
    game.local_id = 4;
    put_player(4, "Me", 1, 9);
    put_player(5, "Watcher", TEAM_SPECTATOR, 0);
    match.state.ctf.intel_flags = 1;  // Maple carries team 0's intel
    match.state.ctf.intel[0].carrier = 3;
    network_connected = true;
    network_logged_in = true;
    network_stats[0].avg_ping = 87;

    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    chat_draw_scoreboard(1.0f, 1.0f);
    expect_state_restored();
    network_connected = false;
    network_logged_in = false;
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "chat_render_scoreboard.png", true);

    auto team0 = [](const uint8_t* p) { return p[2] > 200 && p[1] > 50 && p[1] < 110 && p[0] < 70; };
    // The score's digits stand on its baseline at 447; the name hangs below it.
    EXPECT_GT(f.count(100, 447, 300, 488, team0), 50) << "team 0's score under x = 200";
    EXPECT_GT(f.count(150, 428, 250, 447, team0), 10) << "team 0's name";
    EXPECT_GT(f.count(500, 447, 700, 488, greenish), 50) << "team 1's score under x = 600";
    EXPECT_GT(f.count(550, 428, 650, 447, greenish), 10) << "team 1's name";
    EXPECT_GT(f.count(300, 545, 500, 553, reddish), 5) << "the ping line";
    // Rows: 18 px high from 427 down. Team 1: Me (9) above Maple (7); the local player is yellow.
    EXPECT_GT(f.count(500, 409, 700, 428, yellowish), 10);
    EXPECT_EQ(f.count(500, 391, 700, 410, yellowish), 0);
    EXPECT_GT(f.count(520, 391, 700, 410, whitish), 10) << "Maple, alive";
    // Team 0: Deuce (12) above Ghost (4, dead, grey).
    EXPECT_GT(f.count(120, 409, 300, 428, whitish), 10);
    auto grey = [](const uint8_t* p) { return p[0] > 140 && p[0] < 165 && p[0] == p[1] && p[1] == p[2]; };
    EXPECT_GT(f.count(120, 391, 300, 410, grey), 10);
    EXPECT_EQ(f.count(120, 391, 300, 410, whitish), 0);
    // The spectator column has name and id but no score: nothing past 444.1 px.
    EXPECT_GT(f.count(300, 409, 440, 428, whitish), 10);
    EXPECT_EQ(f.count(443, 409, 500, 428, whitish), 0);
    // The intel icon in team 0's colour left of Maple's name, on row 1 of column 3.
    EXPECT_GT(f.count(450, 391, 590, 410, team0), 10);
}

// Control+V takes the window system's clipboard, cut to what the line holds.
TEST_F(ChatRender, ControlVPastesTheClipboard) {
    window_attach(gl.window);
    const std::string long_text(300, 'p');
    struct Case {
        const char* clipboard;
        int code, ctrl;
        std::string expect;
    };
    const Case cases[] = {
        {"hello there", WINDOW_PRESS, WINDOW_CTRL, "ab hello there"},
        {"x", WINDOW_REPEAT, WINDOW_CTRL, "ab x"},
        {"x", WINDOW_PRESS, 0, "ab "},  // V alone is only a letter, which the character event types
        {long_text.c_str(), WINDOW_PRESS, WINDOW_CTRL, "ab " + std::string(CHAT_LINE_MAX - 3, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect.substr(0, 20));
        glfwSetClipboardString(gl.window, c.clipboard);
        chat_open(CHAT_GLOBAL, "ab ", 0);
        chat_keyboard(CHAT_ACTION_PASTE, c.code, c.ctrl, GLFW_KEY_V);
        EXPECT_EQ(std::string(chat_line()), c.expect);
    }
    window_attach(nullptr);
}

}  // namespace
