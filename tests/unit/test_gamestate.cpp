// Game state and events: the line lists, chat by type, the kill feed, the
// state data, capture-the-flag and territorial-control events, cell names.
#include "test_handlers_fixture.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "view/render.h"

#include <cmath>
#include <limits>

using namespace fixture;

namespace {

// Stands for the non-finite coordinates a packet can carry.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t BLUE = 0xFF0000;   // team 0 (0, 0, 255) as 0x00BBGGRR
constexpr uint32_t GREEN = 0x00C800;  // team 1 (0, 200, 0)

// Copies the raw bytes of an object, so that two snapshots of it reveal a change in any field.
// Comparing bytes also lets a NaN equal itself, which a comparison of floats would not; the Tc
// fixture puts NaN into the state.
template <typename T>
std::vector<uint8_t> bytes_of(const T& v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof v);
}

// Sets up one player for each kind of sender: 0 is the local player, 0 and 1 are on team 0, 2 is
// on team 1, 3 is a spectator (255), and 4 is on team 7, which does not exist.
struct State : Game {
    void SetUp() override {
        Game::SetUp();
        put_player(0, "Me", 0);
        put_player(1, "Ann", 0);
        put_player(2, "Bob", 1);
        put_player(3, "Spec", 255);
        put_player(4, "Odd", 7);
    }
};

// ---- line lists ---------------------------------------------------------------------------

TEST_F(State, NewestLineIsRowOneAndTheTenthPushesTheFirstOut) {
    // Row 0 holds the text being typed, so adding a line must leave it alone.
    snprintf(match.chat.text[0], GAMESTATE_LINE_SIZE, "typing");
    std::string log = capture_log([] {
        // Ten lines go into nine rows. The number, the colour and the time all come from i, so a
        // row that moved without its colour or time would show.
        for (int i = 1; i <= 10; i++) {
            clock_now = float(i);
            chat_add(match.chat, uint32_t(i), ("line " + std::to_string(i)).c_str());
        }
    });
    EXPECT_STREQ(match.chat.text[0], "typing");
    for (int row = 1; row < GAMESTATE_LINE_ROWS; row++) {
        int n = 11 - row;  // row 1: line 10 ... row 9: line 2
        EXPECT_EQ(match.chat.text[row], "line " + std::to_string(n)) << row;
        EXPECT_EQ(match.chat.color[row], uint32_t(n));
        EXPECT_EQ(match.chat.time[row], float(n));
    }
    EXPECT_NE(log.find("INFO"), std::string::npos);
    EXPECT_NE(log.find("line 10\n"), std::string::npos);

    // The kill feed is not logged; a format-looking text is only data.
    log = capture_log([] { chat_add(match.killfeed, 5, "%s%n%x"); });
    EXPECT_STREQ(match.killfeed.text[1], "%s%n%x");
    // An empty log is the point of this half: the same chat_add writes a log line for the chat
    // list but not for the kill feed.
    EXPECT_EQ(log, "");
}

// ---- chat by type ---------------------------------------------------------------------------

struct ChatCase {
    // One message and the line it must produce. The sender is a player slot, and the text is
    // "hello" in every case.
    const char* name;
    uint8_t sender, type;
    const char* line;  // nullptr: no line
    uint32_t color;
};

TEST_F(State, ChatLinesByTypeAndSender) {
    // Type 0 is white with a name and team prefix, type 1 has the same prefix in the colour of the
    // sender's team, type 2 and unknown types have no prefix. A sender without a usable team
    // leaves only ": " of the prefix. Types 3 to 6 add no chat line; ScreenMessagesByChatType
    // covers where they go.
    const ChatCase cases[] = {
        {"all from team 0", 1, 0, "Ann (Blue): hello", GAMESTATE_WHITE},
        {"all from team 1", 2, 0, "Bob (Green): hello", GAMESTATE_WHITE},
        {"all from spectator", 3, 0, "Spec (Spectator): hello", GAMESTATE_WHITE},
        {"all from team 7", 4, 0, ": hello", GAMESTATE_WHITE},
        {"all from nobody", 99, 0, ": hello", GAMESTATE_WHITE},
        {"team from team 1", 2, 1, "Bob (Green): hello", GREEN},
        {"team from spectator", 3, 1, "Spec (Spectator): hello", GAMESTATE_BLACK},
        {"team from nobody: our colour", 99, 1, ": hello", BLUE},
        {"system", 2, 2, "hello", GAMESTATE_RED},
        {"unknown type", 2, 9, "hello", GAMESTATE_WHITE},
        {"big", 2, 3, nullptr, 0},
        {"info", 2, 4, nullptr, 0},
        {"warning", 2, 5, nullptr, 0},
        {"error", 2, 6, nullptr, 0},
        {"system from 255", 255, 2, nullptr, 0},
    };
    for (const ChatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an empty row 1 really means no line was added and not
        // that an older one was left.
        memset(&match.chat, 0, sizeof match.chat);
        PacketChatMessage p;
        p.player_id = c.sender;
        p.type = c.type;
        snprintf(p.text, sizeof p.text, "hello");
        capture_log([&] { gamestate_chat_received(p); });
        if (c.line) {
            EXPECT_STREQ(match.chat.text[1], c.line);
            EXPECT_EQ(match.chat.color[1], c.color);
        } else {
            EXPECT_STREQ(match.chat.text[1], "");
        }
    }
}

// With no sender to take a colour from, team chat falls back to the local player's team, and to
// black when that is the spectator team.
TEST_F(State, TeamChatFromNobodyTakesTheLocalTeamColour) {
    struct Case { uint8_t local_team; uint32_t color; };
    for (Case c : {Case{1, GREEN}, Case{255, GAMESTATE_BLACK}}) {
        // Slot 0 is the local player here, and slot 200 in the message belongs to nobody.
        game.players[0].team = c.local_team;
        capture_log([] { feed(read_PacketChatMessage, Bytes().u8(200).u8(1).text("psst").u8(0)); });
        EXPECT_STREQ(match.chat.text[1], ": psst");
        EXPECT_EQ(match.chat.color[1], c.color);
    }
}

TEST_F(State, ScreenMessagesByChatType) {
    struct Case { uint8_t type; uint32_t color; };
    for (Case c : {Case{3, GAMESTATE_RED}, Case{4, GAMESTATE_WHITE}, Case{5, GAMESTATE_YELLOW}, Case{6, GAMESTATE_RED}}) {
        SCOPED_TRACE(int(c.type));
        // Reset so that the message of the previous type cannot satisfy the checks.
        network_screen_message = network_message{};
        // Gives each type a start time of its own, 33 to 36, so a start left over from an earlier
        // case would be noticed.
        clock_now = 30.0f + c.type;
        feed(read_PacketChatMessage, Bytes().u8(2).u8(c.type).text("Round over").u8(0));
        EXPECT_STREQ(network_screen_message.text, "Round over");
        EXPECT_EQ(uint32_t(network_screen_message.color), c.color);
        EXPECT_EQ(network_screen_message.duration, 5.0f);
        EXPECT_EQ(network_screen_message.start, clock_now);
    }
    // None of the four types may also write to the chat list.
    EXPECT_STREQ(match.chat.text[1], "");
}

// A system message from slot 255 is kept as the reason for the disconnect instead of being shown
// as chat. The reason holds 16 characters, so the text ends after "Banned for grief".
TEST_F(State, SystemChatFromThe255SlotBecomesTheDisconnectReason) {
    feed(read_PacketChatMessage, Bytes().u8(255).u8(2).text("Banned for griefing the base").u8(0));
    EXPECT_STREQ(network_disconnect_reason, "Banned for grief");
    EXPECT_STREQ(match.chat.text[1], "");
    EXPECT_STREQ(network_reason_text(1), "Banned");  // the table itself is untouched
}

// The limit applies to the whole line: the prefix "Ann (Blue): " takes 12 characters, which leaves
// 243 of the 300 letters.
TEST_F(State, LongChatIsCutTo255WithItsPrefix) {
    std::string text(300, 'y');
    capture_log([&] { feed(read_PacketChatMessage, Bytes().u8(1).u8(0).text(text)); });
    std::string line = match.chat.text[1];
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.substr(0, 12), "Ann (Blue): ");
    EXPECT_EQ(line.back(), 'y');

    // Text without a terminator ends with the payload.
    capture_log([] { feed(read_PacketChatMessage, Bytes().u8(1).u8(2).text("abc")); });
    // A system message has no prefix, so the line is exactly the bytes that were in the payload.
    EXPECT_STREQ(match.chat.text[1], "abc");
}

// ---- kill feed --------------------------------------------------------------------------------

struct KillCase {
    // One kill and the line it must produce. The victim stands before the killer, the reverse of
    // the order in the line.
    const char* name;
    uint8_t victim, killer, type;
    const char* line;  // nullptr: no line
    uint32_t color;
};

TEST_F(State, KillFeedLinesAndColours) {
    // The weapon in the line is the killer's: 1 reads as SMG and 2 as Shotgun. The 9 of the added
    // player is unknown and reads as Gun.
    game.players[1].weapon = 1;
    game.players[2].weapon = 2;
    game.players[4].weapon = 0;
    put_player(5, "Gun9", 1, 9);
    // Type 0 names the weapon, 1 to 3 a fixed cause, and 4 to 6 have sentences of their own. The
    // colour is that of the killer's team, or red as soon as the local player (slot 0) is killer
    // or victim. Type 0 with the same player on both sides reads "died", while an own grenade
    // still names the player twice. A killer outside teams 0 and 1 or an unknown type gives no
    // line.
    const KillCase cases[] = {
        {"rifle... smg", 2, 1, 0, "Ann killed Bob (SMG)", BLUE},
        {"shotgun", 1, 2, 0, "Bob killed Ann (Shotgun)", GREEN},
        {"unknown weapon", 1, 5, 0, "Gun9 killed Ann (Gun)", GREEN},
        {"headshot", 2, 1, 1, "Ann killed Bob (Headshot)", BLUE},
        {"spade", 2, 1, 2, "Ann killed Bob (Spade)", BLUE},
        {"grenade", 1, 2, 3, "Bob killed Ann (Grenade)", GREEN},
        {"fall", 2, 2, 4, "Bob fell too far", GREEN},
        {"team change", 1, 1, 5, "Ann changed teams", BLUE},
        {"weapon change", 1, 1, 6, "Ann changed weapons", BLUE},
        {"local victim of the other team", 0, 2, 0, "Bob killed Me (Shotgun)", GAMESTATE_RED},
        {"local killer", 2, 0, 2, "Me killed Bob (Spade)", GAMESTATE_RED},
        {"a server's kill of its own, reported as the victim's", 2, 2, 0, "Bob died", GREEN},
        {"the local player by its own hand", 0, 0, 0, "Me died", GAMESTATE_RED},
        {"own grenade", 1, 1, 3, "Ann killed Ann (Grenade)", BLUE},
        {"killer on no team", 1, 4, 0, nullptr, 0},
        {"spectator killer", 1, 3, 3, nullptr, 0},
        {"type 7", 2, 1, 7, nullptr, 0},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are emptied for each case: the kill feed to see a missing line, the chat to
        // show that kills do not reach it.
        memset(&match.killfeed, 0, sizeof match.killfeed);
        memset(&match.chat, 0, sizeof match.chat);
        gamestate_kill(PacketKillAction{c.victim, c.killer, c.type, 3});
        if (c.line) {
            EXPECT_STREQ(match.killfeed.text[1], c.line);
            EXPECT_EQ(match.killfeed.color[1], c.color);
        } else {
            EXPECT_STREQ(match.killfeed.text[1], "");
        }
        EXPECT_STREQ(match.chat.text[1], "");
    }
}

// ---- state data ---------------------------------------------------------------------------

PacketStateData state_ctf() {
    // A capture-the-flag state whose values differ from field to field, so that a mix-up of two
    // fields shows in the checks.
    PacketStateData p;
    p.player_id = 7;
    p.fog = {255, 0, 51};  // blue, green, red
    p.team_color[0] = {10, 20, 30};
    p.team_color[1] = {40, 50, 60};
    // memcpy and not snprintf, because the ten characters fill the field and a terminator would
    // cost the last one.
    memcpy(p.team_name[0], "AlphaTeamX", 10);  // ten characters, no terminator on the wire
    snprintf(p.team_name[1], sizeof p.team_name[1], "Beta");
    p.mode = GAMESTATE_MODE_CTF;
    // Flag value 2 is bit 1: the intel of team 1 is being carried, so its entry below holds a
    // carrier, while that of team 0 holds a position.
    p.ctf.score[0] = 2, p.ctf.score[1] = 3, p.ctf.capture_limit = 10, p.ctf.intel_flags = 2;
    p.ctf.intel[0] = {0, 100, 200, 30};
    p.ctf.intel[1].carrier = 9;
    // The NaN must arrive as 0 in the applied state.
    p.ctf.base[0][0] = 50, p.ctf.base[1][0] = NaN;
    return p;
}

TEST_F(State, StateDataSetsTeamsModeSuppliesAndCamera) {
    // The weapon decides the ammunition handed out: weapon 1 gives a clip of 30 and a reserve of
    // 120.
    game.players[7].weapon = 1;
    game.players[7].color[0] = 1;
    // Deliberately used-up supplies and a running reload, so the full values below can only come
    // from the new state.
    game.local.health = 1, game.local.blocks = 1, game.local.grenades = 0, game.local.gun.reloading = true;
    camera.mode = CAMERA_FIRST_PERSON;
    gamestate_apply_state(state_ctf());
    EXPECT_STREQ(match.teams[0].name, "AlphaTeamX");
    EXPECT_STREQ(match.teams[1].name, "Beta");
    // The packet holds blue, green, red and the colour word has red lowest: {10, 20, 30} becomes
    // 0x0A141E.
    EXPECT_EQ(gamestate_team_color(0), 30u | 20u << 8 | 10u << 16);
    EXPECT_EQ(gamestate_team_color(1), 60u | 50u << 8 | 40u << 16);
    EXPECT_EQ(gamestate_team_color(255), GAMESTATE_BLACK);
    EXPECT_STREQ(gamestate_team_name(255), "Spectator");
    EXPECT_STREQ(gamestate_team_name(2), "Spectator");
    EXPECT_EQ(match.state.mode, GAMESTATE_MODE_CTF);
    EXPECT_EQ(match.state.ctf.score[1], 3);
    EXPECT_EQ(match.state.ctf.capture_limit, 10);
    EXPECT_EQ(match.state.ctf.intel_flags, 2);
    EXPECT_EQ(match.state.ctf.intel[0].y, 200);
    EXPECT_EQ(match.state.ctf.intel[1].carrier, 9);
    EXPECT_EQ(match.state.ctf.base[0][0], 50);
    EXPECT_EQ(match.state.ctf.base[1][0], 0);  // non-finite from the server
    EXPECT_EQ(game.local_id, 7);
    EXPECT_EQ(game.local.health, 100);
    EXPECT_EQ(game.local.blocks, 50);
    EXPECT_EQ(game.local.grenades, 3);
    EXPECT_EQ(game.local.gun.clip, 30);
    EXPECT_EQ(game.local.gun.reserve, 120);
    EXPECT_FALSE(game.local.gun.reloading);
    EXPECT_EQ(game.players[7].color[0], 111);
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_TEAM);
    // The fog order turns round as well, with red first: 51 / 255 is 0.2, and the blue 255 is 1.0.
    EXPECT_FLOAT_EQ(render_fog()[0], 0.2f);
    EXPECT_FLOAT_EQ(render_fog()[2], 1.0f);
    // The fog colour belongs to the renderer and outlives the fixture, so it is put back for the
    // tests that follow.
    render_reset_fog_color();
}

// Applies a good state first and then one with an unknown mode. The teams, the player id and the
// fog of the second are taken over, but its mode and mode data are not.
TEST_F(State, UnknownModeKeepsTheModeDataAndAppliesTheRest) {
    gamestate_apply_state(state_ctf());
    PacketStateData p = state_ctf();
    p.mode = 2;
    p.player_id = 4;
    snprintf(p.team_name[0], sizeof p.team_name[0], "Red");
    p.fog = {0, 0, 0};
    // A score that must not turn up: the 2 from the first state has to remain.
    p.ctf.score[0] = 99;
    std::string log = capture_log([&] { gamestate_apply_state(p); });
    EXPECT_NE(log.find("ERROR"), std::string::npos);
    EXPECT_NE(log.find("Unknown gamemode!"), std::string::npos);
    EXPECT_EQ(match.state.mode, GAMESTATE_MODE_CTF);
    EXPECT_EQ(match.state.ctf.score[0], 2);
    EXPECT_EQ(game.local_id, 4);
    EXPECT_STREQ(match.teams[0].name, "Red");
    EXPECT_EQ(render_fog()[0], 0.0f);
    render_reset_fog_color();
}

// ---- capture the flag -----------------------------------------------------------------------

struct Ctf : State {
    void SetUp() override {
        State::SetUp();
        match.state.mode = GAMESTATE_MODE_CTF;
    }
};

// A player carries the intel of the other team: Ann of team 0 sets bit 1 (value 2) and becomes the
// carrier in entry 1, and Bob does the reverse.
TEST_F(Ctf, PickupMarksTheOtherTeamsIntel) {
    struct Case { uint8_t id; uint8_t flags; int intel; const char* line; };
    const Case cases[] = {
        {1, 2, 1, "Ann has the Green Intel"},
        {2, 1, 0, "Bob has the Blue Intel"},
        {3, 0, -1, nullptr},  // spectator: nothing but the sound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.id));
        // Starts from no flags, so the value found afterwards comes from this pickup alone.
        match.state.ctf.intel_flags = 0;
        memset(&match.chat, 0, sizeof match.chat);
        // Checks two things at once: the sound is the same for everybody, and something is logged
        // exactly when a chat line is expected.
        EXPECT_EQ(capture_log([&] { EXPECT_EQ(gamestate_intel_pickup(c.id), gamestate_sound::PICKUP); }).empty(), !c.line);
        EXPECT_EQ(match.state.ctf.intel_flags, c.flags);
        if (c.line) {
            EXPECT_EQ(match.state.ctf.intel[c.intel].carrier, c.id);
            EXPECT_STREQ(match.chat.text[1], c.line);
            EXPECT_EQ(match.chat.color[1], GAMESTATE_RED);
        } else {
            EXPECT_STREQ(match.chat.text[1], "");
        }
    }
}

TEST_F(Ctf, DropLaysTheIntelDownAndSaysSo) {
    // Both intels are carried. Bob's drop clears bit 0 and leaves 2, then Ann's clears bit 1 and
    // leaves 0.
    match.state.ctf.intel_flags = 3;
    capture_log([] { feed(read_PacketIntelDrop, Bytes().u8(2).f3(11, 22, NaN)); });
    EXPECT_EQ(match.state.ctf.intel_flags, 2);
    EXPECT_EQ(match.state.ctf.intel[0].x, 11);
    EXPECT_EQ(match.state.ctf.intel[0].y, 22);
    EXPECT_EQ(match.state.ctf.intel[0].z, 0);  // non-finite: the previous value
    EXPECT_STREQ(match.chat.text[1], "Bob has dropped the Blue Intel");
    capture_log([] { feed(read_PacketIntelDrop, Bytes().u8(1).f3(1, 2, 3)); });
    EXPECT_EQ(match.state.ctf.intel_flags, 0);
    EXPECT_STREQ(match.chat.text[1], "Ann has dropped the Green Intel");
}

// A capture adds one to the team's score and ten to the player's. A winning one also shows the
// message, sounds the horn and sets both team scores to 0.
TEST_F(Ctf, CaptureScoresAndAWinResetsBothScores) {
    match.state.ctf.score[0] = 4, match.state.ctf.score[1] = 6, match.state.ctf.intel_flags = 2;
    game.players[1].score = 1;
    capture_log([] { EXPECT_EQ(gamestate_intel_capture(1, false), gamestate_sound::PICKUP); });
    EXPECT_EQ(match.state.ctf.score[0], 5);
    EXPECT_EQ(match.state.ctf.score[1], 6);
    EXPECT_EQ(game.players[1].score, 11);
    EXPECT_EQ(match.state.ctf.intel_flags, 2);  // the server's move-object packet follows
    EXPECT_STREQ(match.chat.text[1], "Ann has captured the Green Intel");
    EXPECT_EQ(network_screen_message.duration, 0.0f);

    clock_now = 200;
    // Sent through the packet reader this time; the second byte marks the capture as the winning
    // one.
    capture_log([] { feed(read_PacketIntelCapture, Bytes().u8(2).u8(1)); });
    EXPECT_STREQ(match.chat.text[1], "Bob has captured the Blue Intel");
    EXPECT_EQ(game.players[2].score, 10);
    EXPECT_STREQ(network_screen_message.text, "Green Team Wins!");
    EXPECT_EQ(uint32_t(network_screen_message.color), GAMESTATE_RED);
    EXPECT_EQ(network_screen_message.duration, 5.0f);
    EXPECT_EQ(network_screen_message.start, 200.0f);
    EXPECT_EQ(match.state.ctf.score[0], 0);
    EXPECT_EQ(match.state.ctf.score[1], 0);
    EXPECT_EQ(gamestate_intel_capture(2, true), gamestate_sound::HORN);

    // A score the server put at the top of its type (an existing player's
    // kills) stays there.
    game.players[2].score = INT32_MAX - 3;
    capture_log([] { gamestate_intel_capture(2, false); });
    // Adding 10 to INT32_MAX - 3 would overflow, which is undefined for signed integers, so the
    // score has to stop at the top.
    EXPECT_EQ(game.players[2].score, INT32_MAX);
}

// Objects 0 and 1 are the intels of the two teams, 2 and 3 their bases. Placing an intel also ends
// its being carried, so moving object 1 turns the flags from 3 into 1.
TEST_F(Ctf, MoveObjectPlacesIntelAndBases) {
    match.state.ctf.intel_flags = 3;
    feed(read_PacketMoveObject, Bytes().u8(1).u8(0).f3(5, 6, 7));
    EXPECT_EQ(match.state.ctf.intel_flags, 1);
    EXPECT_EQ(match.state.ctf.intel[1].x, 5);
    EXPECT_EQ(match.state.ctf.intel[1].z, 7);
    feed(read_PacketMoveObject, Bytes().u8(2).u8(0).f3(8, 9, 10));
    EXPECT_EQ(match.state.ctf.base[0][1], 9);
    feed(read_PacketMoveObject, Bytes().u8(3).u8(0).f3(1e30f, NaN, 3));
    // A huge but finite coordinate is cut to the limit, whereas NaN leaves the value that was
    // there, here 0.
    EXPECT_EQ(match.state.ctf.base[1][0], GAMESTATE_COORD_LIMIT);
    EXPECT_EQ(match.state.ctf.base[1][1], 0);
    EXPECT_EQ(match.state.ctf.base[1][2], 3);
    // Object 4 does not exist, so the whole state has to stay the same byte for byte.
    std::vector<uint8_t> before = bytes_of(match.state);
    feed(read_PacketMoveObject, Bytes().u8(4).u8(0).f3(1, 1, 1));
    EXPECT_EQ(before, bytes_of(match.state));
}

// The intel calls look at the mode first: outside capture the flag they return no sound and change
// no score, flag, chat line or message, even for a winning capture.
TEST_F(State, CtfEventsAreIgnoredInTerritorialControl) {
    match.state.mode = GAMESTATE_MODE_TC;
    match.state.tc.count = 0;
    EXPECT_EQ(gamestate_intel_pickup(1), gamestate_sound::NONE);
    EXPECT_EQ(gamestate_intel_capture(1, true), gamestate_sound::NONE);
    gamestate_intel_drop(PacketIntelDrop{1, 1, 2, 3});
    EXPECT_EQ(match.state.ctf.intel_flags, 0);
    EXPECT_EQ(match.state.ctf.score[0], 0);
    EXPECT_EQ(game.players[1].score, 0);
    EXPECT_STREQ(match.chat.text[1], "");
    EXPECT_EQ(network_screen_message.duration, 0.0f);
}

// Servers name teams "Blue Team" as often as "Blue": the lines that add the
// word themselves do not say it twice.
TEST_F(State, TeamNamesThatEndInTeamAreNotDoubled) {
    // The word counts only when it stands alone at the end, in either case. "red TEAM" is
    // therefore left as it is, while "Steam" and "BlueTeam" merely end in the same letters and
    // still get the word added.
    const struct {
        const char* name;
        const char* joined;
        const char* wins;
    } cases[] = {
        {"Blue", "Ann joined the Blue team", "Blue Team Wins!"},
        {"Blue Team", "Ann joined the Blue Team", "Blue Team Wins!"},
        {"red TEAM", "Ann joined the red TEAM", "red TEAM Wins!"},
        {"Team", "Ann joined the Team", "Team Wins!"},
        {"Steam", "Ann joined the Steam team", "Steam Team Wins!"},
        {"BlueTeam", "Ann joined the BlueTeam team", "BlueTeam Team Wins!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snprintf(match.teams[0].name, sizeof match.teams[0].name, "%s", c.name);
        // The player has to look absent, or the packet would not count as a join and no line would
        // be written.
        game.players[1].connected = 0;
        capture_log([] { feed(read_PacketCreatePlayer, Bytes().u8(1).u8(0).u8(0).f3(1, 2, 3).text("Ann").u8(0)); });
        EXPECT_STREQ(match.chat.text[1], c.joined);
        match.state.mode = GAMESTATE_MODE_TC;
        // One territory held by team 1, which team 0 then takes with the win mark set; that is the
        // shortest way to the winning message.
        match.state.tc.count = 1;
        match.state.tc.territories[0] = {100, 300, 40, 1};
        gamestate_territory_capture(PacketTerritoryCapture{0, 1, 0});
        EXPECT_STREQ(network_screen_message.text, c.wins);
    }
}

// ---- territorial control --------------------------------------------------------------------

struct Tc : State {
    // Three territories count and a fourth slot is filled as well, so that a handler reading past
    // the count would find believable data there.
    void SetUp() override {
        State::SetUp();
        match.state.mode = GAMESTATE_MODE_TC;
        match.state.tc.count = 3;
        match.state.tc.territories[0] = {100, 300, 40, 255};
        match.state.tc.territories[1] = {511, 0, 40, 0};
        match.state.tc.territories[2] = {NaN, NaN, 0, 1};
        match.state.tc.territories[3] = {1, 1, 1, 1};  // beyond the count
    }
};

TEST_F(Tc, TerritoryCaptureNamesTheCell) {
    struct Case { uint8_t id, win, team; const char* line; gamestate_sound sound; const char* message; };
    // With cells of 64 units, (100, 300) is column 1 and row 4, counted from zero, so B5. The NaN
    // position falls back to A1. In the last case the win mark still sounds the horn, but team 255
    // has no name to announce.
    const Case cases[] = {
        {0, 0, 0, "Blue have captured B5", gamestate_sound::PICKUP, nullptr},
        {1, 1, 1, "Green have captured H1", gamestate_sound::HORN, "Green Team Wins!"},
        {2, 0, 0, "Blue have captured A1", gamestate_sound::PICKUP, nullptr},
        {0, 1, 255, nullptr, gamestate_sound::HORN, nullptr},  // neutral again: no line, no win
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "neutral");
        memset(&match.chat, 0, sizeof match.chat);
        network_screen_message = network_message{};
        gamestate_sound s = gamestate_sound::NONE;
        capture_log([&] { s = gamestate_territory_capture(PacketTerritoryCapture{c.id, c.win, c.team}); });
        EXPECT_EQ(s, c.sound);
        EXPECT_EQ(match.state.tc.territories[c.id].team, c.team);
        EXPECT_STREQ(match.chat.text[1], c.line ? c.line : "");
        if (c.line) {
            EXPECT_EQ(match.chat.color[1], GAMESTATE_RED);
        }
        EXPECT_STREQ(network_screen_message.text, c.message ? c.message : "");
    }
}

TEST_F(Tc, IdsAtOrBeyondTheCountAndTheWrongModeAreIgnored) {
    // Id 3 is the first one beyond the count of 3. All three handlers are tried against this
    // snapshot, so a single changed byte is noticed.
    std::vector<uint8_t> before = bytes_of(match.state);
    EXPECT_EQ(gamestate_territory_capture(PacketTerritoryCapture{3, 1, 0}), gamestate_sound::NONE);
    feed(read_PacketProgressBar, Bytes().u8(3).u8(0).u8(5).f32(0.5f));
    feed(read_PacketMoveObject, Bytes().u8(3).u8(0).f3(9, 9, 9));
    EXPECT_EQ(before, bytes_of(match.state));
    // Id 0 is valid, so now only the mode can be the reason for ignoring the capture.
    match.state.mode = GAMESTATE_MODE_CTF;
    EXPECT_EQ(gamestate_territory_capture(PacketTerritoryCapture{0, 1, 0}), gamestate_sound::NONE);
    EXPECT_EQ(match.state.tc.territories[0].team, 255);
    EXPECT_STREQ(match.chat.text[1], "");
}

TEST_F(Tc, MoveObjectAndProgressBar) {
    // In this mode the object number is the territory and the second byte its new owner, so a move
    // can change both place and team.
    feed(read_PacketMoveObject, Bytes().u8(2).u8(1).f3(64, 128, 10));
    EXPECT_EQ(match.state.tc.territories[2].x, 64);
    EXPECT_EQ(match.state.tc.territories[2].team, 1);
    struct Case { float progress, want; };
    // Progress is held between 0 and 1. NaN comes last, after a case that ended at 1, which shows
    // that it becomes 0 and does not keep the old value.
    for (Case c : {Case{0.25f, 0.25f}, Case{-3, 0}, Case{7, 1}, Case{NaN, 0}}) {
        clock_now = 60;
        // The rate is a signed byte: 0xFB is 251, and 251 - 256 is -5.
        feed(read_PacketProgressBar, Bytes().u8(1).u8(1).u8(0xFB).f32(c.progress));  // rate -5
        EXPECT_EQ(match.state.progress.territory_id, 1);
        EXPECT_EQ(match.state.progress.team, 1);
        EXPECT_EQ(match.state.progress.rate, -5.0f);
        EXPECT_EQ(match.state.progress.progress, c.want);
        EXPECT_EQ(match.state.progress.update_time, 60.0f);
    }
}

TEST(GamestateCells, NamesHoldToTheGrid) {
    struct Case { float x, y; const char* name; };
    // A cell is 64 units wide, so 63.9 is still column A while 64 is already row 2. Finite values
    // off the map go to the nearest edge: -5 gives A and 600 gives 8. Infinity gives row 1 and not
    // 8, because non-finite values count as 0.
    const Case cases[] = {
        {100, 300, "B5"}, {511, 0, "H1"}, {0, 0, "A1"}, {63.9f, 64, "A2"}, {448, 511.9f, "H8"},
        {-5, 600, "A8"},  {-1e30f, 1e30f, "A8"}, {NaN, std::numeric_limits<float>::infinity(), "A1"},
    };
    for (const Case& c : cases) {
        // Letter, digit and terminator fill the buffer exactly, which is why the row must stay a
        // single digit.
        char out[3];
        gamestate_cell_name(c.x, c.y, out);
        EXPECT_STREQ(out, c.name) << c.x << "," << c.y;
    }
}

}  // namespace
