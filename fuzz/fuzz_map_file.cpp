// A map file read whole, as the client reads a cached map ("cache/%08X.vxl",
// named after the CRC a server announces: written under the working directory,
// which scripts/fuzz.sh makes fresh) and as the local server reads its --map
// file (the bytes in memory, as world_load_file hands them on). Byte 0 picks
// the reader: bit 0 the server's, bit 1 instead the band decoder that large
// files take, on one thread and on a small map (bits 2-4 pick its shape), so
// that short inputs are whole maps there: it must build exactly the store that
// the straight read builds. Whatever the bytes, a full-size store is a whole
// map afterwards, and a file the server accepts changes its world.
#include "view/chunk.h"
#include "client_setup.h"
#include "core/log.h"
#include "world/map.h"
#include "map_store_check.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "protocol/packets.h"
#include "server_world.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CACHED_CRC = 0x0DF0ADBA;  // "cache/BAADF00D.vxl"

float fake_clock() { return 0.0f; }

std::vector<uint8_t> packet;
char cache_path[MAP_TRANSFER_CACHE_NAME_SIZE];

void setup_once() {
    fuzz_client_setup(fake_clock);
    network_connected = true;
    mkdir("cache", 0755);
    map_transfer_cache_name(CACHED_CRC, cache_path);
}

void write_cache(const uint8_t* bytes, size_t length) {
    FILE* f = std::fopen(cache_path, "wb");
    if (!f || std::fwrite(bytes, 1, length, f) != length)
        std::abort();
    std::fclose(f);
}

struct shape {
    int width, height, depth;
};

// Several bands of whole chunk rows, a band cut inside a chunk row, maps
// narrower than a chunk, and the deepest columns that band decoding takes.
constexpr shape SHAPES[] = {{16, 48, 64}, {40, 33, 64}, {3, 20, 64}, {17, 17, 32},
                            {1, 64, 64},  {5, 40, 96},  {33, 2, 64}, {9, 30, 224}};

void same_store_or_fail(const voxel_map& a, const voxel_map& b) {
    if (a.geometry != b.geometry)
        fuzz_map_fail("bands and the straight read disagree on solidity");
    if (a.chunks.size() != b.chunks.size())
        fuzz_map_fail("bands and the straight read made different chunk tables");
    for (size_t i = 0; i < a.chunks.size(); i++) {
        const map_chunk &ca = a.chunks[i], &cb = b.chunks[i];
        if (ca.count != cb.count)
            fuzz_map_fail("bands and the straight read disagree on a colour list");
        for (int32_t k = 0; k < ca.count; k++) {
            const block_entry &ea = ca.blocks[static_cast<size_t>(k)], &eb = cb.blocks[static_cast<size_t>(k)];
            if (ea.key != eb.key || ea.color != eb.color)
                fuzz_map_fail("bands and the straight read disagree on a colour");
        }
    }
}

void bands(uint8_t mode, const uint8_t* bytes, size_t length) {
    const shape& s = SHAPES[(mode >> 2) % (sizeof SHAPES / sizeof SHAPES[0])];
    static voxel_map straight, banded;  // kept: their buffers are reused
    const int r1 = map_create_threads(&straight, s.width, s.height, s.depth, bytes, length, 1);
    const int rb = map_create_bands(&banded, s.width, s.height, s.depth, bytes, length, 1);
    if (r1 != rb)
        fuzz_map_fail("bands and the straight read disagree on the result");
    same_store_or_fail(straight, banded);
}

}  // namespace

// Every input frees one whole map store and allocates the next (a 2 MiB
// bitmap and a thousand colour lists). With AddressSanitizer's defaults most of
// the time went to recycling those blocks through its 256 MiB quarantine and to
// filling each new block: 16 MiB still holds more than one input's frees, so a
// use of the old map after the swap is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup_once(), true);
    (void)ready;
    if (size < 2)
        return 0;  // an empty cache entry or map file is refused before reading
    const uint8_t mode = data[0];
    const uint8_t* file = data + 1;
    const size_t length = size - 1;
    if (mode & 2) {
        bands(mode, file, length);
        return 0;
    }
    if (mode & 1) {
        static ServerWorld world;
        std::string error;
        const uint32_t revision = world.revision;
        if (world_load_bytes(world, file, length, error)) {
            fuzz_check_map_store(world.map);
            if (world.revision == revision)
                fuzz_map_fail("an accepted map did not change the revision");
        } else {
            fuzz_check_map_store(world.map);
        }
        return 0;
    }
    // The cache route as a server drives it: a map start naming the cached
    // file, then state data. The file is the input's own bytes (a short write).
    write_cache(file, length);
    const uint64_t loads = map_transfer.loads;
    PacketMapStart start;
    start.size = static_cast<uint32_t>(length);
    start.has_crc = true;
    start.crc = CACHED_CRC;
    packet_encode(start, packet);
    network_dispatch(packet.data(), packet.size());
    if (!map_transfer.from_cache || map_transfer.loads != loads + 1)
        fuzz_map_fail("the cached map was not loaded");
    PacketStateData state;
    packet_encode(state, packet);
    network_dispatch(packet.data(), packet.size());
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        fuzz_check_map_store(map_store);
    }
    chunk_job job;
    while (channel_try_take(chunk_queue, job)) {
    }
    return 0;
}
