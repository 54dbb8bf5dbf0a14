// A map transfer from a hostile server: map start, the stream in chunks, state
// data, through libdeflate into map_create. Byte 0 picks the map-start form
// (bit 0: the long form with CRC and name) and the chunk size (the other bits,
// 1 to 128 x 64 bytes); the rest is the compressed stream. Whatever arrives,
// the store afterwards is a whole 512 x 512 x 64 map that encodes again.
#include "chunk.h"
#include "log.h"
#include "map.h"
#include "network/gamestate.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "network/packets.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

float fake_clock() { return 0.0f; }
void swallow(const uint8_t*, size_t) {}

void setup_once() {
    log_set_level(LOG_LEVEL_FATAL);
    gamestate_clock = fake_clock;
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    }
    channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);  // as start-up creates it (no workers run here)
    network_register_handlers();
    network_send_hook = swallow;
    network_connected = true;
}

void send(const std::vector<uint8_t>& packet) { network_dispatch(packet.data(), packet.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup_once(), true);
    (void)ready;
    if (size < 1)
        return 0;
    uint64_t loads = map_transfer.loads;
    std::vector<uint8_t> packet;
    PacketMapStart start;
    start.size = static_cast<uint32_t>(size - 1);
    start.has_crc = (data[0] & 1) != 0;
    start.crc = 0xF0F0F0F0;  // no such file in the cache
    packet_encode(start, packet);
    send(packet);

    size_t piece = (static_cast<size_t>(data[0] >> 1) + 1) * 64;
    for (size_t at = 1; at < size; at += piece) {
        PacketMapChunk chunk;
        chunk.data = std::span<const uint8_t>(data + at, std::min(piece, size - at));
        packet_encode(chunk, packet);
        send(packet);
    }
    PacketStateData state;
    packet_encode(state, packet);
    send(packet);

    if (map_transfer.loading)
        abort();  // state data always ends the download
    if (map_transfer.loads != loads) {
        std::shared_lock<std::shared_mutex> read(map_lock);
        if (map_store.width != MAP_WIDTH || map_store.height != MAP_HEIGHT || map_store.depth != MAP_DEPTH)
            abort();
        std::vector<uint8_t> again;
        if (map_encode(&map_store, &again) == 0)
            abort();
    }
    chunk_job job;
    while (channel_try_take(chunk_queue, job)) {
    }
    return 0;
}
