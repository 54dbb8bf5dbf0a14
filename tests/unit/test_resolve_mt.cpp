// The resolver's helpers from several asking threads at once, in both lanes,
// with askers that let go of their channel before the answer. Only dotted
// addresses are asked (the system parses them without any lookup), so nothing
// here reaches a name service.
#include "network/resolve.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ResolveMt, EveryAnswerReachesItsAskerWithItsTag) {
    ASSERT_EQ(enet_initialize(), 0);
    constexpr int ASKERS = 6, LOOKUPS = 60;
    std::atomic<int> wrong{0};
    std::vector<std::thread> askers;
    for (int a = 0; a < ASKERS; a++) {
        askers.emplace_back([a, &wrong] {
            const resolve_lane lane = a % 2 ? resolve_lane::HOSTS : resolve_lane::SERVERS;
            auto replies = resolve_replies_create();
            for (int i = 0; i < LOOKUPS; i++) {
                const std::string host = "10." + std::to_string(a) + ".0." + std::to_string(i);
                resolve_ask(lane, host.c_str(), static_cast<uint32_t>(i), replies);
                // Some lookups are given up at once: their channel goes with them.
                resolve_ask(lane, host.c_str(), 0, resolve_replies_create());
            }
            std::vector<bool> seen(LOOKUPS, false);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            for (int got = 0; got < LOOKUPS && std::chrono::steady_clock::now() < end;) {
                resolve_answer answer;
                if (!channel_try_take(*replies, answer)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                got++;
                const uint8_t* octets = reinterpret_cast<const uint8_t*>(&answer.host);
                if (!answer.found || answer.tag >= LOOKUPS || seen[answer.tag] || octets[0] != 10 || octets[1] != a ||
                    octets[3] != answer.tag)
                    wrong++;
                else
                    seen[answer.tag] = true;
            }
            for (bool s : seen)
                wrong += !s;
        });
    }
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
