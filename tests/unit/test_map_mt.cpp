// map_lock as the game uses it: readers take the shared lock around single
// queries and chunk copies while a writer edits under the exclusive lock. The
// writer always changes two voxels of different chunks in one locked edit, so
// a reader that ever sees them disagree has seen half an edit; under
// ThreadSanitizer this also shows that the read paths write nothing shared.
#include "map.h"

#include <gtest/gtest.h>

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
