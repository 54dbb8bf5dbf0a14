// Playing demos back: the playback clock (pause, speeds, skips both ways, the
// end, damaged and refused files), and a whole game written by hand in the
// format played through the client's packet handlers the way the demo screen
// plays it: the world and the players come out as the packets say, the viewer
// watches from a slot of its own, a skip back gives the earlier world, and
// nothing is sent or opened.
#include "app/main.h"
#include "core/config.h"
#include "client_camera.h"
#include "client_match.h"
#include "client_players.h"
#include "demo_files.h"
#include "network/demo_play.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "platform/window.h"
#include "protocol/packets.h"
#include "screens/demo_screen.h"
#include "screens/ingame.h"
#include "view/camera.h"
#include "sim/gamestate.h"
#include "test_files.h"
#include "test_platform.h"
#include "test_screens.h"
#include "view/chunk.h"
#include "view/effects.h"
#include "view/sound.h"
#include "world/map.h"
#include "world/world.h"
#include "zlib_streams.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// ---- the playback clock ------------------------------------------------------------------------

std::vector<int> g_dispatched;  // the first payload byte of every record handed over
int g_restarts = 0;
std::vector<bool> g_skipping;

demo_play_hooks counting_hooks() {
    demo_play_hooks h;
    h.dispatch = [](const uint8_t* p, size_t n) { g_dispatched.push_back(n > 1 ? p[1] : -1); };
    h.restart = [] { g_restarts++; };
    h.skipping = [](bool started) { g_skipping.push_back(started); };
    return h;
}

// Records 0..10 at 0, 1, ... 10 seconds, each saying its number.
demo_playback eleven_seconds() {
    demo_hand_written file;
    for (int i = 0; i <= 10; i++)
        file.record(static_cast<float>(i), {PACKET_ID_CHAT_MESSAGE, static_cast<uint8_t>(i)});
    demo_playback p;
    char why[DEMO_PLAY_WHY_SIZE];
    EXPECT_TRUE(demo_play_load(p, file.bytes, why, sizeof why)) << why;
    return p;
}

struct PlaybackClock : ::testing::Test {
    void SetUp() override {
        g_dispatched.clear();
        g_restarts = 0;
        g_skipping.clear();
    }
};

TEST_F(PlaybackClock, RecordsComeWhenTheirTimeHasBeenPlayedAtTheChosenSpeed) {
    demo_playback p = eleven_seconds();
    const demo_play_hooks h = counting_hooks();
    EXPECT_EQ(p.total, 10.0);
    EXPECT_DOUBLE_EQ(demo_play_advance(p, 0.5, h), 0.5);
    EXPECT_EQ(g_dispatched, (std::vector<int>{0}));
    demo_play_change_speed(p, 2);  // x4
    EXPECT_FLOAT_EQ(demo_play_speed(p), 4.0f);
    EXPECT_DOUBLE_EQ(demo_play_advance(p, 0.5, h), 2.0);  // to 2.5
    EXPECT_EQ(g_dispatched, (std::vector<int>{0, 1, 2}));
    demo_play_toggle_pause(p);
    EXPECT_EQ(demo_play_advance(p, 5.0, h), 0.0);
    EXPECT_EQ(g_dispatched.size(), 3u);
    demo_play_toggle_pause(p);
    EXPECT_DOUBLE_EQ(demo_play_advance(p, 100.0, h), 7.5);  // never past the end
    EXPECT_EQ(g_dispatched.size(), 11u);
    EXPECT_TRUE(demo_play_at_end(p));
    EXPECT_EQ(demo_play_advance(p, 1.0, h), 0.0);
    EXPECT_EQ(g_restarts, 0);
}

TEST_F(PlaybackClock, SpeedsRunFromAQuarterToEightTimesAndStopThere) {
    demo_playback p = eleven_seconds();
    const float expected[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 8.0f};
    demo_play_change_speed(p, -10);
    for (float want : expected) {
        EXPECT_FLOAT_EQ(demo_play_speed(p), want);
        demo_play_change_speed(p, 1);
    }
}

TEST_F(PlaybackClock, SkipsHandOverTheRecordsBetweenAtOnce) {
    demo_playback p = eleven_seconds();
    const demo_play_hooks h = counting_hooks();
    demo_play_advance(p, 5.5, h);
    ASSERT_EQ(g_dispatched.size(), 6u);  // 0..5
    struct Step {
        double by;
        std::vector<int> handed;  // what the skip dispatched
        int restarts;
        double position;
    };
    const Step steps[] = {
        {3.0, {6, 7, 8}, 0, 8.5},
        {-3.0, {0, 1, 2, 3, 4, 5}, 1, 5.5},  // back: from the start, up to the new position
        {-100.0, {0}, 1, 0.0},               // to the very start: the first record again
        {100.0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 10.0},
        {5.0, {}, 0, 10.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.by);
        g_dispatched.clear();
        g_skipping.clear();
        const int before = g_restarts;
        demo_play_skip(p, s.by, h);
        EXPECT_EQ(g_dispatched, s.handed);
        EXPECT_EQ(g_restarts - before, s.restarts);
        EXPECT_DOUBLE_EQ(p.position, s.position);
        EXPECT_EQ(g_skipping, (std::vector<bool>{true, false}));  // around every skip, once
    }
    EXPECT_TRUE(demo_play_at_end(p));
}

TEST_F(PlaybackClock, ADamagedFilePlaysUpToTheDamageAndAnotherVersionIsRefused) {
    demo_hand_written file;
    file.record(0.0f, {PACKET_ID_CHAT_MESSAGE, 0}).record(4.0f, {PACKET_ID_CHAT_MESSAGE, 1});
    std::vector<uint8_t> cut = file.bytes;
    cut.resize(cut.size() - 1);
    demo_playback p;
    char why[DEMO_PLAY_WHY_SIZE] = "";
    ASSERT_TRUE(demo_play_load(p, cut, why, sizeof why));
    EXPECT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.damage, demo_damage::CUT_PACKET);
    EXPECT_EQ(p.total, 0.0);

    std::vector<uint8_t> other = file.bytes;
    other[0] = 2;
    EXPECT_FALSE(demo_play_load(p, other, why, sizeof why));
    EXPECT_NE(std::string(why).find("format version 2"), std::string::npos) << why;
    EXPECT_FALSE(demo_play_open(p, "/nonexistent/x.demo", why, sizeof why));
    EXPECT_NE(std::string(why).find("cannot be opened"), std::string::npos) << why;
}

// The screen's key line names every key as it is bound now, the camera keys
// and the way out as much as the demo's own.
TEST(DemoScreenKeys, TheLineNamesTheKeysAsBound) {
    config_reload_text("");
    char line[DEMO_SCREEN_KEYS_SIZE];
    demo_screen_key_line(line, sizeof line);
    const std::string defaults = line;
    const struct {
        int action;
        int key;
        const char* shown;
    } cases[] = {
        {DEMO_SCREEN_ACTION_PAUSE, GLFW_KEY_F7, "F7 pause  "},
        {DEMO_SCREEN_ACTION_SLOWER, GLFW_KEY_F8, "  F8/"},
        {INGAME_CAMERA_ACTION_FIRST + CAMERA_FREE, GLFW_KEY_F9, "  F9 free  "},
        {INGAME_CAMERA_ACTION_FIRST + CAMERA_THIRD_PERSON, GLFW_KEY_F10, "  F10 orbit  "},
        {INGAME_ACTION_PLACE, GLFW_KEY_F11, "  F11 eyes  "},
        {INGAME_ACTION_QUIT, GLFW_KEY_F12, "  F12: leave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        config_key* k = config_key_find(c.action);
        ASSERT_NE(k, nullptr);
        const int was = k->key;
        k->key = c.key;
        demo_screen_key_line(line, sizeof line);
        EXPECT_NE(std::string(line).find(c.shown), std::string::npos) << line;
        EXPECT_EQ(defaults.find(c.shown), std::string::npos) << defaults;
        k->key = was;
    }
    demo_screen_key_line(line, sizeof line);
    EXPECT_EQ(line, defaults);
}

// ---- a game through the client's handlers ---------------------------------------------------------

int g_sent = 0;

constexpr uint8_t RECORDER = 3;  // the player who recorded the game
constexpr int BLOCK_X = 10, BLOCK_Y = 12, BLOCK_Z = 40;

std::vector<uint8_t> flat_map_vxl() {
    voxel_map flat;
    map_create(&flat, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    std::vector<uint8_t> vxl;
    map_encode(&flat, &vxl);
    map_free(&flat);
    return vxl;
}

// What a client joined as player 3 would have received: the map in two
// chunks, the state, two players, a world update, a colour, a block, a line of chat.
std::vector<uint8_t> a_short_game() {
    const std::vector<uint8_t> stream = zlib_of(flat_map_vxl());
    const size_t half = stream.size() / 2;
    demo_hand_written file;
    PacketMapStart start;
    start.size = static_cast<uint32_t>(stream.size());
    file.packet(0.0f, start);
    std::vector<uint8_t> chunk{PACKET_ID_MAP_CHUNK};
    chunk.insert(chunk.end(), stream.begin(), stream.begin() + static_cast<long>(half));
    file.record(0.01f, chunk);
    chunk.assign(1, PACKET_ID_MAP_CHUNK);
    chunk.insert(chunk.end(), stream.begin() + static_cast<long>(half), stream.end());
    file.record(0.02f, chunk);
    PacketStateData state;
    state.player_id = RECORDER;
    std::snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    std::snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    state.mode = PACKET_MODE_CTF;
    file.packet(0.5f, state);
    PacketCreatePlayer alice{};
    alice.player_id = 0;
    alice.team = 0;
    alice.x = 100.0f, alice.y = 200.0f, alice.z = 30.0f;
    std::snprintf(alice.name, sizeof alice.name, "alice");
    file.packet(1.0f, alice);
    PacketCreatePlayer rec = alice;
    rec.player_id = RECORDER;
    rec.team = 1;
    rec.x = 300.0f;
    std::snprintf(rec.name, sizeof rec.name, "recorder");
    file.packet(1.2f, rec);
    PacketWorldUpdate wu;
    wu.count = RECORDER + 1;
    wu.entries[0] = {0, 110.0f, 210.0f, 30.0f, 1, 0, 0};
    wu.entries[RECORDER] = {RECORDER, 310.0f, 220.0f, 30.0f, 0, 1, 0};
    file.packet(2.0f, wu);
    file.packet(2.5f, PacketSetColor{RECORDER, PacketColor{0, 0, 255}});  // red
    file.packet(3.0f, PacketBlockAction{RECORDER, 0, BLOCK_X, BLOCK_Y, BLOCK_Z});
    PacketChatMessage chat;
    chat.player_id = 0;
    std::snprintf(chat.text, sizeof chat.text, "good game");
    file.packet(4.0f, chat);
    return file.bytes;
}

bool solid(int x, int y, int z) {
    std::shared_lock<std::shared_mutex> read(map_lock);
    return map_is_solid(&map_store, x, y, z);
}

struct DemoGame : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        dir = test_make_temp_dir("tessarock-demo-play");
        sound_set_on(false);
        test_screens::install();
        {
            std::unique_lock<std::shared_mutex> write(map_lock);
            map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        }
        channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);
        channel_create(chunk_results, CHUNK_QUEUE_CAPACITY);
        world_init(false);
        main_wire_packets();
        main_wire_events();
        gamestate_use_clock([] { return static_cast<float>(main_demo_playback().position); });
        g_sent = 0;
        network_send_hook = [](const uint8_t*, size_t) { g_sent++; };
        network_connected = false;
    }
    void TearDown() override {
        main_leave_demo();
        network_send_hook = nullptr;
        world_shutdown();
        std::filesystem::remove_all(dir);
    }
    std::string write(const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = dir / "game.demo";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
};

TEST_F(DemoGame, PlaysThroughTheHandlersWithTheViewerInASlotOfItsOwn) {
    char why[DEMO_PLAY_WHY_SIZE] = "";
    ASSERT_TRUE(main_play_demo(write(a_short_game()).c_str(), why, sizeof why)) << why;
    EXPECT_TRUE(hud_showing(hud_screen::DEMO));
    for (int frame = 0; frame < 300; frame++)  // five seconds of 60 frames
        main_demo_step(1.0 / 60.0);
    EXPECT_TRUE(demo_play_at_end(main_demo_playback()));

    EXPECT_EQ(game.local_id, MAIN_DEMO_VIEWER_SLOT);
    EXPECT_EQ(game.players[MAIN_DEMO_VIEWER_SLOT].team, TEAM_SPECTATOR);
    EXPECT_EQ(match.state.selection, GAMESTATE_SELECT_NONE);  // no team menu over a replay
    EXPECT_EQ(camera.mode, CAMERA_FREE);
    // The recorder is a player like the others: the world update moves it too.
    const Player& alice = game.players[0];
    const Player& recorder = game.players[RECORDER];
    EXPECT_TRUE(alice.connected && recorder.connected);
    EXPECT_STREQ(recorder.name, "recorder");
    EXPECT_NEAR(alice.pos[0], 110.0f, 0.5f);
    EXPECT_NEAR(recorder.pos[0], 310.0f, 0.5f);
    EXPECT_NEAR(recorder.pos[2], 220.0f, 0.5f);
    // The block in the colour the server was told.
    EXPECT_TRUE(solid(BLOCK_X, BLOCK_Y, BLOCK_Z));
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        EXPECT_EQ(map_get_color(&map_store, BLOCK_X, BLOCK_Y, BLOCK_Z) & 0xFFFFFF, 0xFF0000u);
    }
    EXPECT_NE(std::string(match.chat.text[1]).find("good game"), std::string::npos) << match.chat.text[1];
    // Nothing went out and no connection exists.
    EXPECT_EQ(g_sent, 0);
    EXPECT_FALSE(network_host_open());
    EXPECT_FALSE(network_connected);
}

TEST_F(DemoGame, ASkipBackGivesTheWorldOfThatMoment) {
    char why[DEMO_PLAY_WHY_SIZE] = "";
    ASSERT_TRUE(main_play_demo(write(a_short_game()).c_str(), why, sizeof why)) << why;
    camera.mode = CAMERA_THIRD_PERSON;
    for (int frame = 0; frame < 300; frame++)
        main_demo_step(1.0 / 60.0);
    ASSERT_TRUE(solid(BLOCK_X, BLOCK_Y, BLOCK_Z));
    demo_playback& p = main_demo_playback();
    ASSERT_EQ(p.position, 4.0);
    // Through the screen's key, as a player skips: 10 s back is the start.
    demo_screen_attach(&p, main_demo_hooks(), demo_screen_events{});
    demo_screen_keyboard(DEMO_SCREEN_ACTION_BACK, WINDOW_PRESS, 0, 0);
    EXPECT_EQ(p.position, 0.0);
    for (int frame = 0; frame < 90; frame++)  // to 1.5 s: players made, nothing moved or built yet
        main_demo_step(1.0 / 60.0);
    EXPECT_FALSE(solid(BLOCK_X, BLOCK_Y, BLOCK_Z));
    EXPECT_NEAR(game.players[0].pos[0], 100.0f, 0.5f);
    EXPECT_EQ(std::string(match.chat.text[1]).find("good game"), std::string::npos);
    EXPECT_EQ(camera.mode, CAMERA_THIRD_PERSON);  // the viewer's camera survives the map's reload
    EXPECT_EQ(game.local_id, MAIN_DEMO_VIEWER_SLOT);
    EXPECT_EQ(g_sent, 0);
}

TEST_F(DemoGame, ARefusedFileChangesNothing) {
    std::vector<uint8_t> bytes = a_short_game();
    bytes[1] = 9;  // protocol 9
    char why[DEMO_PLAY_WHY_SIZE] = "";
    hud_set_current(&test_screens::serverlist);
    EXPECT_FALSE(main_play_demo(write(bytes).c_str(), why, sizeof why));
    EXPECT_NE(std::string(why).find("protocol version 9"), std::string::npos) << why;
    EXPECT_TRUE(hud_showing(hud_screen::SERVERLIST));
    EXPECT_TRUE(main_demo_playback().records.empty());
}

}  // namespace
