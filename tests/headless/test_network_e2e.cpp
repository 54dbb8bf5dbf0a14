// The client's network module against real servers over loopback: the local
// game server as a child process (connect, download, join, protocol fallback,
// the map cache, disconnect reasons) and, for what that server never does, a
// tiny scripted ENet server on a thread of this process (a stream with a bad
// Adler-32, a reason override by system chat, reason codes).
// Runs inside the private network namespace of scripts/headless.sh.
#include "app/main.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "view/chunk.h"
#include "view/effects.h"
#include "screens/hud.h"
#include "test_screens.h"
#include "core/log.h"
#include "world/map.h"
#include "mapgen.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "protocol/packets.h"
#include "world/player.h"
#include "platform/window.h"

#include <GLFW/glfw3.h>
#include <enet/enet.h>
#include "server_process.h"
#include "enet_loopback.h"
#include "log_capture.h"
#include "zlib_streams.h"

#include <gtest/gtest.h>

#include "test_platform.h"
#include <libdeflate.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}



// A scripted server: on each connect it sends its packets, then (after
// `disconnect_after` seconds, if set) disconnects the peer with `reason`.
struct ScriptedServer {
    ENetHost* host = nullptr;
    int port = 0;
    std::vector<std::vector<uint8_t>> script;
    double disconnect_after = -1;
    uint32_t reason = 0;
    std::atomic<bool> disconnect_now{false};  // the test says when, instead of a time
    // Sent right before the disconnect, which then waits until it is delivered
    // (as a server sends the reason of a kick).
    std::vector<uint8_t> last_word;
    std::atomic<bool> vanish_now{false};  // forget the peer without a word: the client times out
    std::atomic<bool> delivered{false};   // everything sent so far is acknowledged by the client
    std::vector<std::vector<uint8_t>> answered;  // sent when the client's first packet arrives, as the map after its answer
    std::vector<std::vector<uint8_t>> later;  // sent once the test says so (send_later), after the connect
    std::atomic<bool> send_later{false};
    std::atomic<bool> later_sent{false};
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    std::atomic<int> turns{0};  // loop turns done: each services the host (and waits up to 5 ms)

    bool start() {
        host = enet_loopback_server(4, port);
        if (!host)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    void run() {
        ENetPeer* peer = nullptr;
        double connected_at = 0;
        while (!stop) {
            ENetEvent ev;
            while (enet_host_service(host, &ev, 5) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                    peer = ev.peer;
                    connected_at = now_s();
                    connects++;
                    for (const std::vector<uint8_t>& p : script)
                        enet_peer_send(peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
                } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    enet_packet_destroy(ev.packet);
                    for (const std::vector<uint8_t>& p : answered)
                        enet_peer_send(ev.peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
                    answered.clear();
                } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                    peer = nullptr;
                }
            }
            if (peer && (disconnect_now || (disconnect_after >= 0 && now_s() - connected_at > disconnect_after))) {
                if (last_word.empty()) {
                    enet_peer_disconnect(peer, reason);
                } else {
                    enet_peer_send(peer, 0, enet_packet_create(last_word.data(), last_word.size(), ENET_PACKET_FLAG_RELIABLE));
                    enet_peer_disconnect_later(peer, reason);
                }
                peer = nullptr;
            }
            if (peer && send_later && !later_sent) {
                for (const std::vector<uint8_t>& p : later)
                    enet_peer_send(peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
                later_sent = true;
            }
            delivered = peer && enet_list_empty(&peer->outgoingCommands) && enet_list_empty(&peer->sentReliableCommands);
            if (peer && vanish_now) {
                enet_peer_reset(peer);
                peer = nullptr;
            }
            turns++;
        }
    }
    std::string address() const { return "vxw://127.0.0.1:" + std::to_string(port); }
    ~ScriptedServer() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (host)
            enet_host_destroy(host);
    }
};

std::vector<uint8_t> store_bytes() {
    std::shared_lock<std::shared_mutex> read(map_lock);
    std::vector<uint8_t> vxl;
    map_encode(&map_store, &vxl);
    return vxl;
}

std::vector<uint8_t> generated_vxl(uint32_t seed) {
    voxel_map m;
    EXPECT_TRUE(mapgen_generate(&m, seed));
    std::vector<uint8_t> vxl;
    map_encode(&m, &vxl);
    return vxl;
}

// A small recognisable map: the flat floor and one coloured pillar.
std::vector<uint8_t> pillar_vxl(uint32_t color) {
    voxel_map m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    for (int z = 50; z < 63; z++)
        map_set(&m, 256, 256, z, color);
    std::vector<uint8_t> vxl;
    map_encode(&m, &vxl);
    return vxl;
}

// The packets of one whole map transfer for the scripted server.
std::vector<std::vector<uint8_t>> transfer_script(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> script;
    std::vector<uint8_t> bytes;
    PacketMapStart ms;
    ms.size = static_cast<uint32_t>(stream.size());
    packet_encode(ms, bytes);
    script.push_back(bytes);
    for (size_t at = 0; at < stream.size(); at += 8192) {
        PacketMapChunk ch;
        ch.data = std::span<const uint8_t>(stream).subspan(at, std::min<size_t>(8192, stream.size() - at));
        packet_encode(ch, bytes);
        script.push_back(bytes);
    }
    PacketStateData st;
    st.player_id = 0;
    std::snprintf(st.team_name[0], sizeof st.team_name[0], "Script");
    packet_encode(st, bytes);
    script.push_back(bytes);
    return script;
}

// Calls network_update (as the frame loop does) until `done` or the timeout,
// which is only there so that a broken build ends: a busy machine never meets it.
bool pump_until(const std::function<bool()>& done, double seconds = 120) {
    double end = now_s() + seconds;
    while (!done()) {
        if (now_s() > end)
            return false;
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void drain_rebuild_jobs() {
    chunk_job job;
    while (channel_try_take(chunk_queue, job)) {
    }
}

class NetworkEndToEnd : public ::testing::Test {
protected:
    static inline std::filesystem::path old_dir, dir;

    static void SetUpTestSuite() {
        ASSERT_EQ(glfwInit(), GLFW_TRUE);  // the program clock
        old_dir = std::filesystem::current_path();
        char tmpl[] = "/tmp/tessarock_network_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::current_path(dir);
        std::filesystem::create_directory("cache");
        channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);  // as start-up creates it; no workers take from it
        network_init();
        main_wire_packets();
        main_wire_events();
    }
    static void TearDownTestSuite() {
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
        glfwTerminate();
    }
    void SetUp() override {
        map_transfer_clear();
        test_screens::install();
        hud_set_current(&test_screens::ingame);
        network_message_hide();
        // A server that is there answers however busy the machine; only the
        // tests of silence wait out the real time-out.
        network_connect_timeout_ms = 60000;
    }
    void TearDown() override {
        network_disconnect();
        network_first_phase_seconds = NETWORK_FIRST_PHASE_SECONDS;
        network_connect_timeout_ms = NETWORK_CONNECT_TIMEOUT_MS;
        network_follow_wait_ms = 0;
        drain_rebuild_jobs();
    }
    static void expect_silence() { network_connect_timeout_ms = NETWORK_CONNECT_TIMEOUT_MS; }
    // A refusal must come within the connection's first phase; a long one
    // keeps a slow server's refusal from coming too late on a busy machine.
    static void expect_refusals() { network_first_phase_seconds = 30.0; }
    std::string server_log(const char* name) { return (dir / name).string(); }
};

TEST_F(NetworkEndToEnd, ConnectDownloadJoinAndLeave) {
    // Generating and encoding a whole map takes seconds, many of them under a
    // sanitizer on a busy machine, and nothing services the connection
    // meanwhile: the server's ENet times out a peer that acknowledges nothing
    // for that long. So the map the server plays is made before the connect
    // and the client's store is encoded after the leave.
    const std::vector<uint8_t> served = generated_vxl(7);
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--seed", "7", "--team1", "Navy"}, server_log("join.log")));
    uint64_t loads = map_transfer.loads;
    ASSERT_TRUE(network_connect(srv.address().c_str()));
    EXPECT_TRUE(network_connected);
    ASSERT_TRUE(pump_until([&] { return map_transfer.loads > loads && !map_transfer.loading; }));
    EXPECT_STREQ(match.teams[0].name, "Navy");
    EXPECT_GT(network_received_packets, 3);
    EXPECT_GT(network_stats[0].ingoing + network_stats[1].ingoing, 10000);

    // The server heard the version and extension answers.
    ASSERT_TRUE(pump_until([&] {
        std::string log = srv.log();
        return log.find("lists 4 extensions") != std::string::npos &&
               log.find(std::string("Tessarock (") + TEST_SYSTEM_NAME + ") ") != std::string::npos;
    }));

    // Join team 0: the create-player packet logs the local player in.
    EXPECT_FALSE(network_logged_in);
    ASSERT_TRUE(handlers_send_join(0, 1));
    ASSERT_TRUE(pump_until([] { return network_logged_in; }));
    const Player& me = game.players[game.local_id];
    EXPECT_EQ(me.connected, 1);
    EXPECT_EQ(me.alive, 1);
    EXPECT_EQ(me.team, 0);
    EXPECT_EQ(me.weapon, 1);
    int64_t out_before = network_stats[0].outgoing;
    ASSERT_TRUE(pump_until([&] { return network_stats[0].outgoing != out_before || network_stats[1].outgoing > 0; }));

    // Graceful: the server answered the close (a reset peer would only time out there).
    EXPECT_TRUE(network_disconnect());
    EXPECT_FALSE(network_connected);
    EXPECT_FALSE(network_logged_in);
    EXPECT_TRUE(pump_until([&] { return srv.log().find("disconnected") != std::string::npos; }));

    // The client's store holds exactly the server's map (leaving keeps it).
    EXPECT_TRUE(store_bytes() == served);
}

TEST_F(NetworkEndToEnd, FallsBackToProtocol4) {
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--protocol", "4"}, server_log("v4.log")));
    // The version-4 attempt waits out the whole first phase, so this costs the
    // phase's length in test time; a shorter phase could end before a busy
    // machine's server has refused version 3.
    expect_refusals();
    LogCapture log;
    ASSERT_TRUE(network_connect(srv.address().c_str()));
    EXPECT_TRUE(network_connected);
    EXPECT_NE(log.text().find("server disconnected! reason: Wrong protocol"), std::string::npos);
    ASSERT_TRUE(pump_until([] { return !map_transfer.loading && map_transfer.loads > 0; }));
}

TEST_F(NetworkEndToEnd, ServerFullAndServerShutdown) {
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--max-players", "1"}, server_log("full.log")));
    // Someone else holds the only slot.
    ENetHost* other = enet_host_create(nullptr, 1, 1, 0, 0);
    enet_host_compress_with_range_coder(other);
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = static_cast<enet_uint16>(srv.port);
    enet_host_connect(other, &a, 1, 3);
    ENetEvent ev;
    ASSERT_GT(enet_host_service(other, &ev, 60000), 0);
    ASSERT_EQ(ev.type, ENET_EVENT_TYPE_CONNECT);
    // The server counts it once our acknowledgement reaches it.
    ASSERT_TRUE(pump_until([&] {
        if (enet_host_service(other, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(ev.packet);  // its map start
        return srv.log().find("client connected in slot 0") != std::string::npos;
    }));

    expect_refusals();
    EXPECT_FALSE(network_connect(srv.address().c_str()));
    EXPECT_FALSE(network_connected);
    EXPECT_STREQ(network_screen_message.text, "Server full");
    EXPECT_EQ(hud_current(), &test_screens::serverlist);
    enet_host_destroy(other);
    network_first_phase_seconds = NETWORK_FIRST_PHASE_SECONDS;

    // A server that is shut down while we play says so.
    ServerProcess second;
    ASSERT_TRUE(second.start({"--port", "0"}, server_log("shutdown.log")));
    ASSERT_TRUE(network_connect(second.address().c_str()));
    test_screens::install();
    hud_set_current(&test_screens::ingame);
    second.stop();
    bool dropped = false;
    ASSERT_TRUE(pump_until([&] { return dropped = !network_connected; }));
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(network_connected);
    EXPECT_STREQ(network_screen_message.text, "Server shutdown");
    EXPECT_EQ(hud_current(), &test_screens::serverlist);
}

TEST_F(NetworkEndToEnd, CachedMapIsAnsweredAndUsed) {
    // The server plays generated map 3; the cache holds a different map under
    // its CRC, so the store shows which one was used.
    std::vector<uint8_t> served = generated_vxl(3);
    uint32_t crc = libdeflate_crc32(0, served.data(), served.size());
    char name[MAP_TRANSFER_CACHE_NAME_SIZE];
    map_transfer_cache_name(crc, name);
    std::vector<uint8_t> cached = pillar_vxl(0x00123456);
    {
        std::ofstream f(name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(cached.data()), static_cast<std::streamsize>(cached.size()));
    }
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--seed", "3"}, server_log("cache.log")));
    ASSERT_TRUE(network_connect(srv.address().c_str()));
    ASSERT_TRUE(pump_until([] { return !map_transfer.loading && map_transfer.from_cache; }));
    EXPECT_TRUE(store_bytes() == cached);
    EXPECT_EQ(map_transfer.received, 0u);  // the server skipped the chunks
    std::filesystem::remove(name);
}

TEST_F(NetworkEndToEnd, BadAdlerKeepsThePreviousMap) {
    std::vector<uint8_t> first = pillar_vxl(0x00AA0000);
    std::vector<uint8_t> second = pillar_vxl(0x0000BB00);
    {
        ScriptedServer good;
        good.script = transfer_script(zlib_of(first));
        ASSERT_TRUE(good.start());
        ASSERT_TRUE(network_connect(good.address().c_str()));
        ASSERT_TRUE(pump_until([] { return !map_transfer.loading; }));
        ASSERT_TRUE(store_bytes() == first);
        network_disconnect();
    }
    std::vector<uint8_t> stream = zlib_of(second);
    stream.back() ^= 0x01;  // the last byte of the Adler-32
    ScriptedServer bad;
    bad.script = transfer_script(stream);
    ASSERT_TRUE(bad.start());
    uint64_t loads = map_transfer.loads;
    ASSERT_TRUE(network_connect(bad.address().c_str()));
    ASSERT_TRUE(pump_until([] { return !map_transfer.loading; }));
    EXPECT_EQ(map_transfer.loads, loads);
    EXPECT_TRUE(store_bytes() == first);
    EXPECT_TRUE(network_connected);  // the game goes on with the old map
    network_disconnect();            // while the scripted server still answers
}

// The network's clock in the tests that say when time passes.
double net_now = 0;
double net_clock() { return net_now; }

// The server sends a window of reliable data (64 KiB) only when the last one is
// acknowledged, so a frame that services the transport once takes one window:
// a map of 1 MiB took 16 frames and more. Joined as the browser joins (one
// connect step a frame, the service inside it), the frames of a download follow
// its data. The network clock stands still, so the frame's budget never ends
// and only the count of follows does; a follow takes at least one datagram (an
// 8 KiB chunk is 6 of them), so a download of many windows takes fewer frames
// than it has windows however slow the machine (a busy one makes the server
// send some datagrams again, which a follow may take alone: the bound leaves
// room for that). A server like ours sends the map only once the client has
// answered the map start: that answer must leave within the frame too, so a
// download small enough for one frame's follows takes one frame. The bytes are
// not a map: only the pace is looked at.
TEST_F(NetworkEndToEnd, AMapDownloadFollowsItsWindowsWithinAFrame) {
    struct download_case {
        const char* name;
        size_t bytes;
        bool after_answer;  // the map and state data wait for the client's answer to the map start
    };
    const download_case cases[] = {
        {"1 MiB at once", size_t{1} << 20, false},
        {"128 KiB after the answer", size_t{128} << 10, true},
    };
    network_follow_wait_ms = 60000;  // a late datagram is not the end of the data
    for (const download_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream(c.bytes);
        uint32_t x = 12345;
        for (uint8_t& b : stream) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);  // the range coder leaves them as they are
        }
        ScriptedServer s;
        s.script = transfer_script(stream);
        if (c.after_answer) {
            // The long form, which the client answers (a map its cache does not hold).
            PacketMapStart ms;
            ms.size = static_cast<uint32_t>(stream.size());
            ms.has_crc = true;
            ms.crc = 0x600DF00D;
            std::snprintf(ms.name, sizeof ms.name, "follow");
            packet_encode(ms, s.script[0]);
            s.answered.assign(s.script.begin() + 1, s.script.end());
            s.script.resize(1);
        }
        ASSERT_TRUE(s.start());
        network_set_clock(net_clock);
        const double started_before = map_transfer.started_at, received_before = map_transfer.received_at;
        ASSERT_TRUE(network_connect_begin(s.address().c_str()));
        int frames = 0, download_frames = 0;
        const double end = now_s() + 120;  // only a broken build gets here
        // The browser's frames: connect steps while the connect is under way
        // (its first phase lasts a while of real time, so a busy machine may
        // end it before the download), the game's frames after it.
        auto frame = [] {
            if (network_connecting())
                return network_connect_step() != network_connect_status::FAILED;
            return network_connected && network_update();
        };
        while (frame() && now_s() < end) {
            frames++;
            if (map_transfer.started_at != started_before)
                download_frames++;
            if (map_transfer.received_at != received_before)
                break;
        }
        network_set_clock(nullptr);
        ASSERT_NE(map_transfer.received_at, received_before) << "no state data after " << frames << " frames";
        const int windows = static_cast<int>(c.bytes / 65536);
        const int bound = c.after_answer ? 1 : windows - 1;
        static_assert(NETWORK_DOWNLOAD_FOLLOWS_MAX >= 128, "the small case's datagrams fit in one frame's follows");
        EXPECT_LE(download_frames, bound) << "a download of " << windows << " windows";
        network_disconnect();
    }
}

// A chat packet: id, player, type, then the text with its terminator. Sized at
// once (growing a three-byte vector trips a false out-of-bounds warning of gcc 12).
std::vector<uint8_t> chat_packet(uint8_t player, uint8_t type, std::string_view text) {
    std::vector<uint8_t> p(3 + text.size() + 1, 0);
    p[0] = PACKET_ID_CHAT_MESSAGE;
    p[1] = player;
    p[2] = type;
    std::copy(text.begin(), text.end(), p.begin() + 3);
    return p;
}

std::vector<uint8_t> system_line(const char* text) { return chat_packet(255, 2, text); }

// A reason code, or the server's last word with the disconnect it came with.
// A word from long before (85 s in the hostile server that found this) is not
// the reason of a later kick or time-out.
TEST_F(NetworkEndToEnd, DisconnectReasonsFromTheServer) {
    enum class end : uint8_t { KICK, VANISH };
    const struct {
        const char* what;
        const char* early_word;  // sent at the connect, long before the end
        const char* last_word;   // sent with the disconnect
        end how;
        uint32_t data;
        const char* shown;
    } cases[] = {
        {"kicked", nullptr, nullptr, end::KICK, 10, "Kicked"},
        {"unknown code", nullptr, nullptr, end::KICK, 7, "Unknown"},
        {"word with its kick", nullptr, "Go away, cheater! You were seen", end::KICK, 10, "Go away, cheater"},
        {"old word, then a kick", "%%%%%%%%%%%%%%%%%%%%", nullptr, end::KICK, 10, "Kicked"},
        {"old word, then a time-out", "%%%%%%%%%%%%%%%%%%%%", nullptr, end::VANISH, 0, "Unknown"},
    };
    network_set_clock(net_clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer s;
        if (c.early_word)
            s.script.push_back(system_line(c.early_word));
        if (c.last_word)
            s.last_word = system_line(c.last_word);
        s.reason = c.data;
        ASSERT_TRUE(s.start());
        LogCapture log;
        ASSERT_TRUE(network_connect(s.address().c_str()));
        test_screens::install();
        hud_set_current(&test_screens::ingame);
        ASSERT_TRUE(pump_until([&] { return network_received_packets >= static_cast<int>(s.script.size()); }));
        net_now += 60;  // what was said so far is old now
        if (c.how == end::KICK)
            s.disconnect_now = true;
        else
            s.vanish_now = true;
        ASSERT_TRUE(pump_until([] { return !network_connected; }));
        EXPECT_STREQ(network_screen_message.text, c.shown);
        EXPECT_NE(log.text().find(std::string("server disconnected! reason: ") + c.shown + "\n"), std::string::npos);
        EXPECT_EQ(hud_current(), &test_screens::serverlist);
        EXPECT_EQ(s.connects.load(), 1);
    }
    network_set_clock(nullptr);
}

TEST_F(NetworkEndToEnd, NoResponseTriesBothVersionsAndFails) {
    // A port nobody listens on inside the namespace.
    ScriptedServer s;
    ASSERT_TRUE(s.start());
    std::string address = s.address();
    s.stop = true;
    s.thread.join();
    enet_host_destroy(s.host);
    s.host = nullptr;
    expect_silence();
    EXPECT_FALSE(network_connect(address.c_str()));
    EXPECT_STREQ(network_screen_message.text, "No response");
    EXPECT_FALSE(network_connected);
}


// ---- hostile and unusual servers --------------------------------------------------------------

std::vector<uint8_t> encoded(const auto& record) {
    std::vector<uint8_t> bytes;
    packet_encode(record, bytes);
    return bytes;
}

TEST_F(NetworkEndToEnd, AddressesThatCannotWorkAreRefusedAtOnce) {
    const struct {
        const char* text;
        const char* told;  // in the problem text
    } cases[] = {
        {"-vxw://nonsense", "Cannot find the server \"nonsense\""},  // no dots, yet no number: a name that does not resolve
        {"-vxw://no-such-host.invalid:32887", "Cannot find the server \"no-such-host.invalid\""},
        {"-vxw://1.2.3.256", "not a dotted quad"},
        {"-vxw://bad_name", "characters no host name can have"},
        {"-vxw://1.2.3.4:3x", "port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        network_message_hide();
        EXPECT_FALSE(network_connect(c.text + 1));
        EXPECT_NE(std::string(network_connect_problem).find(c.told), std::string::npos) << network_connect_problem;
        EXPECT_NE(log.text().find(c.told), std::string::npos) << log.text();
        // Refused before any attempt: no time-out ran.
        EXPECT_FALSE(network_message_visible(window_time()));
        EXPECT_EQ(log.text().find("No response"), std::string::npos);
    }
    // A name that does resolve (the namespace's own loopback) connects.
    ScriptedServer s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(network_connect(("vxw://localhost:" + std::to_string(s.port)).c_str()));
    EXPECT_STREQ(network_connect_problem, "");
    EXPECT_EQ(s.connects.load(), 1);
    network_disconnect();  // while the scripted server still answers
}

TEST_F(NetworkEndToEnd, RefusedAndSilentServersAreToldApart) {
    expect_refusals();
    ScriptedServer refusing;
    refusing.disconnect_after = 0;  // every connect is dropped at once
    refusing.reason = 3;
    ASSERT_TRUE(refusing.start());
    EXPECT_FALSE(network_connect(refusing.address().c_str()));
    const std::string refused = network_connect_problem;
    EXPECT_NE(refused.find("refused the connection (Wrong protocol)"), std::string::npos) << refused;
    EXPECT_EQ(refusing.connects.load(), 2);  // both protocol versions were asked

    ScriptedServer gone;
    ASSERT_TRUE(gone.start());
    std::string address = gone.address();
    gone.stop = true;
    gone.thread.join();
    enet_host_destroy(gone.host);
    gone.host = nullptr;
    expect_silence();
    EXPECT_FALSE(network_connect(address.c_str()));
    EXPECT_NE(std::string(network_connect_problem).find("No response from 127.0.0.1:"), std::string::npos)
        << network_connect_problem;
}

// A server that sends packets a thousand times over: long extension lists and
// unknown ids. The log stays small and the connection and frames go on.
TEST_F(NetworkEndToEnd, PacketFloodCannotFloodTheLog) {
    ScriptedServer s;
    PacketExtInfo ext;
    ext.count = 255;
    for (int i = 0; i < 255; i++)
        ext.entries[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), 1};
    const std::vector<uint8_t> list = encoded(ext);
    constexpr int LISTS = 2600, UNKNOWN = 20000;
    for (int i = 0; i < UNKNOWN; i++)
        s.script.push_back({29, static_cast<uint8_t>(i)});
    for (int i = 0; i < LISTS; i++)
        s.script.push_back(list);
    ASSERT_TRUE(s.start());
    // The log's intervals run on a clock of the test's own, so the counts are
    // written when the test says the interval is over, however long the flood took.
    static double log_now = 0;
    log_set_clock([] { return log_now; });
    LogCapture log;
    ASSERT_TRUE(network_connect(s.address().c_str()));
    ASSERT_TRUE(pump_until([] { return network_received_packets >= LISTS + UNKNOWN; }, 120))
        << network_received_packets;
    EXPECT_TRUE(network_connected);
    log_now += 2 * LOG_REPEAT_SECONDS;
    log_tick();
    log_set_clock(nullptr);
    network_disconnect();
    const std::string text = log.text();
    // Unchecked, this wrote some 680 000 lines (33 MB).
    EXPECT_LT(text.size(), 64u * 1024) << text.substr(0, 2000);
    // The same unknown packet over and over: its first lines, then their count.
    EXPECT_NE(text.find("Invalid packet id 29, length: 1\n"), std::string::npos);
    EXPECT_NE(text.find("\xE2\x80\xA6 repeated " + std::to_string(UNKNOWN - LOG_REPEAT_BURST) + " times"),
              std::string::npos)
        << text.substr(0, 4000);
    // The lists' many different lines: as many as the budget for outside input lets through.
    EXPECT_NE(text.find("Extension 0x09 of version 1\n"), std::string::npos);
    EXPECT_NE(text.find("lines caused by outside input dropped"), std::string::npos) << text.substr(0, 4000);
}

TEST_F(NetworkEndToEnd, HostileStreamsAndGrenadeFloodsStayBounded) {
    std::vector<uint8_t> first = pillar_vxl(0x00CC0000);
    {
        ScriptedServer good;
        good.script = transfer_script(zlib_of(first));
        ASSERT_TRUE(good.start());
        ASSERT_TRUE(network_connect(good.address().c_str()));
        ASSERT_TRUE(pump_until([] { return !map_transfer.loading; }));
        network_disconnect();
    }
    // A zlib stream of a gigabyte of zeros: refused at the inflate cap.
    ScriptedServer bomb;
    bomb.script = transfer_script(zlib_of_zeros(size_t{1} << 30));
    for (int i = 0; i < 20000; i++) {
        PacketGrenade g;
        g.player_id = 1;
        g.fuse = 60;
        g.x = 100 + static_cast<float>(i % 100);
        g.y = 100 + static_cast<float>(i / 100 % 100);
        g.z = 10;
        bomb.script.push_back(encoded(g));
    }
    ASSERT_TRUE(bomb.start());
    LogCapture log;
    uint64_t loads = map_transfer.loads;
    grenade_init();
    ASSERT_TRUE(network_connect(bomb.address().c_str()));
    const int packets = static_cast<int>(bomb.script.size());
    // Every packet arrived: the map start, the stream, the state data and the grenades.
    ASSERT_TRUE(pump_until([&] { return !map_transfer.loading && network_received_packets >= packets; }, 120));
    EXPECT_EQ(map_transfer.loads, loads);
    EXPECT_TRUE(store_bytes() == first);
    EXPECT_NE(log.text().find("Map inflates past"), std::string::npos);
    // No more than the cap are alive.
    EXPECT_LE(grenades_count(), GRENADES_MAX);
    EXPECT_GE(grenades_count(), GRENADES_MAX / 2);
    EXPECT_NE(log.text().find("live grenades; the oldest are dropped"), std::string::npos);
    network_disconnect();
}

// What a server writes reaches the day's log and the console with its control
// bytes escaped: a chat line, a map name and a disconnect reason cannot start a
// line that reads like one of ours, nor clear or recolour the terminal.
TEST_F(NetworkEndToEnd, ServerTextCannotForgeLogLines) {
    const std::string forged = "\n2027-01-03 00:00:00 FATAL main:1: forged by the server\x1b[2J\x1b[31m";
    ScriptedServer s;
    PacketMapStart start;
    start.size = 100;
    start.has_crc = true;
    start.crc = 0x12345678;
    std::snprintf(start.name, sizeof start.name, "isle\x1b]0;pwned\x07");
    s.script = {chat_packet(7, 0, "hello" + forged), encoded(start), chat_packet(255, 2, "\n\x1b[2Jgone")};
    s.reason = 10;
    ASSERT_TRUE(s.start());
    const std::string day = (dir / "forge.log").string();
    ASSERT_TRUE(log_open_file(day.c_str()));
    LogCapture log;
    ASSERT_TRUE(network_connect(s.address().c_str()));
    ASSERT_TRUE(pump_until([&] { return network_received_packets >= static_cast<int>(s.script.size()); }));
    s.disconnect_now = true;
    ASSERT_TRUE(pump_until([] { return !network_connected; }));
    log_close_file();
    const std::string console = log.text(), file = read_file(day);
    for (const std::string* text : {&console, &file}) {
        SCOPED_TRACE(*text);
        EXPECT_NE(text->find(": hello\\n2027-01-03 00:00:00 FATAL main:1: forged by the server\\x1b[2J\\x1b[31m\n"),
                  std::string::npos);
        EXPECT_NE(text->find("map name: isle\\x1b]0;pwned\\x07\n"), std::string::npos);
        EXPECT_NE(text->find("reason: \\n\\x1b[2Jgone\n"), std::string::npos);
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find('\x07'), std::string::npos);
        // The server's texts stay inside the lines the log wrote for them.
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("forged") != std::string::npos) {
                EXPECT_NE(line.find(" INFO  gamestate:"), std::string::npos) << line;
            }
            if (line.find("gone") != std::string::npos) {
                EXPECT_NE(line.find(" INFO  network:"), std::string::npos) << line;
            }
        }
    }
}

// ---- backlogs ---------------------------------------------------------------------------------

// However long the handling of a backlog takes, the transport goes on: the
// server sees all it sent acknowledged while most of it still waits to be
// handled. The network's clock passes the frame's budget at every reading
// here, so each frame handles one packet. (Left inside ENet, the backlog kept
// the socket unread and the acknowledgements unsent until it was handled.)
// Each frame waits until the server's loop has begun and ended a turn after
// the frame's acknowledgements went out, so that every frame finds what that
// turn sent (at least a datagram's worth while the backlog lasts); without
// it, the frames' count followed how much faster this thread ran than the
// server's, and a server thread starved on a busy machine let the frames
// handle half the backlog before it was all acknowledged.
TEST_F(NetworkEndToEnd, ABacklogNeverStarvesTheTransport) {
    constexpr int PACKETS = 20000;  // far more than ENet keeps in flight unacknowledged
    ScriptedServer s;
    for (int i = 0; i < PACKETS; i++)
        s.later.push_back(encoded(PacketPositionData{static_cast<float>(i % 512), 256.0f, 30.0f}));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(network_connect(s.address().c_str()));
    static double jumping = 0;
    network_set_clock([] { return jumping += 1.0; });
    const int handled_before = network_received_packets;
    s.send_later = true;
    int frames = 0;
    bool turned = true;
    ASSERT_TRUE(pump_until([&] {
        if (frames++ > 0) {
            const int after = s.turns.load() + 2;  // the turn under way may have begun before the frame
            const double end = now_s() + 60;
            while (s.turns.load() < after && (turned = now_s() < end))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !turned || (s.later_sent.load() && s.delivered.load());
    }));
    ASSERT_TRUE(turned);
    network_set_clock(nullptr);
    EXPECT_TRUE(network_connected);
    // One packet a frame while the transport took them all.
    EXPECT_LE(network_received_packets - handled_before, frames);
    EXPECT_LT(network_received_packets, PACKETS / 2);
    ASSERT_TRUE(pump_until([&] { return network_received_packets >= handled_before + PACKETS; }));
    EXPECT_TRUE(network_connected);
}

// A block-action storm (a big fight, a map tool, a reset): 20 000 reliable
// block actions at once, handled at the frame's budget between frames that
// take as long as drawing does. The client stays connected and has every
// block in its map at the end.
TEST_F(NetworkEndToEnd, BlockActionStormKeepsTheConnectionAndEveryBlock) {
    constexpr int BLOCKS = 20000;
    ScriptedServer s;
    s.script = transfer_script(zlib_of(pillar_vxl(0x00CC0000)));
    for (int i = 0; i < BLOCKS; i++)
        s.later.push_back(encoded(PacketBlockAction{7, 0, i % MAP_WIDTH, 100 + i / MAP_WIDTH, 20}));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(network_connect(s.address().c_str()));
    ASSERT_TRUE(pump_until([] { return !map_transfer.loading; }));
    const int setup = network_received_packets;
    s.send_later = true;
    const double start = now_s();
    int frames = 0;
    bool stayed = true;
    ASSERT_TRUE(pump_until([&] {
        frames++;
        stayed = stayed && network_connected;
        drain_rebuild_jobs();  // no meshing workers here
        return !network_connected || network_received_packets >= setup + BLOCKS;
    }));
    const double seconds = now_s() - start;
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(network_connected);
    int missing = 0;
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        for (int i = 0; i < BLOCKS; i++)
            missing += !map_is_solid(&map_store, i % MAP_WIDTH, 100 + i / MAP_WIDTH, 20);
    }
    EXPECT_EQ(missing, 0);
    std::printf("block-action storm: %d blocks handled in %.2f s over %d frames\n", BLOCKS, seconds, frames);
}

}  // namespace
