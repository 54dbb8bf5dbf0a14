// Packet handlers fed their payloads: the player table, local counters, camera
// and game state they leave; short and hostile payloads; registration; the bytes
// of every outgoing packet builder.
#include "test_handlers_fixture.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "network/map_transfer.h"

#include "view/chunk.h"
#include "core/config.h"
#include "world/map.h"
#include "view/render.h"
#include "world/world.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

using namespace fixture;

namespace {

// A NaN that slipped into the state would fail an equality check against any number, because NaN
// compares unequal to everything, itself included.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Byte copy of everything a handler may change, to prove that one did not.
struct Snapshot {
    // Raw bytes of the added values, laid end to end in the order of the add() calls. Two
    // snapshots compare equal only if every copied byte matches, so both have to come from take().
    std::vector<uint8_t> bytes;
    // Copies the object representation, padding included, so T has to be plain data. A pointer
    // member would be compared as an address, without looking at what it points to.
    template <typename T>
    void add(const T& v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    // Lists the state by hand. A handler that writes a field missing from this list passes the
    // "changes nothing" tests unnoticed, so new handler-visible state has to be added here as
    // well.
    static Snapshot take() {
        Snapshot s;
        s.add(game.players);
        s.add(match.state);
        s.add(match.teams);
        s.add(match.chat);
        s.add(match.killfeed);
        s.add(game.local_id), s.add(game.local.health), s.add(game.local.blocks), s.add(game.local.grenades);
        s.add(game.local.gun.clip), s.add(game.local.gun.reserve), s.add(game.local.gun.reloading), s.add(game.local.last_tool);
        s.add(game.local.damage_time), s.add(game.local.damage_source), s.add(game.local.death_time), s.add(game.local.respawn_seconds);
        s.add(camera.mode), s.add(camera.position), s.add(camera.yaw), s.add(camera.pitch);
        s.add(camera.death_velocity), s.add(network_logged_in), s.add(render_fog());
        return s;
    }
};

// False as soon as one coordinate is NaN or infinite. Used where a test cares that hostile input
// left usable numbers, not which ones.
bool finite3(const float v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Adds three players on top of the base fixture. The tests lean on these values: slot 0 acts as
// the local player unless a test sets game.local_id, its weapon is 1, and Bob in slot 2 is on team
// 1 with weapon 2.
struct Handlers : Game {
    void SetUp() override {
        Game::SetUp();
        put_player(0, "Me", 0, 1);
        put_player(1, "Ann", 0, 0);
        put_player(2, "Bob", 1, 2);
    }
};

// ---- short payloads ------------------------------------------------------------------------

struct ShortCase {
    // The id the warning has to name, which ties each log line to the handler that wrote it.
    uint8_t id;
    network_handler handler;
    int min;  // the layout's length
};

// Calls each handler with every length from 0 up to one byte less than its layout, so an
// off-by-one in a length check shows at the last step. For the grenade, with 29 bytes, that means
// lengths 0 to 28.
TEST_F(Handlers, ShortPayloadsAreDroppedWithAWarningAndChangeNothing) {
    const ShortCase cases[] = {
        {0, read_PacketPositionData, 12},    {1, read_PacketOrientationData, 12}, {3, read_PacketInputData, 2},
        {4, read_PacketWeaponInput, 2},      {5, read_PacketSetHP, 14},           {6, read_PacketGrenade, 29},
        {7, read_PacketSetTool, 2},          {8, read_PacketSetColor, 4},         {9, read_PacketExistingPlayer, 11},
        {11, read_PacketMoveObject, 14},     {12, read_PacketCreatePlayer, 15},   {13, read_PacketBlockAction, 14},
        {14, read_PacketBlockLine, 25},      {16, read_PacketKillAction, 4},      {17, read_PacketChatMessage, 2},
        {20, read_PacketPlayerLeft, 1},      {21, read_PacketTerritoryCapture, 3}, {22, read_PacketProgressBar, 7},
        {23, read_PacketIntelCapture, 2},    {24, read_PacketIntelPickup, 1},     {25, read_PacketIntelDrop, 13},
        {27, read_PacketFogColor, 4},        {28, read_PacketWeaponReload, 3},    {30, read_PacketChangeWeapon, 2},
        {64, read_PacketPlayerProperties, 11},
    };
    // 0x01 everywhere would be a valid and effective value for every field.
    std::vector<uint8_t> junk(64, 0x01);
    // The buffer stays 64 bytes long whatever length is passed, so a handler that ignored the
    // length would read readable, plausible data. The fault would then show up as a changed
    // snapshot and not as a crash.
    for (const ShortCase& c : cases) {
        for (int len = 0; len < c.min; len++) {
            SCOPED_TRACE("id " + std::to_string(c.id) + " length " + std::to_string(len));
            Snapshot before = Snapshot::take();
            std::string log = capture_log([&] { c.handler(junk.data(), len); });
            EXPECT_EQ(before.bytes, Snapshot::take().bytes);
            EXPECT_NE(log.find("WARN"), std::string::npos) << log;
            // The colon belongs to the search text: without it "id 1" would also be found in the
            // line for id 11 or 12.
            EXPECT_NE(log.find("id " + std::to_string(c.id) + ":"), std::string::npos) << log;
            EXPECT_NE(log.find(std::to_string(len) + " bytes"), std::string::npos) << log;
        }
        // A null payload of length 0 is as short as it gets.
        capture_log([&] { c.handler(nullptr, 0); });
    }
    // Dropping a payload must not cause a reply either. The check covers all handlers and lengths
    // at once.
    EXPECT_TRUE(sent.empty());
}

// Restock is fed a null payload of length 0 and must still work, since everything it sets comes
// from constants and from the local player's weapon.
TEST_F(Handlers, UnusedPacketsOnlyWarnAndRestockNeedsNoPayload) {
    std::string log = capture_log([] { read_PacketShortPlayerData(nullptr, 0); });
    EXPECT_NE(log.find("WARN"), std::string::npos);
    EXPECT_NE(log.find("Unexpected ShortPlayerDataPacket"), std::string::npos);

    // Weapon 2 has a full reserve of 48, which is what the restock has to restore from 0. The
    // other counters start below their full values, so each expectation proves a write.
    game.players[0].weapon = 2;
    game.local.health = 10, game.local.blocks = 1, game.local.grenades = 0, game.local.gun.reserve = 0, game.local.gun.reloading = true;
    read_PacketRestock(nullptr, 0);
    EXPECT_EQ(game.local.health, 100);
    EXPECT_EQ(game.local.blocks, 50);
    EXPECT_EQ(game.local.grenades, 3);
    EXPECT_EQ(game.local.gun.reserve, 48);
    EXPECT_FALSE(game.local.gun.reloading);

    // A weapon number outside the table gives a reserve of 0, replacing the 48 left by the first
    // restock, and must not index past the table.
    game.players[0].weapon = 7;
    read_PacketRestock(nullptr, 0);
    EXPECT_EQ(game.local.gun.reserve, 0);
}

// ---- position, orientation, world update -------------------------------------------------

TEST_F(Handlers, LocalPositionAndOrientationConvertAxes) {
    // The wire has z pointing down and the game has y pointing up: wire (x, y, z) becomes (x, 63 -
    // z, y). Here (10, 20, 3) turns into (10, 60, 20).
    feed(read_PacketPositionData, Bytes().f3(10, 20, 3));
    EXPECT_FLOAT_EQ(game.players[0].pos[0], 10);
    EXPECT_FLOAT_EQ(game.players[0].pos[1], 60);
    EXPECT_FLOAT_EQ(game.players[0].pos[2], 20);
    // Directions swap the same axes but have no 63 offset: (x, y, z) becomes (x, -z, y). The
    // middle value is therefore minus zero here, which EXPECT_FLOAT_EQ treats as equal to zero.
    feed(read_PacketOrientationData, Bytes().f3(0.6f, 0.8f, 0));
    EXPECT_FLOAT_EQ(game.players[0].orientation[0], 0.6f);
    EXPECT_FLOAT_EQ(game.players[0].orientation[1], -0.0f);
    EXPECT_FLOAT_EQ(game.players[0].orientation[2], 0.8f);
    // Wire z of -1 points up, so the render y has to be +1. This pins the sign, which the zero in
    // the case before cannot show.
    feed(read_PacketOrientationData, Bytes().f3(0, 0, -1));
    EXPECT_FLOAT_EQ(game.players[0].orientation[1], 1.0f);
}

// One position packet in wire order, with the result in render order. A wire y therefore shows up
// in want[2] and a wire z in want[1].
struct HostileCase {
    const char* name;
    float x, y, z;
    float want[3];  // render position after the packet, from (10, 60, 20)
};

// Two rules apply to each coordinate on its own: a non-finite value keeps the old coordinate, a
// finite one is clamped to the limit. The clamp comes before the axis flip, so a wire z of 1e30
// becomes L and then 63 - L.
TEST_F(Handlers, HostilePositionsKeepOrClampCoordinates) {
    const float L = GAMESTATE_COORD_LIMIT;
    const HostileCase cases[] = {
        {"nan x", NaN, 5, 3, {10, 60, 5}},
        {"all nan", NaN, NaN, NaN, {10, 60, 20}},
        {"inf", INF, -INF, 3, {10, 60, 20}},
        {"huge", 1e30f, -1e30f, 1e30f, {L, 63 - L, -L}},
        {"denormal", 1e-40f, 0, 63, {1e-40f, 0, 0}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for every case, because a kept coordinate is only recognisable against a known
        // starting value.
        game.players[0].pos[0] = 10, game.players[0].pos[1] = 60, game.players[0].pos[2] = 20;
        feed(read_PacketPositionData, Bytes().f3(c.x, c.y, c.z));
        for (int a = 0; a < 3; a++)
            EXPECT_FLOAT_EQ(game.players[0].pos[a], c.want[a]) << a;
    }
}

// A direction is either scaled to length 1 or dropped as a whole; unlike positions, single
// components are not kept. The two extremes matter for the arithmetic: squaring 1e-20 gives about
// 1e-40, below the normal float range, and squaring 3e38 overflows a float, yet that direction
// still has to be normalised.
TEST_F(Handlers, HostileDirectionsAreIgnoredOrNormalised) {
    struct Dir { const char* name; float x, y, z; bool taken; };
    const Dir cases[] = {
        {"zero", 0, 0, 0, false},     {"nan", NaN, 0, 1, false},       {"inf", INF, 0, 0, false},
        {"tiny", 1e-20f, 0, 0, false}, {"huge", 3e38f, 3e38f, 0, true}, {"long", 0, 5, 0, true},
    };
    for (const Dir& c : cases) {
        SCOPED_TRACE(c.name);
        game.players[0].orientation[0] = 1, game.players[0].orientation[1] = 0, game.players[0].orientation[2] = 0;
        feed(read_PacketOrientationData, Bytes().f3(c.x, c.y, c.z));
        const float* o = game.players[0].orientation;
        // Checked before the length, and with ASSERT, so a NaN or infinity is reported as such and
        // not as a puzzling length.
        ASSERT_TRUE(finite3(o));
        if (c.taken)
            EXPECT_NEAR(o[0] * o[0] + o[1] * o[1] + o[2] * o[2], 1.0f, 1e-5f);
        else
            EXPECT_EQ(o[0], 1.0f);
    }
}

// One world update entry without an id: six floats, 24 bytes, in wire axes. The form with ids puts
// one byte in front of it, which makes 25.
Bytes entry(float x, float y, float z, float ox, float oy, float oz) {
    return Bytes().f3(x, y, z).f3(ox, oy, oz);
}

// The payload has no marker for its form, so the length decides: a multiple of 24 is read by
// index, otherwise a multiple of 25 is read with ids. 48 is 2 x 24, 50 is 2 x 25, 49 is neither,
// and 600 is both 25 x 24 and 24 x 25, where the index form wins.
TEST_F(Handlers, WorldUpdateFormsByLength) {
    // Slot 5 has no player, so making it the local one lets slot 0 move like any remote player.
    game.local_id = 5;
    put_player(0, "Zed", 1);
    put_player(7, "Kim", 0);
    put_player(9, "Lou", 1);
    struct Case { const char* name; Bytes payload; std::vector<int> moved; };
    std::vector<Case> cases;
    cases.push_back({"48 by index", Bytes().add(entry(1, 2, 3, 1, 0, 0)).add(entry(1, 2, 3, 1, 0, 0)), {0, 1}});
    cases.push_back({"50 with ids",
                     Bytes().u8(7).add(entry(1, 2, 3, 1, 0, 0)).u8(9).add(entry(1, 2, 3, 1, 0, 0)), {7, 9}});
    cases.push_back({"49 ignored", Bytes().fill(49, 0), {}});
    {   // 600 bytes fit both forms: read as 25 entries by index
        Bytes b;
        for (int i = 0; i < 25; i++)
            b.add(entry(1, 2, 3, 1, 0, 0));
        // Twenty-five entries reach slots 0 to 24, but only the connected ones among them move.
        cases.push_back({"600 by index", b, {0, 1, 2, 7, 9}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting everyone at 100 undoes the previous case and puts the target far enough away
        // not to count as small drift.
        for (Player& p : game.players)
            p.pos[0] = p.pos[1] = p.pos[2] = 100;
        capture_log([&] { feed(read_PacketWorldUpdate, c.payload); });
        for (int id = 0; id < PLAYERS_MAX; id++) {
            // The entries carry x = 1 and the reset gave x = 100, so x alone tells whether a slot
            // was touched. The loop covers all slots to catch writes to the wrong one as well.
            bool moved = game.players[id].pos[0] == 1.0f;
            bool want = std::find(c.moved.begin(), c.moved.end(), id) != c.moved.end();
            EXPECT_EQ(moved, want) << "player " << id;
            if (want) {
                EXPECT_FLOAT_EQ(game.players[id].pos[1], 60);
                EXPECT_FLOAT_EQ(game.players[id].pos[2], 2);
            }
        }
    }
}

// The five entries meet a local, a normal, a dead, a barely moving and an absent player in that
// order. Each skipped slot must keep both its position and its direction.
TEST_F(Handlers, WorldUpdateSkipsLocalDeadAndAbsentPlayersAndKeepsSmallDrift) {
    game.local_id = 0;
    game.players[2].alive = 0;
    put_player(3, "Cy", 1);
    game.players[4].connected = 0;
    for (Player& p : game.players) {
        p.pos[0] = 10, p.pos[1] = 60, p.pos[2] = 20;
        p.orientation[0] = 1, p.orientation[1] = 0, p.orientation[2] = 0;
    }
    Bytes b;
    // Player 3 gets x = 10.09 against a stored 10, while its other coordinates convert to exactly
    // the stored 60 and 20, so the drift is 0.09 on one axis. The rest are sent to (50, 40, 30),
    // which converts to (50, 33, 40).
    for (int i = 0; i < 5; i++)  // player 3 only drifts by 0.09; everyone faces wire +y
        b.add(i == 3 ? entry(10.09f, 20, 3, 0, 1, 0) : entry(50, 40, 30, 0, 1, 0));
    feed(read_PacketWorldUpdate, b);
    EXPECT_FLOAT_EQ(game.players[0].pos[0], 10);  // local
    EXPECT_FLOAT_EQ(game.players[0].orientation[0], 1);
    EXPECT_FLOAT_EQ(game.players[1].pos[0], 50);
    EXPECT_FLOAT_EQ(game.players[1].pos[1], 33);
    EXPECT_FLOAT_EQ(game.players[1].orientation[2], 1);
    EXPECT_FLOAT_EQ(game.players[2].pos[0], 10);  // dead
    EXPECT_FLOAT_EQ(game.players[2].orientation[0], 1);
    EXPECT_FLOAT_EQ(game.players[3].pos[0], 10);  // drift below 0.1: kept, but turned
    EXPECT_FLOAT_EQ(game.players[3].orientation[2], 1);
    EXPECT_FLOAT_EQ(game.players[4].pos[0], 10);  // not connected
}

// Slot 0 is local and is skipped, hence the checks on 1 and 2 alone. The zero direction has no
// length to normalise, so the old one stays.
TEST_F(Handlers, WorldUpdateWithHostileFloatsLeavesFiniteState) {
    Bytes b;
    for (int i = 0; i < 3; i++)
        b.add(entry(NaN, INF, -1e38f, 0, 0, 0));
    for (Player& p : game.players)
        p.orientation[0] = 1;
    feed(read_PacketWorldUpdate, b);
    for (int id : {1, 2}) {
        EXPECT_TRUE(finite3(game.players[id].pos));
        // Wire z of -1e38 is clamped to minus the limit and then flipped, 63 - (-limit), which is
        // why the bound is 63 above the limit.
        EXPECT_LE(std::fabs(game.players[id].pos[1]), GAMESTATE_COORD_LIMIT + 63);
        EXPECT_EQ(game.players[id].orientation[0], 1.0f);
    }
}

// ---- inputs, health, tools, colour -------------------------------------------------------

TEST_F(Handlers, InputDataStoresRemoteKeysAndEveryonesJump) {
    game.players[0].input_keys = INPUT_FORWARD;
    feed(read_PacketInputData, Bytes().u8(0).u8(INPUT_JUMP | INPUT_LEFT));
    EXPECT_EQ(game.players[0].input_keys, INPUT_FORWARD);
    EXPECT_EQ(game.players[0].jump, 1);
    feed(read_PacketInputData, Bytes().u8(1).u8(INPUT_SPRINT | INPUT_JUMP));
    EXPECT_EQ(game.players[1].input_keys, INPUT_SPRINT | INPUT_JUMP);
    EXPECT_EQ(game.players[1].jump, 1);
    feed(read_PacketInputData, Bytes().u8(1).u8(INPUT_SPRINT));
    EXPECT_EQ(game.players[1].jump, 0);
}

// Only the low two bits come from the packet; higher bits already stored in weapon_input survive,
// and higher bits in the packet are discarded.
TEST_F(Handlers, WeaponInputReplacesTwoBitsAndStampsPresses) {
    game.players[0].weapon_input = 0;
    feed(read_PacketWeaponInput, Bytes().u8(0).u8(3));
    EXPECT_EQ(game.players[0].weapon_input, 0);  // local: ignored

    game.players[1].weapon_input = 0x80 | WEAPON_INPUT_SECONDARY;
    game.players[1].secondary_time = 5;
    clock_now = 42;
    // 0xFD ends in binary 01: primary pressed, secondary released. The press is stamped with the
    // clock, 42, while the release leaves the old secondary time of 5 alone.
    feed(read_PacketWeaponInput, Bytes().u8(1).u8(0xFD));  // primary on, secondary off, junk bits
    EXPECT_EQ(game.players[1].weapon_input, 0x80 | WEAPON_INPUT_PRIMARY);
    EXPECT_EQ(game.players[1].primary_time, 42);
    EXPECT_EQ(game.players[1].secondary_time, 5);
}

// The second byte says what caused the change. With 0 the health and source are stored but
// damage_time stays 0; with 1 the time is stamped too. Only wire x and y are kept as the source,
// so the third float does not appear.
TEST_F(Handlers, SetHpStampsDamageFromPlayersOnly) {
    game.local.damage_source[0] = 7, game.local.damage_source[1] = 8;
    clock_now = 50;
    feed(read_PacketSetHP, Bytes().u8(80).u8(0).f3(1, 2, 3));
    EXPECT_EQ(game.local.health, 80);
    EXPECT_EQ(game.local.damage_time, 0);
    EXPECT_FLOAT_EQ(game.local.damage_source[0], 1);
    EXPECT_FLOAT_EQ(game.local.damage_source[1], 2);
    // Each source coordinate follows the position rules on its own: NaN keeps the 1 from the
    // previous packet, 1e20 is clamped to the limit.
    feed(read_PacketSetHP, Bytes().u8(30).u8(1).f3(NaN, 1e20f, 0));
    EXPECT_EQ(game.local.health, 30);
    EXPECT_EQ(game.local.damage_time, 50);
    EXPECT_FLOAT_EQ(game.local.damage_source[0], 1);  // non-finite: kept
    EXPECT_FLOAT_EQ(game.local.damage_source[1], GAMESTATE_COORD_LIMIT);
}

// Values 0 to 3 are stored and 4 and 255 leave the tool as it was. The tool is reset in each
// round, so a refused value cannot hide behind the one before it.
TEST_F(Handlers, SetToolAcceptsTheFourToolsOnly) {
    for (uint8_t tool : {0, 1, 2, 3, 4, 255}) {
        game.players[1].held_tool = TOOL_GUN;
        feed(read_PacketSetTool, Bytes().u8(1).u8(tool));
        EXPECT_EQ(game.players[1].held_tool, tool <= 3 ? tool : uint8_t(TOOL_GUN)) << int(tool);
    }
    // Unlike the input packets, this one also applies to the local player.
    feed(read_PacketSetTool, Bytes().u8(0).u8(TOOL_BLOCK));
    EXPECT_EQ(game.players[0].held_tool, TOOL_BLOCK);
}

TEST_F(Handlers, SetColorStoresRedGreenBlue) {
    // The bytes travel as blue, green, red, while color[] holds red first.
    feed(read_PacketSetColor, Bytes().u8(0).u8(0x33).u8(0x22).u8(0x11));
    EXPECT_EQ(game.players[0].color[0], 0x11);
    EXPECT_EQ(game.players[0].color[1], 0x22);
    EXPECT_EQ(game.players[0].color[2], 0x33);
}

// ---- joins -------------------------------------------------------------------------------

TEST_F(Handlers, ExistingPlayerFillsTheRecordAndAnnouncesNewSlots) {
    struct Case { const char* name; uint8_t team, weapon; int clip, reserve; const char* line; };
    const Case cases[] = {
        {"team 0 rifle", 0, 0, 10, 50, "Dora joined the Blue team"},
        {"team 1 smg", 1, 1, 30, 120, "Dora joined the Green team"},
        {"spectator shotgun", 255, 2, 6, 48, "Dora joined the Spectator team"},
        {"team 7 weapon 3", 7, 3, 0, 0, "Dora joined the Spectator team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = game.players[40];
        // Zeroing the slot also marks it as not connected, and that is what makes the handler
        // announce the player. Without it, only the first case would produce a line.
        memset(&p, 0, sizeof p);
        // Leftovers of an earlier player in the slot. Each one except the position has to be gone
        // after the packet.
        p.velocity[0] = 1, p.jump = 1, p.airborne = 1, p.wade = 1, p.input_keys = 9, p.weapon_input = 3;
        p.pos[0] = 77;
        feed(read_PacketExistingPlayer,
             Bytes().u8(40).u8(c.team).u8(c.weapon).u8(TOOL_BLOCK).u32(12).u8(3).u8(2).u8(1).text("Dora").u8(0));
        EXPECT_EQ(p.connected, 1);
        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.team, c.team);
        EXPECT_EQ(p.weapon, c.weapon);
        EXPECT_EQ(p.held_tool, TOOL_BLOCK);
        EXPECT_EQ(p.score, 12);
        EXPECT_EQ(p.color[0], 1);
        EXPECT_EQ(p.color[2], 3);
        EXPECT_EQ(p.ammo, c.clip);
        EXPECT_EQ(p.ammo_reserve, c.reserve);
        EXPECT_EQ(p.velocity[0], 0);
        EXPECT_EQ(p.jump + p.airborne + p.wade + p.input_keys + p.weapon_input, 0);
        EXPECT_EQ(p.pos[0], 77);  // positions come from world updates
        EXPECT_STREQ(p.name, "Dora");
        // Index 1 holds the newest chat line; older ones move up to 2, 3 and so on.
        EXPECT_STREQ(match.chat.text[1], c.line);
        EXPECT_EQ(match.chat.color[1], GAMESTATE_RED);
    }
    // A slot that is already connected is updated without a new line.
    memset(&match.chat, 0, sizeof match.chat);
    // This name comes without a closing zero byte, so its end has to be taken from the payload
    // length.
    feed(read_PacketExistingPlayer, Bytes().u8(40).u8(1).u8(0).u8(2).u32(0).u8(0).u8(0).u8(0).text("Dora2"));
    EXPECT_STREQ(game.players[40].name, "Dora2");
    EXPECT_STREQ(match.chat.text[1], "");
}

// A server may introduce the players already in the game before its state data
// has named the teams: their lines wait for the names.
TEST_F(Handlers, JoinLinesBeforeTheStateDataWaitForTheTeamNames) {
    auto map_start = [] {  // what the map-start handler does to slots and names
        map_transfer_reset_players();
        gamestate_map_started();
    };
    map_start();
    memset(match.teams, 0, sizeof match.teams);
    auto existing = [](uint8_t id, uint8_t team, const char* name) {
        feed(read_PacketExistingPlayer,
             Bytes().u8(id).u8(team).u8(0).u8(TOOL_GUN).u32(0).u8(0).u8(0).u8(0).text(name).u8(0));
    };
    existing(10, 0, "TessaOne");
    existing(11, 1, "TessaTwo");
    existing(12, 1, "Gone");
    feed(read_PacketPlayerLeft, Bytes().u8(12));
    // Clears the line the leave produced, so any text found later must be a join line that came
    // too early.
    memset(&match.chat, 0, sizeof match.chat);
    existing(13, 0, "LaterMap");
    map_start();  // a new map before the names: who is there is said again
    existing(10, 0, "TessaOne");
    existing(11, 1, "TessaTwo");
    EXPECT_STREQ(match.chat.text[1], "") << "no line names an empty team";

    PacketStateData st;
    std::snprintf(st.team_name[0], sizeof st.team_name[0], "Reds");
    std::snprintf(st.team_name[1], sizeof st.team_name[1], "Blues");
    st.mode = GAMESTATE_MODE_CTF;
    // Applying the state supplies the names and releases the waiting lines in slot order: 10
    // first, then 11. The newest is at index 1, so TessaTwo stands above TessaOne.
    gamestate_apply_state(st);
    EXPECT_STREQ(match.chat.text[1], "TessaTwo joined the Blues team");
    EXPECT_STREQ(match.chat.text[2], "TessaOne joined the Reds team");
    EXPECT_STREQ(match.chat.text[3], "") << "nothing for the player who left or the slot of the old map";

    // Once the names are known, a newcomer's line comes at once.
    existing(20, 0, "Newcomer");
    EXPECT_STREQ(match.chat.text[1], "Newcomer joined the Reds team");
}

// Both joining packets share the limit: 16 characters and a zero at index 16. The 26 letters are
// cut after P.
TEST_F(Handlers, PlayerNamesKeepSixteenCharacters) {
    feed(read_PacketExistingPlayer,
         Bytes().u8(41).u8(0).u8(0).u8(2).u32(0).u8(0).u8(0).u8(0).text("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_STREQ(game.players[41].name, "ABCDEFGHIJKLMNOP");
    feed(read_PacketCreatePlayer, Bytes().u8(42).u8(0).u8(0).f3(1, 2, 3).text("0123456789abcdefXYZ"));
    EXPECT_STREQ(game.players[42].name, "0123456789abcdef");
    EXPECT_EQ(game.players[42].name[16], '\0');
}

// What one spawn packet should leave behind. The camera field is the expected camera mode, and the
// yaw has to match the facing: 1.57075 goes with +x, 4.7122498 with -x.
struct CreateCase {
    const char* name;
    uint8_t team, weapon;
    int camera;
    float yaw;
    float facing;  // orientation x
    int clip, reserve;
};

// Team 0 looks along +x, and every other team number along -x. Only team 255 gets the free camera;
// an unknown team such as 9 spawns as an ordinary player, and weapon 5, outside the table, gets no
// ammunition.
TEST_F(Handlers, CreatePlayerSpawnsTheLocalPlayerByTeam) {
    const CreateCase cases[] = {
        {"team 0", 0, 0, CAMERA_FIRST_PERSON, 1.57075f, 1, 10, 50},
        {"team 1", 1, 2, CAMERA_FIRST_PERSON, 4.7122498f, -1, 6, 48},
        {"spectator", 255, 1, CAMERA_FREE, 4.7122498f, -1, 30, 120},
        {"odd team, odd weapon", 9, 5, CAMERA_FIRST_PERSON, 4.7122498f, -1, 0, 0},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        game.local_id = 3;
        // Each case starts from an empty slot, a reset camera and a logged-out state, so a value
        // left by the case before cannot satisfy an expectation.
        game.players[3] = Player{};
        camera_reset();
        network_logged_in = false;
        game.local.health = 1, game.local.blocks = 2, game.local.grenades = 0, game.local.gun.clip = 99, game.local.gun.reloading = true;
        // The weapon comes before the team here, the reverse of the existing-player packet. The
        // position (100, 200, 13) converts to (100, 50, 200).
        feed(read_PacketCreatePlayer, Bytes().u8(3).u8(c.weapon).u8(c.team).f3(100, 200, 13).text("Me"));
        const Player& p = game.players[3];
        EXPECT_EQ(camera.mode, c.camera);
        EXPECT_FLOAT_EQ(camera.yaw, c.yaw);
        EXPECT_FLOAT_EQ(camera.pitch, 1.57075f);
        EXPECT_TRUE(network_logged_in);
        EXPECT_EQ(game.local.health, 100);
        EXPECT_EQ(game.local.blocks, 50);
        EXPECT_EQ(game.local.grenades, 3);
        EXPECT_EQ(game.local.gun.clip, c.clip);
        EXPECT_EQ(game.local.gun.reserve, c.reserve);
        EXPECT_FALSE(game.local.gun.reloading);
        EXPECT_EQ(game.local.last_tool, TOOL_GUN);
        EXPECT_EQ(p.held_tool, TOOL_GUN);
        EXPECT_EQ(p.color[0], 111);
        EXPECT_EQ(p.color[1], 111);
        EXPECT_EQ(p.color[2], 111);
        EXPECT_FLOAT_EQ(p.pos[0], 100);
        EXPECT_FLOAT_EQ(p.pos[1], 50);
        EXPECT_FLOAT_EQ(p.pos[2], 200);
        EXPECT_EQ(p.orientation[0], c.facing);
        EXPECT_EQ(p.orientation_smooth[0], c.facing);
        EXPECT_EQ(p.ammo, c.clip);
        // A spectator has no body to look from, so the camera itself is moved to the spawn point.
        // For the other teams the camera position is not checked.
        if (c.team == 255) {
            EXPECT_FLOAT_EQ(camera.position.x, 100);
            EXPECT_FLOAT_EQ(camera.position.y, 50);
            EXPECT_FLOAT_EQ(camera.position.z, 200);
        }
    }
}

// Spawning somebody else must neither log us in nor take over the camera. The coordinates are
// judged one by one: x and y are not finite and keep 5 and 7, while wire z = 3 still gives a
// height of 60.
TEST_F(Handlers, CreatePlayerForAnotherSlotLeavesTheCameraAlone) {
    game.local_id = 0;
    camera.mode = CAMERA_OVERVIEW;
    game.players[50].pos[0] = 5, game.players[50].pos[1] = 6, game.players[50].pos[2] = 7;
    feed(read_PacketCreatePlayer, Bytes().u8(50).u8(1).u8(1).f3(NaN, INF, 3).text("Eve"));
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    EXPECT_FALSE(network_logged_in);
    EXPECT_EQ(game.players[50].connected, 1);
    EXPECT_FLOAT_EQ(game.players[50].pos[0], 5);  // non-finite spawn coordinates: kept
    EXPECT_FLOAT_EQ(game.players[50].pos[1], 60);
    EXPECT_FLOAT_EQ(game.players[50].pos[2], 7);
    EXPECT_STREQ(match.chat.text[1], "Eve joined the Green team");
}

// ---- kills -------------------------------------------------------------------------------

TEST_F(Handlers, KillTypeAboveSixChangesNothing) {
    Snapshot before = Snapshot::take();
    feed(read_PacketKillAction, Bytes().u8(1).u8(2).u8(7).u8(5));
    feed(read_PacketKillAction, Bytes().u8(0).u8(2).u8(255).u8(5));
    EXPECT_EQ(before.bytes, Snapshot::take().bytes);
}

// The killer gains a point only if it is not the victim, and the victim's score stays the same
// either way. A killer already at INT32_MAX stays there, as one more would overflow the signed
// score.
TEST_F(Handlers, KillScoresOnlyAnotherKillerAndClearsTheVictim) {
    struct Case { const char* name; uint8_t victim, killer, type; int victim_score, killer_score, killer_start = 5; };
    const Case cases[] = {
        {"kill", 1, 2, 0, 5, 6},
        {"suicide", 1, 1, 4, 5, 5},
        {"team change", 2, 2, 5, 5, 5},
        {"killer at the top score", 1, 2, 0, 5, INT32_MAX, INT32_MAX},  // set by an existing-player packet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int id : {1, 2})
            game.players[id].score = 5, game.players[id].alive = 1, game.players[id].input_keys = 3, game.players[id].weapon_input = 1;
        // Set after the loop, which gives both players 5. In the cases where a player kills itself
        // this writes the same slot the victim check reads.
        game.players[c.killer].score = c.killer_start;
        feed(read_PacketKillAction, Bytes().u8(c.victim).u8(c.killer).u8(c.type).u8(5));
        EXPECT_EQ(game.players[c.victim].alive, 0);
        EXPECT_EQ(game.players[c.victim].input_keys, 0);
        EXPECT_EQ(game.players[c.victim].weapon_input, 0);
        EXPECT_EQ(game.players[c.victim].score, c.victim_score);
        EXPECT_EQ(game.players[c.killer].score, c.killer_score);
        EXPECT_EQ(camera.mode, CAMERA_FREE);  // the local player was not involved
    }
}

// The velocity points from the killer to the camera with length 3. With Bob at (10, 30, 20) and
// the camera at (10, 30, 24) the difference is (0, 0, 4), scaled to (0, 0, 3). If both are at the
// same point there is no direction, and the result has to be zero, not the NaN of a division by
// zero.
TEST_F(Handlers, LocalDeathThrowsTheCameraAwayFromTheKiller) {
    struct Case { const char* name; uint8_t killer; glm::vec3 killer_pos; glm::vec3 camera; glm::vec3 want; bool damage; };
    const Case cases[] = {
        {"killed by Bob", 2, {10, 30, 20}, {10, 30, 24}, {0, 0, 3}, true},
        {"suicide", 0, {0, 0, 0}, {0, 40, 0}, {0, 3, 0}, false},
        {"killer at the camera", 2, {5, 5, 5}, {5, 5, 5}, {0, 0, 0}, true},
        {"suicide at the origin", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.players[0].alive = 1;
        game.local.damage_time = 0;
        game.local.damage_source[0] = game.local.damage_source[1] = -1;
        // Leftovers of following another player. The death camera must reset both, or it would
        // start out attached to slot 9.
        camera.follow_player = 9;
        camera.follow_distance = 4;
        camera.position = c.camera;
        game.players[c.killer].pos[0] = c.killer_pos.x, game.players[c.killer].pos[1] = c.killer_pos.y,
        game.players[c.killer].pos[2] = c.killer_pos.z;
        clock_now = 77;
        feed(read_PacketKillAction, Bytes().u8(0).u8(c.killer).u8(0).u8(8));
        EXPECT_EQ(camera.mode, CAMERA_DEATH);
        EXPECT_EQ(camera.follow_player, 0);
        EXPECT_EQ(camera.follow_distance, 0);
        EXPECT_EQ(game.local.death_time, 77);
        EXPECT_EQ(game.local.respawn_seconds, 8);
        EXPECT_EQ(game.players[0].alive, 0);
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(camera.death_velocity[a], c.want[a], 1e-5f) << a;
        // Only a death caused by somebody else counts as damage. The source then is the killer's x
        // and z, the two horizontal render axes.
        EXPECT_EQ(game.local.damage_time, c.damage ? 77.0f : 0.0f);
        if (c.damage) {
            EXPECT_EQ(game.local.damage_source[0], c.killer_pos.x);
            EXPECT_EQ(game.local.damage_source[1], c.killer_pos.z);
        }
    }
}

// ---- block edits -------------------------------------------------------------------------

struct BlockEdits : Handlers {
    void SetUp() override {
        Handlers::SetUp();
        {
            // Held for the swap alone; the braces release it before world_init. at() locks the
            // same mutex, which is not recursive, so calling it inside this block would deadlock.
            std::unique_lock<std::shared_mutex> g(map_lock);
            map_free(&map_store);
            map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        }
        world_init(false);
        // Edits take their colour from the player named in the packet, so player 2 needs one that
        // can be recognised.
        game.players[2].color[0] = 0x11, game.players[2].color[1] = 0x22, game.players[2].color[2] = 0x33;
    }
    void TearDown() override {
        world_shutdown();
        Handlers::TearDown();
    }
    // Takes wire axes, which the store uses unchanged. A solid black block also reads as 0, so
    // tests need a colour other than black to tell a block from air.
    static uint32_t at(int x, int y, int z) {  // store colour, 0 for air
        std::shared_lock<std::shared_mutex> g(map_lock);
        return map_is_solid(&map_store, x, y, z) ? map_get_color(&map_store, x, y, z) & 0xFFFFFF : 0;
    }
};

TEST_F(BlockEdits, ActionsAndLinesReachTheMapInWireOrder) {
    feed(read_PacketBlockAction, Bytes().u8(2).u8(0).i32(10).i32(300).i32(50));
    EXPECT_EQ(at(10, 300, 50), 0x112233u);  // the store keeps 0xRRGGBB
    // The same edit with x and y exchanged: proof that the handler does not swap them.
    EXPECT_EQ(at(300, 10, 50), 0u);
    feed(read_PacketBlockAction, Bytes().u8(2).u8(1).i32(10).i32(300).i32(50));
    EXPECT_EQ(at(10, 300, 50), 0u);
    // Both end points belong to the line, so z from 40 to 42 fills three blocks.
    feed(read_PacketBlockLine, Bytes().u8(2).i32(5).i32(6).i32(40).i32(5).i32(6).i32(42));
    for (int z : {40, 41, 42})
        EXPECT_EQ(at(5, 6, z), 0x112233u) << z;
    // Coordinates far outside the map change nothing and do not crash.
    feed(read_PacketBlockAction, Bytes().u8(2).u8(3).i32(INT_MIN).i32(INT_MAX).i32(INT_MIN));
    // The x span from INT_MIN to INT_MAX is 2^32 - 1, too large for an int, so a length computed
    // in plain int would overflow.
    feed(read_PacketBlockLine, Bytes().u8(2).i32(INT_MIN).i32(0).i32(0).i32(INT_MAX).i32(INT_MAX).i32(INT_MAX));
    EXPECT_EQ(at(5, 6, 41), 0x112233u);
}

// ---- leaving, reloads, weapons, properties -------------------------------------------------

TEST_F(Handlers, PlayerLeftClearsTheSlotAndSaysSo) {
    game.players[2].score = 9;
    feed(read_PacketPlayerLeft, Bytes().u8(2));
    EXPECT_EQ(game.players[2].connected, 0);
    EXPECT_EQ(game.players[2].alive, 0);
    EXPECT_EQ(game.players[2].score, 0);
    EXPECT_STREQ(match.chat.text[1], "Bob disconnected");
    EXPECT_EQ(match.chat.color[1], GAMESTATE_RED);
}

// For the local player the clip and reserve come from the packet, here 7 and 33. For anyone else
// the two bytes, 4 and 4, are ignored and the full counts of the weapon held are used.
TEST_F(Handlers, WeaponReloadTrustsTheServerForUsAndTheTableForOthers) {
    feed(read_PacketWeaponReload, Bytes().u8(0).u8(7).u8(33));
    EXPECT_EQ(game.local.gun.clip, 7);
    EXPECT_EQ(game.local.gun.reserve, 33);
    struct Case { uint8_t weapon; int clip, reserve; };
    for (const Case& c : {Case{0, 10, 50}, Case{1, 30, 120}, Case{2, 6, 48}, Case{3, 0, 0}}) {
        game.players[2].weapon = c.weapon;
        // Starting from 1 makes the expected zeros of weapon 3 a real write and not a value that
        // was there already.
        game.players[2].ammo = game.players[2].ammo_reserve = 1;
        feed(read_PacketWeaponReload, Bytes().u8(2).u8(4).u8(4));
        EXPECT_EQ(game.players[2].ammo, c.clip) << int(c.weapon);
        EXPECT_EQ(game.players[2].ammo_reserve, c.reserve) << int(c.weapon);
    }
}

// Slot 0 keeps weapon 1 from SetUp, and the refusal is logged. The same packet for Bob takes
// effect.
TEST_F(Handlers, ChangeWeaponIsRefusedForTheLocalPlayer) {
    std::string log = capture_log([] { feed(read_PacketChangeWeapon, Bytes().u8(0).u8(2)); });
    EXPECT_NE(log.find("WARN"), std::string::npos);
    EXPECT_NE(log.find("Unexpected ChangeWeaponPacket"), std::string::npos);
    EXPECT_EQ(game.players[0].weapon, 1);
    feed(read_PacketChangeWeapon, Bytes().u8(2).u8(0));
    EXPECT_EQ(game.players[2].weapon, 0);
}

TEST_F(Handlers, PlayerPropertiesNeedSubPacketZeroAndElevenBytes) {
    // Sub-packet, player, health, blocks, grenades, clip and reserve take one byte each and the
    // score four: 7 + 4 = 11 bytes. For the local player the ammunition is written twice, to the
    // gun and to the player record.
    Bytes ok = Bytes().u8(0).u8(0).u8(55).u8(20).u8(2).u8(8).u8(40).u32(1234);
    feed(read_PacketPlayerProperties, ok);
    EXPECT_EQ(game.local.health, 55);
    EXPECT_EQ(game.local.blocks, 20);
    EXPECT_EQ(game.local.grenades, 2);
    EXPECT_EQ(game.local.gun.clip, 8);
    EXPECT_EQ(game.local.gun.reserve, 40);
    EXPECT_EQ(game.players[0].ammo, 8);
    EXPECT_EQ(game.players[0].ammo_reserve, 40);
    EXPECT_EQ(game.players[0].score, 1234);

    // Set away from both 55 and 1, so an update meant for player 2 that leaked into the local
    // counters would be visible.
    game.local.health = 100;
    feed(read_PacketPlayerProperties, Bytes().u8(0).u8(2).u8(1).u8(1).u8(1).u8(3).u8(4).u32(9));
    EXPECT_EQ(game.local.health, 100);  // someone else's
    EXPECT_EQ(game.players[2].ammo, 3);
    EXPECT_EQ(game.players[2].score, 9);

    Snapshot before = Snapshot::take();
    // Sub-packet 1 names the local player with all values at 1, and the call after it cuts the
    // valid packet one byte short. Either one would change health from 100 if it were accepted.
    feed(read_PacketPlayerProperties, Bytes().u8(1).u8(0).u8(1).u8(1).u8(1).u8(1).u8(1).u32(1));
    capture_log([&] { read_PacketPlayerProperties(ok.v.data(), 10); });
    EXPECT_EQ(before.bytes, Snapshot::take().bytes);
}

TEST_F(Handlers, FogColorIsRedGreenBlueOver255) {
    // The first byte is ignored and the colour follows as blue, green, red. Red is 51, and 51 /
    // 255 = 0.2.
    feed(read_PacketFogColor, Bytes().u8(9).u8(255).u8(0).u8(51));
    EXPECT_FLOAT_EQ(render_fog()[0], 0.2f);
    EXPECT_FLOAT_EQ(render_fog()[1], 0.0f);
    EXPECT_FLOAT_EQ(render_fog()[2], 1.0f);
    // The fog colour is kept by the renderer, so it is put back to keep it from carrying over into
    // later tests.
    render_reset_fog_color();
}

// Runs without the fixture and therefore clears the player table itself. The team is not part of
// the packet; it comes from the thrower's record.
TEST(HandlerGrenade, ReceivedGrenadeConvertsAndSanitizes) {
    memset(game.players, 0, sizeof game.players);
    game.players[4].team = 1;
    game.players[4].pos[0] = 1, game.players[4].pos[1] = 2, game.players[4].pos[2] = 3;
    // Player, fuse, position, velocity. The position becomes (10, 63 - 60, 20), while the velocity
    // is only turned, without the 63: (0.5, 0.25, -1) becomes (0.5, 1, 0.25).
    PacketGrenade p{4, 2.5f, 10, 20, 60, 0.5f, 0.25f, -1};
    handlers_grenade g = handlers_grenade_in(p, 9);
    EXPECT_EQ(g.team, 1);
    EXPECT_EQ(g.fuse, 2.5f);
    EXPECT_EQ(g.throw_time, 9);
    EXPECT_FLOAT_EQ(g.pos[0], 10);
    EXPECT_FLOAT_EQ(g.pos[1], 3);
    EXPECT_FLOAT_EQ(g.pos[2], 20);
    EXPECT_FLOAT_EQ(g.velocity[0], 0.5f);
    EXPECT_FLOAT_EQ(g.velocity[1], 1);
    EXPECT_FLOAT_EQ(g.velocity[2], 0.25f);

    // Non-finite positions fall back to the thrower, non-finite velocities and fuses to 0, and
    // finite excess is clamped. A wire vz of 1e30 is clamped first and then negated, which gives
    // the minus sign on velocity[1].
    handlers_grenade h = handlers_grenade_in(PacketGrenade{4, NaN, NaN, 1e30f, INF, NaN, -INF, 1e30f}, 9);
    EXPECT_EQ(h.fuse, 0);
    EXPECT_FLOAT_EQ(h.pos[0], 1);  // the thrower's position stands in
    EXPECT_FLOAT_EQ(h.pos[1], 2);
    EXPECT_FLOAT_EQ(h.pos[2], GAMESTATE_COORD_LIMIT);
    EXPECT_FLOAT_EQ(h.velocity[0], 0);
    EXPECT_FLOAT_EQ(h.velocity[1], -GAMESTATE_COORD_LIMIT);
    EXPECT_FLOAT_EQ(h.velocity[2], 0);
    // A negative fuse counts as one that has already run out.
    EXPECT_EQ(handlers_grenade_in(PacketGrenade{4, -3, 0, 0, 0, 0, 0, 0}, 0).fuse, 0);
}

// ---- registration ------------------------------------------------------------------------

TEST(HandlerTable, RegistersExactlyTheIdsHandledHere) {
    // The table is global and other tests may depend on it, so it is copied here and put back at
    // the end. An ASSERT in between would return on failure and skip the restore.
    std::array<network_handler, 256> saved = packets;
    packets.fill(nullptr);
    handlers_register();
    const int mine[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 64};
    // Checks all 256 slots, so a handler registered under an extra id fails as well. Among the ids
    // up to 30, the entries 15, 18, 19 and 29 must stay empty.
    for (int id = 0; id < 256; id++) {
        bool want = std::find(std::begin(mine), std::end(mine), id) != std::end(mine);
        EXPECT_EQ(packets[id] != nullptr, want) << id;
    }
    // A filled slot does not prove the right function is in it; these two entries are compared by
    // address.
    EXPECT_EQ(packets[17], &read_PacketChatMessage);
    EXPECT_EQ(packets[64], &read_PacketPlayerProperties);
    packets = saved;
}

// ---- outgoing ----------------------------------------------------------------------------

struct Outgoing : Handlers {
    void SetUp() override {
        Handlers::SetUp();
        game.local_id = 6;
        put_player(6, "Me", 1, 2);
        Player& me = game.players[6];
        me.pos[0] = 10, me.pos[1] = 60, me.pos[2] = 20;
        // Goes out as (x, z, -y), the reverse of the incoming conversion: (0.6, -0.8, 0) becomes
        // (0.6, 0, 0.8).
        me.orientation[0] = 0.6f, me.orientation[1] = -0.8f, me.orientation[2] = 0;
        me.velocity[0] = 0.1f, me.velocity[1] = 0.2f, me.velocity[2] = 0.3f;
        me.color[0] = 0x11, me.color[1] = 0x22, me.color[2] = 0x33;
        game.local.gun.clip = 4, game.local.gun.reserve = 44;
    }
};

struct SendCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*send)();
    Bytes want;  // id byte first
};

TEST_F(Outgoing, BuildersSendTheirLayouts) {
    snprintf(settings.name, sizeof settings.name, "%s", "Tester");
    // Static because a lambda without captures can use it only then. The value is assigned in a
    // separate statement, since a static initialiser would run once and keep the first grenade if
    // the test were repeated.
    static PacketGrenade thrown;
    thrown = handlers_local_grenade(2.5f);
    // Some bytes are not simply the arguments. The grenade's velocity is direction plus player
    // velocity, (0.7, -0.6, 0.3), sent as (0.7, 0.3, 0.6). A spectator joins with weapon 0
    // although 2 was asked for. The hit packet starts with the player who was hit, not with our
    // own id.
    const SendCase cases[] = {
        {"position", [] { return handlers_send_position(); }, Bytes().u8(0).f3(10, 20, 3)},
        {"orientation", [] { return handlers_send_orientation(); }, Bytes().u8(1).f3(0.6f, 0, 0.8f)},
        {"input", [] { return handlers_send_input_data(0x91); }, Bytes().u8(3).u8(6).u8(0x91)},
        {"weapon input keeps two bits", [] { return handlers_send_weapon_input(0xFF); }, Bytes().u8(4).u8(6).u8(3)},
        {"hit", [] { return handlers_send_hit(9, 4); }, Bytes().u8(5).u8(9).u8(4)},
        {"grenade", [] { return handlers_send_grenade(thrown); },
         Bytes().u8(6).u8(6).f32(2.5f).f3(10, 20, 3).f3(0.6f + 0.1f, 0.3f, 0.8f - 0.2f)},
        {"tool", [] { return handlers_send_set_tool(3); }, Bytes().u8(7).u8(6).u8(3)},
        {"colour", [] { return handlers_send_set_color(); }, Bytes().u8(8).u8(6).u8(0x33).u8(0x22).u8(0x11)},
        {"join", [] { return handlers_send_join(1, 2); },
         Bytes().u8(9).u8(6).u8(1).u8(2).u8(2).u32(0).u8(0x33).u8(0x22).u8(0x11).text("Tester").u8(0)},
        {"join as spectator", [] { return handlers_send_join(255, 2); },
         Bytes().u8(9).u8(6).u8(255).u8(0).u8(2).u32(0).u8(0x33).u8(0x22).u8(0x11).text("Tester").u8(0)},
        {"block action", [] { return handlers_send_block_action(1, 300, -4, 62); },
         Bytes().u8(13).u8(6).u8(1).i32(300).i32(-4).i32(62)},
        {"block line", [] { return handlers_send_block_line({1, 2, 3}, {4, 5, 6}); },
         Bytes().u8(14).u8(6).i32(1).i32(2).i32(3).i32(4).i32(5).i32(6)},
        {"team chat", [] { return handlers_send_chat(1, "hi all"); }, Bytes().u8(17).u8(6).u8(1).text("hi all").u8(0)},
        {"reload", [] { return handlers_send_weapon_reload(); }, Bytes().u8(28).u8(6).u8(4).u8(44)},
        {"change team", [] { return handlers_send_change_team(0); }, Bytes().u8(29).u8(6).u8(0)},
        {"change weapon", [] { return handlers_send_change_weapon(1); }, Bytes().u8(30).u8(6).u8(1)},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        EXPECT_TRUE(c.send());
        ASSERT_EQ(sent.size(), 1u);
        // The sizes have to match before the loop, which indexes both buffers with the same
        // counter.
        ASSERT_EQ(sent[0].size(), c.want.v.size());
        for (size_t i = 0; i < sent[0].size(); i++)
            EXPECT_EQ(sent[0][i], c.want.v[i]) << "byte " << i;
    }

    // Without a connection each builder has to return false and leave nothing in the queue.
    network_connected = false;
    sent.clear();
    for (const SendCase& c : cases)
        EXPECT_FALSE(c.send()) << c.name;
    EXPECT_TRUE(sent.empty());
}

TEST_F(Outgoing, ChatIsNotSentEmptyAndIsCutAt255) {
    EXPECT_FALSE(handlers_send_chat(0, ""));
    EXPECT_FALSE(handlers_send_chat(0, nullptr));
    EXPECT_TRUE(sent.empty());
    std::string longline(300, 'x');
    EXPECT_TRUE(handlers_send_chat(0, longline.c_str()));
    ASSERT_EQ(sent.size(), 1u);
    // Id, then player and chat type, then 255 characters and the closing zero: 259 bytes for a
    // text of 300.
    ASSERT_EQ(sent[0].size(), 1u + 2 + 255 + 1);  // fits the network's send buffer
    EXPECT_EQ(sent[0].back(), 0);
    // The byte before the zero is still text, so the cut takes characters off the end and not the
    // terminator.
    EXPECT_EQ(sent[0][sent[0].size() - 2], 'x');
}

// With no fuse left the grenade goes off where the player stands: the position is sent as usual,
// but the throw and the player's own movement are left out. NaN counts as run out too, although it
// is neither below nor equal to 0.
TEST_F(Outgoing, GrenadeHeldTooLongHasNoFuseAndNoVelocity) {
    for (float fuse : {0.0f, -0.5f, NaN}) {
        PacketGrenade g = handlers_local_grenade(fuse);
        EXPECT_EQ(g.player_id, 6);
        EXPECT_EQ(g.fuse, 0.0f);
        EXPECT_FLOAT_EQ(g.x, 10);
        EXPECT_FLOAT_EQ(g.y, 20);
        EXPECT_FLOAT_EQ(g.z, 3);
        EXPECT_EQ(g.vx, 0);
        EXPECT_EQ(g.vy, 0);
        EXPECT_EQ(g.vz, 0);
    }
}

}  // namespace
