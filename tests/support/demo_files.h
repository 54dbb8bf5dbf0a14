// Demo files in tests: the format written by hand from its description alone
// (not by our writer), and every whole record of a file read back.
#pragma once

#include "protocol/demo_file.h"
#include "protocol/packets.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// Written from the format's description, without our writer: two header
// bytes, then per packet a little-endian float32 time, a little-endian uint16
// length and the packet's bytes.
struct demo_hand_written {
    std::vector<uint8_t> bytes;
    explicit demo_hand_written(uint8_t protocol = 3, uint8_t format = 1) : bytes{format, protocol} {}
    // A record whose length field says `length`, whatever follows.
    demo_hand_written& raw(float time, size_t length, const std::vector<uint8_t>& packet) {
        uint32_t bits;
        std::memcpy(&bits, &time, 4);
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        bytes.push_back(static_cast<uint8_t>(length & 0xFF));
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.insert(bytes.end(), packet.begin(), packet.end());
        return *this;
    }
    demo_hand_written& record(float time, const std::vector<uint8_t>& packet) {
        return raw(time, packet.size(), packet);
    }
    template <class T>
    demo_hand_written& packet(float time, const T& rec) {
        std::vector<uint8_t> p;
        packet_encode(rec, p);
        return record(time, p);
    }
};

// Every whole record of a file's bytes, with the header and where reading stopped.
struct demo_read_back {
    demo_header header;
    demo_refusal refusal = demo_refusal::NONE;
    std::vector<float> times;
    std::vector<std::vector<uint8_t>> packets;
    demo_damage damage = demo_damage::NONE;
    std::vector<uint8_t> ids() const {
        std::vector<uint8_t> out;
        for (const auto& p : packets)
            out.push_back(p[0]);
        return out;
    }
};

inline demo_read_back demo_read_all(std::span<const uint8_t> bytes) {
    demo_read_back out;
    out.refusal = demo_read_header(bytes, out.header);
    demo_reader r = demo_reader_make(bytes);
    demo_record rec;
    while (demo_read_record(r, rec)) {
        out.times.push_back(rec.time);
        out.packets.emplace_back(rec.packet.begin(), rec.packet.end());
    }
    out.damage = r.damage;
    return out;
}
