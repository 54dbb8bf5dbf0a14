// Shared fixture of the handler and game-state tests: a clean player table,
// game state, camera and local counters; a settable clock; every sent packet
// captured; log capture; a byte builder for payloads.
#pragma once

#include "app/main.h"
#include "view/camera.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/network.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "payload_bytes.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

inline float clock_now = 100.0f;
inline float fake_clock() { return clock_now; }

inline std::vector<std::vector<uint8_t>> sent;
inline void capture_send(const uint8_t* bytes, size_t length) { sent.emplace_back(bytes, bytes + length); }

using ::Bytes;

inline void feed(network_handler h, const Bytes& b) { h(b.v.data(), b.len()); }

using ::capture_log;

// A connected player in a slot.
inline void put_player(uint8_t id, const char* name, uint8_t team, uint8_t weapon = 0) {
    Player& p = game.players[id];
    snprintf(p.name, sizeof p.name, "%s", name);
    p.team = team;
    p.weapon = weapon;
    p.connected = 1;
    p.alive = 1;
}

// Teams "Blue" (0, 0, 255) and "Green" (0, 200, 0), capture the flag.
inline void two_teams() {
    snprintf(match.teams[0].name, sizeof match.teams[0].name, "Blue");
    match.teams[0].red = 0, match.teams[0].green = 0, match.teams[0].blue = 255;
    snprintf(match.teams[1].name, sizeof match.teams[1].name, "Green");
    match.teams[1].red = 0, match.teams[1].green = 200, match.teams[1].blue = 0;
    match.state.teams_known = true;  // as after the state data
}

struct Game : ::testing::Test {
    void SetUp() override {
        memset(game.players, 0, sizeof game.players);
        gamestate_reset();
        two_teams();
        game.local_id = 0;
        game.local.health = 100, game.local.blocks = 50, game.local.grenades = 3, game.local.gun.clip = 0, game.local.gun.reserve = 0;
        game.local.gun.reloading = false;
        game.local.damage_time = 0, game.local.damage_source[0] = game.local.damage_source[1] = 0;
        game.local.death_time = 0, game.local.respawn_seconds = 0;
        camera_reset();
        clock_now = 100.0f;
        gamestate_use_clock(fake_clock);
        sent.clear();
        network_send_hook = capture_send;
        network_connected = true;
        network_logged_in = false;
        network_screen_message = network_message{};
        memset(network_disconnect_reason, 0, sizeof network_disconnect_reason);
        main_wire_events();  // the answers to what the handlers and the match's rules raise
    }
    void TearDown() override {
        network_send_hook = nullptr;
        network_connected = false;
    }
};

}  // namespace fixture
