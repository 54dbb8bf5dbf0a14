/*
 * Finds what a shot strikes by testing one ray against the voxel grid and against boxes posed on
 * the players. hitscan_at drives it: the grid walk comes first and its block, if within range,
 * sets the distance to beat, then players that pass the cheap filters get their part frames built
 * and are kept when strictly nearer. Part frames come from the player's smoothed view, stride and
 * spade timers, and a ray is carried into each frame, where the box is axis-aligned. Rendering
 * height and map z run in opposite directions, so grid access goes through one conversion. Nothing
 * is kept between calls.
 */
#include "sim/hitscan.h"

#include "core/matrix.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr float PI = 3.14159265f;
constexpr float DEG = PI / 180.0f;
// Both swing times must equal the footstep intervals in player_physics.cpp, because
// player_footsteps restarts stride_time on those.
constexpr float SWING_SPRINT = 0.3846154f;  // seconds per leg swing
constexpr float SWING_WALK = 0.5f;

bool finite3(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
glm::vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }
float fract(float x) { return x - std::floor(x); }
// Rises from -1 at u = 0 to 1 at u = 0.5 and falls back to -1 at u = 1; u = 0.25 gives 0.
float triangle(float u) { return u < 0.5f ? 4.0f * u - 1.0f : 3.0f - 4.0f * u; }
bool crouched(const Player& p) { return (p.input_keys & INPUT_CROUCH) != 0; }
bool sprinting(const Player& p) { return (p.input_keys & INPUT_SPRINT) != 0; }

// One axis of a slab test. A ray parallel to the slab either lies inside it
// (no limit on this axis) or misses; dividing would give 0/0 at the boundary.
bool slab(float lo, float hi, float o, float d, float& entry, float& exit) {
    if (d == 0.0f)
        return o >= lo && o <= hi;
    float t1 = (lo - o) / d, t2 = (hi - o) / d;
    if (t1 > t2)
        std::swap(t1, t2);
    entry = std::max(entry, t1);
    exit = std::min(exit, t2);
    return true;
}

// Entry and exit parameters of the ray into [lo, hi]; false when it misses.
bool slab_box(glm::vec3 lo, glm::vec3 hi, glm::vec3 o, glm::vec3 d, float& entry) {
    // Starting at 0 rather than minus infinity makes a box behind the origin miss, since its exit
    // is negative, and gives an origin inside the box an entry of 0.
    entry = 0.0f;
    float exit = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; k++)
        if (!slab(lo[k], hi[k], o[k], d[k], entry, exit))
            return false;
    // Strict, so a ray that only touches an edge or corner, where entry equals exit, misses.
    return entry < exit;
}

// Height counts up from the bottom layer while map z counts down from the top, so height 0 is z =
// MAP_DEPTH - 1. The caller must keep height within 0 to MAP_DEPTH - 1.
bool cell_solid(sim_map map, int x, int y, int height) { return sim_solid(map, x, y, MAP_DEPTH - 1 - height); }

}  // namespace

// ---- part frames -----------------------------------------------------------------------------

void player_point(glm::mat4& m, glm::vec3 d) {
    d = glm::normalize(d);
    // Yaw comes first and pitch then turns about the already yawed z axis; swapped, the pitch
    // would tilt sideways for most headings. For d = (0, 0, 1) the yaw is -90 degrees, which
    // carries +x onto +z.
    matrix_rotate(m, -std::atan2(d.z, d.x), 0.0f, 1.0f, 0.0f);
    if (d.y != 0.0f)
        matrix_rotate(m, std::asin(std::clamp(d.y, -1.0f, 1.0f)), 0.0f, 0.0f, 1.0f);
}

float player_body_offset(const Player& p, player_seen seen) {
    // [own model][crouched]: a lookup, since the hit-scan asks for every player in range.
    static constexpr float OFFSET[2][2] = {{0.85f, 0.79999995f}, {1.1f, 1.05f}};
    // The crouched values differ by only 0.05 because player_posture already lowers display_pos by
    // 0.9 when a player on the ground crouches.
    return OFFSET[seen != player_seen::OTHER][crouched(p)];
}

glm::vec3 player_eye(const Player& p) { return vec(p.display_pos) + glm::vec3(0.0f, crouched(p) ? 1.05f : 1.1f, 0.0f); }

float player_swing(const Player& p, float now) {
    const float interval = sprinting(p) ? SWING_SPRINT : SWING_WALK;
    // Runs from -1 at stride_time to 1 one interval later: walking, 0.125 s in, it is 2 * 0.125 /
    // 0.5 - 1 = -0.5. player_footsteps flips stride_phase as it restarts the clock, so the sign
    // change lets the next swing begin where the last one ended.
    const float s = 2.0f * (now - p.stride_time) / interval - 1.0f;
    return p.stride_phase == 0 ? -s : s;
}

player_dims player_box_dims(const Player& p) {
    const hitscan_box& torso = crouched(p) ? HITSCAN_TORSO_CROUCHED : HITSCAN_TORSO;
    const hitscan_box& leg = crouched(p) ? HITSCAN_LEG_CROUCHED : HITSCAN_LEG;
    return {torso.sx, torso.sz, leg.sx, HITSCAN_BOX_SCALE, HITSCAN_HEAD.pz};
}

spade_angles spade_pose_at(const Player& p, player_seen seen, float now) {
    spade_angles out{0.0f, 0.0f};
    const float a = now - p.spade_time;
    const uint8_t kind = p.spade_hit[1];
    if ((kind == 1 && a > 0.2f) || (kind == 2 && a > 1.0f))
        return out;
    if (seen != player_seen::OWN_EYES) {
        float c;
        if (p.weapon_input & WEAPON_INPUT_PRIMARY)
            c = 2.5f;
        else if (p.weapon_input & WEAPON_INPUT_SECONDARY)
            c = 0.5f;
        else
            return out;
        // Seen from outside, the arm follows a triangle wave between 0 and 60 degrees. With
        // primary held and a = 0.1, u is 0.25, the wave is 0 and the angle 30.
        const float u = fract(a * c);
        out.first = (triangle(u) + 1.0f) * 0.5f * 60.0f;
        return out;
    }
    if (kind == 1) {
        // Starts at 90 degrees and falls linearly towards 0 over 0.2 s; a = 0.1 gives 45.
        out.first = (1.0f - fract(5.0f * a)) * 90.0f;
    } else if (kind == 2) {
        if (a <= 0.4f) {
            // Wind-up over 0.4 s: at a = 0.2 the arms are at 30 degrees about x and -11.25 about
            // y, heading for the 60 and -22.5 held by the next branch.
            out.first = 60.0f - (1.0f - fract(2.5f * a)) * 60.0f;
            out.second = -a / 0.4f * 22.5f;
        } else if (a <= 0.7f) {
            out.first = 60.0f;
            out.second = -22.5f;
        } else {
            out.first = (1.0f - fract((a - 0.7f) / 0.3f)) * 60.0f;
            out.second = (a - 0.7f) / 0.4f * 22.5f - 22.5f;
        }
    }
    return out;
}

void player_part_frames(const Player& p, player_seen seen, const player_dims& dims, const glm::mat4& start, float now,
                        player_frames& out) {
    const glm::vec3 raw = vec(p.orientation_smooth);
    const float length = glm::length(raw);
    const glm::vec3 o = raw / length;
    // Torso and legs use this flattened direction, so they turn with the view but do not tilt with
    // it; head and arms use the full direction o.
    const glm::vec3 h(o.x, 0.0f, o.z);
    const bool crouch = crouched(p);
    out.base = vec(p.display_pos) + glm::vec3(0.0f, player_body_offset(p, seen), 0.0f);
    out.swing = player_swing(p, now);
    const glm::vec3 B = out.base;

    glm::mat4 m = start;
    matrix_translate(m, B.x, B.y, B.z);
    // The smoothed view vector need not have length 1 and the head is scaled by that length about
    // its pivot. This lift keeps the underside of a level head in place: length 1.2 with the box
    // sizes raises it by (0.12 - 0.1) * 0.5 = 0.01. It must precede the scale, or it would be
    // scaled too.
    matrix_translate(m, 0.0f, (length * dims.head_scale - dims.head_scale) * dims.head_pivot_up, 0.0f);
    matrix_scale(m, length);
    player_point(m, o);
    // After this quarter turn the part's local z points along the view and x across it, so the
    // later rotations about x tip a part forward or back.
    matrix_rotate(m, PI / 2, 0.0f, 1.0f, 0.0f);
    out.head = m;

    m = start;
    matrix_translate(m, B.x, B.y, B.z);
    player_point(m, h);
    matrix_rotate(m, PI / 2, 0.0f, 1.0f, 0.0f);
    out.torso = m;

    // Walking split of the velocity along and across the view, for the swing.
    float f = 0.0f, g = 0.0f;
    const float hl = std::hypot(p.orientation[0], p.orientation[2]);
    if (hl > 0.0f) {
        const float hx = p.orientation[0] / hl, hz = p.orientation[2] / hl;
        const float vx = p.velocity[0], vz = p.velocity[2];
        // Moving straight ahead at velocity 0.25 gives f = 1, a swing of up to 45 degrees during a
        // stride; standing still gives 0 whatever the swing value. A view straight up or down has
        // no heading, so both factors stay 0.
        f = (vx * hx + vz * hz) * 4.0f;
        g = (vz * hx - vx * hz) * 4.0f;
    }
    // Half the width difference at 0.1 per voxel, which puts the hips at the torso's sides: (8 -
    // 3) * 0.05 = 0.25 for the hit boxes.
    const float hip_x = (dims.torso_sx - dims.leg_sx) * 0.05f;
    const float hip_y = crouch ? -dims.torso_sz * 0.1f * 0.6f : -dims.torso_sz * 0.1f;
    const float hip_z = crouch ? -dims.torso_sz * 0.1f * 0.75f : 0.0f;
    for (int leg = 0; leg < 2; leg++) {
        const float sign = leg == 0 ? 1.0f : -1.0f;
        // Legs hang from the finished torso frame, so out.torso must be set before this loop. The
        // opposite signs make the legs swing against each other.
        m = out.torso;
        matrix_translate(m, sign * hip_x, hip_y, hip_z);
        matrix_rotate(m, out.swing * sign * 45.0f * DEG * f, 1.0f, 0.0f, 0.0f);
        matrix_rotate(m, out.swing * sign * 45.0f * DEG * g, 0.0f, 0.0f, 1.0f);
        (leg == 0 ? out.leg1 : out.leg2) = m;
    }

    // Arms start again from the base instead of the torso, because they pitch with the view.
    m = start;
    matrix_translate(m, B.x, B.y, B.z);
    matrix_translate(m, 0.0f, crouch ? -0.1f : -0.2f, 0.0f);
    player_point(m, o);
    matrix_rotate(m, PI / 2, 0.0f, 1.0f, 0.0f);
    if (sprinting(p) && !crouch)
        matrix_rotate(m, 45.0f * DEG, 1.0f, 0.0f, 0.0f);
    if (p.held_tool == TOOL_SPADE) {
        const spade_angles a = spade_pose_at(p, seen, now);
        matrix_rotate(m, a.first * DEG, 1.0f, 0.0f, 0.0f);
        matrix_rotate(m, a.second * DEG, 0.0f, 1.0f, 0.0f);
    }
    out.arms = m;
    // Continues from the arms frame, so the second box inherits the sprint tilt and spade pose;
    // out.arms has to be stored before this turn.
    matrix_rotate(m, -45.0f * DEG, 1.0f, 0.0f, 0.0f);
    out.arms_second = m;
}

// ---- ray tests -------------------------------------------------------------------------------

bool box_ray_test(const glm::mat4& frame, const hitscan_box& box, glm::vec3 origin, glm::vec3 dir, float* distance) {
    // Moving the ray into the part's frame turns a rotated box into an axis-aligned one. The
    // origin takes w = 1 to be translated, the direction w = 0 so that it is only rotated and
    // scaled.
    const glm::mat4 inverse = glm::inverse(frame);
    const glm::vec3 o(inverse * glm::vec4(origin, 1.0f));
    const glm::vec3 d(inverse * glm::vec4(dir, 0.0f));
    const float s = HITSCAN_BOX_SCALE;
    // Box axes: x is x, height is the file's z, depth the file's y.
    const glm::vec3 lo(-box.px * s, -box.pz * s, -box.py * s);
    const glm::vec3 hi((box.sx - box.px) * s, (box.sz - box.pz) * s, (box.sy - box.py) * s);
    float entry;
    if (!slab_box(lo, hi, o, d, entry))  // NaN anywhere makes every comparison false: a miss
        return false;
    if (distance)
        *distance = glm::length(d) * entry;
    return true;
}

void player_hit_test_at(const Player& p, player_seen seen, glm::vec3 origin, glm::vec3 dir, float now, player_hit& out) {
    player_frames f;
    player_part_frames(p, seen, player_box_dims(p), glm::mat4(1.0f), now, f);
    const bool crouch = crouched(p);
    // box_ray_test leaves the distance untouched on a miss, so these defaults are what a missed
    // part reports.
    for (int i = 0; i < PLAYER_HIT_SLOTS; i++) {
        out.hit[i] = false;
        out.distance[i] = FLT_MAX;
    }
    out.hit[PLAYER_HIT_HEAD] = box_ray_test(f.head, HITSCAN_HEAD, origin, dir, &out.distance[PLAYER_HIT_HEAD]);
    out.hit[PLAYER_HIT_TORSO] = box_ray_test(f.torso, crouch ? HITSCAN_TORSO_CROUCHED : HITSCAN_TORSO, origin, dir,
                                             &out.distance[PLAYER_HIT_TORSO]);
    const hitscan_box& leg = crouch ? HITSCAN_LEG_CROUCHED : HITSCAN_LEG;
    out.hit[PLAYER_HIT_LEG1] = box_ray_test(f.leg1, leg, origin, dir, &out.distance[PLAYER_HIT_LEG1]);
    out.hit[PLAYER_HIT_LEG2] = box_ray_test(f.leg2, leg, origin, dir, &out.distance[PLAYER_HIT_LEG2]);
    // Two boxes share the arms slot, which reports the nearer of those struck.
    float first = FLT_MAX, second = FLT_MAX;
    const bool a = box_ray_test(f.arms, HITSCAN_ARMS, origin, dir, &first);
    const bool b = box_ray_test(f.arms_second, HITSCAN_ARMS_SECOND, origin, dir, &second);
    out.hit[PLAYER_HIT_ARMS] = a || b;
    out.distance[PLAYER_HIT_ARMS] = std::min(a ? first : FLT_MAX, b ? second : FLT_MAX);
}

bool player_ray_near(const Player& p, player_seen seen, glm::vec3 origin, glm::vec3 dir) {
    // The head frame is scaled by the orientation's length, so the reach grows with it.
    const glm::vec3 base = vec(p.display_pos) + glm::vec3(0.0f, player_body_offset(p, seen), 0.0f);
    // Must stay an upper bound: enlarging a box or moving a part outwards without raising
    // HITSCAN_REACH would drop genuine hits before the box test.
    const float reach = HITSCAN_REACH + glm::length(vec(p.orientation_smooth));
    const float dd = glm::dot(dir, dir);
    const glm::vec3 to = base - origin;
    // Parameter of the ray's closest approach to the base. Clamping at 0 measures players behind
    // the origin from the origin itself, and a zero direction takes 0 instead of dividing by zero.
    const float t = dd > 0.0f ? std::max(glm::dot(to, dir) / dd, 0.0f) : 0.0f;
    return !(glm::length(to - dir * t) > reach);  // NaN counts as near: the box test then misses
}

bool player_hit_nearest(const player_hit& h, uint8_t* part, float* distance) {
    // Order decides ties, since a later part must be strictly nearer: when the origin lies inside
    // both the arms and torso boxes, both distances are 0 and the arms win.
    static constexpr struct {
        int slot;
        uint8_t part;
    } ORDER[] = {{PLAYER_HIT_ARMS, HIT_ARMS},
                 {PLAYER_HIT_LEG1, HIT_LEGS},
                 {PLAYER_HIT_LEG2, HIT_LEGS},
                 {PLAYER_HIT_TORSO, HIT_TORSO},
                 {PLAYER_HIT_HEAD, HIT_HEAD}};
    bool any = false;
    float best = FLT_MAX;
    uint8_t chosen = 0;
    for (const auto& e : ORDER) {
        if (!h.hit[e.slot])
            continue;
        if (!any || h.distance[e.slot] < best) {
            best = h.distance[e.slot];
            chosen = e.part;
            any = true;
        }
    }
    if (any) {
        *part = chosen;
        *distance = best;
    }
    return any;
}

ray_cast_result ray_cast_blocks(sim_map map, int mode, glm::vec3 origin, glm::vec3 dir) {
    ray_cast_result r{};
    if (!finite3(origin) || !finite3(dir))
        return r;
    // Keeps the floor values below well within int, where converting an oversized double would be
    // undefined.
    for (int k = 0; k < 3; k++)
        if (std::fabs(origin[k]) > RAY_CAST_COORD_LIMIT)
            return r;
    // Doubles: a huge direction times the length stays finite and the boundary
    // parameters keep their precision over the whole segment.
    const double o[3] = {origin.x, origin.y, origin.z};
    const double seg[3] = {static_cast<double>(dir.x) * RAY_CAST_LENGTH, static_cast<double>(dir.y) * RAY_CAST_LENGTH,
                           static_cast<double>(dir.z) * RAY_CAST_LENGTH};
    int cell[3], step[3];
    double t_max[3], t_delta[3];
    for (int k = 0; k < 3; k++) {
        const double c = std::floor(o[k]);
        cell[k] = static_cast<int>(c);
        if (seg[k] > 0) {
            step[k] = 1;
            t_delta[k] = 1.0 / seg[k];
            // Parameters are fractions of the whole segment, 0 at the origin and 1 at its end.
            // With x = 10.25 and dir.x = 0.5 the segment is 64 long, the first boundary comes at
            // 0.75 / 64 and further ones every 1 / 64.
            t_max[k] = (c + 1.0 - o[k]) / seg[k];
        } else if (seg[k] < 0) {
            step[k] = -1;
            t_delta[k] = -1.0 / seg[k];
            t_max[k] = (o[k] - c) / -seg[k];
        } else {
            // Infinity keeps an axis without movement from being picked over a moving one; if no
            // axis moves, the walk ends after the starting cell.
            step[k] = 0;
            t_delta[k] = t_max[k] = std::numeric_limits<double>::infinity();
        }
    }
    // cell[] is (x, height, z); the result names z the map y.
    bool have_previous = false, previous_solid = false;
    hitscan_cell previous{};
    for (int i = 0; i < RAY_CAST_MAX_STEPS; i++) {
        // Leaving by a side or the bottom ends the walk, and so does starting there, even when the
        // ray points into the map.
        if (cell[0] < 0 || cell[0] >= MAP_WIDTH || cell[2] < 0 || cell[2] >= MAP_HEIGHT || cell[1] < 0)
            return r;
        if (cell[1] >= MAP_DEPTH && step[1] >= 0)
            return r;  // above the map and not coming down: only air remains
        const hitscan_cell here{cell[0], cell[2], cell[1]};
        // The height test must come first, as a ray descending from above the map would otherwise
        // ask for a negative z.
        const bool solid = cell[1] < MAP_DEPTH && cell_solid(map, here.x, here.y, here.height);
        if (solid) {
            if (mode == 1) {
                r.found = true;
                r.cell = here;
                r.previous = have_previous ? previous : here;
                return r;
            }
            // Outside mode 1 a solid cell counts only when entered from an empty one, so a walk
            // that starts inside a block goes on until it has come out and meets the next.
            if (have_previous && !previous_solid) {
                r.found = true;
                r.cell = previous;
                r.previous = previous;
                return r;
            }
        }
        previous = here;
        previous_solid = solid;
        have_previous = true;
        // The nearest boundary is crossed next. On a tie the lower index wins, so a ray through an
        // exact corner still passes through a face-adjacent cell.
        int axis = 0;
        if (t_max[1] < t_max[axis])
            axis = 1;
        if (t_max[2] < t_max[axis])
            axis = 2;
        if (!(t_max[axis] <= 1.0))
            return r;  // the end cell has been walked
        cell[axis] += step[axis];
        t_max[axis] += t_delta[axis];
    }
    return r;
}

bool ray_clear(sim_map map, glm::vec3 from, glm::vec3 to) {
    // The walk ends on the cell of origin + direction x its length: scaled so,
    // it stops at `to` and reports only blocks in between.
    const glm::vec3 dir = (to - from) / RAY_CAST_LENGTH;
    // The cells holding both end points are tested too, so a point inside a block is not clear. A
    // walk that cannot start, as when `from` is outside the map, finds nothing and reports clear.
    return !ray_cast_blocks(map, 1, from, dir).found;
}

void hitscan_at(const sim_world& w, hitscan_result& out, int shooter, glm::vec3 origin, glm::vec3 dir, float range,
                float now) {
    out = hitscan_result{};
    out.kind = HIT_NOTHING;
    out.distance = FLT_MAX;
    out.player_id = -1;
    if (!finite3(origin) || !finite3(dir))
        return;

    const ray_cast_result rc = ray_cast_blocks(w.map, 1, origin, dir);
    if (rc.found) {
        const glm::vec3 corner(static_cast<float>(rc.cell.x), static_cast<float>(rc.cell.height),
                               static_cast<float>(rc.cell.y));
        float entry;
        // Range is measured to the cell's lowest corner, not to the point struck; the slab test
        // then supplies the exact entry, in multiples of dir.
        if (glm::length(corner - origin) <= range && slab_box(corner, corner + glm::vec3(1.0f), origin, dir, entry)) {
            out.kind = HIT_BLOCK;
            out.distance = glm::length(dir) * entry;
            out.pos[0] = corner.x, out.pos[1] = corner.y, out.pos[2] = corner.z;
            out.previous = rc.previous;
        }
    }

    // Copies of the world's fields: `out` is written in the loop and could, for
    // all the compiler knows, be the world itself.
    const Player* const table = w.players.data();
    const int count = static_cast<int>(w.players.size());
    // sim_seen gets a world whose first two fields are default values, so it must not come to
    // depend on them here.
    const sim_world seen_by{{}, {}, w.local, w.own_view};
    for (int id = 0; id < count; id++) {
        const Player& p = table[id];
        if (!p.connected || !p.alive || id == shooter || p.team == TEAM_SPECTATOR)
            continue;
        // Height difference does not count towards the range. The negated form also skips a player
        // whose position is NaN.
        if (!(std::hypot(p.pos[0] - origin.x, p.pos[2] - origin.z) < range))
            continue;
        const player_seen seen = sim_seen(seen_by, id);
        if (!player_ray_near(p, seen, origin, dir))
            continue;
        player_hit h;
        player_hit_test_at(p, seen, origin, dir, now, h);
        uint8_t part;
        float distance;
        if (player_hit_nearest(h, &part, &distance) && distance < out.distance) {
            out.kind = HIT_PLAYER;
            out.distance = distance;
            // Reports where the player stands, not the point struck. out.previous may still hold a
            // farther block's cell, so it has meaning only for HIT_BLOCK.
            out.pos[0] = p.pos[0], out.pos[1] = p.pos[1], out.pos[2] = p.pos[2];
            out.player_id = id;
            out.part = part;
        }
    }
}
