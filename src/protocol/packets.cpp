// Packet codec: the reader's and writer's text and byte-tail calls. The
// records, their field lists and the numeric reads and writes are inline in
// packets.h, where every caller's decoder and encoder is built from them.
#include "protocol/packets.h"

#include <algorithm>
#include <cstring>

void reader_text(PacketReader& r, char* dst, size_t cap, size_t field_len) {
    if (cap == 0)
        return;
    dst[0] = '\0';
    const size_t len = field_len == SIZE_MAX ? (r.overflow ? 0 : reader_remaining(r)) : field_len;
    const uint8_t* src = reader_take(r, len);
    if (r.overflow)
        return;
    const size_t limit = std::min(len, cap - 1);
    const void* nul = std::memchr(src, 0, limit);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - src) : limit;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

std::span<const uint8_t> reader_rest(PacketReader& r) {
    if (r.overflow)
        return {};
    std::span<const uint8_t> rest = r.data.subspan(r.pos);
    r.pos = r.data.size();
    return rest;
}

void writer_text_fixed(std::vector<uint8_t>& out, const char* text, size_t field_len) {
    const size_t n = text ? strnlen(text, field_len) : 0;
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), field_len - n, 0);
}

void writer_text_nul(std::vector<uint8_t>& out, const char* text, size_t max_len) {
    writer_text_bare(out, text, max_len);
    out.push_back(0);
}

void writer_text_bare(std::vector<uint8_t>& out, const char* text, size_t max_len) {
    const size_t n = text ? strnlen(text, max_len) : 0;
    out.insert(out.end(), text, text + n);
}
