#include "world/world.h"

#include "core/log.h"
#include "world/map.h"
#include "world/player.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

channel<floating_job> floating_queue;       // main -> floating worker
channel<falling_block> floating_results;    // floating worker -> main
locked_list<falling_block> falling_blocks;  // groups in the air (main thread walks)
hashtable<uint32_t, damaged_block> damaged_blocks;  // world_key -> damage

constexpr int WIDTH = MAP_WIDTH;
constexpr int LENGTH = MAP_HEIGHT;  // the store's y extent
constexpr int DEPTH = MAP_DEPTH;

std::thread worker_thread;
std::atomic<bool> worker_stop{false};
bool world_running = false;

// Told of every edited cell (x, y column), from whichever thread edited it;
// the client remeshes there, the server has nothing to follow.
std::atomic<world_cell_listener> cell_listener{nullptr};
uint32_t next_falling_id = 1;  // main thread: ids of groups taken into the air

bool solid_at(int x, int height, int y) {
    std::shared_lock<std::shared_mutex> guard(map_lock);
    return map_is_solid(&map_store, x, y, DEPTH - 1 - height);
}

bool store_inside(int x, int y, int z) {
    return x >= 0 && x < WIDTH && y >= 0 && y < LENGTH && z >= 0 && z < DEPTH;
}

// Removes (x, height, y) when it lies inside the map and queues the floating
// checks around it. Height limits are the caller's.
void remove_and_check(int x, int height, int y, block_effects& fx) {
    if (!world_inside(x, height, y))
        return;
    block_set(x, height, y, BLOCK_AIR);
    floating_check_neighbors(x, height, y);
    fx.changed++;
}

// Debris of a voxel about to be removed: its colour is read before the edit.
void note_debris(int x, int height, int y, block_effects& fx) {
    fx.debris = true;
    fx.debris_color = world_inside(x, height, y) ? world_color_at(x, height, y) : 0;
    fx.debris_pos[0] = x + 0.5f;
    fx.debris_pos[1] = height + 0.5f;
    fx.debris_pos[2] = y + 0.5f;
}

// ---- floating search helpers ----
constexpr size_t visited_index(int x, int height, int y) {
    return static_cast<size_t>(height) + DEPTH * (static_cast<size_t>(x) + WIDTH * static_cast<size_t>(y));
}
bool visited_test(const floating_search& s, int x, int height, int y) {
    if (!world_inside(x, height, y))
        return false;
    size_t i = visited_index(x, height, y);
    return (s.visited[i >> 6] >> (i & 63)) & 1u;
}
void visited_set(floating_search& s, int x, int height, int y) {
    size_t i = visited_index(x, height, y);
    s.visited[i >> 6] |= uint64_t{1} << (i & 63);
}

// Records a solid voxel: visited bit, queue by height, discovery list.
void search_push(floating_search& s, int x, int height, int y, uint32_t color, int& lowest) {
    uint32_t key = world_key(x, height, y);
    visited_set(s, x, height, y);
    s.queue[height].push_back(key);
    s.found.emplace_back(key, color);
    if (height < lowest)
        lowest = height;
}

// Leaves the scratch as floating_search_init made it: every bit the search
// set is cleared again, so that the cost follows the size of the search.
void search_reset(floating_search& s) {
    for (const auto& [key, color] : s.found) {
        size_t i = visited_index(world_key_x(key), world_key_height(key), world_key_y(key));
        s.visited[i >> 6] &= ~(uint64_t{1} << (i & 63));
    }
    s.found.clear();
    for (int h = 0; h < DEPTH; h++) {
        s.queue[h].clear();
        s.queue_head[h] = 0;
    }
}

// Lowest-first search. True when the group reaches height 0 or 1.
// Locks: map_lock shared around each single neighbour query.
bool search_ground(floating_search& s, floating_job job) {
    int lowest = DEPTH;
    search_push(s, job.x, job.height, job.y, world_color_at(job.x, job.height, job.y), lowest);
    for (;;) {
        while (lowest < DEPTH && s.queue_head[lowest] == s.queue[lowest].size())
            lowest++;
        if (lowest == DEPTH)
            return false;
        uint32_t key = s.queue[lowest][s.queue_head[lowest]++];
        int x = world_key_x(key), h = world_key_height(key), y = world_key_y(key);
        if (h <= 1)
            return true;
        const int next[6][3] = {{x + 1, h, y}, {x - 1, h, y}, {x, h + 1, y},
                                {x, h - 1, y}, {x, h, y + 1}, {x, h, y - 1}};
        for (const auto& n : next) {
            if (!world_inside(n[0], n[1], n[2]) || visited_test(s, n[0], n[1], n[2]))
                continue;
            bool solid;
            uint32_t color = 0;
            {
                std::shared_lock<std::shared_mutex> guard(map_lock);
                int z = DEPTH - 1 - n[1];
                solid = map_is_solid(&map_store, n[0], n[2], z);
                if (solid)
                    color = world_swap_rb(map_get_color(&map_store, n[0], n[2], z)) & 0xFFFFFF;
            }
            if (solid)
                search_push(s, n[0], n[1], n[2], color, lowest);
        }
    }
}

}  // namespace

uint32_t world_color_at(int x, int height, int y) {
    std::shared_lock<std::shared_mutex> guard(map_lock);
    return world_swap_rb(map_get_color(&map_store, x, y, DEPTH - 1 - height)) & 0xFFFFFF;
}

bool world_inside(int x, int height, int y) {
    return x >= 0 && x < WIDTH && y >= 0 && y < LENGTH && height >= 0 && height < DEPTH;
}

// ---- block edits ----------------------------------------------------------------

void block_set(int x, int height, int y, uint32_t color) {
    // Outside the map the store ignores the edit, and there is no chunk to remesh.
    if (!world_inside(x, height, y))
        return;
    {
        std::unique_lock<std::shared_mutex> guard(map_lock);
        if (color == BLOCK_AIR)
            map_set_air(&map_store, x, y, DEPTH - 1 - height);
        else
            map_set(&map_store, x, y, DEPTH - 1 - height, world_swap_rb(color));
    }
    if (world_cell_listener listener = cell_listener.load(std::memory_order_acquire))
        listener(x, y);
}

void world_set_cell_listener(world_cell_listener listener) {
    cell_listener.store(listener, std::memory_order_release);
}

block_effects block_action(uint32_t color, int action, int x, int y, int z) {
    block_effects fx;
    // Wire coordinates are any 32-bit values: a band around the map keeps every
    // outside coordinate (and its neighbours) outside, and the sums below in range.
    x = std::clamp(x, -WIDTH, 2 * WIDTH);
    y = std::clamp(y, -LENGTH, 2 * LENGTH);
    z = std::clamp(z, -DEPTH, 2 * DEPTH);
    int height = DEPTH - 1 - z;
    switch (action) {
    case 0: {
        bool inside = store_inside(x, y, z);
        bool was_solid = solid_at(x, height, y);
        if (inside) {
            block_set(x, height, y, color);
            fx.changed = 1;
        }
        // Only a voxel really added sounds: outside the map nothing was built.
        if (inside && !was_solid) {
            fx.build_sound = true;
            fx.sound_pos[0] = x + 0.5f;
            fx.sound_pos[1] = height + 0.5f;
            fx.sound_pos[2] = y + 0.5f;
        }
        break;
    }
    case 1:
        if (z > DEPTH - 2)
            break;
        note_debris(x, height, y, fx);
        remove_and_check(x, height, y, fx);
        break;
    case 2:
        // Bottom up: the voxel below, the voxel itself (with debris), the one above.
        if (height - 1 > 1)
            remove_and_check(x, height - 1, y, fx);
        if (height > 1) {
            note_debris(x, height, y, fx);
            remove_and_check(x, height, y, fx);
        }
        if (height + 1 > 1)
            remove_and_check(x, height + 1, y, fx);
        break;
    case 3:
        for (int h = height - 1; h <= height + 1; h++)
            for (int yy = y - 1; yy <= y + 1; yy++)
                for (int xx = x - 1; xx <= x + 1; xx++)
                    if (h > 1)
                        remove_and_check(xx, h, yy, fx);
        break;
    default:
        break;
    }
    return fx;
}

block_effects block_line(uint32_t color, block_point start, block_point end) {
    block_effects fx;
    if (start == end) {
        if (store_inside(start.x, start.y, start.z)) {
            block_set(start.x, DEPTH - 1 - start.z, start.y, color);
            fx.changed = 1;
        }
    } else {
        block_point points[BLOCK_LINE_MAX];
        int n = block_line_points(start, end, points);
        for (int i = n - 1; i >= 0; i--) {
            const block_point& p = points[i];
            if (!store_inside(p.x, p.y, p.z))
                continue;
            int height = DEPTH - 1 - p.z;
            if (!solid_at(p.x, height, p.y)) {
                block_set(p.x, height, p.y, color);
                fx.changed++;
            }
        }
    }
    fx.build_sound = true;
    // Midpoint in doubles: wire coordinates are 32-bit and their sum may not fit.
    fx.sound_pos[0] = static_cast<float>((static_cast<double>(start.x) + end.x) * 0.5 + 0.5);
    fx.sound_pos[1] = static_cast<float>((126.0 - start.z - end.z) * 0.5 + 0.5);
    fx.sound_pos[2] = static_cast<float>((static_cast<double>(start.y) + end.y) * 0.5 + 0.5);
    return fx;
}

int block_line_points(block_point start, block_point end, block_point* out) {
    // 64-bit throughout: the coordinates come from the server, and their
    // differences times 1024 do not fit in 32 bits for hostile values.
    int64_t cur[3] = {start.x, start.y, start.z};
    const int64_t dst[3] = {end.x, end.y, end.z};
    int64_t d[3], s[3], inc[3], acc[3];
    for (int a = 0; a < 3; a++) {
        d[a] = dst[a] - cur[a];
        s[a] = d[a] >= 0 ? 1 : -1;
    }
    int dom = 0;
    if (std::llabs(d[1]) > std::llabs(d[dom]))
        dom = 1;
    if (std::llabs(d[2]) > std::llabs(d[dom]))
        dom = 2;
    for (int a = 0; a < 3; a++) {
        if (a == dom) {
            inc[a] = 1024;
            acc[a] = 512;
        } else if (d[a] != 0) {
            inc[a] = std::llabs(d[dom] * 1024 / d[a]);
            acc[a] = inc[a] >> 1;
        } else {
            inc[a] = 0x1FFFFF;
            acc[a] = 0xFFFFF;
        }
        if (s[a] > 0)
            acc[a] = inc[a] - acc[a];
    }
    const int64_t limit[3] = {WIDTH, LENGTH, DEPTH};
    int count = 0;
    for (;;) {
        if (out)
            out[count] = {static_cast<int>(cur[0]), static_cast<int>(cur[1]), static_cast<int>(cur[2])};
        count++;
        if (count == BLOCK_LINE_MAX)
            return count;
        if (cur[0] == dst[0] && cur[1] == dst[1] && cur[2] == dst[2])
            return count;
        int a;
        if (acc[2] <= std::min(acc[0], acc[1]))
            a = 2;
        else if (acc[0] < acc[1])
            a = 0;
        else
            a = 1;
        cur[a] += s[a];
        if (cur[a] < 0 || cur[a] >= limit[a])
            return count;
        acc[a] += inc[a];
    }
}

// ---- floating groups -----------------------------------------------------------

void floating_check_neighbors(int x, int height, int y) {
    if (!world_inside(x, height, y))
        return;
    auto check = [](int nx, int nh, int ny) {
        if (solid_at(nx, nh, ny))
            channel_put(floating_queue, floating_job{nx, nh, ny});
    };
    if (x + 1 < WIDTH)
        check(x + 1, height, y);
    if (x > 0)
        check(x - 1, height, y);
    if (y + 1 < LENGTH)
        check(x, height, y + 1);
    if (y > 0)
        check(x, height, y - 1);
    if (height > 2)
        check(x, height - 1, y);
    if (height + 1 < DEPTH)
        check(x, height + 1, y);
}

void floating_search_init(floating_search& s) {
    s.visited.assign(static_cast<size_t>(WIDTH) * LENGTH * DEPTH / 64, 0);
    s.found.clear();
    for (int h = 0; h < DEPTH; h++) {
        s.queue[h].clear();
        s.queue_head[h] = 0;
    }
}

bool floating_process(floating_search& s, floating_job job, falling_block& out) {
    if (job.height < 2 || !world_inside(job.x, job.height, job.y) || !solid_at(job.x, job.height, job.y))
        return false;
    if (search_ground(s, job)) {
        search_reset(s);
        return false;
    }
    // Detached. The table is filled in discovery order, so its buckets and
    // chains are those the search itself would have built.
    out = falling_block{};
    out.voxels = std::make_unique<hashtable<uint32_t, uint32_t>>();
    ht_create(*out.voxels, FLOATING_TABLE_BUCKETS);
    out.voxels->hash = ht_int_hash<uint32_t>;
    out.voxels->equal = ht_int_equal<uint32_t>;
    for (const auto& [key, color] : s.found)
        if (!ht_insert(*out.voxels, key, color))
            LOG_FATAL_ALLOC("floating_process");
    int64_t sum[3] = {};
    ht_iterate_remove(*out.voxels, [&](const uint32_t& key, uint32_t&) {
        int x = world_key_x(key), h = world_key_height(key), y = world_key_y(key);
        block_set(x, h, y, BLOCK_AIR);
        sum[0] += x;
        sum[1] += h;
        sum[2] += y;
        return false;
    });
    double n = static_cast<double>(out.voxels->count);
    for (int a = 0; a < 3; a++) {
        out.pivot[a] = static_cast<float>(static_cast<double>(sum[a]) / n + 0.5);
        out.position[a] = out.pivot[a];
    }
    out.voxel_count = out.voxels->count;
    out.spin = static_cast<int32_t>(s.random() & 3);
    search_reset(s);
    return true;
}

void floating_worker() {
    // Locks: map_lock only, shared per query during the search and exclusive per
    // removed voxel (block_set); the two channels' own locks, one at a time.
    floating_search s;
    floating_search_init(s);
    for (;;) {
        floating_job job;
        channel_take(floating_queue, job);
        if (worker_stop.load(std::memory_order_acquire))
            return;
        falling_block fb;
        if (floating_process(s, job, fb))
            channel_put(floating_results, std::move(fb));
    }
}

// ---- falling blocks ------------------------------------------------------------

glm::mat4 falling_block_transform(const falling_block& fb) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(fb.position[0], fb.position[1], fb.position[2]));
    m = glm::rotate(m, glm::radians(fb.rotation[0]), glm::vec3(1, 0, 0));
    m = glm::rotate(m, glm::radians(fb.rotation[1]), glm::vec3(0, 1, 0));
    return m;
}

namespace {

// Float to int as truncation, without the undefined behaviour of a value that
// does not fit: anything that far out is outside the map anyway.
int trunc_clamped(float v) {
    if (!(v > -1e9f))
        return -1000000000;
    if (v > 1e9f)
        return 1000000000;
    return static_cast<int>(v);
}

}  // namespace

falling_step_result falling_block_step(falling_block& fb, float dt, std::vector<falling_debris>* debris) {
    falling_step_result r;
    fb.velocity[1] -= dt;
    glm::mat4 m = falling_block_transform(fb);
    const float move[3] = {fb.velocity[0] * dt * 32, fb.velocity[1] * dt * 32, fb.velocity[2] * dt * 32};
    bool hit = false;
    if (fb.voxels) {
        ht_iterate_remove(*fb.voxels, [&](const uint32_t& key, uint32_t&) {
            if (hit)
                return false;
            glm::vec4 p(world_key_x(key) - fb.pivot[0] + 0.5f + move[0],
                        world_key_height(key) - fb.pivot[1] + 0.5f + move[1],
                        world_key_y(key) - fb.pivot[2] + 0.5f + move[2], 1.0f);
            p = m * p;
            p /= p.w;
            int px = trunc_clamped(p.x), py = trunc_clamped(p.y), pz = trunc_clamped(p.z);
            std::shared_lock<std::shared_mutex> guard(map_lock);
            // Heights beyond the map are clamped to just outside it, where the
            // store answers air above and solid below.
            int z = DEPTH - 1 - std::clamp(py, -1, DEPTH);
            hit = map_is_solid(&map_store, px, pz, z);
            return false;
        });
    }
    if (!hit) {
        for (int a = 0; a < 3; a++)
            fb.position[a] += move[a];
    } else {
        r.bounced = true;
        fb.spin = (fb.spin + 1) % 4;
        fb.velocity[0] *= FALLING_BOUNCE;
        fb.velocity[1] *= -FALLING_BOUNCE;
        fb.velocity[2] *= FALLING_BOUNCE;
        if (std::fabs(fb.velocity[1]) < FALLING_REST_SPEED) {
            r.rested = true;
            if (debris && fb.voxels) {
                ht_iterate_remove(*fb.voxels, [&](const uint32_t& key, uint32_t& color) {
                    glm::vec4 p(world_key_x(key) - fb.pivot[0] + 0.5f, world_key_height(key) - fb.pivot[1] + 0.5f,
                                world_key_y(key) - fb.pivot[2] + 0.5f, 1.0f);
                    p = m * p;
                    p /= p.w;
                    debris->push_back({{p.x, p.y, p.z}, color});
                    return false;
                });
            }
            return r;
        }
    }
    fb.rotation[0] += ((fb.spin & 1) ? dt : -dt) * FALLING_SPIN_RATE;
    fb.rotation[1] += ((fb.spin & 2) ? dt : -dt) * FALLING_SPIN_RATE;
    return r;
}

void floating_queue_put(floating_job job) { channel_put(floating_queue, job); }
bool floating_queue_take(floating_job& job) { return channel_try_take(floating_queue, job); }
size_t floating_results_count() { return channel_size(floating_results); }
bool floating_results_take(falling_block& out) { return channel_try_take(floating_results, out); }
void floating_results_put(falling_block fb) { channel_put(floating_results, std::move(fb)); }
size_t falling_blocks_count() { return locked_list_size(falling_blocks); }

const falling_block* falling_blocks_at(size_t i) {
    std::lock_guard<std::mutex> guard(falling_blocks.lock);
    return i < falling_blocks.count ? &falling_blocks.data[i] : nullptr;
}

void falling_blocks_add(falling_block fb) {
    fb.id = next_falling_id++;
    locked_list_add(falling_blocks, std::move(fb));
}

void falling_blocks_clear() {
    locked_list_walk(falling_blocks, locked_list_moved::VISIT_NOW, [](falling_block& b) {
        falling_block_free(b);
        return true;
    });
}

void falling_block_free(falling_block& fb) { fb.voxels.reset(); }

void falling_blocks_update(float dt, falling_events& out) {
    out.started.clear();
    out.bounces.clear();
    out.debris.clear();
    unsigned n = channel_size(floating_results);
    for (unsigned i = 0; i < n; i++) {
        falling_block fb;
        if (!channel_try_take(floating_results, fb))
            break;
        out.started.emplace_back(fb.position[0], fb.position[1], fb.position[2]);
        falling_blocks_add(std::move(fb));
    }
    // A group moved into a freed slot is stepped in the same walk. The effects
    // are only collected here: they start after the list lock is released, so
    // that no other list lock nests inside it.
    locked_list_walk(falling_blocks, locked_list_moved::VISIT_NOW, [dt, &out](falling_block& fb) {
        falling_step_result r = falling_block_step(fb, dt, &out.debris);
        if (r.bounced)
            out.bounces.emplace_back(fb.position[0], fb.position[1], fb.position[2]);
        if (r.rested)
            falling_block_free(fb);
        return r.rested;
    });
}

void falling_blocks_visit(const std::function<void(const falling_block&)>& visit) {
    locked_list_walk(falling_blocks, locked_list_moved::VISIT_NEXT_WALK, [&visit](falling_block& fb) {
        visit(fb);
        return false;
    });
}

// ---- damaged blocks ---------------------------------------------------------

bool damaged_block_hit(int x, int height, int y, int damage, float now) {
    uint32_t key = world_key(x, height, y);
    damaged_block* e = ht_lookup(damaged_blocks, key);
    if (e) {
        e->damage = std::min(e->damage + damage, DAMAGE_MAX);
        e->hit_time = now;
    } else {
        damaged_block fresh{std::min(damage, DAMAGE_MAX), now, std::numeric_limits<float>::lowest()};
        auto* entry = ht_insert(damaged_blocks, key, fresh);
        if (!entry)
            return false;
        e = &entry->value;
    }
    if (e->damage >= DAMAGE_MAX && now - e->request_time > DAMAGE_REQUEST_INTERVAL) {
        e->request_time = now;
        return height > 1;
    }
    return false;
}

const damaged_block* damaged_block_find(int x, int height, int y) {
    return ht_lookup(damaged_blocks, world_key(x, height, y));
}

int damaged_blocks_count() { return damaged_blocks.count; }

void damaged_blocks_clear() { ht_clear(damaged_blocks); }

uint8_t damaged_block_alpha(int damage) {
    return static_cast<uint8_t>(std::clamp(damage, 0, DAMAGE_MAX) * DAMAGE_ALPHA_SCALE);
}

void damaged_blocks_live(float now, std::vector<damaged_cell>& out) {
    out.clear();
    ht_iterate_remove(damaged_blocks, [&](const uint32_t& key, damaged_block& e) {
        int x = world_key_x(key), h = world_key_height(key), y = world_key_y(key);
        if (now - e.hit_time > DAMAGE_EXPIRY || !solid_at(x, h, y))
            return true;
        out.push_back({x, h, y, e.damage});
        return false;
    });
}

// ---- lifecycle -------------------------------------------------------------

void world_init(bool start_worker) {
    if (world_running)
        return;
    if (!channel_create(floating_queue, FLOATING_QUEUE_CAPACITY) ||
        !channel_create(floating_results, FLOATING_RESULTS_CAPACITY))
        LOG_FATAL_ALLOC("world_init");
    locked_list_create(falling_blocks, FALLING_BLOCKS_CAPACITY);
    ht_create(damaged_blocks, DAMAGED_BLOCKS_BUCKETS);
    damaged_blocks.hash = ht_int_hash<uint32_t>;
    damaged_blocks.equal = ht_int_equal<uint32_t>;
    worker_stop.store(false, std::memory_order_release);
    if (start_worker)
        worker_thread = std::thread(floating_worker);
    world_running = true;
}

void world_shutdown() {
    if (!world_running)
        return;
    // The stop flag is read right after every take, so the worker ends at its
    // next job (the extra one wakes it if it waits); queued jobs are dropped.
    if (worker_thread.joinable()) {
        worker_stop.store(true, std::memory_order_release);
        channel_put(floating_queue, floating_job{-1, -1, -1});
        worker_thread.join();
    }
    world_drop_followups();
    world_running = false;
}

void world_drop_followups() {
    floating_job job;
    while (channel_try_take(floating_queue, job)) {
    }
    falling_block fb;
    while (channel_try_take(floating_results, fb))
        falling_block_free(fb);
    falling_blocks_clear();
    ht_clear(damaged_blocks);
}
