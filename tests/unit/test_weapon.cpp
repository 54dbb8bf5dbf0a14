// The tool logic without a window: the spread generator, reloads, the fire
// gate, local shots (packets per pellet, block damage, hits, tracers, recoil),
// block placement, the grenade held too long, the spade's dig and heavy blow,
// and the simulated fire of other players.
#include "test_combat_fixture.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/camera.h"
#include "protocol/packets.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using combat::Combat;
using combat::heard_count;
using combat::EYE_X;
using combat::EYE_Y;
using combat::EYE_Z;
using combat::sent_of;
using fixture::clock_now;

namespace {

// Used for the hostile player state near the end. NaN compares false with everything, so a range
// check written as a comparison may let it through, and converting it to an integer is undefined.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Sets the fixture's clock and the time argument together, so code that reads either sees the same
// moment. The shot is called directly rather than through play_tools_update, so the tests using it
// need no raised tool or elapsed delay.
void fire(float now) {
    clock_now = now;
    play_fire_local(now);
}

TEST(WeaponSpread, GeneratorSequenceAndScaling) {
    // The linear congruential sequence from state 1.
    uint32_t state = WEAPON_SPREAD_SEED;
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int e : expected)
        EXPECT_EQ(weapon_spread_draw(state), e);

    // The six draws of that sequence, pairwise, with the weapon's spread and halvings.
    const float pair[3] = {41.0f - 18467.0f, 6334.0f - 26500.0f, 19169.0f - 15724.0f};
    // The two halvings multiply: a crouched SMG with the secondary button held gets 0.5 * 0.5 =
    // 0.25. The draws differ pairwise, one pair per axis, so the rifle's first axis moves by
    // spread * (41 - 18467) / 16383, about -1.125 times its spread.
    struct Case {
        uint8_t weapon, keys, input;
        float factor;  // x the weapon's spread
    } cases[] = {
        {WEAPON_RIFLE, 0, 0, 1.0f},
        {WEAPON_RIFLE, 0, WEAPON_INPUT_SECONDARY, 0.5f},
        {WEAPON_SMG, INPUT_CROUCH, 0, 0.5f},
        {WEAPON_SMG, INPUT_CROUCH, WEAPON_INPUT_SECONDARY, 0.25f},
        {WEAPON_SHOTGUN, INPUT_CROUCH, 0, 1.0f},  // crouching does not tighten the shotgun
        {9, 0, 0, 0.0f},                          // an unknown weapon: no spread
    };
    for (const Case& c : cases) {
        Player p{};
        p.weapon = c.weapon, p.input_keys = c.keys, p.weapon_input = c.input;
        // Every case restarts from the seed, so all of them consume the same six numbers and one
        // table of differences serves them all.
        state = WEAPON_SPREAD_SEED;
        float d[3] = {1.0f, 0.0f, 0.0f};
        weapon_spread(p, d, state);
        // For the unknown weapon the factor 0 makes the expected offset zero, and the direction
        // must come back as it went in.
        const float a = weapon_stats_of(c.weapon).spread * c.factor;
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(d[k], (k == 0 ? 1.0f : 0.0f) + a * pair[k] / 16383.0f) << int(c.weapon) << " axis " << k;
        // The seventh number of the sequence shows that exactly six were consumed. This holds for
        // the unknown weapon too: the state advances even when there is no spread to apply.
        EXPECT_EQ(weapon_spread_draw(state), 11478) << "six draws per call";
    }
}

TEST(WeaponReload, Amount) {
    // The amount is the smaller of the free room and the reserve: a rifle with 3 of 10 takes 7, or
    // 4 when only 4 are left. A clip of 12, above the rifle's 10, gives 0 and not a negative
    // number; a running reload and an unknown weapon also give 0.
    struct Case { uint8_t weapon; int clip, reserve; bool reloading; int want; } cases[] = {
        {WEAPON_RIFLE, 3, 20, false, 7}, {WEAPON_RIFLE, 3, 4, false, 4}, {WEAPON_SMG, 0, 100, false, 30},
        {WEAPON_RIFLE, 12, 20, false, 0}, {WEAPON_RIFLE, 0, 20, true, 0}, {3, 0, 20, false, 0},
    };
    for (const Case& c : cases) {
        player_gun g;
        g.clip = uint8_t(c.clip), g.reserve = uint8_t(c.reserve), g.reloading = c.reloading;
        EXPECT_EQ(weapon_reload_amount(g, c.weapon), c.want) << int(c.weapon) << " " << c.clip;
    }
}

TEST_F(Combat, ReloadsMoveOnlyWhatFits) {
    // Elapsed time counts from a reload begun at 100.0. The shotgun moves one shell per half
    // second and starts over while there is room and reserve; the others move everything at 2.5 s,
    // so a rifle at 3/50 becomes 10/43. A null sound means that silence is expected.
    struct Case {
        const char* name;
        uint8_t weapon;
        int clip, reserve;
        float elapsed;
        int want_clip, want_reserve;
        bool still_active;
        const sound* heard;
    } cases[] = {
        {"shotgun: the last shell ends it", WEAPON_SHOTGUN, 4, 1, 0.5f, 5, 0, false, &sound_get(sound_id::COCK)},
        {"shotgun: a shell, then the next", WEAPON_SHOTGUN, 2, 10, 0.5f, 3, 9, true, &sound_get(sound_id::SHOTGUNRELOAD)},
        {"shotgun: too early", WEAPON_SHOTGUN, 2, 10, 0.49f, 2, 10, true, nullptr},
        {"shotgun: the server already filled it", WEAPON_SHOTGUN, 6, 42, 0.5f, 6, 42, false, &sound_get(sound_id::COCK)},
        {"shotgun: the server emptied the reserve", WEAPON_SHOTGUN, 3, 0, 0.5f, 3, 0, false, &sound_get(sound_id::COCK)},
        {"rifle: whole magazine after 2.5 s", WEAPON_RIFLE, 3, 50, 2.5f, 10, 43, false, nullptr},
        {"rifle: not yet", WEAPON_RIFLE, 3, 50, 2.49f, 3, 50, true, nullptr},
        {"SMG: what the reserve holds", WEAPON_SMG, 20, 4, 2.5f, 24, 0, false, nullptr},
        {"unknown weapon: ends after 2.5 s", 7, 0, 0, 2.5f, 0, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& me = game.players[0];
        me.weapon = c.weapon;
        me.weapon_input = WEAPON_INPUT_PRIMARY;  // held fire: still no shot while reloading
        game.local.gun.clip = static_cast<uint8_t>(c.clip);
        game.local.gun.reserve = static_cast<uint8_t>(c.reserve);
        game.local.gun.reloading = true;
        game.local.gun.reload_time = 100.0f;
        // The recorded sounds and packets pile up across cases. Clearing them lets the totals
        // below stand for this one frame.
        combat::sounds.clear();
        fixture::sent.clear();
        // 0.5 and 2.5 are exact in binary, so these cases land precisely on the limit and show
        // that it is inclusive; 0.49 and 2.49 fall just short.
        const float now = 100.0f + c.elapsed;
        play_tools_update(now, false);
        EXPECT_EQ(game.local.gun.clip, c.want_clip);
        EXPECT_EQ(game.local.gun.reserve, c.want_reserve);
        EXPECT_EQ(game.local.gun.reloading, c.still_active);
        // Counts every sound, not just the expected one, so an extra or wrong sound fails as well.
        EXPECT_EQ(combat::sounds.size(), c.heard ? 1u : 0u);
        if (c.heard) {
            EXPECT_EQ(heard_count(*c.heard), 1);
        }
        EXPECT_TRUE(sent_of(PACKET_ID_ORIENTATION_DATA).empty()) << "no shot in a reload frame";
        // The lowering time is stamped again in the reload frame, even in the one that ends the
        // reload. The raise therefore starts from here, and the held button cannot fire at once.
        EXPECT_FLOAT_EQ(me.tool_down_time, now) << "the gun stays lowered";
        EXPECT_EQ(me.tool_raising, 1);
    }
}

TEST_F(Combat, FireGate) {
    // Each case after the first spoils one condition of a shot that would otherwise fire, except
    // the exact-delay case, which shows that a rifle may fire at 0.5 s and not just after it.
    struct Case {
        const char* name;
        uint8_t tool, input;
        int clip;
        bool menu;
        float down_ago, shot_ago;
        bool fires;
    } cases[] = {
        {"fires", TOOL_GUN, WEAPON_INPUT_PRIMARY, 10, false, 1.0f, 1.0f, true},
        {"button up", TOOL_GUN, 0, 10, false, 1.0f, 1.0f, false},
        {"empty magazine", TOOL_GUN, WEAPON_INPUT_PRIMARY, 0, false, 1.0f, 1.0f, false},
        {"menu open", TOOL_GUN, WEAPON_INPUT_PRIMARY, 10, true, 1.0f, 1.0f, false},
        {"tool just lowered", TOOL_GUN, WEAPON_INPUT_PRIMARY, 10, false, 0.4f, 1.0f, false},
        {"rifle delay not over", TOOL_GUN, WEAPON_INPUT_PRIMARY, 10, false, 1.0f, 0.4f, false},
        {"rifle delay exactly over", TOOL_GUN, WEAPON_INPUT_PRIMARY, 10, false, 1.0f, 0.5f, true},
        {"spade held", TOOL_SPADE, WEAPON_INPUT_PRIMARY, 10, false, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& me = game.players[0];
        const float now = 200.0f;
        me.held_tool = c.tool;
        me.weapon_input = c.input;
        me.tool_down_time = now - c.down_ago;
        // Puts the end of the switch delay far in the past, so that it plays no part and the
        // fields of the case decide alone.
        me.tool_use_time = 0.0f;
        game.local.gun.last_shot = now - c.shot_ago;
        game.local.gun.clip = static_cast<uint8_t>(c.clip);
        // Taken before the update because a refused shot must leave the time of the last one
        // alone; otherwise holding the button would keep pushing the next shot away.
        const float before = game.local.gun.last_shot;
        play_tools_update(now, c.menu);
        EXPECT_EQ(game.local.gun.clip, c.fires ? c.clip - 1 : c.clip);
        EXPECT_FLOAT_EQ(game.local.gun.last_shot, c.fires ? now : before);
    }
}

TEST_F(Combat, ShotPacketsPerPellet) {
    struct Case {
        uint8_t weapon;
        size_t pellets;
    } cases[] = {{WEAPON_SMG, 1}, {WEAPON_SHOTGUN, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.weapon));
        fixture::sent.clear();
        // Empties the tracers and particles, since the counts at the end of the loop are totals
        // and would include the previous weapon's.
        tracer_init();
        particle_init();
        Player& me = game.players[0];
        me.weapon = c.weapon;
        me.weapon_input = WEAPON_INPUT_PRIMARY;
        // Makes the held button differ from the state last reported, which is what causes the
        // input packet. Were they equal, there would be no change to send.
        game.local.weapon_input_sent = 0;
        combat::Combat::target(1, EYE_X + 2.0f);
        fire(300.0f);
        // The changed button state goes out once, before the first view direction.
        ASSERT_EQ(sent_of(PACKET_ID_WEAPON_INPUT).size(), 1u);
        // The raw record starts with the packet id. The lists from sent_of begin after it, so in a
        // hit packet byte 0 is the player struck and byte 1 the hit type.
        EXPECT_EQ(fixture::sent[0][0], PACKET_ID_WEAPON_INPUT);
        EXPECT_EQ(game.local.weapon_input_sent, WEAPON_INPUT_PRIMARY);
        EXPECT_EQ(sent_of(PACKET_ID_ORIENTATION_DATA).size(), c.pellets);
        const auto hits = sent_of(PACKET_ID_HIT);
        EXPECT_EQ(hits.size(), c.pellets) << "a target at two blocks takes every pellet";
        for (const auto& h : hits) {
            EXPECT_EQ(h[0], 1);
            // Gun hits use types up to 3; type 4 belongs to the spade, as the spade test below
            // checks.
            EXPECT_LE(h[1], 3);
        }
        EXPECT_EQ(tracers_count(), c.pellets);
        // One sound for the whole shot, however many pellets it has. The recorded sounds are not
        // cleared in this loop, so this count also relies on the two weapons having different shot
        // sounds.
        EXPECT_EQ(heard_count(*sound_weapon_shot(c.weapon)), 1);
        for (const combat::heard& h : combat::sounds)
            if (h.which == sound_weapon_shot(c.weapon)) {
                EXPECT_TRUE(h.local) << "the own shot is heard at the listener";
                // No player is attached to the local shot's sound; a remote shot carries its
                // shooter's index instead.
                EXPECT_EQ(h.player, -1);
            }
        // Blood: 8 cubes per pellet; the casing: one more particle.
        EXPECT_EQ(particles_count(), 8 * c.pellets + 1);
    }
}

TEST_F(Combat, ShotsOnBlocksByHeight) {
    // Rifle hits (50 each) on blocks straight ahead of the eye at three heights.
    struct Case {
        // The damage adds up the same way at heights 1 and 11, 50 + 50 = 100, but the request to
        // remove the block goes out only for the higher one. At height 0 not even the damage is
        // recorded.
        const char* name;
        int height;
        bool removal_at_second_hit;
        bool chips;
    } cases[] = {
        {"height 0 counts as nothing", 0, false, false},
        {"height 1 is damaged but never removed", 1, false, true},
        {"height 11 is removed at 100", 11, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, damage left from an earlier case could count towards the 100 and bring the
        // removal forward.
        damaged_blocks_clear();
        particle_init();
        fixture::sent.clear();
        Player& me = game.players[0];
        me.weapon = WEAPON_RIFLE;
        // Stand so that the eye is half a block above the target's bottom.
        me.display_pos[1] = static_cast<float>(c.height) + 0.5f - 1.1f;
        const int x = 104, y = 100;
        block(x, y, c.height);
        fire(400.0f);
        // The height is the middle argument here, whereas block() takes it last.
        const damaged_block* e = damaged_block_find(x, c.height, y);
        if (c.height == 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->damage, 50);
        }
        fire(400.5f);
        EXPECT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), c.removal_at_second_hit ? 1u : 0u);
        // Two shots leave two casings, so a count above 2 can come only from chips.
        EXPECT_EQ(particles_count() > 2, c.chips) << "chips beside the casings";
        {
            // The map is written directly here, so the exclusive lock is held for it. Its vertical
            // index runs downwards from the top, hence the subtraction from MAP_DEPTH - 1.
            std::unique_lock<std::shared_mutex> g(map_lock);
            if (c.height > 0)
                map_set_air(&map_store, x, y, MAP_DEPTH - 1 - c.height);
        }
    }
}

TEST_F(Combat, SecondRemovalRequestWaitsFiveSeconds) {
    block(104, 100, 11);
    Player& me = game.players[0];
    me.weapon = WEAPON_RIFLE;
    // The second shot brings the damage to 100 and sends the request. The shots at 501.0 and 505.4
    // come 0.5 s and 4.9 s after it and stay silent; the one at 505.6 is 5.1 s after it and asks
    // again. A request alone does not take the block out of the map, so the later shots still
    // strike it.
    const float times[] = {500.0f, 500.5f, 501.0f, 505.4f, 505.6f};
    const size_t requests[] = {0, 1, 1, 1, 2};
    for (int i = 0; i < 5; i++) {
        fire(times[i]);
        EXPECT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), requests[i]) << "shot at " << times[i];
    }
    const auto action = sent_of(PACKET_ID_BLOCK_ACTION).back();
    PacketBlockAction a;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(action), a));
    EXPECT_EQ(a.action, 1);
    EXPECT_EQ(a.x, 104);
    EXPECT_EQ(a.y, 100);
    // The packet counts z downwards while the game counts height upwards, so height 11 travels as
    // 52.
    EXPECT_EQ(a.z, 63 - 11);
}

// The clock term of the sideways kick, computed the obvious way in 64 bits.
float reference_side(float now, float side) {
    // For 0.7f the product is just under 700 and truncates to 699. The low nine bits give 187, so
    // the factor is 187 - 255.5 = -68.5, and bit 0x200 is set, which keeps the sign. Over 1024 ms
    // this makes a triangle wave from 255.5 down to -255.5 and back, without a jump where the bit
    // flips.
    const int64_t ms = static_cast<int64_t>(std::trunc(static_cast<double>(now) * 1000.0));
    float h = side * static_cast<float>((ms & 0x1FF) - 255.5);
    return (ms & 0x200) == 0 ? -h : h;
}

TEST_F(Combat, RecoilKickAndItsClockTerm) {
    Player& me = game.players[0];
    me.weapon = WEAPON_RIFLE;
    const weapon_stats& w = weapon_stats_of(WEAPON_RIFLE);
    // Long after the 24.8 days that overflow an int of milliseconds, too.
    for (float now : {0.0f, 0.2554f, 0.7f, 1.3f, 3.0e6f, 1.0e9f, 1.0e12f}) {
        SCOPED_TRACE(now);
        // Starting well inside the range keeps the wrap and the pole limit out of these
        // comparisons.
        float yaw = 3.0f, pitch = 1.5f;
        weapon_recoil(me, now, &yaw, &pitch);
        // A tolerance is needed because subtracting 3.0 from a float near 3 leaves rounding errors
        // of about 1e-7.
        EXPECT_NEAR(yaw - 3.0f, reference_side(now, w.recoil_side), 1e-6f);
        EXPECT_FLOAT_EQ(pitch, 1.5f - w.recoil_up);
    }
    float yaw = 3.0f, pitch = 1.5f;
    // FLT_MAX * 1000 does not fit in 64 bits, so the reference function cannot be used here and
    // the test asks just for a finite yaw.
    weapon_recoil(me, FLT_MAX, &yaw, &pitch);
    EXPECT_TRUE(std::isfinite(yaw));

    // Walking unscoped and being in the air each double the kick, together giving 4. Crouching on
    // the ground halves it. The factor applies to both the upward and the sideways part.
    struct Case {
        uint8_t keys, input, airborne;
        float factor;
    } cases[] = {
        {INPUT_FORWARD, 0, 0, 2.0f},
        {INPUT_LEFT, WEAPON_INPUT_SECONDARY, 0, 1.0f},  // scoped: walking does not add
        {0, 0, 1, 2.0f},
        {INPUT_RIGHT, 0, 1, 4.0f},
        {INPUT_CROUCH, 0, 0, 0.5f},
        {INPUT_CROUCH, 0, 1, 2.0f},  // in the air the crouch does not steady it
    };
    for (const Case& c : cases) {
        me.input_keys = c.keys, me.weapon_input = c.input, me.airborne = c.airborne;
        float y = 3.0f, p = 1.5f;
        weapon_recoil(me, 0.7f, &y, &p);
        EXPECT_NEAR(1.5f - p, w.recoil_up * c.factor, 1e-6f) << int(c.keys) << " " << int(c.airborne);
        EXPECT_NEAR(y - 3.0f, reference_side(0.7f, w.recoil_side) * c.factor, 1e-6f);
    }
    // Pitch stays off the poles and yaw wraps.
    me.input_keys = 0, me.weapon_input = 0, me.airborne = 0;
    // At 0.3 s the clock term is -(300 - 255.5) = -44.5, which takes yaw below zero; it must come
    // back just under 2 pi, about 6.283, hence the check against 6. The upward kick would take
    // pitch past its lower limit, so it stops at 0.005.
    yaw = 0.0f, pitch = 0.01f;
    weapon_recoil(me, 0.3f, &yaw, &pitch);  // a kick to the left at this time
    EXPECT_FLOAT_EQ(pitch, 0.005f);
    EXPECT_GT(yaw, 6.0f);
}

TEST_F(Combat, BlockPlacementRule) {
    struct Case {
        const char* name;
        // The cell is given as two ground coordinates and then the height. The camera stands in
        // (100, 100, 11), so the refused cells at heights 11 and 10 are the ones the player's own
        // body occupies.
        hitscan_cell t;
        bool placed;
    } cases[] = {
        {"in front", {102, 100, 11}, true},
        {"the camera's own cell", {100, 100, 11}, false},
        {"the cell below it", {100, 100, 10}, false},
        {"the cell above it", {100, 100, 12}, true},
        {"height 1", {101, 100, 1}, false},
        {"the corner out of reach", {106, 100, 11}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(weapon_can_place(c.t, EYE_X, EYE_Y, EYE_Z), c.placed) << c.name;

    // Through the frame logic: a wall two blocks ahead gives the cell in front of it.
    block(103, 100, 11);
    // The ray runs along +x from cell 100 to the wall at 103, and the last free cell before it is
    // 102. Action 0 is the placing request, and the local stock already stands at 49 without any
    // reply.
    Player& me = game.players[0];
    me.held_tool = TOOL_BLOCK;
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    play_tools_update(600.0f, false);
    ASSERT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), 1u);
    PacketBlockAction a;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(sent_of(PACKET_ID_BLOCK_ACTION)[0]), a));
    EXPECT_EQ(a.action, 0);
    EXPECT_EQ(a.x, 102);
    EXPECT_EQ(a.z, 63 - 11);
    EXPECT_EQ(game.local.blocks, 49);
    play_tools_update(600.4f, false);  // within half a second of the last one
    EXPECT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), 1u);
}

TEST_F(Combat, GrenadeHeldTooLongGoesOffInTheHand) {
    Player& me = game.players[0];
    me.held_tool = TOOL_GRENADE;
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    // The press time that the fuse is measured from. 703 - 700 is exactly 3 in float, so the first
    // update tests the limit itself.
    me.primary_time = 700.0f;
    // A moving player makes the zero velocities below meaningful: a grenade that goes off in the
    // hand does not inherit the walk.
    me.velocity[0] = 0.3f;
    play_tools_update(703.0f, false);
    EXPECT_EQ(grenades_count(), 0u) << "exactly 3 s is not too long";
    play_tools_update(703.01f, false);
    EXPECT_EQ(game.local.grenades, 2);
    // The hold is timed anew from the explosion. With the old press time kept, the still-held
    // button would set off another grenade in the next frame.
    EXPECT_FLOAT_EQ(me.primary_time, 703.01f);
    ASSERT_EQ(sent_of(PACKET_ID_GRENADE).size(), 1u);
    PacketGrenade g;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(sent_of(PACKET_ID_GRENADE)[0]), g));
    EXPECT_EQ(g.fuse, 0.0f);
    EXPECT_FLOAT_EQ(g.x, me.pos[0]);
    EXPECT_FLOAT_EQ(g.z, 63.0f - me.pos[1]);
    EXPECT_EQ(g.vx, 0.0f);
    // Besides the packet, the client adds the grenade to its own simulation with the same zero
    // fuse and no speed.
    ASSERT_EQ(grenades_count(), 1u);
    EXPECT_EQ(grenades_snapshot()[0].fuse, 0.0f);
    EXPECT_EQ(grenades_snapshot()[0].vel[0], 0.0f);
}

TEST_F(Combat, SpadeDigGivesABlockBackOnlyWithTheRemoval) {
    Player& me = game.players[0];
    me.held_tool = TOOL_SPADE;
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    // This one block serves all three cases: the removal requests leave it in the map, and
    // clearing its damage makes it whole again.
    block(102, 100, 11);
    struct Case {
        int blocks_before;
        // A removal gives back one block up to a limit of 50, so 49 becomes 50 and 50 stays.
        int blocks_after;
    } cases[] = {{30, 31}, {49, 50}, {50, 50}};
    float now = 800.0f;
    for (const Case& c : cases) {
        damaged_blocks_clear();
        fixture::sent.clear();
        game.local.blocks = static_cast<uint8_t>(c.blocks_before);
        play_spade(me, 0, now);  // 50 damage: chips, nothing back
        EXPECT_EQ(game.local.blocks, c.blocks_before);
        // The count of one HITGROUND below shows that this call did nothing; had it dug, the
        // damage would have reached 100 here already.
        play_spade(me, 0, now + 0.1f);  // too soon after the last dig
        EXPECT_EQ(heard_count(sound_get(sound_id::HITGROUND)), 1);
        play_spade(me, 0, now + 0.25f);  // 100: the removal request
        EXPECT_EQ(game.local.blocks, c.blocks_after);
        ASSERT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), 1u);
        EXPECT_EQ(sent_of(PACKET_ID_BLOCK_ACTION)[0][1], 1) << "action 1";
        combat::sounds.clear();
        // Moves past both the delay between digs and the five seconds between removal requests, so
        // the next case starts fresh.
        now += 10.0f;
    }
}

TEST_F(Combat, SpadeOnPlayersAndAir) {
    Player& me = game.players[0];
    me.held_tool = TOOL_SPADE;
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    // Nothing is in reach yet: the swing makes its sound and marks both spade_hit entries, but no
    // hit packet results.
    play_spade(me, 0, 900.0f);
    EXPECT_EQ(heard_count(sound_get(sound_id::WOOSH)), 1);
    EXPECT_EQ(me.spade_hit[0], 1);
    EXPECT_EQ(me.spade_hit[1], 1);
    Combat::target(1, EYE_X + 2.0f);
    play_spade(me, 0, 901.0f);
    const auto hits = sent_of(PACKET_ID_HIT);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0][0], 1);
    EXPECT_EQ(hits[0][1], 4) << "the spade's hit type";
    // Another player's dig shows the same effects but reports nothing.
    Player& other = game.players[2];
    fixture::put_player(2, "digger", 1);
    // The digger stands three blocks ahead of the eye and looks back along -x, with player 1 a
    // block in front of it. The position is written after put_player has set up the slot.
    other.display_pos[0] = EYE_X + 3.0f, other.display_pos[1] = EYE_Y - 1.1f, other.display_pos[2] = EYE_Z;
    other.orientation[0] = -1.0f;
    other.held_tool = TOOL_SPADE;
    other.weapon_input = WEAPON_INPUT_PRIMARY;
    play_spade(other, 2, 902.0f);
    EXPECT_EQ(sent_of(PACKET_ID_HIT).size(), 1u);
    // One from the local blow at 901 and one from the digger's: the sound plays for both, while
    // the hit packets stay at one.
    EXPECT_EQ(heard_count(sound_get(sound_id::WHACK)), 2);
    // Letting go ends the swing.
    other.weapon_input = 0;
    play_spade(other, 2, 903.0f);
    EXPECT_EQ(other.spade_hit[0], 0);
    EXPECT_EQ(other.spade_hit[1], 0);
}

TEST_F(Combat, HeavyBlowLandsASecondAfterThePress) {
    block(102, 100, 11);
    Player& me = game.players[0];
    me.held_tool = TOOL_SPADE;
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    play_spade(me, 0, 1000.0f);  // arms the swing
    EXPECT_TRUE(sent_of(PACKET_ID_BLOCK_ACTION).empty());
    // A heavy swing is marked with 2, where a primary swing stores 1.
    EXPECT_EQ(me.spade_hit[1], 2);
    play_spade(me, 0, 1000.9f);
    play_spade(me, 0, 1001.0f);  // exactly one second is not more than one
    EXPECT_TRUE(sent_of(PACKET_ID_BLOCK_ACTION).empty());
    play_spade(me, 0, 1001.05f);
    ASSERT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), 1u);
    EXPECT_EQ(sent_of(PACKET_ID_BLOCK_ACTION)[0][1], 2) << "the column action";
    // Releasing resets the clock of a heavy swing, so the next press arms again.
    me.weapon_input = 0;
    play_spade(me, 0, 1001.1f);
    // A zero time means that no swing is armed. The press at 1001.2 therefore starts a new wait
    // instead of landing at once, and the number of requests stays at one.
    EXPECT_EQ(me.spade_time, 0.0f);
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    play_spade(me, 0, 1001.2f);
    EXPECT_EQ(sent_of(PACKET_ID_BLOCK_ACTION).size(), 1u);
}

TEST_F(Combat, RemoteFireIsSimulatedAtTheWeaponRate) {
    Player& shooter = Combat::target(1, EYE_X + 20.0f);  // SMG, facing the local player
    shooter.weapon_input = WEAPON_INPUT_PRIMARY;
    shooter.ammo = 3;
    // Far in the past, so the first frame may fire without waiting for the weapon's delay.
    shooter.shot_time = 0.0f;
    float now = 1100.0f;
    int shots = 0;
    // One second of frames leaves time for more than three SMG shots at 0.1 s each, so the
    // ammunition is what stops the fire.
    for (int frame = 0; frame < 60; frame++, now += 1.0f / 60.0f) {
        clock_now = now;
        const int before = shooter.ammo;
        play_fire_remote(shooter, 1, now);
        shots += before - shooter.ammo;
        EXPECT_LE(before - shooter.ammo, 1) << "one shot per frame at most";
    }
    EXPECT_EQ(shots, 3) << "until the magazine is empty";
    EXPECT_EQ(shooter.ammo, 0);
    EXPECT_EQ(tracers_count(), 3u);
    EXPECT_EQ(heard_count(sound_get(sound_id::SMGSHOOT)), 3);
    for (const combat::heard& h : combat::sounds)
        if (h.which == &sound_get(sound_id::SMGSHOOT)) {
            EXPECT_FALSE(h.local) << "a remote shot is heard where its shooter stands";
            EXPECT_EQ(h.player, 1);
        }
    EXPECT_TRUE(fixture::sent.empty()) << "remote shots send nothing";
    // The local player is never simulated, and neither is a dead or unarmed shooter.
    shooter.ammo = 10;
    // The unary plus turns each lambda into a plain function pointer. Every lambda has a type of
    // its own, and without a common one the braced list would not compile.
    for (auto setup : {+[](Player& p) { p.alive = 0; }, +[](Player& p) { p.held_tool = TOOL_SPADE; },
                       +[](Player& p) { p.weapon_input = 0; }}) {
        // Each setup works on a copy, so one disabling change does not carry over into the next.
        // The time is 5 s on, well past the delay, which leaves the changed field as the reason
        // for not firing.
        Player copy = shooter;
        setup(copy);
        play_fire_remote(copy, 1, now + 5.0f);
        EXPECT_EQ(copy.ammo, 10);
    }
    game.players[0].weapon_input = WEAPON_INPUT_PRIMARY;
    game.players[0].ammo = 10;
    play_fire_remote(game.players[0], 0, now + 5.0f);
    EXPECT_EQ(game.players[0].ammo, 10);
    // With ammo to spare the delay alone paces the shots. Frames of 1/64 s are
    // exact in float, so the first frame past the SMG's 0.1 s is every 7th.
    const int gap = static_cast<int>(weapon_stats_of(WEAPON_SMG).delay * 64.0f) + 1;
    ASSERT_EQ(gap, 7);
    shooter.ammo = 30;
    shooter.shot_time = 0.0f;
    now = 1200.0f;
    std::vector<int> fired;
    for (int frame = 0; frame < 60; frame++, now += 1.0f / 64.0f) {
        clock_now = now;
        const int before = shooter.ammo;
        play_fire_remote(shooter, 1, now);
        if (shooter.ammo != before)
            fired.push_back(frame);
    }
    // Frames 0, 7, 14 and so on up to 56 make nine shots, well within the 30 rounds. Comparing
    // whole lists catches a shot in the wrong frame even when the total is right.
    std::vector<int> expected;
    for (int frame = 0; frame < 60; frame += gap)
        expected.push_back(frame);
    EXPECT_EQ(fired, expected);
}

TEST_F(Combat, HostileRemoteValuesStayDefined) {
    // Positions and directions as a hostile server could leave them; the
    // sanitizer run would report any undefined conversion.
    const float bad[] = {NaN, std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f};
    // 3.0e38 is finite but close to the float maximum, so merely doubling it gives infinity. A
    // check of the input alone would not catch that.
    for (float v : bad) {
        Player& p = Combat::target(1, EYE_X + 2.0f);
        p.weapon_input = WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
        p.ammo = 5;
        // The oldest possible time lets the delay pass without the subtraction overflowing, so the
        // shot code really runs on the bad values.
        p.shot_time = -FLT_MAX;
        for (int k = 0; k < 3; k++) {
            p.display_pos[k] = v;
            p.orientation[k] = v;
            p.velocity[k] = v;
            p.casing_pos[k] = v;
        }
        play_fire_remote(p, 1, 1200.0f);
        p.held_tool = TOOL_SPADE;
        p.tool_use_time = -FLT_MAX;
        play_spade(p, 1, 1201.0f);
        // Two seconds after the first call, enough for a heavy swing armed there to land and run
        // its own path on the bad values.
        play_spade(p, 1, 1203.0f);
    }
    for (const tracer& t : tracers_snapshot())
        for (float c : t.start)
            EXPECT_TRUE(std::isfinite(c));
}

TEST_F(Combat, SwitchAndFollowUp) {
    Player& me = game.players[0];
    // The switch blocks use for 0.3 s, and the held primary button counts from half a second after
    // that, 50.8. The last two arguments are the primary and the secondary button.
    tool_switch_start(me, 50.0f, true, false);
    EXPECT_FLOAT_EQ(me.tool_down_time, 50.0f);
    EXPECT_FLOAT_EQ(me.tool_up_time, 50.0f);
    EXPECT_FLOAT_EQ(me.tool_use_time, 50.3f);
    EXPECT_FLOAT_EQ(me.primary_time, 50.8f);
    EXPECT_EQ(me.tool_raising, 1);
    // A button pressed before the delay is over brings the end of the delay forward to now, and
    // its own time becomes now + 0.5. At 50.31 the delay has passed, so the second call returns
    // false and changes nothing.
    EXPECT_TRUE(weapon_switch_followup(me, 50.2f, false, true));
    EXPECT_FLOAT_EQ(me.tool_use_time, 50.2f);
    EXPECT_FLOAT_EQ(me.secondary_time, 50.7f);
    EXPECT_FALSE(weapon_switch_followup(me, 50.31f, true, true));
    EXPECT_FLOAT_EQ(me.primary_time, 50.8f);
    // The raise ends half a second after it began, in any camera mode.
    camera.mode = CAMERA_THIRD_PERSON;
    play_tools_update(50.49f, false);
    EXPECT_EQ(me.tool_raising, 1);
    play_tools_update(50.5f, false);
    EXPECT_EQ(me.tool_raising, 0);
}

TEST_F(Combat, StartUpAmmunition) {
    struct Case {
        uint8_t weapon;
        int clip, reserve;
    } cases[] = {{WEAPON_RIFLE, 10, 50}, {WEAPON_SMG, 30, 120}, {WEAPON_SHOTGUN, 6, 48}, {200, 0, 0}};
    for (const Case& c : cases) {
        game.players[0].weapon = c.weapon;
        // Set on purpose, to show that filling the gun also cancels a running reload. An unknown
        // weapon gets an empty clip and reserve.
        game.local.gun.reloading = true;
        weapon_gun_fill(game.local.gun, game.players[game.local_id].weapon);
        EXPECT_EQ(game.local.gun.clip, c.clip);
        EXPECT_EQ(game.local.gun.reserve, c.reserve);
        EXPECT_FALSE(game.local.gun.reloading);
    }
}

}  // namespace
