// Packets a test received from the local server (through its outbox or over
// ENet), kept as id and payload, and the two questions tests ask of them.
#pragma once

#include "protocol/packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

struct Got {
    uint8_t id;
    std::vector<uint8_t> payload;
};

// The ids in arrival order.
inline std::vector<uint8_t> ids(const std::vector<Got>& g) {
    std::vector<uint8_t> out;
    for (const Got& x : g)
        out.push_back(x.id);
    return out;
}

// The payload as a T; a payload that does not decode fails the test.
template <typename T>
T decode(const Got& g) {
    T rec{};
    EXPECT_TRUE(packet_decode(std::span<const uint8_t>(g.payload), rec));
    return rec;
}
