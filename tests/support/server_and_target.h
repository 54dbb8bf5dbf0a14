// The start of the end-to-end tests in which the real client plays against
// someone: a local server on a flat map and a scripted player, "Target",
// joined to it on team 1 with the SMG and seen created.
#pragma once

#include "client_screen.h"
#include "protocol/packets.h"
#include "scripted_player.h"
#include "server_process.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include <string>

// `name` names the map file and the server's log (<name>_server.log in the
// build folder); `surface` is the wire z of the ground's top block.
inline ::testing::AssertionResult start_server_and_target(ServerProcess& srv, scripted::Player& target,
                                                          const char* name, int surface) {
    const std::string log = std::string(TESSAROCK_BINARY_DIR) + "/" + name + "_server.log";
    if (!srv.start({"--port", "0", "--map", client_screen::flat_map(name, surface), "--respawn", "1"}, log))
        return ::testing::AssertionFailure() << "the server did not start: " << srv.log();
    if (!target.connect(srv.port) || !target.join("Target", 1, WEAPON_SMG))
        return ::testing::AssertionFailure() << "Target did not join: " << srv.log();
    PacketCreatePlayer me{};
    if (!target.take<PacketCreatePlayer>(PACKET_ID_CREATE_PLAYER, me,
                                         [&](const PacketCreatePlayer& c) { return c.player_id == target.id; }))
        return ::testing::AssertionFailure() << "Target was never created: " << srv.log();
    return ::testing::AssertionSuccess();
}
