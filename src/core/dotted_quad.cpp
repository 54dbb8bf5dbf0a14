// Dotted IPv4 addresses. See dotted_quad.h.
#include "core/dotted_quad.h"

#include <cstring>

// Walks one cursor through four digit runs and their dots, gathering octets locally so that a
// failure leaves the output alone.
bool dotted_quad_parse(const char* text, uint32_t& network_order) {
    uint8_t octets[4];
    const char* p = text;
    for (int part = 0; part < 4; part++) {
        int digits = 0;
        unsigned n = 0;
        // Taking at most four digits keeps n within 9999, so a long run cannot overflow; "1234"
        // then fails on digits > 3.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            n = n * 10 + static_cast<unsigned>(*p - '0');
            p++;
            digits++;
        }
        if (digits == 0 || digits > 3 || n > 255)
            return false;
        octets[part] = static_cast<uint8_t>(n);
        if (part < 3) {
            if (*p != '.')
                return false;
            p++;
        }
    }
    if (*p != '\0')
        return false;
    // Copying bytes keeps this order on any host.
    std::memcpy(&network_order, octets, 4);
    return true;
}
