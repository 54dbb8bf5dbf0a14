// Every packet decoder over hostile bytes: byte 0 picks the packet id (every
// record of that id is tried), the rest is the payload. What a decoder accepts
// must be no shorter than the layout's shortest form (the dispatcher drops
// anything shorter), and must re-encode into a payload that decodes again to
// a record encoding to the very same bytes: the codec never produces what it
// cannot read, and the two directions agree.
#include "protocol/packets.h"

#include <cstdlib>
#include <vector>

namespace {

template <typename T>
void check(std::span<const uint8_t> payload) {
    static T rec, again;  // the world update is 7 KiB: off the stack
    rec = T{};
    if (!packet_decode(payload, rec))
        return;
    if (payload.size() < PACKET_MIN_PAYLOAD<T>)
        abort();
    std::vector<uint8_t> out, out_again;
    packet_encode(rec, out);
    again = T{};
    if (out.empty() || out[0] != T::ID || !packet_decode(std::span<const uint8_t>(out).subspan(1), again))
        abort();
    packet_encode(again, out_again);
    if (out_again != out)
        abort();
}

template <typename... T>
void check_id(uint8_t id, std::span<const uint8_t> payload, PacketList<T...>) {
    ((id == T::ID ? check<T>(payload) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    check_id(data[0], std::span<const uint8_t>(data + 1, size - 1), PacketRecords{});
    return 0;
}
