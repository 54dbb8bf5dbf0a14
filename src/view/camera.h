// The camera: where the world is seen from (first-person eye, free flight,
// third-person orbit, the thrown death view, or the fixed overview), turned each
// frame into matrix_view and matrix_projection and the frustum planes. Main
// thread only; the collision tests take the map's reader lock per query.
//
// Render space: x, y = height above the bottom of the map, z = map y. Angles are
// radians: yaw about the vertical axis in [0, 6.283], pitch from straight up in
// [0.005, 3.14] (pi/2 is level).
#pragma once

#include "world/player.h"

#include "sim/hitscan.h"
#include "sim/sim_world.h"

#include <glm/vec3.hpp>

enum CameraMode : int {
    CAMERA_OVERVIEW = 0,
    CAMERA_FIRST_PERSON = 1,
    CAMERA_FREE = 2,
    CAMERA_THIRD_PERSON = 3,
    CAMERA_DEATH = 4,
};

inline constexpr float CAMERA_SCOPED_FOV = 0.8228485f;  // radians, about 47 degrees
inline constexpr float CAMERA_NEAR = 0.1f;
inline constexpr float CAMERA_PITCH_LEVEL = 1.57075f;  // radians from straight up: the horizon, as a spawn shows it
inline constexpr float CAMERA_FREE_SPEED = 32.0f;       // free flight, blocks per second
inline constexpr float CAMERA_FREE_GLIDE = 0.0025f;     // per-second factor on slow free steps
inline constexpr float CAMERA_YAW_WRAP = 6.283f;

// Where the world is seen from. The one record is app/main's, handed to the
// modules that read or change it (camera_attach_state here).
struct camera_state {
    glm::vec3 position{};          // eye point
    float yaw = 0.0f;
    float pitch = 0.0f;
    int mode = CAMERA_OVERVIEW;    // CameraMode
    glm::vec3 velocity{};          // handed to the sound listener
    glm::vec3 free_step{};         // per-frame displacement of the free camera
    int follow_player = 0;         // player a spectator camera is bound to
    bool follow_attached = false;  // look through the followed player's eyes
    float follow_distance = 0.0f;  // third-person distance behind the target
    glm::vec3 death_velocity{};    // thrown death view, units per second
};

void camera_reset();                              // the program's initial camera (free mode)
glm::vec3 camera_direction(float yaw, float pitch);  // (sin y sin p, cos p, cos y sin p)
void camera_update(float dt);                     // advance by the current mode
void camera_view();                               // matrix_view for the current mode
void camera_projection();                         // matrix_projection and GL upload
float camera_fov();                               // the vertical field of view this frame, radians
void camera_mouse_look(double x, double y);       // the in-game screen's cursor callback
// Its body. released: only remember the position. cursor_changes: the window's
// count of cursor mode changes; the first position after a change (or ever)
// is only remembered too, so that capturing the cursor never turns the view.
void camera_mouse_turn(double x, double y, bool cursor_released, int cursor_changes);
bool camera_follow_eligible(int id);              // may a spectator follow this player?
void camera_follow_cycle(int step);               // +1 next, -1 previous eligible player
void camera_follow_nearest();                     // nearest eligible living player but the current one
void camera_player_eye(int id, glm::vec3& eye);   // display position plus the eye offset
// The client's world as the shared simulation is handed it: map_store under
// map_lock, the player table, the local player seen through its own eyes in
// first person.
sim_world camera_sim_world();
ray_cast_result camera_block_target(const sim_map& map);  // mode 0 from the camera along d(yaw, pitch)
// What player `id` strikes from its eye within `range`: the local player along
// the camera's direction, anyone else along its orientation.
void camera_hitscan_from_player(const sim_world& w, hitscan_result& out, int id, float range, float now);

// The client's players this module reads and changes; app/main hands them over at start-up.
void camera_attach(player_table& players);
// The camera the functions above move and read; app/main hands it over at start-up.
void camera_attach_state(camera_state& camera);
