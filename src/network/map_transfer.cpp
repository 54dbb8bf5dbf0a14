#include "network/map_transfer.h"

#include "view/camera.h"
#include "view/chunk.h"
#include "core/file.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "network/network.h"
#include "world/player.h"
#include "platform/vmem.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {
player_table* g_players = nullptr;  // the client's players, handed over by map_transfer_attach
camera_state* g_camera = nullptr;  // the camera, handed over by map_transfer_attach_camera
}  // namespace

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// After map_store was replaced: counted for the benchmarks, every chunk remeshed.
void installed() {
    map_transfer.loads++;
    map_transfer.loaded_at = steady_seconds();
    chunk_rebuild_all();
}

// Maps a buffer's whole cap, treating a refusal as the fatal allocation
// failure it is.
void reserve_or_die(map_transfer_buffer& buffer, size_t size, const char* function) {
    if (!buffer.reserve(size))
        LOG_FATAL_ALLOC(function);
}

// The cached map, if one lies under this CRC's name: true when it was loaded.
bool load_cached(uint32_t crc) {
    char path[MAP_TRANSFER_CACHE_NAME_SIZE];
    map_transfer_cache_name(crc, path);
    LOG_INFO("%s", path);
    if (!file_exists(path) || file_dir_exists(path))
        return false;
    // An unreadable cache entry only costs a download (a larger file is no map).
    std::vector<uint8_t> bytes;
    if (file_read(path, MAP_TRANSFER_OUTPUT_MAX, bytes) != file_read_result::OK) {
        LOG_WARN("cached map %s cannot be read; downloading it", path);
        return false;
    }
    // An empty file is bytes that ran out at once, not the missing bytes of
    // the flat floor (a null pointer).
    static const uint8_t NONE = 0;
    map_transfer_swap(bytes.empty() ? &NONE : bytes.data(), bytes.size());
    return true;
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------------

bool map_transfer_buffer::reserve(size_t capacity) {
    release();
    if (capacity == 0)
        return true;
    void* p = vmem_reserve(capacity);
    if (!p)
        return false;
    data_ = static_cast<uint8_t*>(p);
    capacity_ = capacity;
    return true;
}

void map_transfer_buffer::release() {
    vmem_release(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    committed_ = 0;
}

bool map_transfer_buffer::commit(size_t n) { return vmem_commit(data_, capacity_, committed_, n); }

bool map_transfer_buffer::append(const uint8_t* bytes, size_t n) {
    if (n > capacity_ - size_)
        return false;
    if (!commit(size_ + n))
        LOG_FATAL_ALLOC("map_transfer_buffer::append");
    if (n)
        std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

void map_transfer_cache_name(uint32_t crc, char out[MAP_TRANSFER_CACHE_NAME_SIZE]) {
    std::snprintf(out, MAP_TRANSFER_CACHE_NAME_SIZE, "cache/%02X%02X%02X%02X.vxl", crc & 0xFF, (crc >> 8) & 0xFF,
                  (crc >> 16) & 0xFF, crc >> 24);
}

map_transfer_result map_transfer_inflate(std::span<const uint8_t> zlib, map_transfer_vxl& out, size_t limit) {
    out = map_transfer_vxl{};
    if (zlib.empty())
        return map_transfer_result::BAD_DATA;  // never a stream; and libdeflate is not to get a null input
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                   libdeflate_free_decompressor);
    if (!d)
        LOG_FATAL_ALLOC("read_PacketStateData");
    // One pass into a mapping of the whole limit: the pages the stream never
    // reaches are never touched, so a 6 MiB map costs 6 MiB, and a stream that
    // would pass the limit stops there.
    map_transfer_buffer block;
    reserve_or_die(block, std::max<size_t>(limit, 1), "read_PacketStateData");
    // The decoder writes anywhere below the limit: all of it must be usable.
    if (!block.commit(limit))
        LOG_FATAL_ALLOC("read_PacketStateData");
    size_t produced = 0;
    libdeflate_result r = libdeflate_zlib_decompress(d.get(), zlib.data(), zlib.size(), block.data(), limit, &produced);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        return map_transfer_result::TOO_LARGE;
    if (r != LIBDEFLATE_SUCCESS)
        return map_transfer_result::BAD_DATA;
    block.set_size(produced);
    out = std::move(block);
    return map_transfer_result::OK;
}

map_transfer_result map_transfer_inflate(std::span<const uint8_t> zlib, std::vector<uint8_t>& out, size_t limit) {
    map_transfer_vxl vxl;
    map_transfer_result r = map_transfer_inflate(zlib, vxl, limit);
    out.assign(vxl.begin(), vxl.end());
    return r;
}

void map_transfer_swap(const uint8_t* vxl, size_t length) {
    int complete;
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_free(&map_store);
        complete = map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl, length);
    }
    if (!complete)
        LOG_WARN("map data incomplete or malformed (%zu bytes); the rest of the map is solid", length);
    installed();
}

void map_transfer_install(voxel_map& built) {
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        std::swap(map_store, built);
    }
    map_free(&built);
    installed();
}


void map_transfer_reset_players() {
    for (Player& p : g_players->players) {
        p.connected = 0;
        p.alive = 0;
        p.held_tool = TOOL_GUN;
        p.color[0] = p.color[1] = p.color[2] = 111;
        p.velocity[0] = p.velocity[1] = p.velocity[2] = 0;
        p.jump = 0;
        p.airborne = 0;
        p.wade = 0;
        p.input_keys = 0;
        p.weapon_input = 0;
        p.score = 0;
    }
}

void map_transfer_clear() {
    map_transfer.download.release();
    map_transfer.received = 0;
    map_transfer.announced = 0;
    map_transfer.active = false;
    map_transfer.loading = false;
    map_transfer.overflow = false;
}

// ---- handlers ------------------------------------------------------------------------------

void read_PacketMapStart(const uint8_t* data, int length) {
    PacketMapStart p;
    if (!packet_decode(std::span<const uint8_t>(data, static_cast<size_t>(length)), p)) {
        LOG_WARN("Map start dropped, length: %i", length);
        return;
    }
    map_transfer.started_at = steady_seconds();
    // A map start during a download simply starts over.
    reserve_or_die(map_transfer.download, MAP_TRANSFER_DOWNLOAD_MAX, "read_PacketMapStart");
    map_transfer.received = 0;
    map_transfer.announced = p.size;
    map_transfer.loading = true;
    map_transfer.active = true;
    map_transfer.from_cache = false;
    map_transfer.overflow = false;
    map_transfer.crc = p.crc;
    std::snprintf(map_transfer.name, sizeof map_transfer.name, "%s", p.name);
    network_logged_in = false;

    if (p.has_crc) {
        LOG_INFO("map name: %s", p.name);
        LOG_INFO("map crc32: 0x%08X", p.crc);
        map_transfer.from_cache = load_cached(p.crc);
        if (map_transfer.from_cache)
            map_transfer.download.release();  // its chunks are only counted
        uint8_t cached = map_transfer.from_cache ? 1 : 0;
        network_send(PACKET_ID_MAP_CACHED, &cached, 1);
    }
    map_transfer_reset_players();
    gamestate_map_started();
    g_camera->mode = CAMERA_OVERVIEW;
}

void read_PacketMapChunk(const uint8_t* data, int length) {
    if (!map_transfer.active) {
        LOG_WARN("Map chunk without a map start dropped, length: %i", length);
        return;
    }
    size_t n = static_cast<size_t>(length);
    map_transfer.received += n;
    if (map_transfer.from_cache || map_transfer.overflow)
        return;
    // Within the cap the mapped block never moves.
    if (!map_transfer.download.append(data, n)) {
        LOG_WARN("Map download passed %zu bytes; dropped, the current map stays", MAP_TRANSFER_DOWNLOAD_MAX);
        map_transfer.overflow = true;
        map_transfer.download.release();
    }
}

void read_PacketStateData(const uint8_t* data, int length) {
    PacketStateData p;
    bool mode_data = packet_decode(std::span<const uint8_t>(data, static_cast<size_t>(length)), p);
    if (!mode_data) {
        if (length < static_cast<int>(PACKET_SIZE_STATE_DATA_BASE)) {
            LOG_WARN("State data dropped, length: %i", length);
            return;
        }
        // Cut short inside its mode data: the common part (which the dispatcher
        // has checked is there) still holds, and dropping the packet would leave
        // the player on the loading screen for good. Read as a mode that has no
        // data, then given its own mode back.
        uint8_t common[PACKET_SIZE_STATE_DATA_BASE];
        std::memcpy(common, data, sizeof common);
        const uint8_t mode = common[PACKET_SIZE_STATE_DATA_BASE - 1];
        common[PACKET_SIZE_STATE_DATA_BASE - 1] = 0xFF;
        if (!packet_decode(std::span<const uint8_t>(common, sizeof common), p))
            return;
        p.mode = mode;
        LOG_WARN("State data too short for its game mode, length: %i; no objectives until the server sends them",
                 length);
    }
    map_transfer.received_at = steady_seconds();
    gamestate_apply_state(p, mode_data);

    map_transfer.loading = false;
    network_message_hide();
    LOG_INFO("map data was %i bytes", static_cast<int>(map_transfer.received));
    if (!map_transfer.active || map_transfer.from_cache) {
        // No download open (state data without a map start, or a repeat): nothing to load.
        map_transfer_clear();
        return;
    }
    if (map_transfer.overflow) {
        map_transfer_clear();
        return;
    }
    map_transfer_vxl vxl;
    switch (map_transfer_inflate(map_transfer.download, vxl)) {
    case map_transfer_result::OK:
        map_transfer.download.release();  // the stream is done with before the map store grows
        map_transfer_swap(vxl.data(), vxl.size());
        break;
    case map_transfer_result::TOO_LARGE:
        LOG_WARN("Map inflates past %zu bytes; the current map stays", MAP_TRANSFER_OUTPUT_MAX);
        break;
    case map_transfer_result::BAD_DATA:
        break;  // a corrupt or cut stream: the game goes on with the map it has
    }
    map_transfer_clear();
}

void map_transfer_register() {
    network_register(PACKET_ID_STATE_DATA, read_PacketStateData);
    network_register(PACKET_ID_MAP_START, read_PacketMapStart);
    network_register(PACKET_ID_MAP_CHUNK, read_PacketMapChunk);
}

void map_transfer_attach(player_table& players) { g_players = &players; }

void map_transfer_attach_camera(camera_state& camera) { g_camera = &camera; }
