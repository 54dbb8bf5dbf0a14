/*
 * Keeps one camera record up to date and turns it into the view and projection matrices. Cursor
 * motion turns yaw and pitch, camera_update moves the eye by the rules of the current mode, and
 * camera_view and camera_projection then read the result, so they belong after the update in a
 * frame. Players and camera are reached through two pointers that must be attached before anything
 * else here runs. The spectator functions choose whom the camera follows, and both the free and
 * the third-person mode can hand the view over to that player's eyes.
 */
#include "view/camera.h"

#include "core/config.h"
#include "core/matrix.h"
#include "world/player.h"
#include "platform/window.h"

#include <numbers>
#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <glm/geometric.hpp>

namespace {
player_table* g_players = nullptr;  // the client's players, handed over by camera_attach
camera_state* g_camera = nullptr;  // the camera, handed over by camera_attach_state
}  // namespace


namespace {

// The starting zeros never turn the view: the first position reported is only remembered.
double g_last_mouse_x = 0.0;
double g_last_mouse_y = 0.0;
int g_mouse_cursor_changes = -1;  // the window's count the last position belongs to; -1: none yet

bool key_held(int action) { return window_key_down(action); }

// A cube of the given half-width around p touches a solid voxel.
bool box_blocked(const glm::vec3& p, float half) {
    const float lo[3] = {p.x - half, p.y - half, p.z - half};
    const float hi[3] = {p.x + half, p.y + half, p.z + half};
    return sim_box_solid(camera_sim_world().map, lo, hi);
}

glm::vec3 vec(const float v[3]) { return glm::vec3(v[0], v[1], v[2]); }

// Search forward from follow_player (inclusive) for an eligible player; it
// changes only when the current one is not eligible.
void follow_revalidate() {
    // Dead players count as eligible, so callers check for life themselves. If nobody is eligible
    // the search gives up after 512 tries and stores the id it stopped at, which is still a valid
    // index.
    int id = g_camera->follow_player;
    for (int tries = 0; tries < 512; tries++) {
        if (camera_follow_eligible(id)) {
            g_camera->follow_player = id;
            return;
        }
        id = (id + 1) % PLAYERS_MAX;
    }
    g_camera->follow_player = id;
}

bool scoped(int id) {
    const Player& p = g_players->players[id];
    return p.held_tool == TOOL_GUN && (p.weapon_input & WEAPON_INPUT_SECONDARY) && !(p.input_keys & INPUT_SPRINT) &&
           p.alive;
}

// The followed player's position (not its display position), raised for a body.
glm::vec3 third_person_target() {
    const Player& p = g_players->players[g_camera->follow_player];
    glm::vec3 t = vec(p.pos);
    if (!p.alive)
        t.y += 1.0f;
    return t;
}

// The condition for showing the followed player's own view; once that player dies, the free and
// third-person modes fall back to their own placement.
bool attached_living() {
    return g_camera->follow_attached && g_players->players[g_camera->follow_player].alive;
}

void place_at_followed_eye() {
    camera_player_eye(g_camera->follow_player, g_camera->position);
    g_camera->velocity = vec(g_players->players[g_camera->follow_player].velocity);
}

void update_free(float dt) {
    // While a line is typed the movement keys type text instead of flying.
    const bool typing = window_text_focused();
    // With no direction held, free_step is left as it was, which is what lets the camera glide on
    // after a key is released.
    if (!typing) {
        glm::vec3 dir(0.0f);
        glm::vec3 look = camera_direction(g_camera->yaw, g_camera->pitch);
        if (key_held(WINDOW_ACTION_FORWARD))
            dir += look;
        else if (key_held(WINDOW_ACTION_BACKWARD))
            dir -= look;
        // A quarter turn of yaw without any pitch, so moving sideways never changes height, while
        // forward and backward follow the look direction up or down.
        if (key_held(WINDOW_ACTION_LEFT))
            dir += glm::vec3(std::sin(g_camera->yaw + 1.57f), 0.0f, std::cos(g_camera->yaw + 1.57f));
        else if (key_held(WINDOW_ACTION_RIGHT))
            dir += glm::vec3(std::sin(g_camera->yaw - 1.57f), 0.0f, std::cos(g_camera->yaw - 1.57f));
        if (key_held(WINDOW_ACTION_JUMP))
            dir.y += 1.0f;
        else if (key_held(WINDOW_ACTION_CROUCH))
            dir.y -= 1.0f;
        float len = glm::length(dir);
        // Dividing by the length keeps diagonals as fast as a single key. The step covers this
        // frame only: at 1/60 s it is 32 / 60, about 0.53 blocks.
        if (len > 0.0f)
            g_camera->free_step = dir / len * CAMERA_FREE_SPEED * dt;
    }
    // Slow components glide out; fast ones (a held key) keep their speed.
    float glide = std::pow(CAMERA_FREE_GLIDE, dt);
    for (int i = 0; i < 3; i++)
        if (std::fabs(g_camera->free_step[i]) < 1.0f)
            g_camera->free_step[i] *= glide;

    // Axis by axis, so that a wall stops one axis and the camera slides on the others.
    glm::vec3& s = g_camera->free_step;
    // Each test includes the steps already accepted on the earlier axes, so the three together
    // describe the final position and a diagonal move cannot slip into a corner. Height has a
    // floor at 0 but no ceiling.
    const glm::vec3 p = g_camera->position;
    float nx = p.x + s.x;
    if (nx < 0.0f || nx > 512.0f || box_blocked({nx, p.y, p.z}, 0.4f))
        s.x = 0.0f;
    float ny = p.y + s.y;
    if (ny < 0.0f || box_blocked({p.x + s.x, ny, p.z}, 0.4f))
        s.y = 0.0f;
    float nz = p.z + s.z;
    if (nz < 0.0f || nz > 512.0f || box_blocked({p.x + s.x, p.y + s.y, nz}, 0.4f))
        s.z = 0.0f;

    // An attached living player replaces the flown position. If that player is dead, the camera
    // flies on freely from where it last was.
    if (g_camera->follow_attached) {
        follow_revalidate();
        if (g_players->players[g_camera->follow_player].alive) {
            place_at_followed_eye();
            return;
        }
    }
    g_camera->position += g_camera->free_step;
    g_camera->velocity = g_camera->free_step;
}

void update_third_person(float dt) {
    follow_revalidate();
    glm::vec3 t = third_person_target();
    glm::vec3 d = camera_direction(g_camera->yaw, g_camera->pitch);
    bool hit_behind = false, free_in_front = false;
    float back = 0.0f, front = 0.0f;
    // Probes up to 4.95 units both ways from the target in steps of 0.05: behind it for the first
    // obstacle, in front for the first free spot. The 0.1 taken off keeps the camera short of the
    // wall, so a hit at 1.0 gives 0.9.
    for (int k = 0; k < 100; k++) {
        float step = 0.05f * float(k);
        if (!hit_behind && box_blocked(t - d * step, 0.2f)) {
            hit_behind = true;
            back = std::max(step - 0.1f, 0.0f);
        }
        if (!free_in_front && !box_blocked(t + d * step, 0.2f)) {
            free_in_front = true;
            front = std::max(step - 0.1f, 0.0f);
        }
    }
    // A negative distance puts the camera in front of the target. That happens when there is no
    // room behind: with the first free spot ahead at 0.5, wanted is -0.4.
    float wanted;
    if (!hit_behind)
        wanted = 5.0f;
    else if (back > 0.0f)
        wanted = back;
    else
        wanted = free_in_front ? -front : -5.0f;
    // Moving out is eased at 8 units per second, so 0 to 5 takes about 0.6 s. Moving in is
    // immediate, because easing would leave the camera inside the wall for some frames.
    if (g_camera->follow_distance <= wanted)
        g_camera->follow_distance = std::min(g_camera->follow_distance + 8.0f * dt, wanted);
    else
        g_camera->follow_distance = wanted;
    g_camera->position = t - d * g_camera->follow_distance;
    g_camera->velocity = vec(g_players->players[g_camera->follow_player].velocity);
    // Overrides the orbit position, but the distance above has still been kept up to date.
    if (attached_living())
        camera_player_eye(g_camera->follow_player, g_camera->position);
}

void update_death(float dt) {
    glm::vec3& v = g_camera->death_velocity;
    glm::vec3 p = g_camera->position;
    // The position this frame would reach with gravity already applied; the free branch below
    // repeats the same sum on the real state.
    glm::vec3 next(p.x + v.x * dt, p.y + (v.y - 32.0f * dt) * dt, p.z + v.z * dt);
    if (!box_blocked(next, 0.4f)) {
        v.y -= 32.0f * dt;
        g_camera->position += v * dt;
    } else {
        // A bounce: the camera stays put for this frame, loses half its speed and reverses
        // vertically, so (4, -8, 0) becomes (2, 4, 0). Once the speed drops below 0.05 the view
        // changes to third person.
        v = glm::vec3(0.5f * v.x, -0.5f * v.y, 0.5f * v.z);
        if (glm::length(v) < 0.05f)
            g_camera->mode = CAMERA_THIRD_PERSON;
    }
    g_camera->velocity = v;
}

glm::vec3 normalized_or(const float v[3], const glm::vec3& fallback) {
    glm::vec3 o = vec(v);
    float len = glm::length(o);
    // Orientations come from the wire: a zero or broken one would make the
    // look-at matrix NaN, so such frames keep looking along the camera's own axis.
    if (!(len > 1e-6f) || !std::isfinite(len))
        return fallback;
    return o / len;
}

}  // namespace

void camera_reset() {
    g_camera->position = glm::vec3(256.0f, 60.0f, 256.0f);
    g_camera->yaw = 2.04f;
    g_camera->pitch = 1.79f;
    g_camera->mode = CAMERA_FREE;
    g_camera->velocity = glm::vec3(0.0f);
    g_camera->free_step = glm::vec3(0.0f);
    g_camera->follow_player = 0;
    g_camera->follow_attached = false;
    g_camera->follow_distance = 0.0f;
    g_camera->death_velocity = glm::vec3(0.0f);
}

// The result has unit length. Yaw 0 at pitch pi/2 looks along +z, and raising yaw from there turns
// towards +x.
glm::vec3 camera_direction(float yaw, float pitch) {
    return glm::vec3(std::sin(yaw) * std::sin(pitch), std::cos(pitch), std::cos(yaw) * std::sin(pitch));
}

void camera_player_eye(int id, glm::vec3& eye) { eye = player_eye(g_players->players[id]); }

sim_world camera_sim_world() {
    // Passes the map and its lock by address and takes no lock here. The last member reflects the
    // mode at the moment of the call.
    return {{&map_store, &map_lock}, g_players->players, g_players->local_id, g_camera->mode == CAMERA_FIRST_PERSON};
}

ray_cast_result camera_block_target(const sim_map& map) {
    return ray_cast_blocks(map, 0, g_camera->position, camera_direction(g_camera->yaw, g_camera->pitch));
}

void camera_hitscan_from_player(const sim_world& w, hitscan_result& out, int id, float range, float now) {
    // An id out of range is reported as a miss, with the largest distance and player -1, before it
    // can index the table.
    if (id < 0 || id >= PLAYERS_MAX) {
        out = hitscan_result{};
        out.distance = FLT_MAX;
        out.player_id = -1;
        return;
    }
    glm::vec3 eye;
    camera_player_eye(id, eye);
    // The eye is read from the attached table but the orientation from w, so w has to describe the
    // same players.
    const glm::vec3 dir = id == w.local ? camera_direction(g_camera->yaw, g_camera->pitch) : vec(w.players[id].orientation);
    hitscan_at(w, out, id, eye, dir, range, now);
}

// A local spectator may follow anyone playing; a local player only members of the same team, which
// includes that player.
bool camera_follow_eligible(int id) {
    const Player& p = g_players->players[id & 0xFF];
    if (!p.connected)
        return false;
    if (g_players->players[g_players->local_id].team == TEAM_SPECTATOR)
        return p.team != TEAM_SPECTATOR;
    return p.team == g_players->players[g_players->local_id].team;
}

void camera_update(float dt) {
    switch (g_camera->mode) {
    case CAMERA_OVERVIEW:
        g_camera->position = glm::vec3(256.0f, 79.0f, 256.0f);
        g_camera->velocity = glm::vec3(0.0f);
        break;
    case CAMERA_FIRST_PERSON: {
        // The local player's input step (play_local_input) has run: its eye is the view.
        camera_player_eye(g_players->local_id, g_camera->position);
        g_camera->velocity = vec(g_players->players[g_players->local_id].velocity);
        break;
    }
    case CAMERA_FREE:
        update_free(dt);
        break;
    case CAMERA_THIRD_PERSON:
        update_third_person(dt);
        break;
    case CAMERA_DEATH:
        update_death(dt);
        break;
    default:
        break;
    }
}

void camera_view() {
    matrix_identity(matrix_view);
    glm::vec3 eye = g_camera->position;
    glm::vec3 look = camera_direction(g_camera->yaw, g_camera->pitch);
    glm::vec3 target = eye + look;
    switch (g_camera->mode) {
    // Looking straight down is parallel to the up vector passed to the look-at call below, which
    // would leave it no sideways axis; a quarter turn about x is used instead.
    case CAMERA_OVERVIEW:
        matrix_rotate(matrix_view, 1.5707964f, 1.0f, 0.0f, 0.0f);
        matrix_translate(matrix_view, -eye.x, -eye.y, -eye.z);
        return;
    case CAMERA_FREE:
    case CAMERA_THIRD_PERSON:
        if (attached_living()) {
            target = eye + normalized_or(g_players->players[g_camera->follow_player].orientation_smooth, look);
        } else if (g_camera->mode == CAMERA_THIRD_PERSON) {
            // Worked out again from the current yaw and pitch, so turns made since the update
            // show. With a negative distance the eye is in front and looks back at the target.
            glm::vec3 t = third_person_target();
            eye = t - look * g_camera->follow_distance;
            target = t;
            if (glm::length(target - eye) < 1e-4f)
                target = eye + look;  // distance 0: look along the view direction
        }
        break;
    case CAMERA_DEATH:
        // The mouse does not steer this view: it looks along the local player's orientation and
        // uses yaw and pitch only as the fallback.
        target = eye + normalized_or(g_players->players[g_players->local_id].orientation, look);
        break;
    default:
        break;
    }
    matrix_lookat(matrix_view, eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
}

float camera_fov() {
    // The player whose eyes are shown, or -1 for none. Only that player's scope narrows the view,
    // so merely orbiting someone who aims keeps the configured angle.
    int viewed = -1;
    if (g_camera->mode == CAMERA_FIRST_PERSON)
        viewed = g_players->local_id;
    else if ((g_camera->mode == CAMERA_FREE || g_camera->mode == CAMERA_THIRD_PERSON) && g_camera->follow_attached)
        viewed = g_camera->follow_player;
    if (viewed >= 0 && scoped(viewed))
        return CAMERA_SCOPED_FOV;
    return settings.camera_fov * std::numbers::pi_v<float> / 180.0f;
}

void camera_projection() {
    // A height of 0 would divide by zero, so it falls back to a square picture.
    float aspect = settings.yres > 0 ? float(settings.xres) / float(settings.yres) : 1.0f;
    matrix_perspective(matrix_projection, camera_fov(), aspect, CAMERA_NEAR, settings.render_distance + 64.0f);
    matrix_upload_projection();
    // OpenGL transforms a light position by the modelview matrix current at the call, so the
    // identity model has to be uploaded before the light is set, and camera_view has to have run.
    matrix_identity(matrix_model);
    matrix_upload();
    // With the view current, a directional light position is fixed in world space.
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
}

void camera_mouse_look(double x, double y) {
    // The in-game overlay releases the cursor for its menus: then only the
    // position is remembered, so the view does not jump when it is captured again.
    camera_mouse_turn(x, y, !window_cursor_captured(), window_cursor_changes());
}

void camera_mouse_turn(double x, double y, bool cursor_released, int cursor_changes) {
    float dx = float(x - g_last_mouse_x);
    float dy = float(y - g_last_mouse_y);
    g_last_mouse_x = x;
    g_last_mouse_y = y;
    // A capture moves the reported cursor (to where the window system keeps
    // its hidden one): measured from a position before it, the first motion
    // would throw the view tens of degrees.
    const bool fresh = cursor_changes != g_mouse_cursor_changes;
    // Stored even while the cursor is released, so each change of cursor mode discards exactly one
    // motion.
    g_mouse_cursor_changes = cursor_changes;
    if (cursor_released || fresh)
        return;
    float factor = 1.0f;
    const Player& local = g_players->players[g_players->local_id];
    if (g_camera->mode == CAMERA_FIRST_PERSON && local.held_tool == TOOL_GUN && (local.weapon_input & WEAPON_INPUT_SECONDARY))
        factor = 0.5f;
    if (settings.inverty)
        dy = -dy;
    // Radians per unit of cursor motion: at sensitivity 5 this is 0.002, so 100 units turn 0.2
    // radians, or 0.1 while aiming in first person.
    float k = settings.mouse_sensitivity / 5.0f * 0.002f * factor;
    g_camera->yaw -= dx * k;
    // The limits stop just short of straight up and straight down, where the look direction would
    // line up with the up vector of camera_view.
    g_camera->pitch = std::clamp(g_camera->pitch + dy * k, 0.005f, 3.14f);
    // A single correction is enough as long as one motion turns less than a full circle: 0.1 - 0.2
    // gives -0.1, which becomes 6.183.
    if (g_camera->yaw > CAMERA_YAW_WRAP)
        g_camera->yaw -= CAMERA_YAW_WRAP;
    if (g_camera->yaw < 0.0f)
        g_camera->yaw += CAMERA_YAW_WRAP;
}

void camera_follow_cycle(int step) {
    int id = g_camera->follow_player;
    for (int tries = 0; tries < 512; tries++) {
        // Adding PLAYERS_MAX - 1 steps back by one without going negative, so id 0 wraps to the
        // last slot. The current player is passed over first and met again only after a full
        // round.
        id = (id + (step >= 0 ? 1 : PLAYERS_MAX - 1)) % PLAYERS_MAX;
        if (camera_follow_eligible(id))
            break;
    }
    g_camera->follow_player = id;
    if (g_camera->mode == CAMERA_FREE)
        g_camera->follow_attached = true;
    // Starting from 0 makes the third-person view pull out from the new player instead of keeping
    // the old distance.
    g_camera->follow_distance = 0.0f;
}

void camera_follow_nearest() {
    int best = -1;
    float best_d2 = 0.0f;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        if (id == g_camera->follow_player || !camera_follow_eligible(id) || !g_players->players[id].alive)
            continue;
        glm::vec3 d = vec(g_players->players[id].pos) - g_camera->position;
        float d2 = glm::dot(d, d);
        // Squared distances order the same as real ones without a root. The strict comparison
        // keeps the lower id on a tie.
        if (best < 0 || d2 < best_d2) {
            best = id;
            best_d2 = d2;
        }
    }
    // With no other living candidate the current player stays. Unlike camera_follow_cycle, this
    // never attaches the view.
    if (best >= 0) {
        g_camera->follow_player = best;
        g_camera->follow_distance = 0.0f;
    }
}

// Only the address is kept, so the table must outlive every later camera call; the same holds for
// the state below.
void camera_attach(player_table& players) { g_players = &players; }

void camera_attach_state(camera_state& camera) { g_camera = &camera; }
