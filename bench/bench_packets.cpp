// Cost of the packet codec on the records a game moves most, against a plain
// copy of the same bytes in the same run (the natural bound of a decoder that
// reads every byte once): a world update of 32 players both ways (the
// client's busiest packet and the server's), the capture-the-flag state data,
// a chat line, an existing-player record, a grenade and the client's own
// position. Each benchmark decodes or encodes one packet per iteration.
#include "protocol/packets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

PacketWorldUpdate world_update_32(bool explicit_ids) {
    PacketWorldUpdate p;
    p.explicit_ids = explicit_ids;
    p.count = 32;
    for (size_t i = 0; i < 32; i++) {
        PacketWorldUpdateEntry& e = p.entries[i];
        e.player_id = static_cast<uint8_t>(i);
        e.x = 100.0f + static_cast<float>(i);
        e.y = 200.0f;
        e.z = 30.0f;
        e.ox = 0.6f;
        e.oy = 0.8f;
    }
    return p;
}

PacketStateData state_ctf() {
    PacketStateData p;
    p.player_id = 3;
    p.fog = {200, 180, 160};
    p.team_color[0] = {255, 0, 0};
    p.team_color[1] = {0, 255, 0};
    std::strcpy(p.team_name[0], "Blue");
    std::strcpy(p.team_name[1], "Green");
    p.mode = PACKET_MODE_CTF;
    p.ctf.intel_flags = 1;
    p.ctf.intel[0].carrier = 5;
    p.ctf.intel[1] = {0, 300.0f, 250.0f, 40.0f};
    return p;
}

PacketChatMessage chat() {
    PacketChatMessage p;
    p.player_id = 3;
    std::strcpy(p.text, "a typical line of chat from another player, some forty bytes");
    return p;
}

PacketExistingPlayer existing_player() {
    PacketExistingPlayer p;
    p.player_id = 7;
    p.team = 1;
    p.kills = 12;
    p.color = {10, 20, 30};
    std::strcpy(p.name, "player seven");
    return p;
}

PacketGrenade grenade() { return PacketGrenade{4, 2.5f, 100, 200, 30, 0.5f, 0.25f, -1}; }
PacketPositionData position() { return PacketPositionData{256.5f, 128.25f, 40.0f}; }

template <typename T>
std::vector<uint8_t> payload_of(const T& rec) {
    std::vector<uint8_t> out;
    packet_encode(rec, out);
    return std::vector<uint8_t>(out.begin() + 1, out.end());
}

template <typename T, T (*MAKE)()>
void BM_decode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = payload_of(MAKE());
    static T rec;  // the world update is 7 KiB: off the stack, as the handler keeps it
    for (auto _ : state) {
        bool ok = packet_decode(std::span<const uint8_t>(bytes), rec);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

template <typename T, T (*MAKE)()>
void BM_encode(benchmark::State& state) {
    static const T rec = MAKE();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        packet_encode(rec, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

// The bound: the payload's bytes copied into a record-sized buffer.
template <typename T, T (*MAKE)()>
void BM_copy_bound(benchmark::State& state) {
    const std::vector<uint8_t> bytes = payload_of(MAKE());
    static uint8_t sink[sizeof(T)];
    for (auto _ : state) {
        std::memcpy(sink, bytes.data(), std::min(bytes.size(), sizeof sink));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

PacketWorldUpdate wu_by_index() { return world_update_32(false); }
PacketWorldUpdate wu_with_ids() { return world_update_32(true); }

BENCHMARK_TEMPLATE(BM_decode, PacketWorldUpdate, wu_by_index);
BENCHMARK_TEMPLATE(BM_copy_bound, PacketWorldUpdate, wu_by_index);
BENCHMARK_TEMPLATE(BM_encode, PacketWorldUpdate, wu_with_ids);
BENCHMARK_TEMPLATE(BM_decode, PacketStateData, state_ctf);
BENCHMARK_TEMPLATE(BM_encode, PacketStateData, state_ctf);
BENCHMARK_TEMPLATE(BM_decode, PacketChatMessage, chat);
BENCHMARK_TEMPLATE(BM_encode, PacketChatMessage, chat);
BENCHMARK_TEMPLATE(BM_decode, PacketExistingPlayer, existing_player);
BENCHMARK_TEMPLATE(BM_encode, PacketExistingPlayer, existing_player);
BENCHMARK_TEMPLATE(BM_decode, PacketGrenade, grenade);
BENCHMARK_TEMPLATE(BM_encode, PacketGrenade, grenade);
BENCHMARK_TEMPLATE(BM_decode, PacketPositionData, position);
BENCHMARK_TEMPLATE(BM_encode, PacketPositionData, position);

}  // namespace

BENCHMARK_MAIN();
