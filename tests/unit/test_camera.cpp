#include "view/camera.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"
#include "core/config.h"
#include "world/map.h"
#include "core/matrix.h"
#include "world/player.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <numbers>

#include <cmath>
#include <cstring>

namespace {

// A flat map (only the bottom layer solid) with whatever the test adds.
struct CameraWorld : ::testing::Test {
    void SetUp() override {
        map_free(&map_store);
        ASSERT_EQ(map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0), 1);
        memset(game.players, 0, sizeof game.players);
        window_keys_reset();
        game.local_id = 0;
        camera_reset();
    }
    // Solid column segment at map (x, y) from render height h0 to h1 inclusive.
    static void wall(int x, int y, int h0, int h1) {
        for (int h = h0; h <= h1; h++)
            map_set(&map_store, x, y, 63 - h, 0x808080);
    }
};

TEST_F(CameraWorld, FreeCameraSlidesAlongAWall) {
    // A wall of blocks at x = 100 across every z near the camera.
    for (int z = 80; z < 120; z++)
        wall(100, z, 1, 62);
    camera.position = {99.5f, 30.0f, 100.0f};
    camera.free_step = {0.5f, 0.0f, 0.5f};  // drifting into the wall and along it
    camera_update(1.0f / 60.0f);
    EXPECT_EQ(camera.free_step.x, 0.0f);
    EXPECT_FLOAT_EQ(camera.position.x, 99.5f);
    EXPECT_GT(camera.position.z, 100.0f);
    EXPECT_EQ(camera.velocity, camera.free_step);
}

TEST_F(CameraWorld, FreeCameraGlidesOutAndStaysInTheMap) {
    camera.position = {0.2f, 30.0f, 256.0f};
    camera.free_step = {-1.5f, 0.0f, 0.0f};  // fast: no glide, and would leave the map on x
    camera_update(0.5f);
    EXPECT_EQ(camera.free_step.x, 0.0f);
    EXPECT_FLOAT_EQ(camera.position.x, 0.2f);
    camera.free_step = {0.0f, 0.0f, 0.5f};
    float before = camera.position.z;
    camera_update(1.0f);
    // Slow steps lose speed by 0.0025 per second of frame time.
    EXPECT_NEAR(camera.position.z - before, 0.5f * 0.0025f, 1e-5f);
}

TEST_F(CameraWorld, FreeCameraKeysSetFullSpeed) {
    window_key_set(1, true);  // forward
    camera.yaw = 0.0f;
    camera.pitch = 1.5707964f;  // level, looking along +z
    camera.position = {256.0f, 40.0f, 256.0f};
    camera_update(1.0f / 60.0f);
    // Full speed, and the glide applies in the same frame since the step is below one block.
    float expected = 32.0f / 60.0f * std::pow(0.0025f, 1.0f / 60.0f);
    EXPECT_NEAR(camera.free_step.z, expected, 1e-4f);
    EXPECT_NEAR(camera.position.z, 256.0f + expected, 1e-3f);
}

TEST_F(CameraWorld, ThirdPersonMovesInFrontOfATargetAgainstAWall) {
    game.players[0].connected = 1;
    game.players[0].team = 0;
    game.players[0].alive = 1;
    game.players[3].connected = 1;
    game.players[3].team = 0;
    game.players[3].alive = 1;
    float target[3] = {200.5f, 10.0f, 200.5f};
    memcpy(game.players[3].pos, target, sizeof target);
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_player = 3;
    camera.yaw = 0.0f;
    camera.pitch = 1.5707964f;  // looking along +z: "behind" is -z
    // Open space: the camera backs off to 5, eased in at 8 per second.
    for (int i = 0; i < 60; i++)
        camera_update(1.0f / 60.0f);
    EXPECT_NEAR(camera.follow_distance, 5.0f, 1e-4f);
    // A wall right behind the target: the camera jumps in front of it.
    for (int h = 1; h <= 62; h++)
        for (int x = 195; x <= 205; x++)
            wall(x, 200, h, h);
    game.players[3].pos[2] = 201.05f;  // the 0.4 box at the target touches the wall
    camera_update(1.0f / 60.0f);
    EXPECT_LE(camera.follow_distance, 0.0f);
    EXPECT_GE(camera.position.z, game.players[3].pos[2]);
}

TEST_F(CameraWorld, DeathViewBouncesToRestThenOrbits) {
    camera.mode = CAMERA_DEATH;
    camera.position = {300.5f, 5.0f, 300.5f};  // above the bottom layer
    camera.death_velocity = {3.0f, 0.0f, 0.0f};
    for (int i = 0; i < 60 * 20 && camera.mode == CAMERA_DEATH; i++)
        camera_update(1.0f / 60.0f);
    EXPECT_EQ(camera.mode, CAMERA_THIRD_PERSON);
    EXPECT_LT(glm::length(camera.death_velocity), 0.05f);
    EXPECT_GT(camera.position.y, 1.0f);  // rests on the bottom layer, not in it
}

TEST_F(CameraWorld, MouseLookWrapsYawAndClampsPitch) {
    settings.mouse_sensitivity = 5.0f;
    settings.inverty = 0;
    const int changes = window_cursor_changes();
    camera_mouse_turn(0, 0, false, changes);
    camera.yaw = 0.001f;
    camera_mouse_turn(10, 0, false, changes);  // yaw -= 0.02: below zero wraps up
    EXPECT_NEAR(camera.yaw, 0.001f - 0.02f + 6.283f, 1e-5f);
    camera.yaw = 6.28f;
    camera_mouse_turn(0, 0, false, changes);  // back: yaw += 0.02 crosses 6.283
    EXPECT_NEAR(camera.yaw, 6.28f + 0.02f - 6.283f, 1e-5f);
    camera_mouse_turn(0, 100000, false, changes);
    EXPECT_FLOAT_EQ(camera.pitch, 3.14f);
    camera_mouse_turn(0, -100000, false, changes);
    EXPECT_FLOAT_EQ(camera.pitch, 0.005f);
    // Released cursor: only remembered, no jump when captured again.
    camera_mouse_turn(500, 500, true, changes);
    float yaw = camera.yaw;
    camera_mouse_turn(500, 500, false, changes);
    EXPECT_EQ(camera.yaw, yaw);
}

// The window reports the hidden cursor of a capture wherever the window system
// keeps it: the first position after any change of the cursor mode (and the
// very first one) is a starting point, not a motion; the next one turns.
TEST_F(CameraWorld, FirstCursorPositionAfterACaptureChangeTurnsNothing) {
    settings.mouse_sensitivity = 5.0f;
    settings.inverty = 0;
    camera.pitch = CAMERA_PITCH_LEVEL;
    const struct {
        double x, y;
        bool new_capture;  // the cursor mode changed before this position
        float turn;        // yaw lost, radians (0.002 per pixel)
    } steps[] = {
        {612, 377, true, 0.0f},     // the first position ever, far from 0, 0
        {613, 377, false, 0.002f},  // one pixel
        {900, 100, false, 0.574f},  // a real sweep still turns
        {400, 300, true, 0.0f},     // captured again: the jump to the hidden cursor
        {410, 300, false, 0.02f},
        {0, 0, true, 0.0f},         // released, then captured, with no motion between
        {-5, 0, false, -0.01f},
    };
    int changes = window_cursor_changes();
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << ", " << s.y);
        if (s.new_capture)
            changes++;
        camera.yaw = 3.0f;
        const float pitch = camera.pitch;
        camera_mouse_turn(s.x, s.y, false, changes);
        EXPECT_NEAR(3.0f - camera.yaw, s.turn, 1e-4f);
        if (s.turn == 0.0f) {
            EXPECT_EQ(camera.pitch, pitch);
        }
    }
}

TEST_F(CameraWorld, FollowCycleSkipsIneligiblePlayers) {
    game.players[0].connected = 1;
    game.players[0].team = 1;
    for (int id : {5, 9}) {
        game.players[id].connected = 1;
        game.players[id].team = 1;
        game.players[id].alive = 1;
    }
    game.players[7].connected = 1;
    game.players[7].team = 0;  // other team: not followed
    camera.follow_player = 5;
    camera_follow_cycle(+1);
    EXPECT_EQ(camera.follow_player, 9);
    EXPECT_TRUE(camera.follow_attached);  // free mode attaches
    camera_follow_cycle(+1);
    EXPECT_EQ(camera.follow_player, 0);  // the local player itself is on the team
    camera_follow_cycle(-1);
    EXPECT_EQ(camera.follow_player, 9);
    // The only teammate: cycling comes back to it.
    game.players[0].team = 1;
    game.players[5].connected = 0;
    game.players[9].connected = 0;
    camera.follow_player = 0;
    camera_follow_cycle(-1);
    EXPECT_EQ(camera.follow_player, 0);
}

TEST_F(CameraWorld, ScopedFieldOfView) {
    settings.camera_fov = 90.0f;
    camera.mode = CAMERA_FIRST_PERSON;
    Player& p = game.players[0];
    p.alive = 1;
    p.held_tool = TOOL_GUN;
    EXPECT_NEAR(camera_fov(), float(std::numbers::pi / 2), 1e-6f);
    p.weapon_input = WEAPON_INPUT_SECONDARY;
    EXPECT_EQ(camera_fov(), CAMERA_SCOPED_FOV);
    p.input_keys = INPUT_SPRINT;
    EXPECT_NEAR(camera_fov(), float(std::numbers::pi / 2), 1e-6f);
}

TEST_F(CameraWorld, ViewsStayFiniteWithBrokenOrientations) {
    camera.mode = CAMERA_DEATH;
    game.players[0].orientation[0] = 0.0f;  // zero vector from the wire
    camera_view();
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            EXPECT_TRUE(std::isfinite(matrix_view[c][r]));
    camera.mode = CAMERA_OVERVIEW;
    camera_update(0.01f);
    camera_view();
    glm::vec4 centre = matrix_view * glm::vec4(256.0f, 0.0f, 256.0f, 1.0f);
    EXPECT_NEAR(centre.x, 0.0f, 1e-3f);  // the map's centre straight below
    EXPECT_NEAR(centre.y, 0.0f, 1e-3f);
    EXPECT_LT(centre.z, 0.0f);
}

}  // namespace
