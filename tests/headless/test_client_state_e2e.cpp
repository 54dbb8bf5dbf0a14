// What the real client binary tells a server that remembers only what it is
// told: a scripted ENet server in this process (it sends a flat map, the state
// data and the spawns, and keeps every packet the client sends) and the client
// driven through the X server with keys and the mouse. After every spawn the
// client must send the colour it places blocks with, its tool and its facing;
// the first mouse motion turns the view by that motion only; a key a menu took
// switches no tool; a kick is news in the log, not an error.
// Runs under scripts/headless.sh (private network namespace, own Xvfb display).
#include "client_process.h"
#include "enet_loopback.h"
#include "protocol/packets.h"
#include "world/player.h"
#include "zlib_streams.h"

#include <gtest/gtest.h>

#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using client_process::Client;

constexpr int SURFACE = 40;  // wire z of the ground's top block everywhere
constexpr uint8_t LOCAL = 0;  // the client's slot
constexpr float SPAWN_X = 256.5f, SPAWN_Y = 256.5f, SPAWN_Z = SURFACE - 3.0f;

struct Sent {
    uint8_t id;
    std::vector<uint8_t> payload;
};

// A server of one peer, serviced only while the test waits on it.
struct ScriptedServer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int port = 0;
    std::vector<Sent> got;  // everything the client sent, in order
    bool disconnected = false;

    ScriptedServer() { host = enet_loopback_server(1, port); }
    ~ScriptedServer() {
        if (host)
            enet_host_destroy(host);
    }
    void pump(int ms) {
        ENetEvent ev;
        while (host && enet_host_service(host, &ev, static_cast<enet_uint32>(ms)) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                peer = ev.peer;
            } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                if (ev.packet->dataLength > 0)
                    got.push_back({ev.packet->data[0], std::vector<uint8_t>(ev.packet->data + 1,
                                                                            ev.packet->data + ev.packet->dataLength)});
                enet_packet_destroy(ev.packet);
            } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                peer = nullptr;
                disconnected = true;
            }
            ms = 0;
        }
    }
    bool until(const std::function<bool()>& ready, double seconds = client_process::DEADLINE_SECONDS) {
        return client_process::wait_until([&] {
            pump(10);
            return ready();
        }, seconds);
    }
    template <typename T>
    void send(const T& packet) {
        std::vector<uint8_t> bytes;
        packet_encode(packet, bytes);
        if (peer)
            enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }
    // The first packet of this id at or after `from` for which `match` holds.
    template <typename T>
    bool find(uint8_t id, size_t from, T& out, size_t* at = nullptr,
              const std::function<bool(const T&)>& match = {}) const {
        for (size_t i = from; i < got.size(); i++) {
            T rec{};
            if (got[i].id != id || !packet_decode(std::span<const uint8_t>(got[i].payload), rec) || (match && !match(rec)))
                continue;
            out = rec;
            if (at)
                *at = i;
            return true;
        }
        return false;
    }
    template <typename T>
    bool wait(uint8_t id, size_t from, T& out, size_t* at = nullptr, const std::function<bool(const T&)>& match = {}) {
        return until([&] { return find(id, from, out, at, match); });
    }
};

std::vector<uint8_t> flat_vxl() {
    std::vector<uint8_t> vxl;
    for (int i = 0; i < 512 * 512; i++)
        vxl.insert(vxl.end(), {0, SURFACE, SURFACE, 0, 0x99, 0x66, 0x33, 0x7F});
    return vxl;
}

void send_map_and_state(ScriptedServer& s) {
    const std::vector<uint8_t> stream = zlib_of(flat_vxl());
    PacketMapStart start;
    start.size = static_cast<uint32_t>(stream.size());
    s.send(start);
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < stream.size(); at += 8192) {
        PacketMapChunk chunk;
        chunk.data = std::span<const uint8_t>(stream).subspan(at, std::min<size_t>(8192, stream.size() - at));
        packet_encode(chunk, bytes);
        enet_peer_send(s.peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    PacketStateData state;
    state.player_id = LOCAL;
    std::snprintf(state.team_name[0], sizeof state.team_name[0], "Blue");
    std::snprintf(state.team_name[1], sizeof state.team_name[1], "Green");
    state.team_color[0] = PacketColor{255, 0, 0};
    state.team_color[1] = PacketColor{0, 200, 0};
    state.fog = PacketColor{255, 232, 128};
    state.ctf.capture_limit = 5;
    s.send(state);
}

PacketCreatePlayer spawn() {
    PacketCreatePlayer p;
    p.player_id = LOCAL;
    p.team = 0;
    p.weapon = WEAPON_SMG;
    p.x = SPAWN_X;
    p.y = SPAWN_Y;
    p.z = SPAWN_Z;
    std::snprintf(p.name, sizeof p.name, "Tester");
    return p;
}

bool grey(const PacketSetColor& c) {
    return c.player_id == LOCAL && c.color.red == 111 && c.color.green == 111 && c.color.blue == 111;
}

// Degrees between two wire orientations.
double degrees_between(const PacketOrientationData& a, const PacketOrientationData& b) {
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    return std::acos(std::clamp(dot / (la * lb), -1.0, 1.0)) * 180.0 / M_PI;
}

class ClientState : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enet_initialize(); }
    static void TearDownTestSuite() { enet_deinitialize(); }
};

TEST_F(ClientState, WhatTheClientTellsAServerThatOnlyKnowsWhatItIsTold) {
    ScriptedServer s;
    ASSERT_NE(s.host, nullptr);
    Client c;
    c.write_config("[client]\nname = Tester\nvsync = 60\nxres = 800\nyres = 600\nshow_news = 0\nmouse_sensitivity = 5\n");
    ASSERT_TRUE(c.start({"-vxw://127.0.0.1:" + std::to_string(s.port)}));
    ASSERT_TRUE(s.until([&] { return s.peer != nullptr || !c.alive(); })) << c.text();
    ASSERT_NE(s.peer, nullptr) << c.text();
    send_map_and_state(s);
    ASSERT_TRUE(s.until([&] { return c.text().find("Connection to") != std::string::npos || !c.alive(); }));
    ASSERT_TRUE(c.find_window()) << c.text();
    ASSERT_TRUE(s.until([&] { return c.text().find("map data was") != std::string::npos || !c.alive(); })) << c.text();

    // Team 0, the SMG: the join, then the server's spawn.
    ASSERT_TRUE(c.key("1"));
    ASSERT_TRUE(c.key("2"));
    PacketExistingPlayer join{};
    ASSERT_TRUE(s.wait(PACKET_ID_EXISTING_PLAYER, 0, join)) << c.text();
    EXPECT_EQ(join.team, 0);
    EXPECT_EQ(join.weapon, WEAPON_SMG);
    size_t spawned = s.got.size();
    s.send(spawn());

    // ---- the first spawn: colour, tool and facing before any mouse motion.
    PacketSetColor colour{};
    EXPECT_TRUE(s.wait<PacketSetColor>(PACKET_ID_SET_COLOR, spawned, colour, nullptr, grey)) << "the spawn grey";
    PacketSetTool tool{};
    EXPECT_TRUE(s.wait<PacketSetTool>(PACKET_ID_SET_TOOL, spawned, tool, nullptr,
                                      [](const PacketSetTool& t) { return t.tool == TOOL_GUN; }));
    PacketOrientationData facing{};
    size_t facing_at = 0;
    ASSERT_TRUE(s.wait(PACKET_ID_ORIENTATION_DATA, spawned, facing, &facing_at)) << "the facing, unasked";
    EXPECT_NEAR(facing.x, 1.0f, 0.01f) << "team 0 looks along +x";

    // ---- the mouse: the first position after the capture only sets where
    // motion is measured from (wherever the capture left the hidden cursor);
    // the next 12 pixels at 0.002 rad each turn the view by 1.4 degrees.
    ASSERT_TRUE(client_process::xdotool({"mousemove_relative", "--sync", "12", "0"}));
    ASSERT_TRUE(client_process::xdotool({"mousemove_relative", "--sync", "12", "0"}));
    PacketOrientationData turned{};
    size_t turned_at = 0;
    ASSERT_TRUE(s.wait(PACKET_ID_ORIENTATION_DATA, facing_at + 1, turned, &turned_at)) << c.text();
    EXPECT_GT(degrees_between(facing, turned), 0.5);
    EXPECT_LT(degrees_between(facing, turned), 3.0) << "the first motion must not throw the view";
    // Back to the spawn's facing, which this life then ends with.
    ASSERT_TRUE(client_process::xdotool({"mousemove_relative", "--sync", "--", "-12", "0"}));
    PacketOrientationData back{};
    size_t back_at = 0;
    ASSERT_TRUE(s.wait<PacketOrientationData>(PACKET_ID_ORIENTATION_DATA, turned_at + 1, back, &back_at,
                                              [&](const PacketOrientationData& o) {
                                                  return degrees_between(facing, o) < 0.5;
                                              }))
        << c.text();

    // ---- the weapon menu takes key 2: a weapon change, no block.
    size_t menu_from = s.got.size();
    ASSERT_TRUE(c.key("period"));
    ASSERT_TRUE(c.key("2"));
    PacketChangeWeapon change{};
    EXPECT_TRUE(s.wait(PACKET_ID_CHANGE_WEAPON, menu_from, change)) << c.text();
    EXPECT_EQ(change.weapon, WEAPON_SMG);
    // The spade (key 1, no menu open) marks where the menu's packets end.
    ASSERT_TRUE(c.key("1"));
    size_t spade_at = 0;
    ASSERT_TRUE(s.wait<PacketSetTool>(PACKET_ID_SET_TOOL, menu_from, tool, &spade_at,
                                      [](const PacketSetTool& t) { return t.tool == TOOL_SPADE; }))
        << c.text();
    for (size_t i = menu_from; i < spade_at; i++)
        EXPECT_NE(s.got[i].id, PACKET_ID_SET_TOOL) << "key 2 in the menu switched the tool too";

    // ---- a colour of the palette: the block, then the colour key.
    ASSERT_TRUE(c.key("2"));
    ASSERT_TRUE(s.wait<PacketSetTool>(PACKET_ID_SET_TOOL, spade_at + 1, tool, nullptr,
                                      [](const PacketSetTool& t) { return t.tool == TOOL_BLOCK; }));
    size_t before_key = s.got.size();
    ASSERT_TRUE(c.key("Up"));
    PacketSetColor picked{};
    ASSERT_TRUE(s.wait<PacketSetColor>(PACKET_ID_SET_COLOR, before_key, picked, nullptr,
                                       [](const PacketSetColor& p) { return !grey(p); }))
        << c.text();

    // ---- death and a new spawn: the client is grey again, holds the gun and
    // faces +x, exactly as at the end of its last life except for the colour;
    // the server is told all three anyway.
    s.send(PacketKillAction{LOCAL, LOCAL, 0, 0});
    spawned = s.got.size();
    s.send(spawn());
    EXPECT_TRUE(s.wait<PacketSetColor>(PACKET_ID_SET_COLOR, spawned, colour, nullptr, grey))
        << "the server would store the next blocks in the palette colour";
    EXPECT_TRUE(s.wait<PacketSetTool>(PACKET_ID_SET_TOOL, spawned, tool, nullptr,
                                      [](const PacketSetTool& t) { return t.tool == TOOL_GUN; }));
    EXPECT_TRUE(s.wait(PACKET_ID_ORIENTATION_DATA, spawned, facing)) << "the facing, although it did not change";

    // ---- a kick is the server's word, not the client's fault.
    const size_t log_from = c.mark();
    enet_peer_disconnect(s.peer, 10);
    ASSERT_TRUE(s.until([&] { return c.text().find("server disconnected! reason: Kicked", log_from) != std::string::npos; }))
        << c.text();
    const std::string log = c.text().substr(log_from);
    const size_t line = log.find("server disconnected!");
    const std::string head = log.substr(log.rfind('\n', line) + 1, line - log.rfind('\n', line) - 1);
    EXPECT_NE(head.find("INFO"), std::string::npos) << head;
    EXPECT_EQ(c.stop(), 0) << c.text();
}

}  // namespace
