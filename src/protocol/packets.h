// Packet codec of the game wire protocol, shared by the client and the local
// game server: one plain record per packet with its id, whose layout (below)
// the decoder, the encoder and the size table all walk, so that a record is
// described in one place and both directions agree by construction. No game
// state lives here; handlers that change the world sit on top of this module.
//
// Threads: every function is pure (no globals) and may be called from any
// thread.
//
// Wire conventions: byte 0 of every packet is the id, the payload follows and
// payload offsets count from the first byte after the id. Integers and floats
// are little-endian, colours are the three bytes blue, green, red, positions
// are wire coordinates (z = 0 at the top of the map, 63 at the bottom).
//
// Layouts: a record made of numbers (each as wide as its type: uint8_t is one
// byte, int32_t four, float four), arrays of them and nested records goes on
// the wire member by member in declaration order, so its declaration is its
// layout and reordering members changes the wire. A record with texts, byte
// tails, counts or optional parts has a field list of its own,
// `packet_fields(io, record)`, naming its fields in wire order through the
// calls PacketDecoder lists; the few layouts chosen by length or by a flag
// (world update, the carried intel) say so with `if constexpr (IO::DECODING)`.
//
// Decoding: packet_decode(payload, record) reads the payload (without the id
// byte) through a bounds-checked reader into a local record and only copies it
// to `record` when the payload held the whole layout; a shorter payload returns
// false and leaves `record` untouched. Longer payloads decode as usual (servers
// pad). Text fields are bounded copies, always terminated, whatever the bytes
// on the wire hold. Values are not interpreted: a NaN float or an out-of-range
// id is the handler's business.
//
// Encoding: packet_encode(record, out) replaces `out` with the whole packet,
// id byte first, so that a caller can hand out.data()/out.size() to ENet or
// pass the payload (out.data() + 1) to a send function that adds the id itself.
// `out` keeps its capacity between calls.
//
// Sizes: PACKET_MIN_PAYLOAD<T> is the shortest payload T's decoder accepts,
// computed at compile time from the same layout (optional parts absent);
// packet_min_payloads(list) makes a dispatcher's per-id table of them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

// ---- protocol versions -----------------------------------------------------------
// The versions of the game's protocol this program speaks, as a connection's
// data and a demo's header carry them. The client tries them in this order.
inline constexpr uint8_t PACKET_PROTOCOL_FIRST = 3;
inline constexpr uint8_t PACKET_PROTOCOL_SECOND = 4;
constexpr bool packet_protocol_known(uint32_t version) {
    return version == PACKET_PROTOCOL_FIRST || version == PACKET_PROTOCOL_SECOND;
}

// ---- packet ids ------------------------------------------------------------------
inline constexpr uint8_t PACKET_ID_POSITION_DATA = 0;
inline constexpr uint8_t PACKET_ID_ORIENTATION_DATA = 1;
inline constexpr uint8_t PACKET_ID_WORLD_UPDATE = 2;
inline constexpr uint8_t PACKET_ID_INPUT_DATA = 3;
inline constexpr uint8_t PACKET_ID_WEAPON_INPUT = 4;
inline constexpr uint8_t PACKET_ID_SET_HP = 5;             // server -> client
inline constexpr uint8_t PACKET_ID_HIT = 5;                // client -> server
inline constexpr uint8_t PACKET_ID_GRENADE = 6;
inline constexpr uint8_t PACKET_ID_SET_TOOL = 7;
inline constexpr uint8_t PACKET_ID_SET_COLOR = 8;
inline constexpr uint8_t PACKET_ID_EXISTING_PLAYER = 9;
inline constexpr uint8_t PACKET_ID_SHORT_PLAYER_DATA = 10;
inline constexpr uint8_t PACKET_ID_MOVE_OBJECT = 11;
inline constexpr uint8_t PACKET_ID_CREATE_PLAYER = 12;
inline constexpr uint8_t PACKET_ID_BLOCK_ACTION = 13;
inline constexpr uint8_t PACKET_ID_BLOCK_LINE = 14;
inline constexpr uint8_t PACKET_ID_STATE_DATA = 15;
inline constexpr uint8_t PACKET_ID_KILL_ACTION = 16;
inline constexpr uint8_t PACKET_ID_CHAT_MESSAGE = 17;
inline constexpr uint8_t PACKET_ID_MAP_START = 18;
inline constexpr uint8_t PACKET_ID_MAP_CHUNK = 19;
inline constexpr uint8_t PACKET_ID_PLAYER_LEFT = 20;
inline constexpr uint8_t PACKET_ID_TERRITORY_CAPTURE = 21;
inline constexpr uint8_t PACKET_ID_PROGRESS_BAR = 22;
inline constexpr uint8_t PACKET_ID_INTEL_CAPTURE = 23;
inline constexpr uint8_t PACKET_ID_INTEL_PICKUP = 24;
inline constexpr uint8_t PACKET_ID_INTEL_DROP = 25;
inline constexpr uint8_t PACKET_ID_RESTOCK = 26;
inline constexpr uint8_t PACKET_ID_FOG_COLOR = 27;
inline constexpr uint8_t PACKET_ID_WEAPON_RELOAD = 28;
inline constexpr uint8_t PACKET_ID_CHANGE_TEAM = 29;
inline constexpr uint8_t PACKET_ID_CHANGE_WEAPON = 30;
inline constexpr uint8_t PACKET_ID_MAP_CACHED = 31;        // client -> server
inline constexpr uint8_t PACKET_ID_HANDSHAKE_INIT = 31;    // server -> client
inline constexpr uint8_t PACKET_ID_HANDSHAKE_RETURN = 32;
inline constexpr uint8_t PACKET_ID_VERSION_GET = 33;
inline constexpr uint8_t PACKET_ID_VERSION_SEND = 34;
inline constexpr uint8_t PACKET_ID_EXT_INFO = 60;
inline constexpr uint8_t PACKET_ID_PLAYER_PROPERTIES = 64;

// ---- limits of the bounded fields ------------------------------------------------
inline constexpr size_t PACKET_NAME_MAX = 16;          // player names keep 16 characters
inline constexpr size_t PACKET_TEAM_NAME_LEN = 10;     // fixed, not necessarily terminated
inline constexpr size_t PACKET_MAP_NAME_MAX = 63;      // map-start name
inline constexpr size_t PACKET_CHAT_MAX = 255;         // chat text characters kept
inline constexpr size_t PACKET_VERSION_TEXT_MAX = 255; // version-send build text
inline constexpr size_t PACKET_WORLD_UPDATE_MAX = 256; // entries kept (one per player slot)
inline constexpr size_t PACKET_TERRITORY_MAX = 16;     // territory slots in the state data
inline constexpr size_t PACKET_EXT_MAX = 255;          // extension entries (count is a byte)

inline constexpr uint8_t PACKET_MODE_CTF = 0;
inline constexpr uint8_t PACKET_MODE_TC = 1;
inline constexpr uint8_t PACKET_TEAM_SPECTATOR = 255;

// ---- bounds-checked reader and writer --------------------------------------------
// Reads past the end return 0 (or empty text) and set the sticky overflow flag;
// the decoder checks it once, after the whole layout has been read.
struct PacketReader {
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool overflow = false;
};

inline PacketReader reader_make(std::span<const uint8_t> data) { return PacketReader{data}; }
inline size_t reader_remaining(const PacketReader& r) { return r.pos <= r.data.size() ? r.data.size() - r.pos : 0; }

// The next n bytes, consumed; nullptr and the overflow flag set when they are not all there.
inline const uint8_t* reader_take(PacketReader& r, size_t n) {
    if (r.overflow || reader_remaining(r) < n) {
        r.overflow = true;
        return nullptr;
    }
    r.pos += n;
    return r.data.data() + r.pos - n;
}
inline uint8_t reader_u8(PacketReader& r) {
    const uint8_t* b = reader_take(r, 1);
    return b ? b[0] : 0;
}
inline uint16_t reader_u16(PacketReader& r) {
    const uint8_t* b = reader_take(r, 2);
    return b ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : 0;
}
inline uint32_t reader_u32(PacketReader& r) {
    const uint8_t* b = reader_take(r, 4);
    return b ? static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                   (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24)
             : 0;
}
inline float reader_f32(PacketReader& r) { return std::bit_cast<float>(reader_u32(r)); }  // NaNs pass through
// Copies a text field of `field_len` bytes (SIZE_MAX: the rest of the payload)
// into dst: up to the first NUL, at most cap - 1 characters, always terminated.
// A fixed field that runs past the end sets the overflow flag.
void reader_text(PacketReader& r, char* dst, size_t cap, size_t field_len);
std::span<const uint8_t> reader_rest(PacketReader& r);    // the unread bytes, consumed

inline void writer_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void writer_u16(std::vector<uint8_t>& out, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    out.insert(out.end(), b, b + 2);
}
inline void writer_u32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    out.insert(out.end(), b, b + 4);
}
inline void writer_f32(std::vector<uint8_t>& out, float v) { writer_u32(out, std::bit_cast<uint32_t>(v)); }
inline void writer_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void writer_text_fixed(std::vector<uint8_t>& out, const char* text, size_t field_len);  // NUL padded
void writer_text_nul(std::vector<uint8_t>& out, const char* text, size_t max_len);       // text, NUL
void writer_text_bare(std::vector<uint8_t>& out, const char* text, size_t max_len);      // text alone

// ---- walking a record: its field list or its members -------------------------------------
template <class T>
struct packet_is_std_array : std::false_type {};
template <class E, size_t N>
struct packet_is_std_array<std::array<E, N>> : std::true_type {};

template <class IO, class R>
constexpr void packet_members(IO& io, R& rec);

// A record's own field list, or its members one by one.
template <class IO, class R>
constexpr void packet_walk(IO& io, R& rec) {
    if constexpr (requires { packet_fields(io, rec); })
        packet_fields(io, rec);
    else
        packet_members(io, rec);
}

// One field: a number as wide as its type, an array element by element, a
// nested record walked in turn.
template <class IO, class V>
constexpr void packet_field(IO& io, V& v) {
    using T = std::remove_const_t<V>;
    if constexpr (std::is_array_v<T> || packet_is_std_array<T>::value) {
        for (auto& e : v)
            packet_field(io, e);
    } else if constexpr (std::is_class_v<T>) {
        packet_walk(io, v);
    } else if constexpr (std::is_same_v<T, float>) {
        io.f32(v);
    } else {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                          (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4),
                      "a wire field is a fixed-width integer, a float, an array or a record "
                      "(texts have their own calls)");
        io.integer(v);
    }
}

// An aggregate's members counted by the initializers it takes: packet_any
// converts to any member type (declared only, for unevaluated use).
struct packet_any {
    template <class T>
    operator T() const;
};
template <class T, class... A>
constexpr size_t packet_member_count() {
    if constexpr (requires { T{A{}..., packet_any{}}; })
        return packet_member_count<T, A..., packet_any>();
    else
        return sizeof...(A);
}

// A record without a field list of its own: every member, in declaration order.
template <class IO, class R>
constexpr void packet_members(IO& io, R& rec) {
    constexpr size_t n = packet_member_count<std::remove_const_t<R>>();
    static_assert(n <= 8, "a record of more than 8 members needs a field list of its own");
    if constexpr (n == 1) {
        auto& [a] = rec;
        io.fields(a);
    } else if constexpr (n == 2) {
        auto& [a, b] = rec;
        io.fields(a, b);
    } else if constexpr (n == 3) {
        auto& [a, b, c] = rec;
        io.fields(a, b, c);
    } else if constexpr (n == 4) {
        auto& [a, b, c, d] = rec;
        io.fields(a, b, c, d);
    } else if constexpr (n == 5) {
        auto& [a, b, c, d, e] = rec;
        io.fields(a, b, c, d, e);
    } else if constexpr (n == 6) {
        auto& [a, b, c, d, e, f] = rec;
        io.fields(a, b, c, d, e, f);
    } else if constexpr (n == 7) {
        auto& [a, b, c, d, e, f, g] = rec;
        io.fields(a, b, c, d, e, f, g);
    } else if constexpr (n == 8) {
        auto& [a, b, c, d, e, f, g, h] = rec;
        io.fields(a, b, c, d, e, f, g, h);
    }
}

// ---- the three walkers: decoder, encoder, sizer ------------------------------------------
// Reads a field list from a payload. The calls a field list may make:
//   fields(a, b, ...)  numbers, arrays and records, in wire order
//   text_nul(t)        a text that runs to the end of the payload, sent with a NUL
//   text_bare(t)       the same, sent without one
//   text_fixed(t)      a text in a field of sizeof t - 1 bytes, NUL padded
//   bytes_rest(s)      the rest of the payload as bytes (a view into it)
//   tail(flag)         whether the optional part that follows is there: bytes remain / the flag
//   optional(cond)     a part present when cond holds, absent from the shortest form
//   count(n, max)      a one-byte count, held to max
// and, in `if constexpr (IO::DECODING)` branches, remaining(), fail(), peek(v);
// in the others zeros(n).
struct PacketDecoder {
    static constexpr bool DECODING = true;
    PacketReader r;

    template <class... V>
    void fields(V&... v) { (packet_field(*this, v), ...); }
    template <class T>
    void integer(T& v) {
        if constexpr (sizeof(T) == 1)
            v = static_cast<T>(reader_u8(r));
        else if constexpr (sizeof(T) == 2)
            v = static_cast<T>(reader_u16(r));
        else
            v = static_cast<T>(reader_u32(r));
    }
    void f32(float& v) { v = reader_f32(r); }
    template <size_t N>
    void text_nul(char (&t)[N]) { reader_text(r, t, N, SIZE_MAX); }
    template <size_t N>
    void text_bare(char (&t)[N]) { reader_text(r, t, N, SIZE_MAX); }
    template <size_t N>
    void text_fixed(char (&t)[N]) { reader_text(r, t, N, N - 1); }
    void bytes_rest(std::span<const uint8_t>& s) { s = reader_rest(r); }
    bool tail(bool& present) {
        present = reader_remaining(r) > 0;
        return present;
    }
    bool optional(bool present) { return present; }
    void count(uint8_t& n, size_t max) { n = static_cast<uint8_t>(std::min<size_t>(reader_u8(r), max)); }
    size_t remaining() const { return reader_remaining(r); }
    void fail() { r.overflow = true; }
    void peek(uint8_t& v) {  // a byte read without moving on
        const size_t at = r.pos;
        v = reader_u8(r);
        if (!r.overflow)
            r.pos = at;
    }
};

// Writes a field list after the id byte.
struct PacketEncoder {
    static constexpr bool DECODING = false;
    std::vector<uint8_t>& out;

    template <class... V>
    void fields(const V&... v) { (packet_field(*this, v), ...); }
    template <class T>
    void integer(T v) {
        if constexpr (sizeof(T) == 1)
            writer_u8(out, static_cast<uint8_t>(v));
        else if constexpr (sizeof(T) == 2)
            writer_u16(out, static_cast<uint16_t>(v));
        else
            writer_u32(out, static_cast<uint32_t>(v));
    }
    void f32(float v) { writer_f32(out, v); }
    template <size_t N>
    void text_nul(const char (&t)[N]) { writer_text_nul(out, t, N - 1); }
    template <size_t N>
    void text_bare(const char (&t)[N]) { writer_text_bare(out, t, N - 1); }
    template <size_t N>
    void text_fixed(const char (&t)[N]) { writer_text_fixed(out, t, N - 1); }
    void bytes_rest(std::span<const uint8_t> s) { writer_bytes(out, s); }
    bool tail(bool present) { return present; }
    bool optional(bool present) { return present; }
    void count(uint8_t n, size_t max) { writer_u8(out, static_cast<uint8_t>(std::min<size_t>(n, max))); }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
};

// Counts the bytes of a field list's shortest form, at compile time: texts
// that end the payload empty, byte tails empty, optional parts absent.
struct PacketSizer {
    static constexpr bool DECODING = false;
    size_t size = 0;

    template <class... V>
    constexpr void fields(const V&... v) { (packet_field(*this, v), ...); }
    template <class T>
    constexpr void integer(T) { size += sizeof(T); }
    constexpr void f32(float) { size += sizeof(float); }
    template <size_t N>
    constexpr void text_nul(const char (&)[N]) {}
    template <size_t N>
    constexpr void text_bare(const char (&)[N]) {}
    template <size_t N>
    constexpr void text_fixed(const char (&)[N]) { size += N - 1; }
    constexpr void bytes_rest(std::span<const uint8_t>) {}
    constexpr bool tail(bool) { return false; }
    constexpr bool optional(bool) { return false; }
    constexpr void count(uint8_t, size_t) { size += 1; }
    constexpr void zeros(size_t n) { size += n; }
};

// A field list's parameter: the record, const when encoding or sizing.
template <class P, class R>
concept packet_record_of = std::same_as<std::remove_const_t<P>, R>;

// ---- records (members in wire order) and the field lists of the irregular ones ----------
struct PacketColor { uint8_t blue = 0, green = 0, red = 0; };  // wire order

struct PacketPositionData { static constexpr uint8_t ID = PACKET_ID_POSITION_DATA; float x = 0, y = 0, z = 0; };
struct PacketOrientationData { static constexpr uint8_t ID = PACKET_ID_ORIENTATION_DATA; float x = 0, y = 0, z = 0; };
// A player (the client, a server's bot) reports an orientation only once it has
// turned further than this from the last one reported: half a degree, radians.
inline constexpr float PACKET_ORIENTATION_MIN_ANGLE = 0.008726389f;

struct PacketWorldUpdateEntry {
    uint8_t player_id = 0;          // the entry's index in the 24-byte form
    float x = 0, y = 0, z = 0;      // position
    float ox = 0, oy = 0, oz = 0;   // orientation
};
constexpr void packet_fields(auto& io, packet_record_of<PacketWorldUpdateEntry> auto& e, bool with_id) {
    if (with_id)
        io.fields(e.player_id);
    io.fields(e.x, e.y, e.z, e.ox, e.oy, e.oz);
}
constexpr size_t packet_world_update_entry_size(bool with_id) {
    PacketSizer s;
    PacketWorldUpdateEntry e;
    packet_fields(s, e, with_id);
    return s.size;
}
inline constexpr size_t PACKET_SIZE_WORLD_UPDATE_ENTRY = packet_world_update_entry_size(false);    // players by index
inline constexpr size_t PACKET_SIZE_WORLD_UPDATE_ENTRY_ID = packet_world_update_entry_size(true);  // explicit id first

struct PacketWorldUpdate {
    static constexpr uint8_t ID = PACKET_ID_WORLD_UPDATE;
    // 7 KiB, decoded every frame: straight into the caller's record, which is
    // safe because its one failure (a length that fits neither form) is found
    // before anything is written.
    static constexpr bool DECODED_IN_PLACE = true;
    bool explicit_ids = false;      // 25-byte entries with the player id first
    size_t count = 0;               // entries in use
    std::array<PacketWorldUpdateEntry, PACKET_WORLD_UPDATE_MAX> entries{};
};
template <class IO>
constexpr void packet_fields(IO& io, packet_record_of<PacketWorldUpdate> auto& p) {
    if constexpr (IO::DECODING) {
        // The form is told by the length alone; a length that fits both (600,
        // 1200…) is the by-index form.
        const size_t length = io.remaining();
        if (length % PACKET_SIZE_WORLD_UPDATE_ENTRY == 0)
            p.explicit_ids = false;
        else if (length % PACKET_SIZE_WORLD_UPDATE_ENTRY_ID == 0)
            p.explicit_ids = true;
        else
            return io.fail();
        const size_t entry = p.explicit_ids ? PACKET_SIZE_WORLD_UPDATE_ENTRY_ID : PACKET_SIZE_WORLD_UPDATE_ENTRY;
        p.count = std::min(length / entry, PACKET_WORLD_UPDATE_MAX);
    }
    const size_t n = std::min(p.count, PACKET_WORLD_UPDATE_MAX);
    for (size_t i = 0; i < n; i++) {
        if constexpr (IO::DECODING)
            if (!p.explicit_ids)
                p.entries[i].player_id = static_cast<uint8_t>(i);
        packet_fields(io, p.entries[i], p.explicit_ids);
    }
    if constexpr (!IO::DECODING) {
        // 24 × k explicit entries make a length that receivers read as the
        // by-index form, which would move the wrong players. Repeating the last
        // entry keeps the length off the multiples of 24 and changes nothing on
        // arrival.
        if (p.explicit_ids && n > 0 && (n * PACKET_SIZE_WORLD_UPDATE_ENTRY_ID) % PACKET_SIZE_WORLD_UPDATE_ENTRY == 0)
            packet_fields(io, p.entries[n - 1], true);
    }
}

struct PacketInputData { static constexpr uint8_t ID = PACKET_ID_INPUT_DATA; uint8_t player_id = 0; uint8_t keys = 0; };
struct PacketWeaponInput { static constexpr uint8_t ID = PACKET_ID_WEAPON_INPUT; uint8_t player_id = 0, input = 0; };
struct PacketSetHP {
    static constexpr uint8_t ID = PACKET_ID_SET_HP;
    uint8_t hp = 0;
    uint8_t type = 0;               // 1 hit by a player, 0 other damage
    float source_x = 0, source_y = 0, source_z = 0;
};
struct PacketHit { static constexpr uint8_t ID = PACKET_ID_HIT; uint8_t target_id = 0; uint8_t hit_type = 0; };
struct PacketGrenade {
    static constexpr uint8_t ID = PACKET_ID_GRENADE;
    uint8_t player_id = 0;
    float fuse = 0;                 // seconds left
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
};
struct PacketSetTool { static constexpr uint8_t ID = PACKET_ID_SET_TOOL; uint8_t player_id = 0, tool = 0; };
struct PacketSetColor { static constexpr uint8_t ID = PACKET_ID_SET_COLOR; uint8_t player_id = 0; PacketColor color; };

struct PacketExistingPlayer {
    static constexpr uint8_t ID = PACKET_ID_EXISTING_PLAYER;
    uint8_t player_id = 0, team = 0, weapon = 0, tool = 0;
    uint32_t kills = 0;
    PacketColor color;
    char name[PACKET_NAME_MAX + 1] = {};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketExistingPlayer> auto& p) {
    io.fields(p.player_id, p.team, p.weapon, p.tool, p.kills, p.color);
    io.text_nul(p.name);
}

// Not used by this protocol's clients; payload ignored.
struct PacketShortPlayerData { static constexpr uint8_t ID = PACKET_ID_SHORT_PLAYER_DATA; };
struct PacketMoveObject {
    static constexpr uint8_t ID = PACKET_ID_MOVE_OBJECT;
    uint8_t object_id = 0, team = 0;
    float x = 0, y = 0, z = 0;
};

struct PacketCreatePlayer {
    static constexpr uint8_t ID = PACKET_ID_CREATE_PLAYER;
    uint8_t player_id = 0, weapon = 0, team = 0;
    float x = 0, y = 0, z = 0;
    char name[PACKET_NAME_MAX + 1] = {};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketCreatePlayer> auto& p) {
    io.fields(p.player_id, p.weapon, p.team, p.x, p.y, p.z);
    io.text_nul(p.name);
}

struct PacketBlockAction {
    static constexpr uint8_t ID = PACKET_ID_BLOCK_ACTION;
    uint8_t player_id = 0;
    uint8_t action = 0;             // 0 build, 1 remove, 2 spade column, 3 grenade cube
    int32_t x = 0, y = 0, z = 0;
};
struct PacketBlockLine {
    static constexpr uint8_t ID = PACKET_ID_BLOCK_LINE;
    uint8_t player_id = 0;
    int32_t x1 = 0, y1 = 0, z1 = 0;
    int32_t x2 = 0, y2 = 0, z2 = 0;
};

struct PacketIntelState {           // one team's intel in the capture-the-flag data
    uint8_t carrier = 0;            // first byte of the field; meaningful while carried
    float x = 0, y = 0, z = 0;      // meaningful while not carried
};
// The 12-byte field holds the carrier or the position, as the flags say:
// decoding keeps both readings, encoding writes the one the flags choose.
template <class IO>
constexpr void packet_fields(IO& io, packet_record_of<PacketIntelState> auto& p, bool carried) {
    if constexpr (IO::DECODING) {
        io.peek(p.carrier);
        io.fields(p.x, p.y, p.z);
    } else if (carried) {
        io.fields(p.carrier);
        io.zeros(3 * sizeof(float) - sizeof p.carrier);
    } else {
        io.fields(p.x, p.y, p.z);
    }
}

struct PacketCtfData {
    uint8_t score[2] = {};
    uint8_t capture_limit = 0;
    uint8_t intel_flags = 0;        // bit 0: team 0's intel carried, bit 1: team 1's
    PacketIntelState intel[2];
    float base[2][3] = {};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketCtfData> auto& p) {
    io.fields(p.score, p.capture_limit, p.intel_flags);
    for (int team = 0; team < 2; team++)
        packet_fields(io, p.intel[team], (p.intel_flags & (1u << team)) != 0);
    io.fields(p.base);
}

struct PacketTerritory { float x = 0, y = 0, z = 0; uint8_t team = 0; };
struct PacketTcData {
    uint8_t count = 0;              // clamped to PACKET_TERRITORY_MAX by the decoder
    std::array<PacketTerritory, PACKET_TERRITORY_MAX> territories{};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketTcData> auto& p) {
    // All 16 slots are on the wire whatever the count; a count above them
    // would send handlers past the table, so it is held to the slots.
    io.count(p.count, PACKET_TERRITORY_MAX);
    io.fields(p.territories);
}

struct PacketStateData {
    static constexpr uint8_t ID = PACKET_ID_STATE_DATA;
    uint8_t player_id = 0;
    PacketColor fog;
    PacketColor team_color[2];
    char team_name[2][PACKET_TEAM_NAME_LEN + 1] = {};
    uint8_t mode = 0;               // 0 CTF, 1 TC; others carry no mode data
    PacketCtfData ctf;              // filled for mode 0
    PacketTcData tc;                // filled for mode 1
};
constexpr void packet_fields(auto& io, packet_record_of<PacketStateData> auto& p) {
    io.fields(p.player_id, p.fog, p.team_color);
    io.text_fixed(p.team_name[0]);
    io.text_fixed(p.team_name[1]);
    io.fields(p.mode);
    if (io.optional(p.mode == PACKET_MODE_CTF))
        io.fields(p.ctf);
    else if (io.optional(p.mode == PACKET_MODE_TC))
        io.fields(p.tc);
}

struct PacketKillAction {
    static constexpr uint8_t ID = PACKET_ID_KILL_ACTION;
    uint8_t victim_id = 0, killer_id = 0;
    uint8_t kill_type = 0;          // 0 weapon, 1 headshot, 2 spade, 3 grenade, 4 fall, 5 team, 6 weapon change
    uint8_t respawn_time = 0;       // seconds
};

struct PacketChatMessage {
    static constexpr uint8_t ID = PACKET_ID_CHAT_MESSAGE;
    uint8_t player_id = 0;
    uint8_t type = 0;               // 0 all, 1 team, 2 system, 3 big, 4 info, 5 warning, 6 error
    char text[PACKET_CHAT_MAX + 1] = {};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketChatMessage> auto& p) {
    io.fields(p.player_id, p.type);
    io.text_nul(p.text);
}

struct PacketMapStart {
    static constexpr uint8_t ID = PACKET_ID_MAP_START;
    uint32_t size = 0;              // compressed map bytes
    bool has_crc = false;           // the long form with CRC and name
    uint32_t crc = 0;
    char name[PACKET_MAP_NAME_MAX + 1] = {};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketMapStart> auto& p) {
    io.fields(p.size);
    // Anything past the size is the long form, which needs its CRC whole.
    if (io.tail(p.has_crc)) {
        io.fields(p.crc);
        io.text_nul(p.name);
    }
}

// The payload as bytes: a view into the decoded payload, sent as it is.
struct PacketMapChunk { static constexpr uint8_t ID = PACKET_ID_MAP_CHUNK; std::span<const uint8_t> data; };
constexpr void packet_fields(auto& io, packet_record_of<PacketMapChunk> auto& p) { io.bytes_rest(p.data); }
// A map download's stream as chunks of `piece` bytes (the last one shorter),
// handed to `each` in order: the download is their bytes one after the other,
// wherever they are cut.
template <class F>
void packet_map_chunks(std::span<const uint8_t> stream, size_t piece, F&& each) {
    for (size_t at = 0; at < stream.size(); at += piece)
        each(PacketMapChunk{stream.subspan(at, std::min(piece, stream.size() - at))});
}

struct PacketPlayerLeft { static constexpr uint8_t ID = PACKET_ID_PLAYER_LEFT; uint8_t player_id = 0; };
struct PacketTerritoryCapture {
    static constexpr uint8_t ID = PACKET_ID_TERRITORY_CAPTURE;
    uint8_t territory_id = 0, winning = 0, team = 0;
};
struct PacketProgressBar {
    static constexpr uint8_t ID = PACKET_ID_PROGRESS_BAR;
    uint8_t territory_id = 0, team = 0;
    int8_t rate = 0;
    float progress = 0;
};
struct PacketIntelCapture {
    static constexpr uint8_t ID = PACKET_ID_INTEL_CAPTURE;
    uint8_t player_id = 0, winning = 0;
};
struct PacketIntelPickup { static constexpr uint8_t ID = PACKET_ID_INTEL_PICKUP; uint8_t player_id = 0; };
struct PacketIntelDrop {
    static constexpr uint8_t ID = PACKET_ID_INTEL_DROP;
    uint8_t player_id = 0;
    float x = 0, y = 0, z = 0;
};
struct PacketRestock { static constexpr uint8_t ID = PACKET_ID_RESTOCK; };  // payload not read
struct PacketFogColor { static constexpr uint8_t ID = PACKET_ID_FOG_COLOR; uint8_t unused = 0; PacketColor color; };
struct PacketWeaponReload {
    static constexpr uint8_t ID = PACKET_ID_WEAPON_RELOAD;
    uint8_t player_id = 0, clip = 0, reserve = 0;
};
struct PacketChangeTeam { static constexpr uint8_t ID = PACKET_ID_CHANGE_TEAM; uint8_t player_id = 0, team = 0; };
struct PacketChangeWeapon { static constexpr uint8_t ID = PACKET_ID_CHANGE_WEAPON; uint8_t player_id = 0, weapon = 0; };
struct PacketMapCached { static constexpr uint8_t ID = PACKET_ID_MAP_CACHED; uint8_t cached = 0; };

// The challenge is a view into the payload; the return echoes it as received.
struct PacketHandshakeInit {
    static constexpr uint8_t ID = PACKET_ID_HANDSHAKE_INIT;
    std::span<const uint8_t> challenge;
};
struct PacketHandshakeReturn {
    static constexpr uint8_t ID = PACKET_ID_HANDSHAKE_RETURN;
    std::span<const uint8_t> challenge;
};
constexpr void packet_fields(auto& io, packet_record_of<PacketHandshakeInit> auto& p) { io.bytes_rest(p.challenge); }
constexpr void packet_fields(auto& io, packet_record_of<PacketHandshakeReturn> auto& p) { io.bytes_rest(p.challenge); }

struct PacketVersionGet { static constexpr uint8_t ID = PACKET_ID_VERSION_GET; };  // payload not read
struct PacketVersionSend {
    static constexpr uint8_t ID = PACKET_ID_VERSION_SEND;
    uint8_t client = 0, major = 0, minor = 0, revision = 0;
    char text[PACKET_VERSION_TEXT_MAX + 1] = {};   // not terminated on the wire
};
constexpr void packet_fields(auto& io, packet_record_of<PacketVersionSend> auto& p) {
    io.fields(p.client, p.major, p.minor, p.revision);
    io.text_bare(p.text);
}

struct PacketExtEntry { uint8_t id = 0, version = 0; };
struct PacketExtInfo {
    static constexpr uint8_t ID = PACKET_ID_EXT_INFO;
    uint8_t count = 0;
    std::array<PacketExtEntry, PACKET_EXT_MAX> entries{};
};
constexpr void packet_fields(auto& io, packet_record_of<PacketExtInfo> auto& p) {
    io.count(p.count, PACKET_EXT_MAX);
    for (size_t i = 0; i < p.count; i++)
        io.fields(p.entries[i]);
}

struct PacketPlayerProperties {
    static constexpr uint8_t ID = PACKET_ID_PLAYER_PROPERTIES;
    uint8_t subpacket = 0;          // 0 is the only known sub-packet
    uint8_t player_id = 0, hp = 0, blocks = 0, grenades = 0, clip = 0, reserve = 0;
    uint32_t score = 0;
};

// ---- every record with an id, the codec and the sizes ------------------------------------
template <class... T>
struct PacketList {};
using PacketRecords =
    PacketList<PacketPositionData, PacketOrientationData, PacketWorldUpdate, PacketInputData, PacketWeaponInput,
               PacketSetHP, PacketHit, PacketGrenade, PacketSetTool, PacketSetColor, PacketExistingPlayer,
               PacketShortPlayerData, PacketMoveObject, PacketCreatePlayer, PacketBlockAction, PacketBlockLine,
               PacketStateData, PacketKillAction, PacketChatMessage, PacketMapStart, PacketMapChunk, PacketPlayerLeft,
               PacketTerritoryCapture, PacketProgressBar, PacketIntelCapture, PacketIntelPickup, PacketIntelDrop,
               PacketRestock, PacketFogColor, PacketWeaponReload, PacketChangeTeam, PacketChangeWeapon,
               PacketMapCached, PacketHandshakeInit, PacketHandshakeReturn, PacketVersionGet, PacketVersionSend,
               PacketExtInfo, PacketPlayerProperties>;

template <class T>
concept packet_record = requires { { T::ID } -> std::convertible_to<uint8_t>; };

// Decodes a payload without its id byte; false (record untouched) when it is
// shorter than the layout.
template <packet_record T>
bool packet_decode(std::span<const uint8_t> payload, T& out) {
    PacketDecoder io{reader_make(payload)};
    if constexpr (requires { requires T::DECODED_IN_PLACE; }) {
        packet_walk(io, out);
        return !io.r.overflow;
    } else {
        T local{};
        packet_walk(io, local);
        if (io.r.overflow)
            return false;
        out = local;
        return true;
    }
}

// out = id byte + payload.
template <packet_record T>
void packet_encode(const T& rec, std::vector<uint8_t>& out) {
    out.clear();
    out.push_back(T::ID);
    PacketEncoder io{out};
    packet_walk(io, rec);
}

template <packet_record T>
inline constexpr size_t PACKET_MIN_PAYLOAD = [] {
    PacketSizer s;
    T rec{};
    packet_walk(s, rec);
    return s.size;
}();
inline constexpr size_t PACKET_SIZE_STATE_DATA_BASE = PACKET_MIN_PAYLOAD<PacketStateData>;  // before the mode data

// A dispatcher's length check: the shortest payload of each listed record at
// its id, 0 for every other id.
template <packet_record... T>
constexpr std::array<uint16_t, 256> packet_min_payloads(PacketList<T...>) {
    std::array<uint16_t, 256> m{};
    ((m[T::ID] = static_cast<uint16_t>(PACKET_MIN_PAYLOAD<T>)), ...);
    return m;
}
