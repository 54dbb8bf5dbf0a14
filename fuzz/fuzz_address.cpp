// Server addresses from outside (the server list's identifiers, a LAN answer,
// the command line): "vxw://" addresses through network_parse_address and
// dotted quads through dotted_quad_parse. Which texts are accepted is the
// parsers' business; what they accept must be whole: a terminated host that
// fits its buffer, and a canonical rewrite ("vxw://HOST:PORT", "A.B.C.D")
// that reads back to the same address.
#include "core/dotted_quad.h"
#include "core/log.h"
#include "network/network.h"
#include "network/ping.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_address: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_LEVEL_FATAL), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a zero, as a C text is
    network_address a;
    if (network_parse_address(text.c_str(), a)) {
        if (std::memchr(a.host, '\0', sizeof a.host) == nullptr)
            fail("host without its terminator");
        char again[NETWORK_HOST_SIZE + 16];  // "vxw://", the host, ":" and a port
        std::snprintf(again, sizeof again, "vxw://%s:%u", a.host, static_cast<unsigned>(a.port));
        network_address b;
        if (!network_parse_address(again, b) || std::strcmp(a.host, b.host) != 0 || a.port != b.port)
            fail("the canonical address does not read back the same");
    }
    uint32_t quad = 0;
    if (dotted_quad_parse(text.c_str(), quad)) {
        const uint8_t* q = reinterpret_cast<const uint8_t*>(&quad);  // network order: first number first
        char again[16];
        std::snprintf(again, sizeof again, "%u.%u.%u.%u", q[0], q[1], q[2], q[3]);
        uint32_t back = 0;
        if (!dotted_quad_parse(again, back) || back != quad)
            fail("the canonical quad does not read back the same");
    }
    return 0;
}
