// A map transfer from a hostile server: map start, the stream in chunks, state
// data, through libdeflate into map_create. Byte 0 picks the map-start form
// (bit 0: the long form with CRC and name), whether the rest is sent as it is
// (bit 1: a raw, probably corrupt stream) or as VXL bytes that the harness
// compresses first (so that new map bytes pass the Adler-32 and reach the
// reader), and the chunk size (bits 2-7: 1 to 64 x 64 bytes). Whatever
// arrives, the store afterwards is a whole 512 x 512 x 64 map whose colour
// lists are sorted, inside their chunks and on solid voxels.
#include "view/chunk.h"
#include "client_setup.h"
#include "core/log.h"
#include "world/map.h"
#include "map_store_check.h"
#include "sim/gamestate.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "protocol/packets.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

float fake_clock() { return 0.0f; }

libdeflate_compressor* compressor = nullptr;
std::vector<uint8_t> packet, stream;  // reused: no allocation per input for them

void setup_once() {
    fuzz_client_setup(fake_clock);
    network_connected = true;
    compressor = libdeflate_alloc_compressor(1);
}

void send() { network_dispatch(packet.data(), packet.size()); }

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_map_transfer: %s\n", what);
    std::abort();
}

}  // namespace

// Every loaded input frees one whole map store and allocates the next (a 2 MiB
// bitmap and a thousand colour lists). With AddressSanitizer's defaults most of
// the time went to recycling those blocks through its 256 MiB quarantine and to
// filling each new block: 16 MiB still holds more than one input's frees, so a
// use of the old map after the swap is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup_once(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    if (mode & 2) {
        stream.assign(data + 1, data + size);
    } else {
        stream.resize(libdeflate_zlib_compress_bound(compressor, size - 1));
        stream.resize(libdeflate_zlib_compress(compressor, data + 1, size - 1, stream.data(), stream.size()));
    }
    const uint64_t loads = map_transfer.loads;
    PacketMapStart start;
    start.size = static_cast<uint32_t>(stream.size());
    start.has_crc = (mode & 1) != 0;
    start.crc = 0xF0F0F0F0;  // no such file in the cache
    packet_encode(start, packet);
    send();

    const size_t piece = (static_cast<size_t>(mode >> 2) + 1) * 64;
    for (size_t at = 0; at < stream.size(); at += piece) {
        PacketMapChunk chunk;
        chunk.data = std::span<const uint8_t>(stream.data() + at, std::min(piece, stream.size() - at));
        packet_encode(chunk, packet);
        send();
    }
    PacketStateData state;
    packet_encode(state, packet);
    send();

    if (map_transfer.loading || map_transfer.active)
        fail("state data did not end the download");
    if (!(mode & 2) && map_transfer.loads == loads)
        fail("a whole zlib stream was not loaded");
    if (map_transfer.loads != loads) {
        std::shared_lock<std::shared_mutex> read(map_lock);
        fuzz_check_map_store(map_store);
    }
    chunk_job job;
    while (channel_try_take(chunk_queue, job)) {
    }
    return 0;
}
