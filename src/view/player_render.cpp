/*
 * Turns player state into placed KV6 models, draws them, and finds the player part under the
 * crosshair. player_build issues no draw calls itself: it fills a list of models with their
 * frames, which player_render then draws. player_render_all drives a frame, clearing the aim and
 * then taking the players in id order through the hooks, culling, drawing, aim test and name tag.
 * Players, camera and match are reached through pointers dereferenced without a null check, so the
 * three attach functions must run first.
 */
#include "view/player_render.h"
#include "view/light.h"

#include "view/camera.h"
#include "core/config.h"
#include "view/font.h"
#include "sim/hitscan.h"
#include "core/matrix.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "sim/weapon.h"

#include <GL/glew.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {
player_table* g_players = nullptr;  // the client's players, handed over by player_render_attach
const gamestate_match* g_match = nullptr;  // the match, handed over by player_render_attach_match
const camera_state* g_camera = nullptr;  // the camera, handed over by player_render_attach_camera
player_aim g_aim = {PLAYER_AIM_NONE, FLT_MAX, -1};  // the nearest part under the crosshair
}  // namespace

namespace {

constexpr float PI = 3.14159265f;
constexpr float DEG = PI / 180.0f;

glm::vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }
float fract(float x) { return x - std::floor(x); }
// Triangle wave over one period, u in 0..1: -1 at 0, 0 at 0.25, 1 at 0.5 and back to -1 at 1.
float triangle(float u) { return u < 0.5f ? 4.0f * u - 1.0f : 3.0f - 4.0f * u; }
// Block coordinate of a position that may come from the wire: converting a
// NaN or out-of-range float to int is undefined.
int cell_of(float v) { return std::isfinite(v) ? static_cast<int>(std::floor(std::clamp(v, -1.0e6f, 1.0e6f))) : 0; }
bool crouched(const Player& p) { return (p.input_keys & INPUT_CROUCH) != 0; }
bool sprinting(const Player& p) { return (p.input_keys & INPUT_SPRINT) != 0; }

// The local player's own record is drawn with its own model; through its own
// eyes in first person. Scratch figures are never the local player.
player_seen seen_of(const Player& p) {
    // Compares addresses, not ids, so a copy of the local player's record counts as OTHER.
    if (&p != &g_players->players[g_players->local_id])
        return player_seen::OTHER;
    return g_camera->mode == CAMERA_FIRST_PERSON ? player_seen::OWN_EYES : player_seen::OWN_BODY;
}
bool own_view(const Player& p) { return seen_of(p) == player_seen::OWN_EYES; }

void add(std::vector<player_draw>& out, int model, const glm::mat4& frame, int team) {
    out.push_back(player_draw{model, frame, team, false, {1.0f, 1.0f, 1.0f}});
}

// The angles are in degrees; the x turn is applied before the y turn, and swapping them gives a
// different pose.
void rotate_spade(glm::mat4& m, const spade_angles& a) {
    matrix_rotate(m, a.first * DEG, 1.0f, 0.0f, 0.0f);
    matrix_rotate(m, a.second * DEG, 0.0f, 1.0f, 0.0f);
}

void build_dead(const Player& p, int id, const glm::mat4& start, float now, std::vector<player_draw>& out) {
    if (id == g_players->local_id && g_camera->mode == CAMERA_DEATH)
        return;  // the death view looks out of this body
    const glm::vec3 o = glm::normalize(vec(p.orientation_smooth));
    glm::mat4 m = start;
    matrix_translate(m, p.pos[0], p.pos[1] + 0.25f, p.pos[2]);
    // The height of the view direction is dropped, so the body follows the heading but not the
    // pitch.
    player_point(m, glm::vec3(o.x, 0.0f, o.z));
    matrix_rotate(m, PI / 2, 0.0f, 1.0f, 0.0f);
    // sin - 1 runs from -2 to 0, so the bob moves the body between 0.2 below its place and its
    // place, never above it.
    if (p.velocity[1] < 0.05f && p.pos[1] < 1.5f)  // floating in the bottom layer: the body bobs
        matrix_translate(m, 0.0f, (std::sin(1.5f * now) - 1.0f) * 0.1f, 0.0f);
    add(out, KV6_PLAYERDEAD, m, p.team);
}

void build_intel(const Player& p, int id, const glm::mat4& start, glm::vec3 base, glm::vec3 h,
                 std::vector<player_draw>& out) {
    // The ctf part of the state is read only after the mode is known to be CTF.
    if (g_match->state.mode != GAMESTATE_MODE_CTF)
        return;
    const model& torso = kv6_get(crouched(p) ? KV6_PLAYERTORSOC : KV6_PLAYERTORSO);
    const model& intel = kv6_get(KV6_INTEL);
    const float s = torso.scale;
    const float k = crouched(p) ? 0.125f : 0.25f;
    for (int team = 0; team < 2; team++) {
        // Bit `team` of the flags must be set before the carrier counts: team 1 tests the value 2.
        // Both intels are checked, so one player can show two.
        if (!(g_match->state.ctf.intel_flags & (1 << team)) || g_match->state.ctf.intel[team].carrier != id)
            continue;
        glm::mat4 m = start;
        matrix_translate(m, base.x, base.y, base.z);
        player_point(m, glm::vec3(-h.z, 0.0f, h.x));  // carried on the back, turned sideways
        // Half the width difference centres the intel on the torso: widths of 10 and 6 voxels give
        // a shift of 2 voxels times the torso scale. The height term takes a quarter of the
        // intel's height, or an eighth when crouched.
        matrix_translate(m, (torso.size_x - intel.size_x) * 0.5f * s,
                         -((torso.pivot_z - torso.size_z * 0.5f) + intel.size_z * k) * s,
                         (torso.pivot_y + intel.pivot_y) * s);
        // Brings an intel voxel to the size of a torso voxel, since the offsets above are in torso
        // units; the test avoids a division by zero.
        if (intel.scale != 0.0f)
            matrix_scale(m, torso.scale / intel.scale);
        if (crouched(p))
            matrix_rotate(m, -45.0f * DEG, 1.0f, 0.0f, 0.0f);
        // The team is the intel's index, not the carrier's team, so the black voxels show whose
        // intel it is.
        add(out, KV6_INTEL, m, team);
    }
}

}  // namespace

bool player_viewed_first_person(const Player& p, int id) {
    if (own_view(p))
        return true;
    // A player the camera is attached to also counts as seen through its own eyes, though seen_of
    // still reports OTHER for it.
    return g_camera->follow_attached && id == g_camera->follow_player &&
           (g_camera->mode == CAMERA_FREE || g_camera->mode == CAMERA_THIRD_PERSON);
}

int player_tool_model(const Player& p) {
    switch (p.held_tool) {
    case TOOL_SPADE:
        return KV6_SPADE;
    case TOOL_BLOCK:
        return KV6_BLOCK;
    case TOOL_GRENADE:
        return KV6_GRENADE;
    case TOOL_GUN:
        return player_gun_model(p.weapon);
    default:
        return -1;
    }
}

int player_gun_model(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE:
        return KV6_SEMI;
    case WEAPON_SMG:
        return KV6_SMG;
    case WEAPON_SHOTGUN:
        return KV6_SHOTGUN;
    default:
        return -1;  // an unknown weapon has no model
    }
}

// Offset of the arms and tool in first person. The tool movements apply only to the local player's
// own view and only once the tool is raised; the walking bob at the end applies to followed
// players too.
glm::vec3 player_view_offset(const Player& p, float now) {
    glm::vec3 off(0.0f);
    if (own_view(p) && now - p.tool_use_time >= WEAPON_RAISE_SECONDS) {
        // The weapon is checked against WEAPON_COUNT before it is used to look up the stats.
        if (p.held_tool == TOOL_GUN && p.weapon < WEAPON_COUNT) {
            const weapon_stats& g = weapon_stats_of(p.weapon);
            const float since = now - g_players->local.gun.last_shot;
            // The offset is -kick at the moment of the shot, half that at delay / 2, and 0 at the
            // end of the delay. With an empty clip there is no kick.
            if (since < g.delay && g_players->local.gun.clip > 0)
                off.z = g.kick * (since - g.delay) / g.delay;
        } else if (p.held_tool == TOOL_SPADE && p.spade_hit[1] == 2) {
            const float t = now - p.spade_time;
            // The spade goes out and back in 0.6 seconds: 0 at 0.4, 0.4 at 0.55, the full 0.8 at
            // 0.7, and 0 again at 1.0.
            if (t > 0.4f && t <= 0.7f)
                off.z = (t - 0.4f) / 0.3f * 0.8f;
            else if (t > 0.7f && t <= 1.0f)
                off.z = (0.3f - (t - 0.7f)) / 0.3f * 0.8f;
        } else if (p.held_tool == TOOL_GRENADE && (p.weapon_input & WEAPON_INPUT_PRIMARY)) {
            // Grows for as long as the primary input is held, with no cap here: after 0.5 seconds
            // y is 0.65 and x is -0.65.
            off.y = (now - p.primary_time) * 1.3f;
            off.x = -off.y;
        }
    }
    // Horizontal speed only, so falling or jumping adds no bob. The wave repeats every second and
    // swings by 0.4 times the speed: a speed of 0.25 gives 0.1 each way.
    const float speed = std::hypot(p.velocity[0], p.velocity[2]);
    off.z += triangle(fract(now)) * 0.1f * speed * 4.0f;
    return off;
}

// Appends to out without clearing it. A dead player gets at most the body model and keeps its old
// casing position and direction.
void player_build(Player& p, int id, const glm::mat4& start, float now, std::vector<player_draw>& out) {
    if (!p.alive) {
        build_dead(p, id, start, now, out);
        return;
    }
    const bool crouch = crouched(p);
    const player_seen seen = seen_of(p);
    const bool own_eyes = seen == player_seen::OWN_EYES;
    const bool first_person = player_viewed_first_person(p, id);
    const model& torso = kv6_get(crouch ? KV6_PLAYERTORSOC : KV6_PLAYERTORSO);
    const model& leg = kv6_get(crouch ? KV6_PLAYERLEGC : KV6_PLAYERLEG);
    const model& head = kv6_get(KV6_PLAYERHEAD);
    const player_dims dims{static_cast<float>(torso.size_x), static_cast<float>(torso.size_z),
                           static_cast<float>(leg.size_x), head.scale, head.pivot_z};
    player_frames f;
    player_part_frames(p, seen, dims, start, now, f);
    const glm::vec3 o = glm::normalize(vec(p.orientation_smooth));
    const glm::vec3 h(o.x, 0.0f, o.z);

    // Tests own_eyes, not first_person: a followed player still gets its head, torso and legs.
    if (!own_eyes) {
        add(out, KV6_PLAYERHEAD, f.head, p.team);
        add(out, crouch ? KV6_PLAYERTORSOC : KV6_PLAYERTORSO, f.torso, p.team);
        build_intel(p, id, start, f.base, h, out);
        add(out, crouch ? KV6_PLAYERLEGC : KV6_PLAYERLEG, f.leg1, p.team);
        add(out, crouch ? KV6_PLAYERLEGC : KV6_PLAYERLEG, f.leg2, p.team);
    }

    glm::mat4 arms = f.arms;
    const float since_use = now - p.tool_use_time;
    // The frame is rebuilt from the base with the full view direction, so the arms follow the
    // pitch as well as the heading.
    if (first_person) {
        arms = start;
        matrix_translate(arms, f.base.x, f.base.y, f.base.z);
        player_point(arms, o);
        matrix_rotate(arms, PI / 2, 0.0f, 1.0f, 0.0f);
        matrix_translate(arms, 0.0f, -0.2f, -0.2f);
        const glm::vec3 off = player_view_offset(p, now);
        matrix_translate(arms, off.x, off.y, off.z);
        if (sprinting(p) && !crouch)
            matrix_rotate(arms, 45.0f * DEG, 1.0f, 0.0f, 0.0f);
        // The tool comes up after a switch. A use time still ahead (the switch
        // sets it in the future) keeps the tool fully lowered, not further.
        if (since_use < WEAPON_RAISE_SECONDS)
            matrix_rotate(arms, (45.0f - std::max(since_use, 0.0f) * 90.0f) * DEG, 1.0f, 0.0f, 0.0f);
        // Only a followed player's arms swing with the spade; through the local player's own eyes
        // they stay still and the tool alone turns, further down.
        if (p.held_tool == TOOL_SPADE && g_camera->mode != CAMERA_FIRST_PERSON)
            rotate_spade(arms, spade_pose_at(p, seen, now));
    }
    if (!own_eyes || settings.show_player_arms)
        add(out, KV6_PLAYERARMS, arms, p.team);

    // Copied from the arms, so the tool inherits the offset and turns above, even when the arms
    // themselves are not drawn.
    glm::mat4 tool = arms;
    matrix_translate(tool, -0.34f, 0.0f, 1.0f);
    if (p.held_tool == TOOL_SPADE && first_person && since_use >= WEAPON_RAISE_SECONDS) {
        // Swing about the handle's end, not the model's pivot.
        const model& spade = kv6_get(KV6_SPADE);
        // pivot_z is the size minus the file's pivot, so this is the negated file pivot times
        // 0.05: a file pivot z of 20 gives -1.
        const float lift = (spade.pivot_z - spade.size_z) * 0.05f;
        matrix_translate(tool, 0.0f, lift, 0.0f);
        rotate_spade(tool, spade_pose_at(p, seen, now));
        // Undoes the shift made before the turn; without it the whole spade would sit displaced by
        // lift.
        matrix_translate(tool, 0.0f, -lift, 0.0f);
    }
    const int tool_model = player_tool_model(p);
    // While the secondary input is held in first person the gun is left out, but the arms stay.
    const bool scoped = first_person && (p.weapon_input & WEAPON_INPUT_SECONDARY);
    if (tool_model >= 0 && !(p.held_tool == TOOL_GUN && scoped)) {
        add(out, tool_model, tool, p.team);
        // The block is drawn in the player's own colour, bytes 0..255 scaled to 0..1; out.back()
        // is the entry just added.
        if (tool_model == KV6_BLOCK) {
            player_draw& d = out.back();
            d.tinted = true;
            for (int k = 0; k < 3; k++)
                d.tint[k] = p.color[k] / 255.0f;
        }
    }

    // Two points one unit apart on the tool's x axis. Their difference a - b gives the casing
    // direction, towards the tool's -x, and it is updated even when the tool is not drawn.
    const glm::vec4 p1 = tool * glm::vec4(0.1f, 0.0f, -0.3f, 1.0f);
    const glm::vec4 p2 = tool * glm::vec4(1.1f, 0.0f, -0.3f, 1.0f);
    const glm::vec3 a = glm::vec3(p1) / p1.w, b = glm::vec3(p2) / p2.w;
    for (int k = 0; k < 3; k++) {
        p.casing_pos[k] = a[k];
        p.casing_dir[k] = a[k] - b[k];
    }
}

bool player_visible(const Player& p) {
    if (frustum_box_test(p.pos[0], p.pos[1], p.pos[2], 1.0f, 2.0f) == 0)
        return false;
    // Distance ignores height, so a player far above or below is not culled by it.
    const float d = std::hypot(p.pos[0] - g_camera->position.x, p.pos[2] - g_camera->position.z);
    return d <= settings.render_distance + PLAYER_RENDER_CULL_SLACK;
}

const player_aim& player_aim_target() { return g_aim; }

// FLT_MAX lets the first hit of the frame win, whatever its distance.
void player_aim_clear() { g_aim = {PLAYER_AIM_NONE, FLT_MAX, -1}; }

void player_aim_test(const Player& p, int id, float now) {
    const glm::vec3 dir = camera_direction(g_camera->yaw, g_camera->pitch);
    const player_seen seen = seen_of(p);
    // Leaves early when the ray is not near the player, before the full hit test.
    if (!player_ray_near(p, seen, g_camera->position, dir))
        return;
    player_hit h;
    player_hit_test_at(p, seen, g_camera->position, dir, now, h);
    uint8_t part;
    float distance;
    // Keeps the nearest hit over all calls since the last clear; on an equal distance the player
    // tested first stays.
    if (player_hit_nearest(h, &part, &distance) && distance < g_aim.distance)
        g_aim = {part, distance, id};
}

// ---- drawing -----------------------------------------------------------------------------------

void player_render(Player& p, int id, float now) {
    // Being static, the list keeps its capacity between calls, but it also makes this function
    // unfit for two threads at once.
    static std::vector<player_draw> draws;  // reused every frame
    draws.clear();
    light_sun_at(cell_of(p.pos[0]), cell_of(p.pos[1]), cell_of(p.pos[2]));
    player_build(p, id, matrix_model, now, draws);
    for (const player_draw& d : draws) {
        // A tint stays with the shared model until changed, so it is set right before the draw
        // that needs it.
        if (d.tinted)
            kv6_tint(d.model, d.tint[0], d.tint[1], d.tint[2]);
        matrix_push(matrix_model);
        // The frame was built starting from matrix_model and already contains it, so it replaces
        // the matrix instead of being multiplied in.
        matrix_model = d.frame;
        kv6_draw(d.model, d.team);
        matrix_pop(matrix_model);
    }
    matrix_upload();
}

void player_render_name_tag(const Player& p) {
    if (g_camera->mode != CAMERA_FREE || g_camera->follow_attached || p.team == TEAM_SPECTATOR)
        return;
    const float eye = (p.input_keys & INPUT_CROUCH) ? 1.05f : 1.1f;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.pos[0], p.display_pos[1] + eye + 1.25f, p.pos[2]);
    // The conversions to degrees and back nearly cancel: the turn is about yaw + pi, and the next
    // one about pi / 2 - pitch, which makes the tag face the camera.
    matrix_rotate(matrix_model, ((g_camera->yaw / 3.1415f) * 180.0f + 180.0f) / 180.0f * 3.1415927f, 0.0f, 1.0f, 0.0f);
    matrix_rotate(matrix_model, ((-g_camera->pitch / 3.1415f) * 180.0f + 90.0f) / 180.0f * 3.1415927f, 1.0f, 0.0f, 0.0f);
    matrix_scale(matrix_model, PLAYER_RENDER_TAG_SCALE);
    matrix_upload();
    const uint32_t c = gamestate_team_color(p.team);
    // The colour is packed with red in the lowest byte.
    glColor3ub(static_cast<GLubyte>(c & 0xFF), static_cast<GLubyte>((c >> 8) & 0xFF),
               static_cast<GLubyte>((c >> 16) & 0xFF));
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Without the depth test the tag shows through whatever stands in front of it.
    glDisable(GL_DEPTH_TEST);
    const int type = font_selected();  // the HUD's choice survives the tags
    font_select(0);
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    const std::string_view name(p.name, strnlen(p.name, sizeof p.name));
    font_render(-font_length(PLAYER_RENDER_TAG_SIZE, name) / 2.0f, 0.0f, PLAYER_RENDER_TAG_SIZE, name);
    font_select(type);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
    matrix_pop(matrix_model);
    matrix_upload();
}

void player_render_all(float now, const player_render_hooks& hooks) {
    player_aim_clear();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = g_players->players[id];
        if (!p.connected || p.team == TEAM_SPECTATOR)
            continue;
        // Runs for the local player and for culled players as well; the matching after hook skips
        // the local player.
        hooks.before(p, id, now);
        if (id == g_players->local_id)
            continue;  // the first-person pass of the entity pass draws the local player
        if (player_visible(p)) {
            player_render(p, id, now);
            // Looking out of a player's eyes is not aiming at it.
            if (p.alive && !player_viewed_first_person(p, id))
                player_aim_test(p, id, now);
            player_render_name_tag(p);
        }
        hooks.after(p, id, now);  // drawn or culled: the shots still fly
    }
}

// Only the address is kept, so the table must outlive its use here; the same holds for the camera
// and the match.
void player_render_attach(player_table& players) { g_players = &players; }

void player_render_attach_camera(const camera_state& camera) { g_camera = &camera; }

void player_render_attach_match(const gamestate_match& match) { g_match = &match; }
