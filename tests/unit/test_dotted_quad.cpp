/*
 * Feeds a table of texts to dotted_quad_parse and checks the verdict, the four bytes stored for an
 * accepted text, and the untouched output for a refused one.
 */
#include "core/dotted_quad.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

struct quad_case {
    const char* text;
    bool ok;
    std::array<uint8_t, 4> octets;  // when ok: the bytes in memory, first number first
};

TEST(DottedQuad, AcceptsExactlyFourDecimalParts) {
    const quad_case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"192.168.1.20", true, {192, 168, 1, 20}},
        {"010.001.000.009", true, {10, 1, 0, 9}},  // leading zeros stay decimal, never octal
        {"0001.2.3.4", false, {}},                  // four digits
        {"256.0.0.1", false, {}},
        {"1.2.3.256", false, {}},
        {"999.1.1.1", false, {}},
        {"1.2.3", false, {}},  // missing parts
        {"1.2.3.", false, {}},
        {"1..2.3", false, {}},
        {".1.2.3", false, {}},
        {"", false, {}},
        {"1.2.3.4.5", false, {}},  // trailing garbage
        {"1.2.3.4 ", false, {}},
        {"1.2.3.4:80", false, {}},
        {"1.2.3.4x", false, {}},
        {" 1.2.3.4", false, {}},
        {"-1.2.3.4", false, {}},
        {"+1.2.3.4", false, {}},
        {"0x7f.0.0.1", false, {}},
        {"localhost", false, {}},
    };
    for (const quad_case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset pattern would be 165 in each octet, which no accepted row holds, so a stray
        // write on refusal and a missing write on success both show.
        uint32_t address = 0xA5A5A5A5u;
        ASSERT_EQ(dotted_quad_parse(c.text, address), c.ok);
        if (c.ok)
            EXPECT_EQ(std::memcmp(&address, c.octets.data(), 4), 0);
        else
            EXPECT_EQ(address, 0xA5A5A5A5u) << "a refused text leaves the address alone";
    }
}

}  // namespace
