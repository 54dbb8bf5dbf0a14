// Ray queries: the block grid walk (first solid cell, the cell in front, faces,
// range, map edges, hostile values), the hit boxes of a standing, crouched and
// dead player, the nearest-part choice and the spade's arm pose.
#include "view/camera.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"
#include "sim/hitscan.h"
#include "world/map.h"
#include "core/matrix.h"
#include "platform/window.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

constexpr float NOW = 10.0f;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Flat floor on the bottom layer (height 0), one wall block at x 110, y 100,
// height 10, and one block at x 120, y 100, height 10 behind a player standing
// at x 115.
constexpr int WALL_X = 110, WALL_Y = 100, WALL_H = 10;

class Hitscan : public testing::Test {
protected:
    static void SetUpTestSuite() {
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        map_set(&map_store, WALL_X, WALL_Y, MAP_DEPTH - 1 - WALL_H, 0x808080);
    }
    void SetUp() override {
        player_init(game);
        game.local_id = 0;
        camera.mode = CAMERA_FREE;
    }

    // A player facing +x with its body base (display_pos) at (x, y, z).
    static Player& place(int id, float x, float y, float z, bool crouch = false) {
        Player& p = game.players[id];
        p.connected = 1;
        p.alive = 1;
        p.team = 0;
        p.pos[0] = p.display_pos[0] = x;
        p.pos[1] = p.display_pos[1] = y;
        p.pos[2] = p.display_pos[2] = z;
        p.orientation[0] = p.orientation_smooth[0] = 1.0f;
        p.input_keys = crouch ? INPUT_CROUCH : 0;
        p.held_tool = TOOL_GUN;
        p.stride_time = NOW;
        return p;
    }
};

// ---- the block walk ------------------------------------------------------------------------

TEST_F(Hitscan, RayCastFindsTheFirstSolidCellAndTheCellInFront) {
    struct Case {
        const char* name;
        glm::vec3 origin, dir;
        bool found;
        hitscan_cell solid, previous;
    } cases[] = {
        {"straight down to the floor", {100.5f, 10.5f, 100.5f}, {0, -1, 0}, true, {100, 100, 0}, {100, 100, 1}},
        {"into the wall's -x face", {100.5f, 10.5f, 100.5f}, {1, 0, 0}, true, {110, 100, 10}, {109, 100, 10}},
        {"into the wall's +x face", {115.5f, 10.5f, 100.5f}, {-1, 0, 0}, true, {110, 100, 10}, {111, 100, 10}},
        {"onto the wall's top", {110.5f, 20.5f, 100.5f}, {0, -1, 0}, true, {110, 100, 10}, {110, 100, 11}},
        {"a long direction walks further", {100.5f, 10.5f, 300.5f}, {0, -2, 0}, true, {100, 300, 0}, {100, 300, 1}},
        {"from above the map down", {200.5f, 100.0f, 200.5f}, {0, -1, 0}, true, {200, 200, 0}, {200, 200, 1}},
        {"the segment ends before the floor", {200.5f, 60.5f, 200.5f}, {0, -0.25f, 0}, false, {}, {}},
        {"up into the sky", {100.5f, 10.5f, 100.5f}, {0.3f, 1, 0.2f}, false, {}, {}},
        {"off the -x edge: no wrap", {5.5f, 10.5f, 100.5f}, {-1, 0, 0}, false, {}, {}},
        {"off the +z edge: no wrap", {100.5f, 10.5f, 505.5f}, {0, 0, 1}, false, {}, {}},
        {"starting outside the map", {-3.5f, 10.5f, 100.5f}, {0, -1, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ray_cast_result solid = ray_cast_blocks(camera_sim_world().map, 1, c.origin, c.dir);
        const ray_cast_result front = ray_cast_blocks(camera_sim_world().map, 0, c.origin, c.dir);
        ASSERT_EQ(solid.found, c.found);
        ASSERT_EQ(front.found, c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(solid.cell.x, c.solid.x);
        EXPECT_EQ(solid.cell.y, c.solid.y);
        EXPECT_EQ(solid.cell.height, c.solid.height);
        EXPECT_EQ(solid.previous.x, c.previous.x);
        EXPECT_EQ(solid.previous.y, c.previous.y);
        EXPECT_EQ(solid.previous.height, c.previous.height);
        EXPECT_EQ(front.cell.x, c.previous.x);  // mode 0 answers with the empty cell
        EXPECT_EQ(front.cell.y, c.previous.y);
        EXPECT_EQ(front.cell.height, c.previous.height);
    }
}

TEST_F(Hitscan, RayCastFromInsideABlock) {
    const glm::vec3 inside(WALL_X + 0.5f, WALL_H + 0.5f, WALL_Y + 0.5f);
    const ray_cast_result solid = ray_cast_blocks(camera_sim_world().map, 1, inside, {1, 0, 0});
    ASSERT_TRUE(solid.found);
    EXPECT_EQ(solid.cell.x, WALL_X);
    EXPECT_EQ(solid.previous.x, WALL_X);  // no cell before the first
    // Mode 0 needs an empty cell before a solid one: it walks out of the wall
    // and finds nothing else ahead.
    EXPECT_FALSE(ray_cast_blocks(camera_sim_world().map, 0, inside, {1, 0, 0}).found);
    const ray_cast_result down = ray_cast_blocks(camera_sim_world().map, 0, inside, {0, -1, 0});
    ASSERT_TRUE(down.found);
    EXPECT_EQ(down.cell.height, 1);
}

TEST_F(Hitscan, HostileRaysEndWithoutLeavingTheMap) {
    const float big = 1.0e30f, max = FLT_MAX;
    const glm::vec3 in(100.5f, 10.5f, 100.5f);
    struct Case {
        const char* name;
        glm::vec3 origin, dir;
    } cases[] = {
        {"NaN origin", {NAN_F, 10, 100}, {1, 0, 0}},
        {"NaN direction", in, {0, NAN_F, 0}},
        {"infinite origin", {INF, 10, 100}, {-1, 0, 0}},
        {"infinite direction", in, {-INF, 0, 0}},
        {"huge origin", {big, -big, big}, {-1, 1, -1}},
        {"huge origin height, down", {100.5f, 5.0e5f, 100.5f}, {0, -big, 0}},
        {"largest direction", in, {max, -max, max}},
        {"huge direction along the map", in, {big, 0, 3.0e29f}},
        {"zero direction", in, {0, 0, 0}},
        {"tiny direction", in, {1e-30f, -1e-30f, 1e-30f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode = 0; mode < 2; mode++) {
            const ray_cast_result r = ray_cast_blocks(camera_sim_world().map, mode, c.origin, c.dir);
            if (r.found) {
                EXPECT_GE(r.cell.x, 0);
                EXPECT_LT(r.cell.x, MAP_WIDTH);
                EXPECT_GE(r.cell.y, 0);
                EXPECT_LT(r.cell.y, MAP_HEIGHT);
                EXPECT_GE(r.cell.height, 0);
                EXPECT_LT(r.cell.height, MAP_DEPTH);
            }
        }
        hitscan_result h;
        hitscan_at(camera_sim_world(), h, -1, c.origin, c.dir, 128, NOW);
        if (h.kind == HIT_BLOCK) {
            EXPECT_TRUE(std::isfinite(h.distance));
        }
    }
    // A huge direction still finds the floor it points at.
    const ray_cast_result floor = ray_cast_blocks(camera_sim_world().map, 1, in, {0, -big, 0});
    ASSERT_TRUE(floor.found);
    EXPECT_EQ(floor.cell.height, 0);
}

TEST_F(Hitscan, BlockHitDistanceRangeAndGrazing) {
    struct Case {
        const char* name;
        glm::vec3 origin, dir;
        float range;
        uint8_t kind;
        float distance;
    } cases[] = {
        {"wall ahead", {100.5f, 10.5f, 100.5f}, {1, 0, 0}, 128, HIT_BLOCK, 9.5f},
        {"distance scales with |d|", {100.5f, 10.5f, 100.5f}, {2, 0, 0}, 128, HIT_BLOCK, 9.5f},
        {"wall beyond the range", {100.5f, 10.5f, 100.5f}, {1, 0, 0}, 5, HIT_NOTHING, FLT_MAX},
        {"floor below", {100.5f, 10.5f, 300.5f}, {0, -1, 0}, 128, HIT_BLOCK, 9.5f},
        // Passes exactly through the wall's corner: the walk steps into the
        // block but the ray never enters the cube.
        {"grazing the corner", {WALL_X - 0.5f, WALL_H + 0.5f, WALL_Y + 0.5f}, {1, 0, -1}, 128, HIT_NOTHING, FLT_MAX},
        {"sky", {100.5f, 10.5f, 100.5f}, {0, 1, 0}, 128, HIT_NOTHING, FLT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hitscan_result h;
        hitscan_at(camera_sim_world(), h, -1, c.origin, c.dir, c.range, NOW);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_NEAR(h.distance, c.distance, 1e-3f * c.distance);
    }
    hitscan_result h;
    hitscan_at(camera_sim_world(), h, -1, {100.5f, 10.5f, 100.5f}, {1, 0, 0}, 128, NOW);
    EXPECT_EQ(h.pos[0], WALL_X);
    EXPECT_EQ(h.pos[1], WALL_H);
    EXPECT_EQ(h.pos[2], WALL_Y);
    EXPECT_EQ(h.previous.x, WALL_X - 1);
    // The grazed corner is walked into all the same.
    EXPECT_TRUE(ray_cast_blocks(camera_sim_world().map, 1, {WALL_X - 0.5f, WALL_H + 0.5f, WALL_Y + 0.5f}, {1, 0, -1}).found);
}

// ---- the player boxes --------------------------------------------------------------------------

// Rays from 10 blocks in front of a player at (200, 30, 200) facing +x, aimed
// back along -x at a point (dy above display_pos, dz across), or from the side.
TEST_F(Hitscan, PartsStruckOnStandingAndCrouchedPlayers) {
    constexpr float X = 200, Y = 30, Z = 200;
    struct Case {
        const char* name;
        bool crouch;
        float dy, dz;  // aim point relative to display_pos
        bool side;     // from +z along -z instead, at x + 0.15
        bool hit;
        uint8_t part;
    } cases[] = {
        {"head", false, 1.1f, -0.05f, false, true, HIT_HEAD},
        {"torso", false, 0.4f, -0.05f, false, true, HIT_TORSO},
        {"first leg", false, -0.6f, -0.3f, false, true, HIT_LEGS},
        {"second leg", false, -0.6f, 0.2f, false, true, HIT_LEGS},
        {"between the legs", false, -0.6f, -0.05f, false, false, 0},
        {"arm beside the torso", false, 0.4f, 0.45f, false, true, HIT_ARMS},
        {"over the head", false, 1.5f, -0.05f, false, false, 0},
        {"beside the body", false, 0.4f, 0.8f, false, false, 0},
        {"from the side: the arm before the torso", false, 0.4f, 0.0f, true, true, HIT_ARMS},
        // Crouched: the body drops, the torso is the shorter box and the legs
        // bend back under it.
        {"crouched head", true, 1.0f, -0.05f, false, true, HIT_HEAD},
        {"crouched torso", true, 0.5f, -0.05f, false, true, HIT_TORSO},
        {"standing torso height misses a crouched body", true, 0.0f, -0.05f, false, false, 0},
        {"crouched leg", true, 0.0f, -0.3f, false, true, HIT_LEGS},
        {"standing head height passes over", true, 1.45f, -0.05f, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        place(1, X, Y, Z, c.crouch);
        glm::vec3 origin(X + 10, Y + c.dy, Z + c.dz), dir(-1, 0, 0);
        if (c.side) {
            origin = {X + 0.15f, Y + c.dy, Z + 10};
            dir = {0, 0, -1};
        }
        hitscan_result h;
        hitscan_at(camera_sim_world(), h, -1, origin, dir, 128, NOW);
        ASSERT_EQ(h.kind, c.hit ? HIT_PLAYER : HIT_NOTHING);
        if (!c.hit)
            continue;
        EXPECT_EQ(h.player_id, 1);
        EXPECT_EQ(h.part, c.part);
        EXPECT_GT(h.distance, 8.5f);
        EXPECT_LT(h.distance, 10.5f);
        EXPECT_EQ(h.pos[0], X);
    }
}

TEST_F(Hitscan, NearestPartWinsAndNoneBeyond) {
    player_hit h{};
    uint8_t part = 99;
    float d = 0;
    EXPECT_FALSE(player_hit_nearest(h, &part, &d));
    EXPECT_EQ(part, 99);
    struct Case {
        const char* name;
        float head, torso, leg1, leg2, arms;  // < 0: not struck
        uint8_t part;
    } cases[] = {
        {"arm nearer than the head", 3, -1, -1, -1, 2, HIT_ARMS},
        {"head nearer than the arm", 2, -1, -1, -1, 3, HIT_HEAD},
        {"a tie keeps the arm", 2, -1, -1, -1, 2, HIT_ARMS},
        {"second leg nearest", 5, 4, 3, 1, -1, HIT_LEGS},
        {"torso alone", -1, 7, -1, -1, -1, HIT_TORSO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float v[PLAYER_HIT_SLOTS] = {c.head, c.torso, c.leg1, c.leg2, c.arms};
        for (int i = 0; i < PLAYER_HIT_SLOTS; i++) {
            h.hit[i] = v[i] >= 0;
            h.distance[i] = v[i] >= 0 ? v[i] : FLT_MAX;
        }
        ASSERT_TRUE(player_hit_nearest(h, &part, &d));
        EXPECT_EQ(part, c.part);
    }
}

TEST_F(Hitscan, WhoCanBeHit) {
    constexpr float X = 200, Y = 30, Z = 200;
    const glm::vec3 origin(X + 10, Y + 0.4f, Z - 0.05f), dir(-1, 0, 0);
    struct Case {
        const char* name;
        void (*edit)(Player&);
        int shooter;
        float range;
        bool hit;
    } cases[] = {
        {"a living player", [](Player&) {}, -1, 128, true},
        {"the shooter itself", [](Player&) {}, 1, 128, false},
        {"another shooter", [](Player&) {}, 2, 128, true},
        {"a dead body", [](Player& p) { p.alive = 0; }, -1, 128, false},
        {"a spectator", [](Player& p) { p.team = TEAM_SPECTATOR; }, -1, 128, false},
        {"an empty slot", [](Player& p) { p.connected = 0; }, -1, 128, false},
        {"out of range", [](Player&) {}, -1, 9.5f, false},
        {"NaN orientation", [](Player& p) { p.orientation_smooth[0] = NAN_F; }, -1, 128, false},
        {"NaN position", [](Player& p) { p.pos[0] = p.display_pos[0] = NAN_F; }, -1, 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.edit(place(1, X, Y, Z));
        hitscan_result h;
        hitscan_at(camera_sim_world(), h, c.shooter, origin, dir, c.range, NOW);
        EXPECT_EQ(h.kind, c.hit ? HIT_PLAYER : HIT_NOTHING);
    }
}

TEST_F(Hitscan, NearestOfBlockAndPlayers) {
    // Wall at x 110; players on the ray at x 105 and x 107 (in front of it)
    // and at x 113 (behind it), shot from x 100 along +x at torso height.
    const float y = 10.5f - 0.4f;
    const glm::vec3 origin(100.5f, 10.5f, WALL_Y + 0.45f), dir(1, 0, 0);
    struct Case {
        const char* name;
        float first, second;  // x of players 1 and 2; < 0: absent
        uint8_t kind;
        int id;
    } cases[] = {
        {"the nearer player", 107, 105, HIT_PLAYER, 2},
        {"a player in front of the wall", 107, -1, HIT_PLAYER, 1},
        {"the wall before a player behind it", 113, -1, HIT_BLOCK, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        place(1, c.first, y, origin.z);
        if (c.second >= 0)
            place(2, c.second, y, origin.z);
        hitscan_result h;
        hitscan_at(camera_sim_world(), h, -1, origin, dir, 128, NOW);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.player_id, c.id);
    }
}

TEST_F(Hitscan, FromAPlayersEye) {
    // Shooter 2 at x 190 and the target at x 200, both at height 30. A remote
    // shooter aims along its orientation; the local one along the camera.
    struct Case {
        const char* name;
        bool local;
        glm::vec3 orientation;
        float yaw;  // camera, pitch level
        bool hit;
    } cases[] = {
        {"remote aims at the target", false, {1, -0.05f, 0}, -1.5707964f, true},
        {"remote aims away", false, {-1, 0, 0}, 1.5707964f, false},
        {"local follows the camera, not its orientation", true, {-1, 0, 0}, 1.5707964f, true},
        {"local camera turned away", true, {1, 0, 0}, -1.5707964f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        place(1, 200, 30, 200);
        Player& shooter = place(2, 190, 30, 200);
        for (int k = 0; k < 3; k++)
            shooter.orientation[k] = c.orientation[k];
        game.local_id = c.local ? 2 : 0;
        camera.yaw = c.yaw;
        camera.pitch = 1.5707964f;
        hitscan_result h;
        camera_hitscan_from_player(camera_sim_world(), h, 2, 128, window_time());
        EXPECT_EQ(h.kind, c.hit ? HIT_PLAYER : HIT_NOTHING);
        if (c.hit) {
            EXPECT_EQ(h.player_id, 1);
        }
    }
    hitscan_result h;
    camera_hitscan_from_player(camera_sim_world(), h, 300, 128, window_time());
    EXPECT_EQ(h.kind, HIT_NOTHING);
}

TEST_F(Hitscan, BoxRayTestInATurnedFrame) {
    // A unit-scale box turned a quarter about y and moved: the slab test works
    // in the box's frame and reports the distance along the given direction.
    glm::mat4 frame(1.0f);
    matrix_translate(frame, 5, 0, 0);
    matrix_rotate(frame, 1.5707964f, 0, 1, 0);
    const hitscan_box box{5, 5, 5, 10, 10, 10};  // [-0.5, 0.5] on every axis
    float d = -1;
    ASSERT_TRUE(box_ray_test(frame, box, {0, 0, 0}, {1, 0, 0}, &d));
    EXPECT_NEAR(d, 4.5f, 1e-4f);
    EXPECT_FALSE(box_ray_test(frame, box, {0, 0.6f, 0}, {1, 0, 0}, &d));
    EXPECT_FALSE(box_ray_test(frame, box, {0, 0, 0}, {-1, 0, 0}, &d));  // behind the origin
    EXPECT_TRUE(box_ray_test(frame, box, {5, 0, 0}, {0, 1, 0}, &d));    // starting inside
    EXPECT_EQ(d, 0.0f);
}

TEST_F(Hitscan, NearTestNeverDropsAStruckPlayer) {
    // Random rays through the space around players in every stance, swing,
    // spade pose and view direction: whenever a box is struck, the cheap
    // pre-test must have let the ray through.
    uint32_t s = 2463534242u;
    auto unit = [&s] {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return static_cast<float>(s & 0xFFFFFF) / 16777216.0f * 2.0f - 1.0f;
    };
    int struck = 0;
    for (int i = 0; i < 20000; i++) {
        Player& p = place(1, 200, 30, 200, i % 2 == 0);
        p.input_keys |= (i % 3 == 0) ? INPUT_SPRINT : 0;
        p.held_tool = (i % 5 == 0) ? TOOL_SPADE : TOOL_GUN;
        p.weapon_input = WEAPON_INPUT_PRIMARY;
        p.spade_time = NOW - (unit() + 1.0f);
        p.stride_time = NOW - (unit() + 1.0f) * 3.0f;
        p.velocity[0] = unit(), p.velocity[2] = unit();
        const glm::vec3 o = glm::normalize(glm::vec3(unit(), unit() * 0.9f, unit()) + glm::vec3(0.0f, 0.0f, 1e-3f));
        for (int k = 0; k < 3; k++)
            p.orientation[k] = p.orientation_smooth[k] = o[k];
        const glm::vec3 target(200 + unit() * 1.5f, 30 + unit() * 2.0f, 200 + unit() * 1.5f);
        const glm::vec3 origin = target + glm::vec3(unit(), unit(), unit()) * 6.0f;
        const glm::vec3 dir = target - origin;
        player_hit h;
        player_hit_test_at(p, player_seen::OTHER, origin, dir, NOW, h);
        uint8_t part;
        float distance;
        if (player_hit_nearest(h, &part, &distance)) {
            struck++;
            ASSERT_TRUE(player_ray_near(p, player_seen::OTHER, origin, dir)) << "ray " << i;
        }
    }
    EXPECT_GT(struck, 1000);  // the sample did exercise the boxes
}

// ---- the spade's arm pose ----------------------------------------------------------------------

TEST_F(Hitscan, SpadePose) {
    struct Case {
        const char* name;
        bool own_view;  // the local player seen through camera mode 1
        uint8_t kind, buttons;
        float age;      // now - spade_time
        float first, second;
    } cases[] = {
        {"remote, primary held, start", false, 1, WEAPON_INPUT_PRIMARY, 0.0f, 0, 0},
        {"remote, primary held, quarter", false, 1, WEAPON_INPUT_PRIMARY, 0.1f, 30, 0},
        {"remote, secondary held", false, 2, WEAPON_INPUT_SECONDARY, 0.5f, 30, 0},
        {"remote, nothing held", false, 2, 0, 0.5f, 0, 0},
        {"remote, dig over", false, 1, WEAPON_INPUT_PRIMARY, 0.25f, 0, 0},
        {"own dig", true, 1, WEAPON_INPUT_PRIMARY, 0.1f, 45, 0},
        {"own heavy, wind-up", true, 2, 0, 0.2f, 30, -11.25f},
        {"own heavy, held", true, 2, 0, 0.5f, 60, -22.5f},
        {"own heavy, strike", true, 2, 0, 0.85f, 30, -14.0625f},
        {"own heavy over", true, 2, 0, 1.1f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Player& p = place(c.own_view ? 0 : 1, 200, 30, 200);
        camera.mode = c.own_view ? CAMERA_FIRST_PERSON : CAMERA_FREE;
        p.held_tool = TOOL_SPADE;
        p.spade_hit[1] = c.kind;
        p.weapon_input = c.buttons;
        p.spade_time = NOW - c.age;
        const spade_angles a = spade_pose_at(p, sim_seen(camera_sim_world(), c.own_view ? 0 : 1), NOW);
        EXPECT_NEAR(a.first, c.first, 0.05f);
        EXPECT_NEAR(a.second, c.second, 0.05f);
    }
}

}  // namespace
