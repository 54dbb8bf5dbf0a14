/*
 * Checks that the growable list adds capacity in fixed steps, keeps its records across
 * reallocations, and can be refilled after a clear.
 */
#include "core/list.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Record {
    int32_t id;
    float weight;
};

TEST(List, GrowsInStepsOf64Records) {
    list<Record> l;
    list_create(l);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.capacity, 0);
    struct Step {
        int adds_so_far, capacity;
    };
    // Each pair sits on either side of a step: the 64th record still fits, the 65th forces 128,
    // and 129 gives 192, not the 256 that doubling would.
    const Step steps[] = {{1, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 192}};
    int added = 0;
    for (const Step& s : steps) {
        while (added < s.adds_so_far) {
            list_add(l, Record{added, added * 0.5f});
            added++;
        }
        EXPECT_EQ(l.count, s.adds_so_far);
        EXPECT_EQ(l.capacity, s.capacity) << "after " << s.adds_so_far;
    }
    // Records stay where they were put, through every reallocation.
    for (int i = 0; i < added; i++) {
        EXPECT_EQ(l.data[i].id, i);
        // Exact comparison works because halves of small integers have exact float values.
        EXPECT_EQ(l.data[i].weight, i * 0.5f);
    }
    EXPECT_EQ(list_items(l).size(), static_cast<size_t>(added));
}

TEST(List, ClearShrinksToOneStepAndCanBeRefilled) {
    struct Case {
        int before;
    };
    for (Case c : {Case{0}, Case{10}, Case{200}}) {
        SCOPED_TRACE(c.before);
        list<int> l;
        list_create(l);
        for (int i = 0; i < c.before; i++)
            list_add(l, i);
        list_clear(l);
        EXPECT_EQ(l.count, 0);
        // Holds for the never-filled list too, whose capacity rises from 0 to 64.
        EXPECT_EQ(l.capacity, 64);
        EXPECT_TRUE(list_items(l).empty());
        // One record past the step, so the refill must also reallocate.
        for (int i = 0; i < 65; i++)
            list_add(l, 1000 + i);
        EXPECT_EQ(l.capacity, 128);
        EXPECT_EQ(l.data[0], 1000);
        EXPECT_EQ(l.data[64], 1064);
    }
}

}  // namespace
