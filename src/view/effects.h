// Short-lived world effects: flying cube particles (blood, block debris,
// explosion smoke) and spent shell casings in `particles`, the visible bullets in
// `tracers`, thrown grenades in `grenades`; their steps against the block map,
// the grenade explosion effect and their drawing. None of them changes the game
// state: damage and block removal are the server's.
//
// Threads: any thread may add (the spawn calls lock a list for the append only),
// except tracer_spawn, whose hit-scan reads the player table: main thread. Only
// the main thread steps, draws and removes. A step or a draw holds its
// list's lock for the whole walk and takes map_lock shared per map query, inside
// the list lock and never the other way round. Sounds and explosion particles
// are collected during a walk and started after its lock is released, so no
// thread ever holds two list locks.
//
// Units: positions in render space (x, height, z); particle velocities in blocks
// per second, tracer and grenade velocities in blocks per 1/32 s. Times are
// effects_clock() seconds (window_time in the program; tests install their own).
//
// The *_update_at forms step with an explicit clock and hand back what they want
// heard; they touch no GL and no OpenAL. GL lives only in the *_draw functions.
// Tunables: the constants below.
#pragma once

#include "core/containers.h"

#include <cstdint>
#include <vector>

struct camera_state;

struct hitscan_result;
struct sound;
struct tesselator;

inline constexpr unsigned PARTICLES_CAPACITY = 256;   // initial sizes; a full list doubles
inline constexpr unsigned TRACERS_CAPACITY = 256;
inline constexpr unsigned GRENADES_CAPACITY = 32;
// Caps no real game reaches (a collapsing tower sheds a few thousand debris
// cubes, a full server has under a hundred grenades in the air); a server that
// floods past one loses its oldest records, with one WARN per flood.
inline constexpr unsigned PARTICLES_MAX = 65536;
inline constexpr unsigned TRACERS_MAX = 4096;
inline constexpr unsigned GRENADES_MAX = 1024;
inline constexpr uint8_t PARTICLE_CUBE = 255;         // `kind` of a cube; 0..2 a casing of that weapon
inline constexpr float PARTICLE_MIN_SIZE = 0.01f;     // a particle shrunk below this is gone
inline constexpr float PARTICLE_SHRINK = 0.5f;        // size fraction lost per second
inline constexpr float PARTICLE_BOUNCE = -0.6f;       // velocity factor on the axis that hit a block
inline constexpr float PARTICLE_REST_SPEED = 0.1f;    // after a contact, slower components stop
inline constexpr float CASING_SIZE = 0.1f;
inline constexpr float CASING_SPEED = 3.5f;           // blocks per second along the ejection direction
inline constexpr float TRACER_LIFETIME = 0.5f;        // seconds without reaching the hit point
inline constexpr float TRACER_RANGE = 128.0f;         // blocks: the tracer's own ray
inline constexpr float TRACER_START = 0.25f;          // the tracer starts origin + v x this
inline constexpr int GRENADE_PARTICLES = 64;          // cubes of an explosion
inline constexpr float GRENADE_FUSE_LIMIT = 60.0f;    // longer fuses are held to this
inline constexpr float GRENADE_BOUNCE = 0.36f;        // speed kept after a bounce
inline constexpr float GRENADE_SOUND_SPEED = 0.1f;    // a bounce faster than this on any axis is heard
inline constexpr float EFFECTS_COORD_LIMIT = 1.0e6f;  // cells of coordinates beyond this are never looked up

// A particle: a shrinking cube, or a casing when kind is a weapon.
struct particle {
    float pos[3];          // render space
    float vel[3];          // blocks per second
    float orientation[3];  // casings: the shooter's view direction at the shot; 0 for cubes
    uint8_t kind;          // PARTICLE_CUBE or the weapon of a casing
    float size;            // cube edge at birth (casings CASING_SIZE)
    float time;            // birth time
    uint32_t color;        // 0x00BBGGRR; unused for casings
};
static_assert(sizeof(particle) == 52);

// What a shot's ray met first (the hit-scan's result in the tracer's own layout).
inline constexpr int32_t TRACER_HIT_NOTHING = 0;
inline constexpr int32_t TRACER_HIT_BLOCK = 1;
inline constexpr int32_t TRACER_HIT_PLAYER = 2;
struct tracer_hit {
    int32_t kind;       // TRACER_HIT_*
    float pos[3];       // the block's cell, or the player's position
    float distance;     // along the ray from its origin
    int32_t prev[3];    // block: the cell the ray came from (x, height, z)
    uint8_t player_id;  // player hits
    uint8_t part;       // 0 torso, 1 head, 2 arms, 3 legs
};
static_assert(sizeof(tracer_hit) == 36);

struct tracer {
    tracer_hit hit;  // found when the tracer was made
    float start[3];
    float cur[3];
    float vel[3];    // blocks per 1/32 s
    int32_t weapon;  // picks the model; 0..2
    float time;      // birth time
};
static_assert(sizeof(tracer) == 80);

struct grenade {
    uint8_t team;   // the thrower's team: the model's team colour
    float fuse;     // seconds, 0..GRENADE_FUSE_LIMIT
    float time;     // when it was added
    float pos[3];   // render space
    float vel[3];   // render axes, blocks per 1/32 s
};
static_assert(sizeof(grenade) == 36);

// A sound a step asks for, at a render position; played when sound is on.
struct effects_sound {
    const sound* which;
    float pos[3];
};
// An explosion a grenade step asks for: 64 cubes at pos in color.
struct effects_explosion {
    float pos[3];    // the grenade's render position
    uint32_t color;  // 0x00BBGGRR
};
struct effects_events {
    std::vector<effects_sound> sounds;
    std::vector<effects_explosion> explosions;
};

// The three lists are this module's own: the rest of the program spawns into
// them and looks at them through the functions below.
void effects_use_clock(float (*clock)());  // time stamps and steps: window_time unless a test installs its own
float effects_now();
unsigned particles_count();                 // live records, each under its list's lock (any thread)
unsigned tracers_count();
unsigned grenades_count();
std::vector<particle> particles_snapshot();  // copies of the live records, under the lock (tests, tools)
std::vector<tracer> tracers_snapshot();
std::vector<grenade> grenades_snapshot();
// One record as made by the caller, into its list through the list's cap (tests, tools).
void particle_put(const particle& p);
void tracer_put(const tracer& t);
void grenade_put(const grenade& g);
// Every live tracer, under the tracer list's lock: visit must not spawn effects.
void tracers_each(void (*visit)(const tracer& t, void* context), void* context);

// ---- start-up ------------------------------------------------------------------
void particle_init();  // the particle list and its mesh
void tracer_init();
void grenade_init();

// ---- random numbers (any thread; each thread has its own sequence) -------------
int effects_random();                   // uniform 0..32767
float effects_random_unit();            // effects_random() / 32767
void effects_seed(uint32_t seed);       // restarts the calling thread's sequence (tests)
void effects_random_direction(float out[3]);  // three draws x, y, z in [-1, 1], normalised

// ---- spawning (any thread) ----------------------------------------------------
void particle_burst(uint32_t color, float x, float y, float z, float speed, float max_size);  // 8 cubes
void particle_chips(uint32_t color, float x, float y, float z);   // 4 small cubes of a hit block
void particle_debris(uint32_t color, float x, float y, float z);  // 2 cubes of a shattered falling voxel
void casing_spawn(int weapon, const float pos[3], const float dir[3], const float orientation[3]);  // vel = dir x 3.5
// The tracer's own hit-scan from start = origin + v / 4 (shooter -1, range 128)
// decides where it ends. Reads the player table: main thread.
void tracer_spawn(int weapon, float x, float y, float z, float vx, float vy, float vz);
void grenade_add(uint8_t team, float fuse, float time, const float pos[3], const float vel[3]);  // fuse held to 0..limit

// ---- pure queries and steps (main thread; map queries lock per query) ----------
tracer_hit tracer_hit_from(const hitscan_result& r);  // the hit-scan's answer as the tracer keeps it
float particle_size_at(const particle& p, float now);  // (1 - age x 0.5) x size: alive while >= 0.01
bool particle_step(particle& p, float s, float now);   // true: remove
bool tracer_step(tracer& t, float step, float now, effects_events& out);  // true: remove
bool grenade_clip(int x, int y, int z);                                   // map axes, z down; wraps x, y once
bool grenade_update(grenade& g, float dt, float now, effects_events& out);  // true: done (exploded)
void grenade_explode(const effects_explosion& e);                          // adds the 64 cubes, born now

// ---- the main loop's steps (main thread) -----------------------------------------
void particles_update_at(float step, float now);
void tracers_update_at(float step, float now, effects_events& out);
void grenades_update_at(float dt, float now, effects_events& out);        // explosions are added before returning
void particles_update(float step);    // at effects_now()
void tracers_update(float step);      // plays the impact sounds
void grenades_update(float dt);       // plays bounces and explosions
void effects_play(effects_events& ev);  // starts the collected sounds when sound is on, then clears them

// ---- drawing --------------------------------------------------------------------
// Resets mesh and adds the cubes within `distance` (horizontal) of the camera;
// copies the casings within it into casings (cleared first). Under the list lock.
void particles_mesh(tesselator& mesh, std::vector<particle>& casings, float now, float cam_x, float cam_z, float distance);
void particles_draw();  // the shared mesh in one call, then the casing models (GL)
void tracers_draw();    // GL
void grenades_draw();   // GL

// The camera this module reads; app/main hands it over at start-up.
void effects_attach_camera(const camera_state& camera);
