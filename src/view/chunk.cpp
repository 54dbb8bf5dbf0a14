#include "view/chunk.h"

#include "core/config.h"
#include "core/log.h"
#include "platform/cpu.h"
#include "view/texture.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <shared_mutex>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// ---- faces ---------------------------------------------------------------------------
// Order of the simple mesher's tests: -y, +y, -x, +x, top, bottom.
enum : int { FACE_NY = 0, FACE_PY = 1, FACE_NX = 2, FACE_PX = 3, FACE_TOP = 4, FACE_BOTTOM = 5 };

// Fixed shading per face in eighths (0.875, 0.625, 0.75, 0.75, 1.0, 0.5): all
// exact binary fractions, so integer arithmetic truncates exactly as the
// real-number products would.
constexpr uint32_t FACE_EIGHTHS[6] = {7, 5, 6, 6, 8, 4};

// Corner offsets (x, height, y) of each face's four vertices in scene order;
// merged quads scale them by the rectangle's extent.
constexpr int8_t FACE_CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // -y
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // +y
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // -x
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // +x
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // top
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // bottom
};

// Ambient occlusion: for each face the neighbour voxel outside it (map dx, dy,
// dz), the two in-layer axes (0 = x, 1 = y, 2 = z) and for each vertex the
// direction along them towards the vertex's corner. Map z grows downwards, so
// a vertex at scene height h + 1 looks at z - 1.
struct face_ao {
    int8_t n[3];
    int8_t u, v;
    int8_t sign[4][2];
};
constexpr face_ao FACE_AO[6] = {
    {{0, -1, 0}, 0, 2, {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}}},  // -y
    {{0, 1, 0}, 0, 2, {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}}},   // +y
    {{-1, 0, 0}, 1, 2, {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}}},  // -x
    {{1, 0, 0}, 1, 2, {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}}},   // +x
    {{0, 0, -1}, 0, 1, {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}},  // top
    {{0, 0, 1}, 0, 1, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}},   // bottom
};

// For one voxel and one vertex: the neighbourhood cells (index dz*9 + dy*3 + dx
// with each offset + 1) of side 1, side 2 and the corner.
struct ao_cells {
    uint8_t cell[6][4][3];
};
constexpr ao_cells make_ao_cells() {
    ao_cells t{};
    for (int f = 0; f < 6; f++) {
        for (int k = 0; k < 4; k++) {
            int side1[3] = {FACE_AO[f].n[0], FACE_AO[f].n[1], FACE_AO[f].n[2]};
            int side2[3] = {side1[0], side1[1], side1[2]};
            side1[FACE_AO[f].u] += FACE_AO[f].sign[k][0];
            side2[FACE_AO[f].v] += FACE_AO[f].sign[k][1];
            int corner[3] = {side1[0], side1[1], side1[2]};
            corner[FACE_AO[f].v] += FACE_AO[f].sign[k][1];
            const int* cells[3] = {side1, side2, corner};
            for (int c = 0; c < 3; c++)
                t.cell[f][k][c] = static_cast<uint8_t>((cells[c][2] + 1) * 9 + (cells[c][1] + 1) * 3 + (cells[c][0] + 1));
        }
    }
    return t;
}
constexpr ao_cells AO_CELLS = make_ao_cells();

// ---- column words ----------------------------------------------------------------------
constexpr uint64_t BOTTOM_BIT = 1ull << 63;

inline uint64_t column_at(const chunk_snapshot& s, int lx, int ly) {
    return s.columns[ly + CHUNK_SNAP_Y0][lx + CHUNK_SNAP_X0];
}
// Bit z of the result is voxel z - 1 of the column: the map's sky is air.
inline uint64_t column_above(uint64_t c) { return c << 1; }
// Bit z of the result is voxel z + 1: below the bottom layer counts as solid.
inline uint64_t column_below(uint64_t c) { return c >> 1 | BOTTOM_BIT; }
inline bool bit_at(uint64_t m, int z) { return (m >> z) & 1u; }

inline uint32_t pack_rgba(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16 | 0xFF000000u; }

inline bool entry_in_chunk(const chunk_snapshot& s, uint32_t key, int& lx, int& ly, int& z) {
    lx = static_cast<int>(map_key_x(key)) - s.x0;
    ly = static_cast<int>(map_key_y(key)) - s.y0;
    z = static_cast<int>(map_key_z(key));
    // Entries come from outside (the map file): one that does not belong to the
    // chunk's volume is ignored rather than read or written out of range.
    return lx >= 0 && lx < CHUNK_SIZE && ly >= 0 && ly < CHUNK_SIZE && z < CHUNK_DEPTH;
}

void push_quad(tesselator& mesh, int face, int x, int h, int y, int ex, int eh, int ey, const uint32_t colors[4]) {
    int16_t coords[12];
    for (int k = 0; k < 4; k++) {
        coords[3 * k + 0] = static_cast<int16_t>(x + FACE_CORNERS[face][k][0] * ex);
        coords[3 * k + 1] = static_cast<int16_t>(h + FACE_CORNERS[face][k][1] * eh);
        coords[3 * k + 2] = static_cast<int16_t>(y + FACE_CORNERS[face][k][2] * ey);
    }
    tesselator_push_quad_i16_colors(mesh, coords, colors);
}

// The simple mesher's hot path: unit quads written straight into arrays that
// tesselator_reserve has made room in.
inline void put_unit_quad(tesselator& mesh, int face, int x, int h, int y, const uint32_t colors[4]) {
    uint32_t q = mesh.quad_count++;
    int16_t* v = mesh.vertices.data() + static_cast<size_t>(q) * 12;
    for (int k = 0; k < 4; k++) {
        v[3 * k + 0] = static_cast<int16_t>(x + FACE_CORNERS[face][k][0]);
        v[3 * k + 1] = static_cast<int16_t>(h + FACE_CORNERS[face][k][1]);
        v[3 * k + 2] = static_cast<int16_t>(y + FACE_CORNERS[face][k][2]);
    }
    std::memcpy(mesh.colors.data() + static_cast<size_t>(q) * 16, colors, 16);
}

// ---- workers ---------------------------------------------------------------------------

std::mutex workers_lock;
std::condition_variable workers_done;
int workers_running = 0;

void worker_main() {
    {
        // Locks: map_lock shared, only around the snapshot; the channels' own
        // locks inside channel_take / channel_put. Never two at once.
        auto snap = std::make_unique<chunk_snapshot>();
        chunk_scratch scratch;  // keeps its capacity from job to job
        chunk_scratch_create(scratch);
        for (;;) {
            chunk_job job;
            if (!channel_try_take(chunk_queue, job)) {
                // Out of work (a rebuild is done): what the jobs grew goes
                // back before the wait, so idle workers hold next to nothing.
                chunk_scratch_release(scratch);
                std::vector<block_entry>().swap(snap->blocks);
                channel_take(chunk_queue, job);
            }
            if (!job.target)
                break;
            {
                std::shared_lock<std::shared_mutex> guard(map_lock);
                chunk_snapshot_take(map_store, job.x, job.y, *snap);
            }
            chunk_result result;
            chunk_build(*snap, job, result, &scratch);
            channel_put(chunk_results, std::move(result));
        }
    }
    std::lock_guard<std::mutex> guard(workers_lock);
    workers_running--;
    workers_done.notify_all();
}

uint64_t next_serial = 0;  // main thread: every job queued gets the next number
bool trim_after_rebuild = false;  // main thread: a full rebuild is still being uploaded

// A map load frees the old map's lists and the download, and a rebuild frees a
// thousand meshes on the main thread that the workers' heaps gave out; the
// allocator keeps all of that (some 25 MB) unless asked to give it back.
void return_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Textured meshes draw the picture of the untextured ones under the texture
// fog; the smooth fog lights face corners, which merged faces have fewer of.
uint8_t chunk_textured_now() { return settings.textured_meshing && !settings.smooth_fog ? 1 : 0; }

chunk_job job_for(int cx, int cy, bool greedy, bool occlusion) {
    chunk_job job;
    job.x = cx;
    job.y = cy;
    job.target = &chunks[static_cast<size_t>(cy) * CHUNK_GRID + static_cast<size_t>(cx)];
    job.greedy = greedy ? 1 : 0;
    job.ambient_occlusion = occlusion ? 1 : 0;
    return job;
}

}  // namespace

// ---- lifecycle -------------------------------------------------------------------------

int chunk_worker_count(int processors) {
    // Every processor the process may use: a full rebuild (a join) is the
    // only time the pool is busy, and the frame loop waits for it then; on a
    // two-core machine half of them would double the join.
    return std::clamp(processors, 1, CHUNK_MAX_WORKERS);
}

void chunk_init_workers(int workers) {
    for (int cy = 0; cy < CHUNK_GRID; cy++) {
        for (int cx = 0; cx < CHUNK_GRID; cx++) {
            chunk& c = chunks[static_cast<size_t>(cy) * CHUNK_GRID + static_cast<size_t>(cx)];
            c = chunk{};
            c.x = cx;
            c.y = cy;
        }
    }
    if (!channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY) || !channel_create(chunk_results, CHUNK_QUEUE_CAPACITY))
        LOG_FATAL_ALLOC("chunk_init");
    {
        std::lock_guard<std::mutex> guard(dirty_chunks_lock);
        ht_create(dirty_chunks, 64);
    }
    chunk_marking_occlusion.store(settings.ambient_occlusion != 0);
    if (workers < 1)
        workers = 1;
    {
        std::lock_guard<std::mutex> guard(workers_lock);
        workers_running += workers;
    }
    for (int i = 0; i < workers; i++)
        std::thread(worker_main).detach();
}

void chunk_init() {
    int workers = chunk_worker_count(cpu_usable());
    LOG_INFO("%i cores enabled for chunk generation", workers);
    chunk_init_workers(workers);
}

bool chunk_workers_idle() {
    // Locks: workers_lock, then the queue's, one after the other.
    int running;
    {
        std::lock_guard<std::mutex> guard(workers_lock);
        running = workers_running;
    }
    std::lock_guard<std::mutex> guard(chunk_queue.lock);
    return chunk_queue.count == 0 && chunk_queue.waiting == static_cast<unsigned>(running);
}

void chunk_shutdown() {
    int running;
    {
        std::lock_guard<std::mutex> guard(workers_lock);
        running = workers_running;
    }
    for (int i = 0; i < running; i++)
        channel_put(chunk_queue, chunk_job{});
    std::unique_lock<std::mutex> guard(workers_lock);
    workers_done.wait(guard, [] { return workers_running == 0; });
}

// ---- dirty marking ---------------------------------------------------------------------

int chunk_dirty_targets(int x, int y, bool ambient_occlusion, int out_x[5], int out_y[5]) {
    int cx = x / CHUNK_SIZE, cy = y / CHUNK_SIZE;
    int n = 0;
    out_x[n] = cx;
    out_y[n] = cy;
    n++;
    int side_x = -1, side_y = -1;  // neighbour chunk column / row across an inner border
    if (x > 0 && x % CHUNK_SIZE == 0)
        side_x = cx - 1;
    else if (x % CHUNK_SIZE == CHUNK_SIZE - 1 && x < CHUNK_WORLD - 1)
        side_x = cx + 1;
    if (side_x >= 0) {
        out_x[n] = side_x;
        out_y[n] = cy;
        n++;
    } else if (x == 0 || x == CHUNK_WORLD - 1) {
        // The meshers look across the map edge, so the chunk on the far side sees this column.
        out_x[n] = x == 0 ? CHUNK_GRID - 1 : 0;
        out_y[n] = cy;
        n++;
    }
    if (y > 0 && y % CHUNK_SIZE == 0)
        side_y = cy - 1;
    else if (y % CHUNK_SIZE == CHUNK_SIZE - 1 && y < CHUNK_WORLD - 1)
        side_y = cy + 1;
    if (side_y >= 0) {
        out_x[n] = cx;
        out_y[n] = side_y;
        n++;
    } else if (y == 0 || y == CHUNK_WORLD - 1) {
        out_x[n] = cx;
        out_y[n] = y == 0 ? CHUNK_GRID - 1 : 0;
        n++;
    }
    // Occlusion looks at diagonal neighbours too, so a corner column also
    // changes the chunk across the corner.
    if (ambient_occlusion && side_x >= 0 && side_y >= 0) {
        out_x[n] = side_x;
        out_y[n] = side_y;
        n++;
    }
    return n;
}

void chunk_mark_dirty(int x, int y) {
    if (x < 0 || y < 0 || x >= CHUNK_WORLD || y >= CHUNK_WORLD)
        return;
    int tx[5], ty[5];
    int n = chunk_dirty_targets(x, y, chunk_marking_occlusion.load(std::memory_order_relaxed), tx, ty);
    std::lock_guard<std::mutex> guard(dirty_chunks_lock);
    if (dirty_chunks.bucket_count == 0)
        ht_create(dirty_chunks, 64);
    for (int i = 0; i < n; i++) {
        uint32_t key = static_cast<uint32_t>(ty[i] * CHUNK_GRID + tx[i]);
        chunk_job job = job_for(tx[i], ty[i], false, false);
        if (!ht_insert(dirty_chunks, key, job))
            LOG_FATAL_ALLOC("chunk_mark_dirty");
    }
}

void chunk_queue_dirty() {
    bool greedy = settings.greedy_meshing != 0;
    bool occlusion = settings.ambient_occlusion != 0;
    chunk_marking_occlusion.store(occlusion, std::memory_order_relaxed);
    // Locks: dirty_chunks_lock, then chunk_queue's lock inside channel_put.
    std::lock_guard<std::mutex> guard(dirty_chunks_lock);
    for (auto& head : dirty_chunks.buckets) {
        for (ht_entry<uint32_t, chunk_job>* e = head.get(); e; e = e->next.get()) {
            chunk_job job = e->value;
            job.greedy = greedy ? 1 : 0;
            job.ambient_occlusion = occlusion ? 1 : 0;
            job.textured = chunk_textured_now();
            job.serial = ++next_serial;
            channel_put(chunk_queue, job);
        }
    }
    ht_clear(dirty_chunks);
    ht_create(dirty_chunks, HT_MIN_BUCKETS);
}

void chunk_rebuild_order(chunk_order& out) {
    constexpr int half = CHUNK_GRID / 2;
    size_t n = 0;
    for (int r = 1; r <= CHUNK_RING_COUNT; r++) {
        int a = half - r, b = half - 1 + r;
        // The ring's top and bottom rows take its corners; the side columns
        // only their inner chunks, so every chunk comes once.
        for (int i = a; i <= b; i++) {
            const int at[4][2] = {{i, a}, {i, b}, {a, i}, {b, i}};
            const int sides = i > a && i < b ? 4 : 2;
            for (int k = 0; k < sides; k++)
                out[n++] = static_cast<uint16_t>(at[k][1] * CHUNK_GRID + at[k][0]);
        }
    }
}

void chunk_rebuild_all() {
    bool greedy = settings.greedy_meshing != 0;
    bool occlusion = settings.ambient_occlusion != 0;
    uint8_t textured = chunk_textured_now();
    chunk_marking_occlusion.store(occlusion, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(chunk_queue.lock);
        chunk_queue.count = 0;
        chunk_queue.read = 0;
        chunk_queue.write = 0;
    }
    chunk_queue.signal.notify_all();
    static std::vector<chunk_job> jobs;  // main thread; kept for the next map
    static chunk_order order;
    chunk_rebuild_order(order);
    jobs.clear();
    for (uint16_t index : order) {
        chunk_job job = job_for(index % CHUNK_GRID, index / CHUNK_GRID, greedy, occlusion);
        job.serial = ++next_serial;
        job.textured = textured;
        jobs.push_back(job);
    }
    trim_after_rebuild = true;
    // One lock and one wake-up for the lot: put one at a time, the workers
    // already woken fight the main thread for the queue's lock on every job.
    channel_put_all(chunk_queue, std::span<const chunk_job>(jobs));
}

// ---- results -------------------------------------------------------------------------

void chunk_take_results(std::vector<chunk_result>& batch, std::vector<size_t>& newest) {
    batch.clear();
    newest.clear();
    unsigned n = channel_size(chunk_results);
    if (n == 0)
        return;
    batch.resize(n);
    for (unsigned i = 0; i < n; i++) {
        // Only this thread takes results, so the n counted above are there.
        if (!channel_try_take(chunk_results, batch[i])) {
            batch.resize(i);
            break;
        }
        if (batch[i].target)
            batch[i].target->updated = 0;
    }
    // Two workers may mesh the same chunk (an edit while its job runs); the one
    // that finishes last is not always the one queued last. Keeping the mesh of
    // the latest-queued job means an edit is never overwritten by an older mesh.
    static std::array<size_t, CHUNK_COUNT> chosen;
    for (size_t i = batch.size(); i-- > 0;) {
        chunk* c = batch[i].target;
        if (!c || c < chunks.data() || c >= chunks.data() + CHUNK_COUNT)
            continue;
        size_t index = static_cast<size_t>(c - chunks.data());
        if (batch[i].serial <= c->serial)
            continue;
        if (!c->updated) {
            c->updated = 1;
            chosen[index] = newest.size();
            newest.push_back(i);
        } else {
            newest[chosen[index]] = i;
        }
        c->serial = batch[i].serial;
    }
}

void chunk_upload_results() {
    // Reused from frame to frame: an idle frame allocates nothing.
    static std::vector<chunk_result> batch;
    static std::vector<size_t> newest;
    chunk_take_results(batch, newest);
    size_t freed = 0;
    for (size_t i : newest) {
        chunk_result& r = batch[i];
        chunk& c = *r.target;
        if (!c.created) {
            c.mesh.has_normals = 0;
            c.mesh.has_colors = 1;
            draw_list_create(c.mesh, draw_list_mode_buffers(draw_list_gl_major, settings.force_displaylist != 0));
            c.mesh.allocated = 0;
            c.created = 1;
        }
        c.top = r.top;
        c.ranges = r.ranges;
        c.section_ranges = r.section_ranges;
        c.section_bounds = r.section_bounds;
        c.solids.swap(r.solids);
        c.solid_first.fill(0);
        for (const chunk_solid& solid : c.solids)
            c.solid_first[static_cast<size_t>(solid.section) + 1]++;
        for (int i = 0; i < CHUNK_SECTIONS; i++)
            c.solid_first[static_cast<size_t>(i) + 1] =
                static_cast<uint16_t>(c.solid_first[static_cast<size_t>(i) + 1] + c.solid_first[static_cast<size_t>(i)]);
        c.mesh.has_texcoords = r.texcoords.empty() ? 0 : 1;
        c.mesh.split = static_cast<int32_t>(r.ranges[CHUNK_FACES] * 4);  // the textured group first
        draw_list_upload(c.mesh, static_cast<int32_t>(r.mesh.quad_count * 4), TESSELATOR_VERTEX_I16,
                         r.mesh.colors.data(), r.mesh.vertices.data(), nullptr, r.texcoords.data());
        if (r.atlas_width > 0) {
            texture_upload_atlas(c.atlas, r.atlas_width, r.atlas_height, r.atlas.data());
            c.atlas_height = r.atlas_height;
        }
        texture_minimap_put_tile(c.x, c.y, r.tile.data());
        // The driver has its copies now. The result's blocks came from the
        // workers' heaps, which the driver's allocations on this thread never
        // reuse: a whole rebuild uploaded in one frame (as after a join) would
        // hold both at once unless the freed blocks go back as they add up.
        freed += r.mesh.vertices.capacity() * sizeof(int16_t) + r.mesh.colors.capacity() +
                 r.texcoords.capacity() * sizeof(int16_t) + r.atlas.capacity();
        tesselator_free(r.mesh);
        std::vector<int16_t>().swap(r.texcoords);
        std::vector<uint8_t>().swap(r.atlas);
        std::vector<chunk_solid>().swap(r.solids);  // the chunk's old boxes
        if (freed >= CHUNK_TRIM_BYTES) {
            return_freed_memory();
            freed = 0;
        }
    }
    for (chunk_result& r : batch) {
        tesselator_free(r.mesh);
        std::vector<int16_t>().swap(r.texcoords);
        std::vector<uint8_t>().swap(r.atlas);
        std::vector<chunk_solid>().swap(r.solids);
    }
    // The first frame that finds nothing more to take after a rebuild.
    if (trim_after_rebuild && batch.empty() && channel_size(chunk_queue) == 0) {
        trim_after_rebuild = false;
        return_freed_memory();
    }
    batch.clear();
}

// ---- snapshot ----------------------------------------------------------------------------

void chunk_snapshot_take(const voxel_map& map, int chunk_x, int chunk_y, chunk_snapshot& out) {
    out.x0 = (chunk_x & (CHUNK_GRID - 1)) * CHUNK_SIZE;
    out.y0 = (chunk_y & (CHUNK_GRID - 1)) * CHUNK_SIZE;
    out.blocks.clear();
    size_t words = static_cast<size_t>(CHUNK_WORLD) * CHUNK_WORLD * 2;
    if (map.width != CHUNK_WORLD || map.height != CHUNK_WORLD || map.depth != CHUNK_DEPTH ||
        map.geometry.size() < words) {
        // Not the game's map (an empty store after a refused load): nothing to draw.
        std::memset(out.columns, 0, sizeof out.columns);
        return;
    }
    // A column of 64 voxels is two consecutive words: z 0..31, then z 32..63.
    const uint32_t* g = map.geometry.data();
    for (int r = 0; r < CHUNK_SNAP_H; r++) {
        size_t y = static_cast<size_t>((out.y0 - CHUNK_SNAP_Y0 + r) & (CHUNK_WORLD - 1));
        for (int c = 0; c < CHUNK_SNAP_W; c++) {
            size_t x = static_cast<size_t>((out.x0 - CHUNK_SNAP_X0 + c) & (CHUNK_WORLD - 1));
            size_t i = 2 * (x + CHUNK_WORLD * y);
            out.columns[r][c] = static_cast<uint64_t>(g[i]) | static_cast<uint64_t>(g[i + 1]) << 32;
        }
    }
    size_t index = map_chunk_index(&map, out.x0, out.y0);
    if (index < map.chunks.size()) {
        const map_chunk& mc = map.chunks[index];
        size_t n = std::min(static_cast<size_t>(std::max(mc.count, 0)), mc.blocks.size());
        out.blocks.assign(mc.blocks.begin(), mc.blocks.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// ---- simple mesher -----------------------------------------------------------------------

namespace {

// The simple mesher's faces: for every coloured voxel of the chunk, in list
// order, voxel(x, h, y) and then face(f, x, h, y, colors) for each face that
// shows, in table order, with its four vertex colours (sun shadow, face
// shading, occlusion). Returns the chunk's top.
template <class Voxel, class Face>
int simple_faces(const chunk_snapshot& snap, bool ambient_occlusion, Voxel&& voxel, Face&& face) {
    int max_h = 0;
    int col_x = -100, col_y = -100;
    uint64_t exposed[6] = {};
    uint64_t shadow_rows[CHUNK_SHADOW_REACH] = {};
    uint64_t shadow_any = 0;
    uint64_t hood[27] = {};  // 3 x 3 columns around the voxel, each as above / level / below

    for (const block_entry& e : snap.blocks) {
        int lx, ly, z;
        if (!entry_in_chunk(snap, e.key, lx, ly, z))
            continue;
        if (lx != col_x || ly != col_y) {
            col_x = lx;
            col_y = ly;
            uint64_t c = column_at(snap, lx, ly);
            // A face shows where the neighbour is air; the voxel's own bit does
            // not matter (an entry is drawn as a coloured solid voxel).
            exposed[FACE_NY] = ~column_at(snap, lx, ly - 1);
            exposed[FACE_PY] = ~column_at(snap, lx, ly + 1);
            exposed[FACE_NX] = ~column_at(snap, lx - 1, ly);
            exposed[FACE_PX] = ~column_at(snap, lx + 1, ly);
            exposed[FACE_TOP] = ~column_above(c);
            exposed[FACE_BOTTOM] = ~column_below(c);
            // Sun shadow: bit z of row k set when voxel (x, y - k, z - k) is solid.
            shadow_any = 0;
            for (int k = 1; k <= CHUNK_SHADOW_REACH; k++) {
                shadow_rows[k - 1] = column_at(snap, lx, ly - k) << k;
                shadow_any |= shadow_rows[k - 1];
            }
            if (ambient_occlusion) {
                for (int dy = -1; dy <= 1; dy++) {
                    for (int dx = -1; dx <= 1; dx++) {
                        uint64_t n = column_at(snap, lx + dx, ly + dy);
                        int i = (dy + 1) * 3 + (dx + 1);
                        hood[i] = column_above(n);
                        hood[9 + i] = n;
                        hood[18 + i] = column_below(n);
                    }
                }
            }
        }
        int h = CHUNK_DEPTH - 1 - z;
        max_h = std::max(max_h, h);

        unsigned faces = 0;  // bit f: face f shows, visited in table order
        for (int f = 0; f < 6; f++)
            faces |= static_cast<unsigned>(bit_at(exposed[f], z)) << f;
        if (!faces)
            continue;
        uint32_t s = 127;
        if (bit_at(shadow_any, z))
            for (int k = 1; k <= CHUNK_SHADOW_REACH; k++)
                if (bit_at(shadow_rows[k - 1], z))
                    s -= 20 - 2 * static_cast<uint32_t>(k);
        uint32_t r = ((e.color >> 16) & 0xFF) * s / 127;
        uint32_t g = ((e.color >> 8) & 0xFF) * s / 127;
        uint32_t b = (e.color & 0xFF) * s / 127;

        int x = snap.x0 + lx, y = snap.y0 + ly;
        voxel(x, h, y);
        while (faces) {
            int f = std::countr_zero(faces);
            faces &= faces - 1;
            uint32_t colors[4];
            uint32_t F = FACE_EIGHTHS[f];
            if (!ambient_occlusion) {
                uint32_t c = pack_rgba(r * F / 8, g * F / 8, b * F / 8);
                colors[0] = colors[1] = colors[2] = colors[3] = c;
            } else {
                for (int k = 0; k < 4; k++) {
                    const uint8_t* cell = AO_CELLS.cell[f][k];
                    uint32_t s1 = bit_at(hood[cell[0]], z), s2 = bit_at(hood[cell[1]], z);
                    uint32_t cn = bit_at(hood[cell[2]], z);
                    uint32_t quarters = (s1 && s2) ? 1 : 4 - (s1 + s2 + cn);
                    uint32_t m = F * quarters;  // of 32
                    colors[k] = pack_rgba(r * m / 32, g * m / 32, b * m / 32);
                }
            }
            face(f, x, h, y, colors);
        }
    }
    return max_h + 1;
}

}  // namespace

int chunk_mesh_simple(const chunk_snapshot& snap, bool ambient_occlusion, tesselator& mesh) {
    return simple_faces(
        snap, ambient_occlusion, [&](int, int, int) { tesselator_reserve(mesh, 6); },
        [&](int f, int x, int h, int y, const uint32_t colors[4]) { put_unit_quad(mesh, f, x, h, y, colors); });
}

// ---- greedy mesher -------------------------------------------------------------------------

namespace {

// Colours of the chunk's voxels as the full-copy lookup would answer them:
// 24 bits, 0 where the list has no entry.
struct dense_colors {
    uint32_t c[CHUNK_SIZE][CHUNK_SIZE][CHUNK_DEPTH];  // [ly][lx][z]
};

inline uint32_t scale_color(uint32_t color, int face) {
    uint32_t F = FACE_EIGHTHS[face];
    return pack_rgba(((color >> 16) & 0xFF) * F / 8, ((color >> 8) & 0xFF) * F / 8, (color & 0xFF) * F / 8);
}

inline uint64_t bits_between(int lo, int hi) {  // bits lo..hi inclusive, 0 <= lo <= hi <= 63
    uint64_t upto = hi == 63 ? ~0ull : (1ull << (hi + 1)) - 1;
    return upto & ~((1ull << lo) - 1);
}

inline bool same_color_run(const uint32_t* column, int zlo, int zhi, uint32_t color) {
    for (int z = zlo; z <= zhi; z++)
        if (column[z] != color)
            return false;
    return true;
}

// Passes 1 and 2: faces across y (vertical slices by y, rows along x) or across
// x (slices by x, rows along y). `across_y` picks which.
void greedy_side_pass(const chunk_snapshot& snap, const dense_colors& dc, bool across_y, tesselator& mesh) {
    const int face_lo = across_y ? FACE_NY : FACE_NX;
    for (int slice = 0; slice < CHUNK_SIZE; slice++) {
        uint64_t exposed[2][CHUNK_SIZE];
        uint64_t covered[2][CHUNK_SIZE] = {};
        for (int row = 0; row < CHUNK_SIZE; row++) {
            int lx = across_y ? row : slice, ly = across_y ? slice : row;
            uint64_t c = column_at(snap, lx, ly);
            exposed[0][row] = c & ~(across_y ? column_at(snap, lx, ly - 1) : column_at(snap, lx - 1, ly));
            exposed[1][row] = c & ~(across_y ? column_at(snap, lx, ly + 1) : column_at(snap, lx + 1, ly));
        }
        auto colors_of = [&](int row) -> const uint32_t* {
            return across_y ? dc.c[slice][row] : dc.c[row][slice];
        };
        for (int row = 0; row < CHUNK_SIZE; row++) {
            uint64_t below = ~0ull;  // voxels not yet visited in this column (z descending)
            for (;;) {
                uint64_t cand = ((exposed[0][row] & ~covered[0][row]) | (exposed[1][row] & ~covered[1][row])) & below;
                if (!cand)
                    break;
                int z = 63 - std::countl_zero(cand);
                below = z ? (1ull << z) - 1 : 0;
                const uint32_t* col = colors_of(row);
                uint32_t color = col[z];
                for (int side = 0; side < 2; side++) {
                    uint64_t open = exposed[side][row] & ~covered[side][row];
                    if (!bit_at(open, z))
                        continue;
                    int zt = z;  // grow upwards (decreasing z)
                    while (zt > 0 && bit_at(open, zt - 1) && col[zt - 1] == color)
                        zt--;
                    uint64_t run = bits_between(zt, z);
                    int end = row;  // then along the row
                    while (end + 1 < CHUNK_SIZE) {
                        uint64_t next_open = exposed[side][end + 1] & ~covered[side][end + 1];
                        if ((next_open & run) != run || !same_color_run(colors_of(end + 1), zt, z, color))
                            break;
                        end++;
                    }
                    for (int i = row; i <= end; i++)
                        covered[side][i] |= run;
                    int face = face_lo + side;
                    int lx = across_y ? row : slice, ly = across_y ? slice : row;
                    int len = end - row + 1, height = z - zt + 1;
                    uint32_t shade = scale_color(color, face);
                    uint32_t colors[4] = {shade, shade, shade, shade};
                    push_quad(mesh, face, snap.x0 + lx, CHUNK_DEPTH - 1 - z, snap.y0 + ly, across_y ? len : 1, height,
                              across_y ? 1 : len, colors);
                }
            }
        }
    }
}

// Pass 3: top and bottom faces, one horizontal layer at a time, rows along x
// merged first, then along y.
void greedy_flat_pass(const chunk_snapshot& snap, const dense_colors& dc, tesselator& mesh) {
    uint64_t exposed[2][CHUNK_SIZE][CHUNK_SIZE];  // [face][lx][ly]
    uint64_t levels = 0;
    for (int lx = 0; lx < CHUNK_SIZE; lx++) {
        for (int ly = 0; ly < CHUNK_SIZE; ly++) {
            uint64_t c = column_at(snap, lx, ly);
            exposed[0][lx][ly] = c & ~column_above(c);
            exposed[1][lx][ly] = c & ~column_below(c);
            levels |= exposed[0][lx][ly] | exposed[1][lx][ly];
        }
    }
    while (levels) {
        int z = 63 - std::countl_zero(levels);  // heights from 0 upwards
        levels &= ~(1ull << z);
        uint16_t covered[2][CHUNK_SIZE] = {};  // [face][lx] bit ly
        auto open = [&](int side, int lx, int ly) {
            return bit_at(exposed[side][lx][ly], z) && !((covered[side][lx] >> ly) & 1u);
        };
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            for (int ly = 0; ly < CHUNK_SIZE; ly++) {
                for (int side = 0; side < 2; side++) {
                    if (!open(side, lx, ly))
                        continue;
                    uint32_t color = dc.c[ly][lx][z];
                    int xe = lx;
                    while (xe + 1 < CHUNK_SIZE && open(side, xe + 1, ly) && dc.c[ly][xe + 1][z] == color)
                        xe++;
                    int ye = ly;
                    while (ye + 1 < CHUNK_SIZE) {
                        bool ok = true;
                        for (int i = lx; i <= xe && ok; i++)
                            ok = open(side, i, ye + 1) && dc.c[ye + 1][i][z] == color;
                        if (!ok)
                            break;
                        ye++;
                    }
                    uint16_t rows = static_cast<uint16_t>(((1u << (ye + 1)) - 1) & ~((1u << ly) - 1));
                    for (int i = lx; i <= xe; i++)
                        covered[side][i] |= rows;
                    int face = side ? FACE_BOTTOM : FACE_TOP;
                    uint32_t shade = scale_color(color, face);
                    uint32_t colors[4] = {shade, shade, shade, shade};
                    push_quad(mesh, face, snap.x0 + lx, CHUNK_DEPTH - 1 - z, snap.y0 + ly, xe - lx + 1, 1, ye - ly + 1,
                              colors);
                }
            }
        }
    }
}

}  // namespace

int chunk_mesh_greedy(const chunk_snapshot& snap, tesselator& mesh) {
    auto dc = std::make_unique<dense_colors>();  // zeroed: voxels without an entry read as black
    for (const block_entry& e : snap.blocks) {
        int lx, ly, z;
        if (entry_in_chunk(snap, e.key, lx, ly, z))
            dc->c[ly][lx][z] = e.color & 0xFFFFFF;
    }
    greedy_side_pass(snap, *dc, true, mesh);
    greedy_side_pass(snap, *dc, false, mesh);
    greedy_flat_pass(snap, *dc, mesh);

    int max_h = 0;
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            uint64_t c = column_at(snap, lx, ly);
            if (c)
                max_h = std::max(max_h, CHUNK_DEPTH - 1 - std::countr_zero(c));
        }
    return max_h + 1;
}

// ---- solid boxes ---------------------------------------------------------------------------

namespace {

// Each byte of a column word with its bits in reverse order: byte 7 - l of
// the result then holds heights 8 l .. 8 l + 7 (height h is map z 63 - h),
// bit k height 8 l + k.
inline uint64_t reverse_bits_in_bytes(uint64_t c) {
    c = (c >> 1 & 0x5555555555555555ull) | (c & 0x5555555555555555ull) << 1;
    c = (c >> 2 & 0x3333333333333333ull) | (c & 0x3333333333333333ull) << 2;
    return (c >> 4 & 0x0F0F0F0F0F0F0F0Full) | (c & 0x0F0F0F0F0F0F0F0Full) << 4;
}

constexpr uint64_t BYTES_LOW = 0x0101010101010101ull, BYTES_HIGH = 0x8080808080808080ull;
// The high bit of every byte of v that is not zero.
inline uint64_t nonzero_bytes(uint64_t v) { return (((v & ~BYTES_HIGH) + ~BYTES_HIGH) | v) & BYTES_HIGH; }

}  // namespace

void chunk_solids(const chunk_snapshot& snap, std::vector<chunk_solid>& out) {
    out.clear();
    constexpr int SIDE = CHUNK_SECTION_SIDE, H = CHUNK_SECTION_HEIGHT;
    static_assert(H == 8, "a section's heights are one byte of a column word");
    // Every column's heights by layer at once, rather than voxel by voxel per section.
    uint64_t layers[CHUNK_SIZE][CHUNK_SIZE];
    for (int y = 0; y < CHUNK_SIZE; y++)
        for (int x = 0; x < CHUNK_SIZE; x++)
            layers[y][x] = reverse_bits_in_bytes(column_at(snap, x, y));
    for (int layer = 0; layer < CHUNK_SECTION_LAYERS; layer++) {
        const int h0 = layer * H;
        const int shift = 8 * (CHUNK_SECTION_LAYERS - 1 - layer);
        for (int qy = 0; qy < CHUNK_SECTIONS_ACROSS; qy++)
            for (int qx = 0; qx < CHUNK_SECTIONS_ACROSS; qx++) {
                const int section = (layer * CHUNK_SECTIONS_ACROSS + qy) * CHUNK_SECTIONS_ACROSS + qx;
                // Bit k of a column's byte: height h0 + k is solid.
                // Byte x of row y: column (x, y)'s heights, so that a row of
                // the section is compared with a run in a few word operations.
                uint64_t left[SIDE];
                uint64_t every = ~0ull, some = 0;
                for (int y = 0; y < SIDE; y++) {
                    uint64_t row = 0;
                    for (int x = 0; x < SIDE; x++)
                        row |= (layers[qy * SIDE + y][qx * SIDE + x] >> shift & 0xFF) << (8 * x);
                    left[y] = row;
                    every &= row;
                    some |= row;
                }
                if (!some)
                    continue;  // all air: nothing to hide behind
                uint8_t all = 0xFF;
                for (int x = 0; x < SIDE; x++)
                    all &= static_cast<uint8_t>(every >> (8 * x));
                auto put = [&](int x0, int y0, int x1, int y1, int k0, int k1) {
                    chunk_solid b;
                    b.box.lo[0] = static_cast<uint8_t>(qx * SIDE + x0);
                    b.box.lo[1] = static_cast<uint8_t>(h0 + k0);
                    b.box.lo[2] = static_cast<uint8_t>(qy * SIDE + y0);
                    b.box.hi[0] = static_cast<uint8_t>(qx * SIDE + x1);
                    b.box.hi[1] = static_cast<uint8_t>(h0 + k1);
                    b.box.hi[2] = static_cast<uint8_t>(qy * SIDE + y1);
                    b.section = static_cast<uint8_t>(section);
                    out.push_back(b);
                };
                // Heights solid in every column: one box over the whole
                // section, which also covers the joins between the boxes below.
                for (uint8_t m = all; m;) {
                    const int k0 = std::countr_zero(m);
                    const int k1 = k0 + std::countr_one(static_cast<uint8_t>(m >> k0));
                    m = static_cast<uint8_t>(m & ~(((1u << (k1 - k0)) - 1) << k0));
                    put(0, 0, SIDE, SIDE, k0, k1);
                }
                // The rest: each column's runs of solid heights, merged with
                // the neighbours (along x, then y) that have the same run.
                for (uint64_t& row : left)
                    row &= ~(all * BYTES_LOW);
                for (int y = 0; y < SIDE; y++)
                    while (left[y]) {
                        const int x = std::countr_zero(left[y]) / 8;
                        const uint8_t m = static_cast<uint8_t>(left[y] >> (8 * x));
                        const int k0 = std::countr_zero(m);
                        const int k1 = k0 + std::countr_one(static_cast<uint8_t>(m >> k0));
                        const uint8_t run = static_cast<uint8_t>(((1u << (k1 - k0)) - 1) << k0);
                        // The same run exactly: solid there, and not part of a
                        // longer one. High bit of each byte where a row differs.
                        const uint64_t want = run * BYTES_LOW;
                        const uint64_t beside = static_cast<uint8_t>((run << 1 | run >> 1) & ~run) * BYTES_LOW;
                        auto differs = [&](uint64_t r) { return nonzero_bytes((~r & want) | (r & beside)); };
                        const uint64_t after = x + 1 < SIDE ? differs(left[y]) >> (8 * (x + 1)) : 0;
                        const int x1 = after ? x + 1 + std::countr_zero(after) / 8 : SIDE;
                        const uint64_t span = (x1 - x == 8 ? ~0ull : (1ull << (8 * (x1 - x))) - 1) << (8 * x);
                        int y1 = y + 1;
                        while (y1 < SIDE && !(differs(left[y1]) & span))
                            y1++;
                        for (int j = y; j < y1; j++)
                            left[j] &= ~(want & span);
                        put(x, y, x1, y1, k0, k1);
                    }
            }
    }
}

// ---- tile and job --------------------------------------------------------------------------

void chunk_fill_tile(const chunk_snapshot& snap, uint8_t tile[CHUNK_TILE_BYTES]) {
    // Entries of a column run top-down, so walking backwards leaves each pixel
    // with the column's topmost colour.
    for (size_t i = snap.blocks.size(); i-- > 0;) {
        const block_entry& e = snap.blocks[i];
        int lx, ly, z;
        if (!entry_in_chunk(snap, e.key, lx, ly, z))
            continue;
        uint8_t* p = tile + 4 * (lx + CHUNK_SIZE * ly);
        int x = snap.x0 + lx, y = snap.y0 + ly;
        if (x % 64 == 0 || y % 64 == 0) {
            p[0] = p[1] = p[2] = 255;  // grid line every 64 columns
        } else {
            p[0] = static_cast<uint8_t>(e.color >> 16);
            p[1] = static_cast<uint8_t>(e.color >> 8);
            p[2] = static_cast<uint8_t>(e.color);
        }
        p[3] = 255;
    }
}

void chunk_build(const chunk_snapshot& snap, const chunk_job& job, chunk_result& out, chunk_scratch* scratch) {
    out.target = job.target;
    out.serial = job.serial;
    tesselator local;
    tesselator& mesh = scratch ? scratch->mesh : local;
    if (scratch)
        mesh.quad_count = 0;
    else
        tesselator_create(mesh, false);
    // The result waits in the channel until a frame uploads it: it takes exactly
    // its quads, not the doubling slack the mesh grew with (a full rebuild
    // holds a thousand of them at once), grouped for drawing.
    if (job.textured && !job.greedy) {
        out.top = chunk_build_textured(snap, job.ambient_occlusion, out, scratch);
    } else {
        out.top = job.greedy ? chunk_mesh_greedy(snap, mesh) : chunk_mesh_simple(snap, job.ambient_occlusion, mesh);
        if (job.textured)
            chunk_arrange_textured(mesh, snap.x0, snap.y0, out, scratch);
        else
            chunk_arrange_by_face(mesh, snap.x0, snap.y0, out);
    }
    if (!scratch)
        tesselator_free(local);
    chunk_solids(snap, out.solids);
    out.tile.fill(0);
    chunk_fill_tile(snap, out.tile.data());
}

// ---- arrangement for drawing -------------------------------------------------------------

namespace {

// For each face: the axes (0 = x, 1 = height, 2 = y) along which its second
// and fourth corners leave the first one; the six pairs are all different.
constexpr int axis_of(const int8_t a[3], const int8_t b[3]) {
    for (int i = 0; i < 3; i++)
        if (a[i] != b[i])
            return i;
    return -1;
}
struct face_axes {
    int along1[6], along3[6];
};
constexpr face_axes make_face_axes() {
    face_axes t{};
    for (int f = 0; f < 6; f++) {
        t.along1[f] = axis_of(FACE_CORNERS[f][0], FACE_CORNERS[f][1]);
        t.along3[f] = axis_of(FACE_CORNERS[f][0], FACE_CORNERS[f][3]);
    }
    return t;
}
constexpr face_axes FACE_AXES = make_face_axes();

// Where a face's cells lie: the plane axis (across the face) and the two
// in-plane axes u (16 long) and v, as scene axes.
struct face_plane {
    int plane, u, v;
};
constexpr face_plane FACE_PLANE[6] = {
    {2, 0, 1}, {2, 0, 1},  // -y, +y: planes by map y; u = x, v = height
    {0, 2, 1}, {0, 2, 1},  // -x, +x: planes by x; u = map y, v = height
    {1, 0, 2}, {1, 0, 2},  // top, bottom: planes by height; u = x, v = map y
};

// Every face's corners agree along its plane axis and take both 0 and 1
// along its two in-plane axes: a face's quad spans its cells.
constexpr bool faces_span_their_cells() {
    for (int f = 0; f < 6; f++) {
        const face_plane& fp = FACE_PLANE[f];
        int u_sum = 0, v_sum = 0;
        for (int k = 0; k < 4; k++) {
            if (FACE_CORNERS[f][k][fp.plane] != FACE_CORNERS[f][0][fp.plane])
                return false;
            u_sum += FACE_CORNERS[f][k][fp.u];
            v_sum += FACE_CORNERS[f][k][fp.v];
        }
        if (u_sum != 2 || v_sum != 2)
            return false;
    }
    return true;
}
static_assert(faces_span_their_cells());
// Where each face lies along its plane axis from its voxel's low side (1
// for the far-side faces +y, +x and top): a rectangle of cells
// [u, u + w) x [v, v + h) of plane p is the quad spanning u .. u + w and
// v .. v + h at p plus this.
constexpr int face_far(int f) { return FACE_CORNERS[f][0][FACE_PLANE[f].plane]; }


// Every unit face of a chunk's mesh by face and voxel: present bits per
// column and the meshed quad that covers it (whose four vertex colours it
// shows). Only cells whose bit is set are read, so a worker reuses one
// without clearing the quad numbers.
struct face_cells {
    uint64_t present[6][CHUNK_SIZE][CHUNK_SIZE];   // [face][ly][lx], bit = height
    uint64_t uniform[6][CHUNK_SIZE][CHUNK_SIZE];   // those whose four colours agree: merged into textured quads
    uint32_t quad[6][CHUNK_SIZE][CHUNK_SIZE][CHUNK_DEPTH];
};

struct cell_at {
    int lx, ly, h;
};

// Voxel of cell (p, u, v) of face f's planes, as local coordinates.
inline cell_at cell_of(int f, int p, int u, int v) {
    int c[3];
    c[FACE_PLANE[f].plane] = p;
    c[FACE_PLANE[f].u] = u;
    c[FACE_PLANE[f].v] = v;
    return {c[0], c[2], c[1]};
}

struct merged_rect {
    int face, p, u, v, w, h;  // cells [u, u + w) x [v, v + h) of plane p
    int ax = 0, ay = 0;       // texel block in the atlas
    int section = 0;          // of its quad
    chunk_box box = {};       // around its quad, chunk-local
};

void quad_coords(int16_t d[12], int face, int x, int h, int y, int ex, int eh, int ey) {
    for (int k = 0; k < 4; k++) {
        d[3 * k + 0] = static_cast<int16_t>(x + FACE_CORNERS[face][k][0] * ex);
        d[3 * k + 1] = static_cast<int16_t>(h + FACE_CORNERS[face][k][1] * eh);
        d[3 * k + 2] = static_cast<int16_t>(y + FACE_CORNERS[face][k][2] * ey);
    }
}

// Exactly `quads` quads and no slack: the result waits in the channel until
// a frame uploads it.
void size_mesh(tesselator& mesh, uint32_t quads) {
    tesselator_free(mesh);
    mesh.has_normals = 0;
    mesh.vertex_type = TESSELATOR_VERTEX_I16;
    mesh.vertices.resize(static_cast<size_t>(quads) * 12);
    mesh.colors.resize(static_cast<size_t>(quads) * 16);
    mesh.quad_capacity = quads;
    mesh.quad_count = quads;
}

}  // namespace

int chunk_quad_face(const int16_t v[12]) {
    int a1 = -1, a3 = -1;
    for (int i = 0; i < 3; i++) {
        if (v[3 + i] != v[i])
            a1 = i;
        if (v[9 + i] != v[i])
            a3 = i;
    }
    for (int f = 0; f < 6; f++)
        if (FACE_AXES.along1[f] == a1 && FACE_AXES.along3[f] == a3)
            return f;
    return -1;
}

namespace {

// The box around a quad's corners, chunk-local and clamped to the chunk.
chunk_box quad_box(const int16_t v[12], int x0, int y0) {
    int lo[3] = {v[0], v[1], v[2]}, hi[3] = {v[0], v[1], v[2]};
    for (int k = 1; k < 4; k++)
        for (int i = 0; i < 3; i++) {
            lo[i] = std::min(lo[i], static_cast<int>(v[3 * k + i]));
            hi[i] = std::max(hi[i], static_cast<int>(v[3 * k + i]));
        }
    const int origin[3] = {x0, 0, y0}, limit[3] = {CHUNK_SIZE, CHUNK_DEPTH, CHUNK_SIZE};
    chunk_box b;
    for (int i = 0; i < 3; i++) {
        b.lo[i] = static_cast<uint8_t>(std::clamp(lo[i] - origin[i], 0, limit[i]));
        b.hi[i] = static_cast<uint8_t>(std::clamp(hi[i] - origin[i], 0, limit[i]));
    }
    return b;
}

// The section of a box's lowest corner (chunk-local, inside the chunk); a
// corner on the chunk's far side counts as the last section.
int box_section(const chunk_box& b) {
    const int qx = std::min(b.lo[0] / CHUNK_SECTION_SIDE, CHUNK_SECTIONS_ACROSS - 1);
    const int qy = std::min(b.lo[2] / CHUNK_SECTION_SIDE, CHUNK_SECTIONS_ACROSS - 1);
    const int layer = std::min(b.lo[1] / CHUNK_SECTION_HEIGHT, CHUNK_SECTION_LAYERS - 1);
    return (layer * CHUNK_SECTIONS_ACROSS + qy) * CHUNK_SECTIONS_ACROSS + qx;
}

inline void widen_box(chunk_box& b, const chunk_box& by) {
    for (int a = 0; a < 3; a++) {
        b.lo[a] = std::min(b.lo[a], by.lo[a]);
        b.hi[a] = std::max(b.hi[a], by.hi[a]);
    }
}

}  // namespace

// Clamping a corner before taking the lowest gives the same lowest corner,
// and before dividing by the section size the same section.
int chunk_quad_section(const int16_t v[12], int x0, int y0) { return box_section(quad_box(v, x0, y0)); }

namespace {

// The ranges from the quads counted by range and section (range-major):
// section_ranges holds each (range, section)'s first quad, ranges each
// range's; `next` gets the same starts, for placing the quads.
void place_sections(const std::array<uint32_t, CHUNK_RANGES * CHUNK_SECTIONS>& count, chunk_result& out,
                    std::array<uint32_t, CHUNK_RANGES * CHUNK_SECTIONS>& next) {
    uint32_t at = 0;
    for (size_t i = 0; i < count.size(); i++) {
        out.section_ranges[i] = at;
        next[i] = at;
        at += count[i];
    }
    out.section_ranges[count.size()] = at;
    for (int r = 0; r <= CHUNK_RANGES; r++)
        out.ranges[static_cast<size_t>(r)] = out.section_ranges[static_cast<size_t>(r) * CHUNK_SECTIONS];
}

}  // namespace

void chunk_arrange_by_face(const tesselator& meshed, int x0, int y0, chunk_result& out) {
    const uint32_t n = meshed.quad_count;
    // A quad no face matches (none of our meshers makes one) goes with the
    // last face: it is still drawn whenever that face is.
    auto slot_of = [&](uint32_t q, chunk_box& box) {
        const int16_t* v = meshed.vertices.data() + static_cast<size_t>(q) * 12;
        int f = chunk_quad_face(v);
        if (f < 0)
            f = CHUNK_FACES - 1;
        box = quad_box(v, x0, y0);
        return static_cast<size_t>(CHUNK_FACES + f) * CHUNK_SECTIONS + static_cast<size_t>(box_section(box));
    };
    // Counting visits every quad once anyway: the sections' boxes grow there.
    std::array<uint32_t, CHUNK_RANGES * CHUNK_SECTIONS> count{}, next{};
    out.section_bounds.fill(chunk_box{});
    chunk_box box;
    for (uint32_t q = 0; q < n; q++) {
        const size_t slot = slot_of(q, box);
        count[slot]++;
        widen_box(out.section_bounds[slot % CHUNK_SECTIONS], box);
    }
    place_sections(count, out, next);
    size_mesh(out.mesh, n);
    for (uint32_t q = 0; q < n; q++) {
        uint32_t to = next[slot_of(q, box)]++;
        std::memcpy(out.mesh.vertices.data() + static_cast<size_t>(to) * 12,
                    meshed.vertices.data() + static_cast<size_t>(q) * 12, 24);
        std::memcpy(out.mesh.colors.data() + static_cast<size_t>(to) * 16,
                    meshed.colors.data() + static_cast<size_t>(q) * 16, 16);
    }
    out.texcoords.clear();
    out.atlas.clear();
    out.atlas_width = out.atlas_height = 0;
}

// What textured meshing keeps from job to job.
struct chunk_textured_scratch {
    std::unique_ptr<face_cells> cells;  // 0.4 MB whose quad numbers need no clearing
    std::vector<uint32_t> colors;       // four per face of chunk_build_textured
    std::vector<merged_rect> rects, singles;
    std::vector<uint32_t> order;
};

void chunk_textured_scratch_free::operator()(chunk_textured_scratch* s) const { std::default_delete<chunk_textured_scratch>()(s); }

void chunk_scratch_create(chunk_scratch& s) {
    tesselator_create(s.mesh, false);
    s.textured.reset();
}

void chunk_scratch_release(chunk_scratch& s) {
    tesselator_free(s.mesh);
    s.textured.reset();
}

namespace {

// The caller's textured scratch (made on its first use), or `local` for a
// caller without one.
chunk_textured_scratch& textured_scratch_of(chunk_scratch* s, chunk_textured_scratch& local) {
    if (!s)
        return local;
    if (!s->textured)
        s->textured.reset(new chunk_textured_scratch);
    return *s->textured;
}

// The scratch's cells with every bit cleared.
face_cells& cleared_cells(chunk_textured_scratch& ts) {
    if (!ts.cells)
        ts.cells = std::make_unique<face_cells>();
    face_cells& cells = *ts.cells;
    std::memset(cells.present, 0, sizeof cells.present);
    std::memset(cells.uniform, 0, sizeof cells.uniform);
    return cells;
}

void arrange_cells(const face_cells& cells, const uint8_t* colors, int x0, int y0, chunk_result& out,
                   chunk_textured_scratch& ts);

}  // namespace

void chunk_arrange_textured(const tesselator& meshed, int x0, int y0, chunk_result& out, chunk_scratch* scratch) {
    chunk_textured_scratch local;
    chunk_textured_scratch& ts = textured_scratch_of(scratch, local);
    face_cells& cells = cleared_cells(ts);

    // Every quad's unit faces into the cells, with its vertex colours.
    for (uint32_t q = 0; q < meshed.quad_count; q++) {
        const int16_t* v = meshed.vertices.data() + static_cast<size_t>(q) * 12;
        int f = chunk_quad_face(v);
        if (f < 0)
            continue;
        int lo[3], ext[3];
        for (int i = 0; i < 3; i++) {
            // The first corner sits on the voxel's far side along the normal for +y, +x and top.
            lo[i] = v[i] - FACE_CORNERS[f][0][i];
            ext[i] = 1;
        }
        ext[FACE_AXES.along1[f]] = std::abs(v[3 + FACE_AXES.along1[f]] - v[FACE_AXES.along1[f]]);
        ext[FACE_AXES.along3[f]] = std::abs(v[9 + FACE_AXES.along3[f]] - v[FACE_AXES.along3[f]]);
        uint32_t k[4];
        std::memcpy(k, meshed.colors.data() + static_cast<size_t>(q) * 16, 16);
        const bool uniform = k[0] == k[1] && k[0] == k[2] && k[0] == k[3];
        for (int y = lo[2]; y < lo[2] + ext[2]; y++)
            for (int x = lo[0]; x < lo[0] + ext[0]; x++)
                for (int h = lo[1]; h < lo[1] + ext[1]; h++) {
                    int lx = x - x0, ly = y - y0;
                    if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE || h < 0 || h >= CHUNK_DEPTH)
                        continue;
                    cells.present[f][ly][lx] |= 1ull << h;
                    cells.uniform[f][ly][lx] |= static_cast<uint64_t>(uniform) << h;
                    cells.quad[f][ly][lx][h] = q;
                }
    }
    arrange_cells(cells, meshed.colors.data(), x0, y0, out, ts);
}

int chunk_build_textured(const chunk_snapshot& snap, bool ambient_occlusion, chunk_result& out,
                         chunk_scratch* scratch) {
    chunk_textured_scratch local;
    chunk_textured_scratch& ts = textured_scratch_of(scratch, local);
    face_cells& cells = cleared_cells(ts);
    // The simple mesher's faces straight into the cells: no quads to build
    // and take apart again. Each face's four colours are a record of their own.
    std::vector<uint32_t>& colors = ts.colors;
    colors.clear();
    const int top = simple_faces(
        snap, ambient_occlusion, [](int, int, int) {},
        [&](int f, int x, int h, int y, const uint32_t c[4]) {
            const int lx = x - snap.x0, ly = y - snap.y0;
            const uint64_t bit = 1ull << h;
            cells.present[f][ly][lx] |= bit;
            if (c[0] == c[1] && c[0] == c[2] && c[0] == c[3])
                cells.uniform[f][ly][lx] |= bit;
            cells.quad[f][ly][lx][h] = static_cast<uint32_t>(colors.size() / 4);
            colors.insert(colors.end(), c, c + 4);
        });
    arrange_cells(cells, reinterpret_cast<const uint8_t*>(colors.data()), snap.x0, snap.y0, out, ts);
    return top;
}

namespace {

// Merges the cells into the result's mesh, texture coordinates and atlas;
// `colors` holds 16 bytes (four vertex colours) per record the cells name.
void arrange_cells(const face_cells& cells, const uint8_t* colors, int x0, int y0, chunk_result& out,
                   chunk_textured_scratch& ts) {
    // 2. Rectangles of cells whose four colours agree, merged by shape alone:
    // in each plane, runs along v (bit masks) grown along u. The others stay
    // unit quads.
    auto colors_of = [&](int f, const cell_at& c) {
        return colors + static_cast<size_t>(cells.quad[f][c.ly][c.lx][c.h]) * 16;
    };
    std::vector<merged_rect>& rects = ts.rects;
    std::vector<merged_rect>& singles = ts.singles;
    rects.clear();
    singles.clear();
    // Greedy over one plane: open[u] has bit v set for a cell still to cover.
    auto cover_plane = [&](int f, int p, uint64_t* open, int us) {
        for (int u = 0; u < us; u++) {
            while (open[u]) {
                int v = std::countr_zero(open[u]);
                uint64_t from_v = open[u] >> v;
                int len = from_v == ~0ull ? 64 - v : std::countr_zero(~from_v);
                uint64_t run = (len == 64 ? ~0ull : (1ull << len) - 1) << v;
                int w = 1;
                while (u + w < us && (open[u + w] & run) == run)
                    w++;
                for (int i = 0; i < w; i++)
                    open[u + i] &= ~run;
                rects.push_back({f, p, u, v, w, len});
            }
        }
    };
    for (int f = 0; f < CHUNK_FACES; f++) {
        // Faces whose colours vary over the face: their own quads.
        for (int ly = 0; ly < CHUNK_SIZE; ly++)
            for (int lx = 0; lx < CHUNK_SIZE; lx++)
                for (uint64_t bits = cells.present[f][ly][lx] & ~cells.uniform[f][ly][lx]; bits; bits &= bits - 1) {
                    int c[3] = {lx, std::countr_zero(bits), ly};
                    const face_plane& fp = FACE_PLANE[f];
                    singles.push_back({f, c[fp.plane], c[fp.u], c[fp.v], 1, 1});
                }
        uint64_t open[CHUNK_SIZE];
        if (f < FACE_TOP) {
            // Side faces: v is the height, the column masks as they are.
            const bool across_y = f < FACE_NX;
            for (int p = 0; p < CHUNK_SIZE; p++) {
                uint64_t any = 0;
                for (int u = 0; u < CHUNK_SIZE; u++) {
                    open[u] = across_y ? cells.uniform[f][p][u] : cells.uniform[f][u][p];
                    any |= open[u];
                }
                if (any)
                    cover_plane(f, p, open, CHUNK_SIZE);
            }
        } else {
            // Top and bottom: a plane per height, v along map y.
            uint64_t levels = 0;
            for (int ly = 0; ly < CHUNK_SIZE; ly++)
                for (int lx = 0; lx < CHUNK_SIZE; lx++)
                    levels |= cells.uniform[f][ly][lx];
            for (; levels; levels &= levels - 1) {
                int h = std::countr_zero(levels);
                for (int lx = 0; lx < CHUNK_SIZE; lx++) {
                    open[lx] = 0;
                    for (int ly = 0; ly < CHUNK_SIZE; ly++)
                        open[lx] |= ((cells.uniform[f][ly][lx] >> h) & 1u) << ly;
                }
                cover_plane(f, h, open, CHUNK_SIZE);
            }
        }
    }

    // 3. The atlas: one white texel first (under the vertex-coloured quads),
    // then the rectangles on shelves, tallest first.
    // Tallest first, in the order they came among equals (heights are 1..64).
    std::vector<uint32_t>& order = ts.order;
    order.resize(rects.size());
    {
        std::array<uint32_t, CHUNK_DEPTH + 2> start{};
        for (const merged_rect& r : rects)
            start[static_cast<size_t>(CHUNK_DEPTH - r.h + 1)]++;
        for (size_t i = 1; i < start.size(); i++)
            start[i] += start[i - 1];
        for (uint32_t i = 0; i < rects.size(); i++)
            order[start[static_cast<size_t>(CHUNK_DEPTH - rects[i].h)]++] = i;
    }
    int shelf_y = 0, shelf_h = 1, cursor = 1;  // texel (0, 0) is the white one
    for (uint32_t i : order) {
        merged_rect& r = rects[i];
        if (cursor + r.w > CHUNK_ATLAS_WIDTH) {
            shelf_y += shelf_h;
            shelf_h = 0;
            cursor = 0;
        }
        r.ax = cursor;
        r.ay = shelf_y;
        cursor += r.w;
        shelf_h = std::max(shelf_h, r.h);
    }
    int height = 1;
    while (height < shelf_y + shelf_h)
        height *= 2;  // powers of two: any driver takes it as it is
    out.atlas_width = CHUNK_ATLAS_WIDTH;
    out.atlas_height = height;
    out.atlas.assign(static_cast<size_t>(CHUNK_ATLAS_WIDTH) * static_cast<size_t>(height) * 4, 0);
    std::memset(out.atlas.data(), 255, 4);

    // 4. The quads, textured group then vertex-coloured, each by face, then section.
    auto coords_of = [&](const merged_rect& r, int16_t v[12]) {
        const face_plane& fp = FACE_PLANE[r.face];
        cell_at c = cell_of(r.face, r.p, r.u, r.v);
        int ext[3] = {1, 1, 1};
        ext[fp.u] = r.w;
        ext[fp.v] = r.h;
        quad_coords(v, r.face, x0 + c.lx, c.h, y0 + c.ly, ext[0], ext[1], ext[2]);
    };
    std::array<uint32_t, CHUNK_RANGES * CHUNK_SECTIONS> count{}, next{};
    auto slot_of = [](const merged_rect& r, int group) {
        return static_cast<size_t>(group * CHUNK_FACES + r.face) * CHUNK_SECTIONS + static_cast<size_t>(r.section);
    };
    // Each rectangle's box and section straight from its cells: the same as
    // from its quad's corners (which always lie inside the chunk), without
    // making them twice.
    out.section_bounds.fill(chunk_box{});
    for (int group = 0; group < CHUNK_GROUPS; group++)
        for (merged_rect& r : group == 0 ? rects : singles) {
            const face_plane& fp = FACE_PLANE[r.face];
            r.box.lo[fp.plane] = r.box.hi[fp.plane] = static_cast<uint8_t>(r.p + face_far(r.face));
            r.box.lo[fp.u] = static_cast<uint8_t>(r.u);
            r.box.hi[fp.u] = static_cast<uint8_t>(r.u + r.w);
            r.box.lo[fp.v] = static_cast<uint8_t>(r.v);
            r.box.hi[fp.v] = static_cast<uint8_t>(r.v + r.h);
            r.section = box_section(r.box);
            count[slot_of(r, group)]++;
            widen_box(out.section_bounds[static_cast<size_t>(r.section)], r.box);
        }
    place_sections(count, out, next);
    const uint32_t total = static_cast<uint32_t>(rects.size() + singles.size());
    size_mesh(out.mesh, total);
    out.texcoords.assign(static_cast<size_t>(total) * 8, 0);
    auto emit = [&](const merged_rect& r, int group) {
        const face_plane& fp = FACE_PLANE[r.face];
        uint32_t q = next[slot_of(r, group)]++;
        cell_at c = cell_of(r.face, r.p, r.u, r.v);
        coords_of(r, out.mesh.vertices.data() + static_cast<size_t>(q) * 12);
        uint8_t* col = out.mesh.colors.data() + static_cast<size_t>(q) * 16;
        // Half texels, so that the white texel's centre is a whole number; the
        // texture matrix scales them by the atlas size when drawing.
        int16_t* tc = out.texcoords.data() + static_cast<size_t>(q) * 8;
        if (group == 0) {
            std::memset(col, 255, 16);
            for (int k = 0; k < 4; k++) {
                tc[2 * k] = static_cast<int16_t>(2 * (r.ax + FACE_CORNERS[r.face][k][fp.u] * r.w));
                tc[2 * k + 1] = static_cast<int16_t>(2 * (r.ay + FACE_CORNERS[r.face][k][fp.v] * r.h));
            }
            for (int j = 0; j < r.h; j++)
                for (int i = 0; i < r.w; i++) {
                    cell_at m = cell_of(r.face, r.p, r.u + i, r.v + j);
                    uint8_t* texel = out.atlas.data() + 4 * (static_cast<size_t>(r.ay + j) * CHUNK_ATLAS_WIDTH +
                                                             static_cast<size_t>(r.ax + i));
                    std::memcpy(texel, colors_of(r.face, m), 4);
                }
        } else {
            std::memcpy(col, colors_of(r.face, c), 16);
            for (int k = 0; k < 4; k++) {
                tc[2 * k] = 1;
                tc[2 * k + 1] = 1;
            }
        }
    };
    for (const merged_rect& r : rects)
        emit(r, 0);
    for (const merged_rect& r : singles)
        emit(r, 1);
}

}  // namespace
