// World edits and the things that follow from them: the one block-edit operation
// (map write lock, then the cell listener), the server's block actions and block
// lines, the floating-block worker that finds groups cut off from the ground,
// the falling blocks those groups become (intake, physics step), and the table
// of blocks damaged by the local player. Drawing them is view/edit_draw's; the
// remesh after an edit is whoever listens to edited cells (the client's chunks).
//
// Threads: block_set on the main thread and the floating worker; the floating
// worker thread runs floating_worker; everything else on the main thread.
// Locks: map_lock (shared per query, exclusive per edit); falling_blocks' own
// lock for every walk, with map_lock taken inside it, never the other way.
// Tunables: the constants below (queue sizes, damage rules, bounce and spin).
//
// Positions here are (x, height, y): map columns x, y in 0..511, height 0 at the
// bottom and 63 at the top (store z = 63 - height). Colours are R | G << 8 | B << 16.
#pragma once

#include "core/containers.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

inline constexpr uint32_t BLOCK_AIR = 0xFFFFFFFF;            // block_set colour that removes the voxel
inline constexpr int BLOCK_LINE_MAX = 64;                    // points block_line_points lists at most
inline constexpr unsigned FLOATING_QUEUE_CAPACITY = 16;      // floating_queue, grows as needed
inline constexpr unsigned FLOATING_RESULTS_CAPACITY = 16;    // floating_results
inline constexpr unsigned FALLING_BLOCKS_CAPACITY = 32;      // falling_blocks
inline constexpr unsigned FLOATING_TABLE_BUCKETS = 256;      // a detached group's voxel table
inline constexpr unsigned DAMAGED_BLOCKS_BUCKETS = 16;
inline constexpr int DAMAGE_MAX = 100;                       // a block at this damage asks for removal
inline constexpr int DAMAGE_SPADE = 50;                      // one spade hit
inline constexpr float DAMAGE_REQUEST_INTERVAL = 5.0f;       // seconds between removal requests of one block
inline constexpr float DAMAGE_EXPIRY = 10.0f;                // seconds after the last hit the overlay stays
inline constexpr float DAMAGE_ALPHA_SCALE = 1.9125f;         // overlay alpha per damage point (191 at 100)
inline constexpr float FALLING_BOUNCE = 0.85f;               // velocity kept by a bounce
inline constexpr float FALLING_REST_SPEED = 0.1f;            // vertical speed below which a bounce ends the fall
inline constexpr float FALLING_SPIN_RATE = 75.0f;            // degrees per second about each axis
inline constexpr uint8_t FALLING_ALPHA = 0xCC;               // falling meshes are slightly translucent

// Packed voxel key of the floating search and of damaged_blocks: the low byte is
// the height (not the store's z), then 12 bits of x, then y.
constexpr uint32_t world_key(int x, int height, int y) {
    return static_cast<uint32_t>(height) | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y) << 20;
}
constexpr int world_key_height(uint32_t key) { return static_cast<int>(key & 0xFF); }
constexpr int world_key_x(uint32_t key) { return static_cast<int>((key >> 8) & 0xFFF); }
constexpr int world_key_y(uint32_t key) { return static_cast<int>(key >> 20); }
constexpr uint32_t world_swap_rb(uint32_t c) {  // bytes 0 and 2 swapped: R-low <-> the store's B-low
    return (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
}
bool world_inside(int x, int height, int y);  // x, y in 0..511, height in 0..63

// ---- block edits ----------------------------------------------------------------
// Store coordinates of the wire: x, y columns, z = 63 - height.
struct block_point {
    int x, y, z;
    bool operator==(const block_point&) const = default;
};

// What an action or a line leaves for the effect modules: the caller starts
// the build sound and the debris.
struct block_effects {
    int changed = 0;            // voxels edited
    bool build_sound = false;   // a voxel was really added (action 0) or a line was placed
    float sound_pos[3] = {};    // (x, height, y) of the build sound
    bool debris = false;        // debris particles for a removed voxel
    uint32_t debris_color = 0;  // R in the low byte
    float debris_pos[3] = {};   // (x, height, y) centre of the removed voxel
};

// Colour of a voxel as the rest of the program passes it (R low, the store keeps
// B low), read under the read lock; 0 for air.
uint32_t world_color_at(int x, int height, int y);
void block_set(int x, int height, int y, uint32_t color);        // BLOCK_AIR removes; write lock, then the listener
// Called after every edit of a cell inside the map with its column, on the
// editing thread (the main thread or the floating worker), outside map_lock.
using world_cell_listener = void (*)(int x, int y);
void world_set_cell_listener(world_cell_listener listener);  // nullptr: nobody listens
// Builds are in `color` (the builder's block colour, R low). Actions: 0 build,
// 1 remove, 2 spade column, 3 grenade cube; heights 0 and 1 are never dug
// (action 1 spares height 0).
block_effects block_action(uint32_t color, int action, int x, int y, int z);  // z is the store's z
block_effects block_line(uint32_t color, block_point start, block_point end);  // empty cells of the line
// The voxels of the line from start to end (store coordinates), at most
// BLOCK_LINE_MAX; out may be null (count only) or hold BLOCK_LINE_MAX points.
int block_line_points(block_point start, block_point end, block_point* out);

// ---- floating groups -----------------------------------------------------------
struct floating_job {
    int32_t x, height, y;
};

// One detached group, from its detection until it comes to rest.
struct falling_block {
    std::unique_ptr<hashtable<uint32_t, uint32_t>> voxels;  // world_key -> colour (R low)
    float velocity[3] = {};     // scene x, height, z; blocks per 1/32 s
    float position[3] = {};     // where the pivot is drawn
    float pivot[3] = {};        // centroid of the voxel centres at detachment
    float rotation[2] = {};     // degrees about scene x and scene y
    int32_t voxel_count = 0;
    int32_t spin = 0;           // bit 0: x rotation forwards, bit 1: y rotation forwards
    uint32_t id = 0;            // given when taken into the air, never reused: the drawing's key for its mesh
};

// The worker's queues (main -> worker -> main) and the groups in the air are
// this module's own; the rest of the program goes through these.
void floating_check_neighbors(int x, int height, int y);  // queues the solid neighbours of a changed voxel
void floating_queue_put(floating_job job);       // one search, as floating_check_neighbors queues them
bool floating_queue_take(floating_job& job);     // the oldest waiting search, if any (never waits)
size_t floating_results_count();                 // groups found and not yet taken into the air
bool floating_results_take(falling_block& out);  // the oldest of them, if any (never waits)
void floating_results_put(falling_block fb);     // a found group, as the worker hands it over
size_t falling_blocks_count();                   // groups in the air
const falling_block* falling_blocks_at(size_t i);  // one of them (main thread), nullptr past the end
void falling_blocks_add(falling_block fb);       // into the air at once, past the intake

// Scratch of one searching thread, reused across jobs: a flat visited bitmap
// over the whole map (cleared bit by bit after each search), a bucket queue
// by height and the voxels found so far in discovery order.
struct floating_search {
    std::vector<uint64_t> visited;                  // bit height + 64 * (x + 512 * y)
    std::vector<uint32_t> queue[64];                // keys waiting, one FIFO per height
    unsigned queue_head[64] = {};                   // next key to pop in each FIFO
    std::vector<std::pair<uint32_t, uint32_t>> found;  // (key, colour) in discovery order
    std::minstd_rand random{0x7e55a};               // spin of new groups
};
void floating_search_init(floating_search& s);  // allocates the bitmap
// The work of one job: search from (x, height, y); if the group cannot reach
// height 0 or 1 it is removed from the map and returned in `out` (true).
bool floating_process(floating_search& s, floating_job job, falling_block& out);
void floating_worker();  // thread body: floating_queue -> floating_process -> floating_results

// ---- falling blocks (main thread) -------------------------------------------
struct falling_step_result {
    bool bounced = false;  // hit the map this step (bounce sound)
    bool rested = false;   // the group is finished and must be freed and removed
};
struct falling_debris {
    float pos[3];    // scene position of a voxel centre
    uint32_t color;  // R low
};
glm::mat4 falling_block_transform(const falling_block& fb);  // translate(position) * rotate x * rotate y
// One physics step of dt seconds. When the group comes to rest, the transformed
// centre of each voxel is appended to `debris` (when given).
falling_step_result falling_block_step(falling_block& fb, float dt, std::vector<falling_debris>* debris);
void falling_block_free(falling_block& fb);  // its voxel table
// What a step of the groups leaves for the effect modules (the caller starts
// them): the buffers are reused from step to step.
struct falling_events {
    std::vector<glm::vec3> started;       // groups taken into the air: the debris sound at their position
    std::vector<glm::vec3> bounces;       // groups that struck the map
    std::vector<falling_debris> debris;   // every voxel of the groups that came to rest
};
void falling_blocks_update(float dt, falling_events& out);  // intake of finished groups, then every group's step
// Every group in the air, under the list's lock (main thread; visit takes no
// other lock of this module).
void falling_blocks_visit(const std::function<void(const falling_block&)>& visit);
void falling_blocks_clear();                  // every group in the air freed

// ---- damaged blocks (main thread) -------------------------------------------
struct damaged_block {
    int32_t damage;      // 0..DAMAGE_MAX
    float hit_time;      // last hit
    float request_time;  // last removal request
};

// A hit of `damage` on (x, height, y) at time now. True when a removal request
// is due: damage reached DAMAGE_MAX, the last request is more than 5 s old and
// the block lies above height 1.
bool damaged_block_hit(int x, int height, int y, int damage, float now);
uint8_t damaged_block_alpha(int damage);  // overlay alpha: 95 at 50, 191 at 100
const damaged_block* damaged_block_find(int x, int height, int y);  // nullptr for an undamaged block
int damaged_blocks_count();
void damaged_blocks_clear();
struct damaged_cell {
    int x, height, y;
    int32_t damage;
};
// Drops entries hit more than DAMAGE_EXPIRY ago or whose block is gone and
// lists the rest in `out` (cleared first; the caller reuses it).
void damaged_blocks_live(float now, std::vector<damaged_cell>& out);

// ---- lifecycle -------------------------------------------------------------
void world_init(bool start_worker = true);  // containers, the damage table and (unless told not to) the floating worker
void world_shutdown();  // stops and joins the worker, frees every group (main thread, GL context current if groups were drawn)
// Drops what earlier edits left to follow: queued floating searches, found and
// falling groups, the damage overlay (main thread; a world about to be
// replaced, as a demo's skip back does).
void world_drop_followups();
