/*
 * Checks, reads and appends the bytes of a demo held in memory. A reader first passes the header
 * check, then calls demo_read_record until it returns false, and looks at the cursor's damage to
 * tell a clean end from a broken record. Both writers append to the caller's vector, header first.
 */
#include "protocol/demo_file.h"

#include "protocol/packets.h"

#include <cmath>
#include <cstdio>

demo_refusal demo_read_header(std::span<const uint8_t> data, demo_header& out) {
    if (data.size() < DEMO_HEADER_SIZE)
        return demo_refusal::NO_HEADER;
    // Both fields are filled before either is judged, so demo_refusal_text can name the version
    // that was refused.
    out.format = data[0];
    out.protocol = data[1];
    if (out.format != DEMO_FORMAT_VERSION)
        return demo_refusal::FORMAT;
    if (!packet_protocol_known(out.protocol))
        return demo_refusal::PROTOCOL;
    return demo_refusal::NONE;
}

// A formatted text lasts only until the next formatted one on the same thread.
const char* demo_refusal_text(demo_refusal why, const demo_header& header) {
    // One buffer per thread: the text is read at once by the caller.
    thread_local char text[128];
    switch (why) {
    case demo_refusal::NONE:
        return "a demo this client plays";
    case demo_refusal::NO_HEADER:
        return "the file is too short to be a demo";
    case demo_refusal::FORMAT:
        std::snprintf(text, sizeof text, "it is a demo of format version %d; this client plays version %d",
                      header.format, DEMO_FORMAT_VERSION);
        return text;
    case demo_refusal::PROTOCOL:
        std::snprintf(text, sizeof text, "it was recorded in protocol version %d; this client plays %d and %d",
                      header.protocol, PACKET_PROTOCOL_FIRST, PACKET_PROTOCOL_SECOND);
        return text;
    }
    return "unknown";
}

const char* demo_damage_text(demo_damage why) {
    switch (why) {
    case demo_damage::NONE: return "no damage";
    case demo_damage::CUT_HEADER:
    case demo_damage::CUT_PACKET: return "the file ends in the middle of a packet";
    case demo_damage::EMPTY_PACKET: return "a record holds no packet";
    case demo_damage::BAD_TIME: return "a record's time is not a time";
    }
    return "unknown";
}

demo_reader demo_reader_make(std::span<const uint8_t> data) {
    demo_reader r;
    r.data = data;
    return r;
}

bool demo_read_record(demo_reader& r, demo_record& out) {
    // Damage is final: once it is set, every later call returns false.
    if (r.damage != demo_damage::NONE || r.pos >= r.data.size())
        return false;
    // Parsing uses a local reader, so r.pos stays on this record unless the whole of it is read.
    PacketReader in = reader_make(r.data.subspan(r.pos));
    const float time = reader_f32(in);
    const size_t length = reader_u16(in);
    // One test covers both the time and the length, before either is used.
    if (in.overflow) {
        r.damage = demo_damage::CUT_HEADER;
        return false;
    }
    if (!std::isfinite(time) || time < 0.0f) {
        r.damage = demo_damage::BAD_TIME;
        return false;
    }
    if (length == 0) {
        r.damage = demo_damage::EMPTY_PACKET;
        return false;
    }
    const uint8_t* packet = reader_take(in, length);
    if (!packet) {
        r.damage = demo_damage::CUT_PACKET;
        return false;
    }
    // After a record at 5.0, one stamped 4.2 is given out as 5.0.
    out.time = time < r.last_time ? r.last_time : time;
    out.packet = std::span<const uint8_t>(packet, length);
    r.last_time = out.time;
    // in.pos counts from this record's start: 6 header bytes plus a 10-byte packet advance the
    // cursor by 16.
    r.pos += in.pos;
    return true;
}

void demo_write_header(std::vector<uint8_t>& out, uint8_t protocol) {
    out.push_back(DEMO_FORMAT_VERSION);
    out.push_back(protocol);
}

bool demo_write_record(std::vector<uint8_t>& out, float time, std::span<const uint8_t> packet) {
    // Tested before anything is appended, so a refusal leaves no partial record and the cast to 16
    // bits below loses nothing.
    if (packet.empty() || packet.size() > DEMO_PACKET_MAX)
        return false;
    writer_f32(out, time);
    writer_u16(out, static_cast<uint16_t>(packet.size()));
    writer_bytes(out, packet);
    return true;
}
