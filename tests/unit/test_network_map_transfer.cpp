// Map transfer without sockets: the map-start, chunk and state-data handlers
// fed their packets through the dispatcher, the cache file names and the
// cache hit, the capped inflate with its geometric growth, and hostile
// streams (bad Adler-32, packets out of order, a stream that inflates past
// what any valid map can take).
#include "app/main.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "view/camera.h"
#include "view/chunk.h"
#include "core/log.h"
#include "world/map.h"
#include "sim/gamestate.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "protocol/packets.h"
#include "world/player.h"

#include "zlib_streams.h"

#include <gtest/gtest.h>

#include "test_platform.h"
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Packets sent through the hook land here, one entry each. Tests compare the whole list, so a
// missing, extra or altered answer fails, and SetUp empties it between tests.
std::vector<std::vector<uint8_t>> sent;
// Copies the bytes, so an entry stays valid after the sender's buffer is gone.
void capture(const uint8_t* bytes, size_t length) { sent.emplace_back(bytes, bytes + length); }

// A recognisable map: the flat floor plus a short tower whose colour names the map.
std::vector<uint8_t> tower_vxl(uint32_t color) {
    voxel_map m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    // Three voxels in one column are enough: two maps built with different colours encode to
    // different bytes, which is how the tests tell which map is loaded.
    for (int z = 60; z < 63; z++)
        map_set(&m, 100, 200, z, color);
    std::vector<uint8_t> vxl;
    map_encode(&m, &vxl);
    return vxl;
}

// Encodes the live map again, so it can be compared byte for byte with what tower_vxl returned. It
// takes map_lock shared for the whole encode, so a caller must not already hold that lock.
std::vector<uint8_t> store_bytes() {
    std::shared_lock<std::shared_mutex> read(map_lock);
    std::vector<uint8_t> vxl;
    map_encode(&map_store, &vxl);
    return vxl;
}

// For payloads written by hand: the id byte goes in front, as network_dispatch expects. The tests
// check state straight after the call, so they rely on the handler having run before it returns.
void dispatch(uint8_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> packet = {id};
    packet.insert(packet.end(), payload.begin(), payload.end());
    network_dispatch(packet.data(), packet.size());
}

// With the defaults this builds the short form, without a CRC; with_crc gives the long form, which
// asks for an answer. snprintf cuts a name that is too long for the field and still terminates it.
void send_map_start(uint32_t size, bool with_crc = false, uint32_t crc = 0, const char* name = "") {
    PacketMapStart p;
    p.size = size;
    p.has_crc = with_crc;
    p.crc = crc;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::vector<uint8_t> out;
    packet_encode(p, out);
    network_dispatch(out.data(), out.size());
}

// Cuts the stream into pieces in order, the last one shorter: 20000 bytes go out as 8192, 8192 and
// 3616. An empty stream sends nothing. The piece size must be above zero, or the loop would not
// advance.
void send_chunks(const std::vector<uint8_t>& stream, size_t piece = 8192) {
    for (size_t at = 0; at < stream.size(); at += piece) {
        size_t n = std::min(piece, stream.size() - at);
        dispatch(PACKET_ID_MAP_CHUNK, std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n));
    }
}

// This packet ends a download: its handler inflates and loads what the chunks gathered. The first
// team's name is a parameter so that a test can see whether the game state in the same packet was
// applied as well.
void send_state_data(const char* team0 = "Blue") {
    PacketStateData p;
    p.player_id = 5;
    p.mode = PACKET_MODE_CTF;
    std::snprintf(p.team_name[0], sizeof p.team_name[0], "%s", team0);
    std::snprintf(p.team_name[1], sizeof p.team_name[1], "Green");
    std::vector<uint8_t> out;
    packet_encode(p, out);
    network_dispatch(out.data(), out.size());
}

// Throws away queued jobs until a take finds the queue empty; it does not wait for more. Tests
// call it so that a later channel_size counts only the jobs queued since.
void drain_rebuild_jobs() {
    chunk_job job;
    while (channel_try_take(chunk_queue, job)) {
    }
}

// Each test runs in a fresh directory of its own (the cache is relative to it)
// with a connected client whose sends are caught.
struct MapTransferTest : ::testing::Test {
    std::filesystem::path old_dir, dir;
    // The map in the store when a test starts. A refused or ignored transfer must leave exactly
    // these bytes behind.
    std::vector<uint8_t> previous = tower_vxl(0x00AA0000);

    void SetUp() override {
        old_dir = std::filesystem::current_path();
        const std::string tmpl = test_make_temp_dir("tessarock-map-transfer");
        ASSERT_FALSE(tmpl.empty());
        dir = tmpl;
        std::filesystem::current_path(dir);
        std::filesystem::create_directory("cache");
        channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);  // as start-up creates it; no workers take from it
        main_wire_packets();
        network_send_hook = capture;
        // The map-start handler answers only while connected, so without this the checks on sent
        // would find nothing.
        network_connected = true;
        sent.clear();
        // The transfer state and the map are globals shared by all tests, so leftovers are cleared
        // before the known map goes in. The drain comes last because swapping in a map can queue
        // rebuild jobs.
        map_transfer_clear();
        map_transfer_swap(previous.data(), previous.size());
        drain_rebuild_jobs();
    }
    void TearDown() override {
        network_send_hook = nullptr;
        network_connected = false;
        // Step out of the temporary directory before deleting it, since it is the working
        // directory of the process until then.
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
        drain_rebuild_jobs();
    }
};

// ---- pieces ----------------------------------------------------------------------------------

TEST(MapTransferCache, FileNameFromTheCrcBytesInWireOrder) {
    // The low byte comes first: 0x12345678 is written as 78 56 34 12. The other rows pin down
    // upper-case digits and kept zeros, as 0x0000000A must give 0A000000 and not a shorter name.
    const struct {
        uint32_t crc;
        const char* name;
    } cases[] = {
        {0x12345678, "cache/78563412.vxl"},
        {0x00000000, "cache/00000000.vxl"},
        {0xDEADBEEF, "cache/EFBEADDE.vxl"},
        {0x0000000A, "cache/0A000000.vxl"},
    };
    for (const auto& c : cases) {
        char name[MAP_TRANSFER_CACHE_NAME_SIZE];
        map_transfer_cache_name(c.crc, name);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(MapTransferInflate, DownloadCapFitsAnyEncodersLargestMap) {
    // Derived from the largest map, not a guess: every encoder's worst case for
    // a map at the inflate cap fits, and the cap is not much more than that.
    for (int level : {1, 6, 12}) {
        // The bound is asked for at several levels because it may depend on the compressor it is
        // given.
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        ASSERT_NE(c, nullptr);
        EXPECT_GE(MAP_TRANSFER_DOWNLOAD_MAX, libdeflate_zlib_compress_bound(c, MAP_TRANSFER_OUTPUT_MAX)) << level;
        libdeflate_free_compressor(c);
    }
    // Rounds up: a deflate stored block holds at most 65535 bytes, so 65535 bytes need one block
    // and 65536 need two. Each block costs 5 bytes of header, and zlib adds 2 bytes in front and a
    // 4-byte Adler-32 behind, hence the 6.
    const size_t stored_blocks = (MAP_TRANSFER_OUTPUT_MAX + 65534) / 65535;
    EXPECT_GE(MAP_TRANSFER_DOWNLOAD_MAX, MAP_TRANSFER_OUTPUT_MAX + 5 * stored_blocks + 6);
    EXPECT_LT(MAP_TRANSFER_DOWNLOAD_MAX, MAP_TRANSFER_OUTPUT_MAX + MAP_TRANSFER_OUTPUT_MAX / 500);
}

TEST(MapTransferInflate, StreamsOfEveryShapeInflateWhole) {
    std::vector<uint8_t> noise(5u << 20);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> map = tower_vxl(0x00102030);  // just over 2 MiB that compress a thousandfold
    std::vector<uint8_t> zeros(9u << 20, 0);
    // The shapes pull the output buffer's growth both ways: noise inflates to about the size of
    // its input, while zeros inflate to many times theirs and force the buffer to grow.
    const struct {
        const char* what;
        const std::vector<uint8_t>* raw;
    } cases[] = {
        {"5 MiB that do not compress", &noise},
        {"a flat map", &map},
        {"9 MiB of zeros", &zeros},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        map_transfer_vxl out;
        ASSERT_EQ(map_transfer_inflate(zlib_of(*c.raw), out), map_transfer_result::OK);
        // Must stop the test on a mismatch: std::equal below reads as many bytes from out as the
        // raw data has, and would run past a shorter output.
        ASSERT_EQ(out.size(), c.raw->size());
        EXPECT_TRUE(std::equal(c.raw->begin(), c.raw->end(), out.data()));
    }
}

TEST(MapTransferInflate, BadStreamsAndTheLimit) {
    std::vector<uint8_t> raw = tower_vxl(0x00123456);
    std::vector<uint8_t> good = zlib_of(raw);
    std::vector<uint8_t> bad_adler = good;
    // The last byte belongs to the Adler-32 trailer, so the compressed data itself is still whole
    // and only the checksum disagrees.
    bad_adler.back() ^= 1;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // The low four bits of the first zlib byte name the method and must be 8 for deflate; 0x5A has
    // 10 there, so the header is already wrong.
    std::vector<uint8_t> garbage(1000, 0x5A);
    // The last two rows fix the edge of the limit: an output of exactly limit bytes passes, and
    // one byte more than the limit is TOO_LARGE rather than BAD_DATA.
    const struct {
        const char* what;
        const std::vector<uint8_t>* stream;
        size_t limit;
        map_transfer_result result;
    } cases[] = {
        {"good", &good, MAP_TRANSFER_OUTPUT_MAX, map_transfer_result::OK},
        {"bad Adler-32", &bad_adler, MAP_TRANSFER_OUTPUT_MAX, map_transfer_result::BAD_DATA},
        {"cut in half", &cut, MAP_TRANSFER_OUTPUT_MAX, map_transfer_result::BAD_DATA},
        {"not zlib", &garbage, MAP_TRANSFER_OUTPUT_MAX, map_transfer_result::BAD_DATA},
        {"past the limit", &good, raw.size() - 1, map_transfer_result::TOO_LARGE},
        {"exactly the limit", &good, raw.size(), map_transfer_result::OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with old content on purpose: success must replace it, not append to it, and
        // failure must leave the vector empty, not stale or half filled.
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_EQ(map_transfer_inflate(*c.stream, out, c.limit), c.result);
        if (c.result == map_transfer_result::OK) {
            EXPECT_EQ(out, raw);
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(map_transfer_inflate({}, out), map_transfer_result::BAD_DATA);
}

// ---- the handlers ----------------------------------------------------------------------------

TEST_F(MapTransferTest, DownloadReplacesTheMap) {
    std::vector<uint8_t> next = tower_vxl(0x0000BB00);
    std::vector<uint8_t> stream = zlib_of(next);
    // Dirties the player, camera, login flag and message first, so that the checks below see a
    // real reset and not values that were already there.
    game.players[7].connected = 1;
    game.players[7].alive = 1;
    game.players[7].score = 12;
    game.players[7].held_tool = TOOL_SPADE;
    camera.mode = CAMERA_FIRST_PERSON;
    network_logged_in = true;
    network_message_show("Wrong protocol", 0xFF, 10.0f, 0.0f);

    send_map_start(static_cast<uint32_t>(stream.size()));
    EXPECT_TRUE(sent.empty());  // the short form never answers
    EXPECT_TRUE(map_transfer.loading);
    EXPECT_EQ(map_transfer.announced, stream.size());
    EXPECT_FALSE(network_logged_in);
    EXPECT_EQ(camera.mode, CAMERA_OVERVIEW);
    EXPECT_EQ(game.players[7].connected, 0);
    EXPECT_EQ(game.players[7].alive, 0);
    EXPECT_EQ(game.players[7].score, 0);
    // The reset puts defaults in place and not just zeros: the spade set above becomes the gun,
    // and the colour becomes 111.
    EXPECT_EQ(game.players[7].held_tool, TOOL_GUN);
    EXPECT_EQ(game.players[7].color[0], 111);

    send_chunks(stream);
    EXPECT_EQ(map_transfer.received, stream.size());
    EXPECT_EQ(store_bytes(), previous);  // nothing changes before the state data
    // Only now is the gathered stream inflated and swapped in, the message taken down and the
    // download buffer emptied.
    send_state_data("Reds");
    EXPECT_FALSE(map_transfer.loading);
    EXPECT_FALSE(network_message_visible(1.0f));
    EXPECT_STREQ(match.teams[0].name, "Reds");
    EXPECT_EQ(store_bytes(), next);
    EXPECT_EQ(channel_size(chunk_queue), static_cast<unsigned>(CHUNK_COUNT));  // the whole map queued for meshing
    EXPECT_TRUE(map_transfer.download.empty());
}

TEST_F(MapTransferTest, CachedMapIsUsedAndTheStreamIgnored) {
    std::vector<uint8_t> cached = tower_vxl(0x000000CC);
    // The name is the CRC sent below, 0x12345678, low byte first. The file holds the plain encoded
    // map, not a zlib stream.
    FILE* f = std::fopen("cache/78563412.vxl", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(cached.data(), 1, cached.size(), f);
    std::fclose(f);

    send_map_start(1234, true, 0x12345678, "hill");
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{PACKET_ID_MAP_CACHED, 1}}));
    EXPECT_TRUE(map_transfer.from_cache);
    EXPECT_EQ(store_bytes(), cached);  // shown at once
    EXPECT_EQ(channel_size(chunk_queue), static_cast<unsigned>(CHUNK_COUNT));
    // Empties the queue after the cached map was meshed, so the zero further down proves that the
    // state data does not queue the map a second time.
    drain_rebuild_jobs();

    send_chunks(std::vector<uint8_t>(5000, 0x77));  // a server that sends anyway
    // Bytes are still counted in received when the map came from the cache, though they do not
    // affect the map.
    EXPECT_EQ(map_transfer.received, 5000u);
    send_state_data();
    EXPECT_EQ(store_bytes(), cached);
    EXPECT_EQ(channel_size(chunk_queue), 0u);
    EXPECT_FALSE(map_transfer.loading);
}

TEST_F(MapTransferTest, UncachedLongFormAnswersZeroAndCutsTheName) {
    std::string name(100, 'n');
    send_map_start(10, true, 0xCAFEF00D, name.c_str());
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{PACKET_ID_MAP_CACHED, 0}}));
    EXPECT_FALSE(map_transfer.from_cache);
    // Of the 100 characters 63 remain.
    EXPECT_EQ(std::string(map_transfer.name), name.substr(0, 63));
    EXPECT_EQ(store_bytes(), previous);

    // A directory under the cache name is not a cached map.
    sent.clear();
    // 0xCAFEF00D with its low byte first. On Linux a directory can be opened for reading and fails
    // only at the read, so a successful open alone must not count as a cache hit.
    std::filesystem::create_directory("cache/0DF0FECA.vxl");
    send_map_start(10, true, 0xCAFEF00D, "dir");
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{PACKET_ID_MAP_CACHED, 0}}));

    // Not connected: no answer.
    sent.clear();
    network_connected = false;
    send_map_start(10, true, 0x1, "quiet");
    EXPECT_TRUE(sent.empty());
}

TEST_F(MapTransferTest, BadAdlerKeepsThePreviousMap) {
    std::vector<uint8_t> stream = zlib_of(tower_vxl(0x00DD0000));
    // Damages only the checksum at the end of the stream, so the fault shows up when the whole map
    // has been inflated, and the live map must still be untouched then.
    stream.back() ^= 0x80;
    send_map_start(static_cast<uint32_t>(stream.size()));
    send_chunks(stream);
    send_state_data();
    EXPECT_EQ(store_bytes(), previous);
    EXPECT_EQ(channel_size(chunk_queue), 0u);
    // A refused map ends the loading state too; otherwise the client would stay on the loading
    // screen.
    EXPECT_FALSE(map_transfer.loading);
}

TEST_F(MapTransferTest, PacketsWithoutAMapStartDoNoHarm) {
    // A valid stream, so it is the lack of a map start that gets the chunks dropped, not their
    // content.
    send_chunks(zlib_of(tower_vxl(0x00EE0000)));
    EXPECT_EQ(map_transfer.received, 0u);
    EXPECT_TRUE(map_transfer.download.empty());
    send_state_data("Lonely");
    EXPECT_STREQ(match.teams[0].name, "Lonely");  // the game state still applies
    EXPECT_EQ(store_bytes(), previous);

    // A second state data after a finished download does not load again.
    std::vector<uint8_t> next = tower_vxl(0x0000FF00);
    // Announces 1 byte and then sends far more: the announced size does not limit what is
    // accepted.
    send_map_start(1);
    send_chunks(zlib_of(next));
    send_state_data();
    // Without this the jobs of the first load would hide whether the second state data queued any.
    drain_rebuild_jobs();
    send_state_data();
    EXPECT_EQ(store_bytes(), next);
    EXPECT_EQ(channel_size(chunk_queue), 0u);
}

TEST_F(MapTransferTest, ChunksAppendWithoutMovingTheBuffer) {
    std::vector<uint8_t> big(3u << 20);
    // A pattern that changes from byte to byte, so lost or shifted data shows up in the
    // comparison.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<uint8_t>(i * 7);
    send_map_start(static_cast<uint32_t>(big.size()));
    // The whole cap is reserved at the start: growing never copies, so a
    // download never holds two copies of itself.
    const uint8_t* block = map_transfer.download.data();
    EXPECT_GE(map_transfer.download.capacity(), MAP_TRANSFER_DOWNLOAD_MAX);
    dispatch(PACKET_ID_MAP_CHUNK, big);
    // A small chunk after the 3 MiB one shows that appending starts where the last chunk ended:
    // 3145728 + 3 bytes, at the same address.
    dispatch(PACKET_ID_MAP_CHUNK, {1, 2, 3});
    EXPECT_EQ(map_transfer.download.data(), block);
    ASSERT_EQ(map_transfer.download.size(), big.size() + 3);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), map_transfer.download.begin()));
    EXPECT_EQ(map_transfer.received, big.size() + 3);
}

TEST_F(MapTransferTest, NewMapStartDuringADownloadStartsOver) {
    std::vector<uint8_t> next = tower_vxl(0x00001100);
    std::vector<uint8_t> stream = zlib_of(next);
    send_map_start(99);
    // If these bytes survived the second map start they would stand in front of the new stream,
    // and it would no longer inflate.
    send_chunks(std::vector<uint8_t>(300, 0x11));  // half of an abandoned map
    send_map_start(static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(map_transfer.received, 0u);
    send_chunks(stream);
    send_state_data();
    EXPECT_EQ(store_bytes(), next);
}

TEST_F(MapTransferTest, StateDataShortOfItsModeStillEndsTheDownload) {
    const struct {
        uint8_t mode;
        size_t length;  // payload bytes kept (the mode needs 83 or 240)
    } cases[] = {{PACKET_MODE_TC, 100}, {PACKET_MODE_CTF, 50}, {PACKET_MODE_CTF, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " cut to " + std::to_string(c.length));
        // The length is mixed into the colour so that each pass has its own map; with one colour,
        // the map left by the pass before would satisfy the check even if nothing loaded.
        std::vector<uint8_t> next = tower_vxl(0x00330000 + c.length);
        std::vector<uint8_t> stream = zlib_of(next);
        send_map_start(static_cast<uint32_t>(stream.size()));
        send_chunks(stream);
        PacketStateData p;
        p.player_id = 9;
        p.mode = c.mode;
        std::snprintf(p.team_name[0], sizeof p.team_name[0], "Short");
        // Set to a value other than zero so that the later check for 0 shows the cut-off mode part
        // was not taken over.
        p.tc.count = 5;
        std::vector<uint8_t> out;
        packet_encode(p, out);
        // The 1 is the packet id, which packet_encode writes first and which the payload lengths
        // in the table leave out.
        out.resize(1 + c.length);
        log_set_limits(log_limits{});
        testing::internal::CaptureStderr();
        network_dispatch(out.data(), out.size());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("WARN"), std::string::npos) << log;
        EXPECT_NE(log.find("State data too short for its game mode"), std::string::npos) << log;
        // The common part applies, the map loads, and there is nothing to place yet.
        EXPECT_FALSE(map_transfer.loading);
        EXPECT_EQ(store_bytes(), next);
        EXPECT_STREQ(match.teams[0].name, "Short");
        EXPECT_EQ(game.local_id, 9);
        EXPECT_EQ(match.state.mode, c.mode);
        EXPECT_EQ(match.state.tc.count, 0);
        EXPECT_EQ(match.state.ctf_known, 0);
        drain_rebuild_jobs();
    }
    // The server names a base later: that one becomes known.
    PacketMoveObject move;
    // Object 3 sets bit 3 of ctf_known, value 8, and its position goes to ctf.base[1]. This needs
    // the CTF mode that the last row of the table left behind, so a TC row must not be moved to
    // the end.
    move.object_id = 3;
    move.x = 400;
    std::vector<uint8_t> out;
    packet_encode(move, out);
    network_dispatch(out.data(), out.size());
    EXPECT_EQ(match.state.ctf_known, 1 << 3);
    EXPECT_FLOAT_EQ(match.state.ctf.base[1][0], 400);
}

// A stream that inflates to more than the largest valid map: the output stops
// at the cap and the previous map stays (zlib_of_zeros: tests/support).
TEST(MapTransferInflate, HandWrittenZeroStreamIsValid) {
    std::vector<uint8_t> out;
    // Proves the hand-made stream well formed, so that the refusal in the next test can only come
    // from its size.
    ASSERT_EQ(map_transfer_inflate(zlib_of_zeros(3000000), out), map_transfer_result::OK);
    EXPECT_EQ(out, std::vector<uint8_t>(3000000, 0));
}

TEST_F(MapTransferTest, StreamPastTheLargestMapIsRefused) {
    // One byte more than the cap, the smallest output that must be refused.
    std::vector<uint8_t> bomb = zlib_of_zeros(MAP_TRANSFER_OUTPUT_MAX + 1);
    // The compressed stream is under a hundredth of the output cap, so the download cap cannot be
    // what stops it.
    EXPECT_LT(bomb.size(), MAP_TRANSFER_OUTPUT_MAX / 100);
    send_map_start(static_cast<uint32_t>(bomb.size()));
    send_chunks(bomb, 65536);
    // Capturing starts just before the state data because the inflate happens there. The message
    // looked for below tells this refusal from one for a damaged stream.
    testing::internal::CaptureStderr();
    send_state_data();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Map inflates past"), std::string::npos);
    EXPECT_EQ(store_bytes(), previous);
    EXPECT_EQ(channel_size(chunk_queue), 0u);
}

}  // namespace
