// A map file read whole, as the client reads a cached map ("cache/%08X.vxl",
// named after the CRC a server announces) and as the local server reads its
// --map file. Byte 0 picks the reader (bit 0: the server) and whether the
// rest is followed by flat columns up to the full 512 x 512 (bit 1), so that
// short inputs also make complete maps and reach the reads of a whole file.
// The files are written under the working directory (scripts/fuzz.sh runs in
// a fresh one). Whatever the bytes, the store is a whole map afterwards, and
// a file the server accepts is a map it can serve.
#include "view/chunk.h"
#include "client_setup.h"
#include "core/log.h"
#include "world/map.h"
#include "map_store_check.h"
#include "sim/gamestate.h"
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
const char* const SERVER_MAP = "fuzz_map_file.vxl";

float fake_clock() { return 0.0f; }

std::vector<uint8_t> file, packet;
std::string cache_path;

void setup_once() {
    fuzz_client_setup(fake_clock);
    network_connected = true;
    mkdir("cache", 0755);
    char name[MAP_TRANSFER_CACHE_NAME_SIZE];
    map_transfer_cache_name(CACHED_CRC, name);
    cache_path = name;
}

void write_file(const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size())
        std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup_once(), true);
    (void)ready;
    if (size < 1)
        return 0;
    file.assign(data + 1, data + size);
    if (data[0] & 2) {
        // One flat column: a span from the bottom layer with its one colour.
        static const uint8_t FLOOR[8] = {0, 63, 63, 0, 0x40, 0x60, 0x80, 0x7F};
        for (int i = 0; i < MAP_WIDTH * MAP_HEIGHT; i++)
            file.insert(file.end(), FLOOR, FLOOR + 8);
    }
    if (file.empty())
        return 0;  // an empty cache entry or map file is refused before reading
    if (data[0] & 1) {
        write_file(SERVER_MAP);
        static ServerWorld world;
        std::string error;
        const uint32_t revision = world.revision;
        if (world_load_file(world, SERVER_MAP, error)) {
            fuzz_check_map_store(world.map);
            if (world.revision == revision)
                fuzz_map_fail("an accepted map did not change the revision");
        }
        return 0;
    }
    write_file(cache_path.c_str());
    const uint64_t loads = map_transfer.loads;
    PacketMapStart start;
    start.size = static_cast<uint32_t>(file.size());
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
