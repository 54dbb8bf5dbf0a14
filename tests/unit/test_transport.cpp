// The datagram guard both ends install: a datagram must hold the header its
// own flags announce (the sent time takes two more bytes), or ENet would read
// stale bytes for it and, flagged compressed, decode a wrapped length.
#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Transport, DatagramsShorterThanTheirHeaderAreDropped) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool fits;
    } cases[] = {
        {"empty", {}, false},
        {"one byte", {0x00}, false},
        {"peer word only", {0x00, 0x00}, true},
        {"compressed, no sent time", {0x40, 0x00}, true},
        {"sent time flagged, cut after the peer word", {0x80, 0x00}, false},
        {"sent time and compressed flagged, one byte of the time", {0xC0, 0x00, 0x12}, false},
        {"sent time whole", {0x80, 0x00, 0x12, 0x34}, true},
        {"session bits only", {0x30, 0x01}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transport_header_fits(c.bytes.data(), c.bytes.size()), c.fits) << c.name;
}
