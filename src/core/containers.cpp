/*
 * Hashes keys to 32 bits for the hashtable, which takes the result modulo its bucket count.
 */
#include "core/containers.h"

uint32_t ht_hash_bytes(const void* key, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(key);
    uint32_t h = 5381;
    for (size_t i = 0; i < size; i++) {
        // The byte counts as signed: 128..255 become -128..-1, sign-extended to 32 bits.
        int32_t b = static_cast<int8_t>(bytes[i]);
        h = (h * 33u) ^ static_cast<uint32_t>(b);
    }
    return h;
}

uint32_t ht_hash_u32(uint32_t k) {
    // Multiplication carries bits only upward; the shifts bring high bits down, where a small
    // bucket count's modulo sees them.
    k ^= k >> 16;
    k *= 73244475u;
    k ^= k >> 16;
    k *= 73244475u;
    k ^= k >> 16;
    return k;
}
