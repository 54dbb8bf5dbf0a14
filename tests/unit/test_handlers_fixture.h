// Shared fixture of the handler and game-state tests: a clean player table,
// game state, camera and local counters; a settable clock; every sent packet
// captured; log capture; a byte builder for payloads.
#pragma once

#include "app/main.h"
#include "view/camera.h"
#include "client_players.h"
#include "client_camera.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/network.h"
#include "world/player.h"

#include <gtest/gtest.h>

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

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x) { v.push_back(x); return *this; }
    Bytes& u32(uint32_t x) { for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i))); return *this; }
    Bytes& i32(int32_t x) { return u32(uint32_t(x)); }
    Bytes& f32(float x) { return u32(std::bit_cast<uint32_t>(x)); }
    Bytes& f3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    Bytes& text(const std::string& s) { v.insert(v.end(), s.begin(), s.end()); return *this; }
    Bytes& fill(size_t n, uint8_t x) { v.insert(v.end(), n, x); return *this; }
    Bytes& add(const Bytes& o) { v.insert(v.end(), o.v.begin(), o.v.end()); return *this; }
    int len() const { return int(v.size()); }
};

inline void feed(network_handler h, const Bytes& b) { h(b.v.data(), b.len()); }

// Runs body with the console log going to a temporary file; returns the text.
template <typename F>
std::string capture_log(F body) {
    log_set_limits(log_limits{});  // fresh repeat counts: each capture sees its own lines
    FILE* f = tmpfile();
    log_set_console(f, false);
    body();
    log_set_console(nullptr, false);
    std::string s;
    rewind(f);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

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
    snprintf(gamestate_teams[0].name, sizeof gamestate_teams[0].name, "Blue");
    gamestate_teams[0].red = 0, gamestate_teams[0].green = 0, gamestate_teams[0].blue = 255;
    snprintf(gamestate_teams[1].name, sizeof gamestate_teams[1].name, "Green");
    gamestate_teams[1].red = 0, gamestate_teams[1].green = 200, gamestate_teams[1].blue = 0;
    gamestate.teams_known = true;  // as after the state data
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
        gamestate_clock = fake_clock;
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
