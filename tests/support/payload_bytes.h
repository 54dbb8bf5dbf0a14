// Payload bytes built field by field in the wire's little-endian order, for
// tests that feed decoders, handlers and the local server.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x) { v.push_back(x); return *this; }
    Bytes& u32(uint32_t x) { for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i))); return *this; }
    Bytes& i32(int32_t x) { return u32(uint32_t(x)); }
    Bytes& f32(float x) { return u32(std::bit_cast<uint32_t>(x)); }
    Bytes& f3(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    Bytes& text(const std::string& s) { v.insert(v.end(), s.begin(), s.end()); return *this; }
    Bytes& fill(size_t n, uint8_t x) { v.insert(v.end(), n, x); return *this; }
    Bytes& add(const Bytes& o) { v.insert(v.end(), o.v.begin(), o.v.end()); return *this; }
    int len() const { return int(v.size()); }
};
