// zlib streams for tests and benchmarks: bytes compressed the way a server
// sends a map, and a stream of `length` zero bytes written by hand (one
// fixed-Huffman block of 258-byte back-references, about a thousandth of the
// length), so a test can send a stream that inflates to gigabytes without ever
// holding the raw bytes.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> zlib_of(const std::vector<uint8_t>& raw, int level = 6) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

inline std::vector<uint8_t> zlib_of_zeros(size_t length) {
    std::vector<uint8_t> out = {0x78, 0x01};
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {  // LSB-first, as deflate packs its bits
        bits |= static_cast<uint64_t>(value) << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    auto put_code = [&](uint32_t code, int n) {  // Huffman codes go most significant bit first
        uint32_t r = 0;
        for (int i = 0; i < n; i++)
            r |= ((code >> i) & 1u) << (n - 1 - i);
        put(r, n);
    };
    put(1, 1);           // final block
    put(1, 2);           // fixed Huffman codes
    put_code(0x30, 8);   // literal 0
    size_t produced = 1;
    while (produced + 258 <= length) {
        put_code(0xC5, 8);  // length 258 (code 285)
        put_code(0, 5);     // distance 1
        produced += 258;
    }
    while (produced < length) {
        put_code(0x30, 8);
        produced++;
    }
    put_code(0, 7);  // end of block
    if (count)
        put(0, 8 - count);
    // Adler-32 of `length` zero bytes: the sum stays 1, the sum of sums is the length.
    uint32_t adler = static_cast<uint32_t>(length % 65521) << 16 | 1u;
    for (int i = 3; i >= 0; i--)
        out.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    return out;
}
