// Combat end to end: the real client binary (driven through the X server with
// keys and mouse buttons) and a scripted second player written with ENet, both
// on our local server. The scripted player's held trigger makes the client
// simulate its fire (sound in the client's audio output, tracers on its screen)
// without any shot packet; the client shoots the scripted player (the server
// reports hit and damage, the kill shows in the client's kill feed); the client
// places a block and digs it with the spade, draws a block line of 5, and
// throws a grenade that explodes, removes its 3 x 3 x 3 and hurts the scripted
// player. The client's own map is checked through its map-export key.
// Runs under scripts/headless.sh (private network namespace, own Xvfb display).
#include "client_process.h"
#include "client_screen.h"
#include "world/map.h"
#include "world/player.h"
#include "scripted_player.h"
#include "server_and_target.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using client_process::Client;
using client_process::fs::path;
using scripted::until;

constexpr int SURFACE = 40;       // wire z of the ground's top block everywhere
constexpr int EYE_ROW = 37;       // wire z of the cell the client's eye is in, standing on it
using client_screen::Audio;
using client_screen::H;
using client_screen::kill_feed_red;
using client_screen::W;

bool tracer_marker(const uint8_t* p) { return p[0] > 230 && p[1] > 230 && p[2] < 40; }  // the map's yellow

// The client's map as its export key writes it.
bool export_map(Client& c, scripted::Player& p, voxel_map& out) {
    for (const path& f : c.files_in("vxl"))
        client_process::fs::remove(f);
    if (!c.key("F9"))
        return false;
    std::string bytes;
    // Complete once it loads as a whole map.
    return until(p, [&] {
        const auto files = c.files_in("vxl");
        if (files.empty())
            return false;
        bytes = client_process::read_file(files.front());
        map_free(&out);
        return bytes.size() > 512u * 512u * 4u &&
               map_create(&out, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size()) == 1;
    });
}

class CombatEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enet_initialize(); }
    static void TearDownTestSuite() { enet_deinitialize(); }
};

TEST_F(CombatEndToEnd, ShootBuildDigLineGrenadeAndRemoteFire) {
    ServerProcess srv;
    scripted::Player target;
    ASSERT_TRUE(start_server_and_target(srv, target, "test_combat_e2e", SURFACE));

    // The client's audio goes to a file: what it plays can be heard afterwards.
    Client c;
    Audio audio;
    c.write_config("[client]\nname = Shooter\nvsync = 60\nxres = 800\nyres = 600\nshow_news = 0\n");
    ASSERT_TRUE(client_screen::start_recording_sound(c, audio, {"-" + srv.address()}));
    ASSERT_TRUE(until(target, [&] { return c.text().find("Connection to") != std::string::npos || !c.alive(); }))
        << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();

    // Team 0 (key 1 in the team menu), then the SMG (key 2 in the weapon menu).
    ASSERT_TRUE(until(target, [&] { return c.text().find("Target joined the Green team") != std::string::npos; }))
        << c.text();
    ASSERT_TRUE(c.key("1"));
    ASSERT_TRUE(c.key("2"));
    PacketCreatePlayer shooter{};
    ASSERT_TRUE(target.take<PacketCreatePlayer>(PACKET_ID_CREATE_PLAYER, shooter,
                                                 [&](const PacketCreatePlayer& p) { return p.player_id != target.id; }))
        << c.text();
    const int sid = shooter.player_id;
    // The client looks along +x from the middle of its spawn cell.
    const int cx = static_cast<int>(std::floor(shooter.x)), cy = static_cast<int>(std::floor(shooter.y));
    const float stand_z = shooter.z;  // as the server spawns: standing on the ground
    auto chat_mark = [&](const char* text) {
        // A chat line from the scripted player, which the server relays to
        // everyone in order behind all it sent before: once the client logs
        // it, the client has handled every earlier packet, and once its echo
        // is in the scripted player's own inbox, so is everything the server
        // sent the scripted player before (the two do not arrive together).
        PacketChatMessage m{static_cast<uint8_t>(target.id), 0, ""};
        std::snprintf(m.text, sizeof m.text, "%s", text);
        target.send(m);
        PacketChatMessage echo{};
        return target.take<PacketChatMessage>(PACKET_ID_CHAT_MESSAGE, echo,
                                              [&](const PacketChatMessage& e) {
                                                  return e.player_id == target.id && std::strcmp(e.text, text) == 0;
                                              }) &&
               until(target, [&] { return c.text().find(text) != std::string::npos; });
    };
    ASSERT_TRUE(chat_mark("ready")) << c.text();

    // A tool key: the client tells the server, and the server everyone. A
    // switched tool is down for 0.3 s and usable 0.5 s after that; the press
    // that follows comes at least a second after the client switched, on
    // any machine, since the client switched before it told the server.
    auto switch_tool = [&](const char* key, uint8_t tool) {
        target.drop(PACKET_ID_SET_TOOL);
        if (!c.key(key))
            return false;
        PacketSetTool told{};
        if (!target.take<PacketSetTool>(PACKET_ID_SET_TOOL, told, [&](const PacketSetTool& t) {
                return t.player_id == sid && t.tool == tool;
            }))
            return false;
        const double ready = scripted::seconds_now() + 1.0;
        return until(target, [&] { return scripted::seconds_now() >= ready; });
    };
    // The client's button state as the server relays it.
    auto buttons_told = [&](uint8_t bits) {
        PacketWeaponInput w{};
        return target.take<PacketWeaponInput>(PACKET_ID_WEAPON_INPUT, w, [&](const PacketWeaponInput& in) {
            return in.player_id == sid && in.input == bits;
        });
    };

    auto take_shot = [&](std::vector<uint8_t>& rgba) {
        return client_screen::take(c, rgba, [&](const auto& ready) { return until(target, ready); });
    };
    std::vector<uint8_t> picture;

    // ---- remote fire: the scripted player holds its trigger, 8 blocks ahead
    // and 4 to the side, firing across the client's view into the sky.
    target.send(PacketPositionData{shooter.x + 8.0f, shooter.y - 4.0f, stand_z});
    target.send(PacketOrientationData{0.0f, 0.98f, -0.2f});
    ASSERT_TRUE(chat_mark("placed")) << c.text();
    // The big map (key m) shows every shot in flight as a yellow square.
    ASSERT_TRUE(c.key("m"));
    ASSERT_TRUE(chat_mark("map open")) << c.text();
    ASSERT_TRUE(take_shot(picture));
    const int markers_before = client_process::count_pixels(picture, W, 0, 0, W, H, tracer_marker);
    // Quiet first: the join's jingle has ended.
    const size_t rate = 22050 * 2;
    ASSERT_TRUE(until(target, [&] {
        const size_t end = audio.size();
        return end > rate && audio.loudest(end - rate / 2, end) < 50;
    })) << "the client's audio never went quiet";
    const size_t fire_from = audio.size();
    target.send(PacketWeaponInput{static_cast<uint8_t>(target.id), WEAPON_INPUT_PRIMARY});
    EXPECT_TRUE(until(target, [&] { return audio.loudest(fire_from, audio.size()) > 1000; }))
        << "the simulated shots are heard";
    // A shot into the sky flies for half a second: at ten a second some always
    // are, as long as the client's simulated magazine lasts (30 shots, three
    // seconds at least). The server answers a reload when it is done (2.5 s
    // later), to everyone, and the client refills that magazine on the
    // answer; so each try reloads the scripted player and takes its picture
    // only once the answer is there, with a full magazine firing, however
    // long the picture before it took.
    int markers = 0;
    until(target, [&] {
        target.send(PacketWeaponReload{static_cast<uint8_t>(target.id), 0, 0});
        PacketWeaponReload answer{};
        if (!target.take<PacketWeaponReload>(PACKET_ID_WEAPON_RELOAD, answer,
                                             [&](const PacketWeaponReload& r) { return r.player_id == target.id; }) ||
            !take_shot(picture))
            return false;
        markers = client_process::count_pixels(picture, W, 0, 0, W, H, tracer_marker);
        return markers > markers_before + 50;
    });
    client_process::save_picture(picture, W, H, "combat_e2e_remote_fire_map.png");
    EXPECT_GT(markers, markers_before + 50) << "the shots in flight on the map";
    ASSERT_TRUE(c.key("m"));
    target.send(PacketWeaponInput{static_cast<uint8_t>(target.id), 0});

    // ---- the client shoots the scripted player, standing 6 blocks ahead.
    target.send(PacketPositionData{shooter.x + 6.0f, shooter.y, stand_z});
    target.send(PacketOrientationData{-1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(chat_mark("in front")) << c.text();
    ASSERT_TRUE(take_shot(picture));
    const int red_before = client_process::count_pixels(picture, W, 0, 0, W / 2, 60, kill_feed_red);
    ASSERT_TRUE(c.button_down(client_process::BUTTON_LEFT));
    PacketSetHP hp{};
    EXPECT_TRUE(target.take<PacketSetHP>(PACKET_ID_SET_HP, hp)) << c.text();
    EXPECT_EQ(hp.type, 1) << "hit by another player";
    EXPECT_LT(hp.hp, 100);
    PacketKillAction kill{};
    EXPECT_TRUE(target.take<PacketKillAction>(PACKET_ID_KILL_ACTION, kill,
                                              [&](const PacketKillAction& k) { return k.victim_id == target.id; }));
    ASSERT_TRUE(c.button_up(client_process::BUTTON_LEFT));
    EXPECT_EQ(kill.killer_id, sid);
    EXPECT_LE(kill.kill_type, 1) << "a gun kill";
    ASSERT_TRUE(chat_mark("killed")) << c.text();  // the kill handled, and drawn in a later frame
    ASSERT_TRUE(take_shot(picture));
    client_process::save_picture(picture, W, H, "combat_e2e_kill_feed.png");
    EXPECT_GT(client_process::count_pixels(picture, W, 0, 0, W / 2, 60, kill_feed_red), red_before + 20) << "the kill in the kill feed";

    // ---- a wall from the scripted player (after its respawn), from the
    // ground to just over the eye, five blocks ahead: beyond the spade's
    // reach, within the block's.
    PacketCreatePlayer back{};
    ASSERT_TRUE(target.take<PacketCreatePlayer>(PACKET_ID_CREATE_PLAYER, back,
                                                 [&](const PacketCreatePlayer& p) { return p.player_id == target.id; }));
    // Down to the ground: a wall that touched nothing would fall in the
    // client's world as soon as a neighbour changes.
    auto wall = [&](uint8_t action, int x) {
        for (int z = EYE_ROW - 1; z < SURFACE; z++)
            target.send(PacketBlockAction{0, action, x, cy, z});
    };
    wall(0, cx + 5);
    ASSERT_TRUE(chat_mark("wall")) << c.text();

    // ---- a block placed: the cell in front of the wall.
    auto client_action = [&](uint8_t action, PacketBlockAction& out) {
        return target.take<PacketBlockAction>(PACKET_ID_BLOCK_ACTION, out, [&](const PacketBlockAction& a) {
            return a.player_id == sid && a.action == action;
        });
    };
    ASSERT_TRUE(switch_tool("2", TOOL_BLOCK)) << c.text();
    ASSERT_TRUE(c.button_down(client_process::BUTTON_LEFT));
    PacketBlockAction placed{};
    EXPECT_TRUE(client_action(0, placed)) << c.text();
    ASSERT_TRUE(c.button_up(client_process::BUTTON_LEFT));
    EXPECT_EQ(placed.x, cx + 4);
    EXPECT_EQ(placed.y, cy);
    EXPECT_EQ(placed.z, EYE_ROW);

    // ---- and dug with the spade: the dig finds the block the echo put into
    // the client's own map (the wall behind it is out of the spade's reach).
    ASSERT_TRUE(switch_tool("1", TOOL_SPADE)) << c.text();
    ASSERT_TRUE(c.button_down(client_process::BUTTON_LEFT));
    PacketBlockAction dug{};
    EXPECT_TRUE(client_action(1, dug)) << c.text();
    ASSERT_TRUE(c.button_up(client_process::BUTTON_LEFT));
    EXPECT_EQ(dug.x, placed.x);
    EXPECT_EQ(dug.z, placed.z);
    ASSERT_TRUE(chat_mark("dug")) << c.text();
    voxel_map client_map{};
    ASSERT_TRUE(export_map(c, target, client_map));
    EXPECT_FALSE(map_is_solid(&client_map, cx + 4, cy, EYE_ROW)) << "the removal came back";
    EXPECT_TRUE(map_is_solid(&client_map, cx + 5, cy, EYE_ROW)) << "the wall as the scripted player built it";

    // ---- a block line of 5: walls two and six blocks ahead; the right button
    // goes down on the cell in front of the near one, the near one falls, and
    // it comes up on the cell in front of the far one.
    wall(1, cx + 5);
    wall(0, cx + 2);
    wall(0, cx + 6);
    ASSERT_TRUE(chat_mark("two walls")) << c.text();
    ASSERT_TRUE(switch_tool("2", TOOL_BLOCK)) << c.text();
    target.drop(PACKET_ID_WEAPON_INPUT);
    ASSERT_TRUE(c.button_down(client_process::BUTTON_RIGHT));
    ASSERT_TRUE(buttons_told(WEAPON_INPUT_SECONDARY)) << c.text();
    wall(1, cx + 2);
    ASSERT_TRUE(chat_mark("near wall down")) << c.text();
    ASSERT_TRUE(c.button_up(client_process::BUTTON_RIGHT));
    PacketBlockLine line{};
    EXPECT_TRUE(target.take<PacketBlockLine>(PACKET_ID_BLOCK_LINE, line)) << c.text();
    EXPECT_EQ(line.x1, cx + 1);
    EXPECT_EQ(line.x2, cx + 5);
    EXPECT_EQ(line.z1, EYE_ROW);
    EXPECT_TRUE(until(target, [&] { return srv.log().find("built a line of 5 blocks") != std::string::npos; }))
        << srv.log();

    // ---- a grenade: thrown into the line, it goes off after its fuse beside
    // the scripted player standing by the line's middle.
    target.send(PacketPositionData{static_cast<float>(cx) + 3.5f, static_cast<float>(cy) + 1.5f, stand_z});
    ASSERT_TRUE(chat_mark("by the line")) << c.text();
    // The hits of the gun fight are still in the inbox: only the blast may hurt now.
    target.drop(PACKET_ID_SET_HP);
    target.drop(PACKET_ID_KILL_ACTION);
    ASSERT_TRUE(switch_tool("4", TOOL_GRENADE)) << c.text();
    target.drop(PACKET_ID_WEAPON_INPUT);
    ASSERT_TRUE(c.button_down(client_process::BUTTON_LEFT));
    ASSERT_TRUE(buttons_told(WEAPON_INPUT_PRIMARY)) << c.text();  // pulled: a later frame lets go
    ASSERT_TRUE(c.button_up(client_process::BUTTON_LEFT));
    PacketGrenade thrown{};
    EXPECT_TRUE(target.take<PacketGrenade>(PACKET_ID_GRENADE, thrown)) << c.text();
    EXPECT_GT(thrown.fuse, 0.0f);
    PacketBlockAction blast{};
    EXPECT_TRUE(target.take<PacketBlockAction>(PACKET_ID_BLOCK_ACTION, blast,
                                               [](const PacketBlockAction& a) { return a.action == 3; }));
    // The scripted player is hurt, or killed by the grenade.
    bool hurt = false;
    EXPECT_TRUE(until(target, [&] {
        for (const scripted::received& r : target.inbox) {
            PacketSetHP s{};
            PacketKillAction k{};
            if (r.id == PACKET_ID_SET_HP && scripted::decode(r, s) && s.hp < 100)
                hurt = true;
            if (r.id == PACKET_ID_KILL_ACTION && scripted::decode(r, k) && k.victim_id == target.id && k.kill_type == 3)
                hurt = true;
        }
        return hurt;
    }));
    ASSERT_TRUE(chat_mark("after the blast")) << c.text();
    ASSERT_TRUE(export_map(c, target, client_map));
    for (int dz = -1; dz <= 1; dz++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                EXPECT_FALSE(map_is_solid(&client_map, blast.x + dx, blast.y + dy, blast.z + dz))
                    << "the blast's cube in the client's map at " << dx << " " << dy << " " << dz;

    // ---- a colour, a death and a block: the palette colour in this life
    // (the block, then the colour key), a weapon change that kills and
    // respawns the client, and a block placed in the new life. The client
    // builds in its spawn grey; the server must store the block in that same
    // colour, so that everyone who joins later sees the client's block.
    auto told_colour = [&](const std::function<bool(const PacketColor&)>& match) {
        PacketSetColor told{};
        return target.take<PacketSetColor>(PACKET_ID_SET_COLOR, told, [&](const PacketSetColor& c) {
            return c.player_id == sid && match(c.color);
        });
    };
    auto is_grey = [](const PacketColor& c) { return c.red == 111 && c.green == 111 && c.blue == 111; };
    // The blast three blocks ahead may have killed the client too (the server
    // told everyone before the chat mark above): then it plays on from its respawn.
    const bool blown_up = std::any_of(target.inbox.begin(), target.inbox.end(), [&](const scripted::received& r) {
        PacketKillAction k{};
        return r.id == PACKET_ID_KILL_ACTION && scripted::decode(r, k) && k.victim_id == sid;
    });
    // A new life of the client: its create-player packet, then the spawn grey
    // the client tells the server once it plays that life (keys pressed
    // before then would go to the dead player). What came before is dropped.
    auto respawn = [&](PacketCreatePlayer& out) {
        size_t at = 0;
        const bool spawned = until(target, [&] {
            for (at = 0; at < target.inbox.size(); at++) {
                const scripted::received& r = target.inbox[at];
                if (r.id == PACKET_ID_CREATE_PLAYER && scripted::decode(r, out) && out.player_id == sid)
                    return true;
            }
            return false;
        });
        if (!spawned)
            return false;
        target.inbox.erase(target.inbox.begin(), target.inbox.begin() + static_cast<long>(at) + 1);
        return told_colour(is_grey);
    };
    PacketCreatePlayer respawned{};
    if (blown_up) {
        ASSERT_TRUE(respawn(respawned)) << c.text();
    }
    ASSERT_TRUE(switch_tool("2", TOOL_BLOCK)) << c.text();
    target.drop(PACKET_ID_SET_COLOR);
    ASSERT_TRUE(c.key("Up"));
    ASSERT_TRUE(told_colour([&](const PacketColor& col) { return !is_grey(col); })) << c.text();
    target.drop(PACKET_ID_CREATE_PLAYER);
    ASSERT_TRUE(c.key("period"));
    ASSERT_TRUE(c.key("3"));
    PacketCreatePlayer reborn{};
    ASSERT_TRUE(respawn(reborn)) << "the client's spawn grey reaches the server: " << c.text();
    // A wall five blocks ahead of the new spawn, and the block in front of it.
    const int rx = static_cast<int>(std::floor(reborn.x)), ry = static_cast<int>(std::floor(reborn.y));
    for (int z = EYE_ROW - 1; z < SURFACE; z++)
        target.send(PacketBlockAction{0, 0, rx + 5, ry, z});
    ASSERT_TRUE(chat_mark("wall after the respawn")) << c.text();
    ASSERT_TRUE(switch_tool("2", TOOL_BLOCK)) << c.text();
    ASSERT_TRUE(c.button_down(client_process::BUTTON_LEFT));
    PacketBlockAction built{};
    EXPECT_TRUE(client_action(0, built)) << c.text();
    ASSERT_TRUE(c.button_up(client_process::BUTTON_LEFT));
    ASSERT_TRUE(chat_mark("built after the respawn")) << c.text();
    ASSERT_TRUE(export_map(c, target, client_map));
    voxel_map server_map{};
    ASSERT_TRUE(scripted::download_map(srv.port, server_map));
    ASSERT_TRUE(map_is_solid(&client_map, built.x, built.y, built.z));
    ASSERT_TRUE(map_is_solid(&server_map, built.x, built.y, built.z));
    const uint32_t shown = map_get_color(&client_map, built.x, built.y, built.z) & 0xFFFFFF;
    const uint32_t stored = map_get_color(&server_map, built.x, built.y, built.z) & 0xFFFFFF;
    EXPECT_EQ(shown, 0x6F6F6Fu) << "the spawn grey in the client";
    EXPECT_EQ(stored, shown) << std::hex << "the server's map holds " << stored << ", the client shows " << shown;
    map_free(&server_map);
    map_free(&client_map);
    EXPECT_EQ(c.stop(), 0) << c.text();
}

}  // namespace
