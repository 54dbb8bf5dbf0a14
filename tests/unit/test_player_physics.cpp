#include "sim/player_physics.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "screens/play.h"
#include "view/camera.h"
#include "core/config.h"
#include "world/map.h"
#include "world/player.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// The fixture map: a floor at store z 50 (render height 13) over x, y in
// [64, 192); everywhere else only the bottom water layer.
constexpr int FLOOR_Z = 50;
// The layer at render height 13 spans 13 to 14. The living body is measured differently: its feet
// rest at z = 50, which is height 63 - 50 = 13.
constexpr float FLOOR_TOP = 14.0f;  // top of the floor's cube in render space (the dead-body box test)
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// Takes the map lock itself and the lock is not recursive, so it must not be called while the lock
// is held; build_map() therefore calls map_set directly.
void put(int x, int y, int z) {
    std::unique_lock<std::shared_mutex> g(map_lock);
    map_set(&map_store, x, y, z, 0x808080);
}

// The sounds the ticks ask for, as the client keeps them.
player_sound_list player_sounds;

struct Physics : ::testing::Test {
    // Well above zero, so that times set a little in the past stay positive. SetUp() does not
    // reset it, so the clock keeps running across the rows of a table.
    float now = 100.0f;

    // Runs once for the suite. The map then carries over from test to test unless a test sets
    // rebuild.
    static void SetUpTestSuite() { build_map(); }
    static void build_map() {
        std::unique_lock<std::shared_mutex> g(map_lock);
        map_free(&map_store);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        for (int x = 64; x < 192; x++)
            for (int y = 64; y < 192; y++)
                map_set(&map_store, x, y, FLOOR_Z, 0x808080);
    }

    void SetUp() override {
        player_init(game);
        game.local_id = 0;
        camera.mode = CAMERA_FREE;
        camera.yaw = 0.0f;
        camera.pitch = 1.5707964f;
        settings.hold_down_sights = 0;
        game.local.grenades = 3;
        game.local.blocks = 50;
        game.local.gun.clip = 10;
        game.local.gun.reserve = 50;
        game.local.last_tool = TOOL_SPADE;
        game.local.view_height = 0.0f;
        player_sounds.count = 0;
    }
    // Tests that add blocks put the shared map back for the next one.
    bool rebuild = false;
    void TearDown() override {
        if (rebuild)
            build_map();
    }

    // A living player standing still at render (x, height, y), facing +x.
    Player& spawn(int id, float x, float height, float y) {
        Player& p = game.players[id];
        p.connected = 1;
        p.alive = 1;
        p.pos[0] = x;
        p.pos[1] = height;
        p.pos[2] = y;
        p.orientation[0] = p.orientation_smooth[0] = 1.0f;
        p.held_tool = TOOL_SPADE;
        p.airborne = 1;
        return p;
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; i++) {
            now += PLAYER_TICK;
            player_physics_tick_at(camera_sim_world(), now, &player_sounds);
        }
    }
    // Ticks until every connected living player has stood still on something
    // for half a second (a landing first touches down a little high, then the
    // body creeps onto the surface).
    void settle() {
        int grounded = 0;
        for (int i = 0; i < 600 && grounded < 30; i++) {
            tick();
            bool all = true;
            for (const Player& p : game.players)
                if (p.connected && p.alive && p.airborne)
                    all = false;
            grounded = all ? grounded + 1 : 0;
        }
        player_sounds.count = 0;
    }
    std::vector<player_sound_event> sounds() const {
        return {player_sounds.events, player_sounds.events + player_sounds.count};
    }
};

// Horizontal speed only; index 1 is the vertical part.
float speed(const Player& p) { return std::hypot(p.velocity[0], p.velocity[2]); }

// ---- block test -----------------------------------------------------------------------

TEST_F(Physics, ClipOutsideSolidAboveFreeWaterLayerCountsAsTheOneAbove) {
    rebuild = true;
    put(300, 300, 62);
    struct row {
        float x, y, z;
        bool solid;
    };
    const row rows[] = {
        {100.5f, 100.5f, FLOOR_Z + 0.5f, true},  // the floor
        {100.5f, 100.5f, FLOOR_Z - 0.5f, false},
        {-0.01f, 100.0f, 10.0f, true},  // outside horizontally: walls on every side
        {512.0f, 100.0f, 10.0f, true},
        {100.0f, -0.01f, 10.0f, true},
        {100.0f, 512.0f, 10.0f, true},
        {100.0f, 100.0f, -0.01f, false},  // above the top layer: free
        {100.0f, 100.0f, -1e30f, false},
        {300.5f, 300.5f, 63.5f, true},   // bottom layer reads layer 62 (solid here) ...
        {310.5f, 310.5f, 63.5f, false},  // ... and air where 62 is air, though 63 is solid
        {310.5f, 310.5f, 64.0f, true},   // below the map
        {310.5f, 310.5f, 1e30f, true},
        {NAN_F, 100.0f, 10.0f, true},
        {100.0f, NAN_F, 10.0f, true},
        {100.0f, 100.0f, NAN_F, true},
        {INF_F, 100.0f, 10.0f, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(player_clip(camera_sim_world().map, r.x, r.y, r.z), r.solid) << r.x << ", " << r.y << ", " << r.z;
}

// ---- standing, walking, climbing ---------------------------------------------------------

TEST_F(Physics, FallsOntoTheFloorAndStandsThere) {
    Player& p = spawn(0, 100.0f, 25.0f, 100.0f);
    settle();
    EXPECT_FALSE(p.airborne);
    EXPECT_FALSE(p.wade);
    // The mover works in map space: standing feet are 2.25 below the reference
    // point (map z + 2.25) and rest just above the floor layer's top, z = 50.
    const float feet = 63.0f - p.pos[1] + 2.25f;
    // With the feet 2.25 below the reference point, standing on z = 50 puts the body at height 63
    // - 50 + 2.25 = 15.25.
    EXPECT_LT(feet, FLOOR_Z);
    EXPECT_GT(feet, FLOOR_Z - 0.01f);
    const float rest = p.pos[1];
    tick(30);
    // Exact equality on purpose: a standing body must not creep or jitter, not even by a rounding
    // step.
    EXPECT_EQ(p.pos[1], rest);
    EXPECT_FALSE(p.airborne);
    EXPECT_FLOAT_EQ(p.velocity[1], 0.0f);
    // Outside a climb the displayed height is the body's own height, with no smoothing left over.
    EXPECT_EQ(p.display_pos[1], p.pos[1]);
}

// The mover works on the world it is handed, as the local server hands it
// its own: a store of its own without a lock and a table of its own. The
// client's store has no ground here, so a body that fell through to the
// water layer would have been moved on the wrong world.
TEST_F(Physics, MovesOnTheWorldItIsHanded) {
    voxel_map own;
    map_create(&own, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    for (int x = 300; x < 320; x++)
        for (int y = 300; y < 320; y++)
            map_set(&own, x, y, 30, 0x808080);
    std::array<Player, 4> table{};
    Player& body = table[2];
    body.connected = body.alive = body.airborne = 1;
    body.pos[0] = 310.5f, body.pos[1] = 40.0f, body.pos[2] = 310.5f;
    body.orientation[0] = 1.0f;
    const sim_world world{{&own, nullptr}, table, -1, false};
    for (int i = 0; i < 240; i++)
        player_physics_tick_at(world, now + PLAYER_TICK * static_cast<float>(i), nullptr);
    EXPECT_FALSE(body.airborne);
    EXPECT_NEAR(63.0f - body.pos[1] + 2.25f, 30.0f, 0.01f) << "standing on its own world's floor";
    EXPECT_FALSE(game.players[2].connected) << "the client's table is not touched";
    map_free(&own);
}

// Accelerations by state: the first match wins (airborne, crouch, sneak or
// scoped gun, sprint, walk). One tick from rest on the ground along +x.
TEST_F(Physics, AccelerationByState) {
    struct row {
        const char* what;
        uint8_t keys;
        uint8_t tool, weapon_input, airborne;
        float accel;
    };
    // Relative to walking the values are 1.3 for sprint, 0.5 for sneak or scope, 0.3 for crouch
    // and 0.1 in the air. Several rows hold keys for two states at once to show which one wins.
    const row rows[] = {
        {"walk", INPUT_FORWARD, TOOL_SPADE, 0, 0, 0.016666668f},
        {"sprint", INPUT_FORWARD | INPUT_SPRINT, TOOL_SPADE, 0, 0, 0.021666666f},
        {"sneak beats sprint", INPUT_FORWARD | INPUT_SNEAK | INPUT_SPRINT, TOOL_SPADE, 0, 0, 0.008333334f},
        {"scoped gun", INPUT_FORWARD | INPUT_SPRINT, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 0.008333334f},
        {"scope without the gun", INPUT_FORWARD, TOOL_BLOCK, WEAPON_INPUT_SECONDARY, 0, 0.016666668f},
        {"crouch beats sneak", INPUT_FORWARD | INPUT_CROUCH | INPUT_SNEAK, TOOL_SPADE, 0, 0, 0.0050000004f},
        {"airborne beats all", INPUT_FORWARD | INPUT_CROUCH, TOOL_SPADE, 0, 1, 0.0016666668f},
        {"backward", INPUT_BACKWARD, TOOL_SPADE, 0, 0, -0.016666668f},
        {"forward wins over backward", INPUT_FORWARD | INPUT_BACKWARD, TOOL_SPADE, 0, 0, 0.016666668f},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        Player& p = spawn(1, 100.0f, 20.0f, 100.0f);
        // Settles without keys, so the measured tick starts from rest; the row's keys and airborne
        // flag are set only afterwards.
        settle();
        p.input_keys = r.keys;
        p.held_tool = r.tool;
        p.weapon_input = r.weapon_input;
        p.airborne = r.airborne;
        // The tick adds the acceleration and then divides by the friction, so multiplying back
        // gives the acceleration: a walk ends at 0.016666668 / 1.0666667 = 0.015625.
        float friction = r.airborne ? 1.0166667f : 1.0666667f;
        tick();
        EXPECT_NEAR(p.velocity[0] * friction, r.accel, 1e-7f);
        EXPECT_FLOAT_EQ(p.velocity[2], 0.0f);
    }
}

// Two keys at once use the diagonal value, so the speed is the same as with one;
// forward looking up uses the unnormalised view and is slower.
TEST_F(Physics, DiagonalMovesAtTheSameSpeedAsOneKey) {
    const uint8_t modes[] = {0, INPUT_SPRINT, INPUT_SNEAK, INPUT_CROUCH};
    for (uint8_t mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetUp();
        // Three separate lanes on the same floor, with equal footing and far enough apart not to
        // leave it.
        Player& straight = spawn(1, 100.0f, 20.0f, 80.0f);
        Player& diagonal = spawn(2, 100.0f, 20.0f, 120.0f);
        Player& up = spawn(3, 100.0f, 20.0f, 160.0f);
        // A unit vector with a horizontal part of 0.8, hence the factor 0.8 in the speed expected
        // below.
        up.orientation[0] = 0.8f;
        up.orientation[1] = 0.6f;
        for (Player* p : {&straight, &diagonal, &up})
            p->input_keys = mode;
        // The mode keys are already held here, so a crouched body has taken its posture before the
        // walk begins.
        settle();
        straight.input_keys = up.input_keys = INPUT_FORWARD | mode;
        diagonal.input_keys = INPUT_FORWARD | INPUT_LEFT | mode;
        tick(40);
        EXPECT_GT(speed(straight), 0.01f);
        EXPECT_NEAR(speed(diagonal), speed(straight), 1e-6f);
        EXPECT_NEAR(speed(up), 0.8f * speed(straight), 1e-6f);
        // Forward and left, facing +x: +x and -y map (render -z).
        EXPECT_GT(diagonal.velocity[0], 0.0f);
        // Facing +x, left is -y on the map, which is -z in render space. Equal parts on both axes
        // make the exact diagonal.
        EXPECT_NEAR(diagonal.velocity[2], -diagonal.velocity[0], 1e-6f);
    }
}

// A remote player keeps going on its last input between world updates.
TEST_F(Physics, RemotePlayerKeepsWalkingOnItsLastInput) {
    game.local_id = 0;
    Player& p = spawn(7, 100.0f, 20.0f, 80.0f);
    p.orientation[0] = 0.0f;
    p.orientation[2] = 1.0f;  // render +z, map +y
    settle();
    const float start = p.pos[2];
    p.input_keys = INPUT_FORWARD;
    int footsteps = 0;
    for (int i = 0; i < 180; i++) {
        tick();
        for (const player_sound_event& e : sounds())
            if (e.sound >= player_sound::FOOTSTEP1 && e.sound <= player_sound::FOOTSTEP4) {
                EXPECT_EQ(e.mode, player_sound_mode::FOLLOW);
                EXPECT_EQ(e.player, 7);
                footsteps++;
            }
    }
    EXPECT_GT(p.pos[2] - start, 15.0f);  // about 0.25 per tick * 32 / 60 at full speed
    EXPECT_FLOAT_EQ(p.pos[0], 100.0f);
    EXPECT_FALSE(p.airborne);
    EXPECT_NEAR(p.velocity[2], 0.25f, 0.01f);  // walking speed: 1/60 against friction 1/15
    EXPECT_GE(footsteps, 4);
}

struct StepCase {
    const char* what;
    uint8_t keys;
    float look_y;  // render y of the view (negative: looking down)
    bool climbs;
};

// A one-block step across the path at x = 110; a twin walks the same way where
// there is no step, so the climbing tick can be compared with an open one.
TEST_F(Physics, StepUpClimbsOnlyWhenWalkingUpright) {
    rebuild = true;
    // The step covers y from 90 to 110, so the climber at y = 100 meets it and the twin at y = 150
    // walks on open floor.
    for (int x = 110; x < 130; x++)
        for (int y = 90; y < 111; y++)
            put(x, y, FLOOR_Z - 1);
    // Of the rows without keys, a view of -0.4 still climbs and -0.6 does not, so the limit lies
    // between them. Sprinting and crouching each rule out the climb by themselves.
    const StepCase rows[] = {
        {"walking", 0, 0.0f, true},
        {"looking a little down", 0, -0.4f, true},
        {"sprinting", INPUT_SPRINT, 0.0f, false},
        {"crouched", INPUT_CROUCH, 0.0f, false},
        {"looking steeply down", 0, -0.6f, false},
    };
    for (const StepCase& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        // Keeps the view a unit vector: looking down by 0.6 leaves 0.8 for the horizontal part.
        float h = std::sqrt(1.0f - r.look_y * r.look_y);
        Player& climber = spawn(1, 104.0f, 20.0f, 100.0f);
        Player& twin = spawn(2, 104.0f, 20.0f, 150.0f);
        for (Player* p : {&climber, &twin}) {
            p->orientation[0] = h;
            p->orientation[1] = r.look_y;
            p->input_keys = r.keys;
        }
        settle();
        const float ground = climber.pos[1];
        climber.input_keys = twin.input_keys = INPUT_FORWARD | r.keys;

        bool climbed = false;
        // 240 ticks are enough for the slowest row as well: a crouched walk gains about 0.04 per
        // tick, or more than 9 blocks, and the step is 6 away.
        for (int i = 0; i < 240 && !climbed; i++) {
            float before = climber.pos[1];
            tick();
            // The climb stamps its time, so equality with now picks out exactly the tick on which
            // it happened.
            if (climber.climb_time == now) {
                climbed = true;
                EXPECT_NEAR(climber.pos[1], before + 1.0f, 1e-4f);
                // Both players had the same keys and history up to this tick, so the comparison
                // can be exact.
                EXPECT_EQ(climber.velocity[0], 0.5f * twin.velocity[0]);  // half the speed of the open path
                // The view starts where it was and rises to the body over 0.25 s.
                EXPECT_NEAR(climber.display_pos[1], before, 1e-4f);
                // 7 ticks are 0.117 s of the 0.25 s rise, so the view is about 0.47 up, between
                // the limits of 0.3 and 0.7. After 9 more ticks, at 0.267 s, it must have arrived.
                tick(7);
                EXPECT_GT(climber.display_pos[1], before + 0.3f);
                EXPECT_LT(climber.display_pos[1], climber.pos[1] - 0.3f);
                tick(9);
                EXPECT_EQ(climber.display_pos[1], climber.pos[1]);
            }
        }
        EXPECT_EQ(climbed, r.climbs);
        if (!r.climbs) {  // stopped right at the step, on the ground
            EXPECT_NEAR(climber.pos[1], ground, 1e-4f);
            // The body reaches 0.45 to each side of its centre, so this is its front edge against
            // the face of the step at x = 110.
            EXPECT_LT(climber.pos[0] + 0.45f, 110.0f);
            EXPECT_GT(climber.pos[0] + 0.45f, 109.5f);
            EXPECT_EQ(climber.velocity[0], 0.0f);
            // The twin got past the line, so the climber was held by the step and not by a lack of
            // speed or time.
            EXPECT_GT(twin.pos[0], 111.0f);
        }
    }
}

TEST_F(Physics, WallTooHighStopsTheWalk) {
    rebuild = true;
    for (int y = 90; y < 111; y++) {
        put(110, y, FLOOR_Z - 1);
        // The second layer makes the wall two blocks high, one more than a climb can lift the
        // body.
        put(110, y, FLOOR_Z - 2);
    }
    Player& p = spawn(1, 104.0f, 20.0f, 100.0f);
    settle();
    const float ground = p.pos[1];
    p.input_keys = INPUT_FORWARD;
    tick(120);
    EXPECT_NEAR(p.pos[1], ground, 1e-4f);
    EXPECT_LT(p.pos[0] + 0.45f, 110.0f);
    EXPECT_GT(p.pos[0] + 0.45f, 109.5f);
}

// ---- jumping, landing, water ----------------------------------------------------------

struct LandCase {
    const char* what;
    bool water;
    // The tick adds 1/60 of gravity and divides by 1.0166667, and the test inverts that: for 0.3
    // it sets 0.3 * 1.0166667 - 0.0166667 = 0.2883333, and the tick brings it back to 0.3.
    float fall;                  // fall speed of the landing tick
    bool has_sound;
    player_sound sound;
};

TEST_F(Physics, LandingSoundAndSpeedByFallSpeed) {
    // The rows close in on two limits: a landing becomes audible between 0.2 and 0.3, and it hurts
    // between 0.55 and 0.6. The hurt sound replaces both the land and the water sound.
    const LandCase rows[] = {
        {"soft", false, 0.2f, false, player_sound::LAND},
        {"land", false, 0.3f, true, player_sound::LAND},
        {"hard but not hurt", false, 0.55f, true, player_sound::LAND},
        {"hurt", false, 0.6f, true, player_sound::HURT_FALL},
        {"into water", true, 0.3f, true, player_sound::LAND_WATER},
        {"hurt in water", true, 0.6f, true, player_sound::HURT_FALL},
    };
    for (const LandCase& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        // 300 is outside the floor, where only the water layer is left to stand in.
        const float at = r.water ? 300.0f : 100.0f;
        Player& p = spawn(3, at, 20.0f, at);
        settle();
        // The expected friction and sound depend on wading, so the row is pointless if the body
        // did not come to rest where planned.
        ASSERT_EQ(p.wade, r.water);
        // Render vy of the tick before, so that after gravity the fall speed is r.fall.
        p.velocity[1] = -(r.fall * 1.0166667f - 0.016666668f);
        p.velocity[0] = 0.1f;
        tick();
        const float friction = r.water ? 1.1f : 1.0666667f;
        // An audible landing halves the horizontal speed after friction. On dry ground 0.1 /
        // 1.0666667 = 0.09375 becomes 0.046875, while a soft landing keeps the 0.09375.
        EXPECT_NEAR(p.velocity[0], 0.1f / friction * (r.has_sound ? 0.5f : 1.0f), 1e-6f);
        EXPECT_EQ(p.velocity[1], 0.0f);
        EXPECT_FALSE(p.airborne);
        auto s = sounds();
        ASSERT_EQ(s.size(), r.has_sound ? 1u : 0u);
        if (r.has_sound) {
            EXPECT_EQ(s[0].sound, r.sound);
            EXPECT_EQ(s[0].mode, player_sound_mode::AT);
            EXPECT_EQ(s[0].player, 3);
            EXPECT_FLOAT_EQ(s[0].pos[0], p.pos[0]);
        }
    }
}

TEST_F(Physics, JumpRisesLandsAndSoundsByWater) {
    struct row {
        bool water, local_first_person;
        player_sound jump, land;
        player_sound_mode mode;
    };
    const row rows[] = {
        {false, false, player_sound::JUMP, player_sound::LAND, player_sound_mode::AT},
        {true, false, player_sound::JUMP_WATER, player_sound::LAND_WATER, player_sound_mode::AT},
        {false, true, player_sound::JUMP, player_sound::LAND, player_sound_mode::LOCAL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.water << r.local_first_person);
        SetUp();
        const float at = r.water ? 300.0f : 100.0f;
        const int id = 4;
        game.local_id = r.local_first_person ? id : 0;
        camera.mode = r.local_first_person ? CAMERA_FIRST_PERSON : CAMERA_FREE;
        Player& p = spawn(id, at, 20.0f, at);
        settle();
        const float ground = p.pos[1];
        p.jump = 1;
        tick();
        EXPECT_EQ(p.jump, 0);
        EXPECT_TRUE(p.airborne);
        EXPECT_GT(p.pos[1], ground);
        auto s = sounds();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].sound, r.jump);
        EXPECT_EQ(s[0].mode, r.mode);
        float top = ground;
        std::vector<player_sound_event> landing;
        for (int i = 0; i < 120 && p.airborne; i++) {
            tick();
            top = std::max(top, p.pos[1]);
            for (const player_sound_event& e : sounds())
                landing.push_back(e);
        }
        EXPECT_FALSE(p.airborne);
        // Touches down within one tick's fall of the surface.
        EXPECT_GE(p.pos[1], ground);
        EXPECT_LT(p.pos[1], ground + 0.2f);
        EXPECT_GT(top, ground + 1.0f);  // high enough to get onto a block
        ASSERT_EQ(landing.size(), 1u);
        EXPECT_EQ(landing[0].sound, r.land);
        EXPECT_EQ(landing[0].mode, r.mode);
    }
}

TEST_F(Physics, WadingBelowHeightTwoHasWaterFriction) {
    Player& dry = spawn(1, 100.0f, 20.0f, 100.0f);
    Player& wet = spawn(2, 300.0f, 20.0f, 300.0f);
    settle();
    EXPECT_FALSE(dry.wade);
    EXPECT_TRUE(wet.wade);
    // The bottom layer reads as air here, so the feet sink to z = 64 and the body rests at height
    // 63 - 64 + 2.25 = 1.25.
    EXPECT_LT(wet.pos[1], 2.0f);  // map z above 61
    EXPECT_FALSE(wet.airborne);
    dry.velocity[0] = wet.velocity[0] = 0.2f;
    tick();
    EXPECT_NEAR(dry.velocity[0], 0.2f / 1.0666667f, 1e-6f);
    EXPECT_NEAR(wet.velocity[0], 0.2f / 1.1f, 1e-6f);
    // Airborne, neither on the ground nor in water, the air friction applies.
    dry.airborne = 1;
    dry.velocity[0] = 0.2f;
    // Lifted well clear of the floor, so this tick cannot land and bring in ground friction.
    dry.pos[1] += 3.0f;
    tick();
    EXPECT_NEAR(dry.velocity[0], 0.2f / 1.0166667f, 1e-6f);
}

// ---- footsteps ------------------------------------------------------------------------

TEST_F(Physics, FootstepsByStateAndInterval) {
    struct row {
        const char* what;
        int id;                // 0 is the local player
        int camera;
        uint8_t keys;
        uint8_t airborne, wade;
        float speed, since;    // horizontal speed; seconds since the last footstep
        bool sounds;
        bool wading_family;
        player_sound_mode mode;
    };
    const row rows[] = {
        {"remote walking", 9, CAMERA_FREE, INPUT_FORWARD, 0, 0, 0.2f, 0.6f, true, false, player_sound_mode::FOLLOW},
        {"local first person", 0, CAMERA_FIRST_PERSON, INPUT_LEFT, 0, 0, 0.2f, 0.6f, true, false,
         player_sound_mode::LOCAL},
        {"local spectating", 0, CAMERA_FREE, INPUT_RIGHT, 0, 0, 0.2f, 0.6f, true, false, player_sound_mode::FOLLOW},
        {"wading", 9, CAMERA_FREE, INPUT_BACKWARD, 0, 1, 0.2f, 0.6f, true, true, player_sound_mode::FOLLOW},
        {"too soon", 9, CAMERA_FREE, INPUT_FORWARD, 0, 0, 0.2f, 0.45f, false, false, player_sound_mode::FOLLOW},
        {"sprint steps faster", 9, CAMERA_FREE, INPUT_FORWARD | INPUT_SPRINT, 0, 0, 0.2f, 0.45f, true, false,
         player_sound_mode::FOLLOW},
        {"crouched", 9, CAMERA_FREE, INPUT_FORWARD | INPUT_CROUCH, 0, 0, 0.2f, 0.6f, false, false,
         player_sound_mode::FOLLOW},
        {"sneaking", 9, CAMERA_FREE, INPUT_FORWARD | INPUT_SNEAK, 0, 0, 0.2f, 0.6f, false, false,
         player_sound_mode::FOLLOW},
        {"airborne", 9, CAMERA_FREE, INPUT_FORWARD, 1, 0, 0.2f, 0.6f, false, false, player_sound_mode::FOLLOW},
        {"too slow", 9, CAMERA_FREE, INPUT_FORWARD, 0, 0, 0.12f, 0.6f, false, false, player_sound_mode::FOLLOW},
        {"no movement key", 9, CAMERA_FREE, INPUT_JUMP, 0, 0, 0.2f, 0.6f, false, false, player_sound_mode::FOLLOW},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        camera.mode = r.camera;
        Player& p = spawn(r.id, 100.0f, 20.0f, 100.0f);
        p.input_keys = r.keys;
        p.airborne = r.airborne;
        p.wade = r.wade;
        p.velocity[0] = r.speed * 0.6f;
        p.velocity[2] = r.speed * 0.8f;
        p.footstep_time = now - r.since;
        p.stride_time = now - r.since;
        player_footsteps(camera_sim_world(), r.id, now, &player_sounds);
        auto s = sounds();
        ASSERT_EQ(s.size(), r.sounds ? 1u : 0u);
        if (r.sounds) {
            player_sound first = r.wading_family ? player_sound::WADE1 : player_sound::FOOTSTEP1;
            EXPECT_GE(s[0].sound, first);
            EXPECT_LE(static_cast<int>(s[0].sound), static_cast<int>(first) + 3);
            EXPECT_EQ(s[0].mode, r.mode);
            EXPECT_EQ(s[0].player, r.id);
            EXPECT_EQ(p.footstep_time, now);
        } else {
            EXPECT_EQ(p.footstep_time, now - r.since);
        }
        // The legs swing on the same interval whatever the sound does.
        const bool moving = r.keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT);
        const bool due = r.since > ((r.keys & INPUT_SPRINT) ? 0.3846154f : 0.5f);
        EXPECT_EQ(p.stride_phase, moving && due ? 1 : 0);
    }
}

// Checks the single sounds and both ends of the two numbered ranges, which catches a name table
// that has slipped against the enum.
TEST(PhysicsSounds, FilesOfEverySound) {
    EXPECT_STREQ(player_sound_file(player_sound::JUMP), "wav/jump.wav");
    EXPECT_STREQ(player_sound_file(player_sound::JUMP_WATER), "wav/waterjump.wav");
    EXPECT_STREQ(player_sound_file(player_sound::LAND), "wav/land.wav");
    EXPECT_STREQ(player_sound_file(player_sound::LAND_WATER), "wav/waterland.wav");
    EXPECT_STREQ(player_sound_file(player_sound::HURT_FALL), "wav/fallhurt.wav");
    EXPECT_STREQ(player_sound_file(player_sound::FOOTSTEP1), "wav/footstep1.wav");
    EXPECT_STREQ(player_sound_file(player_sound::FOOTSTEP4), "wav/footstep4.wav");
    EXPECT_STREQ(player_sound_file(player_sound::WADE1), "wav/wade1.wav");
    EXPECT_STREQ(player_sound_file(player_sound::WADE4), "wav/wade4.wav");
}

// ---- dead bodies ------------------------------------------------------------------------

TEST_F(Physics, DeadBodyFallsBouncesAndComesToRest) {
    // Height 30 gives the body a long enough fall onto the floor to arrive with a clear speed.
    Player& p = spawn(5, 100.5f, 30.0f, 100.5f);
    p.alive = 0;
    p.velocity[0] = 0.05f;
    bool bounced = false;
    for (int i = 0; i < 300 && !bounced; i++) {
        // Copied before the tick, because the bounce is checked against the speed the body arrived
        // with.
        const float v[3] = {p.velocity[0], p.velocity[1], p.velocity[2]};
        const float before = p.pos[1];
        tick();
        // Only a bounce can turn the vertical speed upwards, since gravity pulls it the other way.
        if (p.velocity[1] > 0.0f) {
            bounced = true;
            // Gravity is added first, then the speed is reversed and cut to 0.36. Falling at 0.5
            // becomes 0.5167 with gravity and comes back as 0.186 upwards.
            EXPECT_FLOAT_EQ(p.velocity[1], -0.36f * (v[1] - 1.0f / 60.0f));
            // The horizontal part is cut by the same factor but keeps its direction, because the
            // floor blocks only the vertical axis.
            EXPECT_FLOAT_EQ(p.velocity[0], 0.36f * v[0]);
            EXPECT_EQ(p.pos[1], before);  // a blocked step does not move
        }
    }
    ASSERT_TRUE(bounced);
    // Ten seconds let the bounces die out; another second must then leave the body in place.
    tick(600);
    const float rest[3] = {p.pos[0], p.pos[1], p.pos[2]};
    tick(60);
    for (int a = 0; a < 3; a++)
        EXPECT_NEAR(p.pos[a], rest[a], 1e-3f);
    // The corpse box reaches 0.075 below its position, so at rest the position lies between 14.075
    // and 14.125.
    EXPECT_GT(p.pos[1] - 0.075f, FLOOR_TOP);
    EXPECT_LT(p.pos[1] - 0.075f, FLOOR_TOP + 0.05f);
    EXPECT_TRUE(sounds().empty());
}

TEST_F(Physics, DisconnectedSlotsAreNotStepped) {
    Player& p = spawn(6, 100.0f, 30.0f, 100.0f);
    p.connected = 0;
    p.jump = 1;
    tick(10);
    EXPECT_EQ(p.pos[1], 30.0f);
    // The jump request is still there, so the slot was skipped entirely, not just kept from
    // moving.
    EXPECT_EQ(p.jump, 1);
}

// Positions and velocities from the wire may be anything; the tick must stay
// inside the map store and finish.
TEST_F(Physics, HostileValuesNeverLeaveTheStore) {
    struct row {
        float pos[3], velocity[3];
    };
    // Covers NaN and infinity on each kind of axis, huge finite numbers, positions outside the map
    // and a corner position with speeds that leave it in one step.
    const row rows[] = {
        {{NAN_F, 20.0f, 100.0f}, {0, 0, 0}},
        {{100.0f, NAN_F, 100.0f}, {0, 0, 0}},
        {{100.0f, 20.0f, NAN_F}, {0, 0, 0}},
        {{INF_F, -INF_F, INF_F}, {0, 0, 0}},
        {{1e30f, 1e30f, -1e30f}, {0, 0, 0}},
        {{-5.0f, 200.0f, 600.0f}, {0, 0, 0}},
        {{511.9f, 0.1f, 0.1f}, {1e30f, -1e30f, 1e30f}},
        {{100.0f, 20.0f, 100.0f}, {NAN_F, NAN_F, NAN_F}},
        {{100.0f, 20.0f, 100.0f}, {INF_F, INF_F, -INF_F}},
    };
    for (const row& r : rows) {
        // Living players and dead bodies take different paths through the tick, so each row runs
        // through both.
        for (uint8_t alive : {1, 0}) {
            SetUp();
            Player& p = spawn(2, 0, 0, 0);
            // Written over the spawn position as raw values, so nothing filters them before the
            // tick sees them.
            std::memcpy(p.pos, r.pos, sizeof p.pos);
            std::memcpy(p.velocity, r.velocity, sizeof p.velocity);
            p.alive = alive;
            p.input_keys = INPUT_FORWARD | INPUT_LEFT | INPUT_JUMP;
            p.jump = 1;
            // Several ticks, because the first one may itself turn the input into values that the
            // next ones have to survive.
            tick(5);
            // There is no value to compare: coming back from the ticks at all is the result.
            SUCCEED();
        }
    }
}

TEST_F(Physics, ViewStraightUpDoesNotStrafeIntoNaN) {
    Player& p = spawn(2, 100.0f, 20.0f, 100.0f);
    settle();
    // With the view straight up its horizontal part has zero length, so a strafe direction made by
    // normalising it would be 0 / 0. The player must stay put instead.
    p.orientation[0] = 0.0f;
    p.orientation[1] = 1.0f;
    p.input_keys = INPUT_LEFT;
    tick(10);
    for (float v : p.velocity)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(p.pos[0], 100.0f);
    EXPECT_FLOAT_EQ(p.pos[2], 100.0f);
}

TEST_F(Physics, LocalTickSetsTheViewHeight) {
    Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
    spawn(1, 150.0f, 25.0f, 150.0f);  // a remote player must not move the local view
    play_tick(now + PLAYER_TICK, player_sounds);
    EXPECT_EQ(game.local.view_height, p.display_pos[1]);
}

// ---- local input step ---------------------------------------------------------------------

player_controls none() { return player_controls{}; }

// The local input step as the client runs it: the camera's view and the scope
// setting as they are at the call.
void local_input(float dt, float now, player_controls c) {
    const glm::vec3 look = camera_direction(camera.yaw, camera.pitch);
    c.look[0] = look.x, c.look[1] = look.y, c.look[2] = look.z;
    c.hold_sights = settings.hold_down_sights;
    player_local_input_at(camera_sim_world(), game.local_id, game.local, dt, now, c);
}

TEST_F(Physics, LocalKeysBecomeInputBits) {
    Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
    settle();
    player_controls c = none();
    c.forward = c.right = c.jump = c.sneak = c.sprint = true;
    local_input(1.0f / 60, now, c);
    EXPECT_EQ(p.input_keys, INPUT_FORWARD | INPUT_RIGHT | INPUT_JUMP | INPUT_SNEAK | INPUT_SPRINT);
    EXPECT_EQ(p.jump, 1);
    EXPECT_EQ(p.tool_down_time, now);  // sprinting lowers the tool

    // Released: the bits go; the jump request is not taken back; airborne jumps are not requested.
    local_input(1.0f / 60, now, none());
    EXPECT_EQ(p.input_keys, 0);
    EXPECT_EQ(p.jump, 1);
    p.jump = 0;
    p.airborne = 1;
    c = none();
    c.jump = true;
    local_input(1.0f / 60, now, c);
    EXPECT_EQ(p.jump, 0);
    EXPECT_EQ(p.input_keys, INPUT_JUMP);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.connected, 1);
}

TEST_F(Physics, ToolComesBackUpAfterSprinting) {
    Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
    settle();
    player_controls c = none();
    c.sprint = true;
    local_input(1.0f / 60, now, c);
    EXPECT_EQ(p.tool_raising, 0);
    const float later = now + 0.2f;
    local_input(1.0f / 60, later, none());
    EXPECT_EQ(p.tool_raising, 1);
    EXPECT_EQ(p.tool_up_time, later);
    // Long after the last sprint nothing is raised.
    p.tool_raising = 0;
    local_input(1.0f / 60, now + 1.0f, none());
    EXPECT_EQ(p.tool_raising, 0);
}

struct CrouchCase {
    const char* what;
    bool airborne;
    bool ceiling;     // a block right above the crouched head
    bool no_feet_room;  // airborne, with a block where the standing feet would go
    bool stands;      // crouch bit cleared
    // 0.9 is the difference between the standing and the crouched body: the feet are 2.25 below
    // the reference point when standing and 1.35 when crouched.
    float rise;       // change of pos.y
};

TEST_F(Physics, CrouchAndStandUp) {
    rebuild = true;
    const CrouchCase rows[] = {
        {"open sky", false, false, false, true, 0.9f},
        {"low ceiling", false, true, false, false, 0.0f},
        {"airborne: legs come down", true, false, false, true, 0.0f},
        {"airborne above a block: the body rises", true, false, true, true, 0.9f},
        {"airborne with neither", true, true, true, false, 0.0f},
    };
    for (const CrouchCase& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        build_map();
        Player& p = spawn(0, 100.5f, 20.0f, 100.5f);
        settle();
        const float standing = p.pos[1];

        player_controls c = none();
        c.crouch = true;
        local_input(1.0f / 60, now, c);
        EXPECT_EQ(p.input_keys, INPUT_CROUCH);
        EXPECT_FLOAT_EQ(p.pos[1], standing - 0.9f);  // on the ground the body lowers
        EXPECT_FLOAT_EQ(game.local.view_height, p.display_pos[1]);
        settle();

        if (r.airborne) {  // three blocks up in the air
            p.airborne = 1;
            p.pos[1] += 3.0f;
            p.display_pos[1] = p.pos[1];
        }
        const float z = 63.0f - p.pos[1];  // map z of the crouched body
        if (r.ceiling)
            put(100, 100, static_cast<int>(z - 1.35f));
        if (r.no_feet_room)
            put(100, 100, static_cast<int>(z + 2.25f));
        const float before = p.pos[1];
        local_input(1.0f / 60, now, none());
        EXPECT_EQ(!(p.input_keys & INPUT_CROUCH), r.stands);
        EXPECT_NEAR(p.pos[1] - before, r.rise, 1e-5f);
        EXPECT_NEAR(p.display_pos[1] - before, r.rise, 1e-5f);
    }
}

TEST_F(Physics, CrouchWhileAirbornePullsTheLegsUp) {
    Player& p = spawn(0, 100.0f, 30.0f, 100.0f);
    p.airborne = 1;
    player_controls c = none();
    c.crouch = true;
    local_input(1.0f / 60, now, c);
    EXPECT_EQ(p.input_keys, INPUT_CROUCH);
    EXPECT_EQ(p.pos[1], 30.0f);
}

TEST_F(Physics, TypingFreezesKeysButKeepsThePosture) {
    Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
    settle();
    player_controls c = none();
    c.crouch = c.forward = c.primary = true;
    local_input(1.0f / 60, now, c);
    const float crouched = p.pos[1];
    c.typing = true;
    c.sprint = true;
    const float down = p.tool_down_time;
    local_input(1.0f / 60, now + 1.0f, c);
    EXPECT_EQ(p.input_keys, INPUT_CROUCH);
    EXPECT_EQ(p.weapon_input, 0);
    EXPECT_EQ(p.tool_down_time, down);  // sprint does not count while typing
    // Typing over, crouch released: the body stands up to where it was.
    local_input(1.0f / 60, now + 2.0f, none());
    EXPECT_EQ(p.input_keys, 0);
    EXPECT_FLOAT_EQ(p.pos[1], crouched + 0.9f);
}

TEST_F(Physics, ViewHeightTrailsTheVerticalSpeed) {
    Player& p = spawn(0, 100.0f, 30.0f, 100.0f);
    p.display_pos[1] = 30.0f;
    p.velocity[1] = -0.5f;
    local_input(1.0f / 60, now, none());
    EXPECT_FLOAT_EQ(game.local.view_height, 30.2f);
}

TEST_F(Physics, SecondaryButtonAndTheScope) {
    struct row {
        const char* what;
        uint8_t tool;
        int hold_down_sights;
        uint8_t raising;
        bool sprint, secondary;
        uint8_t before, after;  // WEAPON_INPUT_SECONDARY of weapon_input
    };
    constexpr uint8_t S = WEAPON_INPUT_SECONDARY;
    const row rows[] = {
        {"block follows the button", TOOL_BLOCK, 0, 0, false, true, 0, S},
        {"block released", TOOL_BLOCK, 0, 0, false, false, S, 0},
        {"gun toggles: the button is ignored", TOOL_GUN, 0, 0, false, false, S, S},
        {"gun toggles: pressed", TOOL_GUN, 0, 0, false, true, 0, 0},
        {"gun held down", TOOL_GUN, 1, 0, false, true, 0, S},
        {"gun held down, released", TOOL_GUN, 1, 0, false, false, S, 0},
        {"gun held down while raising", TOOL_GUN, 1, 1, false, true, 0, 0},
        {"gun held down while sprinting", TOOL_GUN, 1, 0, true, true, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        settings.hold_down_sights = r.hold_down_sights;
        Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
        p.held_tool = r.tool;
        p.tool_raising = r.raising;
        p.weapon_input = r.before;
        player_controls c = none();
        c.sprint = r.sprint;
        c.secondary = r.secondary;
        c.primary = true;
        local_input(1.0f / 60, now, c);
        EXPECT_EQ(p.weapon_input & S, r.after);
        EXPECT_TRUE(p.weapon_input & WEAPON_INPUT_PRIMARY);
    }
}

TEST_F(Physics, ToolFallsBackWhenItRunsOut) {
    struct row {
        uint8_t tool;
        uint8_t grenades, clip, reserve, blocks;
        uint8_t expect, last;
    };
    const row rows[] = {
        {TOOL_GRENADE, 0, 5, 0, 10, TOOL_GUN, TOOL_GRENADE},
        {TOOL_GRENADE, 0, 0, 0, 10, TOOL_BLOCK, TOOL_GUN},    // the chain goes on in one frame
        {TOOL_GRENADE, 0, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {TOOL_GUN, 0, 0, 1, 0, TOOL_GUN, TOOL_SPADE},          // reserve left: keeps the gun
        {TOOL_GUN, 3, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {TOOL_BLOCK, 0, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},
        {TOOL_BLOCK, 0, 0, 0, 1, TOOL_BLOCK, TOOL_SPADE},
        {TOOL_SPADE, 0, 0, 0, 0, TOOL_SPADE, TOOL_SPADE},      // the spade never runs out
        {TOOL_GRENADE, 1, 0, 0, 0, TOOL_GRENADE, TOOL_SPADE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.tool) << " g" << int(r.grenades) << " c" << int(r.clip) << " r"
                                        << int(r.reserve) << " b" << int(r.blocks));
        SetUp();
        Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
        p.held_tool = r.tool;
        game.local.grenades = r.grenades;
        game.local.gun.clip = r.clip;
        game.local.gun.reserve = r.reserve;
        game.local.blocks = r.blocks;
        player_controls c = none();
        c.primary = true;
        local_input(1.0f / 60, now, c);
        EXPECT_EQ(p.held_tool, r.expect);
        EXPECT_EQ(game.local.last_tool, r.last);
        const bool changed = r.expect != r.tool;
        EXPECT_EQ(p.tool_raising, changed ? 1 : 0);
        EXPECT_FLOAT_EQ(p.tool_use_time, changed ? now + 0.3f : 0.0f);
        EXPECT_FLOAT_EQ(p.primary_time, changed ? now + 0.8f : 0.0f);
        EXPECT_FLOAT_EQ(p.secondary_time, 0.0f);  // not held
        EXPECT_FLOAT_EQ(p.tool_down_time, changed ? now : 0.0f);
    }
}

// ---- view smoothing ----------------------------------------------------------------------

TEST_F(Physics, LocalViewFollowsTheCameraSmoothly) {
    Player& p = spawn(0, 100.0f, 20.0f, 100.0f);
    camera.yaw = 0.0f;  // camera looks along +z; the record along +x
    const glm::vec3 d = camera_direction(camera.yaw, camera.pitch);
    local_input(1.0f / 60, now, none());
    // One frame at 60 Hz: 0.7 of the old, 0.3 of the camera's.
    EXPECT_NEAR(p.orientation_smooth[0], 0.7f, 1e-5f);
    EXPECT_NEAR(p.orientation_smooth[2], 0.3f * d.z, 1e-5f);
    EXPECT_NEAR(std::hypot(p.orientation[0], p.orientation[1], p.orientation[2]), 1.0f, 1e-5f);
    for (int i = 0; i < 120; i++)
        local_input(1.0f / 60, now, none());
    EXPECT_NEAR(p.orientation[0], d.x, 1e-4f);
    EXPECT_NEAR(p.orientation[2], d.z, 1e-4f);

    // A half turn that cancels the smoothed vector out takes the camera's direction.
    p.orientation_smooth[0] = -d.x;
    p.orientation_smooth[1] = -d.y;
    p.orientation_smooth[2] = -d.z;
    const float half = std::log(0.5f) / std::log(0.7f) / 60.0f;  // f = 0.5
    local_input(half, now, none());
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(p.orientation[i], d[i], 1e-5f);
}

TEST_F(Physics, RemoteViewsSmoothTowardsTheirOrientation) {
    Player& local = spawn(0, 100.0f, 20.0f, 100.0f);
    Player& remote = spawn(1, 100.0f, 20.0f, 100.0f);
    Player& gone = spawn(2, 100.0f, 20.0f, 100.0f);
    gone.connected = 0;
    for (Player* p : {&local, &remote, &gone}) {
        p->orientation[0] = 0.0f;
        p->orientation[2] = 1.0f;
    }
    player_orientation_smooth(camera_sim_world(), 1.0f / 60);
    EXPECT_FLOAT_EQ(remote.orientation_smooth[0], 0.9f);
    EXPECT_FLOAT_EQ(remote.orientation_smooth[2], 0.1f);
    for (int i = 0; i < 120; i++)
        player_orientation_smooth(camera_sim_world(), 1.0f / 240);
    const float len = std::hypot(remote.orientation_smooth[0], remote.orientation_smooth[2]);
    EXPECT_NEAR(remote.orientation_smooth[2] / len, 1.0f, 1e-3f);
    EXPECT_EQ(local.orientation_smooth[0], 1.0f);  // the local view is the input step's
    EXPECT_EQ(gone.orientation_smooth[0], 1.0f);
}

}  // namespace
