// Which models make up a drawn player (stances, dead bodies, the first-person
// view with and without arms, the attached spectator, the scope, the carried
// intel, the tinted block), the casing spawn left in the record, the view-model
// offset and the aim target. No window: only the building half runs.
#include "view/camera.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "core/config.h"
#include "sim/hitscan.h"
#include "core/matrix.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "world/player.h"
#include "view/player_render.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace {

// Builds the draw list, view offset and aim target of hand-made players and compares them with
// expected values, without drawing anything. The tests share the global game, camera, settings and
// match state: SetUp resets it, place() fills in a living player with a rifle, a case then edits
// what it is about, and the function under test runs with the fixed clock NOW. That order matters,
// because each step overwrites part of the one before. Tests that loop over a table call SetUp
// themselves, so that one case's edits don't reach the next.
constexpr float NOW = 20.0f;
// Differs from the local_id of 0 set in SetUp, so place(ID) is a remote player and place(0) the
// local one.
constexpr int ID = 3;

class PlayerRender : public testing::Test {
protected:
    // Runs once for the whole suite, since googletest calls it before the first test; SetUp can
    // then be repeated per case without loading the models again.
    static void SetUpTestSuite() {
        const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
        kv6_init_from(dir.c_str());
    }
    // Besides googletest's own call before each test, the table tests call this at the start of
    // every case. The local player's state has to be the neutral one here, as several cases change
    // just one field and rely on the rest.
    void SetUp() override {
        player_init(game);
        gamestate_reset();
        game.local_id = 0;
        camera.mode = CAMERA_FREE;
        camera.follow_attached = false;
        camera.follow_player = 0;
        settings.show_player_arms = 0;
        // 120 seconds before NOW, so any kick from a shot is long over; the loaded clip means that
        // a case without a kick is not passing because of an empty magazine.
        game.local.gun.last_shot = -100.0f;
        game.local.gun.clip = 10;
    }
    // Sets one orientation component and leaves the others as player_init left them, so SetUp must
    // have run first. The returned reference points into game.players and stays usable while other
    // ids are placed.
    static Player& place(int id) {
        Player& p = game.players[id];
        p.connected = 1;
        p.alive = 1;
        p.team = 1;
        // The simulated and the displayed position start out equal; a test that moves the player
        // has to decide which of the two it changes.
        p.pos[0] = p.display_pos[0] = 100;
        p.pos[1] = p.display_pos[1] = 20;
        p.pos[2] = p.display_pos[2] = 100;
        p.orientation[0] = p.orientation_smooth[0] = 1.0f;
        p.held_tool = TOOL_GUN;
        p.weapon = WEAPON_RIFLE;
        // No time has passed since the stride and, below, 120 seconds since the tool was taken
        // out, so neither adds movement unless a case asks for it.
        p.stride_time = NOW;
        p.tool_use_time = -100.0f;
        return p;
    }
    // Reduces the build to its model ids. Sorting makes the comparison independent of the order in
    // which parts are emitted, while duplicates stay, so a missing second leg still fails.
    static std::vector<int> models(Player& p, int id) {
        std::vector<player_draw> out;
        player_build(p, id, glm::mat4(1.0f), NOW, out);
        std::vector<int> ids;
        for (const player_draw& d : out)
            ids.push_back(d.model);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<int> sorted(std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(PlayerRender, ModelsOfTheAssembly) {
    const std::vector<int> body = {KV6_PLAYERHEAD, KV6_PLAYERTORSO, KV6_PLAYERLEG, KV6_PLAYERLEG, KV6_PLAYERARMS};
    // Takes the list by value, so body itself stays unchanged for the other cases.
    auto with = [](std::vector<int> v, int m) {
        v.push_back(m);
        return v;
    };
    struct Case {
        const char* name;
        int id;
        // A plain function pointer: the lambdas can't capture, so they reach everything through
        // the Player reference and the globals.
        void (*edit)(Player&);
        std::vector<int> want;
    } cases[] = {
        {"standing with the rifle", ID, [](Player&) {}, with(body, KV6_SEMI)},
        {"crouched with the SMG", ID,
         [](Player& p) { p.input_keys = INPUT_CROUCH, p.weapon = WEAPON_SMG; },
         {KV6_PLAYERHEAD, KV6_PLAYERTORSOC, KV6_PLAYERLEGC, KV6_PLAYERLEGC, KV6_PLAYERARMS, KV6_SMG}},
        {"shotgun", ID, [](Player& p) { p.weapon = WEAPON_SHOTGUN; }, with(body, KV6_SHOTGUN)},
        {"an unknown weapon has no model", ID, [](Player& p) { p.weapon = 7; }, body},
        {"spade", ID, [](Player& p) { p.held_tool = TOOL_SPADE; }, with(body, KV6_SPADE)},
        {"grenade", ID, [](Player& p) { p.held_tool = TOOL_GRENADE; }, with(body, KV6_GRENADE)},
        {"a remote scope still shows the gun", ID, [](Player& p) { p.weapon_input = WEAPON_INPUT_SECONDARY; },
         with(body, KV6_SEMI)},
        {"dead", ID, [](Player& p) { p.alive = 0; }, {KV6_PLAYERDEAD}},
        {"own view, arms off: the tool only", 0,
         [](Player&) { camera.mode = CAMERA_FIRST_PERSON; }, {KV6_SEMI}},
        {"own view, arms on", 0,
         [](Player&) { camera.mode = CAMERA_FIRST_PERSON, settings.show_player_arms = 1; },
         {KV6_PLAYERARMS, KV6_SEMI}},
        {"own view, scoped: no gun", 0,
         [](Player& p) { camera.mode = CAMERA_FIRST_PERSON, p.weapon_input = WEAPON_INPUT_SECONDARY; }, {}},
        {"the local player outside mode 1 is drawn whole", 0,
         [](Player&) { camera.mode = CAMERA_THIRD_PERSON; }, with(body, KV6_SEMI)},
        {"an attached spectator sees the arms with the setting off", ID,
         [](Player&) { camera.follow_attached = true, camera.follow_player = ID; }, with(body, KV6_SEMI)},
        {"an attached spectator's scoped target hides the gun", ID,
         [](Player& p) {
             // The same scoped input as in the remote scope case above, where the gun stays;
             // following this player is what removes it. The camera mode is still CAMERA_FREE from
             // SetUp.
             camera.follow_attached = true, camera.follow_player = ID, p.weapon_input = WEAPON_INPUT_SECONDARY;
         },
         body},
        {"own body in the death view is not drawn", 0,
         [](Player& p) { p.alive = 0, camera.mode = CAMERA_DEATH; }, {}},
        {"another body in the death view", ID, [](Player& p) { p.alive = 0, camera.mode = CAMERA_DEATH; },
         {KV6_PLAYERDEAD}},
        {"carrying the intel", ID,
         [](Player&) {
             // Bit i of intel_flags belongs to intel[i]: 2 is 1 << 1, so it marks intel[1], whose
             // carrier is set here.
             match.state.mode = GAMESTATE_MODE_CTF, match.state.ctf.intel_flags = 2, match.state.ctf.intel[1].carrier = ID;
         },
         with(with(body, KV6_INTEL), KV6_SEMI)},
        {"the intel's carrier field without its flag", ID,
         [](Player&) { match.state.mode = GAMESTATE_MODE_CTF, match.state.ctf.intel[1].carrier = ID; },
         with(body, KV6_SEMI)},
        {"no intel outside capture the flag", ID,
         [](Player&) {
             // Both flag bits are set and the carrier matches, which leaves the game mode as the
             // one reason for drawing no intel.
             match.state.mode = GAMESTATE_MODE_TC, match.state.ctf.intel_flags = 3, match.state.ctf.intel[0].carrier = ID;
         },
         with(body, KV6_SEMI)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Player& p = place(c.id);
        c.edit(p);
        EXPECT_EQ(models(p, c.id), sorted(c.want));
    }
}

TEST_F(PlayerRender, ColoursOfTheParts) {
    Player& p = place(ID);
    p.held_tool = TOOL_BLOCK;
    // Byte colours become tints from 0 to 1: 51 / 255 = 0.2, checked below.
    p.color[0] = 255, p.color[1] = 51, p.color[2] = 0;
    match.state.mode = GAMESTATE_MODE_CTF;
    match.state.ctf.intel_flags = 1;
    // Intel 0 on a player of team 1: the two teams differ, so a draw that took the carrier's team
    // would be noticed.
    match.state.ctf.intel[0].carrier = ID;
    std::vector<player_draw> out;
    player_build(p, ID, glm::mat4(1.0f), NOW, out);
    // The checks in the loop pass trivially for a model that was never emitted; these two flags
    // make its absence a failure.
    bool block = false, intel = false;
    for (const player_draw& d : out) {
        if (d.model == KV6_INTEL) {
            intel = true;
            EXPECT_EQ(d.team, 0);  // the intel's team, not the carrier's
            continue;
        }
        EXPECT_EQ(d.team, 1);
        EXPECT_EQ(d.tinted, d.model == KV6_BLOCK);
        if (d.model == KV6_BLOCK) {
            block = true;
            EXPECT_FLOAT_EQ(d.tint[0], 1.0f);
            EXPECT_FLOAT_EQ(d.tint[1], 0.2f);
            EXPECT_FLOAT_EQ(d.tint[2], 0.0f);
        }
    }
    EXPECT_TRUE(block);
    EXPECT_TRUE(intel);
}

TEST_F(PlayerRender, PartsStandWhereTheHitBoxesAre) {
    // The drawn head, torso and legs use the same frames as the hit test: the
    // head's origin is the body base, the legs hang below the torso.
    Player& p = place(ID);
    std::vector<player_draw> out;
    player_build(p, ID, glm::mat4(1.0f), NOW, out);
    const glm::vec3 base(100, 20 + 0.85f, 100);
    for (const player_draw& d : out) {
        // Transforming the model's own origin gives the translation of the frame, whatever its
        // rotation.
        const glm::vec3 origin(d.frame * glm::vec4(0, 0, 0, 1));
        SCOPED_TRACE(d.model);
        if (d.model == KV6_PLAYERHEAD || d.model == KV6_PLAYERTORSO) {
            EXPECT_LT(glm::length(origin - base), 1e-4f);
        }
        // With the base at 20.85 the leg's origin has to lie between 19.35 and 20.35.
        if (d.model == KV6_PLAYERLEG) {
            EXPECT_LT(origin.y, base.y - 0.5f);
            EXPECT_GT(origin.y, base.y - 1.5f);
        }
    }
    // Built from a moved start, every frame moves with it.
    glm::mat4 start(1.0f);
    matrix_translate(start, 0, 5, 0);
    std::vector<player_draw> moved;
    player_build(p, ID, start, NOW, moved);
    // Must be an ASSERT: the loop below indexes both lists together, and pairs parts by their
    // position in the build order.
    ASSERT_EQ(moved.size(), out.size());
    for (size_t i = 0; i < out.size(); i++)
        EXPECT_NEAR(moved[i].frame[3][1] - out[i].frame[3][1], 5.0f, 1e-4f);
}

TEST_F(PlayerRender, CasingSpawnsAtTheGunAndFliesSideways) {
    struct Case {
        const char* name;
        // Has to be of unit length, because the dot products below are read as distances along it:
        // 0.6² + 0.8² = 1 for the last one.
        glm::vec3 facing;
    } cases[] = {{"facing +x", {1, 0, 0}}, {"facing -z", {0, 0, -1}}, {"looking down", {0.6f, -0.8f, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Player& p = place(ID);
        for (int k = 0; k < 3; k++)
            p.orientation[k] = p.orientation_smooth[k] = c.facing[k];
        std::vector<player_draw> out;
        // The draw list is not looked at here; what matters is that the build also writes
        // casing_pos and casing_dir into the player.
        player_build(p, ID, glm::mat4(1.0f), NOW, out);
        const glm::vec3 pos(p.casing_pos[0], p.casing_pos[1], p.casing_pos[2]);
        const glm::vec3 dir(p.casing_dir[0], p.casing_dir[1], p.casing_dir[2]);
        const glm::vec3 base(100, 20.85f, 100);
        EXPECT_LT(glm::length(pos - base), 1.6f);
        EXPECT_GT(glm::dot(pos - base, c.facing), 0.3f);  // in front of the body, where the gun is
        EXPECT_NEAR(glm::length(dir), 1.0f, 1e-4f);
        EXPECT_NEAR(glm::dot(dir, c.facing), 0.0f, 1e-4f);  // thrown out of the side
    }
    // A dead player leaves the record alone.
    Player& dead = place(ID);
    dead.alive = 0;
    // A marker far from the 100 or so that a build of a living player would write, so an overwrite
    // can't go unseen.
    dead.casing_pos[0] = 7;
    std::vector<player_draw> out;
    player_build(dead, ID, glm::mat4(1.0f), NOW, out);
    EXPECT_EQ(dead.casing_pos[0], 7);
}

// The suppressed kicks use the same shot time, NOW - 0.25, as the case that expects -0.15, so the
// one extra condition is what brings z back to 0. The times are offsets from NOW, in seconds.
TEST_F(PlayerRender, ViewModelOffset) {
    struct Case {
        const char* name;
        void (*edit)(Player&);
        glm::vec3 want;
    } cases[] = {
        {"still, nothing held up", [](Player&) {}, {0, 0, 0}},
        {"rifle right after a shot", [](Player&) { game.local.gun.last_shot = NOW - 0.25f; }, {0, 0, -0.15f}},
        {"rifle after its delay", [](Player&) { game.local.gun.last_shot = NOW - 0.6f; }, {0, 0, 0}},
        {"no kick with an empty magazine", [](Player&) { game.local.gun.last_shot = NOW - 0.25f, game.local.gun.clip = 0; }, {0, 0, 0}},
        {"no kick while the tool comes up",
         [](Player& p) { game.local.gun.last_shot = NOW - 0.25f, p.tool_use_time = NOW - 0.2f; }, {0, 0, 0}},
        {"heavy spade, forward", [](Player& p) { p.held_tool = TOOL_SPADE, p.spade_hit[1] = 2, p.spade_time = NOW - 0.55f; },
         {0, 0, 0.4f}},
        {"heavy spade, back", [](Player& p) { p.held_tool = TOOL_SPADE, p.spade_hit[1] = 2, p.spade_time = NOW - 0.85f; },
         {0, 0, 0.4f}},
        {"grenade cooking", [](Player& p) {
             p.held_tool = TOOL_GRENADE, p.weapon_input = WEAPON_INPUT_PRIMARY, p.primary_time = NOW - 1.0f;
         },
         {-1.3f, 1.3f, 0}},
        {"walking bobs", [](Player& p) { p.velocity[0] = 0.25f; }, {0, 0, -0.1f}},  // NOW is whole: u = 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to follow SetUp, which puts the camera back to CAMERA_FREE.
        camera.mode = CAMERA_FIRST_PERSON;
        Player& p = place(0);
        c.edit(p);
        const glm::vec3 off = player_view_offset(p, NOW);
        EXPECT_NEAR(off.x, c.want.x, 1e-4f);
        EXPECT_NEAR(off.y, c.want.y, 1e-4f);
        EXPECT_NEAR(off.z, c.want.z, 1e-4f);
    }
    // Another player's view model never kicks.
    game.local.gun.last_shot = NOW - 0.25f;
    // The shot is recent enough to give the local player -0.15, and SetUp left the clip loaded, so
    // the exact 0 comes from the player not being the local one.
    EXPECT_EQ(player_view_offset(place(ID), NOW).z, 0.0f);
}

// The view ray runs level at height 20.5. The far player stands 10 blocks away with its base at 20
// + 0.85 = 20.85, so the ray passes 0.35 below the base and meets the torso.
TEST_F(PlayerRender, AimTargetKeepsTheNearestPart) {
    camera.position = {110, 20.5f, 100};
    camera.yaw = -1.5707964f;  // looking along -x
    camera.pitch = 1.5707964f;
    // The target is global and kept between calls, so it must be cleared before the first test;
    // FLT_MAX as the distance lets any hit replace it.
    player_aim_clear();
    EXPECT_EQ(player_aim_target().part, PLAYER_AIM_NONE);
    EXPECT_EQ(player_aim_target().distance, FLT_MAX);
    Player& far = place(ID);
    player_aim_test(far, ID, NOW);
    EXPECT_EQ(player_aim_target().player_id, ID);
    EXPECT_EQ(player_aim_target().part, HIT_TORSO);
    Player& near = place(ID + 1);
    near.pos[0] = near.display_pos[0] = 105;
    // The base is now 19.4 + 0.85 = 20.25 and the ray passes 0.25 above it, through the head.
    // pos[1] stays at 20, which would give the torso again, so the result also shows that the
    // displayed position is the one tested.
    near.display_pos[1] = 20.5f - 1.1f;  // camera at head height
    player_aim_test(near, ID + 1, NOW);
    EXPECT_EQ(player_aim_target().player_id, ID + 1);
    EXPECT_EQ(player_aim_target().part, HIT_HEAD);
    // Repeating the far player after the near one shows that distance decides, not the order of
    // the calls.
    player_aim_test(far, ID, NOW);  // the farther one no longer replaces it
    EXPECT_EQ(player_aim_target().player_id, ID + 1);
}

}  // namespace
