// Map store: the voxel world (solidity bitmap + sorted per-chunk colour lists),
// its VXL column reader and writer, per-chunk snapshots for the meshing workers,
// and the one reader-writer lock that guards the game's store.
//
// Threads: nothing here locks (map_create decodes on helper threads of its own
// and joins them before it returns). Callers hold map_lock: shared for a single query
// or copy (main thread, meshing workers, floating-block worker, map export),
// exclusive for map loads (map_free + map_create) and single edits.
// This module depends on nothing else in the program but the processor count
// of platform/cpu and the file opening of platform/fs (libdeflate compresses
// the download form), and logs nothing: every failure is a return value.
//
// Store coordinates: x, y horizontal, z vertical with z = 0 the top (sky) layer.
// Colours in the store are 0xAARRGGBB words as read from the file.
// Tunables: MAP_CHUNK_SIZE (colour-list area), MAP_CHUNK_INITIAL_CAPACITY, MAP_DECODE_MAX_THREADS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

inline constexpr int MAP_WIDTH = 512;                      // the game's map
inline constexpr int MAP_HEIGHT = 512;
inline constexpr int MAP_DEPTH = 64;
inline constexpr int MAP_CHUNK_SIZE = 16;                  // columns per colour-list side
inline constexpr int MAP_CHUNK_INITIAL_CAPACITY = 512;     // entries per fresh list
inline constexpr uint32_t MAP_DEFAULT_COLOR = 0x674028;    // buried-then-exposed dirt brown
inline constexpr int MAP_MAX_WIDTH = 2048;                 // keys hold y in 12 bits, compared signed
inline constexpr int MAP_MAX_HEIGHT = 2048;
inline constexpr int MAP_MAX_DEPTH = 255;                  // span bytes must be able to say "depth"
inline constexpr int MAP_DECODE_MAX_THREADS = 8;           // map_create's decoding threads at most
inline constexpr size_t MAP_DECODE_PARALLEL_COLUMNS = 16384;  // smaller maps decode on the calling thread

struct block_entry {
    uint32_t key;    // y << 20 | x << 8 | z
    uint32_t color;  // as stored (0xAARRGGBB)
};

struct map_chunk {
    std::vector<block_entry> blocks;  // the first count entries are used, ascending by key
    int32_t capacity = 0;             // entries we keep allocated (doubles / halves)
    int32_t count = 0;                // used entries
};

struct voxel_map {
    int32_t width = 0, height = 0, depth = 0;
    std::vector<map_chunk> chunks;    // ceil(width / 16) x ceil(height / 16), row-major by y
    std::vector<uint32_t> geometry;   // bit z + depth * (x + width * y); set = solid
};

// Snapshot of the whole bitmap and one chunk's colours, taken under the read lock.
// Reusing one record across jobs keeps its buffers (no reallocation per job).
struct chunk_copy {
    int32_t width = 0, height = 0, depth = 0;
    std::vector<uint32_t> geometry;   // full copy of the store's bitmap
    std::vector<block_entry> blocks;  // the chunk's colour list
    int32_t count = 0;                // entries in blocks
};

inline voxel_map map_store;           // the game's one store (created flat at start-up)
inline std::shared_mutex map_lock;    // guards map_store

constexpr uint32_t map_key(uint32_t x, uint32_t y, uint32_t z) { return y << 20 | x << 8 | z; }
constexpr uint32_t map_key_x(uint32_t key) { return (key >> 8) & 0xFFF; }
constexpr uint32_t map_key_y(uint32_t key) { return key >> 20; }
constexpr uint32_t map_key_z(uint32_t key) { return key & 0xFF; }

// ---- lifecycle and files ---------------------------------------------------------
// 1 when the bytes were read completely (or there were none: flat floor on the
// bottom layer), 0 when they ran out or a span did not fit (the store keeps what
// was read; later columns stay solid) or the dimensions are out of range (empty store).
int map_create(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length);
// The same with the column decoding spread over up to `threads` threads (the
// calling one included); map_create uses the usable processors (cpu_usable),
// at most MAP_DECODE_MAX_THREADS. The store comes out the same for any count.
int map_create_threads(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length,
                       int threads);
// The band decoding that map_create_threads gives large maps only, for any map
// whose depth is a multiple of 32 (others read straight through), even on one
// thread: tests and fuzzers reach it with small maps. The same store and result.
int map_create_bands(voxel_map* map, int width, int height, int depth, const uint8_t* bytes, size_t length,
                     int threads);
void map_free(voxel_map* map);                              // absent store: no-op
size_t map_write_file(const voxel_map* map, const char* path);  // bytes written; 0 on absent store/path or I/O failure
size_t map_encode(const voxel_map* map, std::vector<uint8_t>* out);  // the same VXL bytes into memory (out replaced)
size_t map_encode_column(const voxel_map* map, int x, int y, uint32_t* cursor, uint8_t* out);  // one column; cursor = next unwritten entry of its chunk; out needs map_column_bound bytes
constexpr size_t map_column_bound(int depth) { return 8 * static_cast<size_t>(depth) + 8; }
// No VXL of the game's map is longer: every one of a column's voxels carries at
// most one 4-byte colour and opens at most one 4-byte span header, plus the
// column's last header; 520 bytes a column, 130 MiB for the map.
inline constexpr size_t MAP_VXL_MAX =
    map_column_bound(MAP_DEPTH) * static_cast<size_t>(MAP_WIDTH) * static_cast<size_t>(MAP_HEIGHT);

// ---- the map as a download -------------------------------------------------------
// A server sends a map as one zlib stream of its VXL bytes in chunks, announced
// with the CRC-32 of those bytes (which also names the cache's copy); the local
// server and a demo's recorder make it alike.
struct map_download {
    std::vector<uint8_t> stream;  // zlib
    uint32_t crc = 0;             // CRC-32 of the VXL bytes
};
bool map_compress(std::span<const uint8_t> vxl, int level, map_download& out);  // false (out emptied): no memory
uint32_t map_crc32(std::span<const uint8_t> vxl);

// ---- queries ---------------------------------------------------------------------
inline bool map_is_solid(const voxel_map* map, int x, int y, int z);  // air above, solid below / without store; x, y wrap
uint32_t map_get_color(const voxel_map* map, int x, int y, int z);    // 0 for air or outside; MAP_DEFAULT_COLOR when uncoloured
bool map_on_surface(const voxel_map* map, int x, int y, int z);       // solid voxel that touches air (x, y wrap)
inline size_t map_chunk_index(const voxel_map* map, int x, int y);    // chunk of an in-range column

// ---- edits (write lock) ------------------------------------------------------------
void map_set(voxel_map* map, int x, int y, int z, uint32_t color);   // solid with that colour; outside ignored
void map_set_air(voxel_map* map, int x, int y, int z);               // air; the bottom layer stays

// ---- chunk copies (read lock only while copying) -------------------------------------
void map_copy_chunk(const voxel_map* map, chunk_copy* copy, int x, int y);  // bitmap + colours of the chunk holding (x, y)
void map_copy_free(chunk_copy* copy);
inline bool map_copy_is_solid(const chunk_copy* copy, int x, int y, int z);  // outside (unsigned compare) or no copy: solid; no wrap
uint32_t map_copy_get_color(const chunk_copy* copy, int x, int y, int z);  // colour & 0xFFFFFF or 0 when not in the copied chunk

// ---- inline hot paths --------------------------------------------------------------
inline bool map_is_solid(const voxel_map* map, int x, int y, int z) {
    if (z < 0)
        return false;
    if (!map || z >= map->depth || map->geometry.empty())  // freed or never created: no store
        return true;
    uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    uint32_t w = static_cast<uint32_t>(map->width), h = static_cast<uint32_t>(map->height);
    if (ux >= w)
        ux %= w;
    if (uy >= h)
        uy %= h;
    size_t i = static_cast<size_t>(z) + static_cast<size_t>(map->depth) * (ux + static_cast<size_t>(w) * uy);
    return (map->geometry[i >> 5] >> (i & 31)) & 1u;
}

inline size_t map_chunk_index(const voxel_map* map, int x, int y) {
    size_t per_row = (static_cast<size_t>(map->width) + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE;
    return static_cast<size_t>(y / MAP_CHUNK_SIZE) * per_row + static_cast<size_t>(x / MAP_CHUNK_SIZE);
}

inline bool map_copy_is_solid(const chunk_copy* copy, int x, int y, int z) {
    if (!copy)
        return true;
    uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y), uz = static_cast<uint32_t>(z);
    if (ux >= static_cast<uint32_t>(copy->width) || uy >= static_cast<uint32_t>(copy->height) ||
        uz >= static_cast<uint32_t>(copy->depth))
        return true;
    size_t i = uz + static_cast<size_t>(copy->depth) * (ux + static_cast<size_t>(copy->width) * uy);
    return (copy->geometry[i >> 5] >> (i & 31)) & 1u;
}
