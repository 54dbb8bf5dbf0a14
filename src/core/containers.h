// Shared containers: `locked_list` (records with their own mutex, walked by the
// main loop while other threads add), `channel` (blocking FIFO, the only way the
// threads hand work to each other) and `hashtable` (chained, fixed-size keys and
// values). Typed templates: the element type replaces a byte size.
//
// Threads: `locked_list` and `channel` may be used from any thread; every call
// takes the container's own lock. `hashtable` has no lock: one thread, or the
// owner's lock.
//
// Tunables: the growth rules are part of the behaviour (ring positions, capacities
// and bucket counts are observable): a full locked_list or channel doubles, a
// channel halves back towards its creation capacity when a take leaves it a
// quarter full, a hashtable doubles its buckets when it holds as many entries as
// buckets and falls back to HT_MIN_BUCKETS when emptied.
//
// An allocation failure while growing ends the program with the FATAL
// allocation message (the convention of log.h); a failed shrink keeps the block.
#pragma once

#include "core/log.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// ---- locked_list -----------------------------------------------------------

template <typename T>
struct locked_list {
    std::vector<T> data;    // the record block; data.size() == capacity
    unsigned count = 0;     // records in use: data[0 .. count)
    unsigned capacity = 0;  // records the block holds
    std::mutex lock;        // held by every call and by a whole walk
};

// What a walk does with the last record after it was moved into a removed one's place.
enum class locked_list_moved : uint8_t {
    VISIT_NOW,        // processed in the same walk (particles, tracers, grenades)
    VISIT_NEXT_WALK,  // looked at in the next walk (playing sounds)
};

template <typename T>
void locked_list_create(locked_list<T>& list, unsigned capacity);  // count 0
template <typename T>
void locked_list_add(locked_list<T>& list, std::type_identity_t<T> record);  // doubles the block when full
// Caller holds list.lock: locked_list_add without the lock; `function` names the
// caller if growing the block fails.
template <typename T>
void locked_list_append_locked(locked_list<T>& list, std::type_identity_t<T> record,
                               const char* function = "locked_list_add");
template <typename T>
unsigned locked_list_size(locked_list<T>& list);  // count, under the lock
// Caller holds list.lock: copy the last record over index i and drop one.
template <typename T>
void locked_list_remove_locked(locked_list<T>& list, unsigned i);
// Takes the lock for the whole walk; fn(T&) -> true removes the record.
template <typename T, typename F>
void locked_list_walk(locked_list<T>& list, locked_list_moved moved, F&& fn);

// ---- channel -----------------------------------------------------------------

template <typename T>
struct channel {
    unsigned min_capacity = 0;  // creation capacity; the ring never shrinks below it
    unsigned capacity = 0;      // records the ring holds now
    unsigned count = 0;         // records queued
    unsigned write = 0;         // ring index of the next record to be put
    unsigned read = 0;          // ring index of the next record to be taken
    std::vector<T> data;        // the ring; data.size() == capacity
    unsigned waiting = 0;       // takers blocked on `signal`; nobody to wake means no signal
    std::mutex lock;
    std::condition_variable signal;
};

template <typename T>
bool channel_create(channel<T>& ch, unsigned capacity);  // false: ring not allocated
template <typename T>
void channel_put(channel<T>& ch, std::type_identity_t<T> record);  // never blocks; grows a full ring
// The records in order, as that many channel_put calls, under one lock and
// with one wake-up of the waiting takers (a full rebuild queues a thousand).
template <typename T>
void channel_put_all(channel<T>& ch, std::span<const T> records);
template <typename T>
void channel_take(channel<T>& ch, T& out);  // blocks while empty
template <typename T>
bool channel_try_take(channel<T>& ch, T& out);  // false at once when empty
template <typename T>
unsigned channel_size(channel<T>& ch);  // count, under the lock

// ---- hashtable ---------------------------------------------------------------

inline constexpr unsigned HT_MIN_BUCKETS = 8;  // an emptied table falls back to this

uint32_t ht_hash_bytes(const void* key, size_t size);  // the default hash (h = h*33 ^ signed byte)
uint32_t ht_hash_u32(uint32_t k);                       // the integer hash for 4-byte keys

template <typename K, typename V>
struct ht_entry {
    std::unique_ptr<ht_entry> next;  // rest of the chain
    K key;
    V value;
};

template <typename K, typename V>
struct hashtable {
    int count = 0;              // entries stored
    unsigned bucket_count = 0;
    bool (*equal)(const K& a, const K& b) = nullptr;  // true when equal
    uint32_t (*hash)(const K& key) = nullptr;
    std::vector<std::unique_ptr<ht_entry<K, V>>> buckets;  // chain heads

    hashtable() = default;
    hashtable(const hashtable&) = delete;
    hashtable& operator=(const hashtable&) = delete;
    ~hashtable();  // frees the chains without recursion
};

template <typename K>
uint32_t ht_default_hash(const K& key);  // ht_hash_bytes over the key's bytes
template <typename K>
bool ht_default_equal(const K& a, const K& b);  // byte comparison
template <typename K>
uint32_t ht_int_hash(const K& key);  // ht_hash_u32 of a 4-byte key
template <typename K>
bool ht_int_equal(const K& a, const K& b);  // integer equality of a 4-byte key

template <typename K, typename V>
void ht_create(hashtable<K, V>& table, unsigned bucket_count);  // default hash and equality
template <typename K, typename V>
ht_entry<K, V>* ht_insert(hashtable<K, V>& table, const std::type_identity_t<K>& key, const std::type_identity_t<V>& value);  // nullptr: no memory
template <typename K, typename V>
V* ht_lookup(hashtable<K, V>& table, const std::type_identity_t<K>& key);  // nullptr when absent
template <typename K, typename V, typename F>
void ht_iterate_remove(hashtable<K, V>& table, F&& fn);  // fn(const K&, V&) -> true removes
template <typename K, typename V>
void ht_resize(hashtable<K, V>& table, unsigned bucket_count);
template <typename K, typename V>
void ht_clear(hashtable<K, V>& table);  // drops every entry, keeps the buckets

// ============================================================================
// Implementation
// ============================================================================

template <typename T>
void locked_list_create(locked_list<T>& list, unsigned capacity) {
    std::lock_guard<std::mutex> guard(list.lock);
    list.data.clear();
    list.data.shrink_to_fit();
    list.data.resize(capacity);
    list.capacity = capacity;
    list.count = 0;
}

template <typename T>
void locked_list_add(locked_list<T>& list, std::type_identity_t<T> record) {
    std::lock_guard<std::mutex> guard(list.lock);
    locked_list_append_locked(list, std::move(record));
}

template <typename T>
void locked_list_append_locked(locked_list<T>& list, std::type_identity_t<T> record, const char* function) {
    if (list.count >= list.capacity) {
        // A list created empty starts at one record so that doubling makes progress.
        unsigned grown = list.capacity ? list.capacity * 2 : 1;
        try {
            list.data.resize(grown);
        } catch (const std::bad_alloc&) {
            LOG_FATAL_ALLOC(function);
        }
        list.capacity = grown;
    }
    list.data[list.count++] = std::move(record);
}

template <typename T>
unsigned locked_list_size(locked_list<T>& list) {
    std::lock_guard<std::mutex> guard(list.lock);
    return list.count;
}

template <typename T>
void locked_list_remove_locked(locked_list<T>& list, unsigned i) {
    if (i >= list.count)
        return;
    if (list.count > 1 && i != list.count - 1)
        list.data[i] = std::move(list.data[list.count - 1]);
    // Records that own memory give it back now rather than when the slot is reused.
    if constexpr (!std::is_trivially_destructible_v<T>)
        list.data[list.count - 1] = T{};
    list.count--;
}

template <typename T, typename F>
void locked_list_walk(locked_list<T>& list, locked_list_moved moved, F&& fn) {
    std::lock_guard<std::mutex> guard(list.lock);
    for (unsigned i = 0; i < list.count;) {
        if (fn(list.data[i])) {
            locked_list_remove_locked(list, i);
            if (moved == locked_list_moved::VISIT_NOW)
                continue;
        }
        i++;
    }
}

template <typename T>
bool channel_create(channel<T>& ch, unsigned capacity) {
    std::lock_guard<std::mutex> guard(ch.lock);
    // A zero capacity could never grow by doubling; one record is the smallest ring.
    if (capacity == 0)
        capacity = 1;
    std::vector<T> ring;
    try {
        ring.resize(capacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    ch.data = std::move(ring);
    ch.min_capacity = capacity;
    ch.capacity = capacity;
    ch.count = 0;
    ch.write = 0;
    ch.read = 0;
    return true;
}

namespace containers_detail {

// Caller holds ch.lock. Appends one record, doubling a full ring first.
template <typename T>
void channel_push(channel<T>& ch, T&& record) {
        if (ch.count >= ch.capacity) {
            unsigned old_capacity = ch.capacity;
            unsigned grown = old_capacity ? old_capacity * 2 : 1;
            try {
                ch.data.resize(grown);
            } catch (const std::bad_alloc&) {
                LOG_FATAL_ALLOC("channel_put");
            }
            ch.capacity = grown;
            // A full ring wraps at `read`: its tail part moves to the end of the
            // larger ring so that the order of the records does not change.
            if (old_capacity && ch.read >= ch.write) {
                unsigned added = grown - old_capacity;
                for (unsigned i = old_capacity; i-- > ch.read;)
                    ch.data[i + added] = std::move(ch.data[i]);
                ch.read += added;
            }
        }
        ch.data[ch.write] = std::move(record);
        ch.count++;
        if (++ch.write == ch.capacity)  // (write + 1) mod capacity, without the division
            ch.write = 0;
}

}  // namespace containers_detail

template <typename T>
void channel_put(channel<T>& ch, std::type_identity_t<T> record) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(ch.lock);
        containers_detail::channel_push(ch, std::move(record));
        wake = ch.waiting > 0;
    }
    if (wake)
        ch.signal.notify_one();
}

template <typename T>
void channel_put_all(channel<T>& ch, std::span<const T> records) {
    if (records.empty())
        return;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(ch.lock);
        for (const T& r : records)
            containers_detail::channel_push(ch, T(r));
        wake = ch.waiting > 0;
    }
    if (wake)
        ch.signal.notify_all();
}

namespace containers_detail {

// Caller holds ch.lock. Halves the ring keeping the queued records in order.
template <typename T>
void channel_shrink(channel<T>& ch) {
    unsigned h = ch.capacity / 2;
    if (ch.read < ch.write && h < ch.write) {
        for (unsigned i = 0; i < ch.count; i++)
            ch.data[i] = std::move(ch.data[ch.read + i]);
        ch.read = 0;
        ch.write = ch.count;
    } else if (ch.write < ch.read) {
        unsigned tail = ch.capacity - ch.read;
        unsigned to = h - tail;
        for (unsigned i = 0; i < tail; i++)
            ch.data[to + i] = std::move(ch.data[ch.read + i]);
        ch.read = h + ch.read - ch.capacity;
    }
    std::vector<T> ring;
    try {
        ring.resize(h);
    } catch (const std::bad_alloc&) {
        return;  // the records already lie in the first h slots; keeping the larger block is harmless
    }
    for (unsigned i = 0; i < h; i++)
        ring[i] = std::move(ch.data[i]);
    ch.data = std::move(ring);
    ch.capacity = h;
    ch.read %= h;
    ch.write %= h;
}

// Caller holds ch.lock and count > 0.
template <typename T>
void channel_pop(channel<T>& ch, T& out) {
    out = std::move(ch.data[ch.read]);
    if (++ch.read == ch.capacity)
        ch.read = 0;
    ch.count--;
    if (ch.capacity / 2 >= ch.min_capacity && ch.capacity / 4 >= ch.count)
        channel_shrink(ch);
}

}  // namespace containers_detail

template <typename T>
void channel_take(channel<T>& ch, T& out) {
    bool wake;
    {
        std::unique_lock<std::mutex> guard(ch.lock);
        while (ch.count == 0) {
            ch.waiting++;
            ch.signal.wait(guard);
            ch.waiting--;
        }
        containers_detail::channel_pop(ch, out);
        wake = ch.waiting > 0 && ch.count > 0;
    }
    if (wake)
        ch.signal.notify_one();
}

template <typename T>
bool channel_try_take(channel<T>& ch, T& out) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(ch.lock);
        if (ch.count == 0)
            return false;
        containers_detail::channel_pop(ch, out);
        wake = ch.waiting > 0 && ch.count > 0;
    }
    if (wake)
        ch.signal.notify_one();
    return true;
}

template <typename T>
unsigned channel_size(channel<T>& ch) {
    std::lock_guard<std::mutex> guard(ch.lock);
    return ch.count;
}

template <typename K>
uint32_t ht_default_hash(const K& key) {
    static_assert(std::has_unique_object_representations_v<K>, "hashed keys must have no padding bytes");
    return ht_hash_bytes(&key, sizeof key);
}

template <typename K>
bool ht_default_equal(const K& a, const K& b) {
    static_assert(std::has_unique_object_representations_v<K>, "compared keys must have no padding bytes");
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename K>
uint32_t ht_int_hash(const K& key) {
    static_assert(sizeof(K) == 4 && std::is_trivially_copyable_v<K>, "the integer hash takes 4-byte keys");
    uint32_t k;
    std::memcpy(&k, &key, 4);
    return ht_hash_u32(k);
}

template <typename K>
bool ht_int_equal(const K& a, const K& b) {
    static_assert(sizeof(K) == 4 && std::is_trivially_copyable_v<K>, "integer equality takes 4-byte keys");
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

template <typename K, typename V>
void ht_clear(hashtable<K, V>& table) {
    // Unlinking one node at a time keeps destruction iterative: a long chain
    // (after an explicit ht_resize to few buckets) must not recurse.
    for (auto& head : table.buckets) {
        while (head) {
            std::unique_ptr<ht_entry<K, V>> next = std::move(head->next);
            head = std::move(next);
        }
    }
    table.count = 0;
}

template <typename K, typename V>
hashtable<K, V>::~hashtable() {
    ht_clear(*this);
}

template <typename K, typename V>
void ht_create(hashtable<K, V>& table, unsigned bucket_count) {
    ht_clear(table);
    // Zero buckets would divide by zero on the first insert.
    if (bucket_count == 0)
        bucket_count = HT_MIN_BUCKETS;
    table.buckets.clear();
    table.buckets.resize(bucket_count);
    table.bucket_count = bucket_count;
    table.count = 0;
    table.hash = ht_default_hash<K>;
    table.equal = ht_default_equal<K>;
}

template <typename K, typename V>
void ht_resize(hashtable<K, V>& table, unsigned n) {
    unsigned target;
    if (n >= HT_MIN_BUCKETS)
        target = n;
    else if (table.bucket_count > HT_MIN_BUCKETS)
        target = HT_MIN_BUCKETS;
    else
        return;
    std::vector<std::unique_ptr<ht_entry<K, V>>> fresh;
    try {
        fresh.resize(target);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (auto& head : table.buckets) {
        while (head) {
            std::unique_ptr<ht_entry<K, V>> node = std::move(head);
            head = std::move(node->next);
            unsigned b = table.hash(node->key) % target;
            node->next = std::move(fresh[b]);
            fresh[b] = std::move(node);
        }
    }
    table.buckets = std::move(fresh);
    table.bucket_count = target;
}

template <typename K, typename V>
ht_entry<K, V>* ht_insert(hashtable<K, V>& table, const std::type_identity_t<K>& key, const std::type_identity_t<V>& value) {
    if (table.count >= 0 && static_cast<unsigned>(table.count) == table.bucket_count)
        ht_resize(table, table.bucket_count * 2);
    unsigned b = table.hash(key) % table.bucket_count;
    for (ht_entry<K, V>* e = table.buckets[b].get(); e; e = e->next.get()) {
        if (table.equal(e->key, key)) {
            e->value = value;
            return e;
        }
    }
    std::unique_ptr<ht_entry<K, V>> node;
    try {
        node = std::make_unique<ht_entry<K, V>>(ht_entry<K, V>{nullptr, key, value});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    node->next = std::move(table.buckets[b]);
    table.buckets[b] = std::move(node);
    table.count++;
    return table.buckets[b].get();
}

template <typename K, typename V>
V* ht_lookup(hashtable<K, V>& table, const std::type_identity_t<K>& key) {
    if (table.bucket_count == 0)
        return nullptr;
    unsigned b = table.hash(key) % table.bucket_count;
    for (ht_entry<K, V>* e = table.buckets[b].get(); e; e = e->next.get())
        if (table.equal(e->key, key))
            return &e->value;
    return nullptr;
}

template <typename K, typename V, typename F>
void ht_iterate_remove(hashtable<K, V>& table, F&& fn) {
    bool removed = false;
    for (auto& head : table.buckets) {
        std::unique_ptr<ht_entry<K, V>>* link = &head;
        while (*link) {
            ht_entry<K, V>& node = **link;
            if (fn(static_cast<const K&>(node.key), node.value)) {
                std::unique_ptr<ht_entry<K, V>> next = std::move(node.next);
                *link = std::move(next);
                table.count--;
                removed = true;
            } else {
                link = &node.next;
            }
        }
    }
    if (removed && table.count == 0)
        ht_resize(table, 0);
}
