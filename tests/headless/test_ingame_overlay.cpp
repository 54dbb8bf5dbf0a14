// The in-game overlay drawn on real OpenGL (Mesa under Xvfb, through
// scripts/headless.sh) with the generated fonts and images: the team menu's
// three red texts under their centres, and the loading screen's bar split at
// the received share. Pictures: <build>/artefacts/ingame_overlay_*.png.
#include "screens/ingame.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "view/camera.h"
#include "view/font.h"
#include "screens/hud.h"
#include "screens/ingame_view.h"
#include "sim/gamestate.h"
#include "network/map_transfer.h"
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
#include <cstring>
#include <string>
#include <vector>

namespace {

// The pixel positions in the tests below are worked out for this window size.
constexpr int W = 800, H = 600;
// As a byte this is 0.4 * 255 = 102, the value the tests compare with to tell drawn pixels from
// background.
constexpr float GREY = 0.4f;

// Time stands still at 50 s, so the age of a hit and the colour of the blinking palette frame are
// the same in each run.
float fake_clock() { return 50.0f; }

// Red must lead the stronger of the other two channels by more than 90, which rules out the grey
// background, white and yellow.
bool reddish(const uint8_t* p) { return p[0] > 140 && p[0] - std::max(p[1], p[2]) > 90; }

struct IngameOverlay : ::testing::Test {
    static HeadlessGl gl;
    static bool ready;
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H);
        if (!ready)
            return;
        ready = headless_gl_load_assets("png/splash.png");
    }
    static void TearDownTestSuite() {
        if (gl.window)
            headless_gl_close(gl);
    }
    void SetUp() override {
        ASSERT_TRUE(ready) << "no GL context or no generated assets";
        gamestate_reset();
        player_init(game);
        gamestate_use_clock(fake_clock);
        window_keys_reset();
        camera.mode = CAMERA_FIRST_PERSON;  // no scoreboard, no help screen
        map_transfer.loading = false;
        game.local.damage_time = -10.0f;  // no damage indicator unless a test asks for it
        font_select(0);
        snprintf(match.teams[0].name, sizeof match.teams[0].name, "Blue");
        snprintf(match.teams[1].name, sizeof match.teams[1].name, "Green");
    }
};
HeadlessGl IngameOverlay::gl;
bool IngameOverlay::ready = false;

TEST_F(IngameOverlay, TeamMenu) {
    match.state.selection = GAMESTATE_SELECT_TEAM;
    game.players[0].team = 0;
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_team_menu.png", true);
    EXPECT_EQ(ingame_view_local_shown(), 0) << "a menu in first person hides the own model";
    // Texts 18 px high with their tops at 61: rows 43..61, centred at 200, 400, 600.
    for (int centre : {200, 400, 600}) {
        EXPECT_GT(f.count(centre - 60, 40, centre + 60, 62, reddish), 40) << "text centred at " << centre;
        EXPECT_EQ(f.count(centre - 60, 70, centre + 60, 120, reddish), 0) << "nothing above it at " << centre;
    }
    EXPECT_EQ(f.count(0, 0, 80, 40, reddish), 0) << "the left edge stays clear";
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
}

// Long team names: the middle text takes the line above, clear of both.
TEST_F(IngameOverlay, TeamMenuWithLongTeamNames) {
    snprintf(match.teams[0].name, sizeof match.teams[0].name, "Blue Team");
    snprintf(match.teams[1].name, sizeof match.teams[1].name, "Green Team");
    match.state.selection = GAMESTATE_SELECT_TEAM;
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_team_menu_long_names.png", true);
    EXPECT_GT(f.count(330, 65, 470, 84, reddish), 40) << "\"Press 3 to spectate\" a line higher";
    EXPECT_EQ(f.count(385, 40, 415, 62, reddish), 0) << "a gap between the two team texts";
    EXPECT_GT(f.count(40, 40, 380, 62, reddish), 40);
    EXPECT_GT(f.count(420, 40, 760, 62, reddish), 40);
}

// The weapon menu names its three guns above the keys that take them.
TEST_F(IngameOverlay, WeaponMenuNamesItsGuns) {
    match.state.selection = GAMESTATE_SELECT_WEAPON;
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_weapon_menu.png", true);
    auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    for (int centre : {200, 400, 600}) {
        EXPECT_GT(f.count(centre - 40, 65, centre + 40, 84, white), 20) << "the gun's name at " << centre;
        EXPECT_GT(f.count(centre - 80, 40, centre + 80, 62, reddish), 40) << "its key at " << centre;
    }
}

// The scope's mask covers the whole window at 4:3 and at 16:9 (the picture
// keeps its shape; black fills beside it); the view stays clear in the middle.
TEST_F(IngameOverlay, ScopeMaskCoversTheWindowAtAnyShape) {
    Player& me = game.players[0];
    me.team = 0;
    me.alive = 1;
    me.held_tool = TOOL_GUN;
    me.weapon = WEAPON_RIFLE;
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    const struct {
        int h;
        const char* name;
    } shapes[] = {{600, "ingame_overlay_scope_800x600.png"}, {450, "ingame_overlay_scope_800x450.png"}};
    auto black = [](const uint8_t* p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.h);
        headless_gl_begin_2d(W, shape.h, GREY, GREY, GREY);
        ingame_render_2D(nullptr, 1.0f, static_cast<float>(shape.h) / 600.0f);
        const HeadlessFrame f = headless_gl_grab(W, shape.h);
        headless_gl_save_artefact(f, shape.name, true);
        // The left and right edges, from above the counters to below the minimap.
        const int strip = 120, y0 = 45, y1 = shape.h - 175;
        EXPECT_EQ(f.count(0, y0, strip, y1, black), strip * (y1 - y0)) << "left of the picture";
        EXPECT_EQ(f.count(W - strip, y0, W, y1, black), strip * (y1 - y0)) << "right of the picture";
        EXPECT_EQ(f.count(W / 2 + 40, shape.h / 2 + 40, W / 2 + 100, shape.h / 2 + 100, black), 0)
            << "the clear view through the scope";
    }
}

// Orbiting a player (spectator mode 3, not attached) sees it from outside:
// no sight of its scope over the whole window; attached, its view has one.
TEST_F(IngameOverlay, OnlyAnAttachedSpectatorLooksThroughTheScope) {
    game.players[0].team = TEAM_SPECTATOR;
    Player& aim = game.players[7];
    aim.connected = 1;
    aim.alive = 1;
    aim.team = 0;
    aim.held_tool = TOOL_GUN;
    aim.weapon = WEAPON_SMG;
    aim.weapon_input = WEAPON_INPUT_SECONDARY;
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_player = 7;
    auto black = [](const uint8_t* p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; };
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached);
        camera.follow_attached = attached;
        headless_gl_begin_2d(W, H, GREY, GREY, GREY);
        ingame_render_2D(nullptr, 1.0f, 1.0f);
        const HeadlessFrame f = headless_gl_grab(W, H);
        headless_gl_save_artefact(f, attached ? "ingame_overlay_spectator_attached.png"
                                              : "ingame_overlay_spectator_orbit.png", true);
        const int corners = f.count(0, 250, 60, 350, black) + f.count(W - 60, 250, W, 350, black);
        if (attached)
            EXPECT_EQ(corners, 2 * 60 * 100) << "the followed player's scope";
        else
            EXPECT_EQ(corners, 0) << "no scope over the orbiting view";
    }
}

TEST_F(IngameOverlay, HelpScreenInTheOverview) {
    camera.mode = CAMERA_OVERVIEW;
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_help.png", true);
    auto yellowish = [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] < 80; };
    auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    EXPECT_GT(f.count(320, 393, 480, 421, yellowish), 40) << "CONTROLS";
    // Rows from 393 down to 87: labels left of the centre line, keys right of it.
    EXPECT_GT(f.count(250, 80, 396, 394, white), 300) << "labels";
    EXPECT_GT(f.count(404, 80, 550, 394, white), 300) << "keys";
    EXPECT_GT(f.count(280, 420, 520, 600, [](const uint8_t* p) { return p[0] != 102 || p[1] != 102 || p[2] != 102; }),
              20000)
        << "the splash picture at the top";
}

TEST_F(IngameOverlay, CountersAndPalette) {
    game.players[0].team = 0;
    game.players[0].alive = 1;
    game.players[0].held_tool = TOOL_BLOCK;
    game.players[0].color[0] = 255, game.players[0].color[1] = 31, game.players[0].color[2] = 31;  // row 1, column 4
    game.local.health = 20;
    game.local.blocks = 42;
    // Hit 0.2 s ago from straight ahead (+x): the indicator's arc above the centre.
    game.players[0].orientation[0] = 1.0f;
    camera.position = glm::vec3(100.0f, 30.0f, 100.0f);
    game.local.damage_time = 49.8f;
    game.local.damage_source[0] = 150.0f;
    game.local.damage_source[1] = 100.0f;
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_counters.png", true);
    EXPECT_EQ(ingame_view_local_shown(), 1);
    EXPECT_GT(f.count(340, 360, 460, 400, reddish), 200) << "the indicator's arc above the centre";
    EXPECT_EQ(f.count(340, 200, 460, 240, reddish), 0) << "and not below it";
    EXPECT_GT(f.count(340, 0, 460, 40, reddish), 20) << "low health in red at the bottom centre";
    auto yellowish = [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] < 80; };
    EXPECT_GT(f.count(600, 0, 780, 40, yellowish), 20) << "the block count at the bottom right";
    // Palette 64 x 64 from x 736, y 40..104; row 0 on top: the grey ramp.
    const uint8_t* grey = f.at(736 + 1 * 8 + 4, 104 - 4);
    EXPECT_EQ((std::vector<int>{grey[0], grey[1], grey[2]}), (std::vector<int>{47, 47, 47}));
    const uint8_t* cell = f.at(736 + 4 * 8 + 4, 104 - 8 - 4);
    EXPECT_EQ((std::vector<int>{cell[0], cell[1], cell[2]}), (std::vector<int>{255, 31, 31}));
    const uint8_t* frame = f.at(736 + 3 * 8 + 4, 104 - 8 - 4);  // the frame's left cell, white at t = 50
    EXPECT_EQ((std::vector<int>{frame[0], frame[1], frame[2]}), (std::vector<int>{255, 255, 255}));
}

TEST_F(IngameOverlay, BigMap) {
    game.players[0].team = 0;
    game.players[0].held_tool = TOOL_SPADE;
    camera.position = glm::vec3(256.0f, 40.0f, 256.0f);  // the map's centre: the window's centre
    camera.yaw = 0.0f;
    window_key_set(INGAME_ACTION_MAP, true);
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_bigmap.png", true);
    auto cyan = [](const uint8_t* p) { return p[0] < 60 && p[1] > 200 && p[2] > 200; };
    EXPECT_GT(f.count(144 + 250, 300 - 6, 144 + 262, 300 + 7, cyan), 10) << "the camera marker at block (256, 256)";
    auto light = [](const uint8_t* p) { return p[0] > 140 && p[0] == p[1] && p[1] == p[2]; };  // 8 px text is faint
    EXPECT_GT(f.count(160, 557, 656, 566, light), 8 * 4) << "the letters A-H over the top edge";
    EXPECT_GT(f.count(130, 44, 144, 540, light), 8 * 4) << "the digits 1-8 down the left edge";
    EXPECT_EQ(f.count(656, 400, 800, 600, cyan), 0) << "no minimap beside the big map";
}

TEST_F(IngameOverlay, LoadingScreen) {
    map_transfer.loading = true;
    map_transfer.received = 1535;
    map_transfer.announced = 4096;
    match.state.selection = GAMESTATE_SELECT_TEAM;  // hidden while the map downloads
    headless_gl_begin_2d(W, H, GREY, GREY, GREY);
    ingame_render_2D(nullptr, 1.0f, 1.0f);
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "ingame_overlay_loading.png", true);
    map_transfer.loading = false;
    // Bar from x 180 to 620, y 130 to 150; received share 1535 / 4096 = 165 px.
    const uint8_t* full = f.at(200, 140);
    EXPECT_EQ((std::vector<int>{full[0], full[1], full[2]}), (std::vector<int>{255, 255, 50}));
    const uint8_t* empty = f.at(600, 140);
    EXPECT_EQ((std::vector<int>{empty[0], empty[1], empty[2]}), (std::vector<int>{68, 68, 68}));
    EXPECT_EQ(f.count(0, 40, W, 62, reddish), 0) << "no menu during the download";
    EXPECT_GT(f.count(120, 180, 680, 600, [](const uint8_t* p) { return p[0] != 102 || p[1] != 102 || p[2] != 102; }),
              20000)
        << "the splash picture above the bar";
}

}  // namespace
