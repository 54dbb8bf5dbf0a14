// The real tessarock-server process driven over loopback by a minimal ENet
// client: join flow and packet order, relays, block validation, the kill and
// respawn cycle, protocol rejection, and the ping, LAN and HTTP answers.
// Runs inside the private network namespace of scripts/headless.sh.
#include "protocol/packets.h"

#include "received_packets.h"
#include "server_process.h"
#include "world/player.h"

#include <gtest/gtest.h>
#include <enet/enet.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Steady clock, so a change of the system time cannot stretch or cut a wait. Only differences
// between two calls mean anything.
double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rewrites the same file on each call. Its name without the extension is what the tests later
// expect as the map name in the map start packet and the LAN answer.
std::string fixture_map() {
    std::string path = std::string(TESSAROCK_BINARY_DIR) + "/test_server_headless.vxl";
    std::vector<uint8_t> vxl;
    // Every one of the 512 x 512 columns gets the same eight bytes, 2,097,152 bytes in all.
    for (int i = 0; i < 512 * 512; i++)
        vxl.insert(vxl.end(), {0, 40, 40, 0, 0x99, 0x66, 0x33, 0x7F});
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(vxl.data(), 1, vxl.size(), f);
    std::fclose(f);
    return path;
}


// pump() moves network events into the inbox and wait_for() takes packets out of it, so nothing
// arrives unless one of them runs. connect() has to come first, because the other methods use its
// host and peer.
struct Client {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    // Packets in order of arrival that no wait_for() has consumed yet.
    std::vector<Got> inbox;
    bool disconnected = false;
    // The data value of the disconnect event; it means something only once `disconnected` is set.
    uint32_t reason = 0;

    ~Client() {
        if (host)
            enet_host_destroy(host);
    }
    bool connect(int port, uint32_t version) {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        // Both ends must use the same compressor, otherwise ENet cannot unpack the other side's
        // datagrams.
        enet_host_compress_with_range_coder(host);
        ENetAddress a;
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = static_cast<enet_uint16>(port);
        // The protocol version travels as the connect data, so the server has it before any packet
        // is sent.
        peer = enet_host_connect(host, &a, 1, version);
        ENetEvent ev;
        // Returns at once on the answer; the wait only ends a broken run.
        return enet_host_service(host, &ev, 60000) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT;
    }
    // Waits up to `ms` for the first event, then takes whatever else is ready without waiting.
    // Servicing the host also sends queued data and acknowledgements.
    void pump(int ms) {
        ENetEvent ev;
        while (enet_host_service(host, &ev, static_cast<enet_uint32>(ms)) > 0) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                inbox.push_back({ev.packet->data[0],
                                 std::vector<uint8_t>(ev.packet->data + 1, ev.packet->data + ev.packet->dataLength)});
                // A received packet belongs to the receiver; its bytes were copied into the inbox
                // above.
                enet_packet_destroy(ev.packet);
            } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                reason = ev.data;
            }
            ms = 0;
        }
    }
    // Waits for a packet with this id; everything before it stays in `skipped`.
    bool wait_for(uint8_t id, Got& out, std::vector<Got>* skipped = nullptr, double timeout = 60) {
        double end = now_s() + timeout;
        for (;;) {
            // The whole inbox is searched before the network is serviced, so a packet that came in
            // during an earlier wait is still found.
            for (size_t i = 0; i < inbox.size(); i++) {
                if (inbox[i].id != id)
                    continue;
                out = inbox[i];
                if (skipped)
                    skipped->assign(inbox.begin(), inbox.begin() + static_cast<long>(i));
                // Removes the match and everything before it. With A, B, C in the inbox, waiting
                // for B leaves only C, and A survives only in `skipped`. Waits must therefore
                // follow the order in which the packets arrive.
                inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(i) + 1);
                return true;
            }
            // Tested after the search, so packets that came before a disconnect can still be
            // taken. Once disconnected, a wait fails at once instead of using up its timeout.
            if (now_s() > end || disconnected)
                return false;
            pump(10);
        }
    }
    template <typename T>
    void send(const T& rec) {
        std::vector<uint8_t> bytes;
        packet_encode(rec, bytes);
        // ENet copies the bytes, so the local vector may go away. Reliable packets on the one
        // channel arrive in the order sent, which the chat and block checks depend on.
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        // Sends now; otherwise the packet would stay queued until this client is next pumped.
        enet_host_flush(host);
    }
    // Full join; returns the slot from the state data.
    int join(const char* name, uint8_t team) {
        Got g;
        if (!wait_for(PACKET_ID_MAP_START, g))
            return -1;
        // With 0 the server sends the map itself; the chunks are dropped by the next wait, which
        // passes no `skipped`.
        send(PacketMapCached{0});
        if (!wait_for(PACKET_ID_STATE_DATA, g))
            return -1;
        PacketStateData st;
        packet_decode(std::span<const uint8_t>(g.payload), st);
        PacketExistingPlayer ep;
        ep.player_id = st.player_id;
        ep.team = team;
        std::snprintf(ep.name, sizeof ep.name, "%s", name);
        send(ep);
        return st.player_id;
    }
};

class ServerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enet_initialize(); }
    static void TearDownTestSuite() { enet_deinitialize(); }
};

TEST_F(ServerEndToEnd, JoinPlayAndRelays) {
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--map", fixture_map(), "--respawn", "1"}));
    Client a;
    ASSERT_TRUE(a.connect(srv.port, 3));

    Got g;
    std::vector<Got> before;
    ASSERT_TRUE(a.wait_for(PACKET_ID_MAP_START, g, &before));
    EXPECT_TRUE(before.empty());
    PacketMapStart ms = decode<PacketMapStart>(g);
    EXPECT_TRUE(ms.has_crc);
    EXPECT_STREQ(ms.name, "test_server_headless");
    a.send(PacketMapCached{0});
    ASSERT_TRUE(a.wait_for(PACKET_ID_STATE_DATA, g, &before));
    size_t bytes = 0;
    for (const Got& c : before) {
        EXPECT_EQ(c.id, PACKET_ID_MAP_CHUNK);
        bytes += c.payload.size();
    }
    EXPECT_EQ(bytes, ms.size);
    int ida = decode<PacketStateData>(g).player_id;
    ASSERT_TRUE(a.wait_for(PACKET_ID_EXT_INFO, g, &before));
    EXPECT_EQ(ids(before), std::vector<uint8_t>{PACKET_ID_VERSION_GET});
    a.send(PacketVersionSend{'T', 0, 1, 5, "Tessarock (Windows) 0123abc"});

    PacketExistingPlayer ep;
    ep.player_id = static_cast<uint8_t>(ida);
    std::snprintf(ep.name, sizeof ep.name, "Alpha");
    a.send(ep);
    ASSERT_TRUE(a.wait_for(PACKET_ID_CREATE_PLAYER, g));
    PacketCreatePlayer me = decode<PacketCreatePlayer>(g);
    EXPECT_EQ(me.player_id, ida);
    EXPECT_STREQ(me.name, "Alpha");

    Client b;
    ASSERT_TRUE(b.connect(srv.port, 4));
    int idb = b.join("Bravo", 1);
    ASSERT_GE(idb, 0);
    ASSERT_TRUE(a.wait_for(PACKET_ID_CREATE_PLAYER, g));
    EXPECT_EQ(decode<PacketCreatePlayer>(g).player_id, idb);
    ASSERT_TRUE(a.wait_for(PACKET_ID_WORLD_UPDATE, g));   // 10 Hz

    // Team chat stays in the team; chat to all reaches everyone. The all-chat
    // line also marks the end of what b could have received.
    a.send(PacketChatMessage{0, 1, "team only"});
    a.send(PacketChatMessage{0, 0, "to all"});
    ASSERT_TRUE(b.wait_for(PACKET_ID_CHAT_MESSAGE, g));
    EXPECT_STREQ(decode<PacketChatMessage>(g).text, "to all");
    EXPECT_EQ(decode<PacketChatMessage>(g).player_id, ida);
    ASSERT_TRUE(a.wait_for(PACKET_ID_CHAT_MESSAGE, g));
    EXPECT_STREQ(decode<PacketChatMessage>(g).text, "team only");

    // A valid build reaches both; a build in the protected layers reaches nobody.
    a.send(PacketBlockAction{0, 0, 5, 5, 63});
    a.send(PacketBlockAction{0, 0, 100, 100, 39});
    ASSERT_TRUE(b.wait_for(PACKET_ID_BLOCK_ACTION, g));
    PacketBlockAction ba = decode<PacketBlockAction>(g);
    EXPECT_EQ(ba.x, 100);
    EXPECT_EQ(ba.z, 39);
    EXPECT_EQ(ba.player_id, ida);

    // Kill and respawn: a headshot from the other team, within a shot's reach
    // and with the trigger held. The server times the kill no earlier than the
    // hit reached it and its game clock never runs ahead of the wall clock, so
    // the respawn a second later cannot come sooner than a second after the
    // hit was sent, however late this process sees either packet (timed from
    // the kill's arrival here, a late arrival shortened the second).
    b.send(PacketPositionData{me.x - 10.0f, me.y, me.z});
    b.send(PacketWeaponInput{static_cast<uint8_t>(idb), WEAPON_INPUT_PRIMARY});
    const double hit_sent = now_s();
    b.send(PacketHit{static_cast<uint8_t>(ida), 1});
    ASSERT_TRUE(a.wait_for(PACKET_ID_KILL_ACTION, g));
    PacketKillAction k = decode<PacketKillAction>(g);
    EXPECT_EQ(k.victim_id, ida);
    EXPECT_EQ(k.killer_id, idb);
    EXPECT_EQ(k.kill_type, 1);
    EXPECT_EQ(k.respawn_time, 1);
    ASSERT_TRUE(a.wait_for(PACKET_ID_CREATE_PLAYER, g));
    EXPECT_EQ(decode<PacketCreatePlayer>(g).player_id, ida);
    EXPECT_GE(now_s() - hit_sent, 0.99);

    // Leaving is announced.
    enet_peer_disconnect(b.peer, 0);
    b.pump(200);
    ASSERT_TRUE(a.wait_for(PACKET_ID_PLAYER_LEFT, g));
    EXPECT_EQ(decode<PacketPlayerLeft>(g).player_id, idb);

    // A later joiner downloads the edited world: the built block is in its map.
    Client c;
    ASSERT_TRUE(c.connect(srv.port, 3));
    ASSERT_TRUE(c.wait_for(PACKET_ID_MAP_START, g));
    EXPECT_NE(decode<PacketMapStart>(g).crc, ms.crc);
}

TEST_F(ServerEndToEnd, WrongProtocolIsDisconnectedWithReason3) {
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--map", fixture_map(), "--protocol", "4"}));
    Client a;
    ASSERT_TRUE(a.connect(srv.port, 3));
    Got g;
    EXPECT_FALSE(a.wait_for(PACKET_ID_MAP_START, g, nullptr));  // ends at the disconnect
    EXPECT_TRUE(a.disconnected);
    EXPECT_EQ(a.reason, 3u);

    Client b;
    ASSERT_TRUE(b.connect(srv.port, 4));
    // The same server still serves a client with the right version, so the refusal above came from
    // the version alone.
    EXPECT_TRUE(b.wait_for(PACKET_ID_MAP_START, g));
}

// from_port: where the answer came from, when one came. wait_ms: how long an
// answer may take; long where one is due, short where silence is (a late
// answer to those would only make the test weaker).
// host: where on loopback to ask (host byte order).
std::string udp_ask(int port, const std::string& text, int* from_port = nullptr, int wait_ms = 30000,
                    uint32_t host = INADDR_LOOPBACK) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(host);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLIN, 0};
    std::string out;
    if (poll(&p, 1, wait_ms) > 0) {
        char buf[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0)
            out.assign(buf, static_cast<size_t>(n));
        if (n > 0 && from_port)
            *from_port = ntohs(from.sin_port);
    }
    close(fd);
    return out;
}

std::string http_get(int port, const std::string& path, uint32_t host = INADDR_LOOPBACK) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(host);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, req.data(), req.size(), 0);
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 30000) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return out;
}

TEST_F(ServerEndToEnd, PingLanAndHttpAnswers) {
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--map", fixture_map(), "--mode", "tc", "--name", "Local test",
                           "--max-players", "10", "--http", "38555"}));
    EXPECT_EQ(udp_ask(srv.port, "HELLO"), "HI");
    EXPECT_EQ(udp_ask(srv.port, "HELLX", nullptr, 300), "");   // not a ping: ENet drops it

    std::string lan;
    int answered_from = 0;
    // Tries the ten ports in turn and stops at the first that answers; each silent one costs the
    // full default wait.
    for (int p = 32882; p <= 32891 && lan.empty(); p++)
        lan = udp_ask(p, "HELLOLAN", &answered_from);
    // Browsers list the server under the answer's source: it must be the game port.
    EXPECT_EQ(answered_from, srv.port);
    // Parsing without exceptions turns bad or empty text into a value that is no object, so the
    // next check fails and prints the text.
    nlohmann::json j = nlohmann::json::parse(lan, nullptr, false);
    ASSERT_TRUE(j.is_object()) << lan;
    EXPECT_EQ(j["name"], "Local test");
    EXPECT_EQ(j["game_mode"], "tc");
    EXPECT_EQ(j["map"], "test_server_headless");
    EXPECT_EQ(j["players_current"], 0);
    EXPECT_EQ(j["players_max"], 10);

    std::string reply = http_get(38555, "/serverlist.json");
    ASSERT_EQ(reply.compare(0, 15, "HTTP/1.0 200 OK"), 0) << reply;
    // The body starts after the blank line, four characters past the match.
    size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    nlohmann::json list = nlohmann::json::parse(reply.substr(body + 4), nullptr, false);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["identifier"], "vxw://127.0.0.1:" + std::to_string(srv.port));
    EXPECT_EQ(list[0]["country"], "LAN");
    EXPECT_EQ(list[0]["name"], "Local test");
    EXPECT_EQ(http_get(38555, "/other").compare(0, 12, "HTTP/1.0 404"), 0);
}

// --bind puts every socket on the address given, and on no other: a second
// loopback address stands for a LAN one here (the private namespace reaches
// nothing else).
TEST_F(ServerEndToEnd, ListensOnTheBoundAddressOnly) {
    constexpr uint32_t OTHER = 0x7F000002;  // 127.0.0.2
    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--map", fixture_map(), "--bind", "127.0.0.2", "--http", "38556"}));
    EXPECT_EQ(srv.host, "127.0.0.2");
    EXPECT_EQ(udp_ask(srv.port, "HELLO", nullptr, 30000, OTHER), "HI");
    EXPECT_EQ(udp_ask(srv.port, "HELLO", nullptr, 300), "") << "nothing on 127.0.0.1";
    std::string lan;
    for (int p = 32882; p <= 32891 && lan.empty(); p++)
        lan = udp_ask(p, "HELLOLAN", nullptr, 30000, OTHER);
    EXPECT_NE(lan.find("\"name\""), std::string::npos) << lan;
    const std::string reply = http_get(38556, "/serverlist.json", OTHER);
    EXPECT_NE(reply.find("\"identifier\":\"" + srv.address() + "\""), std::string::npos) << reply;
    EXPECT_EQ(http_get(38556, "/serverlist.json"), "") << "the list is not served on 127.0.0.1";
}

TEST_F(ServerEndToEnd, BadOptionsExitWithStatus2) {
    const std::vector<std::vector<std::string>> bad = {{"--mode", "dm"}, {"--map", "/nonexistent/none.vxl"}, {"--x"}};
    for (const auto& args : bad) {
        std::string cmd = std::string(TESSAROCK_BINARY_DIR) + "/tools/server/tessarock-server";
        // The quotes keep the shell from splitting an argument, which must not contain a single
        // quote itself.
        for (const std::string& a : args)
            cmd += " '" + a + "'";
        cmd += " >/dev/null 2>&1";
        // The result is a wait status, hence the macros. A binary the shell cannot find would give
        // 127, so it is not mistaken for the expected 2.
        int st = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 2) << cmd;
    }
}

}  // namespace
