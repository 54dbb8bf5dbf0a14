// Map store and VXL column format. See map.h for the threading contract.
#include "world/map.h"

#include "platform/cpu.h"
#include "platform/fs.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// ---- bitmap helpers -----------------------------------------------------------------

size_t bit_index(const voxel_map* map, uint32_t x, uint32_t y, uint32_t z) {
    return z + static_cast<size_t>(map->depth) * (x + static_cast<size_t>(map->width) * y);
}

bool bit_get(const voxel_map* map, uint32_t x, uint32_t y, uint32_t z) {
    size_t i = bit_index(map, x, y, z);
    return (map->geometry[i >> 5] >> (i & 31)) & 1u;
}

void bit_put(voxel_map* map, uint32_t x, uint32_t y, uint32_t z, bool solid) {
    size_t i = bit_index(map, x, y, z);
    uint32_t bit = 1u << (i & 31);
    if (solid)
        map->geometry[i >> 5] |= bit;
    else
        map->geometry[i >> 5] &= ~bit;
}

// Clears bits [from, to) of the bitmap.
void bits_clear(std::vector<uint32_t>& geometry, size_t from, size_t to) {
    while (from < to) {
        size_t word = from >> 5;
        uint32_t lo = static_cast<uint32_t>(from & 31);
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(32 - lo, to - from));
        uint32_t mask = (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1)) << lo;
        geometry[word] &= ~mask;
        from += n;
    }
}

// A column as bit masks over z (depth <= 255 fits in four words).
struct column_bits {
    std::array<uint64_t, 4> w{};
    bool get(int z) const { return (w[z >> 6] >> (z & 63)) & 1u; }
    void set(int z) { w[z >> 6] |= uint64_t{1} << (z & 63); }
};

column_bits column_load(const voxel_map* map, uint32_t x, uint32_t y) {
    column_bits c;
    size_t base = bit_index(map, x, y, 0);
    int depth = map->depth;
    if ((base & 31) == 0) {
        // Columns start on a word whenever the depth is a multiple of 32 (the game map).
        const uint32_t* g = map->geometry.data() + (base >> 5);
        int words = depth >> 5;
        for (int i = 0; i < words; i++)
            c.w[i >> 1] |= static_cast<uint64_t>(g[i]) << ((i & 1) * 32);
        for (int z = words * 32; z < depth; z++)
            if ((g[z >> 5] >> (z & 31)) & 1u)
                c.set(z);
        return c;
    }
    for (int z = 0; z < depth; z++) {
        size_t i = base + static_cast<size_t>(z);
        if ((map->geometry[i >> 5] >> (i & 31)) & 1u)
            c.set(z);
    }
    return c;
}

uint32_t wrap(int v, int size) {
    uint32_t u = static_cast<uint32_t>(v), s = static_cast<uint32_t>(size);
    return u >= s ? u % s : u;
}

bool map_valid(const voxel_map* map) { return map && !map->geometry.empty(); }

// ---- sorted colour lists ------------------------------------------------------------

// Index of the first entry whose key is not below key.
int32_t list_lower_bound(const block_entry* blocks, int32_t count, uint32_t key) {
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (blocks[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

const block_entry* list_find(const block_entry* blocks, int32_t count, uint32_t key) {
    int32_t i = list_lower_bound(blocks, count, key);
    return i < count && blocks[i].key == key ? &blocks[i] : nullptr;
}

void list_grow(map_chunk& chunk) {
    if (chunk.count < chunk.capacity)
        return;
    // A list shrunk to nothing must still take its next entry.
    chunk.capacity = chunk.capacity > 0 ? chunk.capacity * 2 : 1;
    chunk.blocks.reserve(static_cast<size_t>(chunk.capacity));
}

void list_append(map_chunk& chunk, uint32_t key, uint32_t color) {
    list_grow(chunk);
    chunk.blocks.push_back({key, color});
    chunk.count++;
}

void list_insert(map_chunk& chunk, uint32_t key, uint32_t color) {
    int32_t i = list_lower_bound(chunk.blocks.data(), chunk.count, key);
    if (i < chunk.count && chunk.blocks[i].key == key) {
        chunk.blocks[i].color = color;
        return;
    }
    list_grow(chunk);
    chunk.blocks.insert(chunk.blocks.begin() + i, {key, color});
    chunk.count++;
}

void list_remove(map_chunk& chunk, uint32_t key) {
    int32_t i = list_lower_bound(chunk.blocks.data(), chunk.count, key);
    if (i >= chunk.count || chunk.blocks[i].key != key)
        return;
    chunk.blocks.erase(chunk.blocks.begin() + i);
    chunk.count--;
    if (chunk.capacity >= 4 * chunk.count) {
        chunk.capacity /= 2;
        std::vector<block_entry> smaller;
        smaller.reserve(static_cast<size_t>(chunk.capacity));
        smaller.assign(chunk.blocks.begin(), chunk.blocks.end());
        chunk.blocks.swap(smaller);
    }
}

map_chunk& chunk_of(voxel_map* map, uint32_t x, uint32_t y) {
    return map->chunks[map_chunk_index(map, static_cast<int>(x), static_cast<int>(y))];
}

const map_chunk& chunk_of(const voxel_map* map, uint32_t x, uint32_t y) {
    return map->chunks[map_chunk_index(map, static_cast<int>(x), static_cast<int>(y))];
}

// x and y already reduced into the map.
bool has_entry(const voxel_map* map, uint32_t x, uint32_t y, uint32_t z) {
    const map_chunk& c = chunk_of(map, x, y);
    return list_find(c.blocks.data(), c.count, map_key(x, y, z)) != nullptr;
}

// Gives (x, y, z) an entry unless it is a buried solid voxel; x and y wrap.
void set_color_entry(voxel_map* map, int x, int y, int z, uint32_t color) {
    if (z < 0 || z >= map->depth)
        return;
    if (map_is_solid(map, x, y, z) && !map_on_surface(map, x, y, z))
        return;
    uint32_t ux = wrap(x, map->width), uy = wrap(y, map->height);
    list_insert(chunk_of(map, ux, uy), map_key(ux, uy, static_cast<uint32_t>(z)), color);
}

void remove_entry(voxel_map* map, int x, int y, int z) {
    uint32_t ux = wrap(x, map->width), uy = wrap(y, map->height);
    list_remove(chunk_of(map, ux, uy), map_key(ux, uy, static_cast<uint32_t>(z)));
}

constexpr int NEIGHBOURS[6][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};

bool dims_valid(int width, int height, int depth) {
    return width > 0 && height > 0 && depth > 0 && width <= MAP_MAX_WIDTH && height <= MAP_MAX_HEIGHT &&
           depth <= MAP_MAX_DEPTH;
}

// ---- VXL reading ----------------------------------------------------------------------

// Colours of one column while its spans are read. A hostile file can repeat or
// reorder z values; collecting by z keeps every list sorted and unique (the
// later word wins) and bounds the work per column by the depth.
struct column_colors {
    column_bits present;
    std::array<uint32_t, 256> color;
    void put(int z, const uint8_t* word) {
        uint32_t c;
        std::memcpy(&c, word, 4);
        color[z] = c;  // VXL words are little-endian B, G, R, A: the host order here
        present.set(z);
    }
};

static_assert(std::endian::native == std::endian::little, "VXL colour words are read in host order");

// Appends the column's colours for voxels that are solid after all its spans.
void column_flush(voxel_map* map, uint32_t x, uint32_t y, const column_colors& cc) {
    column_bits solid = column_load(map, x, y);
    map_chunk& chunk = chunk_of(map, x, y);
    for (int w = 0; w < (map->depth + 63) >> 6; w++) {
        uint64_t bits = cc.present.w[w] & solid.w[w];
        while (bits) {
            int z = w * 64 + std::countr_zero(bits);
            bits &= bits - 1;
            list_append(chunk, map_key(x, y, static_cast<uint32_t>(z)), cc.color[z]);
        }
    }
}

// Walks the spans of the column at *offset: top(s, a, words, run) for each
// span's air run [a, s) and its `run` top colours from z = s, then
// bottom(z, words, count) for the bottom colours it keeps for the next span.
// Bytes at or beyond the map's depth are the callers' to drop. False (offset
// untouched) when the bytes run out or a span does not fit; the spans before
// have been handed over.
template <class Top, class Bottom>
bool column_walk(const uint8_t* bytes, size_t length, size_t* offset, Top&& top, Bottom&& bottom) {
    size_t off = *offset;
    if (off + 4 > length)
        return false;
    for (;;) {
        const uint8_t* span = bytes + off;
        const int n = span[0], s = span[1], e = span[2], a = span[3];
        // E < S means an empty top run (a damaged file may say E < S - 1: still empty).
        const int run = e >= s ? e - s + 1 : 0;
        const size_t own = 4 + 4 * static_cast<size_t>(run);
        const size_t size = n ? std::max<size_t>(4 * static_cast<size_t>(n), own) : own;
        if (off + size > length)
            return false;
        top(s, a, span + 4, run);
        if (n == 0) {
            off += size;
            break;
        }
        const size_t next = off + 4 * static_cast<size_t>(n);
        if (next + 4 > length)
            return false;
        const int next_a = bytes[next + 3];
        const int k = n - 1 - run;  // bottom colours: the rest of this span's words
        if (k > 0 && next_a >= k)
            bottom(next_a - k, span + 4 + 4 * run, k);
        off = next;
    }
    *offset = off;
    return true;
}

// Reads one column at *offset. False as column_walk.
bool read_column(voxel_map* map, uint32_t x, uint32_t y, const uint8_t* bytes, size_t length, size_t* offset,
                 column_colors& cc) {
    const int depth = map->depth;
    const size_t base = bit_index(map, x, y, 0);
    return column_walk(
        bytes, length, offset,
        [&](int s, int a, const uint8_t* words, int run) {
            // Bytes at or beyond the depth only ever address inside this column.
            const int air_end = std::min(s, depth);
            if (a < air_end)
                bits_clear(map->geometry, base + static_cast<size_t>(a), base + static_cast<size_t>(air_end));
            for (int z = s; z < s + run && z < depth; z++)
                cc.put(z, words + 4 * (z - s));
        },
        [&](int from, const uint8_t* words, int count) {
            for (int i = 0; i < count && from + i < depth; i++)
                cc.put(from + i, words + 4 * i);
        });
}

// The game's depth of 64: a column is one 64-bit word of the bitmap, kept in
// a register while its spans are read, and its colours in z order; the same
// reading as read_column and column_flush.
inline uint64_t bits_from(int z) { return z >= 64 ? 0 : ~uint64_t{0} << z; }  // z in 0..255

// Reads the column at *offset into `solid` (all solid when it starts), handing
// each run of colours to put(first z, words, count) in file order.
template <class Put>
bool read_column64(const uint8_t* bytes, size_t length, size_t* offset, uint64_t& solid, Put&& put) {
    return column_walk(
        bytes, length, offset,
        [&](int s, int a, const uint8_t* words, int run) {
            solid &= ~(bits_from(a) & ~bits_from(s));  // the air run [a, s)
            const int top_end = std::min(s + run, 64);
            if (s < top_end)
                put(s, words, top_end - s);
        },
        [&](int from, const uint8_t* words, int count) {
            const int end = std::min(from + count, 64);
            if (from < end)
                put(from, words, end - from);
        });
}

void store_column64(voxel_map* map, uint32_t x, uint32_t y, uint64_t solid) {
    uint32_t* g = map->geometry.data() + 2 * (static_cast<size_t>(x) + static_cast<size_t>(map->width) * y);
    g[0] = static_cast<uint32_t>(solid);
    g[1] = static_cast<uint32_t>(solid >> 32);
}

// One column of depth 64 into the store. A file written by a map's writer
// lists a column's colours in rising z, all of them on solid voxels: they go
// straight into the chunk's list. Anything else (a hostile file may repeat a
// z, go back, or colour air) is read again through a staging column where the
// last word for a z wins and only solid voxels keep theirs.
bool decode_column64(voxel_map* map, uint32_t x, uint32_t y, const uint8_t* bytes, size_t length, size_t* offset) {
    map_chunk& chunk = chunk_of(map, x, y);
    const size_t start = chunk.blocks.size();
    const uint32_t column = map_key(x, y, 0);
    const size_t at = *offset;
    uint64_t solid = ~uint64_t{0}, present = 0;
    int next_z = 0;
    bool ordered = true;
    bool ok = read_column64(bytes, length, offset, solid, [&](int z, const uint8_t* words, int count) {
        ordered &= z >= next_z;
        next_z = z + count;
        present |= bits_from(z) & ~bits_from(z + count);
        for (int i = 0; i < count; i++) {
            uint32_t c;
            std::memcpy(&c, words + 4 * i, 4);
            chunk.blocks.push_back({column | static_cast<uint32_t>(z + i), c});
        }
    });
    if (!ordered || (present & ~solid) != 0) {
        chunk.blocks.resize(start);
        uint32_t color[64];
        present = 0;
        solid = ~uint64_t{0};
        *offset = at;
        ok = read_column64(bytes, length, offset, solid, [&](int z, const uint8_t* words, int count) {
            std::memcpy(&color[z], words, 4 * static_cast<size_t>(count));
            present |= bits_from(z) & ~bits_from(z + count);
        });
        for (uint64_t bits = present & solid; bits; bits &= bits - 1) {
            const int z = std::countr_zero(bits);
            chunk.blocks.push_back({column | static_cast<uint32_t>(z), color[z]});
        }
    }
    store_column64(map, x, y, solid);  // a cut column keeps what was read of it
    chunk.count = static_cast<int32_t>(chunk.blocks.size());
    // The list's capacity as appends one by one would have grown it.
    if (chunk.count > chunk.capacity) {
        while (chunk.count > chunk.capacity)
            chunk.capacity = chunk.capacity > 0 ? chunk.capacity * 2 : 1;
        chunk.blocks.reserve(static_cast<size_t>(chunk.capacity));
    }
    return ok;
}

// One column of any depth, read and stored; false as read_column.
bool decode_column(voxel_map* map, uint32_t x, uint32_t y, const uint8_t* bytes, size_t length, size_t* offset,
                   column_colors& cc) {
    if (map->depth == 64)
        return decode_column64(map, x, y, bytes, length, offset);
    cc.present = {};
    const bool ok = read_column(map, x, y, bytes, length, offset, cc);
    column_flush(map, x, y, cc);
    return ok;
}

// Where a column's spans lie, read from the span headers alone, and an upper
// bound of the colours it can add to its chunk. False where read_column fails.
bool scan_column(int depth, const uint8_t* bytes, size_t length, size_t* offset, size_t* colors) {
    size_t found = 0;
    const bool ok = column_walk(
        bytes, length, offset,
        [&](int, int, const uint8_t*, int run) { found += static_cast<size_t>(std::min(run, depth)); },
        [&](int, const uint8_t*, int count) { found += static_cast<size_t>(std::min(count, depth)); });
    if (ok)
        *colors += std::min(found, static_cast<size_t>(depth));
    return ok;
}

// Decodes the columns of rows [y0, y1) from their known offsets, stopping
// after column `last` (the one that failed to read, or the map's last).
void decode_rows(voxel_map* map, const uint8_t* bytes, size_t length, const std::vector<size_t>& offsets, uint32_t y0,
                 uint32_t y1, size_t last) {
    const uint32_t w = static_cast<uint32_t>(map->width);
    column_colors cc;
    for (uint32_t y = y0; y < y1; y++) {
        for (uint32_t x = 0; x < w; x++) {
            size_t i = static_cast<size_t>(y) * w + x;
            if (i > last)
                return;
            size_t offset = offsets[i];
            decode_column(map, x, y, bytes, length, &offset, cc);
        }
    }
}

// An edge voxel that faces air across the wrap-around needs a colour even when
// the file (written for a map without wrap) gave it none.
void repair_pair(voxel_map* map, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z) {
    bool s0 = bit_get(map, x0, y0, z), s1 = bit_get(map, x1, y1, z);
    if (s0 && !s1) {
        if (!has_entry(map, x0, y0, z))
            list_insert(chunk_of(map, x0, y0), map_key(x0, y0, z), MAP_DEFAULT_COLOR);
    } else if (!s0 && s1) {
        if (!has_entry(map, x1, y1, z))
            list_insert(chunk_of(map, x1, y1), map_key(x1, y1, z), MAP_DEFAULT_COLOR);
    }
}

void repair_edges(voxel_map* map) {
    uint32_t w = static_cast<uint32_t>(map->width), h = static_cast<uint32_t>(map->height);
    for (uint32_t z = 0; z < static_cast<uint32_t>(map->depth); z++) {
        for (uint32_t x = 0; x < w; x++)
            repair_pair(map, x, 0, x, h - 1, z);
        for (uint32_t y = 0; y < h; y++)
            repair_pair(map, 0, y, w - 1, y, z);
    }
}

// ---- VXL writing -------------------------------------------------------------------------

void put_color(uint8_t* out, uint32_t color) {
    uint32_t c = (color & 0xFFFFFFu) | 0x7F000000u;
    std::memcpy(out, &c, 4);
}

}  // namespace

// ---- lifecycle ---------------------------------------------------------------------------

namespace {

// map_create_threads and map_create_bands: `always_bands` takes the band
// decoding for any map whose columns are whole bitmap words, on any count.
int create(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length, int threads,
           bool always_bands) {
    if (!map)
        return 0;
    map_free(map);
    if (!dims_valid(width, height, depth))
        return 0;
    map->width = width;
    map->height = height;
    map->depth = depth;
    size_t chunks = static_cast<size_t>((width + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE) *
                    static_cast<size_t>((height + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE);
    map->chunks.resize(chunks);
    // A stream's colours are at most a quarter of its bytes: with a share of
    // them (and some room) per list up front, few lists grow while reading.
    // The band decoding counts each list's colours first and sets them exactly.
    const size_t share = bytes ? length / 4 / chunks : 0;
    const int32_t initial = static_cast<int32_t>(std::clamp<size_t>(share + share / 4, MAP_CHUNK_INITIAL_CAPACITY,
                                                                    static_cast<size_t>(MAP_CHUNK_SIZE * MAP_CHUNK_SIZE) * static_cast<size_t>(depth)));
    for (map_chunk& c : map->chunks) {
        c.capacity = initial;
        c.count = 0;
    }
    size_t voxels = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth);
    size_t words = (voxels + 31) / 32;

    if (!bytes) {
        // The flat floor: what map_set on the bottom layer of every column gives
        // (each floor voxel has air above, so none buries another), built directly.
        map->geometry.assign(words, 0);
        for (map_chunk& c : map->chunks)
            c.blocks.reserve(static_cast<size_t>(c.capacity));
        for (uint32_t y = 0; y < static_cast<uint32_t>(height); y++)
            for (uint32_t x = 0; x < static_cast<uint32_t>(width); x++) {
                uint32_t z = static_cast<uint32_t>(depth - 1);
                bit_put(map, x, y, z, true);
                list_append(chunk_of(map, x, y), map_key(x, y, z), MAP_DEFAULT_COLOR);
            }
        return 1;
    }

    map->geometry.assign(words, 0xFFFFFFFFu);
    if (voxels & 31)
        map->geometry.back() = (1u << (voxels & 31)) - 1;  // no solid bits past the last voxel

    const size_t columns = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint32_t rows = static_cast<uint32_t>(height);
    const uint32_t band = MAP_CHUNK_SIZE;
    const uint32_t bands = (rows + band - 1) / band;
    int workers = std::clamp<int>(threads, 1, static_cast<int>(bands));
    // Small maps decode on the calling thread, and so does a stream too short
    // to hold that many columns (each takes at least 4 bytes): a map cut short
    // early would start the helpers for nothing (thread starts then cost more
    // than the decode).
    if (!always_bands && (columns < MAP_DECODE_PARALLEL_COLUMNS || length / 4 < MAP_DECODE_PARALLEL_COLUMNS))
        workers = 1;
    if (depth % 32 != 0 || (workers <= 1 && !always_bands)) {
        for (map_chunk& c : map->chunks)
            c.blocks.reserve(static_cast<size_t>(c.capacity));
        // One thread: straight through, where the pass below would only add work.
        size_t offset = 0;
        column_colors cc;
        for (uint32_t y = 0; y < rows; y++) {
            for (uint32_t x = 0; x < static_cast<uint32_t>(width); x++) {
                if (!decode_column(map, x, y, bytes, length, &offset, cc))
                    return 0;
            }
        }
        repair_edges(map);
        return 1;
    }

    // First a quick pass over the span headers: where every column starts and
    // how many colours each chunk gets, so that the lists are allocated once.
    std::vector<size_t> offsets(columns);
    std::vector<size_t> per_chunk(map->chunks.size(), 0);
    size_t offset = 0, last = columns - 1;
    bool complete = true;
    for (size_t i = 0; i < columns; i++) {
        offsets[i] = offset;
        size_t x = i % static_cast<size_t>(width), y = i / static_cast<size_t>(width);
        size_t& count = per_chunk[map_chunk_index(map, static_cast<int>(x), static_cast<int>(y))];
        if (!scan_column(depth, bytes, length, &offset, &count)) {
            count += static_cast<size_t>(depth);  // what the cut column may still add
            last = i;
            complete = false;
            break;
        }
    }
    for (size_t c = 0; c < map->chunks.size(); c++) {
        map_chunk& mc = map->chunks[c];
        mc.capacity = static_cast<int32_t>(std::max(per_chunk[c], static_cast<size_t>(MAP_CHUNK_INITIAL_CAPACITY)));
        mc.blocks.reserve(static_cast<size_t>(mc.capacity));
    }

    // Then the columns themselves, in bands of whole chunk rows: a band owns
    // its chunks' lists and, with columns a whole number of bitmap words deep,
    // its columns' words, so bands decode side by side without locks.
    {
        std::atomic<uint32_t> next{0};
        auto work = [&] {
            for (uint32_t b; (b = next.fetch_add(1)) < bands;)
                decode_rows(map, bytes, length, offsets, b * band, std::min(rows, (b + 1) * band), last);
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < workers; t++)
            helpers.emplace_back(work);
        work();
        for (std::thread& t : helpers)
            t.join();
    }
    if (!complete)
        return 0;
    repair_edges(map);
    return 1;
}

}  // namespace

int map_create_threads(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length,
                       int threads) {
    return create(map, width, height, depth, bytes, length, threads, false);
}

int map_create_bands(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length,
                     int threads) {
    return create(map, width, height, depth, bytes, length, threads, true);
}

int map_create(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length) {
    static const int threads = std::clamp(cpu_usable(), 1, MAP_DECODE_MAX_THREADS);
    return map_create_threads(map, width, height, depth, bytes, length, threads);
}

void map_free(voxel_map* map) {
    if (!map)
        return;
    map->chunks = {};
    map->geometry = {};
    map->width = map->height = map->depth = 0;
}

// ---- queries -------------------------------------------------------------------------------

uint32_t map_get_color(const voxel_map* map, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || !map_valid(map) || x >= map->width || y >= map->height || z >= map->depth)
        return 0;
    uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y), uz = static_cast<uint32_t>(z);
    if (!bit_get(map, ux, uy, uz))
        return 0;
    const map_chunk& c = chunk_of(map, ux, uy);
    const block_entry* e = list_find(c.blocks.data(), c.count, map_key(ux, uy, uz));
    return e ? e->color : MAP_DEFAULT_COLOR;
}

bool map_on_surface(const voxel_map* map, int x, int y, int z) {
    if (!map_valid(map))
        return false;
    if (z < 0)
        return true;
    if (z < map->depth) {
        for (int i = 0; i < 4; i++)
            if (!map_is_solid(map, x + NEIGHBOURS[i][0], y + NEIGHBOURS[i][1], z))
                return true;
    }
    if (z + 1 < map->depth && !map_is_solid(map, x, y, z + 1))
        return true;
    if (z == 0)
        return true;
    if (z - 1 >= map->depth)
        return false;
    return !map_is_solid(map, x, y, z - 1);
}

// ---- edits ---------------------------------------------------------------------------------

void map_set(voxel_map* map, int x, int y, int z, uint32_t color) {
    if (x < 0 || y < 0 || z < 0 || !map_valid(map) || x >= map->width || y >= map->height || z >= map->depth)
        return;
    bit_put(map, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z), true);
    set_color_entry(map, x, y, z, color);
    for (const auto& d : NEIGHBOURS) {
        int nz = z + d[2];
        if (nz < 0 || nz >= map->depth)
            continue;
        if (!map_on_surface(map, x + d[0], y + d[1], nz))
            remove_entry(map, x + d[0], y + d[1], nz);
    }
}

void map_set_air(voxel_map* map, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || !map_valid(map) || x >= map->width || y >= map->height || z >= map->depth - 1)
        return;
    bool buried[6] = {};
    for (int i = 0; i < 6; i++) {
        if (i == 5 && z == 0)
            continue;  // nothing above the top layer to bury
        int nx = x + NEIGHBOURS[i][0], ny = y + NEIGHBOURS[i][1], nz = z + NEIGHBOURS[i][2];
        buried[i] = map_is_solid(map, nx, ny, nz) && !map_on_surface(map, nx, ny, nz);
    }
    remove_entry(map, x, y, z);
    bit_put(map, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z), false);
    for (int i = 0; i < 6; i++) {
        int nx = x + NEIGHBOURS[i][0], ny = y + NEIGHBOURS[i][1], nz = z + NEIGHBOURS[i][2];
        if (buried[i] && map_on_surface(map, nx, ny, nz)) {
            uint32_t ux = wrap(nx, map->width), uy = wrap(ny, map->height);
            list_insert(chunk_of(map, ux, uy), map_key(ux, uy, static_cast<uint32_t>(nz)), MAP_DEFAULT_COLOR);
        }
    }
}

// ---- VXL writing ---------------------------------------------------------------------------

// Spans are derived from the column's solidity and entries, so every column state
// the reader can produce (including exposed voxels without a colour) comes back
// unchanged; for maps that keep the surface invariant this is the usual encoding.
size_t map_encode_column(const voxel_map* map, int x, int y, uint32_t* cursor, uint8_t* out) {
    if (!map_valid(map) || x < 0 || y < 0 || x >= map->width || y >= map->height)
        return 0;
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    const int depth = map->depth;
    const map_chunk& chunk = chunk_of(map, ux, uy);
    const uint32_t first = map_key(ux, uy, 0), column = first >> 8;
    uint32_t i = cursor ? *cursor : 0;
    if (i > static_cast<uint32_t>(chunk.count) || (i < static_cast<uint32_t>(chunk.count) && chunk.blocks[i].key < first))
        i = static_cast<uint32_t>(list_lower_bound(chunk.blocks.data(), chunk.count, first));

    column_bits solid = column_load(map, ux, uy);
    column_bits colored;
    std::array<uint32_t, 256> color;
    for (; i < static_cast<uint32_t>(chunk.count) && (chunk.blocks[i].key >> 8) == column; i++) {
        int z = static_cast<int>(map_key_z(chunk.blocks[i].key));
        if (z < depth && solid.get(z)) {
            colored.set(z);
            color[z] = chunk.blocks[i].color;
        }
    }
    if (cursor)
        *cursor = i;

    // Voxel classes as masks; each span boundary is one "next set bit" lookup.
    const int nw = (depth + 63) >> 6;
    column_bits bare, air;
    for (int w = 0; w < nw; w++) {
        bare.w[w] = solid.w[w] & ~colored.w[w];
        air.w[w] = ~solid.w[w];
    }
    // First z >= from (below the depth) in the mask, else depth.
    auto next_in = [depth, nw](const column_bits& m, int from) {
        for (int w = from >> 6; w < nw; w++) {
            uint64_t bits = m.w[w];
            if (w == from >> 6)
                bits &= ~uint64_t{0} << (from & 63);
            if (bits)
                return std::min(depth, w * 64 + std::countr_zero(bits));
        }
        return depth;
    };
    column_bits not_air, not_colored, not_bare;
    for (int w = 0; w < nw; w++) {
        not_air.w[w] = ~air.w[w];
        not_colored.w[w] = ~colored.w[w];
        not_bare.w[w] = ~bare.w[w];
    }

    uint8_t* p = out;
    int h = 0;
    bool first_span = true;
    for (;;) {
        int a = first_span ? 0 : h;
        int s = h;
        if (first_span && bare.get(0)) {
            // Uncoloured solid at the very top: an empty air run below it keeps it.
            s = next_in(not_bare, 0);
            a = s;
        }
        if (s < depth)
            s = next_in(not_air, s);
        int e1 = s < depth ? next_in(not_colored, s) : depth;
        int u = e1 < depth ? next_in(not_bare, e1) : depth;
        uint8_t* header = p;
        header[1] = static_cast<uint8_t>(s);
        header[2] = static_cast<uint8_t>(e1 - 1);
        header[3] = static_cast<uint8_t>(a);
        p += 4;
        for (int z = s; z < e1; z++, p += 4)
            put_color(p, color[z]);
        first_span = false;
        if (u >= depth) {
            header[0] = 0;
            break;
        }
        int n = e1 - s + 1;
        if (colored.get(u)) {
            int r = next_in(not_colored, u);
            if (r >= depth) {
                h = u;  // reaches the bottom: the next span's top run, with an empty air run
            } else {
                for (int z = u; z < r; z++, p += 4)
                    put_color(p, color[z]);
                n += r - u;
                h = r;
            }
        } else {
            h = u;  // air follows
        }
        header[0] = static_cast<uint8_t>(n);
    }
    return static_cast<size_t>(p - out);
}

size_t map_encode(const voxel_map* map, std::vector<uint8_t>* out) {
    if (!out)
        return 0;
    out->clear();
    if (!map_valid(map))
        return 0;
    const size_t bound = map_column_bound(map->depth);
    std::vector<uint32_t> cursors(map->chunks.size(), 0);
    out->resize(static_cast<size_t>(map->width) * static_cast<size_t>(map->height) * 16 + bound);
    size_t used = 0;
    for (int y = 0; y < map->height; y++) {
        for (int x = 0; x < map->width; x++) {
            if (out->size() - used < bound)
                out->resize(out->size() * 2);
            used += map_encode_column(map, x, y, &cursors[map_chunk_index(map, x, y)], out->data() + used);
        }
    }
    out->resize(used);
    return used;
}

size_t map_write_file(const voxel_map* map, const char* path) {
    if (!map_valid(map) || !path)
        return 0;
    FILE* f = fs_open(path, "wb");
    if (!f)
        return 0;
    // Staged in blocks so the export needs no second copy of the whole map.
    constexpr size_t BLOCK = 64 * 1024;
    const size_t bound = map_column_bound(map->depth);
    std::vector<uint8_t> staging(BLOCK + bound);
    std::vector<uint32_t> cursors(map->chunks.size(), 0);
    size_t pending = 0, total = 0;
    bool ok = true;
    for (int y = 0; y < map->height && ok; y++) {
        for (int x = 0; x < map->width && ok; x++) {
            pending += map_encode_column(map, x, y, &cursors[map_chunk_index(map, x, y)], staging.data() + pending);
            if (pending >= BLOCK) {
                ok = std::fwrite(staging.data(), 1, BLOCK, f) == BLOCK;
                total += BLOCK;
                std::memmove(staging.data(), staging.data() + BLOCK, pending - BLOCK);
                pending -= BLOCK;
            }
        }
    }
    if (ok && pending)
        ok = std::fwrite(staging.data(), 1, pending, f) == pending;
    total += pending;
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        std::remove(path);  // a partial map is worse than none
        return 0;
    }
    return total;
}

// ---- chunk copies ----------------------------------------------------------------------------

void map_copy_chunk(const voxel_map* map, chunk_copy* copy, int x, int y) {
    if (!map_valid(map) || !copy || static_cast<uint32_t>(x) >= static_cast<uint32_t>(map->width) ||
        static_cast<uint32_t>(y) >= static_cast<uint32_t>(map->height))
        return;
    copy->geometry.assign(map->geometry.begin(), map->geometry.end());
    const map_chunk& c = map->chunks[map_chunk_index(map, x, y)];
    copy->blocks.assign(c.blocks.begin(), c.blocks.begin() + c.count);
    copy->count = c.count;
    copy->width = map->width;
    copy->height = map->height;
    copy->depth = map->depth;
}

void map_copy_free(chunk_copy* copy) {
    if (!copy)
        return;
    copy->geometry = {};
    copy->blocks = {};
    copy->count = 0;
    copy->width = copy->height = copy->depth = 0;
}

uint32_t map_copy_get_color(const chunk_copy* copy, int x, int y, int z) {
    if (!copy || x < 0 || y < 0 || z < 0 || x > 0xFFF || y > 0xFFF || z > 0xFF)  // beyond what a key can hold
        return 0;
    const block_entry* e = list_find(copy->blocks.data(), copy->count,
                                     map_key(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)));
    return e ? e->color & 0xFFFFFFu : 0;
}

// ---- the map as a download -------------------------------------------------------------------

bool map_compress(std::span<const uint8_t> vxl, int level, map_download& out) {
    out.stream.clear();
    out.crc = map_crc32(vxl);
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(libdeflate_alloc_compressor(level),
                                                                               libdeflate_free_compressor);
    if (!c)
        return false;
    out.stream.resize(libdeflate_zlib_compress_bound(c.get(), vxl.size()));
    // The bound always holds the stream, so the size is never 0.
    out.stream.resize(libdeflate_zlib_compress(c.get(), vxl.data(), vxl.size(), out.stream.data(), out.stream.size()));
    return true;
}

uint32_t map_crc32(std::span<const uint8_t> vxl) {
    return static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size()));
}
