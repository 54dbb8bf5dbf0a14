// The network module without sockets: address parsing, disconnect reasons and
// the override, dispatch and its length checks, the traffic history, the state
// sender's thresholds, and the extension, version and handshake answers. Sent
// packets are caught by network_send_hook instead of going to ENet.
#include "app/main.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"
#include "view/chunk.h"
#include "screens/hud.h"
#include "test_screens.h"
#include "core/log.h"
#include "network/extensions.h"
#include "network/handlers.h"
#include "network/network.h"
#include "protocol/packets.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "test_platform.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The outbox shared by the tests, one entry per packet with the id as its first byte. It is global
// because the hook is a plain function, so tests clear it between steps.
std::vector<std::vector<uint8_t>> sent;

// Copies the bytes, since the tests look at them after the sending call has returned.
void capture(const uint8_t* bytes, size_t length) { sent.emplace_back(bytes, bytes + length); }

// The network's clock: the tests move it by hand.
double net_now = 100.0;
double net_clock() { return net_now; }

// A connected client with a fresh table and an empty outbox.
struct NetworkTest : ::testing::Test {
    void SetUp() override {
        main_wire_packets();
        main_wire_events();
        network_send_hook = capture;
        net_now = 100.0;
        network_set_clock(net_clock);
        network_connected = true;
        network_logged_in = false;
        network_disconnect_reason[0] = '\0';
        network_stats_reset();
        network_received_packets = 0;
        sent.clear();
    }
    void TearDown() override {
        network_set_clock(nullptr);
        network_send_hook = nullptr;
        network_connected = false;
        network_logged_in = false;
    }
};

// ---- address parsing ------------------------------------------------------------------

struct AddressCase {
    const char* text;
    network_address_error error;
    // A null host means that the host is not compared. It is null in the failing rows, where the
    // port is not looked at either, and for the 31-character name, whose length is checked after
    // the loop.
    const char* host;
    int port;
};

TEST(NetworkAddress, ParsesTheFormsAndSaysWhatIsWrong) {
    using E = network_address_error;
    // Host names of 63-letter labels: 255 characters fit, 256 do not.
    std::string labels;
    while (labels.size() < 252)
        labels += std::string(63, 'h') + ".";
    const std::string name255 = "vxw://" + labels.substr(0, 251) + ".org:9";
    const std::string name256 = "vxw://" + labels.substr(0, 252) + ".org";
    const std::string label64 = "vxw://" + std::string(64, 'a');
    const AddressCase cases[] = {
        {"vxw://16777343", E::NONE, "127.0.0.1", 32887},
        {"vxw://127.0.0.1:32887", E::NONE, "127.0.0.1", 32887},
        {"vxw://1.2.3.4:", E::NONE, "1.2.3.4", 0},            // colon without digits
        {"-vxw://1.2.3.4:5", E::NONE, "1.2.3.4", 5},          // text before the scheme is ignored
        {"join vxw://10.0.0.2:40000 now", E::NONE, "10.0.0.2", 40000},  // and words after it
        {"vxw://10.0.0.3 now", E::NONE, "10.0.0.3", 32887},
        {"vxw://4294967295:1", E::NONE, "255.255.255.255", 1},
        {"vxw://0", E::NONE, "0.0.0.0", 32887},
        {"vxw://play.example.org:32888", E::NONE, "play.example.org", 32888},
        {"vxw://localhost:7", E::NONE, "localhost", 7},       // a name for the resolver, not a number
        {"vxw://nonsense", E::NONE, "nonsense", 32887},       // the same: whether it resolves decides
        {"vxw://my-box.lan", E::NONE, "my-box.lan", 32887},
        {name255.c_str(), E::NONE, nullptr, 9},
        {name256.c_str(), E::HOST_TOO_LONG, nullptr, 0},     // 256 characters do not fit the buffer
        {"vxw://4294967296", E::BAD_NUMBER, nullptr, 0},
        {"vxw://99999999999999999999", E::BAD_NUMBER, nullptr, 0},
        {"vxw://12345678901", E::BAD_NUMBER, nullptr, 0},
        {"vxw://1.2.3.256", E::BAD_QUAD, nullptr, 0},
        {"vxw://1.2.3", E::BAD_QUAD, nullptr, 0},
        {"vxw://1.2.3.4.5", E::BAD_QUAD, nullptr, 0},
        {"vxw://1..2.3", E::BAD_QUAD, nullptr, 0},
        {"vxw://bad_name", E::BAD_NAME, nullptr, 0},
        {"vxw://-lead.org", E::BAD_NAME, nullptr, 0},
        {"vxw://a..b", E::BAD_NAME, nullptr, 0},
        {"vxw://host/path", E::BAD_NAME, nullptr, 0},
        {label64.c_str(), E::BAD_NAME, nullptr, 0},         // no label is longer than 63
        {"vxw://:5", E::NO_HOST, nullptr, 0},
        {"vxw://", E::NO_HOST, nullptr, 0},
        {"vxw://1.2.3.4:65536", E::BAD_PORT, nullptr, 0},
        {"vxw://1.2.3.4:-1", E::BAD_PORT, nullptr, 0},
        {"vxw://1.2.3.4:80x", E::BAD_PORT, nullptr, 0},
        {"vxw://1.2.3.4:1:2", E::BAD_PORT, nullptr, 0},
        {"1.2.3.4:5", E::NO_SCHEME, nullptr, 0},
        {"vxw:/1.2.3.4", E::NO_SCHEME, nullptr, 0},
        {"", E::NO_SCHEME, nullptr, 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        network_address a;
        std::snprintf(a.host, sizeof a.host, "untouched");
        ASSERT_EQ(network_read_address(c.text, a), c.error) << network_address_error_text(network_read_address(c.text, a));
        EXPECT_EQ(network_parse_address(c.text, a), c.error == E::NONE);
        if (c.error != E::NONE) {
            EXPECT_STREQ(a.host, "untouched");
            EXPECT_STRNE(network_address_error_text(c.error), network_address_error_text(E::NONE));
            continue;
        }
        if (c.host) {
            EXPECT_STREQ(a.host, c.host);
        }
        EXPECT_EQ(a.port, c.port);
    }
    network_address a;
    EXPECT_EQ(network_read_address(nullptr, a), E::NO_SCHEME);
    ASSERT_TRUE(network_parse_address(name255.c_str(), a));
    EXPECT_EQ(std::strlen(a.host), 255u) << "a long host name is kept whole, never cut to another host";
}

TEST(NetworkAddress, BadAddressLeavesTheConnectionAloneAndSaysWhy) {
    network_connected = true;
    EXPECT_FALSE(network_connect("127.0.0.1:32887"));
    EXPECT_NE(std::string(network_connect_problem).find("no vxw://"), std::string::npos) << network_connect_problem;
    EXPECT_FALSE(network_connect(("vxw://" + std::string(300, '7')).c_str()));
    EXPECT_NE(std::string(network_connect_problem).find("longer than 255"), std::string::npos) << network_connect_problem;
    EXPECT_FALSE(network_connect("vxw://1.2.3.4:99999"));
    EXPECT_NE(std::string(network_connect_problem).find("port"), std::string::npos) << network_connect_problem;
    EXPECT_TRUE(network_connected);
    network_connected = false;
}

// ---- disconnect reasons -------------------------------------------------------------------

TEST(NetworkDisconnect, ReasonTable) {
    // Besides the known values, the rows take their neighbours, 0 and the largest 32-bit value, to
    // show that a gap such as 6 to 9 does not slip into the reason next to it.
    const struct {
        uint32_t data;
        const char* text;
    } cases[] = {
        {1, "Banned"},          {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
        {5, "Server shutdown"}, {10, "Kicked"},          {20, "Invalid name"},  {0, "Unknown"},
        {6, "Unknown"},         {7, "Unknown"},          {9, "Unknown"},        {11, "Unknown"},
        {19, "Unknown"},        {21, "Unknown"},         {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(network_reason_text(c.data), c.text) << c.data;
}

TEST_F(NetworkTest, DisconnectShowsTheReasonAndGoesToTheBrowser) {
    test_screens::install();
    hud_set_current(&test_screens::ingame);
    network_logged_in = true;
    LogCapture log(LOG_LEVEL_INFO);
    EXPECT_FALSE(network_handle_disconnect(10, 50.0f));
    EXPECT_EQ(hud_current(), &test_screens::serverlist);
    EXPECT_FALSE(network_connected);
    EXPECT_FALSE(network_logged_in);
    EXPECT_STREQ(network_screen_message.text, "Kicked");
    EXPECT_EQ(network_screen_message.color, 0x0000FF);
    EXPECT_FLOAT_EQ(network_screen_message.duration, 10.0f);
    EXPECT_TRUE(network_message_visible(59.9f));
    EXPECT_FALSE(network_message_visible(60.0f));
    EXPECT_NE(log.text().find("server disconnected! reason: Kicked"), std::string::npos);
}

// A kick or a shutdown is how a game ends, not a fault of the client: the
// line is news; only a disconnect without a reason is worth a warning.
TEST_F(NetworkTest, DisconnectLinesAreNewsUnlessTheReasonIsUnknown) {
    const struct {
        uint32_t data;
        const char* override_text;  // a system line from player 255 before it
        const char* level;
    } cases[] = {
        {10, "", "INFO "}, {5, "", "INFO "}, {4, "", "INFO "}, {1, "", "INFO "},
        {0, "", "WARN "},  {7, "", "WARN "}, {7, "Vote kicked", "INFO "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        network_set_disconnect_reason(c.override_text);
        LogCapture log(LOG_LEVEL_INFO);
        network_connected = true;
        network_handle_disconnect(c.data, 1.0f);
        const std::string text = log.text();
        const size_t at = text.find("server disconnected! reason: ");
        ASSERT_NE(at, std::string::npos);
        const size_t line = text.rfind('\n', at);
        const std::string head = text.substr(line == std::string::npos ? 0 : line + 1, at - line);
        EXPECT_NE(head.find(c.level), std::string::npos) << text;
        EXPECT_EQ(head.find("ERROR"), std::string::npos) << text;
    }
    network_set_disconnect_reason("");
}

TEST_F(NetworkTest, SystemChatFromPlayer255OverridesTheNextReason) {
    // A system line from player 255 through the real chat handler.
    std::vector<uint8_t> chat = {PACKET_ID_CHAT_MESSAGE, 255, 2};
    const char* text = "Banned for griefing the blue base";
    // The terminating zero is sent along with the text. The id, player and type bytes stand before
    // it.
    chat.insert(chat.end(), text, text + std::strlen(text) + 1);
    network_dispatch(chat.data(), chat.size());
    EXPECT_STREQ(network_disconnect_reason, "Banned for grief");  // 16 characters
    network_handle_disconnect(7, 1.0f);                            // data 7 alone would be "Unknown"
    EXPECT_STREQ(network_screen_message.text, "Banned for grief");

    // With the override empty, the number decides again, and 7 has no text of its own. The
    // connected flag is raised again because the first disconnect cleared it.
    network_set_disconnect_reason("");
    network_connected = true;
    network_handle_disconnect(7, 1.0f);
    EXPECT_STREQ(network_screen_message.text, "Unknown");
}

// The last word belongs to the disconnect it came with: one that follows it
// soon. A disconnect long after it (a time-out above all) gives its own
// reason, and a word is used once.
TEST_F(NetworkTest, TheLastWordIsTheReasonOfItsOwnDisconnectOnly) {
    const struct {
        double later;      // seconds from the word to the disconnect
        uint32_t data;
        const char* shown;
    } cases[] = {
        {0.0, 7, "Vote kicked"},
        {NETWORK_REASON_SECONDS - 0.1, 10, "Vote kicked"},
        {NETWORK_REASON_SECONDS + 0.1, 10, "Kicked"},
        {85.0, 0, "Unknown"},  // a time-out long after a hostile word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        capture_log([] { network_set_disconnect_reason("Vote kicked"); });
        net_now += c.later;
        network_connected = true;
        capture_log([&] { network_handle_disconnect(c.data, 1.0f); });
        EXPECT_STREQ(network_screen_message.text, c.shown);
        // The next disconnect, however soon, has only its own reason.
        network_connected = true;
        capture_log([] { network_handle_disconnect(5, 1.0f); });
        EXPECT_STREQ(network_screen_message.text, "Server shutdown");
    }
}

// ---- dispatch -------------------------------------------------------------------------------

int probe_calls = 0;
int probe_length = -1;
std::vector<uint8_t> probe_payload;
// Takes the place of a real handler and records what dispatch passes on: the payload without the
// id byte, and its length. A 13-byte packet arrives here as 12. The records are global, so a test
// sets the call count to zero before relying on it.
void probe(const uint8_t* data, int length) {
    probe_calls++;
    probe_length = length;
    probe_payload.assign(data, data + length);
}

TEST_F(NetworkTest, UnknownIdIsLoggedAndDropped) {
    LogCapture log(LOG_LEVEL_INFO);
    const uint8_t packet[] = {PACKET_ID_CHANGE_TEAM, 7};
    network_dispatch(packet, sizeof packet);
    EXPECT_NE(log.text().find("Invalid packet id 29, length: 1"), std::string::npos);
    EXPECT_EQ(network_received_packets, 1);
    EXPECT_EQ(network_stats[0].ingoing, 2);
    EXPECT_TRUE(network_connected);
}

// A long session on a busy server moves more than 2 GiB in a sample's
// counters' lifetime; both directions keep counting past 32 bits.
TEST_F(NetworkTest, TrafficCountersPassThirtyTwoBits) {
    // Both counters start at the top of a 32-bit range, signed and unsigned, so the two bytes
    // added each way would wrap a narrower counter. The expected values are 2147483649 and
    // 4294967297.
    network_stats[0].ingoing = INT32_MAX;
    network_stats[0].outgoing = UINT32_MAX;
    const uint8_t packet[] = {PACKET_ID_CHANGE_TEAM, 7};
    network_dispatch(packet, sizeof packet);
    const uint8_t team = 1;
    ASSERT_TRUE(network_send(PACKET_ID_CHANGE_TEAM, &team, 1));
    EXPECT_EQ(network_stats[0].ingoing, int64_t{INT32_MAX} + 2);
    EXPECT_EQ(network_stats[0].outgoing, int64_t{UINT32_MAX} + 2);
}

TEST_F(NetworkTest, ShortPayloadIsDroppedWithItsIdAndLength) {
    network_register(PACKET_ID_POSITION_DATA, probe);
    probe_calls = 0;
    LogCapture log(LOG_LEVEL_INFO);
    std::vector<uint8_t> packet(12, 0);  // id + 11 of the 12 payload bytes
    packet[0] = PACKET_ID_POSITION_DATA;
    network_dispatch(packet.data(), packet.size());
    EXPECT_EQ(probe_calls, 0);
    std::string text = log.text();
    EXPECT_NE(text.find("WARN"), std::string::npos);
    EXPECT_NE(text.find("id 0 too short, length: 11"), std::string::npos);

    packet.push_back(9);
    network_dispatch(packet.data(), packet.size());
    EXPECT_EQ(probe_calls, 1);
    EXPECT_EQ(probe_length, 12);
    EXPECT_EQ(probe_payload.back(), 9);

    const uint8_t empty = 0;
    network_dispatch(&empty, 0);  // no id byte at all
    EXPECT_EQ(probe_calls, 1);
    EXPECT_EQ(network_received_packets, 3);
}

TEST_F(NetworkTest, TableHoldsTheIncomingIds) {
    for (int id = 0; id < 256; id++) {
        // Checked in both directions: a missing handler fails, and so does one for an id that
        // should not have any. Id 29 is the gap after the first block.
        bool expected = (id <= 28) || id == 30 || id == 31 || id == 33 || id == 60 || id == 64;
        EXPECT_EQ(packets[static_cast<size_t>(id)] != nullptr, expected) << id;
    }
}

// ---- per-frame service -------------------------------------------------------------------------

TEST(NetworkUpdate, FlushesDirtyChunksWhetherConnectedOrNot) {
    channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);  // as start-up creates it; no workers take from it
    network_connected = false;
    chunk_mark_dirty(40, 40);  // one chunk, away from every chunk border
    // Without a connection the update still reports success and still hands over the changed
    // chunk, so edits to the map reach the mesh queue.
    EXPECT_TRUE(network_update());
    EXPECT_EQ(channel_size(chunk_queue), 1u);
    chunk_job job;
    ASSERT_TRUE(channel_try_take(chunk_queue, job));
    // Block 40 lies in chunk 2 on both axes. The job carries chunk coordinates, not block
    // coordinates.
    EXPECT_EQ(job.x, 2);
    EXPECT_EQ(job.y, 2);
    // Queueing a chunk also clears its dirty mark; otherwise it would be queued again on each
    // update.
    EXPECT_TRUE(network_update());  // nothing new is dirty
    EXPECT_EQ(channel_size(chunk_queue), 0u);
}

// ---- traffic history ------------------------------------------------------------------------

TEST_F(NetworkTest, TrafficSamplesShiftOncePerSecond) {
    network_stats_opened = -1e9f;
    network_stats[5].ingoing = 99;  // left over from an earlier connection
    // Clears the whole history and not just the current sample, or the 99 bytes would turn up in
    // the new connection's graph.
    network_stats_reset();
    EXPECT_EQ(network_stats[5].ingoing, 0);

    // 60 frames a second for 39 seconds, a 10-byte packet in and a 3-byte one out each frame.
    network_register(200, probe);
    const uint8_t in[10] = {200};
    const uint8_t out[2] = {1, 2};
    for (int frame = 0; frame < 39 * 60; frame++) {
        float now = static_cast<float>(frame) / 60.0f;
        // The tick comes before the traffic, so packets of a frame that starts a new second are
        // counted in the new sample. Frame 60 gives exactly 1.0 and opens the second one.
        network_stats_tick(now, 20 + frame / 60);
        network_dispatch(in, sizeof in);
        network_send(PACKET_ID_CHANGE_TEAM, out, sizeof out);
    }
    // The ticks at seconds 0 to 38 opened 39 samples, which pushed the empty one left by the reset
    // to the far end. It shows that the history was shifted and not overwritten.
    const network_sample& oldest = network_stats[NETWORK_STATS_SAMPLES - 1];
    EXPECT_EQ(oldest.ingoing, 0);
    EXPECT_EQ(oldest.outgoing, 0);
    EXPECT_EQ(oldest.avg_ping, 0);
    // Every other sample is one whole second of traffic, with the ping at its opening.
    for (int i = 0; i < NETWORK_STATS_SAMPLES - 1; i++) {
        SCOPED_TRACE(i);
        // Sixty packets of 10 bytes make 600. Outgoing packets are 2 bytes of payload and the id,
        // so 60 x 3 = 180.
        EXPECT_EQ(network_stats[static_cast<size_t>(i)].ingoing, 600);
        EXPECT_EQ(network_stats[static_cast<size_t>(i)].outgoing, 180);
        // Index 0 is the newest. It opened at second 38 with a ping of 58, and index 38 opened at
        // second 0 with 20.
        EXPECT_EQ(network_stats[static_cast<size_t>(i)].avg_ping, 20 + 38 - i);
    }
}

// ---- state sender ---------------------------------------------------------------------------

struct StateSenderTest : NetworkTest {
    Player& me = game.players[3];
    void SetUp() override {
        NetworkTest::SetUp();
        game.local_id = 3;
        me = Player{};
        me.team = 0;
        me.alive = 1;
        me.held_tool = TOOL_GUN;
        me.pos[0] = 10;
        me.pos[1] = 20;
        me.pos[2] = 30;
        me.orientation[0] = 1;
        network_logged_in = true;
        network_sent = network_sent_state{};
        game.local.weapon_input_sent = 0;
        // Settle: tool, position and orientation go out once.
        network_send_state(100.0f);
        sent.clear();
    }
    std::vector<uint8_t> ids() {
        std::vector<uint8_t> v;
        for (auto& p : sent)
            v.push_back(p[0]);
        return v;
    }
};

// The floats follow the id byte and so start at offset 1, which is not aligned; memcpy reads them
// without a misaligned access. The three parts of a vector are at 1, 5 and 9.
float wire_float(const std::vector<uint8_t>& p, size_t offset) {
    float f;
    std::memcpy(&f, p.data() + offset, 4);
    return f;
}

TEST_F(StateSenderTest, FirstCallSendsToolColourPositionAndOrientation) {
    network_sent = network_sent_state{};
    me.color[0] = 7, me.color[1] = 8, me.color[2] = 9;
    network_send_state(100.0f);
    std::vector<uint8_t> expected = {PACKET_ID_SET_TOOL, PACKET_ID_SET_COLOR, PACKET_ID_POSITION_DATA,
                                     PACKET_ID_ORIENTATION_DATA};
    ASSERT_EQ(ids(), expected);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{PACKET_ID_SET_TOOL, 3, TOOL_GUN}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{PACKET_ID_SET_COLOR, 3, 9, 8, 7}));  // blue, green, red
    // Render (x, height, z) = (10, 20, 30) goes out as wire (10, 30, 43).
    EXPECT_FLOAT_EQ(wire_float(sent[2], 1), 10.0f);
    EXPECT_FLOAT_EQ(wire_float(sent[2], 5), 30.0f);
    EXPECT_FLOAT_EQ(wire_float(sent[2], 9), 43.0f);
}

// A spawn is the server's new player: whatever the client sent in its last
// life (or in the join), the server's tool, colour and facing are its own
// choice. The client resets them itself (the spawn grey, the gun, the team's
// facing), so the first state it sends after the create-player packet carries
// all three even where they equal what it last sent.
TEST_F(StateSenderTest, ASpawnSendsTheToolColourAndOrientationAgain) {
    me.color[0] = me.color[1] = me.color[2] = 111;  // the last life ended with the spawn grey
    me.held_tool = TOOL_GUN;
    me.orientation[0] = 1, me.orientation[1] = 0, me.orientation[2] = 0;  // team 0 faces +x
    network_send_state(100.1f);
    sent.clear();
    PacketCreatePlayer spawn;
    spawn.player_id = 3;
    spawn.team = 0;
    spawn.weapon = WEAPON_SMG;
    spawn.x = 10, spawn.y = 30, spawn.z = 43;  // where the settled position already is
    std::vector<uint8_t> bytes;
    packet_encode(spawn, bytes);
    network_dispatch(bytes.data(), bytes.size());
    ASSERT_TRUE(network_logged_in);
    network_send_state(100.2f);
    const std::vector<uint8_t> expected = {PACKET_ID_SET_TOOL, PACKET_ID_SET_COLOR, PACKET_ID_ORIENTATION_DATA};
    ASSERT_EQ(ids(), expected);
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{PACKET_ID_SET_COLOR, 3, 111, 111, 111}));
    EXPECT_FLOAT_EQ(wire_float(sent[2], 1), 1.0f);
    sent.clear();
    network_send_state(100.3f);
    EXPECT_TRUE(sent.empty()) << "each once";
}

TEST_F(StateSenderTest, ColourChangesReachTheServerOnce) {
    const uint8_t red[3] = {200, 0, 0};
    const struct {
        const char* what;
        void (*change)(Player& me);
        int sent_by_sender;  // Set Color packets the next state call sends
    } cases[] = {
        {"a local change nobody sent", [](Player& p) { p.color[0] = 31; }, 1},
        {"a colour key's own packet", [](Player& p) { p.color[1] = 95; handlers_send_set_color(); }, 0},
        {"the server's Set Color for us", [](Player&) {
             const uint8_t packet[] = {PACKET_ID_SET_COLOR, 3, 10, 20, 30};
             network_dispatch(packet, sizeof packet);
         }, 0},
        {"nothing changed", [](Player&) {}, 0},
    };
    std::memcpy(me.color, red, 3);
    network_send_state(100.1f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(me);
        sent.clear();
        network_send_state(100.2f);
        int colours = 0;
        for (const auto& p : sent)
            colours += p[0] == PACKET_ID_SET_COLOR;
        EXPECT_EQ(colours, c.sent_by_sender);
    }
    EXPECT_EQ(me.color[0], 30) << "the server's colour is the local one";
}

TEST_F(StateSenderTest, KeysWeaponInputAndTool) {
    me.input_keys = INPUT_FORWARD | INPUT_JUMP;
    network_send_state(100.1f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{PACKET_ID_INPUT_DATA, 3, INPUT_FORWARD | INPUT_JUMP}));
    sent.clear();
    network_send_state(100.2f);
    EXPECT_TRUE(sent.empty());

    // While sprinting the weapon input is neither sent nor remembered.
    me.input_keys = INPUT_SPRINT;
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    network_send_state(100.3f);
    EXPECT_EQ(ids(), std::vector<uint8_t>{PACKET_ID_INPUT_DATA});
    EXPECT_EQ(game.local.weapon_input_sent, 0);
    sent.clear();
    me.input_keys = 0;
    network_send_state(100.4f);
    EXPECT_EQ(ids(), (std::vector<uint8_t>{PACKET_ID_INPUT_DATA, PACKET_ID_WEAPON_INPUT}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{PACKET_ID_WEAPON_INPUT, 3, WEAPON_INPUT_PRIMARY}));
    EXPECT_EQ(game.local.weapon_input_sent, WEAPON_INPUT_PRIMARY);
    sent.clear();

    me.held_tool = TOOL_SPADE;
    network_send_state(100.5f);
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{PACKET_ID_SET_TOOL, 3, TOOL_SPADE}}));
}

TEST_F(StateSenderTest, PositionNeedsASecondAndARealMove) {
    const struct {
        float dt;      // since the last position was sent
        float move;    // along x
        bool sends;
    } cases[] = {
        {1.5f, 0.0f, false},
        {1.5f, 0.09f, false},  // less than a tenth of a block is no move
        {1.5f, 0.11f, true},
        {1.0f, 5.0f, false},   // exactly one second is not more
        {1.01f, 5.0f, true},
        {0.5f, 5.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dt << " s, " << c.move);
        // The last sent position and time are set anew for each row, since a row that sends moves
        // them along. Each row is then judged from x 10 at time 100.
        network_sent.pos[0] = 10;
        network_sent.pos_time = 100.0f;
        me.pos[0] = 10 + c.move;
        sent.clear();
        network_send_state(100.0f + c.dt);
        // Keys and tool have not changed since SetUp, so if a position is sent at all it is the
        // first packet.
        bool got = !sent.empty() && sent[0][0] == PACKET_ID_POSITION_DATA;
        EXPECT_EQ(got, c.sends);
        if (c.sends) {
            // A sent position becomes the new reference for both distance and time; without that,
            // the next frame would send again.
            EXPECT_FLOAT_EQ(network_sent.pos[0], me.pos[0]);
            EXPECT_FLOAT_EQ(network_sent.pos_time, 100.0f + c.dt);
        }
    }
}

TEST_F(StateSenderTest, OrientationNeedsHalfADegreeAndA120thOfASecond) {
    const struct {
        float dt;
        float degrees;
        bool sends;
    } cases[] = {
        {0.02f, 0.4f, false},
        {0.02f, 0.6f, true},
        {0.005f, 10.0f, false},  // under 1/120 s
        {0.0084f, 10.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dt << " s, " << c.degrees << " degrees");
        network_sent.orientation[0] = 1;
        network_sent.orientation[1] = 0;
        network_sent.orientation[2] = 0;
        network_sent.orientation_time = 100.0f;
        // The last position time lies in the future, so the time since then is negative and the
        // one-second condition cannot be met.
        network_sent.pos_time = 1000.0f;  // keep positions out of the way
        float a = c.degrees * 3.14159265f / 180.0f;
        // Turns the unit vector away from the x axis by the given angle, so the angle between the
        // sent and the current direction is exactly the row's value. The waits of 0.005 s and
        // 0.0084 s lie on either side of 1/120 s, about 0.0083.
        me.orientation[0] = std::cos(a);
        me.orientation[1] = std::sin(a);  // pitching up: render y
        me.orientation[2] = 0;
        sent.clear();
        network_send_state(100.0f + c.dt);
        // The exact count also catches an extra position or tool packet.
        ASSERT_EQ(sent.size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(sent[0][0], PACKET_ID_ORIENTATION_DATA);
            // Wire (x, y, z) = (ox, oz, -oy).
            EXPECT_FLOAT_EQ(wire_float(sent[0], 1), me.orientation[0]);
            EXPECT_FLOAT_EQ(wire_float(sent[0], 5), 0.0f);
            EXPECT_FLOAT_EQ(wire_float(sent[0], 9), -me.orientation[1]);
        }
    }
}

TEST_F(StateSenderTest, NothingForSpectatorsTheDeadOrBeforeLogin) {
    // Keys, tool and position are all changed, and the time is far past every delay. A player
    // allowed to send would send at once, so an empty outbox can come only from the condition
    // under test.
    me.input_keys = INPUT_LEFT;
    me.held_tool = TOOL_BLOCK;
    me.pos[0] = 200;
    const struct {
        const char* what;
        uint8_t team, alive;
        bool logged_in;
    } cases[] = {
        {"spectator", TEAM_SPECTATOR, 1, true},
        {"dead", 0, 0, true},
        {"not logged in", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        me.team = c.team;
        me.alive = c.alive;
        network_logged_in = c.logged_in;
        network_send_state(200.0f);
        EXPECT_TRUE(sent.empty());
    }
    // The player is made able to send again, which leaves the missing connection as the one thing
    // that holds the packets back.
    network_logged_in = true;
    me.team = 1;
    me.alive = 1;
    network_connected = false;  // nothing goes out while disconnected
    network_send_state(200.0f);
    EXPECT_TRUE(sent.empty());
}

// ---- extensions, version, handshake ---------------------------------------------------------

const std::vector<uint8_t> CLIENT_LIST = {PACKET_ID_EXT_INFO, 4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1};

TEST_F(NetworkTest, ExtensionListIsLoggedAndAnswered) {
    LogCapture log(LOG_LEVEL_INFO);
    const uint8_t list[] = {PACKET_ID_EXT_INFO, 2, 0xC1, 1, 0x10, 3};
    network_dispatch(list, sizeof list);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], CLIENT_LIST);
    std::string text = log.text();
    size_t head = text.find("Server supports the following extensions:");
    size_t c1 = text.find("Extension 0xC1 of version 1");
    size_t packetless = text.find("(which is packetless)");
    size_t x10 = text.find("Extension 0x10 of version 3");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(c1, std::string::npos);
    ASSERT_NE(x10, std::string::npos);
    EXPECT_TRUE(head < c1 && c1 < packetless && packetless < x10);
    EXPECT_EQ(text.find("(which is packetless)", packetless + 1), std::string::npos);  // not after 0x10
}

TEST_F(NetworkTest, ExtensionListEdgeCases) {
    {
        LogCapture log(LOG_LEVEL_INFO);
        const uint8_t none[] = {PACKET_ID_EXT_INFO, 0};
        network_dispatch(none, sizeof none);
        EXPECT_NE(log.text().find("Server does not support extensions"), std::string::npos);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], CLIENT_LIST);
    }
    sent.clear();
    {
        LogCapture log(LOG_LEVEL_INFO);
        const uint8_t cut[] = {PACKET_ID_EXT_INFO, 3, 0xC0, 1, 0xC1, 1, 0xC2};  // 6 payload bytes for n = 3
        network_dispatch(cut, sizeof cut);
        const uint8_t empty[] = {PACKET_ID_EXT_INFO};
        network_dispatch(empty, sizeof empty);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(log.text(), "");
    }
    network_connected = false;
    const uint8_t none[] = {PACKET_ID_EXT_INFO, 0};
    network_dispatch(none, sizeof none);
    EXPECT_TRUE(sent.empty());
}

TEST_F(NetworkTest, HandshakeIsEchoedExactly) {
    const uint8_t challenge[] = {PACKET_ID_HANDSHAKE_INIT, 0xDE, 0xAD, 0x00, 0x01};
    network_dispatch(challenge, sizeof challenge);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{PACKET_ID_HANDSHAKE_RETURN, 0xDE, 0xAD, 0x00, 0x01}));
    sent.clear();
    const uint8_t bare[] = {PACKET_ID_HANDSHAKE_INIT};
    network_dispatch(bare, sizeof bare);
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{PACKET_ID_HANDSHAKE_RETURN}}));
    sent.clear();

    // An echo that does not fit the send buffer is refused, not written past it.
    std::vector<uint8_t> huge(NETWORK_SEND_BUFFER_SIZE + 1, 0x55);
    huge[0] = PACKET_ID_HANDSHAKE_INIT;
    LogCapture log(LOG_LEVEL_INFO);
    network_dispatch(huge.data(), huge.size());
    EXPECT_TRUE(sent.empty());
    huge.pop_back();  // exactly the buffer: fits
    network_dispatch(huge.data(), huge.size());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), NETWORK_SEND_BUFFER_SIZE);
}

TEST_F(NetworkTest, VersionAnswer) {
    const uint8_t get[] = {PACKET_ID_VERSION_GET, 1, 2, 3};
    network_dispatch(get, sizeof get);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& v = sent[0];
    // The text names the system this build is for: the Linux build once claimed Windows.
    const std::string product = std::string("Tessarock (") + TEST_SYSTEM_NAME + ") ";
    ASSERT_EQ(v.size(), 5 + product.size() + 7);  // id, 4 version bytes, text, revision
    EXPECT_EQ(v[0], PACKET_ID_VERSION_SEND);
    EXPECT_EQ(v[1], 0x54);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[4], 5);
    std::string text(v.begin() + 5, v.end());
    EXPECT_EQ(text.substr(0, product.size()), product);
    std::string revision = text.substr(product.size());
    ASSERT_EQ(revision.size(), 7u);
    for (char c : revision)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c))) << c;
}

}  // namespace
