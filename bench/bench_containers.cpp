// Throughput of the shared containers against the plain standard-library form
// of the same job, in the same run: the channel against a mutex-guarded deque,
// the hashtable against std::unordered_map, list_add against vector::push_back.
// Sizes follow the program's own instances (12-byte meshing jobs through a
// 1024-record channel, 4-byte chunk keys with 48-byte values).
#include "core/containers.h"
#include "core/list.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

struct job {
    int32_t x, y, flags;  // 12 bytes, like a meshing request
};
struct result {
    uint8_t bytes[48];
};

void BM_channel_burst(benchmark::State& state) {
    // The burst size comes from Arg, so the same body runs once with 1024 jobs and once with
    // 16384.
    const int n = static_cast<int>(state.range(0));
    channel<job> ch;
    channel_create(ch, 1024);
    for (auto _ : state) {
        // All n puts run before the first take, on one thread. At 16384 the channel must hold 16
        // times the 1024 it was created with, since a put that waited for room here would never
        // return.
        for (int i = 0; i < n; i++)
            channel_put(ch, job{i, i, 0});
        job j;
        for (int i = 0; i < n; i++)
            channel_take(ch, j);
        benchmark::DoNotOptimize(j);
    }
    // A put and its matching take count as one item.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_channel_burst)->Arg(1024)->Arg(16384);

void BM_deque_mutex_burst(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::deque<job> q;
    std::mutex m;
    for (auto _ : state) {
        // The lock is taken anew for each push and each pop, so the deque pays for locking per
        // job. With one thread it is never contended.
        for (int i = 0; i < n; i++) {
            std::lock_guard<std::mutex> g(m);
            q.push_back(job{i, i, 0});
        }
        job j{};
        for (int i = 0; i < n; i++) {
            std::lock_guard<std::mutex> g(m);
            j = q.front();
            q.pop_front();
        }
        benchmark::DoNotOptimize(j);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_deque_mutex_burst)->Arg(1024)->Arg(16384);

// One producer, one blocking consumer: the hand-over between two threads.
void BM_channel_handover(benchmark::State& state) {
    constexpr int N = 1 << 16;
    for (auto _ : state) {
        // Channel and thread are built anew in each iteration, so their setup and the join are
        // part of the measured time, spread over 65536 jobs.
        channel<job> ch;
        channel_create(ch, 1024);
        std::thread consumer([&] {
            job j;
            // The consumer stops by count, not by a signal: it must take exactly as many jobs as
            // the producer puts, or the join below would not return.
            for (int i = 0; i < N; i++)
                channel_take(ch, j);
            benchmark::DoNotOptimize(j);
        });
        for (int i = 0; i < N; i++)
            channel_put(ch, job{i, 0, 0});
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * N);
}
// Wall-clock time is used because the main thread's CPU time would miss the consumer's work and
// the waiting.
BENCHMARK(BM_channel_handover)->UseRealTime();

void BM_ht_insert_lookup(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        hashtable<uint32_t, result> t;
        ht_create(t, 64);
        // Keys are distinct, with i % 32 in the low bits and i / 32 from bit 16 up: i = 100 gives
        // 4 | (3 << 16) = 196612. So found should end at n.
        for (uint32_t i = 0; i < n; i++)
            ht_insert(t, (i % 32) | ((i / 32) << 16), result{});
        size_t found = 0;
        for (uint32_t i = 0; i < n; i++)
            found += ht_lookup(t, (i % 32) | ((i / 32) << 16)) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ht_insert_lookup)->Arg(1024)->Arg(16384);

void BM_unordered_map_insert_lookup(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        // The 64 is a minimum bucket count, so growth to n entries is timed here too.
        std::unordered_map<uint32_t, result> t(64);
        for (uint32_t i = 0; i < n; i++)
            t[(i % 32) | ((i / 32) << 16)] = result{};
        size_t found = 0;
        for (uint32_t i = 0; i < n; i++)
            found += t.count((i % 32) | ((i / 32) << 16));
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_unordered_map_insert_lookup)->Arg(1024)->Arg(16384);

void BM_list_add(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    list<job> l;
    list_create(l);
    for (auto _ : state) {
        list_clear(l);
        for (int i = 0; i < n; i++)
            list_add(l, job{i, i, i});
        benchmark::DoNotOptimize(l.data.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_list_add)->Arg(4096);

void BM_vector_push_back(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<job> v;
    for (auto _ : state) {
        v.clear();
        // clear() alone keeps the capacity. Asking for its release and reserving 64 makes each
        // iteration pay for growth again: with doubling, six reallocations from 64 to 4096.
        v.shrink_to_fit();
        v.reserve(64);
        for (int i = 0; i < n; i++)
            v.push_back(job{i, i, i});
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_vector_push_back)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
