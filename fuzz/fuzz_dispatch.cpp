// The whole client dispatcher over hostile server traffic: the input is a run
// of packets, each a little-endian 16-bit length and then the packet (id byte
// first), handed one by one to network_dispatch with every handler registered
// (players, world, chat, game modes, map transfer, extensions). Sends are
// swallowed by the send hook; no socket is opened. Every input starts from a
// fresh connection (players, game state, download, traffic history and
// counters, what the state sender last sent); afterwards the client's state
// must hold its invariants and the counters must add up to what was fed.
#include "view/camera.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"
#include "view/chunk.h"
#include "client_setup.h"
#include "client_state_check.h"
#include "view/effects.h"
#include "core/log.h"
#include "world/map.h"
#include "sim/gamestate.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "world/player.h"
#include "world/world.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

float fake_clock() { return 100.0f; }

void setup_once() { fuzz_client_setup(fake_clock); }

// Nothing runs the workers here: drop what the handlers queued for them.
void drain_queues() {
    chunk_job job;
    while (channel_try_take(chunk_queue, job)) {
    }
    floating_job fj;
    while (floating_queue_take(fj)) {
    }
    chunk_queue_dirty();
    while (channel_try_take(chunk_queue, job)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup_once(), true);
    (void)ready;
    // Grenade packets and block removals add effects that nothing steps here:
    // start every input with empty lists so memory stays flat over a long run.
    particle_init();
    tracer_init();
    grenade_init();
    // What a connect attempt resets, and what the handlers leave behind.
    network_connected = true;
    network_logged_in = false;
    network_disconnect_reason[0] = '\0';
    network_stats_reset();
    network_stats_opened = -1e9f;
    network_received_packets = 0;
    network_sent = network_sent_state{};
    network_message_hide();
    game.local.weapon_input_sent = 0;
    game.local_id = 0;
    for (Player& p : game.players)
        p = Player{};
    gamestate_reset();
    map_transfer_clear();
    camera.position = glm::vec3(0.0f);
    camera.death_velocity = glm::vec3(0.0f);

    size_t at = 0, fed = 0;
    int dispatched = 0;
    while (at + 2 <= size) {
        size_t len = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        network_dispatch(data + at, len);
        fed += len;
        dispatched++;
        at += len;
        // The frame loop's state sender runs between packets.
        network_send_state(100.0f + static_cast<float>(at));
    }
    drain_queues();
    fuzz_check_client_state();
    int64_t in = 0;
    for (const network_sample& s : network_stats) {
        FUZZ_CHECK(s.ingoing >= 0 && s.outgoing >= 0);
        in += s.ingoing;
    }
    FUZZ_CHECK(in == static_cast<int64_t>(fed));
    FUZZ_CHECK(network_received_packets == dispatched);
    FUZZ_CHECK(map_transfer.received <= fed && map_transfer.download.size() <= map_transfer.received);
    FUZZ_CHECK(strnlen(network_disconnect_reason, NETWORK_REASON_SIZE) <= NETWORK_REASON_MAX);
    FUZZ_CHECK(std::memchr(network_screen_message.text, '\0', NETWORK_MESSAGE_SIZE) != nullptr);
    return 0;
}
