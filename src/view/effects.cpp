/*
 * Simulates and draws short-lived effects: particles (cubes and ejected casings), tracers and
 * grenades. Each kind sits in its own locked list, where spawning appends a record under a cap, an
 * update steps the records and drops those whose step returns true, and drawing reads what is
 * left. Steps do not play sounds or spawn smoke themselves; they push events into an
 * effects_events, which is worked off once the walk has released its list. The init functions size
 * the lists and come first, and a camera must be attached before particles_draw. Ages are measured
 * against g_clock, so a record's birth time has to come from that same clock.
 */
#include "view/effects.h"
#include "view/light.h"

#include "view/camera.h"
#include "core/config.h"
#include "sim/hitscan.h"
#include "world/map.h"
#include "core/matrix.h"
#include "view/model.h"
#include "view/sound.h"
#include "view/tesselator.h"
#include "platform/window.h"

#include <GL/glew.h>

#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>


namespace {

locked_list<particle> particles;
locked_list<tracer> tracers;
locked_list<grenade> grenades;
float (*g_clock)() = window_time;

const camera_state* g_camera = nullptr;  // the camera, handed over by effects_attach_camera

constexpr int DEPTH = MAP_DEPTH;
constexpr float GRAVITY = 32.0f;          // blocks per second squared
constexpr float TICKS_PER_SECOND = 32.0f;  // velocities of tracers and grenades are per 1/32 s
constexpr float HALF_PI = 1.5707963267948966f;

tesselator particle_mesh;         // the frame's cubes, drawn in one call
bool particle_mesh_created = false;
std::vector<particle> frame_casings;  // the frame's casings, drawn after the walk
effects_events step_events;       // reused by the main loop's steps

// One state per thread, all starting from the same value, so two unseeded threads draw the same
// sequence.
thread_local uint32_t random_state = 0x2545F491u;

// A coordinate as a cell number that is safe to hand to the map: NaN becomes 0
// and anything beyond the limit is held at it, where every lookup is plain air
// or wraps harmlessly.
int safe_trunc(float v) {
    if (!(v == v))
        return 0;
    // Clamped before the cast, because converting a float outside the range of int is undefined
    // behaviour.
    v = std::clamp(v, -EFFECTS_COORD_LIMIT, EFFECTS_COORD_LIMIT);
    return static_cast<int>(v);
}

// Rounds down where safe_trunc rounds toward zero: -0.25 is cell -1 here and cell 0 there.
// Grenades need this, since grenade_clip wraps cells below 0 to the far side of the map.
int safe_floor(float v) {
    if (!(v == v))
        return 0;
    v = std::clamp(v, -EFFECTS_COORD_LIMIT, EFFECTS_COORD_LIMIT);
    return static_cast<int>(std::floor(v));
}

// Render-space cell (x, height, z) of the store: map z = 63 - height.
bool solid_cell(int x, int z, int height) {
    // Taken anew for each lookup. The calling thread must not already hold map_lock, because
    // std::shared_mutex may not be locked twice by one thread.
    std::shared_lock<std::shared_mutex> read(map_lock);
    return map_is_solid(&map_store, x, z, DEPTH - 1 - height);
}

// Exchanges the lowest and third bytes and clears the top one: 0xFF112233 becomes 0x00332211.
uint32_t swap_rb(uint32_t c) {
    return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

particle cube(uint32_t color, float x, float y, float z, const float vel[3], float size, float now) {
    particle p{};
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = z;
    p.vel[0] = vel[0];
    p.vel[1] = vel[1];
    p.vel[2] = vel[2];
    p.kind = PARTICLE_CUBE;
    p.size = size;
    p.time = now;
    p.color = color;
    return p;
}

// The cap of one list and whether this flood past it has been reported.
struct list_cap {
    unsigned max;
    const char* what;
    bool warned = false;
};
list_cap particle_cap{PARTICLES_MAX, "particles"};
list_cap tracer_cap{TRACERS_MAX, "tracers"};
list_cap grenade_cap{GRENADES_MAX, "grenades"};

// Appends one record to a list held at its cap; the caller holds list.lock.
// At the cap the oldest quarter (by birth time) goes at once, so a flood costs
// one partial sort per many adds rather than a search on every add.
template <typename T>
void capped_append_locked(locked_list<T>& list, list_cap& cap, const T& record, const char* function) {
    // Half the cap, not just below it: a drop leaves about three quarters, so a higher threshold
    // could log again on every round of the same flood.
    if (list.count < cap.max / 2)
        cap.warned = false;  // the last flood is over
    if (list.count >= cap.max) {
        if (!cap.warned) {
            LOG_WARN("More than %u live %s; the oldest are dropped", cap.max, cap.what);
            cap.warned = true;
        }
        // At least one record, since a quarter of fewer than four rounds down to 0 and would leave
        // no room.
        const unsigned drop = std::max(1u, list.count / 4);
        auto begin = list.data.begin();
        auto end = begin + list.count;
        // Puts the `drop` oldest records in front without sorting the rest, so the list does not
        // keep its order. With 1000 live, the 250 oldest come first and the other 750 then move
        // down over them.
        std::nth_element(begin, begin + drop, end, [](const T& a, const T& b) { return a.time < b.time; });
        std::move(begin + drop, end, begin);
        list.count -= drop;
    }
    locked_list_append_locked(list, record, function);
}

template <typename T>
void capped_add(locked_list<T>& list, list_cap& cap, const T& record, const char* function) {
    // std::mutex is not recursive, so code that already holds list.lock, such as add_cubes, calls
    // capped_append_locked instead.
    std::lock_guard<std::mutex> guard(list.lock);
    capped_append_locked(list, cap, record, function);
}

// Adds n cubes with random directions x speed and sizes min + r x span, in one lock.
void add_cubes(int n, uint32_t color, float x, float y, float z, const float speed[3], float min_size, float span) {
    // One birth time for the whole burst, read before the lock is taken.
    float now = g_clock();
    std::lock_guard<std::mutex> guard(particles.lock);
    for (int i = 0; i < n; i++) {
        float d[3];
        effects_random_direction(d);
        float v[3] = {d[0] * speed[0], d[1] * speed[1], d[2] * speed[2]};
        float size = min_size + effects_random_unit() * span;
        capped_append_locked(particles, particle_cap, cube(color, x, y, z, v, size, now), "add_cubes");
    }
}

// Turns the model's +x axis toward d.
void matrix_point(glm::mat4& m, float dx, float dy, float dz) {
    // Heading about the vertical axis first, then pitch. A zero, NaN or infinite vector leaves the
    // matrix as it was. For d = (0, 0, 1), atan2 gives 90 degrees and the turn by -90 carries +x
    // onto +z.
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(len > 0.0f) || !std::isfinite(len))
        return;
    dx /= len;
    dy /= len;
    dz /= len;
    matrix_rotate(m, -std::atan2(dz, dx), 0.0f, 1.0f, 0.0f);
    if (dy != 0.0f)
        matrix_rotate(m, std::asin(std::clamp(dy, -1.0f, 1.0f)), 0.0f, 0.0f, 1.0f);
}

bool finite3(const float v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

// ---- start-up ---------------------------------------------------------------------

void particle_init() {
    locked_list_create(particles, PARTICLES_CAPACITY);
    frame_casings.reserve(PARTICLES_CAPACITY);
}

void tracer_init() {
    locked_list_create(tracers, TRACERS_CAPACITY);
}

void grenade_init() {
    locked_list_create(grenades, GRENADES_CAPACITY);
    // Room for the events of both tracer and grenade steps, which share step_events; the lists
    // still grow if a step produces more.
    step_events.sounds.reserve(TRACERS_CAPACITY);
    step_events.explosions.reserve(GRENADES_CAPACITY);
}

// ---- random numbers -----------------------------------------------------------------

int effects_random() {
    // xorshift32: full period over the non-zero states; the top 15 bits are uniform.
    uint32_t x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    // Keeps the top 15 bits, so the result runs from 0 to 32767.
    return static_cast<int>(x >> 17);
}

float effects_random_unit() {
    // Both ends can occur: 0 gives 0.0 and 32767 gives 1.0.
    return static_cast<float>(effects_random()) / 32767.0f;
}

void effects_seed(uint32_t seed) {
    // A zero state would stay zero through the shifts and xors, so seed 0 selects the starting
    // value instead. This affects the calling thread's sequence alone.
    random_state = seed ? seed : 0x2545F491u;
}

// Normalises a random point of a cube, so directions toward the cube's corners come up somewhat
// more often than those toward its faces.
void effects_random_direction(float out[3]) {
    float x = 2.0f * effects_random_unit() - 1.0f;
    float y = 2.0f * effects_random_unit() - 1.0f;
    float z = 2.0f * effects_random_unit() - 1.0f;
    float len = std::sqrt(x * x + y * y + z * z);
    if (len > 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// ---- spawning -------------------------------------------------------------------------

void particle_burst(uint32_t color, float x, float y, float z, float speed, float max_size) {
    const float s[3] = {speed, speed, speed};
    // Sizes run from 0.1 to max_size. A max_size below 0.1 makes the span negative, and sizes then
    // lie between max_size and 0.1.
    add_cubes(8, color, x, y, z, s, 0.1f, max_size - 0.1f);
}

void particle_chips(uint32_t color, float x, float y, float z) {
    const float s[3] = {2.5f, 2.5f, 2.5f};
    add_cubes(4, color, x, y, z, s, 0.1f, 0.15f);
}

// Fewer but larger cubes than particle_chips: sizes 0.25 to 0.4 against 0.1 to 0.25.
void particle_debris(uint32_t color, float x, float y, float z) {
    const float s[3] = {2.5f, 2.5f, 2.5f};
    add_cubes(2, color, x, y, z, s, 0.25f, 0.15f);
}

void casing_spawn(int weapon, const float pos[3], const float dir[3], const float orientation[3]) {
    if (weapon < 0 || weapon > 2)
        return;  // no casing model for an unknown weapon
    particle p{};
    for (int i = 0; i < 3; i++) {
        p.pos[i] = pos[i];
        p.vel[i] = dir[i] * CASING_SPEED;
        p.orientation[i] = orientation[i];
    }
    // The weapon number doubles as the kind. particles_draw adds it to KV6_SEMICASING to pick the
    // model, and any kind other than PARTICLE_CUBE is treated as a casing.
    p.kind = static_cast<uint8_t>(weapon);
    p.size = CASING_SIZE;
    p.time = g_clock();
    p.color = 0x0000FFFF;
    capped_add(particles, particle_cap, p, "casing_spawn");
}

tracer_hit tracer_hit_from(const hitscan_result& r) {
    tracer_hit h{};
    h.kind = r.kind;
    for (int i = 0; i < 3; i++)
        h.pos[i] = r.pos[i];
    h.distance = r.distance;
    // Reordered to (x, height, y), the axis order of the render-space positions in this record.
    h.prev[0] = r.previous.x;
    h.prev[1] = r.previous.height;
    h.prev[2] = r.previous.y;
    h.player_id = static_cast<uint8_t>(r.player_id);
    h.part = r.part;
    return h;
}

// Casts the ray once, at birth. tracer_step later only compares the distance flown with the stored
// hit, so blocks or players that move afterwards do not change where the tracer ends.
void tracer_spawn(int weapon, float x, float y, float z, float vx, float vy, float vz) {
    tracer t{};
    const float v[3] = {vx, vy, vz};
    const float o[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        t.start[i] = o[i] + v[i] * TRACER_START;
        t.cur[i] = t.start[i];
        t.vel[i] = v[i];
    }
    t.weapon = weapon;
    t.time = g_clock();
    t.hit.kind = TRACER_HIT_NOTHING;
    // The largest finite float. tracer_step checks the kind before using the distance, so this
    // value is never squared there.
    t.hit.distance = 3.402823466e38f;
    // Shooter -1: the tracer's own ray may also strike the one who fired.
    const double len = std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy +
                                 static_cast<double>(vz) * vz);
    // The length is computed in double so that squaring large velocities does not overflow. A
    // tracer that does not move or has non-finite values gets no ray and lives until
    // TRACER_LIFETIME.
    if (len > 0.0 && std::isfinite(len) && finite3(t.start)) {
        hitscan_result r{};
        const glm::vec3 dir(static_cast<float>(vx / len), static_cast<float>(vy / len), static_cast<float>(vz / len));
        hitscan_at(camera_sim_world(), r, -1, glm::vec3(t.start[0], t.start[1], t.start[2]), dir, TRACER_RANGE,
                   t.time);
        t.hit = tracer_hit_from(r);
    }
    // Added after the ray is cast, so the tracer list is not locked during the hitscan.
    capped_add(tracers, tracer_cap, t, "tracer_spawn");
}

void grenade_add(uint8_t team, float fuse, float time, const float pos[3], const float vel[3]) {
    grenade g{};
    g.team = team;
    // A fuse that is NaN or infinite would never run out and the grenade would
    // stay in the list for good.
    g.fuse = std::isfinite(fuse) ? std::clamp(fuse, 0.0f, GRENADE_FUSE_LIMIT) : 0.0f;
    // The caller's time, not g_clock(), so the fuse can count from a moment other than this call.
    // With a fuse of 0 the grenade goes off at the first update later than this time.
    g.time = time;
    for (int i = 0; i < 3; i++) {
        g.pos[i] = pos[i];
        g.vel[i] = vel[i];
    }
    capped_add(grenades, grenade_cap, g, "grenade_add");
}

// ---- steps ------------------------------------------------------------------------------

float particle_size_at(const particle& p, float now) {
    // Shrinks linearly with age and is not held at 0. The cut-off in particle_step is an absolute
    // size, so a cube that starts larger also lives longer.
    return (1.0f - (now - p.time) * PARTICLE_SHRINK) * p.size;
}

bool particle_step(particle& p, float s, float now) {
    // Written as "not alive" so that a NaN size or time also ends the particle.
    if (!(particle_size_at(p, now) >= PARTICLE_MIN_SIZE))
        return true;
    const int cx = safe_trunc(p.pos[0]), cz = safe_trunc(p.pos[2]);
    // Gravity applies while the cell just below is open, looking half the cube's size plus one
    // step's fall down: at s = 0.05 and size 0.2 that is 0.08 + 0.1 = 0.18 under the centre. A
    // cube lying on ground thus gathers no downward speed.
    if (!solid_cell(cx, cz, safe_trunc(p.pos[1] - GRAVITY * s * s - p.size * 0.5f)) && p.pos[1] != 0.0f)
        p.vel[1] -= GRAVITY * s;
    float dx = p.vel[0] * s, dy = p.vel[1] * s, dz = p.vel[2] * s;
    bool hit = false;
    // The axes are tried one at a time: x, then height, then z. A blocked axis loses its movement
    // for this step while the others carry on, which lets a particle slide along a wall or floor.
    const int nx = safe_trunc(p.pos[0] + dx);
    if (solid_cell(nx, cz, safe_trunc(p.pos[1]))) {
        p.vel[0] *= PARTICLE_BOUNCE;
        dx = 0.0f;
        hit = true;
    }
    // Computed again because dx may just have been set to 0. The two remaining tests must start
    // from the x the particle will really have.
    const int bx = safe_trunc(p.pos[0] + dx);
    if (solid_cell(bx, cz, safe_trunc(p.pos[1] + dy))) {
        p.vel[1] *= PARTICLE_BOUNCE;
        dy = 0.0f;
        hit = true;
    }
    if (solid_cell(bx, safe_trunc(p.pos[2] + dz), safe_trunc(p.pos[1] + dy))) {
        p.vel[2] *= PARTICLE_BOUNCE;
        dz = 0.0f;
        hit = true;
    }
    if (hit) {
        // Damping as a polynomial of the step length, close to 1 for a step of 0, so short frames
        // take little speed. At s = 0.1 contact leaves about 0.795 of the speed, and the
        // free-flight formula below about 0.913.
        float e = (2.55114f * s - 2.30093f) * s + 0.999991f;
        for (float& v : p.vel) {
            v *= e;
            // Cuts off small components on contact, so a particle comes to rest instead of
            // creeping on.
            if (std::fabs(v) < PARTICLE_REST_SPEED)
                v = 0.0f;
        }
    } else {
        float e = (0.413432f * s - 0.916185f) * s + 1.0f;
        for (float& v : p.vel)
            v *= e;
    }
    // The movement was computed before the damping, so the reduced velocity takes effect from the
    // next step.
    p.pos[0] += dx;
    p.pos[1] += dy;
    p.pos[2] += dz;
    return false;
}

bool tracer_step(tracer& t, float step, float now, effects_events& out) {
    const bool struck = t.hit.kind != TRACER_HIT_NOTHING;
    float dx = t.cur[0] - t.start[0], dy = t.cur[1] - t.start[1], dz = t.cur[2] - t.start[2];
    // Compares squares, which avoids a root. The test precedes the move, so a tracer that passes
    // its hit point in one step ends, and sounds its impact, in the next.
    if (struck && dx * dx + dy * dy + dz * dz > t.hit.distance * t.hit.distance) {
        out.sounds.push_back({&sound_get(sound_id::IMPACT), {t.cur[0], t.cur[1], t.cur[2]}});
        return true;
    }
    // Also ends a tracer whose clock went wrong (NaN) rather than keep it forever.
    if (!(now - t.time <= TRACER_LIFETIME)) {
        // The lifetime ran out before the hit point was reached; the impact is still heard, at the
        // tracer's current position.
        if (struck)
            out.sounds.push_back({&sound_get(sound_id::IMPACT), {t.cur[0], t.cur[1], t.cur[2]}});
        return true;
    }
    for (int i = 0; i < 3; i++)
        t.cur[i] += t.vel[i] * TICKS_PER_SECOND * step;
    return false;
}

// Takes map axes, with z pointing down. Above the map is open and below it solid, so a grenade
// cannot fall out. The lowest layer answers with the one above it.
bool grenade_clip(int x, int y, int z) {
    if (z < 0)
        return false;
    if (z == DEPTH - 1)
        z = DEPTH - 2;
    if (z > DEPTH - 1)
        return true;
    // Wraps by a single map width or height, so x = -1 reads column MAP_WIDTH - 1.
    if (x < 0)
        x += MAP_WIDTH;
    else if (x >= MAP_WIDTH)
        x -= MAP_WIDTH;
    if (y < 0)
        y += MAP_HEIGHT;
    else if (y >= MAP_HEIGHT)
        y -= MAP_HEIGHT;
    std::shared_lock<std::shared_mutex> read(map_lock);
    return map_is_solid(&map_store, x, y, z);
}

bool grenade_update(grenade& g, float dt, float now, effects_events& out) {
    // Written as "not waiting" so that a NaN time also lets the grenade go off.
    if (!(now - g.time <= g.fuse)) {
        const float x = g.pos[0], h = g.pos[1], z = g.pos[2];
        // Below height 1 the grenade is in the lowest layer. The burst then takes that layer's map
        // colour at this column instead of the grey 0x505050.
        const bool water = h < 1.0f;
        out.sounds.push_back({water ? &sound_get(sound_id::EXPLODE_WATER) : &sound_get(sound_id::EXPLODE), {x, h, z}});
        uint32_t color = 0x505050;
        if (water) {
            std::shared_lock<std::shared_mutex> read(map_lock);
            color = swap_rb(map_get_color(&map_store, safe_trunc(x), safe_trunc(z), DEPTH - 1)) & 0xFFFFFFu;
        }
        out.explosions.push_back({{x, h, z}, color});
        return true;
    }
    // Map axes: (x, y, z) = (render x, render z, 63 - height), z down.
    float p[3] = {g.pos[0], g.pos[2], static_cast<float>(DEPTH - 1) - g.pos[1]};
    // Height and z run in opposite directions, so the vertical velocity changes sign as well. A
    // height of 5 is z 58, and moving up means a negative v[2].
    float v[3] = {g.vel[0], g.vel[2], -g.vel[1]};
    // Gravity. Velocity is in blocks per 1/32 s, so gaining 1 per second equals 32 blocks per
    // second squared, the same as GRAVITY for particles.
    v[2] += dt;
    float q[3];
    for (int i = 0; i < 3; i++)
        q[i] = p[i] + v[i] * TICKS_PER_SECOND * dt;
    const int n[3] = {safe_floor(q[0]), safe_floor(q[1]), safe_floor(q[2])};
    // On a collision the new position is discarded: the grenade stays at p for this step and only
    // its velocity changes.
    if (grenade_clip(n[0], n[1], n[2])) {
        const int o[3] = {safe_floor(p[0]), safe_floor(p[1]), safe_floor(p[2])};
        // Measured before the bounce takes speed away, so a grenade that is nearly at rest touches
        // the ground silently.
        const bool heard = std::fabs(v[0]) > GRENADE_SOUND_SPEED || std::fabs(v[1]) > GRENADE_SOUND_SPEED ||
                           std::fabs(v[2]) > GRENADE_SOUND_SPEED;
        // Flips at most one axis, trying z, then x, then y. An axis is chosen if its cell changed
        // and either no other cell did or the target would be open without that change. Going from
        // (10, 10, 61) to a solid (11, 10, 62) with (11, 10, 61) open, z is to blame and v[2]
        // flips. If no axis fits, as in a tight corner, the grenade is just slowed.
        if (n[2] != o[2] && ((n[0] == o[0] && n[1] == o[1]) || !grenade_clip(n[0], n[1], o[2])))
            v[2] = -v[2];
        else if (n[0] != o[0] && ((n[1] == o[1] && n[2] == o[2]) || !grenade_clip(o[0], n[1], n[2])))
            v[0] = -v[0];
        else if (n[1] != o[1] && ((n[0] == o[0] && n[2] == o[2]) || !grenade_clip(n[0], o[1], n[2])))
            v[1] = -v[1];
        for (float& c : v)
            c *= GRENADE_BOUNCE;
        if (heard)
            out.sounds.push_back({&sound_get(sound_id::GRENADE_BOUNCE), {g.pos[0], g.pos[1], g.pos[2]}});
    } else {
        p[0] = q[0];
        p[1] = q[1];
        p[2] = q[2];
    }
    g.pos[0] = p[0];
    g.pos[1] = static_cast<float>(DEPTH - 1) - p[2];
    g.pos[2] = p[1];
    g.vel[0] = v[0];
    g.vel[1] = -v[2];
    g.vel[2] = v[1];
    return false;
}

void grenade_explode(const effects_explosion& e) {
    // Stronger vertically than sideways, and started 1.5 blocks above the blast.
    const float s[3] = {20.0f, 30.0f, 20.0f};
    add_cubes(GRENADE_PARTICLES, e.color, e.pos[0], e.pos[1] + 1.5f, e.pos[2], s, 0.1f, 0.4f);
}

// ---- the main loop's steps ------------------------------------------------------------

void particles_update_at(float step, float now) {
    locked_list_walk(particles, locked_list_moved::VISIT_NOW,
                     [step, now](particle& p) { return particle_step(p, step, now); });
}

void tracers_update_at(float step, float now, effects_events& out) {
    locked_list_walk(tracers, locked_list_moved::VISIT_NOW,
                     [step, now, &out](tracer& t) { return tracer_step(t, step, now, out); });
}

void grenades_update_at(float dt, float now, effects_events& out) {
    // Explosions that were already in `out` belong to the caller. Only those added by this walk
    // become smoke and are removed again; the sounds stay for effects_play.
    size_t first = out.explosions.size();
    locked_list_walk(grenades, locked_list_moved::VISIT_NOW,
                     [dt, now, &out](grenade& g) { return grenade_update(g, dt, now, out); });
    // The smoke goes into the particle list after the grenade lock is released.
    for (size_t i = first; i < out.explosions.size(); i++)
        grenade_explode(out.explosions[i]);
    out.explosions.resize(first);
}

void effects_play(effects_events& ev) {
    if (sound_on())
        for (const effects_sound& s : ev.sounds)
            sound_create(false, *s.which, -1, s.pos[0], s.pos[1], s.pos[2]);
    // Cleared even with sound off, or the events would pile up from step to step.
    ev.sounds.clear();
    ev.explosions.clear();
}

void particles_update(float step) {
    particles_update_at(step, g_clock());
}

void tracers_update(float step) {
    tracers_update_at(step, g_clock(), step_events);
    // Runs after the walk has finished, so no sound is started while the tracer list is locked.
    effects_play(step_events);
}

void grenades_update(float dt) {
    grenades_update_at(dt, g_clock(), step_events);
    effects_play(step_events);
}

// ---- drawing --------------------------------------------------------------------------

void particles_mesh(tesselator& mesh, std::vector<particle>& casings, float now, float cam_x, float cam_z,
                    float distance) {
    // Refills an existing mesh, which must already be created with float vertices.
    mesh.quad_count = 0;
    casings.clear();
    const float limit = distance * distance;
    std::lock_guard<std::mutex> guard(particles.lock);
    for (unsigned i = 0; i < particles.count; i++) {
        const particle& p = particles.data[i];
        const float dx = p.pos[0] - cam_x, dz = p.pos[2] - cam_z;
        // Horizontal distance only, so height does not matter. Written as "not within" so that a
        // NaN position is skipped too.
        if (!(dx * dx + dz * dz <= limit))
            continue;
        if (p.kind != PARTICLE_CUBE) {
            // Copied out so that the models can be drawn after the particle lock is released.
            casings.push_back(p);
            continue;
        }
        // The position is the cube's centre: at a current size of 0.4 the corner lies 0.2 below it
        // on each axis and the edge is 0.4 long.
        const float h = particle_size_at(p, now) * 0.5f;
        mesh.color = p.color | 0xFF000000u;
        tesselator_reserve(mesh, 6);
        for (int face = 0; face < 6; face++)
            tesselator_push_cube_face(mesh, face, p.pos[0] - h, p.pos[1] - h, p.pos[2] - h, 2.0f * h);
    }
}

void particles_draw() {
    if (!particle_mesh_created) {
        tesselator_create(particle_mesh, false);
        particle_mesh.vertex_type = TESSELATOR_VERTEX_F32;
        particle_mesh_created = true;
    }
    const float now = g_clock();
    particles_mesh(particle_mesh, frame_casings, now, g_camera->position.x, g_camera->position.z,
                   settings.render_distance);
    // The cubes are already in world coordinates, so the model matrix must not move them.
    matrix_identity(matrix_model);
    matrix_upload();
    tesselator_draw_arrays(particle_mesh);
    for (const particle& p : frame_casings) {
        const int m = KV6_SEMICASING + p.kind % 3;
        // Falls from 1 to 0 within half a second and scales the vertical part of the orientation:
        // at an age of 0.25 s it is halved, and from 0.5 s the casing lies level.
        const float u = std::max(0.0f, 1.0f - (now - p.time) * 2.0f);
        matrix_push(matrix_model);
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, p.pos[0], p.pos[1], p.pos[2]);
        matrix_point(matrix_model, p.orientation[0], p.orientation[1] * u, p.orientation[2]);
        // The quarter turn brings the model's z axis onto the x axis that matrix_point has aimed.
        matrix_rotate(matrix_model, HALF_PI, 0.0f, 1.0f, 0.0f);
        matrix_upload();
        kv6_draw(m, 255);
        matrix_pop(matrix_model);
    }
    matrix_upload();
}

void tracers_draw() {
    locked_list_walk(tracers, locked_list_moved::VISIT_NEXT_WALK, [](tracer& t) {
        // Not drawn, but such a tracer stays in the list, keeps flying and still sounds its
        // impact.
        if (t.weapon < 0 || t.weapon > 2)
            return false;
        matrix_push(matrix_model);
        // Applied on top of the model matrix the caller left, unlike particles_draw, which resets
        // it.
        matrix_translate(matrix_model, t.cur[0], t.cur[1], t.cur[2]);
        matrix_point(matrix_model, t.vel[0], t.vel[1], t.vel[2]);
        matrix_rotate(matrix_model, HALF_PI, 0.0f, 1.0f, 0.0f);
        matrix_upload();
        kv6_draw(KV6_SEMITRACER + t.weapon, 255);
        matrix_pop(matrix_model);
        return false;
    });
    matrix_upload();
}

void grenades_draw() {
    const float now = g_clock();
    const model* m = &kv6_get(KV6_GRENADE);
    locked_list_walk(grenades, locked_list_moved::VISIT_NEXT_WALK, [now, m](grenade& g) {
        matrix_push(matrix_model);
        matrix_translate(matrix_model, g.pos[0], g.pos[1] + (2.0f * m->size_z + m->pivot_z) * m->scale, g.pos[2]);
        const bool moving = std::fabs(g.vel[0]) > 0.05f || std::fabs(g.vel[1]) > 0.05f || std::fabs(g.vel[2]) > 0.05f;
        // A grenade moving straight up or down has no horizontal axis to tumble about.
        if (moving && (g.vel[0] != 0.0f || g.vel[2] != 0.0f)) {
            // Degrees to radians; the angle is held to one turn so a long-running clock keeps its precision.
            const float turn = std::fmod(now * -720.0f, 360.0f);
            // Two turns per second about the horizontal axis at right angles to the flight, so the
            // grenade rolls the way it moves. At 1.75 s the angle is -1260 degrees, which fmod
            // reduces to -180.
            matrix_rotate(matrix_model, turn * 0.017453292f, -g.vel[2], 0.0f, g.vel[0]);
        }
        matrix_upload();
        light_sun_at(safe_trunc(g.pos[0]), safe_trunc(g.pos[1]), safe_trunc(g.pos[2]));
        kv6_draw(KV6_GRENADE, g.team);
        matrix_pop(matrix_model);
        return false;
    });
    matrix_upload();
}

// Keeps the address, not a copy: the camera has to outlive the drawing, and its later movement is
// seen without attaching again.
void effects_attach_camera(const camera_state& camera) { g_camera = &camera; }

// ---- the lists, for the rest of the program ---------------------------------------------

void effects_use_clock(float (*clock)()) { g_clock = clock; }

float effects_now() { return g_clock(); }

unsigned particles_count() { return locked_list_size(particles); }
unsigned tracers_count() { return locked_list_size(tracers); }
unsigned grenades_count() { return locked_list_size(grenades); }

namespace {
template <typename T>
std::vector<T> snapshot(locked_list<T>& list) {
    std::lock_guard<std::mutex> guard(list.lock);
    // Copies just the first count records; data can hold leftovers beyond them after a drop. The
    // caller gets its own copy and needs no lock.
    return std::vector<T>(list.data.begin(), list.data.begin() + list.count);
}
}  // namespace

std::vector<particle> particles_snapshot() { return snapshot(particles); }
std::vector<tracer> tracers_snapshot() { return snapshot(tracers); }
std::vector<grenade> grenades_snapshot() { return snapshot(grenades); }

// These take the record as it is, birth time included, under the same caps as normal spawning.
// grenade_put skips the fuse limit of grenade_add, so the caller must supply a finite fuse.
void particle_put(const particle& p) { capped_add(particles, particle_cap, p, "particle_put"); }
void tracer_put(const tracer& t) { capped_add(tracers, tracer_cap, t, "tracer_put"); }
void grenade_put(const grenade& g) { capped_add(grenades, grenade_cap, g, "grenade_put"); }

// The visitor runs with tracers.lock held. It must not call tracer_spawn, tracer_put or
// tracers_snapshot, which lock the same mutex, and must not keep the reference after it returns.
void tracers_each(void (*visit)(const tracer& t, void* context), void* context) {
    std::lock_guard<std::mutex> guard(tracers.lock);
    for (unsigned i = 0; i < tracers.count; i++)
        visit(tracers.data[i], context);
}
