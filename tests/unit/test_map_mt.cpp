// map_lock as the game uses it: readers take the shared lock around single
// queries and chunk copies while a writer edits under the exclusive lock. The
// writer always changes two voxels of different chunks in one locked edit, so
// a reader that ever sees them disagree has seen half an edit; under
// ThreadSanitizer this also shows that the read paths write nothing shared.
// The map decoder's own threads build the same store as one thread.
#include "world/map.h"
#include "mapgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(MapLock, ReadersNeverSeeHalfAnEdit) {
    {
        std::unique_lock lock(map_lock);
        ASSERT_EQ(map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0), 1);
    }
    constexpr int EDITS = 1000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++) {
        readers.emplace_back([&, t] {
            chunk_copy copy;
            while (!done.load(std::memory_order_acquire)) {
                bool a, b;
                uint32_t ca, cb;
                {
                    std::shared_lock lock(map_lock);
                    a = map_is_solid(&map_store, 100, 100, 40);
                    b = map_is_solid(&map_store, 300, 300, 40);
                    ca = map_get_color(&map_store, 100, 100, 40);
                    cb = map_get_color(&map_store, 300, 300, 40);
                }
                if (a != b || ca != cb)
                    torn++;
                if (t == 0) {
                    std::shared_lock lock(map_lock);
                    map_copy_chunk(&map_store, &copy, 100, 100);
                }
                if (t == 0 && map_copy_is_solid(&copy, 100, 100, 40) != map_copy_is_solid(&copy, 300, 300, 40))
                    torn++;
                reads++;
                std::this_thread::yield();  // the lock prefers readers; let the writer in
            }
        });
    }
    // Keep editing until the readers have overlapped with plenty of edits.
    for (int i = 0; i < EDITS || reads.load() < 3 * EDITS; i++) {
        std::unique_lock lock(map_lock);
        if (i % 2 == 0) {
            map_set(&map_store, 100, 100, 40, 0x7F000000u | static_cast<uint32_t>(i));
            map_set(&map_store, 300, 300, 40, 0x7F000000u | static_cast<uint32_t>(i));
        } else {
            map_set_air(&map_store, 100, 100, 40);
            map_set_air(&map_store, 300, 300, 40);
        }
    }
    done.store(true, std::memory_order_release);
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(torn.load(), 0);
    std::unique_lock lock(map_lock);
    map_free(&map_store);
}

// The bands decoded side by side must give exactly the store one thread
// builds: a whole generated map, the same file cut inside a column (the
// columns before it read, the cut one partly, the rest solid, no edge
// repair), and a file with spans that repeat and reorder their colours.
TEST(MapDecode, BandsOnThreadsBuildTheSameStoreAsOneThread) {
    voxel_map source;
    ASSERT_TRUE(mapgen_generate(&source, 21));
    std::vector<uint8_t> whole;
    map_encode(&source, &whole);
    std::vector<uint8_t> hostile = whole;
    // Rewrite the first span of every 97th column so its top run restarts higher.
    size_t at = 0;
    for (size_t col = 0; col < 512 * 512 && at + 4 <= hostile.size(); col++) {
        if (col % 97 == 0 && hostile[at + 1] > 2)
            hostile[at + 2] = static_cast<uint8_t>(hostile[at + 1] - 2);
        while (hostile[at] != 0)
            at += 4 * hostile[at];
        at += 4 * (hostile[at + 2] >= hostile[at + 1] ? hostile[at + 2] - hostile[at + 1] + 1 : 0) + 4;
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"whole", whole, 1},
        {"cut", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 5)), 0},
        {"hostile spans", hostile, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        voxel_map one, many;
        int r1 = map_create_threads(&one, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, c.bytes.data(), c.bytes.size(), 1);
        int r4 = map_create_threads(&many, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, c.bytes.data(), c.bytes.size(), 4);
        if (c.result >= 0) {
            EXPECT_EQ(r1, c.result);
        }
        EXPECT_EQ(r4, r1);
        EXPECT_TRUE(one.geometry == many.geometry);
        ASSERT_EQ(one.chunks.size(), many.chunks.size());
        size_t entries = 0;
        for (size_t i = 0; i < one.chunks.size(); i++) {
            const map_chunk &a = one.chunks[i], &b = many.chunks[i];
            ASSERT_EQ(a.count, b.count) << "chunk " << i;
            ASSERT_TRUE(std::equal(a.blocks.begin(), a.blocks.end(), b.blocks.begin(), b.blocks.end(),
                                   [](const block_entry& x, const block_entry& y) {
                                       return x.key == y.key && x.color == y.color;
                                   }))
                << "chunk " << i;
            entries += static_cast<size_t>(a.count);
        }
        EXPECT_GT(entries, 100000u);
    }
    // And the whole map reads back as what was written.
    voxel_map back;
    ASSERT_EQ(map_create(&back, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, whole.data(), whole.size()), 1);
    std::vector<uint8_t> again;
    map_encode(&back, &again);
    EXPECT_TRUE(again == whole);
}
