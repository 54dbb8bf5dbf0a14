// Cost of the busiest handlers against their natural bound, in the same run:
// a world update for 32 connected players (the handler with its sanitizing and
// drift test) against a bare decode of the same bytes, and a chat line through
// the chat handler (prefix, cut, push-down; the INFO log silenced) against
// chat_add alone.
#include "core/log.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "world/player.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

float bench_clock() { return 1.0f; }

void put_f32(std::vector<uint8_t>& v, float f) {
    uint32_t u = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// 32 by-index entries; every other player drifts far enough to be moved.
std::vector<uint8_t> world_update_32() {
    std::vector<uint8_t> v;
    for (int i = 0; i < 32; i++) {
        put_f32(v, 100.0f + i + (i % 2) * 0.5f);
        put_f32(v, 200.0f);
        put_f32(v, 30.0f);
        put_f32(v, 0.6f);
        put_f32(v, 0.8f);
        put_f32(v, 0.0f);
    }
    return v;
}

void setup_players() {
    memset(game.players, 0, sizeof game.players);
    game.local_id = 40;
    for (int i = 0; i < 32; i++) {
        game.players[i].connected = 1;
        game.players[i].alive = 1;
        game.players[i].team = static_cast<uint8_t>(i % 2);
        snprintf(game.players[i].name, sizeof game.players[i].name, "player%d", i);
        game.players[i].pos[0] = 100.0f + i;
        game.players[i].pos[1] = 33.0f;
        game.players[i].pos[2] = 200.0f;
    }
    gamestate_use_clock(bench_clock);
}

void BM_world_update_handler(benchmark::State& state) {
    setup_players();
    std::vector<uint8_t> bytes = world_update_32();
    for (auto _ : state) {
        read_PacketWorldUpdate(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(game.players[1].pos[0]);
        game.players[1].pos[0] = 101.0f;  // keep the drifting half drifting
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_world_update_handler);

void BM_world_update_decode_only(benchmark::State& state) {
    std::vector<uint8_t> bytes = world_update_32();
    static PacketWorldUpdate p;
    for (auto _ : state) {
        bool ok = packet_decode(std::span<const uint8_t>(bytes), p);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(p.entries[31].x);
    }
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_world_update_decode_only);

std::vector<uint8_t> chat_payload() {
    std::vector<uint8_t> v = {3, 0};
    const char* text = "a typical line of chat from another player, some forty bytes";
    v.insert(v.end(), text, text + strlen(text) + 1);
    return v;
}

void BM_chat_handler(benchmark::State& state) {
    setup_players();
    log_set_level(LOG_LEVEL_WARN);
    std::vector<uint8_t> bytes = chat_payload();
    for (auto _ : state) {
        read_PacketChatMessage(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(match.chat.text[1][0]);
    }
    log_set_level(LOG_LEVEL_INFO);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_chat_handler);

void BM_chat_add_only(benchmark::State& state) {
    gamestate_use_clock(bench_clock);
    log_set_level(LOG_LEVEL_WARN);
    const char* line = "player3 (Blue): a typical line of chat from another player, some forty bytes";
    for (auto _ : state) {
        chat_add(match.chat, GAMESTATE_WHITE, line);
        benchmark::DoNotOptimize(match.chat.text[1][0]);
    }
    log_set_level(LOG_LEVEL_INFO);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_chat_add_only);

}  // namespace

BENCHMARK_MAIN();
