// A demo file as a player opens it: the header check, the records read up to
// any damage, and the playback over them (a skip forward, a skip back that
// restarts, then the rest at some speed). Whatever the bytes: a file is
// refused exactly when its header is; every record lies inside the file, its
// time finite, never negative, never below the one before; the playback hands
// each record over once per pass, in file order, and ends at the last record's
// time; our writer writes the records read into the same bytes again. The
// packets themselves go to the handlers elsewhere (fuzz_dispatch).
#include "network/demo_play.h"
#include "protocol/demo_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct handed {
    const uint8_t* data;
    size_t length;
};
std::vector<handed> g_handed;
int g_restarts = 0;

void check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    demo_header header;
    const demo_refusal refusal = demo_read_header(bytes, header);
    demo_playback p;
    char why[DEMO_PLAY_WHY_SIZE] = "";
    const bool loaded = demo_play_load(p, bytes, why, sizeof why);
    check(loaded == (refusal == demo_refusal::NONE));
    if (!loaded) {
        check(why[0] != '\0');
        return 0;
    }

    // The index: inside the file, in order, with sane times; rewritten, the
    // same bytes (up to the damage, where the reader stopped).
    std::vector<uint8_t> rewritten;
    demo_write_header(rewritten, header.protocol);
    size_t end = DEMO_HEADER_SIZE;
    float last = 0.0f;
    for (const demo_play_entry& e : p.records) {
        check(e.length > 0 && e.offset >= end + DEMO_RECORD_HEADER_SIZE);
        check(static_cast<size_t>(e.offset) + e.length <= p.bytes.size());
        check(std::isfinite(e.time) && e.time >= 0.0f && e.time >= last);
        last = e.time;
        end = static_cast<size_t>(e.offset) + e.length;
        check(demo_write_record(rewritten, e.time, std::span<const uint8_t>(p.bytes.data() + e.offset, e.length)));
    }
    check(p.total == (p.records.empty() ? 0.0 : static_cast<double>(p.records.back().time)));
    check((p.damage == demo_damage::NONE) == (end == bytes.size()));
    check(rewritten.size() == end);
    // Byte for byte, unless a time ran backwards (the index keeps it at the one before).
    bool clamped = false;
    for (const demo_play_entry& e : p.records) {
        const uint8_t* t = p.bytes.data() + e.offset - DEMO_RECORD_HEADER_SIZE;
        const uint32_t bits = t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24;
        float raw;
        std::memcpy(&raw, &bits, sizeof raw);
        clamped = clamped || raw != e.time;
    }
    check(clamped || std::memcmp(rewritten.data(), bytes.data(), end) == 0);

    demo_play_hooks hooks;
    hooks.dispatch = [](const uint8_t* packet, size_t length) { g_handed.push_back({packet, length}); };
    hooks.restart = [] {
        g_restarts++;
        g_handed.clear();
    };
    g_handed.clear();
    g_restarts = 0;
    const uint8_t knob = size ? data[size - 1] : 0;
    demo_play_seek(p, p.total * (knob & 15) / 15.0, hooks);
    demo_play_seek(p, p.total * ((knob >> 4) & 7) / 7.0, hooks);
    demo_play_change_speed(p, (knob & 7) - 3);
    for (int frame = 0; frame < 64 && !demo_play_at_end(p); frame++)
        demo_play_advance(p, 1.0 + p.total / 32.0, hooks);
    demo_play_seek(p, p.total, hooks);
    check(demo_play_at_end(p));
    check(g_handed.size() == p.records.size());
    for (size_t i = 0; i < g_handed.size(); i++)
        check(g_handed[i].data == p.bytes.data() + p.records[i].offset && g_handed[i].length == p.records[i].length);
    check(g_restarts <= 1);
    return 0;
}
