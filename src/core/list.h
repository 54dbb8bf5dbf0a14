// The growable array `list`: records of one type, added at the end and read by
// index; there is no removal, a list is cleared and filled again. Grows in steps
// of LIST_GROWTH records; list_clear gives the block back down to one step.
//
// Threads: no lock; each list belongs to one thread (the configuration lists to
// the main thread).
//
// Tunables: LIST_GROWTH. An allocation failure while growing ends the program
// with the FATAL allocation message ("list_add").
#pragma once

#include "core/log.h"

#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

inline constexpr int LIST_GROWTH = 64;  // records added to the block each time it is full

template <typename T>
struct list {
    std::vector<T> data;  // the block; data.size() == capacity, records in use: data[0 .. count)
    int count = 0;        // records in use
    int capacity = 0;     // records the block holds (not bytes)
};

template <typename T>
void list_create(list<T>& l);  // empty: no block, count 0, capacity 0
template <typename T>
void list_clear(list<T>& l);  // count 0, block reallocated to LIST_GROWTH records
template <typename T>
void list_add(list<T>& l, std::type_identity_t<T> record);  // copies behind the last record
template <typename T>
std::span<T> list_items(list<T>& l);  // the records in use
template <typename T>
std::span<const T> list_items(const list<T>& l);

// ---- implementation ----

template <typename T>
void list_create(list<T>& l) {
    l.data = std::vector<T>();
    l.count = 0;
    l.capacity = 0;
}

template <typename T>
void list_clear(list<T>& l) {
    l.count = 0;
    // If the smaller block cannot be had, the old one and its capacity stay.
    std::vector<T> block;
    try {
        block.resize(LIST_GROWTH);
    } catch (const std::bad_alloc&) {
        return;
    }
    l.data = std::move(block);
    l.capacity = LIST_GROWTH;
}

template <typename T>
void list_add(list<T>& l, std::type_identity_t<T> record) {
    if (l.capacity < l.count + 1) {
        try {
            l.data.resize(static_cast<size_t>(l.capacity) + LIST_GROWTH);
        } catch (const std::bad_alloc&) {
            LOG_FATAL_ALLOC("list_add");
        }
        l.capacity += LIST_GROWTH;
    }
    l.data[l.count++] = std::move(record);
}

template <typename T>
std::span<T> list_items(list<T>& l) {
    return std::span<T>(l.data.data(), static_cast<size_t>(l.count));
}

template <typename T>
std::span<const T> list_items(const list<T>& l) {
    return std::span<const T>(l.data.data(), static_cast<size_t>(l.count));
}
