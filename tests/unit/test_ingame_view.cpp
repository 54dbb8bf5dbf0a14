// The in-game view without a window: the wheel, the mouse buttons (grenade
// cooking and throw, the shotgun reload cancel, the empty click, the scope and
// the block line with its cost), the block preview, spectator clicks, what
// render_3D would draw, and the game-mode objects of the world.
#include "test_combat_fixture.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "view/camera.h"
#include "core/config.h"
#include "screens/ingame.h"
#include "core/matrix.h"
#include "view/model.h"
#include "network/map_transfer.h"
#include "protocol/packets.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

using combat::Combat;
using combat::EYE_X;
using combat::EYE_Y;
using combat::EYE_Z;
using combat::heard_count;
using combat::sent_of;

namespace {

constexpr int PRESS = 0, RELEASE = 1;
constexpr int LEFT = 0, MIDDLE = 1, RIGHT = 2;

struct View : Combat {
    void SetUp() override {
        Combat::SetUp();
        map_transfer.loading = false;
        settings.hold_down_sights = 0;
        settings.xres = 800, settings.yres = 600;
        network_logged_in = true;
    }
    void TearDown() override {
        ingame_view_set_mouse(ingame_view_mouse{});
        Combat::TearDown();
    }
};

TEST_F(View, WheelPicksTheNextToolItCanUse) {
    struct Case {
        uint8_t from;
        bool up;
        int blocks, cartridges, grenades;
        uint8_t to;
    } cases[] = {
        {TOOL_SPADE, true, 50, 60, 3, TOOL_GRENADE},
        {TOOL_SPADE, true, 50, 0, 0, TOOL_GUN},  // no grenades: the gun, cartridges or not
        {TOOL_GRENADE, true, 50, 60, 3, TOOL_GUN},
        {TOOL_GRENADE, true, 50, 0, 3, TOOL_BLOCK},
        {TOOL_GUN, true, 50, 60, 3, TOOL_BLOCK},
        {TOOL_GUN, true, 0, 60, 3, TOOL_SPADE},
        {TOOL_BLOCK, true, 50, 60, 3, TOOL_SPADE},
        {TOOL_SPADE, false, 50, 60, 3, TOOL_BLOCK},
        {TOOL_SPADE, false, 0, 60, 3, TOOL_GUN},
        {TOOL_SPADE, false, 0, 0, 3, TOOL_GRENADE},
        {TOOL_SPADE, false, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, false, 50, 0, 3, TOOL_GRENADE},
        {TOOL_BLOCK, false, 50, 0, 0, TOOL_SPADE},
        {TOOL_GUN, false, 50, 60, 0, TOOL_SPADE},
        {TOOL_GRENADE, false, 50, 60, 3, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        game.local.blocks = static_cast<uint8_t>(c.blocks);
        game.local.gun.clip = static_cast<uint8_t>(c.cartridges / 2);
        game.local.gun.reserve = static_cast<uint8_t>(c.cartridges - c.cartridges / 2);
        game.local.grenades = static_cast<uint8_t>(c.grenades);
        EXPECT_EQ(ingame_view_wheel_tool(c.from, c.up), c.to) << int(c.from) << (c.up ? " up" : " down");
    }
}

TEST_F(View, WheelRemembersTheToolItLeaves) {
    Player& me = game.players[0];
    me.held_tool = TOOL_GUN;
    me.tool_raising = 0;
    game.local.last_tool = TOOL_SPADE;
    ingame_view_set_mouse(ingame_view_mouse{.primary = true});
    ingame_view_scroll_at(1.0, 100.0f);
    EXPECT_EQ(me.held_tool, TOOL_BLOCK);
    EXPECT_EQ(game.local.last_tool, TOOL_GUN) << "the last-tool key goes back to the gun";
    EXPECT_EQ(heard_count(sound_get(sound_id::SWITCH)), 1);
    EXPECT_FLOAT_EQ(me.primary_time, 100.8f);
    EXPECT_FLOAT_EQ(me.tool_use_time, 100.3f);
    // A second turn while the first switch still raises keeps the gun as the last tool.
    ingame_view_scroll_at(1.0, 100.1f);
    EXPECT_EQ(me.held_tool, TOOL_SPADE);
    EXPECT_EQ(game.local.last_tool, TOOL_GUN);
    // No turn, or any other camera mode: nothing.
    ingame_view_scroll_at(0.0, 101.0f);
    camera.mode = CAMERA_FREE;
    ingame_view_scroll_at(-1.0, 101.0f);
    EXPECT_EQ(me.held_tool, TOOL_SPADE);
}

TEST_F(View, RightButtonTogglesTheScope) {
    struct Case {
        const char* name;
        uint8_t keys;
        uint8_t raising;
        int hold_down;
        bool toggles;
    } cases[] = {
        {"standing", 0, 0, 0, true},
        {"sprinting", INPUT_SPRINT, 0, 0, false},
        {"raising the tool", 0, 1, 0, false},
        {"hold-down sights follow the button instead", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        Player& me = game.players[0];
        me.held_tool = TOOL_GUN;
        me.weapon_input = 0;
        me.input_keys = c.keys;
        me.tool_raising = c.raising;
        settings.hold_down_sights = c.hold_down;
        ingame_view_set_mouse(ingame_view_mouse{.line_active = true});
        ingame_view_click_at(RIGHT, PRESS, 200.0f);
        EXPECT_EQ((me.weapon_input & WEAPON_INPUT_SECONDARY) != 0, c.toggles) << c.name;
        EXPECT_FALSE(ingame_view_mouse_state().line_active) << c.name;
        EXPECT_TRUE(ingame_view_mouse_state().secondary);
        EXPECT_FLOAT_EQ(me.secondary_time, 200.0f);
        ingame_view_click_at(RIGHT, RELEASE, 200.1f);
        EXPECT_FALSE(ingame_view_mouse_state().secondary);
        if (c.toggles) {  // a second press takes it off again
            ingame_view_click_at(RIGHT, PRESS, 200.2f);
            EXPECT_EQ(me.weapon_input & WEAPON_INPUT_SECONDARY, 0);
        }
    }
}

TEST_F(View, BlockLineCostsItsCellsAndPreviewsWhatItCannotFill) {
    // A wall along z at x 103, heights 8..12: the line runs over its front cells
    // (x 102) from height 9 to 13 as the camera looks up.
    for (int h = 8; h <= 14; h++)
        block(103, 100, h);
    Player& me = game.players[0];
    me.held_tool = TOOL_BLOCK;
    auto look_at_height = [](float h) {
        const glm::vec3 to = glm::vec3(102.99f, h, EYE_Z) - camera.position;  // on the wall's face
        camera.pitch = std::acos(to.y / glm::length(to));
        camera.yaw = 1.5707964f;
    };
    struct Case {
        int blocks;
        bool sent;
        int red;  // cells farthest from the start that stay red
    } cases[] = {{3, false, 2}, {5, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        fixture::sent.clear();
        game.local.blocks = static_cast<uint8_t>(c.blocks);
        me.tool_use_time = 0.0f;
        look_at_height(9.5f);
        ingame_view_click_at(RIGHT, PRESS, 300.0f);
        ASSERT_TRUE(ingame_view_mouse_state().line_active);
        EXPECT_EQ(ingame_view_mouse_state().line_start[0], 102);
        EXPECT_EQ(ingame_view_mouse_state().line_start[2], 9);
        me.weapon_input = WEAPON_INPUT_SECONDARY;  // the button, as the input step sets it
        look_at_height(13.5f);
        std::vector<ingame_view_cell> cells;
        ASSERT_TRUE(ingame_view_preview(cells));
        ASSERT_EQ(cells.size(), 5u);
        EXPECT_EQ(cells.front().height, 13) << "drawn from the far end";
        int red = 0;
        for (const ingame_view_cell& cell : cells)
            red += cell.white ? 0 : 1;
        EXPECT_EQ(red, c.red);
        for (int i = 0; i < c.red; i++)
            EXPECT_FALSE(cells[static_cast<size_t>(i)].white);
        ingame_view_click_at(RIGHT, RELEASE, 300.5f);
        EXPECT_FALSE(ingame_view_mouse_state().line_active);
        EXPECT_EQ(sent_of(PACKET_ID_BLOCK_LINE).size(), c.sent ? 1u : 0u);
        EXPECT_EQ(game.local.blocks, c.sent ? 0 : c.blocks);
        EXPECT_FLOAT_EQ(me.tool_use_time, 300.5f);
        me.weapon_input = 0;
    }
    // Without a drag the preview is the single target cell, white with blocks in
    // hand and red without.
    look_at_height(10.5f);
    for (int blocks : {1, 0}) {
        game.local.blocks = static_cast<uint8_t>(blocks);
        std::vector<ingame_view_cell> cells;
        ASSERT_TRUE(ingame_view_preview(cells));
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0].white, blocks > 0);
    }
    me.input_keys = INPUT_SPRINT;
    std::vector<ingame_view_cell> cells;
    EXPECT_FALSE(ingame_view_preview(cells)) << "no preview while sprinting";
}

TEST_F(View, GrenadeCookedPastItsFuseThenTheNextIsThrown) {
    // Hold for 3.5 s: after 3 s the grenade goes off in the hand and the hold
    // restarts; the release half a second later throws the next with 2.5 s left.
    Player& me = game.players[0];
    me.held_tool = TOOL_GRENADE;
    me.tool_use_time = 0.0f;
    ingame_view_click_at(LEFT, PRESS, 400.0f);
    EXPECT_EQ(heard_count(sound_get(sound_id::GRENADE_PIN)), 1);
    EXPECT_FLOAT_EQ(me.primary_time, 400.0f);
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    play_tools_update(403.01f, false);
    ASSERT_EQ(sent_of(PACKET_ID_GRENADE).size(), 1u);
    EXPECT_EQ(game.local.grenades, 2);
    ingame_view_click_at(LEFT, RELEASE, 403.51f);
    ASSERT_EQ(sent_of(PACKET_ID_GRENADE).size(), 2u);
    PacketGrenade g;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(sent_of(PACKET_ID_GRENADE)[1]), g));
    EXPECT_NEAR(g.fuse, 2.5f, 1e-3f);
    EXPECT_FLOAT_EQ(g.vx, 1.0f) << "thrown along the view";
    EXPECT_EQ(game.local.grenades, 1);
    EXPECT_EQ(grenades_count(), 2u);
    EXPECT_FLOAT_EQ(me.tool_use_time, 403.51f);
    // Offline the throw still counts and flies.
    network_connected = false;
    ingame_view_click_at(LEFT, PRESS, 405.0f);
    ingame_view_click_at(LEFT, RELEASE, 405.5f);
    EXPECT_EQ(game.local.grenades, 0);
    EXPECT_EQ(grenades_count(), 3u);
}

TEST_F(View, GunClicks) {
    Player& me = game.players[0];
    me.held_tool = TOOL_GUN;
    me.weapon = WEAPON_SHOTGUN;
    game.local.gun.reloading = true;
    me.tool_raising = 1;
    me.tool_down_time = me.tool_use_time = 499.0f;
    game.local.gun.clip = 2;
    ingame_view_click_at(LEFT, PRESS, 500.0f);
    EXPECT_FALSE(game.local.gun.reloading) << "a shot interrupts a shell reload";
    EXPECT_EQ(me.tool_raising, 0);
    EXPECT_EQ(me.tool_down_time, 0.0f);
    EXPECT_EQ(heard_count(sound_get(sound_id::EMPTY)), 0);
    ingame_view_click_at(LEFT, RELEASE, 500.1f);
    EXPECT_FALSE(ingame_view_mouse_state().primary);

    me.weapon = WEAPON_RIFLE;  // the rifle's reload is not interrupted
    game.local.gun.reloading = true;
    game.local.gun.clip = 0;
    ingame_view_click_at(LEFT, PRESS, 501.0f);
    EXPECT_TRUE(game.local.gun.reloading);
    EXPECT_EQ(heard_count(sound_get(sound_id::EMPTY)), 1);
    EXPECT_STREQ(network_screen_message.text, "RELOAD");
    EXPECT_EQ(network_screen_message.color, 0x0000FF);
    EXPECT_FLOAT_EQ(network_screen_message.duration, 0.4f);
}

TEST_F(View, SpectatorClicksSwitchPlayers) {
    game.players[0].team = TEAM_SPECTATOR;
    for (int id : {3, 7, 9})
        fixture::put_player(static_cast<uint8_t>(id), "p", 1);
    game.players[7].pos[0] = camera.position.x + 1.0f;  // nearest to the camera
    game.players[3].pos[0] = camera.position.x + 50.0f;
    game.players[9].pos[0] = camera.position.x + 90.0f;
    camera.mode = CAMERA_FREE;
    camera.follow_attached = false;
    camera.follow_player = 7;
    ingame_view_click_at(RIGHT, PRESS, 600.0f);
    EXPECT_EQ(camera.follow_player, 9);
    EXPECT_TRUE(camera.follow_attached);
    ingame_view_click_at(LEFT, PRESS, 600.1f);
    EXPECT_EQ(camera.follow_player, 7);
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_player = 9;
    ingame_view_click_at(MIDDLE, PRESS, 600.2f);
    EXPECT_EQ(camera.follow_player, 7);
    ingame_view_click_at(MIDDLE, RELEASE, 600.3f);
    EXPECT_EQ(camera.follow_player, 7);
}

TEST_F(View, Render3DWhileDownloadingOnlySetsTheProjection) {
    Player& me = game.players[0];
    me.tool_raising = 1;
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    match.state.selection = GAMESTATE_SELECT_TEAM;
    matrix_identity(matrix_projection);
    matrix_view = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    map_transfer.loading = true;
    ingame_view_3d scene;
    ingame_view_build_3D(700.0f, TEAM_SPECTATOR, scene);
    map_transfer.loading = false;
    const glm::mat4 want = glm::perspective(1.2217305f, 800.0f / 600.0f, 0.1f, 128.0f);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_NEAR(matrix_projection[c][r], want[c][r], 1e-5f);
    EXPECT_EQ(matrix_view, glm::mat4(1.0f));
    EXPECT_TRUE(scene.draws.empty());
    EXPECT_FALSE(scene.indicator);
    EXPECT_EQ(me.weapon_input & WEAPON_INPUT_SECONDARY, 0) << "no scope while the tool rises";
}

TEST_F(View, Render3DModels) {
    Player& me = game.players[0];
    ingame_view_3d scene;
    auto models = [&] {
        std::vector<int> ids;
        for (const player_draw& d : scene.draws)
            ids.push_back(d.model);
        return ids;
    };
    // The tool bar while the tool rises: the tools with something left, the held one lower.
    me.tool_raising = 1;
    me.held_tool = TOOL_SPADE;
    me.weapon = WEAPON_SHOTGUN;
    game.local.blocks = 0;
    game.local.gun.clip = 1, game.local.gun.reserve = 0;
    game.local.grenades = 2;
    ingame_view_build_3D(710.0f, TEAM_SPECTATOR, scene);
    EXPECT_EQ(models(), (std::vector<int>{KV6_SPADE, KV6_SHOTGUN, KV6_GRENADE}));
    EXPECT_LT(scene.draws[0].frame[3][1], scene.draws[1].frame[3][1]);
    me.tool_raising = 0;
    ingame_view_build_3D(710.0f, TEAM_SPECTATOR, scene);
    EXPECT_TRUE(scene.draws.empty());

    // The weapon menu: the three guns left to right in the chosen team's colour
    // before joining.
    match.state.selection = GAMESTATE_SELECT_WEAPON;
    network_logged_in = false;
    ingame_view_build_3D(720.0f, 1, scene);
    ASSERT_EQ(models(), (std::vector<int>{KV6_SEMI, KV6_SMG, KV6_SHOTGUN}));
    for (const player_draw& d : scene.draws)
        EXPECT_EQ(d.team, 1);
    EXPECT_LT(scene.draws[0].frame[3][0], scene.draws[2].frame[3][0]);

    // The team menu: two figures of no player, one per team. The scratch record
    // must never reach a player slot, whatever the camera follows.
    match.state.selection = GAMESTATE_SELECT_TEAM;
    camera.mode = CAMERA_FREE;
    camera.follow_attached = true;
    camera.follow_player = 255;
    const Player before = game.players[255];
    ingame_view_build_3D(730.0f, TEAM_SPECTATOR, scene);
    int team0 = 0, team1 = 0;
    for (const player_draw& d : scene.draws) {
        team0 += d.model == KV6_PLAYERTORSO && d.team == 0;
        team1 += d.model == KV6_PLAYERTORSO && d.team == 1;
    }
    EXPECT_EQ(team0, 1);
    EXPECT_EQ(team1, 1);
    EXPECT_EQ(std::memcmp(&before, &game.players[255], sizeof before), 0);
    match.state.selection = GAMESTATE_SELECT_NONE;
}

TEST_F(View, GameModeIndicator) {
    Player& me = game.players[0];
    ingame_view_3d scene;
    match.state.mode = GAMESTATE_MODE_CTF;
    match.state.ctf.intel_flags = 2;  // team 1's intel, carried by the local player of team 0
    match.state.ctf.intel[1].carrier = 0;
    ingame_view_build_3D(800.0f, TEAM_SPECTATOR, scene);
    ASSERT_TRUE(scene.indicator);
    EXPECT_EQ(scene.indicator_draw.model, KV6_INTEL);
    EXPECT_EQ(scene.indicator_draw.team, 1);
    match.state.ctf.intel_flags = 1;  // its own team's intel: not an indicator
    match.state.ctf.intel[0].carrier = 0;
    ingame_view_build_3D(800.0f, TEAM_SPECTATOR, scene);
    EXPECT_FALSE(scene.indicator);

    match.state.mode = GAMESTATE_MODE_TC;
    match.state.tc.count = 2;
    // Wire (x, y, z) is the client's (x, 63 - z, y): the second one lies 19 blocks off.
    match.state.tc.territories[0] = PacketTerritory{me.pos[0] + 30.0f, me.pos[2], 63.0f - me.pos[1], 0};
    match.state.tc.territories[1] = PacketTerritory{me.pos[0], me.pos[2] + 19.0f, 63.0f - me.pos[1], 1};
    ingame_view_build_3D(800.0f, TEAM_SPECTATOR, scene);
    ASSERT_TRUE(scene.indicator);
    EXPECT_EQ(scene.indicator_draw.model, KV6_CP);
    EXPECT_EQ(scene.indicator_draw.team, 1);
    match.state.tc.territories[1].y = me.pos[2] + 21.0f;
    ingame_view_build_3D(800.0f, TEAM_SPECTATOR, scene);
    EXPECT_FALSE(scene.indicator);
}

TEST_F(View, ObjectivesInTheWorld) {
    std::vector<render_object> out;
    match.state.mode = GAMESTATE_MODE_CTF;
    match.state.ctf.intel[0] = PacketIntelState{0, 10, 20, 30};
    match.state.ctf.intel[1] = PacketIntelState{0, 40, 50, 60};
    match.state.ctf.intel_flags = 2;  // team 1's intel is carried
    match.state.ctf.base[0][0] = 5, match.state.ctf.base[0][1] = 6, match.state.ctf.base[0][2] = 7;
    // team 1's base not placed yet (0, 0)
    match.state.ctf_known = GAMESTATE_CTF_ALL_KNOWN;
    ingame_view_objectives(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].model, KV6_INTEL);
    EXPECT_EQ(out[0].team, 0);
    EXPECT_FLOAT_EQ(out[0].z, 30);
    EXPECT_EQ(out[1].model, KV6_CP);
    EXPECT_EQ(out[1].team, 0);
    // A state data without its mode data: nothing is known, nothing is drawn.
    match.state.ctf_known = 0;
    ingame_view_objectives(out);
    EXPECT_TRUE(out.empty());

    match.state.mode = GAMESTATE_MODE_TC;
    match.state.tc.count = 3;
    match.state.tc.territories[0].team = 0;
    match.state.tc.territories[1].team = 1;
    match.state.tc.territories[2].team = 255;  // nobody's
    ingame_view_objectives(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].team, 1);
    EXPECT_EQ(out[2].team, 2);
}

}  // namespace
