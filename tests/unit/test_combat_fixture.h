// Shared fixture of the weapon and in-game view tests: the handler fixture's
// clean player table, fake clock and captured packets, plus a map with a floor,
// empty effect lists, the damage table, every sound the logic starts (captured
// instead of played) and a local player standing in first person, looking +x.
#pragma once

#include "view/effects.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "screens/ingame_view.h"
#include "world/map.h"
#include "view/sound.h"
#include "test_handlers_fixture.h"
#include "screens/play.h"
#include "sim/weapon.h"
#include "platform/window.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace combat {

struct heard {
    bool local;
    const sound* which;
    int player;
};
inline std::vector<heard> sounds;
inline void hear(bool local, const sound& s, int player, float, float, float) { sounds.push_back({local, &s, player}); }
inline int heard_count(const sound& s) {
    int n = 0;
    for (const heard& h : sounds)
        n += h.which == &s;
    return n;
}

// Packets of one id among those sent, payloads without the id byte.
inline std::vector<std::vector<uint8_t>> sent_of(uint8_t id) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : fixture::sent)
        if (!p.empty() && p[0] == id)
            out.emplace_back(p.begin() + 1, p.end());
    return out;
}

// The eye of the local player: display_pos (100.5, 10, 100.5) + 1.1.
constexpr float EYE_X = 100.5f, EYE_Y = 11.1f, EYE_Z = 100.5f;

struct Combat : fixture::Game {
    void SetUp() override {
        fixture::Game::SetUp();
        {
            std::unique_lock<std::shared_mutex> g(map_lock);
            map_free(&map_store);
            map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);  // only the floor, height 0
        }
        world_init(false);
        damaged_blocks_clear();
        effects_use_clock(fixture::fake_clock);
        particle_init();
        tracer_init();
        grenade_init();
        sound_set_on(true);
        sound_create_hook = hear;
        sounds.clear();
        game.spread = WEAPON_SPREAD_SEED;
        game.local.weapon_input_sent = 0;
        game.local.gun.last_shot = 0.0f;
        game.local.gun.reload_time = 0.0f;
        ingame_view_set_mouse(ingame_view_mouse{});
        match.state.selection = GAMESTATE_SELECT_NONE;
        camera.mode = CAMERA_FIRST_PERSON;
        fixture::put_player(0, "me", 0, WEAPON_RIFLE);
        Player& me = game.players[0];
        me.display_pos[0] = me.pos[0] = EYE_X;
        me.display_pos[1] = me.pos[1] = EYE_Y - 1.1f;
        me.display_pos[2] = me.pos[2] = EYE_Z;
        me.orientation[0] = me.orientation_smooth[0] = 1.0f;
        me.held_tool = TOOL_GUN;
        me.tool_down_time = me.tool_up_time = me.tool_use_time = 0.0f;
        me.spade_time = 0.0f;
        game.local.gun.clip = 10;
        game.local.gun.reserve = 50;
        // The camera where the weapon logic expects it: at the eye, looking +x.
        camera.position = glm::vec3(EYE_X, EYE_Y, EYE_Z);
        camera.yaw = 1.5707964f;
        camera.pitch = 1.5707964f;
    }
    void TearDown() override {
        sound_create_hook = nullptr;
        effects_use_clock(window_time);
        fixture::Game::TearDown();
    }
    static void block(int x, int y, int height, uint32_t color = 0x336699) {
        std::unique_lock<std::shared_mutex> g(map_lock);
        map_set(&map_store, x, y, MAP_DEPTH - 1 - height, color);
    }
    // Another player on team 1 whose head is in the line of the local eye.
    static Player& target(int id, float x) {
        fixture::put_player(static_cast<uint8_t>(id), "them", 1, WEAPON_SMG);
        Player& p = game.players[id];
        p.display_pos[0] = p.pos[0] = x;
        p.display_pos[1] = p.pos[1] = EYE_Y - 1.1f;
        p.display_pos[2] = p.pos[2] = EYE_Z;
        p.orientation[0] = p.orientation_smooth[0] = -1.0f;
        p.held_tool = TOOL_GUN;
        return p;
    }
};

}  // namespace combat
