/*
 * Checks a growing ring queue, a locked list and a chained hash table, on one thread for their
 * exact layout and on several for blocking and lost records. Many tests read fields such as
 * capacity, read, write and bucket_count directly, so they fix when a container grows or shrinks
 * as well as what it holds. While other threads are running, such a field is read only under the
 * container's lock; otherwise the threads are joined first. Queue tests usually bring the ring
 * into a certain position and then compare its contents through drain().
 */
#include "core/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Empties the queue without blocking, since the try version returns false once nothing is left.
// Taking can shrink the ring, so capacity and positions have to be checked before this call.
std::vector<int> drain(channel<int>& ch) {
    std::vector<int> out;
    int v;
    while (channel_try_take(ch, v))
        out.push_back(v);
    return out;
}

// ---- channel -----------------------------------------------------------------

TEST(Channel, GrowingAFullRingKeepsOrderAndMovesTheTail) {
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 4));
    for (int i = 1; i <= 5; i++)
        channel_put(ch, i);
    // The fifth put finds all four slots taken, with read and write both at 0, so the ring doubles
    // before the record is stored.
    EXPECT_EQ(ch.capacity, 8u);
    EXPECT_EQ(ch.count, 5u);
    // The four records that filled the ring moved to its end; the fifth went to slot 0.
    EXPECT_EQ(ch.read, 4u);
    EXPECT_EQ(ch.write, 1u);
    EXPECT_EQ(ch.data[0], 5);
    EXPECT_EQ(ch.data[4], 1);
    EXPECT_EQ(drain(ch), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Channel, PutAllIsThatManyPutsInOrder) {
    // Into a wrapped ring that has to grow twice on the way.
    channel<int> batched, single;
    ASSERT_TRUE(channel_create(batched, 4));
    ASSERT_TRUE(channel_create(single, 4));
    const int lead[] = {0, 1, 2}, batch[] = {3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (channel<int>* ch : {&batched, &single}) {
        // Three puts and two takes leave one record with read at 2 and write at 3. The nine that
        // follow make ten, so the ring goes from 4 to 8 to 16 on the way.
        channel_put_all(*ch, std::span<const int>(lead));
        int v;
        channel_take(*ch, v);
        channel_take(*ch, v);
    }
    channel_put_all(batched, std::span<const int>(batch));
    for (int b : batch)
        channel_put(single, b);
    // Equal positions show that the batch grows the ring at the same points as single puts, not
    // just that it keeps the same records.
    EXPECT_EQ(batched.capacity, single.capacity);
    EXPECT_EQ(batched.read, single.read);
    EXPECT_EQ(batched.write, single.write);
    EXPECT_EQ(drain(batched), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // An empty batch must add nothing to the ring drained just before.
    channel_put_all(batched, std::span<const int>());
    EXPECT_EQ(batched.count, 0u);
}

TEST(Channel, PutAllWakesEveryWaitingTaker) {
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 4));
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 3; i++)
        takers.emplace_back([&] {
            int v;
            // Blocks until the batch arrives. If the put woke only one taker, the others would
            // sleep on and the joins below would hang.
            channel_take(ch, v);
            taken++;
        });
    // Only once all three wait does the batch go in.
    for (;;) {
        {
            // The takers change waiting under this lock, so it is read under it too.
            std::lock_guard<std::mutex> g(ch.lock);
            if (ch.waiting == 3)
                break;
        }
        std::this_thread::yield();
    }
    const int three[] = {1, 2, 3};
    channel_put_all(ch, std::span<const int>(three));
    for (std::thread& t : takers)
        t.join();
    EXPECT_EQ(taken, 3);
}

TEST(Channel, GrowingAWrappedRingKeepsOrder) {
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 4));
    std::vector<int> expected;
    int next = 0;
    // Offset the ring so that it wraps in the middle before it has to grow.
    for (int i = 0; i < 3; i++)
        channel_put(ch, next++);
    int v;
    channel_take(ch, v);
    channel_take(ch, v);
    for (int i = 0; i < 3; i++)
        channel_put(ch, next++);
    // 2 to 5 are queued in slots 2, 3, 0 and 1. Equal positions also describe an empty ring; only
    // count tells the two apart.
    ASSERT_EQ(ch.read, 2u);
    ASSERT_EQ(ch.write, 2u);
    ASSERT_EQ(ch.count, 4u);
    channel_put(ch, next++);  // grows 4 -> 8 with read 2
    EXPECT_EQ(ch.capacity, 8u);
    // The records in slots 2 and 3 moved to 6 and 7, at the end of the larger ring, while those in
    // 0 and 1 stayed. The order survives because reading still wraps from the last slot to 0.
    EXPECT_EQ(ch.read, 6u);
    EXPECT_EQ(drain(ch), (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST(Channel, ShrinksToHalfAtAQuarterButNeverBelowCreationCapacity) {
    struct Case {
        int offset;  // records put and taken first, so the queue lies at different ring positions
    };
    for (Case c : {Case{0}, Case{6}, Case{13}}) {
        SCOPED_TRACE(c.offset);
        channel<int> ch;
        ASSERT_TRUE(channel_create(ch, 4));
        int v;
        // Grow to 16 with 9 queued; then move the window around the ring.
        for (int i = 0; i < 9; i++)
            channel_put(ch, i);
        ASSERT_EQ(ch.capacity, 16u);
        int next = 9;
        // Each put and take moves the nine records one slot round the ring. The count only goes
        // between 9 and 10, and a ring of 16 shrinks at 4, so the size stays the same.
        for (int i = 0; i < c.offset; i++) {
            channel_put(ch, next++);
            channel_take(ch, v);
        }
        ASSERT_EQ(ch.capacity, 16u);
        std::vector<unsigned> caps;
        std::vector<int> taken;
        while (ch.count > 0) {
            channel_take(ch, v);
            taken.push_back(v);
            caps.push_back(ch.capacity);
        }
        std::vector<int> expected;
        // With offset 6, the records 0 to 14 were put and the first six taken, which leaves 6 to
        // 14.
        for (int i = c.offset; i < c.offset + 9; i++)
            expected.push_back(i);
        // At capacity 4 a single record is again a quarter, but halving would go below the size
        // the channel was created with, so the last three takes leave it at 4.
        EXPECT_EQ(taken, expected);
        // 9 queued: takes leave 8..0. 16 -> 8 when 4 remain, 8 -> 4 when 2 remain, then stays.
        EXPECT_EQ(caps, (std::vector<unsigned>{16, 16, 16, 16, 8, 8, 4, 4, 4}));
        // Positions from the larger ring must have been brought into the smaller one, or the next
        // put or take would go past its end.
        EXPECT_LT(ch.read, ch.capacity);
        EXPECT_LT(ch.write, ch.capacity);
        // The ring still works after shrinking.
        for (int i = 0; i < 6; i++)
            channel_put(ch, 100 + i);
        EXPECT_EQ(drain(ch), (std::vector<int>{100, 101, 102, 103, 104, 105}));
    }
}

TEST(Channel, ShrinkOfAWrappedQueueMovesTheTailBelowTheNewEnd) {
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 2));
    for (int i = 0; i < 8; i++)
        channel_put(ch, i);  // capacity 8, full
    ASSERT_EQ(ch.capacity, 8u);
    int v;
    for (int i = 0; i < 6; i++)
        channel_take(ch, v);  // shrinks 8 -> 4 when 2 remain (read 6, write 0)
    // Two records left of 8 slots is a quarter, so the ring halves. The records 6 and 7 must end
    // up inside the four remaining slots, which the puts and the drain below prove.
    EXPECT_EQ(ch.capacity, 4u);
    channel_put(ch, 8);
    channel_put(ch, 9);  // wraps now
    EXPECT_EQ(drain(ch), (std::vector<int>{6, 7, 8, 9}));
}

TEST(Channel, ZeroCapacityStillQueues) {
    channel<int> ch;
    // Doubling alone would never get away from 0, so growth needs a smallest size of its own.
    ASSERT_TRUE(channel_create(ch, 0));
    for (int i = 0; i < 3; i++)
        channel_put(ch, i);
    EXPECT_EQ(channel_size(ch), 3u);
    EXPECT_EQ(drain(ch), (std::vector<int>{0, 1, 2}));
}

TEST(Channel, TryTakeOnEmptyLeavesOutputAlone) {
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 4));
    // A value that was never queued, so that any write to the output would show.
    int v = 42;
    EXPECT_FALSE(channel_try_take(ch, v));
    EXPECT_EQ(v, 42);
}

TEST(Channel, CarriesMoveOnlyRecords) {
    channel<std::unique_ptr<int>> ch;
    // Starting from 1 makes the five puts grow the ring repeatedly, so records are moved between
    // slots as well as in and out.
    ASSERT_TRUE(channel_create(ch, 1));
    for (int i = 0; i < 5; i++)
        channel_put(ch, std::make_unique<int>(i));
    for (int i = 0; i < 5; i++) {
        std::unique_ptr<int> p;
        channel_take(ch, p);
        // A record lost in a move would come out as a null pointer, and this stops before it is
        // dereferenced.
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, i);
    }
}

TEST(Channel, TakeBlocksUntilAnotherThreadPuts) {
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 4));
    std::atomic<bool> taken{false};
    int got = 0;
    std::thread consumer([&] {
        channel_take(ch, got);
        taken = true;
    });
    // Gives the consumer time to reach the take, so that one which fails to block would show. A
    // consumer that starts late passes as well, so a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load());
    channel_put(ch, 7);
    consumer.join();
    EXPECT_TRUE(taken.load());
    // got needs no atomic, because the join comes before this read.
    EXPECT_EQ(got, 7);
}

TEST(Channel, ManyProducersAndConsumersLoseNothingAndKeepPerProducerOrder) {
    constexpr int PRODUCERS = 4, CONSUMERS = 3, PER = 5000;
    channel<int> ch;
    ASSERT_TRUE(channel_create(ch, 4));
    // Each consumer appends only to its own list, so the lists need no lock.
    std::vector<std::vector<int>> seen(CONSUMERS);
    std::vector<std::thread> threads;
    for (int c = 0; c < CONSUMERS; c++)
        threads.emplace_back([&, c] {
            for (;;) {
                int v;
                channel_take(ch, v);
                // Real records are never negative, which leaves -1 free as the sign to stop.
                if (v < 0)
                    return;
                seen[c].push_back(v);
            }
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; p++)
        producers.emplace_back([&, p] {
            for (int i = 0; i < PER; i++)
                channel_put(ch, p * PER + i);
        });
    // The producers must be finished before the stop marks go in; the queue is in order, so the
    // marks then lie behind every record. One per consumer is needed, as each returns at its
    // first.
    for (auto& t : producers)
        t.join();
    for (int c = 0; c < CONSUMERS; c++)
        channel_put(ch, -1);
    for (auto& t : threads)
        t.join();
    std::vector<int> all;
    for (auto& s : seen) {
        // Each consumer sees every producer's records in the order they were put.
        std::map<int, int> last;
        for (int v : s) {
            int p = v / PER;
            if (last.count(p)) {
                EXPECT_LT(last[p], v);
            }
            last[p] = v;
        }
        all.insert(all.end(), s.begin(), s.end());
    }
    // Once sorted, the values must be exactly 0 to 19999, so a lost or repeated record shows up at
    // its index.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(PRODUCERS * PER));
    for (int i = 0; i < PRODUCERS * PER; i++)
        ASSERT_EQ(all[i], i);
    EXPECT_EQ(ch.capacity, 4u);  // drained, so shrunk back
}

// ---- locked_list -------------------------------------------------------------

TEST(LockedList, DoublesWhenFull) {
    locked_list<int> list;
    locked_list_create(list, 2);
    std::vector<unsigned> caps;
    for (int i = 0; i < 5; i++) {
        locked_list_add(list, i);
        caps.push_back(list.capacity);
    }
    // The list doubles on the add that finds it full: the third goes from 2 to 4 and the fifth
    // from 4 to 8.
    EXPECT_EQ(caps, (std::vector<unsigned>{2, 2, 4, 4, 8}));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(list.data[i], i);
}

TEST(LockedList, RemovalMovesTheLastRecordIntoTheHole) {
    struct Case {
        const char* name;
        locked_list_moved moved;
        std::vector<int> remove;        // values the walk removes
        std::vector<int> visited;       // values the walk saw, in order
        std::vector<int> left;          // the list afterwards
    };
    // In "middle", removing 2 puts 4, the last record, into slot 2. VISIT_NOW looks at that slot
    // again and sees 4, then 3; VISIT_NEXT_WALK steps past it, so 4 is not seen in this walk. In
    // "all", slot 0 is refilled with 4, 3, 2 and 1 in turn until the list is empty.
    const Case cases[] = {
        {"middle", locked_list_moved::VISIT_NOW, {2}, {0, 1, 2, 4, 3}, {0, 1, 4, 3}},
        {"middle, next walk", locked_list_moved::VISIT_NEXT_WALK, {2}, {0, 1, 2, 3}, {0, 1, 4, 3}},
        {"last", locked_list_moved::VISIT_NOW, {4}, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
        {"moved one removed too", locked_list_moved::VISIT_NOW, {2, 4}, {0, 1, 2, 4, 3}, {0, 1, 3}},
        {"all", locked_list_moved::VISIT_NOW, {0, 1, 2, 3, 4}, {0, 4, 3, 2, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locked_list<int> list;
        locked_list_create(list, 8);
        for (int i = 0; i < 5; i++)
            locked_list_add(list, i);
        std::vector<int> visited;
        locked_list_walk(list, c.moved, [&](int& v) {
            visited.push_back(v);
            return std::find(c.remove.begin(), c.remove.end(), v) != c.remove.end();
        });
        EXPECT_EQ(visited, c.visited);
        // The storage can be longer than the list, so only the first count records are compared.
        std::vector<int> left(list.data.begin(), list.data.begin() + list.count);
        EXPECT_EQ(left, c.left);
    }
}

TEST(LockedList, RemovedRecordsReleaseWhatTheyOwn) {
    // Removing 1 moves record 2 into its slot, while removing 2 has nothing to move.
    for (int removed : {1, 2}) {  // the middle one and the last one
        SCOPED_TRACE(removed);
        std::vector<std::shared_ptr<int>> owned;
        locked_list<std::shared_ptr<int>> list;
        locked_list_create(list, 4);
        for (int i = 0; i < 3; i++) {
            owned.push_back(std::make_shared<int>(i));
            locked_list_add(list, owned.back());
        }
        locked_list_walk(list, locked_list_moved::VISIT_NOW, [&](std::shared_ptr<int>& p) { return *p == removed; });
        // Only the test's own pointer may be left. A copy remaining in the slot behind the list's
        // new end would keep the count at 2.
        EXPECT_EQ(owned[removed].use_count(), 1);
        for (int i = 0; i < 3; i++) {
            if (i != removed) {
                // One reference is the test's and one the list's, so the move into the hole
                // neither dropped nor duplicated any.
                EXPECT_EQ(owned[i].use_count(), 2) << i;
            }
        }
    }
}

TEST(LockedList, ConcurrentAddsWhileWalking) {
    locked_list<int> list;
    locked_list_create(list, 4);
    constexpr int ADDERS = 4, PER = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ADDERS; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < PER; i++)
                locked_list_add(list, 1);
            done++;
        });
    long long removed = 0;
    // Walks and adds compete for the list while records are both appended and removed.
    while (done.load() < ADDERS) {
        locked_list_walk(list, locked_list_moved::VISIT_NOW, [&](int& v) {
            removed += v;
            return true;
        });
    }
    for (auto& t : threads)
        t.join();
    // Records added after the last walk in the loop are still there, so one more walk after the
    // joins collects them. Each record is worth 1, so the sum must be 4 * 2000 = 8000.
    locked_list_walk(list, locked_list_moved::VISIT_NOW, [&](int& v) {
        removed += v;
        return true;
    });
    EXPECT_EQ(removed, ADDERS * PER);
    EXPECT_EQ(locked_list_size(list), 0u);
}

// ---- hashtable ---------------------------------------------------------------

TEST(Hashtable, DefaultAndIntegerHashes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t hash;
    };
    // h = 5381; h = h*33 ^ (signed byte)
    const Case cases[] = {
        {{}, 5381u},
        {{'a'}, (5381u * 33u) ^ 'a'},
        {{0x80}, (5381u * 33u) ^ 0xFFFFFF80u},  // sign-extended
        {{0xFF, 0x01}, (((5381u * 33u) ^ 0xFFFFFFFFu) * 33u) ^ 1u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ht_hash_bytes(c.bytes.data(), c.bytes.size()), c.hash);
    EXPECT_EQ(ht_hash_u32(0), 0u);
    // Works the integer hash out step by step, so the constant and the order of shifts and
    // multiplications are fixed here apart from the code under test.
    uint32_t k = 1;
    k ^= k >> 16;
    k *= 73244475u;
    k ^= k >> 16;
    k *= 73244475u;
    k ^= k >> 16;
    EXPECT_EQ(ht_hash_u32(1), k);
    EXPECT_EQ(ht_int_hash<int32_t>(1), k);
    uint32_t key = 0xDEADBEEF;
    // The default hash goes over the key's bytes as they lie in memory, so it depends on the byte
    // order of the machine.
    EXPECT_EQ(ht_default_hash(key), ht_hash_bytes(&key, 4));
}

TEST(Hashtable, InsertTwiceKeepsOneEntryWithTheSecondValue) {
    hashtable<uint32_t, int> t;
    ht_create(t, 8);
    ht_insert(t, 5u, 1);
    // The returned entry is the one in the table, now holding the new value; a second node for key
    // 5 would raise the count to 2.
    auto* e = ht_insert(t, 5u, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, 2);
    EXPECT_EQ(t.count, 1);
    ASSERT_NE(ht_lookup(t, 5u), nullptr);
    EXPECT_EQ(*ht_lookup(t, 5u), 2);
    EXPECT_EQ(ht_lookup(t, 6u), nullptr);
}

TEST(Hashtable, GrowsWhenFullEvenForAnExistingKey) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        hashtable<uint32_t, int> t;
        ht_create(t, 8);
        for (uint32_t i = 0; i < 8; i++)
            ht_insert(t, i, static_cast<int>(i));
        EXPECT_EQ(t.bucket_count, 8u);
        // The table checks whether it is full before it looks for the key, so even replacing the
        // value of 3 doubles the buckets from 8 to 16. The count then stays at 8.
        ht_insert(t, existing ? 3u : 100u, -1);
        EXPECT_EQ(t.bucket_count, 16u);
        EXPECT_EQ(t.count, existing ? 8 : 9);
        for (uint32_t i = 0; i < 8; i++) {
            ASSERT_NE(ht_lookup(t, i), nullptr);
            EXPECT_EQ(*ht_lookup(t, i), existing && i == 3 ? -1 : static_cast<int>(i));
        }
    }
}

TEST(Hashtable, ResizeRuleKeepsEveryEntry) {
    struct Case {
        unsigned from, request, expected;
    };
    // A request below 8 brings a larger table down to 8 and leaves one of 8 or fewer as it is: 4
    // asked for 2 stays 4. Larger requests are taken exactly, so 12 and 100 are not rounded to a
    // power of two.
    const Case cases[] = {{32, 0, 8}, {32, 7, 8}, {9, 3, 8}, {8, 0, 8}, {4, 2, 4}, {4, 12, 12}, {16, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.request);
        hashtable<uint32_t, int> t;
        ht_create(t, c.from);
        for (uint32_t i = 0; i < 3; i++)
            ht_insert(t, i * 7919u, static_cast<int>(i));
        ht_resize(t, c.request);
        EXPECT_EQ(t.bucket_count, c.expected);
        EXPECT_EQ(t.buckets.size(), c.expected);
        for (uint32_t i = 0; i < 3; i++) {
            ASSERT_NE(ht_lookup(t, i * 7919u), nullptr);
            EXPECT_EQ(*ht_lookup(t, i * 7919u), static_cast<int>(i));
        }
    }
}

TEST(Hashtable, IterateRemove) {
    hashtable<uint32_t, int> t;
    ht_create(t, 32);
    for (uint32_t i = 0; i < 30; i++)
        ht_insert(t, i, static_cast<int>(i));
    // Removing some leaves the rest reachable and the buckets alone.
    ht_iterate_remove(t, [](const uint32_t& k, int&) { return k % 3 == 0; });
    // Ten of the keys 0 to 29 are multiples of 3, and the other 20 stay.
    EXPECT_EQ(t.count, 20);
    EXPECT_EQ(t.bucket_count, 32u);
    for (uint32_t i = 0; i < 30; i++)
        EXPECT_EQ(ht_lookup(t, i) != nullptr, i % 3 != 0) << i;
    // The function may change the values it keeps.
    ht_iterate_remove(t, [](const uint32_t&, int& v) {
        // The value comes by reference, so this changes the stored one; returning false keeps the
        // entry.
        v += 1000;
        return false;
    });
    EXPECT_EQ(*ht_lookup(t, 1u), 1001);
    // Removing everything falls back to 8 buckets.
    int calls = 0;
    ht_iterate_remove(t, [&](const uint32_t&, int&) {
        calls++;
        return true;
    });
    // The function must be called once for each remaining entry, even while nodes are being
    // unlinked.
    EXPECT_EQ(calls, 20);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.bucket_count, 8u);
    EXPECT_EQ(ht_lookup(t, 1u), nullptr);
}

TEST(Hashtable, IntegerHashAndEqualityCanReplaceTheDefaults) {
    hashtable<int32_t, float> t;
    ht_create(t, 16);
    // Both functions are set before the first insert. An entry placed by another hash would be
    // looked for in the wrong bucket.
    t.hash = ht_int_hash<int32_t>;
    t.equal = ht_int_equal<int32_t>;
    for (int32_t i = -50; i < 50; i++)
        ht_insert(t, i * 65536, static_cast<float>(i));
    EXPECT_EQ(t.count, 100);
    // The hundred inserts double the table from 16 through 32 and 64 to 128. The keys differ only
    // in their upper 16 bits, so the hash must mix those down to spread them over the buckets.
    EXPECT_EQ(t.bucket_count, 128u);
    for (int32_t i = -50; i < 50; i++) {
        ASSERT_NE(ht_lookup(t, i * 65536), nullptr);
        EXPECT_EQ(*ht_lookup(t, i * 65536), static_cast<float>(i));
    }
}

TEST(Hashtable, LongChainsAreFreedWithoutRecursion) {
    hashtable<uint32_t, uint8_t> t;
    ht_create(t, 8);
    for (uint32_t i = 0; i < 200000; i++)
        ht_insert(t, i, 0);
    ht_resize(t, 8);  // chains of ~25000 nodes
    // Key lookup must still work through such a chain. The table is freed when the test returns,
    // and a release that recursed from node to node would go about 25000 calls deep there.
    EXPECT_EQ(*ht_lookup(t, 199999u), 0);
}

}  // namespace
