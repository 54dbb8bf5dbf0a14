// Chunk meshing: the 32 x 32 grid of chunk meshes (16 x 16 map columns each),
// the worker pool that builds them, the job and result channels, the set of
// chunks dirtied by block edits, the two meshers (simple with sun shadow and
// optional ambient occlusion; greedy), the arrangement of their quads for
// drawing (grouped by face direction; with textured meshing merged by shape,
// colours in a per-chunk atlas) and the minimap tiles.
//
// Threads:
//   chunk_init, chunk_rebuild_all, chunk_queue_dirty, chunk_upload_results,
//   chunk_take_results, chunk_shutdown: main thread. The chunk records are
//   written only there; workers just carry pointers to them.
//   chunk_mark_dirty: any thread doing a block edit (main, floating-block worker).
//   chunk_snapshot_take: any thread holding map_lock shared.
//   The meshers, the arrangements and chunk_fill_tile: any thread, on private
//   data, no locks (a chunk_scratch belongs to one thread at a time).
// Lock order: a thread holds one lock at a time, except chunk_queue_dirty
// (dirty-set mutex, then the job channel's lock).
//
// The `greedy_meshing`, `ambient_occlusion` and `textured_meshing` settings are read on the main
// thread when a job is queued and travel with the job, so workers never read
// `settings` while the settings screen may be writing it.
//
// Workers mesh a snapshot of just the region they read (the chunk's columns,
// one column of margin on each side and the nine rows towards -y that the sun
// shadow looks at), so the read lock is held for a few kilobytes of copying.
//
// Tunables: CHUNK_QUEUE_CAPACITY, CHUNK_MAX_WORKERS, CHUNK_RING_COUNT, CHUNK_ATLAS_WIDTH, CHUNK_TRIM_BYTES.
#pragma once

#include "core/containers.h"
#include "world/map.h"
#include "view/tesselator.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr int CHUNK_SIZE = 16;                 // columns per chunk side
inline constexpr int CHUNK_GRID = 32;                 // chunks per map side
inline constexpr int CHUNK_COUNT = CHUNK_GRID * CHUNK_GRID;
inline constexpr int CHUNK_DEPTH = 64;                // voxels per column
inline constexpr int CHUNK_WORLD = CHUNK_GRID * CHUNK_SIZE;  // 512: columns wrap modulo this
inline constexpr int CHUNK_TILE_BYTES = CHUNK_SIZE * CHUNK_SIZE * 4;  // RGBA minimap tile
inline constexpr unsigned CHUNK_QUEUE_CAPACITY = 1024;  // initial size of both channels
inline constexpr int CHUNK_MAX_WORKERS = 16;
inline constexpr int CHUNK_RING_COUNT = 16;           // rebuild rings around the map centre
inline constexpr int CHUNK_SHADOW_REACH = 9;          // sun-shadow rows looked at towards -y
// Snapshot region: columns x0-1 .. x0+16 and rows y0-9 .. y0+16 (wrapping).
inline constexpr int CHUNK_SNAP_X0 = 1;
inline constexpr int CHUNK_SNAP_Y0 = CHUNK_SHADOW_REACH;
inline constexpr int CHUNK_SNAP_W = CHUNK_SIZE + 2;
inline constexpr int CHUNK_SNAP_H = CHUNK_SIZE + CHUNK_SHADOW_REACH + 1;
// Uploaded meshes are grouped for drawing: first the textured quads, then the
// quads with their own vertex colours, each group by face direction in the
// meshers' order (-y, +y, -x, +x, top, bottom), so whole directions that face
// away from the camera can be skipped.
inline constexpr int CHUNK_FACES = 6;
inline constexpr int CHUNK_GROUPS = 2;                       // textured, vertex-coloured
inline constexpr int CHUNK_RANGES = CHUNK_FACES * CHUNK_GROUPS;
inline constexpr int CHUNK_ATLAS_WIDTH = 64;                 // texels; a merged face is at most 16 wide
inline constexpr size_t CHUNK_TRIM_BYTES = size_t{8} << 20;   // uploaded result memory handed back to the system in steps of this

// Quad offsets of the mesh's ranges: range r (group * 6 + face) is
// [first[r], first[r + 1]).
using chunk_ranges = std::array<uint32_t, CHUNK_RANGES + 1>;

// Sections: within each range the quads are ordered by section, a block of
// 8 x 8 columns by 8 heights of the chunk (the one that holds the quad's
// lowest corner), so that the renderer can leave out the sections hidden
// behind nearer terrain. Each section knows the box around its quads and the
// boxes of solid voxels inside it (what it hides).
inline constexpr int CHUNK_SECTION_SIDE = 8;
inline constexpr int CHUNK_SECTION_HEIGHT = 8;
inline constexpr int CHUNK_SECTIONS_ACROSS = CHUNK_SIZE / CHUNK_SECTION_SIDE;    // 2 each way
inline constexpr int CHUNK_SECTION_LAYERS = CHUNK_DEPTH / CHUNK_SECTION_HEIGHT;  // 8, from the bottom
inline constexpr int CHUNK_SECTIONS = CHUNK_SECTIONS_ACROSS * CHUNK_SECTIONS_ACROSS * CHUNK_SECTION_LAYERS;
// Quad offsets of range r's section s: [first[r * 32 + s], first[r * 32 + s + 1]);
// first[r * 32] is ranges[r].
using chunk_section_ranges = std::array<uint32_t, CHUNK_RANGES * CHUNK_SECTIONS + 1>;
// A box in chunk-local coordinates (x, height, map y): x and y 0..16, height
// 0..64. Empty (no quads) when lo[0] > hi[0].
struct chunk_box {
    uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
};
struct chunk_solid {
    chunk_box box;        // every voxel inside is solid
    uint8_t section = 0;  // the section it lies in
};
using chunk_section_bounds = std::array<chunk_box, CHUNK_SECTIONS>;

struct chunk {
    draw_list mesh;       // the chunk's quads on the GPU: no normals, colours (texture coordinates when textured)
    int32_t top = 1;      // one above the highest solid height (0..64)
    uint8_t updated = 0;  // set while uploading a batch: newest result only
    uint8_t created = 0;  // mesh has its GPU object
    int32_t x = 0, y = 0; // chunk coordinates 0..31
    uint64_t serial = 0;  // job serial of the mesh uploaded last
    chunk_ranges ranges{};   // of the uploaded mesh
    chunk_section_ranges section_ranges{};  // its sections within them
    chunk_section_bounds section_bounds{};  // the box around each section's quads
    std::vector<chunk_solid> solids;        // what its sections hide, by section
    std::array<uint16_t, CHUNK_SECTIONS + 1> solid_first{};  // section s's: solids[solid_first[s], solid_first[s + 1])
    unsigned atlas = 0;      // GL texture with the textured quads' colours (0: none yet)
    int32_t atlas_height = 0;  // its rows (CHUNK_ATLAS_WIDTH columns)
};

struct chunk_job {
    int32_t x = 0, y = 0;       // chunk coordinates
    chunk* target = nullptr;    // nullptr tells the worker to end
    uint8_t greedy = 0;         // mesher chosen when the job was queued (main thread)
    uint8_t ambient_occlusion = 0;
    uint64_t serial = 0;        // queueing order (main thread): a later job's mesh wins
    uint8_t textured = 0;       // the mesher's faces merged by shape, colours in an atlas
};

struct chunk_result {
    chunk* target = nullptr;
    uint64_t serial = 0;                          // of the job
    int32_t top = 1;
    tesselator mesh;                              // int16 quads, RGBA colours, no normals, grouped as `ranges`
    std::array<uint8_t, CHUNK_TILE_BYTES> tile{}; // 16 x 16 RGBA, row-major by map y then x
    chunk_ranges ranges{};
    chunk_section_ranges section_ranges{};        // each range by section
    chunk_section_bounds section_bounds{};
    std::vector<chunk_solid> solids;              // boxes of solid voxels, each within a section, by section
    std::vector<int16_t> texcoords;               // textured jobs: s, t per vertex in half texels (8 per quad); else empty
    std::vector<uint8_t> atlas;                   // RGBA, atlas_width x atlas_height, rows by t
    int32_t atlas_width = 0, atlas_height = 0;    // 0 x 0: no textured quads
};

// What a worker reads: solidity of the region as one 64-bit word per column
// (bit z set = solid) and a copy of the chunk's colour list.
struct chunk_snapshot {
    int32_t x0 = 0, y0 = 0;  // first map column of the chunk
    uint64_t columns[CHUNK_SNAP_H][CHUNK_SNAP_W] = {};  // [y - y0 + 9][x - x0 + 1]
    std::vector<block_entry> blocks;  // the chunk's entries, ascending keys for a well-formed store
};

inline std::array<chunk, CHUNK_COUNT> chunks;        // row-major by chunk y, then chunk x
// Workers block in chunk_queue and post to chunk_results, and the floating-block
// worker marks chunks dirty, until the process ends. Destroying a condition
// variable that threads wait on hangs exit() (static destructors run there),
// and a mutex destroyed under a running thread is no better, so these four
// live in blocks that are deliberately never freed.
inline channel<chunk_job>& chunk_queue = *std::make_unique<channel<chunk_job>>().release();          // main -> workers
inline channel<chunk_result>& chunk_results = *std::make_unique<channel<chunk_result>>().release();  // workers -> main
inline hashtable<uint32_t, chunk_job>& dirty_chunks =
    *std::make_unique<hashtable<uint32_t, chunk_job>>().release();                                     // keyed by chunk index y * 32 + x
inline std::mutex& dirty_chunks_lock = *std::make_unique<std::mutex>().release();                     // guards dirty_chunks
// The ambient-occlusion setting as the main thread last saw it: read by
// chunk_mark_dirty on any thread without touching `settings`.
inline std::atomic<bool> chunk_marking_occlusion{false};

// ---- lifecycle and queueing ----------------------------------------------------------
int chunk_worker_count(int processors);   // one per usable processor, 1 to CHUNK_MAX_WORKERS
void chunk_init();                        // grid, channels, dirty set, a worker per usable processor; logs the count
void chunk_init_workers(int workers);     // as chunk_init with an explicit pool size (tests, benches)
void chunk_shutdown();                    // ends every worker and waits for them (tests; the game just exits)
// Nothing is being meshed: the queue is empty and every worker waits for a job
// (any thread). Results a worker posted before it are in chunk_results.
bool chunk_workers_idle();
void chunk_mark_dirty(int x, int y);      // map column (0..511) changed
// Chunk coordinates a change of column (x, y) dirties, in marking order; returns the count (<= 5).
int chunk_dirty_targets(int x, int y, bool ambient_occlusion, int out_x[5], int out_y[5]);
void chunk_queue_dirty();                 // moves the dirty set into chunk_queue
// Chunk indices (y * 32 + x) in rings around the map centre, innermost first;
// each ring's rows (i, a), (i, b) with its corners, then its inner columns (a, i), (b, i).
using chunk_order = std::array<uint16_t, CHUNK_COUNT>;
void chunk_rebuild_order(chunk_order& out);
void chunk_rebuild_all();                 // drops pending jobs, queues every chunk once in that order
void chunk_upload_results();              // newest result per chunk to the GPU and the minimap

// Takes exactly the results queued now (oldest first) and clears their chunks'
// `updated` flags; then returns the indices of the results to upload: per
// chunk the one from the latest-queued job, if that job is newer than the
// chunk's current mesh (sets `updated` and the chunk's serial).
void chunk_take_results(std::vector<chunk_result>& batch, std::vector<size_t>& newest);

// ---- meshing (any thread, private data) ---------------------------------------------
void chunk_snapshot_take(const voxel_map& map, int chunk_x, int chunk_y, chunk_snapshot& out);  // caller holds map_lock shared
// Both meshers append to an int16 mesh without normals (as tesselator_create(mesh, false) makes it).
int chunk_mesh_simple(const chunk_snapshot& snap, bool ambient_occlusion, tesselator& mesh);  // returns top
int chunk_mesh_greedy(const chunk_snapshot& snap, tesselator& mesh);  // returns top
void chunk_fill_tile(const chunk_snapshot& snap, uint8_t tile[CHUNK_TILE_BYTES]);
// What a thread that meshes many chunks keeps from job to job: the meshers'
// quads and textured meshing's cells (0.4 MB) and lists. The caller owns it,
// not the thread's own storage: where threads free that storage before the
// destructors of its objects run (MinGW's do), such a scratch crashed the
// thread's exit.
struct chunk_textured_scratch;
struct chunk_textured_scratch_free {
    void operator()(chunk_textured_scratch* s) const;
};
struct chunk_scratch {
    tesselator mesh;  // see chunk_scratch_create
    std::unique_ptr<chunk_textured_scratch, chunk_textured_scratch_free> textured;  // made on first use
};
void chunk_scratch_create(chunk_scratch& s);
void chunk_scratch_release(chunk_scratch& s);  // gives back what the jobs grew; the scratch stays usable

// A mesher's quads (int16, per-vertex colours) arranged for drawing into out's
// mesh, ranges and sections: the same quads, each direction's by section and
// within one in the order they came, all in the vertex-coloured group. x0, y0:
// the chunk's first map column.
void chunk_arrange_by_face(const tesselator& meshed, int x0, int y0, chunk_result& out);
// The same faces merged by shape: every unit face of the meshed quads keeps its
// colour, as a texel of out.atlas under a textured quad (white vertex colours)
// where its four vertex colours agree, or as its own vertex-coloured quad.
// x0, y0: the chunk's first map column.
void chunk_arrange_textured(const tesselator& meshed, int x0, int y0, chunk_result& out, chunk_scratch* scratch = nullptr);
// The simple mesher's faces arranged so without building its quads first: the
// same result as chunk_mesh_simple then chunk_arrange_textured. Returns top.
int chunk_build_textured(const chunk_snapshot& snap, bool ambient_occlusion, chunk_result& out,
                         chunk_scratch* scratch = nullptr);
int chunk_quad_face(const int16_t v[12]);  // face 0..5 of a quad in the meshers' corner order; -1 for none
// The section (0..31, layer-major from the bottom) of a quad's lowest corner,
// x0, y0 the chunk's first map column; corners outside the chunk count as
// its nearest section.
int chunk_quad_section(const int16_t v[12], int x0, int y0);
// Boxes of solid voxels covering what the snapshot's chunk holds, each within
// one section, in section order: runs of solid heights merged over columns
// that share them, and per section the heights solid in all its columns over
// the whole section (out replaced).
void chunk_solids(const chunk_snapshot& snap, std::vector<chunk_solid>& out);
// Mesh + tile of one job; the result's mesh holds exactly its quads. With a
// scratch (kept by the caller across jobs) meshing grows no arrays.
void chunk_build(const chunk_snapshot& snap, const chunk_job& job, chunk_result& out, chunk_scratch* scratch = nullptr);
