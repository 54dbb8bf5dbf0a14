// Recording demos: what goes into the file (the server's packets, the ones
// the server passes on about the recording player, the cached map, a game's
// opening), that it is on the disk before the recording ends, the text file
// beside it, the folder's limits, and a writer that cannot write. The writer
// is a thread of its own: these run under ThreadSanitizer too.
#include "network/demo_record.h"

#include "client_match.h"
#include "client_players.h"
#include "demo_files.h"
#include "network/map_transfer.h"
#include "platform/clock.h"
#include "protocol/demo_file.h"
#include "protocol/packets.h"
#include "sim/gamestate.h"
#include "test_files.h"
#include "test_platform.h"
#include "world/map.h"
#include "zlib_streams.h"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr time_t WALL = 1700000000;  // a fixed moment for the names
constexpr double T0 = 500.0;          // the recorder's clock at the connection

// WALL as the names show it: on the machine's own clock, whatever its time
// zone (2023-11-14_22-13-20 in UTC).
std::string local_stamp(time_t wall) {
    struct tm t;
    clock_local(wall, t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &t);  // as the recorder names them
    return text;
}

demo_read_back play(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    demo_read_back out = demo_read_all(bytes);
    EXPECT_EQ(out.refusal, demo_refusal::NONE) << path;
    return out;
}

std::string sidecar_of(const std::string& demo) {
    fs::path p(demo);
    p.replace_extension(".txt");
    return read_file(p);
}

uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

template <class T>
std::vector<uint8_t> encoded(const T& rec) {
    std::vector<uint8_t> out;
    packet_encode(rec, out);
    return out;
}

// A map start in the long form, with a CRC and a name.
std::vector<uint8_t> map_start(const char* name, uint32_t crc = 0) {
    PacketMapStart m;
    m.size = 10;
    m.has_crc = true;
    m.crc = crc;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    return encoded(m);
}

std::vector<uint8_t> state_data() {
    PacketStateData s;
    s.player_id = 2;
    return encoded(s);
}

struct Recording : ::testing::Test {
    fs::path old_dir, dir;
    demo_recorder rec;
    void SetUp() override {
        old_dir = fs::current_path();
        dir = test_make_temp_dir("tessarock-demo-record");
        fs::current_path(dir);
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    void TearDown() override {
        demo_record_shutdown(rec);
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    void start(double now = T0, time_t wall = WALL, const player_table* opening = nullptr,
               const gamestate_match* so_far = nullptr) {
        demo_record_start_info info;
        info.server = "vxw://127.0.0.1:32887";
        info.protocol = 4;
        info.opening = opening;
        info.match = so_far;
        ASSERT_TRUE(demo_record_start(rec, info, now, wall));
    }
    void receive(const std::vector<uint8_t>& p, double now) { demo_record_packet(rec, p.data(), p.size(), now); }
    void send(const std::vector<uint8_t>& p, double now) { demo_record_sent(rec, p.data(), p.size(), now); }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / DEMO_RECORD_FOLDER))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Recording, ServerPacketsAndWhatTheServerPassesOnAboutUsGoInInOrder) {
    start();
    receive({PACKET_ID_MAP_START, 1, 0, 0, 0}, T0 + 0.0);
    receive({PACKET_ID_MAP_CHUNK, 9, 9}, T0 + 0.25);
    receive(state_data(), T0 + 1.0);
    // What this client sends: passed on to the others (so recorded) or not.
    const std::vector<std::vector<uint8_t>> sent = {
        encoded(PacketInputData{2, 1}),                  // recorded
        encoded(PacketPositionData{1, 2, 3}),            // not: the world updates say where we are
        encoded(PacketHit{5, 0}),                        // not: a hit is the server's to judge
        encoded(PacketWeaponInput{2, 1}),                // recorded
        encoded(PacketSetTool{2, 1}),                    // recorded
        encoded(PacketSetColor{2, PacketColor{1, 2, 3}}),  // recorded
        encoded(PacketGrenade{}),                        // recorded
        encoded(PacketChatMessage{}),                    // not: the server sends it back to us
    };
    for (size_t i = 0; i < sent.size(); i++)
        send(sent[i], T0 + 2.0 + 0.1 * static_cast<double>(i));
    ASSERT_TRUE(demo_record_flush(rec));
    demo_record_stop(rec, T0 + 3.0);
    demo_record_wait(rec);

    const demo_read_back got = play(rec.path);
    EXPECT_EQ(got.header.protocol, 4);
    EXPECT_EQ(got.damage, demo_damage::NONE);
    EXPECT_EQ(got.ids(), (std::vector<uint8_t>{PACKET_ID_MAP_START, PACKET_ID_MAP_CHUNK, PACKET_ID_STATE_DATA,
                                               PACKET_ID_INPUT_DATA, PACKET_ID_WEAPON_INPUT, PACKET_ID_SET_TOOL,
                                               PACKET_ID_SET_COLOR, PACKET_ID_GRENADE}));
    ASSERT_EQ(got.times.size(), 8u);
    EXPECT_FLOAT_EQ(got.times[1], 0.25f);  // seconds since the connection
    EXPECT_FLOAT_EQ(got.times[3], 2.0f);
    EXPECT_EQ(got.packets[6], sent[5]);
    EXPECT_EQ(rec.path, std::string(DEMO_RECORD_FOLDER) + "/" + local_stamp(WALL) + ".demo");
}

TEST_F(Recording, TheFileHoldsEachFrameBeforeTheRecordingEnds) {
    start();
    receive(state_data(), T0 + 0.5);
    ASSERT_TRUE(demo_record_flush(rec));
    demo_record_wait(rec);
    // A client killed now leaves this much: header and the one whole record.
    demo_read_back got = play(rec.path);
    EXPECT_EQ(got.packets.size(), 1u);
    EXPECT_EQ(got.damage, demo_damage::NONE);
    const std::string note = sidecar_of(rec.path);
    EXPECT_NE(note.find("server = vxw://127.0.0.1:32887\n"), std::string::npos) << note;
    EXPECT_NE(note.find("protocol = 4\n"), std::string::npos) << note;
    EXPECT_EQ(note.find("world_crc32"), std::string::npos) << "only once the recording ends";

    for (int frame = 0; frame < 3; frame++) {
        receive({PACKET_ID_WORLD_UPDATE}, T0 + 1.0 + frame);
        ASSERT_TRUE(demo_record_flush(rec));
    }
    demo_record_wait(rec);
    EXPECT_EQ(play(rec.path).packets.size(), 4u);
}

TEST_F(Recording, TheEndWritesTheWorldsCrcAndTheLength) {
    start();
    receive(map_start("hills"), T0);
    receive(state_data(), T0 + 1.0);
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_set(&map_store, 100, 100, 20, 0x123456);  // the world as it ends, not as it began
    }
    std::vector<uint8_t> vxl;
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        map_encode(&map_store, &vxl);
    }
    demo_record_stop(rec, T0 + 12.5);
    demo_record_wait(rec);
    const std::string note = sidecar_of(rec.path);
    char crc[32];
    std::snprintf(crc, sizeof crc, "world_crc32 = %08X\n", crc_of(vxl));
    EXPECT_NE(note.find(crc), std::string::npos) << note;
    EXPECT_NE(note.find("length = 12.500\n"), std::string::npos) << note;
    EXPECT_NE(note.find("map = hills\n"), std::string::npos) << note;
}

// The text file's values come from outside (the address as typed, the map's
// name as the server gives it): a line break in one stays inside its line,
// so no value can add a world_crc32 (or any other key) of its own.
TEST_F(Recording, TextsFromTheServerCannotAddLinesToTheTextFile) {
    demo_record_start_info info;
    info.server = "vxw://127.0.0.1:32887\nworld_crc32 = 00000001";
    ASSERT_TRUE(demo_record_start(rec, info, T0, WALL));
    receive(map_start("hills\r\nworld_crc32 = 00000002\x1b[2J"), T0);
    receive(state_data(), T0 + 1.0);
    demo_record_stop(rec, T0 + 2.0);
    demo_record_wait(rec);
    const std::string note = sidecar_of(rec.path);
    EXPECT_NE(note.find("server = vxw://127.0.0.1:32887\\nworld_crc32 = 00000001\n"), std::string::npos) << note;
    EXPECT_NE(note.find("map = hills\\r\\nworld_crc32 = 00000002\\x1b[2J\n"), std::string::npos) << note;
    std::vector<std::string> keys;
    std::istringstream lines(note);
    for (std::string line; std::getline(lines, line);)
        keys.push_back(line.substr(0, line.find(" = ")));
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "protocol", "started", "map", "length", "world_crc32"}))
        << note;
}

TEST_F(Recording, ARecordingWithoutAGameLeavesNothing) {
    start();
    receive({PACKET_ID_CHAT_MESSAGE, 255, 2, 'f', 'u', 'l', 'l', 0}, T0 + 0.1);  // refused before the map
    demo_record_stop(rec, T0 + 0.2);
    demo_record_wait(rec);
    EXPECT_TRUE(files().empty()) << testing::PrintToString(files());
}

TEST_F(Recording, TwoRecordingsInOneSecondKeepTheirOwnFiles) {
    for (int i = 0; i < 2; i++) {
        start(T0 + i);
        receive(state_data(), T0 + i);
        demo_record_stop(rec, T0 + i + 0.5);
        demo_record_wait(rec);
    }
    const std::string stamp = local_stamp(WALL);
    EXPECT_EQ(files(), (std::vector<std::string>{stamp + ".demo", stamp + ".txt", stamp + "_2.demo", stamp + "_2.txt"}));
}

TEST_F(Recording, TheCachedMapGoesInWhereTheServerSendsNone) {
    // The client has the map in its cache: it says so, and the server sends no chunks.
    std::vector<uint8_t> cached;
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_set(&map_store, 7, 7, 30, 0x00FF00);
        map_encode(&map_store, &cached);
    }
    map_transfer.crc = crc_of(cached);
    char cache_name[MAP_TRANSFER_CACHE_NAME_SIZE];
    map_transfer_cache_name(map_transfer.crc, cache_name);
    fs::create_directories("cache");
    std::ofstream(cache_name, std::ios::binary).write(reinterpret_cast<const char*>(cached.data()),
                                                      static_cast<std::streamsize>(cached.size()));
    start();
    receive(map_start("", map_transfer.crc), T0 + 0.1);
    send({PACKET_ID_MAP_CACHED, 1}, T0 + 0.2);
    receive({PACKET_ID_MAP_CHUNK, 1, 2, 3}, T0 + 0.3);  // a server that sends them anyway: not written twice
    receive(state_data(), T0 + 0.4);
    demo_record_stop(rec, T0 + 1.0);
    demo_record_wait(rec);

    const demo_read_back got = play(rec.path);
    ASSERT_GE(got.packets.size(), 3u);
    EXPECT_EQ(got.packets.front()[0], PACKET_ID_MAP_START);
    EXPECT_EQ(got.packets.back()[0], PACKET_ID_STATE_DATA);
    std::vector<uint8_t> stream;
    for (size_t i = 1; i + 1 < got.packets.size(); i++) {
        ASSERT_EQ(got.packets[i][0], PACKET_ID_MAP_CHUNK) << i;
        EXPECT_FLOAT_EQ(got.times[i], 0.2f);
        stream.insert(stream.end(), got.packets[i].begin() + 1, got.packets[i].end());
    }
    std::vector<uint8_t> inflated;
    ASSERT_EQ(map_transfer_inflate(stream, inflated), map_transfer_result::OK);
    EXPECT_EQ(inflated, cached);
}

TEST_F(Recording, AMapChunkLongerThanARecordIsSplitAndNothingIsLost) {
    start();
    std::vector<uint8_t> chunk(1 + 70000);
    chunk[0] = PACKET_ID_MAP_CHUNK;
    for (size_t i = 1; i < chunk.size(); i++)
        chunk[i] = static_cast<uint8_t>(i * 7);
    receive(chunk, T0 + 0.5);
    receive(state_data(), T0 + 0.6);
    demo_record_stop(rec, T0 + 1.0);
    demo_record_wait(rec);
    const demo_read_back got = play(rec.path);
    ASSERT_EQ(got.ids(), (std::vector<uint8_t>{PACKET_ID_MAP_CHUNK, PACKET_ID_MAP_CHUNK, PACKET_ID_STATE_DATA}));
    std::vector<uint8_t> joined{PACKET_ID_MAP_CHUNK};
    for (int i = 0; i < 2; i++)
        joined.insert(joined.end(), got.packets[i].begin() + 1, got.packets[i].end());
    EXPECT_EQ(joined, chunk);
}

TEST_F(Recording, AGameUnderWayOpensWithTheGameSoFar) {
    player_table table;
    table.local_id = 4;
    Player& p = table.players[4];
    std::snprintf(p.name, sizeof p.name, "me");
    p.connected = 1;
    p.team = 1;
    p.weapon = 2;
    p.held_tool = 1;
    p.score = 7;
    p.color[0] = 10, p.color[1] = 20, p.color[2] = 30;
    table.players[9].connected = 1;
    std::snprintf(table.players[9].name, sizeof table.players[9].name, "other");
    std::snprintf(map_transfer.name, sizeof map_transfer.name, "valley");
    gamestate_match game_so_far{};
    game_so_far.state.mode = PACKET_MODE_TC;
    game_so_far.state.tc.count = 3;
    start(T0, WALL, &table, &game_so_far);
    receive({PACKET_ID_WORLD_UPDATE}, T0 + 2.0);
    demo_record_stop(rec, T0 + 3.0);
    demo_record_wait(rec);

    const demo_read_back got = play(rec.path);
    // Map start, the map's chunks, the state, both players, then what came after.
    ASSERT_GE(got.packets.size(), 6u);
    EXPECT_EQ(got.packets.front()[0], PACKET_ID_MAP_START);
    const size_t n = got.packets.size();
    EXPECT_EQ(got.packets[n - 4][0], PACKET_ID_STATE_DATA);
    PacketStateData state;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(got.packets[n - 4]).subspan(1), state));
    EXPECT_EQ(state.player_id, 4);
    EXPECT_EQ(state.mode, PACKET_MODE_TC);
    EXPECT_EQ(state.tc.count, 3);
    PacketExistingPlayer me;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(got.packets[n - 3]).subspan(1), me));
    EXPECT_EQ(me.player_id, 4);
    EXPECT_STREQ(me.name, "me");
    EXPECT_EQ(me.team, 1);
    EXPECT_EQ(me.weapon, 2);
    EXPECT_EQ(me.tool, 1);
    EXPECT_EQ(me.kills, 7u);
    EXPECT_EQ(me.color.red, 10);
    EXPECT_EQ(me.color.blue, 30);
    EXPECT_EQ(got.packets[n - 2][1], 9);  // the other player
    EXPECT_EQ(got.packets[n - 1][0], PACKET_ID_WORLD_UPDATE);
    EXPECT_FLOAT_EQ(got.times[n - 1], 2.0f);
    for (size_t i = 0; i + 1 < n; i++)
        EXPECT_EQ(got.times[i], 0.0f) << i;
    // The map in the file is the world of the moment.
    std::vector<uint8_t> stream;
    for (size_t i = 1; i < n - 4; i++)
        stream.insert(stream.end(), got.packets[i].begin() + 1, got.packets[i].end());
    std::vector<uint8_t> inflated, world;
    ASSERT_EQ(map_transfer_inflate(stream, inflated), map_transfer_result::OK);
    map_encode(&map_store, &world);
    EXPECT_EQ(inflated, world);
}

TEST_F(Recording, AWriterThatCannotWriteStopsTheRecordingAndSaysWhy) {
    std::ofstream(DEMO_RECORD_FOLDER) << "a file where the folder would be";
    start();
    demo_record_wait(rec);  // the writer has failed to create the file
    receive(state_data(), T0 + 0.5);
    std::string problem;
    EXPECT_FALSE(demo_record_flush(rec, &problem));
    EXPECT_NE(problem.find("cannot be created"), std::string::npos) << problem;
    EXPECT_FALSE(rec.active);
    // A new recording starts clean once the disk is writable again.
    fs::remove(DEMO_RECORD_FOLDER);
    start(T0 + 10);
    receive(state_data(), T0 + 10.5);
    EXPECT_TRUE(demo_record_flush(rec));
    demo_record_wait(rec);
    EXPECT_TRUE(demo_record_flush(rec));
}

// A recording stopped by its writer takes no more work: the cached-map answer
// that follows neither queues the map for the closed file nor marks the
// server's chunks to be skipped.
TEST_F(Recording, TheCachedMapAnswerAfterAFailedWriteStartsNothing) {
    std::ofstream(DEMO_RECORD_FOLDER) << "a file where the folder would be";
    start();
    demo_record_wait(rec);  // the writer has failed to create the file; only a flush tells
    ASSERT_TRUE(rec.active);
    send({PACKET_ID_MAP_CACHED, 1}, T0 + 0.2);
    EXPECT_FALSE(rec.active);
    EXPECT_FALSE(rec.cache_fill) << "the server's chunks of a later recording would be left out";
}

// ---- the folder's limits -----------------------------------------------------------------------

TEST(DemoFolder, OnlyOurOwnNamesCount) {
    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {"2024-05-01_12-00-00.demo", true},      {"2024-05-01_12-00-00_2.demo", true},
        {"2024-05-01_12-00-00_17.demo", true},   {"2024-05-01_12-00-00.txt", false},
        {"2024-05-01_12-00-00_.demo", false},    {"2024-05-01_12-00.demo", false},
        {"match.demo", false},                   {"x2024-05-01_12-00-00.demo", false},
        {"2024-05-01_12-00-00.demo.bak", false}, {"2024-05-01-12-00-00.demo", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo_record_is_own_name(c.name), c.own) << c.name;
}

TEST(DemoFolder, TheOldestOfOurOwnGoFirstAndNothingElseIsTouched) {
    const fs::path dir = test_make_temp_dir("tessarock-demo-folder");
    auto put = [&](const std::string& name, size_t bytes) {
        std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
    };
    const size_t MB = size_t(1) << 20;
    const size_t demo = MB / 2 - 100;  // two of them and a text file stay below a megabyte
    put("2024-01-03_10-00-00.demo", demo);
    put("2024-01-03_10-00-00.txt", 10);
    put("2024-01-01_10-00-00.demo", demo);  // the oldest
    put("2024-01-01_10-00-00.txt", 10);
    put("2024-01-02_10-00-00.demo", demo);
    put("2024-01-02_10-00-00_2.demo", demo);
    put("a friend's match.demo", 5 * MB);  // not ours: never counted, never removed
    put("notes.txt", 10);
    struct Step {
        int keep_files, keep_mb, room;
        std::vector<std::string> left;  // our demos afterwards
    };
    const Step steps[] = {
        {0, 0, 1, {"2024-01-01_10-00-00.demo", "2024-01-02_10-00-00.demo", "2024-01-02_10-00-00_2.demo",
                   "2024-01-03_10-00-00.demo"}},  // no limits
        // at most four, and room for one more
        {4, 0, 1, {"2024-01-02_10-00-00.demo", "2024-01-02_10-00-00_2.demo", "2024-01-03_10-00-00.demo"}},
        {0, 1, 0, {"2024-01-02_10-00-00_2.demo", "2024-01-03_10-00-00.demo"}},  // 1.5 MB > 1: the oldest goes
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keep_files * 100 + s.keep_mb);
        demo_record_rotate(dir.string(), s.keep_files, s.keep_mb, s.room, "");
        std::vector<std::string> demos;
        for (const auto& e : fs::directory_iterator(dir))
            if (demo_record_is_own_name(e.path().filename().string()))
                demos.push_back(e.path().filename().string());
        std::sort(demos.begin(), demos.end());
        EXPECT_EQ(demos, s.left);
    }
    EXPECT_FALSE(fs::exists(dir / "2024-01-01_10-00-00.txt")) << "a removed demo takes its text file along";
    EXPECT_TRUE(fs::exists(dir / "2024-01-03_10-00-00.txt"));
    EXPECT_TRUE(fs::exists(dir / "a friend's match.demo"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    // The demo being written stays whatever the limit.
    demo_record_rotate(dir.string(), 1, 0, 0, (dir / "2024-01-02_10-00-00_2.demo").string());
    EXPECT_TRUE(fs::exists(dir / "2024-01-02_10-00-00_2.demo"));
    EXPECT_FALSE(fs::exists(dir / "2024-01-03_10-00-00.demo"));
    fs::remove_all(dir);
}

}  // namespace
