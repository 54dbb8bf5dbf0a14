// The worker pool against the game's map store: a full rebuild through real
// workers, and block edits on another thread while the pool meshes.
#include "view/chunk.h"
#include "core/config.h"
#include "mapgen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>

namespace {

// What a worker should have produced for a chunk of the map as it is now.
chunk_result build_now(int cx, int cy, bool greedy, bool ao, bool textured = false) {
    // The map lock is held only while the snapshot is copied. The mesh is then built from that
    // private copy, so a slow build does not keep a writer waiting on map_lock.
    chunk_snapshot snap;
    {
        std::shared_lock<std::shared_mutex> guard(map_lock);
        chunk_snapshot_take(map_store, cx, cy, snap);
    }
    chunk_job job{cx, cy, &chunks[static_cast<size_t>(cy * CHUNK_GRID + cx)], static_cast<uint8_t>(greedy),
                  static_cast<uint8_t>(ao)};
    job.textured = textured;
    chunk_result r;
    chunk_build(snap, job, r);
    return r;
}

// The quad counts are compared first, so the two memcmp calls run only when both sides hold the
// same number of quads. A quad takes 12 16-bit coordinates, which is 24 bytes, and four 4-byte
// colours, which is 16 bytes.
bool same_mesh(const chunk_result& a, const chunk_result& b) {
    return a.mesh.quad_count == b.mesh.quad_count && a.top == b.top && a.tile == b.tile && a.ranges == b.ranges &&
           a.texcoords == b.texcoords && a.atlas == b.atlas &&
           std::memcmp(a.mesh.vertices.data(), b.mesh.vertices.data(), 24 * size_t{a.mesh.quad_count}) == 0 &&
           std::memcmp(a.mesh.colors.data(), b.mesh.colors.data(), 16 * size_t{a.mesh.quad_count}) == 0;
}

void load_generated_map(uint32_t seed) {
    std::unique_lock<std::shared_mutex> guard(map_lock);
    map_free(&map_store);
    ASSERT_TRUE(mapgen_generate(&map_store, seed));
}

}  // namespace

TEST(ChunkWorkersMt, FullRebuildMeshesEveryChunkLikeASingleThread) {
    load_generated_map(77);
    struct mode_case {
        int greedy, ao, textured;
        const char* name;
    };
    chunk_init_workers(4);
    settings.smooth_fog = 0;
    for (const mode_case m : {mode_case{0, 1, 0, "simple with occlusion"}, mode_case{1, 0, 0, "greedy"},
                              mode_case{0, 1, 1, "textured over occlusion"}}) {
        SCOPED_TRACE(m.name);
        settings.greedy_meshing = m.greedy;
        settings.ambient_occlusion = m.ao;
        settings.textured_meshing = m.textured;
        chunk_rebuild_all();
        std::map<chunk*, int> seen;
        for (int i = 0; i < CHUNK_COUNT; i++) {
            chunk_result r;
            channel_take(chunk_results, r);
            ASSERT_NE(r.target, nullptr);
            chunk_result want = build_now(r.target->x, r.target->y, m.greedy, m.ao, m.textured);
            ASSERT_TRUE(same_mesh(r, want)) << "chunk " << r.target->x << "," << r.target->y;
            // Waiting results hold their quads and no growth slack.
            EXPECT_EQ(r.mesh.vertices.size(), 12 * size_t{r.mesh.quad_count});
            EXPECT_EQ(r.mesh.colors.size(), 16 * size_t{r.mesh.quad_count});
            seen[r.target]++;
        }
        EXPECT_EQ(seen.size(), 1024u);  // each chunk once, ring corners too
    }
    chunk_shutdown();
    settings.greedy_meshing = 0;
    settings.ambient_occlusion = 0;
    settings.textured_meshing = 1;
}

// Idle means finished, not merely an empty queue: when the workers say so, the
// result of every job is in, although the queue emptied long before the last
// jobs were meshed.
TEST(ChunkWorkersMt, IdleOnlyOnceEveryJobIsMeshed) {
    load_generated_map(77);
    chunk_init_workers(4);
    // The deadline only ends a broken run: a busy machine never meets it.
    auto wait_idle = [] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!chunk_workers_idle()) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::yield();  // looks often: the moment the queue empties is the one that tells
        }
        return true;
    };
    ASSERT_TRUE(wait_idle());  // every worker has reached its wait
    chunk_result r;
    while (channel_try_take(chunk_results, r)) {
    }
    chunk_rebuild_all();
    EXPECT_FALSE(chunk_workers_idle()) << "queued jobs are work";
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(channel_size(chunk_results), static_cast<unsigned>(CHUNK_COUNT));
    while (channel_try_take(chunk_results, r)) {
    }
    chunk_shutdown();
    EXPECT_TRUE(chunk_workers_idle()) << "no workers and nothing queued";
}

TEST(ChunkWorkersMt, EditsOnAnotherThreadEndWithMeshesOfTheFinalMap) {
    load_generated_map(5);
    settings.greedy_meshing = 0;
    settings.ambient_occlusion = 1;
    settings.textured_meshing = 0;
    chunk_init_workers(4);
    chunk_queue_dirty();  // publishes the occlusion setting to chunk_mark_dirty

    // Columns around a chunk corner and across the map edge.
    const int spots[][2] = {{15, 15}, {16, 16}, {0, 0}, {511, 3}, {200, 511}, {100, 100}};
    // Neighbouring columns often share target chunks, and the set keeps each chunk once. It has to
    // cover every column the editor can pick, so it walks the same 3 by 3 block around each spot.
    std::set<std::pair<int, int>> touched;
    for (const auto& s : spots)
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++) {
                int tx[5], ty[5];
                // Adding 512 before the modulo keeps the result in range on both sides: column 0
                // with offset -1 gives 511, and column 511 with offset 1 gives 0.
                int n = chunk_dirty_targets((s[0] + dx + 512) % 512, (s[1] + dy + 512) % 512, true, tx, ty);
                for (int i = 0; i < n; i++)
                    touched.insert({tx[i], ty[i]});
            }

    std::atomic<bool> editor_done{false};
    std::thread editor([&] {
        // The fixed seed repeats the same edits in each run; only their timing against the workers
        // differs.
        std::mt19937 rng(99);
        for (int i = 0; i < 3000; i++) {
            const auto& s = spots[rng() % std::size(spots)];
            int x = (s[0] + static_cast<int>(rng() % 3) - 1 + 512) % 512;
            int y = (s[1] + static_cast<int>(rng() % 3) - 1 + 512) % 512;
            // Heights run from z 20 to 62, so the bottom layer at z 63 stays untouched.
            int z = 20 + static_cast<int>(rng() % 43);
            {
                std::unique_lock<std::shared_mutex> guard(map_lock);
                if (rng() % 3)
                    map_set(&map_store, x, y, z, rng() & 0xFFFFFF);
                else
                    map_set_air(&map_store, x, y, z);
            }
            // The mark has to follow the write. Set earlier, it could be used up by a
            // chunk_queue_dirty that meshes the old map, and nothing would queue the chunk again.
            chunk_mark_dirty(x, y);
        }
        editor_done = true;
    });

    // Main thread: the per-frame hand-over and upload selection, without GL.
    std::map<chunk*, chunk_result> shown;
    std::vector<chunk_result> batch;
    std::vector<size_t> newest;
    auto frame = [&] {
        chunk_queue_dirty();
        chunk_take_results(batch, newest);
        // newest holds indices into batch. The chosen results are moved out, so those entries must
        // not be read again before the next call refills the batch.
        for (size_t i : newest)
            shown[batch[i].target] = std::move(batch[i]);
    };
    while (!editor_done.load())
        frame();
    editor.join();

    // After the last edit every touched chunk is queued once more; the meshes
    // kept must end up equal to meshes of the final map.
    auto all_final = [&] {
        // A touched chunk without any result yet counts as not final. The comparison mesh uses the
        // settings chosen at the start: no greedy meshing, occlusion on, no textures.
        for (const auto& t : touched) {
            chunk* c = &chunks[static_cast<size_t>(t.second * CHUNK_GRID + t.first)];
            auto it = shown.find(c);
            if (it == shown.end() || !same_mesh(it->second, build_now(t.first, t.second, false, true)))
                return false;
        }
        return true;
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false;
    // The meshes are checked before the clock, so done holds the outcome of the latest check even
    // when the time runs out.
    while (!(done = all_final()) && std::chrono::steady_clock::now() < give_up) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(done) << "a chunk kept a mesh older than the last edit";
    chunk_shutdown();
    settings.ambient_occlusion = 0;
    settings.textured_meshing = 1;
}
