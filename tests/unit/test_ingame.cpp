// The in-game keys (state changes and the exact packets they send) and the
// overlay's layout of the menus, the loading screen, the exit prompt and the
// screen message.
#include "screens/ingame.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "screens/chat.h"
#include "core/config.h"
#include "view/effects.h"
#include "screens/hud.h"
#include "test_screens.h"
#include "screens/ingame_view.h"
#include "world/map.h"
#include "view/render.h"
#include "world/world.h"
#include "view/sound.h"
#include "view/texture.h"
#include "test_handlers_fixture.h"
#include "platform/window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using fixture::sent;

namespace {

// Gives each key test the same start: chat closed, no menu, no exit prompt, the game screen
// current, and player 0 in first person with a rifle in hand. Nearly all of this is global state,
// so whatever one test leaves behind would otherwise decide the next one.
struct Keys : fixture::Game {
    void SetUp() override {
        // The base class sets up first and tears down last, so everything this class changes lies
        // within the base's own set-up and clean-up.
        fixture::Game::SetUp();
        sound_set_on(false);  // no device in unit tests; the key logic is what is checked
        chat_close();
        ingame_set_state(ingame_state{});
        match.state.selection = GAMESTATE_SELECT_NONE;
        window_keys_reset();
        test_screens::install();
        hud_set_current(&test_screens::ingame);
        camera.mode = CAMERA_FIRST_PERSON;
        // Differs from the gun held below, so a swap of the two tools can be seen.
        game.local.last_tool = TOOL_SPADE;
        ingame_view_set_mouse(ingame_view_mouse{});
        fixture::put_player(0, "me", 0, WEAPON_RIFLE);
        // Set after put_player, so the tests start with the gun whatever tool the helper gave the
        // player.
        game.players[0].held_tool = TOOL_GUN;
    }
    // Leaves the server list as the current screen, so a later test does not begin inside the
    // game.
    void TearDown() override {
        chat_close();
        test_screens::install();
        hud_set_current(&test_screens::serverlist);
        fixture::Game::TearDown();
    }
    // Hands an action straight to ingame_keyboard, past the binding table, so a test sees the
    // effect of exactly one action. AKeyTheMenuTookSelectsNoTool goes through window_key_event
    // instead, where one key can carry several actions.
    static void press(int action, int key = 0) { ingame_keyboard(action, WINDOW_PRESS, 0, key); }
};

// The payload of the single packet sent, checked against its id.
std::vector<uint8_t> only_packet(uint8_t id) {
    // The ASSERT macros only work in functions that return void, so the count is expected here and
    // tested again below. Without the second test a missing packet would lead to reading sent[0]
    // from an empty list.
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1 || sent[0].empty())
        return {};
    EXPECT_EQ(sent[0][0], id);
    // Drops the id byte, so callers compare or decode the payload alone.
    return {sent[0].begin() + 1, sent[0].end()};
}

TEST_F(Keys, ReleasesAndRepeatsDoNothing) {
    // Each of the three actions has a visible effect when pressed, as later tests show, so
    // unchanged state proves that the release and the repeat were ignored.
    for (int key_action : {WINDOW_RELEASE, WINDOW_REPEAT}) {
        ingame_keyboard(INGAME_ACTION_QUIT, key_action, 0, 0);
        ingame_keyboard(INGAME_ACTION_TEAM_MENU, key_action, 0, 0);
        ingame_keyboard(INGAME_ACTION_CHAT, key_action, 0, 0);
    }
    EXPECT_FALSE(ingame_current().exit_prompt);
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_NONE);
    EXPECT_EQ(chat_mode(), CHAT_CLOSED);
}

TEST_F(Keys, OfflineCameraKeysThenTheRest) {
    network_connected = false;
    // Action 26 takes the camera from first person to free flight, which is allowed only while
    // offline.
    press(26);
    EXPECT_EQ(camera.mode, CAMERA_FREE);
    // Offline processing goes on: in mode 2 the sneak key also toggles the follow flag.
    camera.follow_attached = false;
    press(INGAME_ACTION_PLACE);
    // Offline, the place key also moves the player to a fixed spot; only the x coordinate is
    // compared.
    EXPECT_EQ(game.players[0].pos[0], INGAME_PLACE_X);
    EXPECT_TRUE(camera.follow_attached);
    network_connected = true;
    // The camera is still in free flight from the offline part, so an unchanged mode shows that
    // action 24 was refused.
    press(24);
    EXPECT_EQ(camera.mode, CAMERA_FREE);  // connected: camera keys do nothing
}

TEST_F(Keys, FollowToggleOnlyInSpectatorModes) {
    struct Case { int mode; bool toggles; } cases[] = {
        {CAMERA_OVERVIEW, false}, {CAMERA_FIRST_PERSON, false}, {CAMERA_FREE, true},
        {CAMERA_THIRD_PERSON, true}, {CAMERA_DEATH, false},
    };
    for (const Case& c : cases) {
        camera.mode = c.mode;
        // Cleared for each row, so a toggle reads as true and an ignored key as false.
        camera.follow_attached = false;
        press(INGAME_ACTION_PLACE);
        EXPECT_EQ(camera.follow_attached, c.toggles) << "mode " << c.mode;
    }
}

TEST_F(Keys, ChatOpening) {
    // Each row gives the action, whether the exit prompt is up, the chat mode and input line
    // expected afterwards, and whether the press leaves for the server list.
    struct Case { int action; bool prompt; int mode; const char* line; bool leaves; } cases[] = {
        {INGAME_ACTION_COMMAND, false, CHAT_GLOBAL, "/", false},
        {INGAME_ACTION_CHAT, false, CHAT_GLOBAL, "", false},
        {INGAME_ACTION_YES, false, CHAT_TEAM, "", false},
        {INGAME_ACTION_YES, true, CHAT_CLOSED, "old", true},  // yes at the prompt leaves the game
    };
    for (const Case& c : cases) {
        chat_close();
        // Old text is put in the line first. Opening chat must replace it, with "/" for the
        // command key and with nothing for the others, while answering yes at the prompt must
        // leave it alone.
        snprintf(chat_line(), GAMESTATE_LINE_SIZE, "old");
        test_screens::install();
        // A row that leaves the game changes the current screen, so the game screen is set again
        // before each press.
        hud_set_current(&test_screens::ingame);
        ingame_set_state(ingame_state{.exit_prompt = c.prompt});
        press(c.action, 'T');
        EXPECT_EQ(chat_mode(), c.mode) << c.action;
        EXPECT_STREQ(chat_line(), c.line) << c.action;
        EXPECT_EQ(hud_current() == &test_screens::serverlist, c.leaves) << c.action;
    }
    // Neither opening chat nor leaving through the prompt sends a packet; this covers all the rows
    // together, as the list is not cleared between them.
    EXPECT_TRUE(sent.empty());
}

TEST_F(Keys, OpenChatTakesTheKeys) {
    press(INGAME_ACTION_CHAT, 'T');
    press(INGAME_ACTION_QUIT);  // closes chat input, not the game
    EXPECT_EQ(chat_mode(), CHAT_CLOSED);
    EXPECT_FALSE(ingame_current().exit_prompt);
}

TEST_F(Keys, ExitPromptToggles) {
    // The quit key raises the prompt and lowers it again, while the no key can only lower it. None
    // of these presses may change the screen.
    press(INGAME_ACTION_QUIT);
    EXPECT_TRUE(ingame_current().exit_prompt);
    press(INGAME_ACTION_QUIT);
    EXPECT_FALSE(ingame_current().exit_prompt);
    press(INGAME_ACTION_QUIT);
    press(INGAME_ACTION_NO);
    EXPECT_FALSE(ingame_current().exit_prompt);
    press(INGAME_ACTION_NO);  // no prompt: nothing
    EXPECT_FALSE(ingame_current().exit_prompt);
    EXPECT_EQ(hud_current(), &test_screens::ingame);
    // A prompt left over from an earlier game must not greet the player in the next one, so
    // ingame_init has to clear it.
    ingame_set_state(ingame_state{.exit_prompt = true});
    ingame_init();
    EXPECT_FALSE(ingame_current().exit_prompt);
}

TEST_F(Keys, VolumeKeys) {
    // A press moves the volume by one and keeps it within 0 to 10. A start outside the range is
    // brought back to the nearest end: 40 going up gives 10, and -3 going down gives 0.
    struct Case { int start, action, expect; } cases[] = {
        {5, INGAME_ACTION_VOLUME_UP, 6}, {10, INGAME_ACTION_VOLUME_UP, 10}, {0, INGAME_ACTION_VOLUME_DOWN, 0},
        {3, INGAME_ACTION_VOLUME_DOWN, 2}, {40, INGAME_ACTION_VOLUME_UP, 10}, {-3, INGAME_ACTION_VOLUME_DOWN, 0},
    };
    for (const Case& c : cases) {
        settings.volume = c.start;
        press(c.action);
        EXPECT_EQ(settings.volume, c.expect) << c.start;
        // The volume is announced even when the press could not change it. The second row stays at
        // 10, yet the line must replace the "Volume: 6" written by the first.
        EXPECT_EQ(std::string(match.chat.text[1]), "Volume: " + std::to_string(c.expect));
        EXPECT_EQ(match.chat.color[1], 0x0000FFu);
    }
}

TEST_F(Keys, LastToolSwapsAndStartsTheSwitch) {
    // The press must exchange the held and the last tool and restart the timers. The clock stands
    // at 100 here: the new tool counts as down from 100 and can be used from 100.3, and the held
    // right button gets its press time another 0.5 later, at 100.8.
    Player& me = game.players[0];
    me.held_tool = TOOL_GUN;
    game.local.last_tool = TOOL_BLOCK;
    ingame_view_set_mouse(ingame_view_mouse{.secondary = true});  // the right button held: its press time waits for the new tool
    press(INGAME_ACTION_LAST_TOOL);
    EXPECT_EQ(me.held_tool, TOOL_BLOCK);
    EXPECT_EQ(game.local.last_tool, TOOL_GUN);
    EXPECT_FLOAT_EQ(me.tool_down_time, 100.0f);
    EXPECT_FLOAT_EQ(me.tool_use_time, 100.3f);
    EXPECT_EQ(me.tool_raising, 1);
    EXPECT_FLOAT_EQ(me.secondary_time, 100.8f);
    EXPECT_FLOAT_EQ(me.primary_time, 0.0f);  // not held: untouched
}

TEST_F(Keys, ToolKeys) {
    // Actions 18, 20 and 21 stand for the spade, the gun and the grenade. A switch needs first
    // person, no open menu and a tool other than the one in hand.
    struct Case { int mode, selection; uint8_t held; int action; uint8_t expect_held, expect_last; } cases[] = {
        {CAMERA_FIRST_PERSON, 0, TOOL_GUN, 18, TOOL_SPADE, TOOL_GUN},
        {CAMERA_FIRST_PERSON, 0, TOOL_GUN, 21, TOOL_GRENADE, TOOL_GUN},
        {CAMERA_FIRST_PERSON, 0, TOOL_GUN, 20, TOOL_GUN, TOOL_BLOCK},     // already held: nothing
        {CAMERA_FREE, 0, TOOL_GUN, 19, TOOL_GUN, TOOL_BLOCK},             // not first person
        {CAMERA_OVERVIEW, 0, TOOL_GUN, 19, TOOL_GUN, TOOL_BLOCK},
        {CAMERA_FIRST_PERSON, GAMESTATE_SELECT_WEAPON, TOOL_GUN, 19, TOOL_GUN, TOOL_BLOCK},  // menu open
    };
    for (const Case& c : cases) {
        Player& me = game.players[0];
        camera.mode = c.mode;
        match.state.selection = c.selection;
        me.held_tool = c.held;
        me.tool_down_time = 0;
        // The block is the last tool before every press, so the expected value tells the cases
        // apart: TOOL_GUN after a real switch, TOOL_BLOCK when nothing happened.
        game.local.last_tool = TOOL_BLOCK;
        press(c.action);
        EXPECT_EQ(me.held_tool, c.expect_held) << c.action << " mode " << c.mode;
        EXPECT_EQ(game.local.last_tool, c.expect_last) << c.action << " mode " << c.mode;
        // The time was zeroed before the press, so 100 can only come from a switch that really
        // started.
        EXPECT_EQ(me.tool_down_time, c.expect_held != c.held ? 100.0f : 0.0f);
    }
}

TEST(IngamePalette, Steps) {
    // Splits a packed palette colour into its three components, lowest byte first, the order in
    // which a player's colour array holds them.
    auto color = [](int column, int row) {
        const int c = texture_block_color(column, row);
        return std::vector<int>{c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
    };
    // The palette has 8 columns and 8 rows, and steps wrap at each edge. Actions 11 and 12 go a
    // column left and right, 9 and 10 a row up and down: from column 7, action 12 lands in column
    // 0, and from row 0, action 9 lands in row 7.
    struct Case { int column, row, action, want_column, want_row; } cases[] = {
        {3, 2, 12, 4, 2}, {7, 2, 12, 0, 2}, {0, 5, 11, 7, 5}, {4, 0, 9, 4, 7}, {4, 7, 10, 4, 0}, {1, 3, 10, 1, 4},
    };
    for (const Case& c : cases) {
        const std::vector<int> start = color(c.column, c.row);
        uint8_t rgb[3] = {uint8_t(start[0]), uint8_t(start[1]), uint8_t(start[2])};
        ingame_palette_step(c.action, rgb);
        EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), color(c.want_column, c.want_row))
            << c.column << "," << c.row << " action " << c.action;
    }
    for (int action = 9; action <= 12; action++) {
        // This colour is in no palette cell, so there is nothing to step from. Whichever of the
        // four keys is pressed, the result is the grey 111, which the search below finds in row 0,
        // column 3.
        uint8_t rgb[3] = {12, 34, 56};
        ingame_palette_step(action, rgb);
        EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{111, 111, 111}));
    }
    // The grey ramp and row 1's documented cells are where the keys find them.
    int row = -1, column = -1;
    const uint8_t grey[3] = {111, 111, 111};
    // Row and column start at -1 and carry an answer only when the search succeeds, hence the
    // ASSERT before they are compared.
    ASSERT_TRUE(ingame_palette_find(grey, &row, &column));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 3);
    const uint8_t pink[3] = {255, 159, 159};
    ASSERT_TRUE(ingame_palette_find(pink, &row, &column));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 6);
}

TEST_F(Keys, ColourKeysSendTheColour) {
    Player& me = game.players[0];
    me.held_tool = TOOL_BLOCK;
    me.color[0] = 255, me.color[1] = 223, me.color[2] = 223;  // row 1, column 7
    // A step to the right from the last column wraps to column 0 of the same row, whose colour is
    // 31, 0, 0.
    press(12);
    EXPECT_EQ((std::vector<int>{me.color[0], me.color[1], me.color[2]}), (std::vector<int>{31, 0, 0}));
    EXPECT_EQ(only_packet(8), (std::vector<uint8_t>{0, 0, 0, 31}));  // id, then blue, green, red
    sent.clear();
    me.held_tool = TOOL_GUN;  // colour keys need the block
    press(12);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Keys, Reload) {
    // The reloading field is the state before the press and starts says whether the press begins a
    // reload. That takes a known weapon in hand, rounds in reserve, a clip that is not full and no
    // reload under way.
    struct Case {
        uint8_t tool, weapon;
        int clip, reserve;
        bool reloading, connected, starts;
    } cases[] = {
        {TOOL_GUN, WEAPON_RIFLE, 3, 20, false, true, true},
        {TOOL_GUN, WEAPON_SHOTGUN, 0, 1, false, false, true},     // offline: no packet
        {TOOL_GUN, WEAPON_RIFLE, 3, 0, false, true, false},       // empty reserve
        {TOOL_GUN, WEAPON_RIFLE, 10, 20, false, true, false},     // full clip
        {TOOL_GUN, WEAPON_RIFLE, 3, 20, true, true, false},       // already reloading
        {TOOL_GUN, 7, 3, 20, false, true, false},                 // unknown weapon
        {TOOL_BLOCK, WEAPON_RIFLE, 3, 20, false, true, false},    // not the gun
    };
    for (const Case& c : cases) {
        sent.clear();
        Player& me = game.players[0];
        me.held_tool = c.tool;
        me.weapon = c.weapon;
        game.local.gun.clip = uint8_t(c.clip);
        game.local.gun.reserve = uint8_t(c.reserve);
        game.local.gun.reloading = c.reloading;
        game.local.gun.reload_time = 0;
        network_connected = c.connected;
        press(INGAME_ACTION_RELOAD);
        // In the row that is already reloading the flag stays true although nothing starts. The
        // time is what tells the two apart: it was zeroed above and becomes 100 only when a new
        // reload begins.
        EXPECT_EQ(game.local.gun.reloading, c.starts || c.reloading) << c.clip << "/" << c.reserve;
        EXPECT_EQ(game.local.gun.reload_time, c.starts ? 100.0f : 0.0f);
        // The packet carries the player id and the counts as they stood at the press, since the
        // rounds have not moved yet: 3 and 20 are sent as 3 and 20. Offline the reload starts
        // without a packet.
        if (c.starts && c.connected)
            EXPECT_EQ(only_packet(28), (std::vector<uint8_t>{0, uint8_t(c.clip), uint8_t(c.reserve)}));
        else
            EXPECT_TRUE(sent.empty()) << c.clip << "/" << c.reserve;
    }
}

TEST_F(Keys, MenuOpening) {
    press(INGAME_ACTION_TEAM_MENU);
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_TEAM);
    press(INGAME_ACTION_WEAPON_MENU);  // a menu is open: no switch
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_TEAM);
    // Closed by hand, so the weapon key is tried with no menu open, as the team key was.
    match.state.selection = GAMESTATE_SELECT_NONE;
    press(INGAME_ACTION_WEAPON_MENU);
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_WEAPON);
}

TEST_F(Keys, MenuKeys) {
    // Packet ids are single bytes, so -1 cannot be mistaken for one.
    enum : int { NONE = -1 };
    // Selection 1 is the team menu, 2 the weapon menu and 0 none. Actions 44 to 46 are the three
    // choices, 14 is quit, and 28 and 29 open the team and weapon menus. Before joining, a menu
    // cannot simply be dismissed; once joined or offline it can.
    struct Case {
        const char* name;
        int selection;
        bool connected, joined;
        uint8_t kept_team;
        int action;
        int want_selection;
        int want_id;                    // packet id sent, NONE for nothing
        // Only the first bytes are compared, because the join packet has more fields after them.
        // With team 1 kept, action 46 in the weapon menu picks weapon 2 and sends packet 9
        // beginning 0, 1, 2: player, team, weapon.
        std::vector<uint8_t> head;      // leading payload bytes
        bool want_prompt;
    } cases[] = {
        {"team 0 before joining opens weapons", 1, true, false, 255, 44, 2, NONE, {}, false},
        {"spectator joins at once", 1, true, false, 255, 46, 0, 9, {0, 255, 0}, false},
        {"joined: team change", 1, true, true, 255, 45, 0, 29, {0, 1}, false},
        {"joined: to spectators", 1, true, true, 255, 46, 0, 29, {0, 255}, false},
        {"weapon joins with the kept team", 2, true, false, 1, 46, 0, 9, {0, 1, 2}, false},
        {"joined: weapon change", 2, true, true, 0, 45, 0, 30, {0, 1}, false},
        {"offline team choice just closes", 1, false, false, 255, 44, 0, NONE, {}, false},
        {"offline weapon choice just closes", 2, false, false, 0, 44, 0, NONE, {}, false},
        {"quit closes once joined", 1, true, true, 255, 14, 0, NONE, {}, false},
        {"quit closes offline", 2, false, false, 0, 14, 0, NONE, {}, false},
        {"quit before joining: prompt instead", 1, true, false, 255, 14, 1, NONE, {}, true},
        {"own key closes once joined", 1, true, true, 255, 28, 0, NONE, {}, false},
        {"own weapon key closes once joined", 2, true, true, 0, 29, 0, NONE, {}, false},
        {"own key before joining: nothing", 1, true, false, 255, 28, 1, NONE, {}, false},
        {"weapon key before joining: nothing", 2, true, false, 0, 29, 2, NONE, {}, false},
        {"other menu's key: nothing", 1, true, true, 255, 29, 1, NONE, {}, false},
        {"tool key in a menu: nothing", 1, true, true, 255, 18, 1, NONE, {}, false},
    };
    for (const Case& c : cases) {
        sent.clear();
        match.state.selection = c.selection;
        network_connected = c.connected;
        network_logged_in = c.joined;
        // Supplies the team that an earlier team choice would have stored; the weapon menu reads
        // it when it builds the join packet.
        ingame_set_state(ingame_state{.chosen_team = c.kept_team});
        game.players[0].held_tool = TOOL_GUN;
        press(c.action);
        EXPECT_EQ(match.state.selection, c.want_selection) << c.name;
        EXPECT_EQ(ingame_current().exit_prompt, c.want_prompt) << c.name;
        // No key pressed in a menu may change the tool, not even tool key 18 in the last row.
        EXPECT_EQ(game.players[0].held_tool, TOOL_GUN) << c.name;
        if (c.want_id == NONE) {
            EXPECT_TRUE(sent.empty()) << c.name;
            continue;
        }
        const std::vector<uint8_t> payload = only_packet(uint8_t(c.want_id));
        // The length is checked first, since building the range below from a shorter payload would
        // run past its end.
        ASSERT_GE(payload.size(), c.head.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + long(c.head.size())), c.head) << c.name;
    }
}

// Keys 1-3 choose in the menus and select the first three tools. Through the
// window layer's dispatch (every action of the key, in the binding table's
// order), a choice closes its menu and must not also switch the tool, which a
// joined player's state sender would tell the server; the next press of the
// same key, with no menu open, does switch.
TEST_F(Keys, AKeyTheMenuTookSelectsNoTool) {
    config_reload_text("");
    window_input input{};
    input.key = ingame_keyboard;  // as app/main routes the keys while the game is shown
    window_set_input(input);
    network_connected = true;
    // As a joined player, a choice sends a change packet at once; before joining, a team choice
    // would only open the weapon menu.
    network_logged_in = true;
    const struct {
        int selection;
        int key;
        uint8_t packet;     // the menu's packet
        uint8_t tool_then;  // the tool the same key selects afterwards
    } cases[] = {
        {GAMESTATE_SELECT_WEAPON, GLFW_KEY_2, PACKET_ID_CHANGE_WEAPON, TOOL_BLOCK},
        {GAMESTATE_SELECT_TEAM, GLFW_KEY_1, PACKET_ID_CHANGE_TEAM, TOOL_SPADE},
        {GAMESTATE_SELECT_WEAPON, GLFW_KEY_3, PACKET_ID_CHANGE_WEAPON, TOOL_GUN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The player starts with a tool other than the one the key selects: the gun, or the spade
        // when the key stands for the gun. Otherwise a wrong switch on the first press would go
        // unnoticed.
        game.players[0].held_tool = c.tool_then == TOOL_GUN ? TOOL_SPADE : TOOL_GUN;
        const uint8_t before = game.players[0].held_tool;
        match.state.selection = c.selection;
        sent.clear();
        // The key is released as well, so that the second round below counts as a new press and
        // not as a held key.
        window_key_event(c.key, GLFW_PRESS, 0);
        window_key_event(c.key, GLFW_RELEASE, 0);
        EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_NONE);
        // The payload is ignored; the call is made for its own checks that exactly one packet went
        // out and that it has this id.
        only_packet(c.packet);
        EXPECT_EQ(game.players[0].held_tool, before) << "the menu took the key";
        window_key_event(c.key, GLFW_PRESS, 0);
        window_key_event(c.key, GLFW_RELEASE, 0);
        EXPECT_EQ(game.players[0].held_tool, c.tool_then) << "a press with no menu open";
    }
    // The handlers belong to the window layer and outlive the test, so the empty set is put back.
    window_set_input(window_input{});
}

TEST_F(Keys, TeamThenWeaponJoins) {
    match.state.selection = GAMESTATE_SELECT_TEAM;
    // Choosing team 1 only stores it and moves on to the weapon menu. The join packet waits for
    // the weapon, so the server learns both at once.
    press(45);
    EXPECT_EQ(ingame_current().chosen_team, 1);
    EXPECT_TRUE(sent.empty());
    press(44);
    const std::vector<uint8_t> payload = only_packet(9);
    // Decoding the whole packet checks the fields by name and shows that the payload is complete,
    // where MenuKeys compares just its first bytes.
    PacketExistingPlayer p;
    ASSERT_TRUE(packet_decode(payload, p));
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.weapon, 0);
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_NONE);
}

TEST_F(Keys, RenderLocalPlayer) {
    // In first person an open menu or the spectator team hides the local player. In third person
    // an open menu makes no difference, as the last row shows.
    struct Case { uint8_t team; int mode, selection; bool want; } cases[] = {
        {0, CAMERA_FIRST_PERSON, 0, true}, {TEAM_SPECTATOR, CAMERA_FIRST_PERSON, 0, false},
        {0, CAMERA_FIRST_PERSON, 1, false}, {1, CAMERA_FIRST_PERSON, 2, false}, {0, CAMERA_THIRD_PERSON, 1, true},
    };
    for (const Case& c : cases) {
        game.players[0].team = c.team;
        camera.mode = c.mode;
        match.state.selection = c.selection;
        EXPECT_EQ(ingame_render_localplayer(), c.want) << int(c.team) << " " << c.mode << " " << c.selection;
    }
}

// ---- layout ---------------------------------------------------------------------------

float half_width(float size, std::string_view text) { return size * 0.5f * float(text.size()); }

// Each test gets an empty list that the layout functions append boxes and texts to, so positions
// can be checked without drawing. Paired with half_width, where every character is half its size
// wide, the numbers can be worked out by hand: 20 characters at size 36 take 360 px.
struct Layout : fixture::Game {
    chat_draw_list list;
};

TEST_F(Layout, TeamMenu) {
    ingame_layout_menu(list, 1600, 1200, GAMESTATE_SELECT_TEAM, half_width);  // u = 2
    ASSERT_EQ(list.texts.size(), 3u);
    struct Want { const char* text; float centre; } want[] = {
        {"Press 1 to join Blue", 400}, {"Press 2 to join Green", 1200}, {"Press 3 to spectate", 800},
    };
    for (size_t i = 0; i < 3; i++) {
        const chat_text& t = list.texts[i];
        EXPECT_STREQ(t.text, want[i].text);
        // The list stores the left edge, so half the width is added back to get the centre. "Press
        // 1 to join Blue" is 360 px wide and starts at 220, which puts its centre at 400, a
        // quarter of the window.
        EXPECT_FLOAT_EQ(t.x + half_width(t.size, t.text) / 2, want[i].centre) << t.text;
        // With the unit at 2, the height 122 is 61 units and the size 36 is 18 units.
        EXPECT_FLOAT_EQ(t.y, 122.0f);
        EXPECT_FLOAT_EQ(t.size, 36.0f);
        EXPECT_EQ(t.color, INGAME_RED);
    }
}

// The three texts of the team menu share a line while they fit; long team
// names (or a narrow window) send the middle one a line higher rather than
// into its neighbours (below it are the counters).
TEST_F(Layout, TeamMenuTextsNeverRunIntoEachOther) {
    // In the second row a character is 9 px wide. The middle text has 19 and spans 314.5 to 485.5,
    // while "Press 2 to join Green Team" has 26 around 600 and starts at 483. They would overlap,
    // so the middle one goes up.
    const struct {
        const char* team0;
        const char* team1;
        float xres, yres;
        bool raised;
    } cases[] = {
        {"Blue", "Green", 1600, 1200, false},
        {"Blue Team", "Green Team", 800, 600, true},
        {"Blue", "Green", 600, 600, true},  // a square window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team0);
        snprintf(match.teams[0].name, sizeof match.teams[0].name, "%s", c.team0);
        snprintf(match.teams[1].name, sizeof match.teams[1].name, "%s", c.team1);
        list.texts.clear();
        ingame_layout_menu(list, c.xres, c.yres, GAMESTATE_SELECT_TEAM, half_width);
        ASSERT_EQ(list.texts.size(), 3u);
        const chat_text& middle = list.texts[2];
        // Heights grow upward and y is the top of a text, so a greater y means a higher line.
        EXPECT_EQ(middle.y > list.texts[0].y, c.raised);
        for (int side : {0, 1}) {
            const chat_text& t = list.texts[size_t(side)];
            // Two texts are clear of each other if one ends before the other begins, or if the
            // bottom of the middle one, its top less its size, is no lower than the top of the
            // side one.
            const bool apart = t.x + half_width(t.size, t.text) < middle.x ||
                               middle.x + half_width(middle.size, middle.text) < t.x;
            EXPECT_TRUE(apart || middle.y - middle.size >= t.y) << t.text;
        }
    }
}

TEST_F(Layout, WeaponMenuAndNone) {
    ingame_layout_menu(list, 800, 600, GAMESTATE_SELECT_WEAPON, half_width);
    ASSERT_EQ(list.texts.size(), 6u);
    // Each gun's name over the key that takes it, left to right.
    const char* names[] = {"Rifle", "SMG", "Shotgun"};
    for (int w = 0; w < 3; w++) {
        // The texts come in pairs, the name at an even index and its key line right after it,
        // which makes six for three weapons.
        const chat_text& name = list.texts[size_t(2 * w)];
        const chat_text& press = list.texts[size_t(2 * w + 1)];
        EXPECT_STREQ(name.text, names[w]);
        EXPECT_EQ(press.text, "Press " + std::to_string(w + 1) + " to select");
        EXPECT_GE(name.y - name.size, press.y) << "the name above its key";
        EXPECT_NEAR(name.x + half_width(name.size, name.text) / 2, press.x + half_width(press.size, press.text) / 2,
                    0.01f);
        if (w > 0) {
            // Index 2w - 1 is the key line of the weapon before, so this compares neighbouring
            // columns from left to right.
            EXPECT_LT(list.texts[size_t(2 * w - 1)].x, press.x);
        }
    }
    // The list is emptied first because layouts append; with no menu selected nothing may be
    // added.
    list.texts.clear();
    ingame_layout_menu(list, 800, 600, GAMESTATE_SELECT_NONE, half_width);
    EXPECT_TRUE(list.texts.empty());
}

TEST_F(Layout, HelpScreen) {
    ingame_layout_help(list, 1600, 1200, half_width);  // u = 2
    ASSERT_EQ(list.boxes.size(), 1u);
    // The panel is centred: (1600 - 480) / 2 = 560.
    EXPECT_FLOAT_EQ(list.boxes[0].x, 560.0f);
    EXPECT_FLOAT_EQ(list.boxes[0].y, 1198.0f);
    EXPECT_FLOAT_EQ(list.boxes[0].w, 480.0f);
    EXPECT_FLOAT_EQ(list.boxes[0].h, 360.0f);
    // One title, then a label and a key for each row. Row r therefore has its label at index 1 +
    // 2r and its key at 2 + 2r.
    ASSERT_EQ(list.texts.size(), 1u + 2u * INGAME_HELP_ROWS);
    EXPECT_STREQ(list.texts[0].text, "CONTROLS");
    EXPECT_FLOAT_EQ(list.texts[0].y, 840.0f);
    EXPECT_EQ(list.texts[0].color, INGAME_YELLOW);
    const float half_space = half_width(36.0f, " ") / 2;  // 9 px
    // Rows are 36 px apart going down from 786, so row 11 is at 786 - 11 x 36 = 390 and row 18 at
    // 138.
    struct Want { int row; const char* label; const char* key; float top; } want[] = {
        {0, "Movement", "W S A D", 786.0f}, {11, "Change Team", ",", 390.0f}, {17, "Record Demo", "F7", 174.0f},
        {18, "Quit", "ESC", 138.0f},
    };
    for (const Want& w : want) {
        const chat_text& label = list.texts[1 + 2 * w.row];
        const chat_text& key = list.texts[2 + 2 * w.row];
        EXPECT_STREQ(label.text, w.label);
        EXPECT_STREQ(key.text, w.key);
        EXPECT_FLOAT_EQ(label.y, w.top) << w.label;
        EXPECT_FLOAT_EQ(key.y, w.top) << w.label;
        // The label ends half a space left of the window's centre and the key starts half a space
        // right of it. The gap between them is then one space, however long either text is.
        EXPECT_FLOAT_EQ(label.x + half_width(36.0f, w.label), 800.0f - half_space) << w.label;
        EXPECT_FLOAT_EQ(key.x, 800.0f + half_space) << w.label;
    }
    for (const ingame_help_row& row : INGAME_HELP) {
        EXPECT_LE(strlen(row.label), 15u);
        EXPECT_LE(strlen(row.key), 15u);
    }
}

// The controls list says what the keys are now: a rebound key shows its new
// name, and only keys the Controls tab offers (so the player can find and
// change them) are listed.
TEST_F(Layout, HelpScreenFollowsTheBindings) {
    config_reload_text("");
    // Finds a row by its label and returns its keys under the current bindings. A label that is
    // not listed gives "(no row)", which cannot be confused with the name of a key.
    auto key_of = [](const char* label) {
        for (const ingame_help_row& row : INGAME_HELP)
            if (std::strcmp(row.label, label) == 0) {
                char key[64];
                ingame_help_key(row, key, sizeof key);
                return std::string(key);
            }
        return std::string("(no row)");
    };
    const struct {
        const char* binding;
        int key;
        const char* label;
        const char* shown;
    } cases[] = {
        {"jump", GLFW_KEY_J, "Jump", "J"},
        {"move_left", GLFW_KEY_LEFT, "Movement", "W S Left D"},
        {"tool_gun", GLFW_KEY_F2, "Weapons", "1 2 F2 4/Wheel"},
        {"quit_game", GLFW_KEY_BACKSPACE, "Quit", "Backspace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        // The pointer refers to the live entry in the binding table, so writing through it rebinds
        // the key at once.
        config_key* k = nullptr;
        for (config_key& b : config_bindings())
            if (std::strcmp(b.name, c.binding) == 0)
                k = &b;
        ASSERT_NE(k, nullptr);
        // The list must read differently before the change, or the equality after it would prove
        // nothing.
        EXPECT_NE(key_of(c.label), c.shown);
        k->key = c.key;
        EXPECT_EQ(key_of(c.label), c.shown);
        // The table is shared, so the default goes back before the next row and the checks after
        // the loop.
        k->key = k->default_key;
    }
    EXPECT_EQ(key_of("Jump"), "Space") << "the default reads as the list always did";
    EXPECT_EQ(key_of("Team Chat"), "(no row)") << "not a key the Controls tab offers";
    for (const ingame_help_row& row : INGAME_HELP) {
        // Walks the names in the row's list, which are separated by single spaces. After the last
        // name there is no further space, so p moves to the terminator and the loop ends.
        for (const char* p = row.bindings; *p;) {
            const char* end = std::strchr(p, ' ');
            const std::string name(p, end ? size_t(end - p) : std::strlen(p));
            // A binding counts as offered only if it has a display text; one without it exists in
            // the table but not for the player.
            const bool offered = std::any_of(config_bindings().begin(), config_bindings().end(),
                                             [&](const config_key& k) { return name == k.name && k.display[0]; });
            EXPECT_TRUE(offered) << row.label << ": " << name;
            p = end ? end + 1 : p + name.size();
        }
    }
}

TEST_F(Layout, LoadingScreen) {
    // The share is received over announced, held between 0 and 1, and 0 when nothing was
    // announced, which also avoids the division. The text uses whole units of 1024 bytes, rounded
    // down: 1535 bytes show as 1KB and 9000 as 8KB.
    struct Case { size_t received, announced; float share; const char* text; } cases[] = {
        {1535, 4096, 1535.0f / 4096.0f, "Loading Map 1KB/4KB"},
        {0, 0, 0.0f, "Loading Map 0KB/0KB"},
        {500, 0, 0.0f, "Loading Map 0KB/0KB"},           // nothing announced: empty bar
        {9000, 2048, 1.0f, "Loading Map 8KB/2KB"},       // more than announced stays inside the frame
    };
    for (const Case& c : cases) {
        list.boxes.clear();
        list.texts.clear();
        ingame_layout_loading(list, 800, 600, c.received, c.announced, half_width);
        ASSERT_EQ(list.boxes.size(), 3u);  // splash, empty bar, received part
        // The splash takes 70 percent of the window's height, 420 of 600. At 560 wide it is
        // centred, starting at (800 - 560) / 2 = 120.
        EXPECT_FLOAT_EQ(list.boxes[0].h, 420.0f);
        EXPECT_FLOAT_EQ(list.boxes[0].w, 560.0f);
        EXPECT_FLOAT_EQ(list.boxes[0].x, 120.0f);
        const chat_box& bar = list.boxes[1];
        EXPECT_FLOAT_EQ(bar.x, 180.0f);
        EXPECT_FLOAT_EQ(bar.y, 150.0f);
        EXPECT_FLOAT_EQ(bar.w, 440.0f);
        EXPECT_EQ(bar.color, INGAME_BAR_EMPTY);
        // The filled part is the same 440 px bar scaled by the share. With 9000 of 2048 bytes the
        // share is held at 1, so the box stops at the frame.
        EXPECT_FLOAT_EQ(list.boxes[2].w, 440.0f * c.share) << c.text;
        EXPECT_EQ(list.boxes[2].color, INGAME_BAR_FULL);
        ASSERT_EQ(list.texts.size(), 2u);
        EXPECT_STREQ(list.texts[0].text, c.text);
        EXPECT_FLOAT_EQ(list.texts[0].y, 130.0f);
        EXPECT_EQ(list.texts[0].color, INGAME_LOADING_TEXT);
        EXPECT_FLOAT_EQ(list.texts[1].x, 0.0f);
        EXPECT_EQ(list.texts[1].color, INGAME_YELLOW);
    }
}

TEST_F(Layout, ExitPromptAndMessage) {
    // The play time drops its fraction before it is split: 125.9 s becomes 125, which is 2 minutes
    // and 5 seconds.
    ingame_layout_exit_prompt(list, 800, 600, 125.9f, half_width);
    ASSERT_EQ(list.texts.size(), 2u);
    EXPECT_STREQ(list.texts[0].text, "EXIT GAME? Y/N");
    // The prompt is 53 px high with its top at 353, so it stands exactly on the time line, whose
    // top is at the window's middle.
    EXPECT_FLOAT_EQ(list.texts[0].y, 353.0f);
    EXPECT_FLOAT_EQ(list.texts[0].size, 53.0f);
    EXPECT_STREQ(list.texts[1].text, "Playing for 2m5s");
    EXPECT_FLOAT_EQ(list.texts[1].y, 300.0f);

    network_message m;
    snprintf(m.text, sizeof m.text, "Kicked");
    m.color = 0x00FF00;
    m.start = 10.0f;
    m.duration = 5.0f;
    // The message shows from its start up to, but not including, start plus duration: at 14.9 it
    // is still there and at 15.0 it is gone.
    struct Case { float now; size_t texts; } cases[] = {{10.0f, 1}, {14.9f, 1}, {15.0f, 0}};
    for (const Case& c : cases) {
        list.texts.clear();
        ingame_layout_message(list, 800, 600, m, c.now, half_width);
        ASSERT_EQ(list.texts.size(), c.texts) << c.now;
        if (c.texts) {
            EXPECT_STREQ(list.texts[0].text, "Kicked");
            EXPECT_EQ(list.texts[0].color, 0x00FF00u);
            EXPECT_FLOAT_EQ(list.texts[0].y, 300.0f);
            EXPECT_FLOAT_EQ(list.texts[0].x, 400.0f - half_width(53.0f, "Kicked") / 2);
        }
    }
}

}  // namespace

namespace {

TEST(IngamePick, ShadeByDamage) {
    // The word holds red, green and blue from the third byte down, so C8, 64 and 32 are 200, 100
    // and 50. The factor falls evenly from 1 at no damage to 0.25 at 100. At 50 it is 0.625,
    // giving 125, 62.5 and 31.25, with the fractions dropped.
    struct Case { uint32_t word; int damage; int r, g, b; } cases[] = {
        {0x00C86432, 0, 200, 100, 50},
        {0x00C86432, 100, 50, 25, 12},     // fully damaged: a quarter left
        {0x00C86432, 50, 125, 62, 31},
        {0xFFFFFFFF, 0, 255, 255, 255},    // the alpha byte is not a colour
        {0x00C86432, 400, 50, 25, 12},     // out-of-range damage is held to the band
    };
    for (const Case& c : cases) {
        uint8_t rgb[3];
        ingame_shade_block(c.word, c.damage, rgb);
        EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{c.r, c.g, c.b})) << c.damage;
    }
}

TEST_F(Keys, PickColourNeedsTheBlock) {
    game.players[0].held_tool = TOOL_GUN;
    game.players[0].color[0] = 1;
    press(INGAME_ACTION_PICK);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(game.players[0].color[0], 1);
    // The refused press must not start the tool timer either, so the time stays zero.
    EXPECT_EQ(game.players[0].tool_down_time, 0.0f);
}

}  // namespace

namespace {

// The crosshair over one block 5 ahead (+x) of the eye, or over the sky: the
// block's colour darkened by its damage, else the fog's; the colour is sent.
TEST_F(Keys, PickColourFromTheWorld) {
    constexpr int X = 110, Y = 100, H = 10;
    map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    // The map counts its last coordinate from the top down while H counts up from the bottom,
    // hence MAP_DEPTH - 1 - H. The damage call below takes the height directly, and as its second
    // argument.
    map_set(&map_store, X, Y, MAP_DEPTH - 1 - H, 0xC86432);
    world_init(false);  // the damage table
    damaged_block_hit(X, H, Y, 50, 0.0f);
    render_set_fog_color(127, 255, 0);  // the sky's colour: 127/255 reads back as 127
    struct Case { const char* name; float pitch; std::vector<int> rgb; } cases[] = {
        {"damaged block", 1.5707964f, {125, 62, 31}},
        {"sky", 0.2f, {127, 255, 0}},
    };
    for (const Case& c : cases) {
        sent.clear();
        Player& me = game.players[0];
        me.held_tool = TOOL_BLOCK;
        glm::vec3 eye;
        // Stands the player 5 blocks short of the block along x, in the middle of its row, at
        // height 0 for now so that the eye's offset can be measured.
        me.display_pos[0] = X - 5.0f, me.display_pos[1] = 0.0f, me.display_pos[2] = Y + 0.5f;
        camera_player_eye(0, eye);
        // With the player at height 0, eye.y is the offset of the eye above the position.
        // Subtracting it puts the eye at 10.5, so a level ray meets the middle of the block.
        me.display_pos[1] = H + 0.5f - eye.y;  // the eye at the block's middle height
        // This yaw faces +x. The pitch is measured from straight up: a quarter turn is level and
        // hits the block, while 0.2 points almost overhead into the empty sky.
        camera.yaw = 1.5707964f;
        camera.pitch = c.pitch;
        press(INGAME_ACTION_PICK);
        // The block colour 200, 100, 50 with 50 damage gives the same 125, 62, 31 as the
        // half-damaged row of ShadeByDamage.
        EXPECT_EQ((std::vector<int>{me.color[0], me.color[1], me.color[2]}), c.rgb) << c.name;
        EXPECT_FLOAT_EQ(me.tool_down_time, 100.0f);
        // The payload is the player id followed by blue, green and red, the reverse of the order
        // in the player's colour array.
        EXPECT_EQ(only_packet(8), (std::vector<uint8_t>{0, uint8_t(c.rgb[2]), uint8_t(c.rgb[1]), uint8_t(c.rgb[0])}))
            << c.name;
    }
    // The map is shared storage, so the one made here is released once the rows are done.
    map_free(&map_store);
}

}  // namespace

namespace {

TEST(IngameCountdown, NumbersAndBeeps) {
    // The number is the respawn time less the whole seconds gone by: at 14.5, 4 have passed since
    // 10 and 5 - 4 = 1. Zero shows only at 15.0 itself; before the start and after the end the
    // result is -1, for nothing to show.
    struct Case { float now; int want; } cases[] = {
        {10.0f, 5}, {10.99f, 5}, {11.0f, 4}, {14.5f, 1}, {15.0f, 0}, {15.01f, -1}, {9.0f, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ingame_countdown(c.now, 10.0f, 5), c.want) << c.now;

    // A countdown from 5 in frames of 0.25 s beeps at 3, 2 and 1, the higher file at 1.
    int last = -1;
    // Each number stays up for four frames but must beep once, so last remembers the number
    // already handled. A beep of 0 means silence, which is what 5 and 4 give. The loop stops
    // before 15, so zero never comes up.
    std::vector<std::pair<int, int>> beeps;  // number, beep
    for (float now = 10.0f; now < 15.0f; now += 0.25f) {
        const int number = ingame_countdown(now, 10.0f, 5);
        if (const int beep = ingame_countdown_beep(number, &last))
            beeps.emplace_back(number, beep);
    }
    EXPECT_EQ(beeps, (std::vector<std::pair<int, int>>{{3, 2}, {2, 2}, {1, 1}}));
}

// A death during the countdown of the one before starts over: its 3 beeps
// although the number last shown was a 3 as well.
TEST(IngameCountdown, EachDeathBeepsItsOwnNumbers) {
    struct Death { float at; int respawn; float until; };
    // The first death is cut off while 3 is showing, and the second starts at 12.6 with a respawn
    // time of 3, so the same number comes twice in a row. The third comes long after the second
    // has run out.
    const Death deaths[] = {{10.0f, 5, 12.5f}, {12.6f, 3, 16.0f}, {30.0f, 5, 36.0f}};
    // One state serves all the deaths, as it would in a game. Passing the death's own time to
    // ingame_countdown_tick is what lets it recognise a new countdown.
    ingame_state state;
    std::vector<std::pair<int, int>> beeps;
    for (const Death& d : deaths)
        for (float now = d.at; now < d.until; now += 0.25f) {
            const int number = ingame_countdown(now, d.at, d.respawn);
            if (number < 0)
                continue;  // nothing shown, nothing asked
            if (const int beep = ingame_countdown_tick(state, d.at, number))
                beeps.emplace_back(number, beep);
        }
    EXPECT_EQ(beeps, (std::vector<std::pair<int, int>>{
                         {3, 2},                            // the first, cut short at 3
                         {3, 2}, {2, 2}, {1, 1}, {0, 2},    // the second, from 3
                         {3, 2}, {2, 2}, {1, 1}, {0, 2}}));  // the third
}

TEST_F(Layout, CountdownAndFrameRate) {
    // The same number is laid out at both heights. The text is 53 px high: normally its top is at
    // 53, and raised it moves up by one more line, to 106.
    ingame_layout_countdown(list, 800, 600, 3, false, half_width);
    ingame_layout_countdown(list, 800, 600, 3, true, half_width);
    ASSERT_EQ(list.texts.size(), 2u);
    EXPECT_STREQ(list.texts[0].text, "INSERT COIN:3");
    EXPECT_FLOAT_EQ(list.texts[0].y, 53.0f);
    EXPECT_FLOAT_EQ(list.texts[1].y, 106.0f);
    EXPECT_EQ(list.texts[0].color, INGAME_RED);
    // Raised, the number clears the counters it would otherwise be drawn over.
    list.texts.clear();
    // Everything but shown is zero; the test only needs to know how high the counter texts reach.
    ingame_counters c{};
    c.shown = true;
    ingame_layout_counters(list, 800, 600, c, 0.0f, half_width);
    float counters_top = 0.0f;
    for (const chat_text& t : list.texts)
        counters_top = std::max(counters_top, t.y);
    ingame_layout_countdown(list, 800, 600, 3, true, half_width);
    // The bottom of the number, its top less its size, may not lie below the highest top among the
    // counters.
    EXPECT_GE(list.texts.back().y - list.texts.back().size, counters_top);
    list.texts.clear();
    ingame_layout_fps(list, 600, 42, 144);
    ASSERT_EQ(list.texts.size(), 2u);
    EXPECT_STREQ(list.texts[0].text, "42ms");
    EXPECT_STREQ(list.texts[1].text, "144");
    EXPECT_FLOAT_EQ(list.texts[0].x, 11.0f);
    EXPECT_FLOAT_EQ(list.texts[0].y, 198.0f);
    EXPECT_FLOAT_EQ(list.texts[1].y, 178.0f);
}

}  // namespace

namespace {

TEST_F(Keys, ViewedPlayerAndCounters) {
    fixture::put_player(7, "other", 1, WEAPON_SHOTGUN);
    // The followed player's ammunition differs from the local gun's 0 and 30, so a row that reads
    // the wrong player shows the wrong text.
    game.players[7].ammo = 4, game.players[7].ammo_reserve = 20;
    game.local.health = 100, game.local.gun.clip = 0, game.local.gun.reserve = 30, game.local.grenades = 2, game.local.blocks = 17;
    // A row without a tool text expects no counters at all. The followed player's blocks and
    // grenades show as 50 and 3, not the local 17 and 2. The dead row expects a health of 0
    // although game.local.health is still 100.
    struct Case {
        const char* name;
        int mode;
        bool attached;
        uint8_t local_team, held, alive;
        int health;
        uint32_t health_color;
        const char* tool;
        uint32_t tool_color;
        const texture* icon;
    } cases[] = {
        {"local gun, empty clip", CAMERA_FIRST_PERSON, false, 0, TOOL_GUN, 1, 100, INGAME_WHITE, "0-30", INGAME_RED,
         &texture_get(texture_id::AMMO_SEMI)},
        {"local grenades", CAMERA_FIRST_PERSON, false, 0, TOOL_GRENADE, 1, 100, INGAME_WHITE, "2", INGAME_YELLOW,
         &texture_get(texture_id::GRENADE)},
        {"local spade shows blocks", CAMERA_FIRST_PERSON, false, 0, TOOL_SPADE, 1, 100, INGAME_WHITE, "17", INGAME_YELLOW,
         &texture_get(texture_id::BLOCK)},
        {"dead local", CAMERA_FIRST_PERSON, false, 0, TOOL_BLOCK, 0, 0, INGAME_RED, "17", INGAME_YELLOW, &texture_get(texture_id::BLOCK)},
        {"followed gun", CAMERA_THIRD_PERSON, true, 0, TOOL_GUN, 1, 100, INGAME_WHITE, "4-20", INGAME_YELLOW,
         &texture_get(texture_id::AMMO_SHOTGUN)},
        {"followed block", CAMERA_FREE, true, 0, TOOL_BLOCK, 1, 100, INGAME_WHITE, "50", INGAME_YELLOW, &texture_get(texture_id::BLOCK)},
        {"followed grenade", CAMERA_THIRD_PERSON, true, 0, TOOL_GRENADE, 1, 100, INGAME_WHITE, "3", INGAME_YELLOW,
         &texture_get(texture_id::GRENADE)},
        // Orbiting a player is not looking through its eyes: its sight, counters and palette are not ours.
        {"orbiting, not attached: none", CAMERA_THIRD_PERSON, false, 0, TOOL_GUN, 1, -1, 0, nullptr, 0, nullptr},
        {"free flight: none", CAMERA_FREE, false, 0, TOOL_GUN, 1, -1, 0, nullptr, 0, nullptr},
        {"overview: none", CAMERA_OVERVIEW, false, 0, TOOL_GUN, 1, -1, 0, nullptr, 0, nullptr},
        {"local spectator: none", CAMERA_FIRST_PERSON, false, TEAM_SPECTATOR, TOOL_GUN, 1, -1, 0, nullptr, 0, nullptr},
    };
    camera.follow_player = 7;
    for (const Case& c : cases) {
        camera.mode = c.mode;
        camera.follow_attached = c.attached;
        game.players[0].team = c.local_team;
        // The tool and the alive flag go to whichever player the row looks at: the local one in
        // first person, the followed one otherwise.
        const int viewed = c.mode == CAMERA_FIRST_PERSON ? 0 : 7;
        game.players[viewed].held_tool = c.held;
        game.players[viewed].alive = c.alive;
        ingame_counters v;
        ingame_counter_values(ingame_viewed_player(), v);
        // Player 0 is used by several rows, so the dead row must not leave him dead for the next.
        game.players[viewed].alive = 1;
        EXPECT_EQ(v.shown, c.tool != nullptr) << c.name;
        if (!c.tool)
            continue;
        EXPECT_EQ(v.health, c.health) << c.name;
        EXPECT_EQ(v.health_color, c.health_color) << c.name;
        EXPECT_STREQ(v.tool, c.tool) << c.name;
        EXPECT_EQ(v.tool_color, c.tool_color) << c.name;
        EXPECT_EQ(v.tool_icon, c.icon) << c.name;
        // The palette goes with the block in hand, for the local player and a followed one alike;
        // the spade shows the block count but no palette.
        EXPECT_EQ(v.palette, c.held == TOOL_BLOCK) << c.name;
    }
    camera.mode = CAMERA_FIRST_PERSON;
    game.players[0].team = 0;
    game.players[0].held_tool = TOOL_GUN;
    // 30 is the highest health that is still drawn in red.
    game.local.health = 30;
    ingame_counters v;
    ingame_counter_values(0, v);
    EXPECT_EQ(v.health_color, INGAME_RED) << "below 31";
}

TEST_F(Layout, CountersAndPaletteFrame) {
    ingame_counters c{};
    c.shown = true;
    c.health = 100;
    c.health_color = INGAME_WHITE;
    snprintf(c.tool, sizeof c.tool, "50");
    c.tool_color = INGAME_YELLOW;
    c.tool_icon = &texture_get(texture_id::BLOCK);
    c.palette = true;
    // This cell sits next to the window's right edge, where the frame around it has the least
    // room.
    c.palette_row = 1;
    c.palette_column = 7;
    // The frame changes colour with time so that the chosen cell stands out: white at 10.0, black
    // at 10.3 and white again at 10.5.
    struct Case { float now; uint32_t frame; } cases[] = {{10.0f, INGAME_WHITE}, {10.3f, 0x000000}, {10.5f, INGAME_WHITE}};
    for (const Case& k : cases) {
        list.boxes.clear();
        list.texts.clear();
        ingame_layout_counters(list, 800, 600, c, k.now, half_width);
        ASSERT_EQ(list.boxes.size(), 5u);  // health icon, tool icon, palette, frame, cell
        ASSERT_EQ(list.texts.size(), 2u);
        EXPECT_LT(list.texts[0].x, 400.0f) << "health near the bottom centre";
        EXPECT_GT(list.texts[0].x + half_width(list.texts[0].size, list.texts[0].text), 400.0f);
        EXPECT_LE(list.texts[1].x + half_width(list.texts[1].size, "50"), list.boxes[1].x) << "text left of its icon";
        const chat_box& palette = list.boxes[2];
        EXPECT_EQ(palette.image, &texture_get(texture_id::COLOR_PALETTE));
        EXPECT_FLOAT_EQ(palette.x + palette.w, 800.0f);
        EXPECT_GT(palette.y - palette.h, list.texts[1].y) << "the palette sits above the tool counter";
        const chat_box& frame = list.boxes[3];
        const chat_box& cell = list.boxes[4];
        EXPECT_EQ(frame.color, k.frame) << k.now;
        // The palette is 64 px wide against the right edge, so it starts at 736. Its cells are 8
        // px, which puts column 7 at 736 + 56 = 792.
        EXPECT_FLOAT_EQ(cell.x, 736.0f + 7 * 8.0f);
        EXPECT_FLOAT_EQ(cell.y, palette.y - 8.0f);
        // The frame starts 8 px left of and above the cell and is 24 px wide, which leaves an 8 px
        // border on each side. It comes before the cell in the list, so the cell lies over its
        // middle.
        EXPECT_FLOAT_EQ(frame.x, cell.x - 8.0f);
        EXPECT_FLOAT_EQ(frame.y, cell.y + 8.0f);
        EXPECT_FLOAT_EQ(frame.w, 24.0f);
        EXPECT_EQ(cell.color, uint32_t(texture_block_color(7, 1)));
    }
    // Every field is still filled in, so the empty list shows that this flag alone hides the
    // counters.
    c.shown = false;
    list.boxes.clear();
    ingame_layout_counters(list, 800, 600, c, 10.0f, half_width);
    EXPECT_TRUE(list.boxes.empty());
}

}  // namespace

namespace {

TEST_F(Keys, SightOrCrosshair) {
    // A sight needs a living player with a known gun in hand, the secondary input held and no
    // sprinting. Firing at the same time or crouching does not matter. Null means there is no
    // sight, for which ingame_layout_sight draws the crosshair.
    struct Case { uint8_t tool, weapon, input, keys, alive; const texture* want; } cases[] = {
        {TOOL_GUN, WEAPON_RIFLE, WEAPON_INPUT_SECONDARY, 0, 1, &texture_get(texture_id::GUN_SEMI)},
        {TOOL_GUN, WEAPON_SMG, WEAPON_INPUT_SECONDARY | WEAPON_INPUT_PRIMARY, 0, 1, &texture_get(texture_id::GUN_SMG)},
        {TOOL_GUN, WEAPON_SHOTGUN, WEAPON_INPUT_SECONDARY, INPUT_CROUCH, 1, &texture_get(texture_id::GUN_SHOTGUN)},
        {TOOL_GUN, WEAPON_RIFLE, WEAPON_INPUT_PRIMARY, 0, 1, nullptr},          // not aiming
        {TOOL_GUN, WEAPON_RIFLE, WEAPON_INPUT_SECONDARY, INPUT_SPRINT, 1, nullptr},
        {TOOL_GUN, WEAPON_RIFLE, WEAPON_INPUT_SECONDARY, 0, 0, nullptr},        // dead
        {TOOL_BLOCK, WEAPON_RIFLE, WEAPON_INPUT_SECONDARY, 0, 1, nullptr},
        {TOOL_GUN, 9, WEAPON_INPUT_SECONDARY, 0, 1, nullptr},                   // unknown weapon
    };
    for (const Case& c : cases) {
        Player& me = game.players[0];
        me.held_tool = c.tool, me.weapon = c.weapon, me.weapon_input = c.input, me.input_keys = c.keys, me.alive = c.alive;
        EXPECT_EQ(ingame_sight(0), c.want) << int(c.tool) << " " << int(c.input) << " " << int(c.keys);
    }
}

TEST_F(Layout, SightGrowsWhileTheShotRecoils) {
    fixture::put_player(0, "me", 0, WEAPON_RIFLE);  // delay 0.5 s
    fixture::put_player(1, "followed", 0, WEAPON_SMG);  // delay 0.1 s
    // The local player's recoil runs from gun.last_shot and another player's from his own
    // shot_time. The two times are 10 s apart, so reading the wrong one gives a different scale.
    game.local.gun.last_shot = 10.0f;
    game.players[1].shot_time = 20.0f;
    // The growth is full at the shot and fades evenly over the weapon's delay: 0.25 s into the
    // rifle's 0.5 s leaves half of it. A shot time that is still ahead, or no viewed player, gives
    // the plain scale of 1.
    struct Case {
        int viewed;
        float now, scale;
    } cases[] = {
        {0, 10.0f, 1.0f + INGAME_SIGHT_GROWTH},          // right after the shot
        {0, 10.25f, 1.0f + INGAME_SIGHT_GROWTH * 0.5f},  // halfway through the delay
        {0, 10.5f, 1.0f},                                // recoil over
        {0, 9.0f, 1.0f},                                 // a shot time in the future
        {1, 20.05f, 1.0f + INGAME_SIGHT_GROWTH * 0.5f},  // a followed player's simulated shot
        {-1, 10.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ingame_sight_scale(c.viewed, c.now), c.scale, 1e-5f) << c.viewed << " at " << c.now;
    game.players[0].weapon = 9;  // an unknown weapon does not recoil
    EXPECT_FLOAT_EQ(ingame_sight_scale(0, 10.0f), 1.0f);
    game.local.gun.last_shot = 0.0f;

    texture sight;
    sight.width = sight.height = 300;
    // The picture is scaled about the window's centre: 1200 x 1.1 = 1320 high, reaching 60 px past
    // the window above and below.
    ingame_layout_sight(list, 1600, 1200, &sight, 1.1f);
    const chat_box& b = list.boxes[0];
    EXPECT_FLOAT_EQ(b.h, 1320.0f);
    EXPECT_FLOAT_EQ(b.x + b.w / 2, 800.0f) << "still centred";
    EXPECT_FLOAT_EQ(b.y - b.h / 2, 600.0f);
}

// The scope's mask covers the whole window whatever its shape: the picture
// keeps its own and black fills the rest (a square picture left 100 px of the
// world showing on each side at 800 x 600).
TEST_F(Layout, TheScopeMaskCoversTheWholeWindow) {
    texture sight;
    // A square picture fits the window's height, not its width. At 800 x 600 it covers 100 to 700
    // and leaves two strips to fill, while at 600 x 800 it is wider than the window.
    sight.width = sight.height = 512;
    const struct {
        float xres, yres, scale;
    } cases[] = {{800, 600, 1.0f}, {1280, 720, 1.0f}, {2560, 1080, 1.0f}, {800, 600, 1.04f}, {600, 800, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << " x " << c.yres << " at " << c.scale);
        list.boxes.clear();
        ingame_layout_sight(list, c.xres, c.yres, &sight, c.scale);
        ASSERT_FALSE(list.boxes.empty());
        EXPECT_EQ(list.boxes[0].image, &sight);
        // Every column of the window lies under a box that spans its height.
        for (float x = 0.5f; x < c.xres; x += 1.0f) {
            const bool covered = std::any_of(list.boxes.begin(), list.boxes.end(), [&](const chat_box& b) {
                return b.x <= x && x <= b.x + b.w && b.y >= c.yres && b.y - b.h <= 0.0f;
            });
            // Stops at the first bare column; one gap would otherwise be reported once for each of
            // its pixels.
            ASSERT_TRUE(covered) << "column " << x;
        }
        // The picture is the first box, so the rest are fillers and must be black.
        for (size_t i = 1; i < list.boxes.size(); i++)
            EXPECT_EQ(list.boxes[i].color, INGAME_BLACK);
    }
}

TEST_F(Layout, SightAndCrosshairBoxes) {
    texture sight;
    // The picture has the same 4 to 3 shape as the window, so it fills it exactly and needs no
    // black strips. That leaves one box for the sight and one for the crosshair from the second
    // call.
    sight.width = 400, sight.height = 300;
    ingame_layout_sight(list, 1600, 1200, &sight);
    ingame_layout_sight(list, 1600, 1200, nullptr);
    ASSERT_EQ(list.boxes.size(), 2u);
    const chat_box& s = list.boxes[0];
    EXPECT_EQ(s.image, &sight);
    EXPECT_FLOAT_EQ(s.h, 1200.0f);
    EXPECT_FLOAT_EQ(s.w, 1600.0f);
    EXPECT_FLOAT_EQ(s.y, 1200.0f);
    EXPECT_FLOAT_EQ(s.x, 0.0f);
    const chat_box& c = list.boxes[1];
    EXPECT_EQ(c.image, &texture_get(texture_id::TARGET));
    EXPECT_FLOAT_EQ(c.w, 16.0f);  // pixels at any scale
    // Centred on 800, 600: the left edge is 8 px left of the centre and the top 8 px above it.
    EXPECT_FLOAT_EQ(c.x, 792.0f);
    EXPECT_FLOAT_EQ(c.y, 608.0f);
}

}  // namespace

namespace {

TEST_F(Layout, SpectatorTexts) {
    fixture::put_player(0, "me", 0);
    fixture::put_player(5, "Deuce", 1);
    fixture::put_player(6, "Ghost", TEAM_SPECTATOR);
    // A name needs someone other than oneself to follow, in third person or attached in free
    // flight. The hint goes with the following itself, so it also shows while the camera follows
    // the player's own slot. A spectator's name is white, having no team colour.
    struct Case { int mode; bool attached; int followed; const char* name; uint32_t color; bool hint; } cases[] = {
        {CAMERA_THIRD_PERSON, false, 5, "Deuce", gamestate_team_color(1), true},
        {CAMERA_FREE, true, 6, "Ghost", INGAME_WHITE, true},
        {CAMERA_THIRD_PERSON, false, 0, nullptr, 0, true},      // following oneself: no name
        {CAMERA_FREE, false, 5, nullptr, 0, false},             // free flight
        {CAMERA_FIRST_PERSON, false, 5, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        list.texts.clear();
        camera.mode = c.mode;
        camera.follow_attached = c.attached;
        camera.follow_player = c.followed;
        ingame_layout_spectator(list, 800, 600, half_width);
        // True counts as one, so the sum is the number of texts expected from the name and the
        // hint.
        ASSERT_EQ(list.texts.size(), size_t(c.name != nullptr) + size_t(c.hint)) << c.mode << " " << c.followed;
        if (c.name) {
            EXPECT_STREQ(list.texts[0].text, c.name);
            EXPECT_EQ(list.texts[0].color, c.color);
            EXPECT_FLOAT_EQ(list.texts[0].size, 8.0f);
        }
        if (c.hint) {
            // The hint comes after the name, so the last text is the hint whether or not a name is
            // shown.
            EXPECT_STREQ(list.texts.back().text, "Click to switch players");
            EXPECT_EQ(list.texts.back().color, INGAME_YELLOW);
        }
    }
}

TEST_F(Layout, NetworkGraph) {
    network_stats.fill(network_sample{});
    // The bars are 160 px at most. This total of 400 is the largest and fills them; its 300
    // received bytes take 300 / 400 x 160 = 120. The next sample's total of 200 takes 80, and its
    // ping of 100 takes 100 / 25 = 4.
    network_stats[0] = network_sample{100, 300, 5000};  // open sample: biggest total, capped ping
    network_stats[1] = network_sample{50, 150, 100};
    ingame_layout_netgraph(list, 1.0f, 1.0f, true, half_width);
    // Per sample: red, blue, green; then the four border boxes.
    ASSERT_EQ(list.boxes.size(), size_t(3 * NETWORK_STATS_SAMPLES + 4));
    auto bar = [&](int sample, int k) { return list.boxes[size_t(3 * sample + k)]; };
    // Samples are 4 px apart starting from 8, so the newest stands at the last of 40 places.
    const float newest_x = 8.0f + 39 * 4.0f;
    EXPECT_FLOAT_EQ(bar(0, 0).x, newest_x) << "the open sample on the right";
    EXPECT_FLOAT_EQ(bar(0, 0).h, 160.0f) << "5000 ms / 25 capped";
    EXPECT_FLOAT_EQ(bar(0, 1).h, 160.0f) << "the largest total fills the frame";
    EXPECT_FLOAT_EQ(bar(0, 2).h, 120.0f);
    EXPECT_FLOAT_EQ(bar(1, 0).h, 4.0f);
    EXPECT_FLOAT_EQ(bar(1, 1).h, 80.0f);
    EXPECT_FLOAT_EQ(bar(1, 1).y, 300.0f) << "standing on 220";
    EXPECT_FLOAT_EQ(bar(1, 0).x, newest_x - 4.0f);
    EXPECT_EQ(list.boxes.back().color, INGAME_WHITE) << "white border while downloading";
    ASSERT_EQ(list.texts.size(), 3u);
    // The texts come from sample 1, the latest complete one; sample 0 is still being filled and
    // would give figures that keep changing.
    EXPECT_STREQ(list.texts[0].text, "out: 50 b/s");
    EXPECT_STREQ(list.texts[1].text, "in: 150 b/s");
    EXPECT_STREQ(list.texts[2].text, "ping: 100");
    EXPECT_FLOAT_EQ(list.texts[0].y, 212.0f);
    EXPECT_FLOAT_EQ(list.texts[2].y, 202.0f);

    list.boxes.clear();
    list.texts.clear();
    network_stats.fill(network_sample{});  // no traffic at all: no bars, no division by zero
    ingame_layout_netgraph(list, 2.0f, 1.0f, false, half_width);
    // Without traffic each sample adds one box where it added three before; the four border boxes
    // remain.
    ASSERT_EQ(list.boxes.size(), size_t(NETWORK_STATS_SAMPLES + 4));
    EXPECT_EQ(list.boxes.back().color, 0x000000u);
    EXPECT_FLOAT_EQ(list.boxes.back().x, 16.0f + 160.0f - 1.0f) << "left edge in horizontal units";
}

}  // namespace

namespace {

TEST_F(Layout, TerritoryCaptureBar) {
    // Territory 2 owned by team 0 at wire (100, 200, 60): client (100, 3, 200).
    auto setup = [] {
        match.state.mode = GAMESTATE_MODE_TC;
        match.state.tc.count = 3;
        // The wire height counts down from the top, so 60 becomes a client height of 3.
        match.state.tc.territories[2] = PacketTerritory{100, 200, 60, 0};
        match.state.progress = gamestate_progress{2, 1, 0.5f, 2.0f, 98.0f};  // now 100: 0.5 + 2 x 2 x 0.05 = 0.7
    };
    // The player must be closer than 20 blocks, compared as squares: 10² + 10² = 200 is within
    // 400, 15² + 15² = 450 is not, and 20 straight up gives exactly 400, which no longer counts.
    const float near[3] = {110, 3, 210};   // 200 squared
    const float far[3] = {115, 3, 215};    // 450 squared
    const float above[3] = {100, 23, 200}; // 400 squared: not below
    // Each change breaks one condition of a state that otherwise shows the bar. With 0.9 the share
    // comes to 0.9 + 0.2 = 1.1 and the capture is over; with a rate of -5 it falls to 0.5 - 0.5 =
    // 0. Both give -1, for no bar.
    struct Case { const char* name; void (*change)(); const float* pos; float want; } cases[] = {
        {"capturing nearby", [] {}, near, 0.7f},
        {"too far", [] {}, far, -1.0f},
        {"height counts", [] {}, above, -1.0f},
        {"owner's own team", [] { match.state.progress.team = 0; }, near, -1.0f},
        {"territory past the count", [] { match.state.tc.count = 2; }, near, -1.0f},
        {"capture the flag", [] { match.state.mode = GAMESTATE_MODE_CTF; }, near, -1.0f},
        {"full", [] { match.state.progress.progress = 0.9f; }, near, -1.0f},
        {"losing to zero", [] { match.state.progress.rate = -5.0f; }, near, -1.0f},
    };
    for (const Case& c : cases) {
        // The state is rebuilt before every change, so the rows cannot affect one another.
        setup();
        c.change();
        EXPECT_NEAR(ingame_capture_share(100.0f, c.pos), c.want, 1e-5f) << c.name;
    }
    // Undoes the last row's change, because the layout takes its colours from the owner and the
    // capturing team in this state.
    setup();
    ingame_layout_capture(list, 800, 600, 0.25f);
    ASSERT_EQ(list.boxes.size(), 2u);
    EXPECT_EQ(list.boxes[0].color, gamestate_team_color(0)) << "the rest in the owner's colour";
    EXPECT_FLOAT_EQ(list.boxes[0].w, 440.0f);
    EXPECT_EQ(list.boxes[1].color, gamestate_team_color(1)) << "the captured share from the left";
    // A quarter of the 440 px bar is 110.
    EXPECT_FLOAT_EQ(list.boxes[1].w, 110.0f);
    EXPECT_FLOAT_EQ(list.boxes[1].x, 180.0f);
    EXPECT_FLOAT_EQ(list.boxes[1].y, 150.0f);
}

}  // namespace

namespace {

TEST_F(Layout, PlayerLabel) {
    fixture::put_player(0, "me", 0);
    fixture::put_player(3, "Mate", 0);
    fixture::put_player(4, "Enemy", 1);
    // A living enemy's label would give him away, so only team mates are named, while a spectator
    // sees everyone. An unknown body part or a target of -1 gives no text.
    struct Case { uint8_t own_team; int target, part; const char* want; } cases[] = {
        {0, 3, 1, "Mate's head"}, {0, 3, 3, "Mate's legs"}, {0, 4, 0, nullptr},
        {TEAM_SPECTATOR, 4, 2, "Enemy's arms"}, {0, 3, 7, nullptr}, {0, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        list.texts.clear();
        game.players[0].team = c.own_team;
        ingame_layout_player_label(list, 800, 600, c.target, c.part, half_width);
        ASSERT_EQ(list.texts.size(), size_t(c.want != nullptr)) << c.target << " " << c.part;
        // Leaves the row before the target is used as an index below, since it may be -1.
        if (!c.want)
            continue;
        EXPECT_STREQ(list.texts[0].text, c.want);
        EXPECT_EQ(list.texts[0].color, gamestate_team_color(game.players[c.target].team));
        EXPECT_FLOAT_EQ(list.texts[0].y, 120.0f);
    }
}

}  // namespace

namespace {

TEST(IngameIndicator, TurnsTowardTheSource) {
    constexpr float PI = 3.14159265f;
    // Facing +x from (100, 100); render right of +x is +z (forward x up).
    struct Case { const char* name; float sx, sy, want; } cases[] = {
        {"ahead", 150, 100, 0.0f}, {"right", 100, 150, -PI / 2}, {"left", 100, 50, PI / 2}, {"behind, a half turn", 50, 100.001f, PI},
    };
    for (const Case& c : cases) {
        const float source[2] = {c.sx, c.sy};
        const float a = ingame_indicator_angle(1.0f, 0.0f, 100.0f, 100.0f, source);
        // Angles are compared modulo a full turn, so half a turn to the left and half a turn to
        // the right count as the same. The source behind sits a hair off the axis, where either
        // sign could come out.
        EXPECT_NEAR(std::remainder(a - c.want, 2 * PI), 0.0f, 1e-3f) << c.name;
    }
    // The indicator shows for half a second from the hit, with the end excluded, and not for a hit
    // time that is still ahead.
    struct Vis { float now; bool want; } vis[] = {{10.0f, true}, {10.49f, true}, {10.5f, false}, {9.9f, false}};
    for (const Vis& v : vis)
        EXPECT_EQ(ingame_indicator_visible(v.now, 10.0f), v.want) << v.now;
}

}  // namespace

namespace {

// The colour expected for a team's map square: each of the three channels at 94 percent with the
// fraction dropped, so 255 becomes 239. The fourth byte stays zero.
uint32_t scaled_team(uint8_t team) {
    const uint32_t c = gamestate_team_color(team);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= uint32_t(float((c >> shift) & 0xFF) * 0.94f) << shift;
    return out;
}

TEST_F(Layout, MapMarkers) {
    constexpr float PI = 3.14159265f;
    fixture::put_player(0, "me", 0);
    fixture::put_player(3, "mate", 0);
    // The map uses the first and third coordinates of a position; the second is the height.
    game.players[3].pos[0] = 100, game.players[3].pos[2] = 200;
    game.players[3].orientation[0] = 1, game.players[3].orientation[2] = 0;
    fixture::put_player(4, "enemy", 1);
    game.players[4].pos[0] = 300, game.players[4].pos[2] = 300;
    fixture::put_player(5, "dead mate", 0);
    game.players[5].alive = 0;
    camera.position = glm::vec3(256, 40, 128);
    camera.yaw = 0.5f;
    match.state.mode = GAMESTATE_MODE_CTF;
    match.state.ctf.intel_flags = 0x2;  // team 1's intel is carried
    match.state.ctf.intel[0] = PacketIntelState{0, 10, 20, 0};
    match.state.ctf.base[0][0] = 30, match.state.ctf.base[0][1] = 40;
    match.state.ctf.base[1][0] = 480, match.state.ctf.base[1][1] = 490;
    match.state.ctf_known = GAMESTATE_CTF_ALL_KNOWN;

    std::vector<ingame_marker> m;
    camera.mode = CAMERA_FIRST_PERSON;
    // A marker lands at the left edge plus its map x and at the top edge less its map y, both
    // counted from the window's first block. The intel at 10, 20 goes to 144 + 10 = 154 and 556.5
    // - 20 = 536.5.
    ingame_map_markers(m, 144, 556.5f, 1.0f, 0, 0, 512);
    struct Want { const texture* image; float x, y; } want[] = {
        {&texture_get(texture_id::INTEL), 154, 536.5f},     // team 0's intel, not carried
        {nullptr, 174, 516.5f},            // team 0's base square
        {&texture_get(texture_id::MEDICAL), 174, 516.5f},
        {nullptr, 624, 66.5f},             // team 1's base (its intel is carried)
        {&texture_get(texture_id::MEDICAL), 624, 66.5f},
        {&texture_get(texture_id::PLAYER), 244, 356.5f},    // the team mate
        {&texture_get(texture_id::PLAYER), 400, 428.5f},    // the camera
    };
    // The order and the count both matter here: the dead mate and the enemy are missing, and the
    // camera comes last.
    ASSERT_EQ(m.size(), std::size(want));
    for (size_t i = 0; i < m.size(); i++) {
        EXPECT_EQ(m[i].image, want[i].image) << i;
        EXPECT_FLOAT_EQ(m[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(m[i].y, want[i].y) << i;
        EXPECT_FLOAT_EQ(m[i].size, 12.0f);
    }
    EXPECT_EQ(m[1].color, scaled_team(0));
    // The mate faces +x, which takes a quarter turn of the icon.
    EXPECT_NEAR(m[5].angle, -PI / 2, 1e-3f);
    EXPECT_EQ(m[6].color, INGAME_CYAN);
    EXPECT_NEAR(m[6].angle, 0.5f + 3.1415f, 1e-4f);

    camera.mode = CAMERA_FREE;  // spectator flight: every team's players
    ingame_map_markers(m, 144, 556.5f, 1.0f, 0, 0, 512);
    // Exactly one more marker, the enemy. The dead mate stays off the map in this mode too, and
    // the vector is filled anew by each call, not added to.
    EXPECT_EQ(m.size(), std::size(want) + 1);

    // Positions the server has not given yet (a state data without its mode
    // data) are not drawn at the map's corner: only team 1's base is known here.
    camera.mode = CAMERA_FIRST_PERSON;
    // Bit 3 alone is set, which leaves the square and the icon of team 1's base, followed by the
    // mate and the camera.
    match.state.ctf_known = 1u << 3;
    ingame_map_markers(m, 144, 556.5f, 1.0f, 0, 0, 512);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_FLOAT_EQ(m[0].x, 624);
    EXPECT_EQ(m[1].image, &texture_get(texture_id::MEDICAL));

    // The minimap window: 128 blocks around the camera; only what falls inside.
    camera.mode = CAMERA_FIRST_PERSON;
    match.state.mode = GAMESTATE_MODE_TC;
    match.state.tc.count = 2;
    match.state.tc.territories[0] = PacketTerritory{250, 100, 0, 1};
    match.state.tc.territories[1] = PacketTerritory{10, 10, 0, 0};
    // The window starts at 192, 64, which is 64 blocks before the camera on each axis. Territory 0
    // at 250, 100 is 58 and 36 blocks in, while territory 1 and the mate at 100, 200 fall outside.
    ingame_map_markers(m, 657, 585, 1.0f, 192, 64, 128);
    ASSERT_EQ(m.size(), 3u);  // territory 0 (square and icon) and the camera
    EXPECT_EQ(m[1].image, &texture_get(texture_id::COMMAND));
    EXPECT_FLOAT_EQ(m[0].x, 657 + 58);
    EXPECT_FLOAT_EQ(m[0].y, 585 - 36);
    EXPECT_FLOAT_EQ(m[2].x, 657 + 64);

    // Shots in flight come first, in yellow, where they are now.
    tracer_init();
    // At 200, 70 the shot is 8 and 6 blocks into the window.
    tracer shot{};
    shot.cur[0] = 200, shot.cur[2] = 70;
    tracer_put(shot);
    shot.cur[0] = 500;  // outside the window
    tracer_put(shot);
    ingame_map_markers(m, 657, 585, 1.0f, 192, 64, 128);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].image, nullptr);
    EXPECT_EQ(m[0].color, INGAME_YELLOW);
    EXPECT_FLOAT_EQ(m[0].x, 657 + 8);
    EXPECT_FLOAT_EQ(m[0].y, 585 - 6);
    // The list of shots is shared with later tests, so it is emptied again.
    tracer_init();
}

}  // namespace
