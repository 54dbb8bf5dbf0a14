// Map transfer and the map cache: the map-start, map-chunk and state-data
// handlers, the download buffer, the zlib decompression (libdeflate) into VXL
// bytes, the swap of the new map into map_store under the write lock followed
// by a full chunk rebuild, and the read-only cache "cache/%02X%02X%02X%02X.vxl"
// named after the map's CRC-32.
//
// Threads: main thread only (packet handlers). The swap takes map_lock for
// writing, then releases it before queueing the chunk rebuild.
//
// Tunables: the two caps below. They keep a hostile server from making the
// client allocate without bound: the output is held to what the largest valid
// 512 x 512 x 64 map can take, the buffered download to the largest zlib stream
// an encoder makes of that much data. Neither buffer ever moves: each maps its
// whole cap as address space up front (map_transfer_buffer), and only the pages
// that bytes land in become resident, so a download or an inflate never holds
// two copies.
#pragma once

#include "world/player.h"

#include "world/map.h"
#include "protocol/packets.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

struct camera_state;

inline constexpr size_t MAP_TRANSFER_OUTPUT_MAX = MAP_VXL_MAX;  // a stream inflating past it is no map
// The longest zlib stream an encoder makes of n bytes: what it cannot shrink
// goes out in stored blocks, which neither zlib nor libdeflate cuts shorter than
// 4 KiB, each with a 5-byte header; 64 bytes more hold the zlib header, the
// checksum and the end of the stream.
constexpr size_t map_transfer_zlib_bound(size_t n) { return n + 5 * ((n + 4095) / 4096) + 64; }
inline constexpr size_t MAP_TRANSFER_DOWNLOAD_MAX = map_transfer_zlib_bound(MAP_TRANSFER_OUTPUT_MAX);
inline constexpr size_t MAP_TRANSFER_CACHE_NAME_SIZE = 24;  // "cache/XXXXXXXX.vxl" + terminator

// A byte buffer that reserves its whole capacity from the system at once and
// never moves. Only what it holds is committed (appends commit as they go;
// commit() before writing into data() directly), and on POSIX pages take
// memory only when first written; all of it returns when the buffer is released. It bypasses malloc on purpose: an allocator may touch or
// track a block of this size as a whole (a sanitizer's does, which made every
// map start cost tens of milliseconds there), while a mapping costs nothing
// until it is written.
class map_transfer_buffer {
public:
    map_transfer_buffer() = default;
    map_transfer_buffer(const map_transfer_buffer&) = delete;
    map_transfer_buffer& operator=(const map_transfer_buffer&) = delete;
    map_transfer_buffer(map_transfer_buffer&& other) noexcept { swap(other); }
    map_transfer_buffer& operator=(map_transfer_buffer&& other) noexcept {
        map_transfer_buffer gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~map_transfer_buffer() { release(); }

    // Maps `capacity` bytes (empty, nothing resident); false if the system
    // refuses the address space. Any earlier mapping is released first.
    bool reserve(size_t capacity);
    void release();  // unmaps; back to no capacity
    // Appends within the capacity; false (and nothing written) past it.
    bool append(const uint8_t* bytes, size_t n);
    // Makes the first n bytes writable through data(); false when the system refuses.
    bool commit(size_t n);
    // After writing into data() directly (up to the capacity).
    void set_size(size_t n) { size_ = n < capacity_ ? n : capacity_; }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    operator std::span<const uint8_t>() const { return {data_, size_}; }

private:
    void swap(map_transfer_buffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(committed_, other.committed_);
    }
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t committed_ = 0;
};

struct map_transfer_state {
    map_transfer_buffer download;      // compressed bytes received; size() == received while buffering
    size_t received = 0;               // bytes of map chunks since the map start (loading screen)
    size_t announced = 0;              // compressed size from the map start (loading screen)
    bool loading = false;              // from map start until state data: the HUD shows the loading screen
    bool active = false;               // a map start opened this download and state data has not closed it
    bool from_cache = false;           // the announced map came from the cache: no decompression
    bool overflow = false;             // the download passed MAP_TRANSFER_DOWNLOAD_MAX and was dropped
    uint32_t crc = 0;                  // long-form map start only
    char name[PACKET_MAP_NAME_MAX + 1] = {};
    uint64_t loads = 0;                // maps swapped into the store so far
    double started_at = 0;             // steady-clock seconds of the last map start (benchmarks)
    double received_at = 0;            // ... of the state data that closed its download
    double loaded_at = 0;              // ... of the last swap
};

inline map_transfer_state map_transfer;

enum class map_transfer_result : uint8_t {
    OK,
    BAD_DATA,    // not a zlib stream, corrupt, cut short, or a failed Adler-32
    TOO_LARGE,   // inflates to more than the limit
};

// Inflated VXL bytes in a mapping of the limit's size whose untouched pages
// never become resident.
using map_transfer_vxl = map_transfer_buffer;

// ---- handlers (registered by map_transfer_register) ----------------------------------
void map_transfer_register();                                   // ids 15, 18, 19 into the handler table
void read_PacketMapStart(const uint8_t* data, int length);      // opens a download; the cache; map-cached answer
void read_PacketMapChunk(const uint8_t* data, int length);      // appends to the open download
void read_PacketStateData(const uint8_t* data, int length);     // game state, then closes the download

// ---- pieces -------------------------------------------------------------------------------
void map_transfer_cache_name(uint32_t crc, char out[MAP_TRANSFER_CACHE_NAME_SIZE]);  // CRC bytes lowest first
// One zlib stream into `out` in a single pass; nothing is kept unless it is OK.
map_transfer_result map_transfer_inflate(std::span<const uint8_t> zlib, map_transfer_vxl& out,
                                         size_t limit = MAP_TRANSFER_OUTPUT_MAX);
// The same, copied into a vector (tests and benchmarks); empty unless OK.
map_transfer_result map_transfer_inflate(std::span<const uint8_t> zlib, std::vector<uint8_t>& out,
                                         size_t limit = MAP_TRANSFER_OUTPUT_MAX);
void map_transfer_swap(const uint8_t* vxl, size_t length);      // map_store replaced under the write lock; rebuild queued
void map_transfer_install(voxel_map& built);                    // a map decoded elsewhere replaces map_store (built: emptied)
void map_transfer_reset_players();                              // every slot as a map start leaves it
void map_transfer_clear();                                      // back to idle, buffers freed

// The client's players this module reads and changes; app/main hands them over at start-up.
void map_transfer_attach(player_table& players);

// The camera this module reads and changes; app/main hands it over at start-up.
void map_transfer_attach_camera(camera_state& camera);
