// The demo file: a recorded game as players exchange it. A 2-byte header (the
// format version, then the protocol version the game was played in), then one
// record per packet the client received: a little-endian float32 of seconds
// since the connection was made, a little-endian uint16 of the packet's length,
// then the packet itself (id byte first). Nothing else: no index, no trailer,
// so a file cut anywhere still holds every whole record before the cut.
// docs/demos.md describes the format for other programs.
//
// This module is the format alone: the header check, a bounds-checked cursor
// over the records of bytes in memory, and the appending writer. Files, clocks
// and threads belong to the recorder and the player above it.
//
// Threads: every function is pure and may be called from any thread.
//
// Reading rules, for files from anywhere: another format version, or a
// protocol version this client does not speak, refuses the whole file. A
// record is damaged when its header or packet runs past the end of the bytes,
// its length is 0 (no packet is shorter than its id byte; a crash that leaves
// zeros behind reads this way), or its time is not a finite number >= 0; the
// reader stops there and says which. A time below the previous record's is
// read as the previous one, so that times never run backwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint8_t DEMO_FORMAT_VERSION = 1;
inline constexpr size_t DEMO_HEADER_SIZE = 2;
inline constexpr size_t DEMO_RECORD_HEADER_SIZE = 6;    // time and length
inline constexpr size_t DEMO_PACKET_MAX = 65535;        // the length field's reach

enum class demo_refusal : uint8_t {
    NONE,
    NO_HEADER,  // fewer than two bytes
    FORMAT,     // a format version other than DEMO_FORMAT_VERSION
    PROTOCOL,   // a protocol version this program does not speak (packet_protocol_known)
};

enum class demo_damage : uint8_t {
    NONE,
    CUT_HEADER,    // the bytes end inside a record's time or length
    CUT_PACKET,    // the bytes end inside a record's packet
    EMPTY_PACKET,  // a record of length 0
    BAD_TIME,      // a time that is NaN, infinite or negative
};

struct demo_header {
    uint8_t format = 0;
    uint8_t protocol = 0;
};

struct demo_record {
    float time = 0;                    // seconds since the connection was made
    std::span<const uint8_t> packet;   // id byte first; a view into the bytes read
};

// A cursor over the records of a whole file's bytes (header included).
struct demo_reader {
    std::span<const uint8_t> data;
    size_t pos = DEMO_HEADER_SIZE;     // the next record's first byte
    float last_time = 0;               // the previous record's time as read
    demo_damage damage = demo_damage::NONE;  // set when a read stopped at damage
};

// ---- reading ------------------------------------------------------------------------
demo_refusal demo_read_header(std::span<const uint8_t> data, demo_header& out);  // out written unless NO_HEADER
const char* demo_refusal_text(demo_refusal why, const demo_header& header);  // for the player; header as read
const char* demo_damage_text(demo_damage why);                               // for the player
demo_reader demo_reader_make(std::span<const uint8_t> data);                 // at the first record
// The next record into `out`; false at the end of the bytes or at damage
// (reader.damage says which, and the cursor stays on the damaged record).
bool demo_read_record(demo_reader& reader, demo_record& out);

// ---- writing ------------------------------------------------------------------------
void demo_write_header(std::vector<uint8_t>& out, uint8_t protocol);  // appends the two header bytes
// Appends one record; false (nothing appended) for an empty packet or one
// longer than DEMO_PACKET_MAX, which no record can hold.
bool demo_write_record(std::vector<uint8_t>& out, float time, std::span<const uint8_t> packet);
