/*
 * Checks the particles, tracers and grenades of the view code one step at a time, against a map
 * that is flat apart from the blocks a test adds. The fixture rebuilds the map, empties the three
 * lists, fixes the random seed and installs a clock that moves only when a test moves it. Tests
 * then either step a single record directly or put records into a list, run its update with a step
 * length and a time, and read the result back through counts and snapshots. Sounds come out in an
 * effects_events that the caller owns. Tests that loop over a table mostly call SetUp again for
 * each row, since map, lists and clock are shared by all of them.
 */
#include "view/effects.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/camera.h"
#include "core/log.h"
#include "world/map.h"
#include "world/player.h"
#include "view/sound.h"
#include "view/tesselator.h"

#include <gtest/gtest.h>

#include "log_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// The code under test reads this through test_clock, so a test ages its records by adding to it.
// Starting at 100 leaves room to set a birth time in the past without going below zero.
float test_now = 100.0f;
float test_clock() { return test_now; }

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float TICK = 1.0f / 60.0f;

// Render-space cell (x, height, z) made solid in store colour 0xAARRGGBB.
void put(int x, int h, int z, uint32_t color = 0x808080) {
    // map_set changes the shared store, so the lock must be exclusive.
    std::unique_lock<std::shared_mutex> g(map_lock);
    // The store's third axis runs downwards and its second is the render z: put(20, 5, 10) fills
    // map cell (20, 10, 58).
    map_set(&map_store, x, z, 63 - h, color);
}

// The cube is at rest and born at the current test time. Callers make it older by moving its time
// back, not by moving the clock.
particle air_cube(float x, float y, float z, float size = 0.25f) {
    particle p{};
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = z;
    p.kind = PARTICLE_CUBE;
    p.size = size;
    p.time = test_now;
    p.color = 0x123456;
    return p;
}

// Fills the record directly instead of going through grenade_add, so the fuse stays exactly as
// given. The default of 10 seconds keeps the fuse out of tests that are about movement.
grenade make_grenade(float x, float h, float z, float vx, float vh, float vz, float fuse = 10.0f) {
    grenade g{};
    g.team = 1;
    g.fuse = fuse;
    g.time = test_now;
    g.pos[0] = x;
    g.pos[1] = h;
    g.pos[2] = z;
    g.vel[0] = vx;
    g.vel[1] = vh;
    g.vel[2] = vz;
    return g;
}

// A flat map (only the bottom layer, height 0, is solid), empty lists, a fixed clock.
struct Effects : ::testing::Test {
    void SetUp() override {
        {
            // The inner block gives the lock back before the rest of the setup. A
            // std::shared_mutex must not be locked again by the thread that holds it, and put()
            // locks it next in many tests.
            std::unique_lock<std::shared_mutex> g(map_lock);
            // SetUp runs several times within one test, so the map of the previous row is released
            // before a new one is created.
            map_free(&map_store);
            map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        }
        player_init(game);
        game.local_id = 0;
        camera.mode = CAMERA_FREE;
        test_now = 100.0f;
        effects_use_clock(test_clock);
        // A fixed seed makes each run, and each row that calls SetUp again, draw the same random
        // numbers, so a failure can be repeated.
        effects_seed(12345);
        // Emptying the lists is what lets a looping test expect exact counts in its second row,
        // such as 4 chips after the 8 cubes of the burst.
        particle_init();
        tracer_init();
        grenade_init();
    }
};

// ---- particles --------------------------------------------------------------------

TEST_F(Effects, ParticleLivesWhileItsShrunkSizeIsAtLeastTheMinimum) {
    // The rows follow size x (1 - age / 2), compared with a minimum near 0.01. A size of 0.1 gives
    // 0.0105 at 1.79 s and 0.0095 at 1.81 s, one on each side. At 2.5 s the result is negative,
    // and a NaN fails the comparison, so both count as dead.
    struct Case {
        float size, age;
        bool alive;
    } cases[] = {
        {0.25f, 0.0f, true},
        {0.1f, 1.79f, true},   // a casing lasts 1.8 s
        {0.1f, 1.81f, false},
        {0.4f, 1.9f, true},    // (1 - 0.95) x 0.4 = 0.02
        {0.4f, 1.98f, false},  // 0.004
        {0.25f, 2.5f, false},  // negative edge
        {NaN, 0.0f, false},
        {0.25f, NaN, false},
    };
    for (const Case& c : cases) {
        particle p = air_cube(10.5f, 20.0f, 10.5f, c.size);
        p.time = test_now - c.age;
        // particle_step returns true when the particle is finished, hence the negation.
        EXPECT_EQ(!particle_step(p, TICK, test_now), c.alive) << "size " << c.size << " age " << c.age;
    }
}

TEST_F(Effects, FreeFlightMovesWithVelocityAfterGravityThenAppliesAirDrag) {
    particle p = air_cube(10.5f, 20.5f, 10.5f);
    p.vel[0] = 1.0f;
    p.vel[2] = -2.0f;
    const float s = TICK;
    ASSERT_FALSE(particle_step(p, s, test_now));
    // Gravity changes the velocity before the move, so even a cube at rest falls in its first
    // step: the speed becomes -0.533 and the height drops by 0.0089.
    const float vy = -32.0f * s;
    // The drag factor depends on the step length and is about 0.985 for a 60th of a second. It is
    // applied after the move, so the positions below use the undamped speed and only the
    // velocities carry the factor.
    const float e = (0.413432f * s - 0.916185f) * s + 1.0f;
    EXPECT_FLOAT_EQ(p.pos[0], 10.5f + 1.0f * s);
    EXPECT_FLOAT_EQ(p.pos[1], 20.5f + vy * s);
    EXPECT_FLOAT_EQ(p.pos[2], 10.5f - 2.0f * s);
    EXPECT_FLOAT_EQ(p.vel[0], 1.0f * e);
    EXPECT_FLOAT_EQ(p.vel[1], vy * e);
    EXPECT_FLOAT_EQ(p.vel[2], -2.0f * e);
}

TEST_F(Effects, ParticleBouncesOffTheAxisThatMeetsABlock) {
    // At 30 blocks per second a step covers half a block. The first row would go from 10.9 to
    // 11.4, into cell 11, while its other two axes stay in free cells, so only the x axis may
    // bounce.
    struct Case {
        const char* name;
        float pos[3], vel[3];
        int wall[3];  // the block in the way (x, height, z)
        int axis;     // the axis that must bounce
    } cases[] = {
        {"x", {10.9f, 20.5f, 10.5f}, {30.0f, 0.0f, 0.0f}, {11, 20, 10}, 0},
        {"-x", {10.1f, 20.5f, 10.5f}, {-30.0f, 0.0f, 0.0f}, {9, 20, 10}, 0},
        {"up", {10.5f, 20.9f, 10.5f}, {0.0f, 30.0f, 0.0f}, {10, 21, 10}, 1},
        {"z", {10.5f, 20.5f, 10.9f}, {0.0f, 0.0f, 30.0f}, {10, 20, 11}, 2},
    };
    const float s = TICK;
    // Contact uses a stronger damping than free flight, about 0.962 for this step. A speed of 30
    // comes back as 30 x -0.6 x 0.962, roughly -17.3.
    const float e = (2.55114f * s - 2.30093f) * s + 0.999991f;
    for (const Case& c : cases) {
        SetUp();
        put(c.wall[0], c.wall[1], c.wall[2]);
        particle p = air_cube(c.pos[0], c.pos[1], c.pos[2]);
        for (int i = 0; i < 3; i++)
            p.vel[i] = c.vel[i];
        float before = p.pos[c.axis];
        // Only the height axis has gravity added before the test for a block, so the upward row
        // arrives with 29.47 and not 30.
        float v = c.vel[c.axis] - (c.axis == 1 ? 32.0f * s : 0.0f);
        ASSERT_FALSE(particle_step(p, s, test_now)) << c.name;
        EXPECT_FLOAT_EQ(p.pos[c.axis], before) << c.name << ": no move into the block";
        EXPECT_FLOAT_EQ(p.vel[c.axis], v * -0.6f * e) << c.name;
    }
}

TEST_F(Effects, DroppedParticleSettlesOnTheFloorWithoutSinkingIntoIt) {
    particle p = air_cube(10.5f, 3.0f, 10.5f, 0.25f);
    p.vel[0] = 0.05f;  // slow sideways drift: cleared at the first contact
    p.vel[2] = -0.04f;
    p.time = test_now + 10.0f;  // born in the future: lives through the whole test
    // Ten seconds of steps. The fall of two blocks takes about a third of a second, and the first
    // five seconds are left for bouncing before the tighter limits apply.
    for (int i = 0; i < 600; i++) {
        ASSERT_FALSE(particle_step(p, TICK, test_now));
        // The solid bottom layer fills heights 0 to 1, so 1.0 is the floor's upper surface.
        ASSERT_GE(p.pos[1], 1.0f) << "fell into the floor at step " << i;
        if (i >= 300) {
            // Gravity starts only half a size above the floor, so a resting cube
            // may still hop a little, but never far.
            ASSERT_LT(p.pos[1], 1.3f) << "step " << i;
            ASSERT_LT(std::fabs(p.vel[1]), 1.0f) << "step " << i;
        }
    }
    // Exact zeros are expected because slow sideways speed is cleared on contact. Damping alone
    // would leave a small remainder.
    EXPECT_EQ(p.vel[0], 0.0f);
    EXPECT_EQ(p.vel[2], 0.0f);
}

TEST_F(Effects, WalkRemovesDeadParticlesAndStepsTheMovedOneInTheSameWalk) {
    particle dead = air_cube(10.5f, 30.0f, 10.5f);
    dead.time = test_now - 5.0f;
    particle a = air_cube(20.5f, 30.0f, 20.5f);
    particle b = air_cube(30.5f, 30.0f, 30.5f);
    particle_put(dead);
    particle_put(a);
    particle_put(dead);
    particle_put(b);  // moves into slot 0, then slot 2 takes nothing
    // The last record fills a freed slot, and that slot is then looked at again. Here b replaces
    // the dead one in slot 0 and is stepped there, a is stepped in slot 1, and the dead one in
    // slot 2 is by then the last and just drops off. A walk that moved on after a removal would
    // leave b with a speed of zero.
    particles_update_at(TICK, test_now);
    ASSERT_EQ(particles_count(), 2u);
    for (unsigned i = 0; i < particles_count(); i++) {
        EXPECT_FLOAT_EQ(particles_snapshot()[i].vel[1], -32.0f * TICK * ((0.413432f * TICK - 0.916185f) * TICK + 1.0f))
            << "each live particle stepped exactly once";
    }
    // The order is now b, a: removal does not keep the order of insertion, so nothing may rely on
    // it.
    EXPECT_FLOAT_EQ(particles_snapshot()[0].pos[0], 30.5f);
    EXPECT_FLOAT_EQ(particles_snapshot()[1].pos[0], 20.5f);
}

TEST_F(Effects, HostileParticleValuesNeverReachTheMapAsBadCells) {
    // Converting a NaN, an infinity or a float beyond the integer range to an integer is undefined
    // behaviour in C++. The last value does fit an integer but lies far outside the map, so it
    // tests the bounds instead of the conversion.
    const float values[] = {NaN, INF, -INF, 3e38f, -3e38f, 1e7f};
    for (float v : values) {
        particle p = air_cube(v, v, v);
        p.vel[0] = v;
        p.vel[1] = -v;
        p.vel[2] = v;
        for (int i = 0; i < 3; i++)
            particle_step(p, TICK, test_now);  // must not trap under the sanitizers
    }
}

TEST_F(Effects, SpawnCallsAddCubesOfTheirSpeedAndSizeRange) {
    struct Case {
        const char* name;
        void (*spawn)();
        unsigned count;
        float speed, min_size, max_size;
    } cases[] = {
        {"burst", [] { particle_burst(0x0000FF, 5.0f, 6.0f, 7.0f, 3.5f, 0.4f); }, 8, 3.5f, 0.1f, 0.4f},
        {"chips", [] { particle_chips(0x0000FF, 5.0f, 6.0f, 7.0f); }, 4, 2.5f, 0.1f, 0.25f},
        {"debris", [] { particle_debris(0x0000FF, 5.0f, 6.0f, 7.0f); }, 2, 2.5f, 0.25f, 0.4f},
    };
    for (const Case& c : cases) {
        SetUp();
        c.spawn();
        ASSERT_EQ(particles_count(), c.count) << c.name;
        for (unsigned i = 0; i < c.count; i++) {
            const particle p = particles_snapshot()[i];
            EXPECT_EQ(p.kind, PARTICLE_CUBE);
            EXPECT_EQ(p.color, 0x0000FFu);
            EXPECT_EQ(p.time, test_now);
            EXPECT_FLOAT_EQ(p.pos[0], 5.0f);
            EXPECT_FLOAT_EQ(p.pos[1], 6.0f);
            EXPECT_FLOAT_EQ(p.pos[2], 7.0f);
            EXPECT_EQ(p.orientation[0] + p.orientation[1] + p.orientation[2], 0.0f);
            // The direction is random, but the length of the velocity must equal the given speed,
            // so the components are checked together and not one by one.
            EXPECT_NEAR(std::hypot(p.vel[0], p.vel[1], p.vel[2]), c.speed, 1e-4f) << c.name;
            EXPECT_GE(p.size, c.min_size) << c.name;
            EXPECT_LE(p.size, c.max_size) << c.name;
        }
    }
}

// A server that floods a list: it stays at its cap, the newest records stay,
// the oldest go, and the flood is reported once.
TEST_F(Effects, FloodedListsKeepTheirCapAndTheNewestRecords) {
    // The function pointers hide the three record types from the loop below. oldest and newest
    // dereference the result of a search through a snapshot, so the list must hold at least one
    // record when they are called.
    struct Case {
        const char* what;
        unsigned max;
        void (*add)();  // one record born at test_now
        unsigned (*count)();
        float (*oldest)();
        float (*newest)();
    };
    const Case cases[] = {
        {"grenades", GRENADES_MAX,
         [] {
             const float p[3] = {10, 30, 10}, v[3] = {};
             grenade_add(0, 60.0f, test_now, p, v);
         },
         [] { return grenades_count(); },
         [] { const auto snap = grenades_snapshot(); return std::min_element(snap.begin(), snap.end(),
                                      [](const grenade& a, const grenade& b) { return a.time < b.time; })->time; },
         [] { const auto snap = grenades_snapshot(); return std::max_element(snap.begin(), snap.end(),
                                      [](const grenade& a, const grenade& b) { return a.time < b.time; })->time; }},
        {"particles", PARTICLES_MAX,
         [] {
             const float p[3] = {10, 30, 10}, d[3] = {1, 0, 0};
             casing_spawn(0, p, d, d);
         },
         [] { return particles_count(); },
         [] { const auto snap = particles_snapshot(); return std::min_element(snap.begin(), snap.end(),
                                      [](const particle& a, const particle& b) { return a.time < b.time; })->time; },
         [] { const auto snap = particles_snapshot(); return std::max_element(snap.begin(), snap.end(),
                                      [](const particle& a, const particle& b) { return a.time < b.time; })->time; }},
        {"tracers", TRACERS_MAX, [] { tracer_spawn(0, 10, 30, 10, 8, 0, 0); },
         [] { return tracers_count(); },
         [] { const auto snap = tracers_snapshot(); return std::min_element(snap.begin(), snap.end(),
                                      [](const tracer& a, const tracer& b) { return a.time < b.time; })->time; },
         [] { const auto snap = tracers_snapshot(); return std::max_element(snap.begin(), snap.end(),
                                      [](const tracer& a, const tracer& b) { return a.time < b.time; })->time; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Three times the cap forces records out over and over, which is what makes the single
        // warning checked below meaningful.
        const unsigned total = c.max * 3;
        std::string text;
        {
            LogCapture log;
            for (unsigned i = 0; i < total; i++) {
                test_now = 100.0f + static_cast<float>(i) / 64.0f;  // exact in a float: every record its own time
                c.add();
            }
            text = log.text();
        }
        EXPECT_LE(c.count(), c.max);
        // The lower bound allows a full list to drop up to half of its records in one go, so the
        // count after a flood need not equal the cap.
        EXPECT_GE(c.count(), c.max / 2);
        EXPECT_EQ(c.newest(), test_now) << "the last one added is kept";
        // What is kept are exactly the newest records.
        EXPECT_EQ(c.oldest(), 100.0f + static_cast<float>(total - c.count()) / 64.0f);
        size_t warnings = 0;
        for (size_t at = text.find("the oldest are dropped"); at != std::string::npos;
             at = text.find("the oldest are dropped", at + 1))
            warnings++;
        EXPECT_EQ(warnings, 1u) << text;
    }
}

// With 200000 draws each of the 32768 values is expected about six times, so both ends should turn
// up. The mean has a standard error near 21, which makes the tolerance of 150 wide for an even
// spread but narrow for a skewed one. The fixed seed keeps the outcome the same in each run.
TEST_F(Effects, RandomValuesCoverTheWholeRangeEvenly) {
    int lo = 32767, hi = 0;
    double sum = 0;
    const int n = 200000;
    for (int i = 0; i < n; i++) {
        int r = effects_random();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        sum += r;
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
    EXPECT_NEAR(sum / n, 16383.5, 150.0);
}

// ---- casings and the particle mesh -----------------------------------------------

TEST_F(Effects, CasingIsAParticleOfItsWeaponThatLastsOnePointEightSeconds) {
    const float pos[3] = {10.0f, 20.0f, 30.0f}, dir[3] = {0.0f, 1.0f, 0.0f}, o[3] = {1.0f, 0.0f, 0.0f};
    // The weapon number becomes the particle's kind, and the direction is scaled by CASING_SPEED
    // to give the velocity. The two calls after it must add nothing.
    casing_spawn(2, pos, dir, o);
    casing_spawn(3, pos, dir, o);  // no model for an unknown weapon
    casing_spawn(-1, pos, dir, o);
    ASSERT_EQ(particles_count(), 1u);
    const particle c = particles_snapshot()[0];
    EXPECT_EQ(c.kind, 2);
    EXPECT_FLOAT_EQ(c.size, CASING_SIZE);
    EXPECT_FLOAT_EQ(c.vel[1], CASING_SPEED);
    EXPECT_FLOAT_EQ(c.orientation[0], 1.0f);
    test_now += 1.79f;
    particles_update_at(TICK, test_now);
    EXPECT_EQ(particles_count(), 1u);
    // The age is now 1.81 s, so the two updates lie on either side of the 1.8 s limit.
    test_now += 0.02f;
    particles_update_at(TICK, test_now);
    EXPECT_EQ(particles_count(), 0u);
}

TEST_F(Effects, MeshHoldsSixFacesPerNearCubeAndHandsCasingsBack) {
    particle near = air_cube(10.0f, 5.0f, 10.0f, 0.4f);
    near.time = test_now - 1.0f;  // half shrunk: edge 0.2
    // At 200 blocks from the viewer at the origin, this cube is beyond the distance of 128 passed
    // below and must add no faces.
    particle far = air_cube(200.0f, 5.0f, 10.0f);
    particle casing = air_cube(12.0f, 5.0f, 12.0f, CASING_SIZE);
    casing.kind = 1;
    particle_put(near);
    particle_put(far);
    particle_put(casing);
    tesselator mesh;
    tesselator_create(mesh, false);
    mesh.vertex_type = TESSELATOR_VERTEX_F32;
    mesh.quad_count = 99;  // left from an earlier frame
    // Five leftover entries, like the stale quad count, show that the call replaces what its
    // outputs held instead of adding to it.
    std::vector<particle> casings(5);
    particles_mesh(mesh, casings, test_now, 0.0f, 0.0f, 128.0f);
    ASSERT_EQ(mesh.quad_count, 6u);
    ASSERT_EQ(casings.size(), 1u);
    EXPECT_EQ(casings[0].kind, 1);
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    // Six faces of four corners give 24 vertices of three floats each. Their extremes must lie 0.1
    // either side of the centre, half of the shrunken edge.
    for (uint32_t v = 0; v < 24; v++)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], mesh.vertices_f32[v * 3 + a]);
            hi[a] = std::max(hi[a], mesh.vertices_f32[v * 3 + a]);
        }
    const float centre[3] = {10.0f, 5.0f, 10.0f};
    for (int a = 0; a < 3; a++) {
        EXPECT_NEAR(lo[a], centre[a] - 0.1f, 1e-5f);
        EXPECT_NEAR(hi[a], centre[a] + 0.1f, 1e-5f);
    }
    // Colour 0x00BBGGRR becomes the vertex bytes R, G, B, A.
    EXPECT_EQ(mesh.colors[0], 0x56);
    EXPECT_EQ(mesh.colors[1], 0x34);
    EXPECT_EQ(mesh.colors[2], 0x12);
    EXPECT_EQ(mesh.colors[3], 0xFF);
    EXPECT_EQ(particles_count(), 3u) << "drawing never removes";
    tesselator_free(mesh);
}

// ---- tracers ----------------------------------------------------------------------

TEST_F(Effects, TracerKeepsWhereItsOwnRayMeetsTheFirstSolidBlock) {
    // The expected values come from the geometry. The wall's near side is at x = 20, which is 7.5
    // from 12.5, and the floor's upper surface is at 1, which is 9.5 below 10.5. prev is the free
    // cell the ray passed through just before the solid one.
    struct Case {
        const char* name;
        float start[3], dir[3];  // the tracer starts 2 blocks out along dir (v = dir x 8)
        int32_t kind;
        float distance;
        float cell[3];
        int prev[3];
    } cases[] = {
        {"wall ahead", {12.5f, 5.5f, 10.5f}, {1, 0, 0}, TRACER_HIT_BLOCK, 7.5f, {20, 5, 10}, {19, 5, 10}},
        {"floor below", {30.5f, 10.5f, 30.5f}, {0, -1, 0}, TRACER_HIT_BLOCK, 9.5f, {30, 0, 30}, {30, 1, 30}},
        {"sky", {12.5f, 5.5f, 10.5f}, {0, 1, 0}, TRACER_HIT_NOTHING, 0, {}, {}},
        {"leaves the map", {12.5f, 5.5f, 10.5f}, {-1, 0, 0}, TRACER_HIT_NOTHING, 0, {}, {}},
        {"zero velocity", {12.5f, 5.5f, 10.5f}, {0, 0, 0}, TRACER_HIT_NOTHING, 0, {}, {}},
        {"NaN velocity", {12.5f, 5.5f, 10.5f}, {NaN, 0, 0}, TRACER_HIT_NOTHING, 0, {}, {}},
        {"huge velocity", {12.5f, 5.5f, 10.5f}, {3e37f, 0, 0}, TRACER_HIT_NOTHING, 0, {}, {}},  // starts far out
    };
    for (const Case& c : cases) {
        SetUp();
        put(20, 5, 10);
        float v[3], origin[3];
        for (int i = 0; i < 3; i++) {
            v[i] = c.dir[i] * 8.0f;
            // tracer_spawn moves the start forward by a quarter of the velocity, two blocks at
            // speed 8, so the same amount is taken off here to make the ray begin at c.start. NaN
            // and huge velocities skip this, as the subtraction would spoil the origin too.
            origin[i] = std::isfinite(v[i]) && std::fabs(v[i]) < 1e6f ? c.start[i] - v[i] * 0.25f : c.start[i];
        }
        tracer_spawn(0, origin[0], origin[1], origin[2], v[0], v[1], v[2]);
        // A ray that meets nothing still makes a tracer; only its hit kind differs.
        ASSERT_EQ(tracers_count(), 1u) << c.name;
        const tracer_hit h = tracers_snapshot()[0].hit;
        ASSERT_EQ(h.kind, c.kind) << c.name;
        if (c.kind != TRACER_HIT_BLOCK)
            continue;
        EXPECT_NEAR(h.distance, c.distance, 1e-4f) << c.name;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(h.pos[i], c.cell[i]) << c.name;
            EXPECT_EQ(h.prev[i], c.prev[i]) << c.name;
        }
    }
}

TEST_F(Effects, TracerRayStrikesAPlayerInItsPathTheShooterIncluded) {
    Player& p = game.players[1];
    p.connected = 1;
    p.alive = 1;
    // The real and the shown position are set alike, as are the two orientations, so the expected
    // distance holds whichever of them the ray test reads.
    p.pos[0] = p.display_pos[0] = 200.0f;
    p.pos[1] = p.display_pos[1] = 30.0f;
    p.pos[2] = p.display_pos[2] = 200.0f;
    p.orientation[0] = p.orientation_smooth[0] = 1.0f;
    p.held_tool = TOOL_GUN;
    p.stride_time = test_now;
    tracer_spawn(0, 210.0f, 30.4f, 199.95f, -8.0f, 0.0f, 0.0f);  // back at the torso
    ASSERT_EQ(tracers_count(), 1u);
    const tracer_hit h = tracers_snapshot()[0].hit;
    EXPECT_EQ(h.kind, TRACER_HIT_PLAYER);
    EXPECT_EQ(h.player_id, 1);
    EXPECT_EQ(h.part, 0);
    // The ray begins at 208, two blocks along from 210, and the player's centre is at 200. The
    // body has some depth, so the hit comes a little before 8 blocks.
    EXPECT_GT(h.distance, 7.0f);
    EXPECT_LT(h.distance, 8.0f);
}

TEST_F(Effects, TracerFliesToItsHitPointAndEndsThereWithAnImpact) {
    put(20, 5, 10);
    tracer_spawn(1, 10.5f, 5.5f, 10.5f, 8.0f, 0.0f, 0.0f);
    ASSERT_EQ(tracers_count(), 1u);
    const tracer t = tracers_snapshot()[0];
    EXPECT_FLOAT_EQ(t.start[0], 12.5f);
    EXPECT_EQ(t.hit.kind, TRACER_HIT_BLOCK);
    EXPECT_FLOAT_EQ(t.hit.distance, 7.5f);
    effects_events ev;
    // 8 x 32 / 60 = 4.27 blocks per step: past 7.5 blocks after two steps.
    tracers_update_at(TICK, test_now, ev);
    tracers_update_at(TICK, test_now, ev);
    // The tracer has gone 8.53 blocks by now and is past its hit, yet it is still listed: the
    // distance is compared at the start of an update, before the move. The third update therefore
    // removes it without moving it.
    EXPECT_EQ(tracers_count(), 1u);
    EXPECT_TRUE(ev.sounds.empty());
    tracers_update_at(TICK, test_now, ev);
    EXPECT_EQ(tracers_count(), 0u);
    ASSERT_EQ(ev.sounds.size(), 1u);
    EXPECT_EQ(ev.sounds[0].which, &sound_get(sound_id::IMPACT));
    // The impact is heard where the tracer stopped, at x = 21.03, and not at the hit point at x =
    // 20.
    EXPECT_NEAR(ev.sounds[0].pos[0], 12.5f + 2 * 8.0f * 32.0f / 60.0f, 1e-3f);
}

TEST_F(Effects, TracerTimesOutAfterHalfASecondHeardOnlyWhenItHadAHit) {
    struct Case {
        const char* name;
        bool wall;
        size_t sounds;
    } cases[] = {{"nothing hit", false, 0}, {"hit out of reach in time", true, 1}};
    for (const Case& c : cases) {
        SetUp();
        if (c.wall)
            put(100, 5, 10);
        // The hit is found by the ray at spawn time and does not depend on the speed, so even this
        // slow tracer has one when the wall is there. That is why it makes a sound on timing out.
        tracer_spawn(0, 10.5f, 5.5f, 10.5f, 0.01f, 0.0f, 0.0f);  // slow: never reaches the wall
        effects_events ev;
        test_now += 0.5f;
        tracers_update_at(TICK, test_now, ev);
        EXPECT_EQ(tracers_count(), 1u) << c.name << ": alive at exactly 0.5 s";
        test_now += 0.01f;
        tracers_update_at(TICK, test_now, ev);
        EXPECT_EQ(tracers_count(), 0u) << c.name;
        EXPECT_EQ(ev.sounds.size(), c.sounds) << c.name;
    }
}

// ---- grenades ---------------------------------------------------------------------

TEST_F(Effects, GrenadeClipWrapsEdgesAndTreatsTheBottomSpecially) {
    put(511, 10, 7);   // map (511, 7, 53)
    put(0, 10, 300);   // map (0, 300, 53)
    put(5, 1, 5);      // map (5, 5, 62)
    // These are map coordinates, with z growing downwards, unlike the arguments of put(). The row
    // with y = -1 wraps to a column without a block at that depth, so wrapping alone must not
    // report a solid cell.
    struct Case {
        int x, y, z;
        bool solid;
    } cases[] = {
        {-1, 7, 53, true},     // wraps to 511
        {512, 300, 53, true},  // wraps to 0
        {511, -1, 53, false},
        {5, 5, -1, false},     // above the map
        {5, 5, -100, false},
        {5, 5, 63, true},      // tested as 62, which holds a block here
        {6, 6, 63, false},     // 62 is air here, although 63 is the solid bottom
        {6, 6, 64, true},      // below the map
        {6, 6, 1000000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grenade_clip(c.x, c.y, c.z), c.solid) << c.x << " " << c.y << " " << c.z;
}

TEST_F(Effects, GrenadeFallsUnderGravityInAirAndKeepsItsTeam) {
    effects_events ev;
    grenade g = make_grenade(10.5f, 30.5f, 20.5f, 0.5f, 0.0f, -0.25f);
    ASSERT_FALSE(grenade_update(g, TICK, test_now, ev));
    // Grenade velocity is kept in units of 32 blocks per second: gravity takes off one unit per
    // second and the move multiplies by 32. One step from rest drops the grenade by 0.0089 blocks,
    // the same as a particle.
    EXPECT_FLOAT_EQ(g.vel[1], -TICK);
    EXPECT_FLOAT_EQ(g.pos[0], 10.5f + 0.5f * 32.0f * TICK);
    EXPECT_FLOAT_EQ(g.pos[1], 30.5f - TICK * 32.0f * TICK);
    EXPECT_FLOAT_EQ(g.pos[2], 20.5f - 0.25f * 32.0f * TICK);
    EXPECT_EQ(g.team, 1);
    EXPECT_TRUE(ev.sounds.empty());
}

TEST_F(Effects, GrenadeBouncesOnTheAxisItCrossedIntoABlock) {
    struct Case {
        const char* name;
        float pos[3], vel[3];
        // Render cell of the block in the way. The grenade tests map cells
        // floor(63 - height), one above the render cell its height lies in.
        int wall[3];
        int axis;       // render axis that reverses
        bool heard;
    } cases[] = {
        {"floor", {10.5f, 1.05f, 10.5f}, {0.0f, -1.0f, 0.0f}, {10, 1, 10}, 1, true},
        {"wall +x", {10.9f, 5.5f, 10.5f}, {1.0f, 0.0f, 0.0f}, {11, 6, 10}, 0, true},
        {"wall -z", {10.5f, 5.5f, 10.1f}, {0.0f, 0.0f, -1.0f}, {10, 6, 9}, 2, true},
        {"slow slide", {10.5f, 1.005f, 10.5f}, {0.05f, 0.0f, 0.0f}, {10, 1, 10}, 1, false},
        {"across the edge", {511.9f, 5.5f, 10.5f}, {1.0f, 0.0f, 0.0f}, {0, 6, 10}, 0, true},
    };
    for (const Case& c : cases) {
        SetUp();
        put(c.wall[0], c.wall[1], c.wall[2]);
        grenade g = make_grenade(c.pos[0], c.pos[1], c.pos[2], c.vel[0], c.vel[1], c.vel[2]);
        float before[3] = {g.pos[0], g.pos[1], g.pos[2]};
        float v = c.vel[c.axis] - (c.axis == 1 ? TICK : 0.0f);
        effects_events ev;
        ASSERT_FALSE(grenade_update(g, TICK, test_now, ev)) << c.name;
        // A blocked step is dropped on all three axes, including those that were free.
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(g.pos[i], before[i], 1e-5f) << c.name << ": keeps its old position";
        EXPECT_FLOAT_EQ(g.vel[c.axis], -v * GRENADE_BOUNCE) << c.name;
        ASSERT_EQ(ev.sounds.size(), c.heard ? 1u : 0u) << c.name;
        if (c.heard) {
            EXPECT_EQ(ev.sounds[0].which, &sound_get(sound_id::GRENADE_BOUNCE));
            EXPECT_FLOAT_EQ(ev.sounds[0].pos[0], before[0]);
        }
    }
}

TEST_F(Effects, GrenadeExplodesWhenItsFuseRunsOut) {
    struct Case {
        const char* name;
        float h, fuse, age;
        bool done;
        const sound* heard;
        uint32_t color;
    } cases[] = {
        {"fuse 0 on its first step", 10.0f, 0.0f, 0.001f, true, &sound_get(sound_id::EXPLODE), 0x505050},
        {"exactly at the fuse", 10.0f, 2.0f, 2.0f, false, nullptr, 0},
        {"past the fuse", 10.0f, 2.0f, 2.01f, true, &sound_get(sound_id::EXPLODE), 0x505050},
        {"in the water layer", 0.5f, 1.0f, 1.5f, true, &sound_get(sound_id::EXPLODE_WATER), 0x332211},
    };
    for (const Case& c : cases) {
        SetUp();
        put(40, 0, 50, 0x00112233);  // the bottom voxel under the grenade
        grenade g = make_grenade(40.5f, c.h, 50.5f, 0.0f, 0.0f, 0.0f, c.fuse);
        g.time = test_now - c.age;
        grenade_put(g);
        effects_events ev;
        // The walk turns each explosion into smoke itself and leaves only the sound for the
        // caller, so the explosions list comes back empty.
        grenades_update_at(TICK, test_now, ev);
        EXPECT_EQ(grenades_count(), c.done ? 0u : 1u) << c.name;
        if (!c.done) {
            EXPECT_EQ(particles_count(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(ev.sounds.size(), 1u) << c.name;
        EXPECT_EQ(ev.sounds[0].which, c.heard) << c.name;
        EXPECT_FLOAT_EQ(ev.sounds[0].pos[1], c.h) << c.name;
        EXPECT_TRUE(ev.explosions.empty()) << c.name << ": explosions are used up";
        ASSERT_EQ(particles_count(), static_cast<unsigned>(GRENADE_PARTICLES)) << c.name;
        for (unsigned i = 0; i < particles_count(); i++) {
            const particle p = particles_snapshot()[i];
            EXPECT_EQ(p.color, c.color) << c.name;
            EXPECT_FLOAT_EQ(p.pos[0], 40.5f);
            EXPECT_FLOAT_EQ(p.pos[1], c.h + 1.5f);
            EXPECT_FLOAT_EQ(p.pos[2], 50.5f);
            // Dividing by 20, 30 and 20 must give a vector of length 1: the smoke flies in a
            // random direction stretched by half as much again in height.
            EXPECT_NEAR(std::hypot(p.vel[0] / 20.0f, p.vel[1] / 30.0f, p.vel[2] / 20.0f), 1.0f, 1e-4f);
            EXPECT_GE(p.size, 0.1f);
            EXPECT_LE(p.size, 0.5f);
        }
    }
}

TEST_F(Effects, WalkStepsEveryGrenadeOnceIncludingOneMovedIntoAFreedSlot) {
    grenade_put(make_grenade(10.5f, 10.0f, 10.5f, 0, 0, 0, 0.0f));  // explodes
    grenade_put(make_grenade(20.5f, 30.5f, 20.5f, 0, 0, 0));
    grenade_put(make_grenade(30.5f, 30.5f, 30.5f, 0, 0, 0));
    // Without this the first grenade would have an age of 0, which does not exceed its fuse of 0,
    // and nothing would be removed.
    test_now += 0.01f;
    effects_events ev;
    grenades_update_at(TICK, test_now, ev);
    ASSERT_EQ(grenades_count(), 2u);
    // The record moved into the freed slot would still have speed 0 if the walk skipped it, and a
    // second step would double the value.
    for (unsigned i = 0; i < grenades_count(); i++)
        EXPECT_FLOAT_EQ(grenades_snapshot()[i].vel[1], -TICK);
}

TEST_F(Effects, HostileGrenadesStayInTheMapsBoundsAndStillGoOff) {
    struct Case {
        const char* name;
        float fuse, pos, vel;
    } cases[] = {
        {"NaN fuse", NaN, 10.0f, 0.0f},
        {"infinite fuse", INF, 10.0f, 0.0f},
        {"negative fuse", -5.0f, 10.0f, 0.0f},
        {"huge fuse", 1e30f, 10.0f, 0.0f},
        {"NaN position", 1.0f, NaN, 0.0f},
        {"huge position", 1.0f, 3e38f, 0.0f},
        {"huge negative position", 1.0f, -3e38f, 0.0f},
        {"NaN velocity", 1.0f, 10.0f, NaN},
        {"huge velocity", 1.0f, 10.0f, 3e38f},
        {"infinite velocity", 1.0f, 10.0f, -INF},
    };
    for (const Case& c : cases) {
        SetUp();
        const float pos[3] = {c.pos, c.pos, c.pos}, vel[3] = {c.vel, -c.vel, c.vel};
        // The record goes in through grenade_add because the limits on the fuse checked below are
        // applied there; make_grenade would bypass them.
        grenade_add(2, c.fuse, test_now, pos, vel);
        ASSERT_EQ(grenades_count(), 1u);
        // A NaN fails both comparisons, so this pair also proves that a NaN fuse was replaced by a
        // usable number.
        EXPECT_GE(grenades_snapshot()[0].fuse, 0.0f) << c.name;
        EXPECT_LE(grenades_snapshot()[0].fuse, GRENADE_FUSE_LIMIT) << c.name;
        effects_events ev;
        // Up to 4200 steps, or 70 seconds of test time, are allowed for the longest fuse to run
        // out. The loop ends as soon as the list is empty.
        for (int i = 0; i < 70 * 60 && grenades_count(); i++) {
            test_now += TICK;
            grenades_update_at(TICK, test_now, ev);
            // A bouncing grenade can add a sound at each step, so the list is cleared to keep it
            // from growing over thousands of steps.
            ev.sounds.clear();
        }
        EXPECT_EQ(grenades_count(), 0u) << c.name << ": exploded within the fuse limit";
        particles_update_at(TICK, test_now);  // the smoke of a wild grenade steps safely too
    }
}

}  // namespace
