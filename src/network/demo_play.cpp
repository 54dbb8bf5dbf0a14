/*
 * Indexes a demo held in memory and plays it against a clock. Loading walks the records once and
 * keeps offsets into the bytes; advance and seek then move the position and both hand over the due
 * records through dispatch_until. The position and the next index move together, so a record is
 * handed over once unless a seek back rewinds the index.
 */
#include "network/demo_play.h"

#include "core/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The records due at `to`, in file order.
void dispatch_until(demo_playback& p, double to, const demo_play_hooks& hooks) {
    // A record timed exactly at the target is due. The index moves on even without a dispatch
    // hook, so the clock and index stay in step.
    while (p.next < p.records.size() && static_cast<double>(p.records[p.next].time) <= to) {
        const demo_play_entry& e = p.records[p.next++];
        if (hooks.dispatch)
            hooks.dispatch(p.bytes.data() + e.offset, e.length);
    }
}

bool refuse(char* why, size_t why_size, const char* text) {
    if (why && why_size)
        std::snprintf(why, why_size, "%s", text);
    return false;
}

}  // namespace

bool demo_play_load(demo_playback& p, std::vector<uint8_t> bytes, char* why, size_t why_size) {
    // Closed first, so a refused header leaves an empty playback.
    demo_play_close(p);
    demo_header header;
    const demo_refusal refusal = demo_read_header(bytes, header);
    if (refusal != demo_refusal::NONE)
        return refuse(why, why_size, demo_refusal_text(refusal, header));
    // Moved before the reader is made: the packets it returns point into p.bytes, and the offsets
    // below are measured from there.
    p.bytes = std::move(bytes);
    p.header = header;
    demo_reader reader = demo_reader_make(p.bytes);
    demo_record r;
    while (demo_read_record(reader, r)) {
        const size_t offset = static_cast<size_t>(r.packet.data() - p.bytes.data());
        p.records.push_back(
            demo_play_entry{static_cast<uint32_t>(offset), static_cast<uint16_t>(r.packet.size()), r.time});
    }
    p.damage = reader.damage;
    p.total = p.records.empty() ? 0.0 : static_cast<double>(p.records.back().time);
    return true;
}

bool demo_play_open(demo_playback& p, const char* path, char* why, size_t why_size) {
    std::vector<uint8_t> bytes;
    switch (file_read(path, DEMO_PLAY_FILE_MAX, bytes)) {
    case file_read_result::OK: return demo_play_load(p, std::move(bytes), why, why_size);
    case file_read_result::CANNOT_OPEN: return refuse(why, why_size, "the file cannot be opened");
    case file_read_result::TOO_LARGE:
        return refuse(why, why_size, "the file is larger than any demo this client plays (1 GiB)");
    case file_read_result::NO_MEMORY: return refuse(why, why_size, "there is not enough memory for the file");
    case file_read_result::CANNOT_READ: break;
    }
    return refuse(why, why_size, "the file cannot be read");
}

void demo_play_close(demo_playback& p) { p = demo_playback{}; }

double demo_play_advance(demo_playback& p, double dt, const demo_play_hooks& hooks) {
    // Written as a negation so that a NaN dt is turned away too.
    if (p.paused || !(dt > 0.0))
        return 0.0;
    const double from = p.position;
    // With total 10, position 9, speed 4 and dt 0.5 the sum is 11, held to 10, so 1.0 is returned
    // rather than 2.0.
    p.position = std::min(p.total, p.position + dt * static_cast<double>(demo_play_speed(p)));
    dispatch_until(p, p.position, hooks);
    return p.position - from;
}

void demo_play_seek(demo_playback& p, double to, const demo_play_hooks& hooks) {
    to = std::clamp(to, 0.0, p.total);
    if (hooks.skipping)
        hooks.skipping(true);
    // Records cannot be undone, so going back replays from the first one. A seek to the current
    // position needs no restart.
    if (to < p.position) {
        if (hooks.restart)
            hooks.restart();
        p.next = 0;
    }
    p.position = to;
    dispatch_until(p, to, hooks);
    if (hooks.skipping)
        hooks.skipping(false);
}

void demo_play_skip(demo_playback& p, double seconds, const demo_play_hooks& hooks) {
    demo_play_seek(p, p.position + seconds, hooks);
}

void demo_play_toggle_pause(demo_playback& p) { p.paused = !p.paused; }

void demo_play_change_speed(demo_playback& p, int steps) {
    p.speed = std::clamp(p.speed + steps, 0, static_cast<int>(DEMO_PLAY_SPEEDS.size()) - 1);
}

float demo_play_speed(const demo_playback& p) {
    return DEMO_PLAY_SPEEDS[static_cast<size_t>(std::clamp(p.speed, 0, static_cast<int>(DEMO_PLAY_SPEEDS.size()) - 1))];
}

// A demo without records has total 0 and is at its end at once.
bool demo_play_at_end(const demo_playback& p) { return p.next >= p.records.size() && p.position >= p.total; }
