// Packet codec: records <-> wire bytes. See packets.h for the conventions.
#include "protocol/packets.h"

#include <algorithm>
#include <bit>
#include <cstring>

// ---- reader ----------------------------------------------------------------------

PacketReader reader_make(std::span<const uint8_t> data) {
    PacketReader r;
    r.data = data;
    return r;
}

size_t reader_remaining(const PacketReader& r) {
    return r.pos <= r.data.size() ? r.data.size() - r.pos : 0;
}

namespace {
// True (and the cursor advanced) when n more bytes are there; otherwise the
// overflow flag sticks and the cursor stays put.
bool take(PacketReader& r, size_t n) {
    if (r.overflow || reader_remaining(r) < n) {
        r.overflow = true;
        return false;
    }
    r.pos += n;
    return true;
}
}  // namespace

uint8_t reader_u8(PacketReader& r) {
    if (!take(r, 1))
        return 0;
    return r.data[r.pos - 1];
}

uint16_t reader_u16(PacketReader& r) {
    if (!take(r, 2))
        return 0;
    const uint8_t* b = r.data.data() + r.pos - 2;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t reader_u32(PacketReader& r) {
    if (!take(r, 4))
        return 0;
    const uint8_t* b = r.data.data() + r.pos - 4;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int32_t reader_i32(PacketReader& r) {
    return static_cast<int32_t>(reader_u32(r));
}

float reader_f32(PacketReader& r) {
    return std::bit_cast<float>(reader_u32(r));
}

void reader_text(PacketReader& r, char* dst, size_t cap, size_t field_len) {
    if (cap == 0)
        return;
    dst[0] = '\0';
    size_t avail = reader_remaining(r);
    if (r.overflow)
        avail = 0;
    size_t len = field_len;
    if (field_len == SIZE_MAX) {
        len = avail;
    } else if (!take(r, field_len)) {
        return;
    } else {
        r.pos -= field_len;  // rewound below after the copy
    }
    const uint8_t* src = r.data.data() + r.pos;
    size_t n = 0;
    while (n < len && n + 1 < cap && src[n] != 0) {
        dst[n] = static_cast<char>(src[n]);
        n++;
    }
    dst[n] = '\0';
    r.pos += len;
}

std::span<const uint8_t> reader_rest(PacketReader& r) {
    if (r.overflow)
        return {};
    std::span<const uint8_t> rest = r.data.subspan(r.pos);
    r.pos = r.data.size();
    return rest;
}

// ---- writer ----------------------------------------------------------------------

void writer_u8(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(v);
}

void writer_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void writer_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void writer_i32(std::vector<uint8_t>& out, int32_t v) {
    writer_u32(out, static_cast<uint32_t>(v));
}

void writer_f32(std::vector<uint8_t>& out, float v) {
    writer_u32(out, std::bit_cast<uint32_t>(v));
}

void writer_text_fixed(std::vector<uint8_t>& out, const char* text, size_t field_len) {
    size_t n = text ? strnlen(text, field_len) : 0;
    for (size_t i = 0; i < field_len; i++)
        out.push_back(i < n ? static_cast<uint8_t>(text[i]) : 0);
}

void writer_text_nul(std::vector<uint8_t>& out, const char* text, size_t max_len) {
    size_t n = text ? strnlen(text, max_len) : 0;
    for (size_t i = 0; i < n; i++)
        out.push_back(static_cast<uint8_t>(text[i]));
    out.push_back(0);
}

void writer_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// ---- helpers ---------------------------------------------------------------------

namespace {

// Copies the local record out only when the reader never ran past the end.
template <typename T>
bool commit(const PacketReader& r, const T& local, T& out) {
    if (r.overflow)
        return false;
    out = local;
    return true;
}

void start(std::vector<uint8_t>& out, uint8_t id) {
    out.clear();
    out.push_back(id);
}

PacketColor read_color(PacketReader& r) {
    PacketColor c;
    c.blue = reader_u8(r);
    c.green = reader_u8(r);
    c.red = reader_u8(r);
    return c;
}

void write_color(std::vector<uint8_t>& out, const PacketColor& c) {
    writer_u8(out, c.blue);
    writer_u8(out, c.green);
    writer_u8(out, c.red);
}

void read_vec3(PacketReader& r, float& x, float& y, float& z) {
    x = reader_f32(r);
    y = reader_f32(r);
    z = reader_f32(r);
}

void write_vec3(std::vector<uint8_t>& out, float x, float y, float z) {
    writer_f32(out, x);
    writer_f32(out, y);
    writer_f32(out, z);
}

// Decoders and encoders of the records made of two bytes.
template <typename T>
bool decode_two(std::span<const uint8_t> p, T& out, uint8_t T::*a, uint8_t T::*b) {
    PacketReader r = reader_make(p);
    T local{};
    local.*a = reader_u8(r);
    local.*b = reader_u8(r);
    return commit(r, local, out);
}

template <typename T>
void encode_two(const T& p, std::vector<uint8_t>& out, uint8_t id, uint8_t T::*a, uint8_t T::*b) {
    start(out, id);
    writer_u8(out, p.*a);
    writer_u8(out, p.*b);
}

}  // namespace

// ---- position, orientation ---------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketPositionData& out) {
    PacketReader r = reader_make(p);
    PacketPositionData local;
    read_vec3(r, local.x, local.y, local.z);
    return commit(r, local, out);
}

void packet_encode(const PacketPositionData& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_POSITION_DATA);
    write_vec3(out, p.x, p.y, p.z);
}

bool packet_decode(std::span<const uint8_t> p, PacketOrientationData& out) {
    PacketReader r = reader_make(p);
    PacketOrientationData local;
    read_vec3(r, local.x, local.y, local.z);
    return commit(r, local, out);
}

void packet_encode(const PacketOrientationData& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_ORIENTATION_DATA);
    write_vec3(out, p.x, p.y, p.z);
}

// ---- world update ------------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketWorldUpdate& out) {
    // The form is told by the length alone; a length that fits both (600, 1200…)
    // is the by-index form.
    bool explicit_ids;
    size_t entry;
    if (p.size() % PACKET_SIZE_WORLD_UPDATE_ENTRY == 0) {
        explicit_ids = false;
        entry = PACKET_SIZE_WORLD_UPDATE_ENTRY;
    } else if (p.size() % PACKET_SIZE_WORLD_UPDATE_ENTRY_ID == 0) {
        explicit_ids = true;
        entry = PACKET_SIZE_WORLD_UPDATE_ENTRY_ID;
    } else {
        return false;
    }
    size_t n = std::min(p.size() / entry, PACKET_WORLD_UPDATE_MAX);
    PacketReader r = reader_make(p);
    // Decoded straight into `out`: the length check above already guarantees that
    // every entry read below is whole, so nothing half-read can be committed.
    out.explicit_ids = explicit_ids;
    out.count = n;
    for (size_t i = 0; i < n; i++) {
        PacketWorldUpdateEntry& e = out.entries[i];
        e.player_id = explicit_ids ? reader_u8(r) : static_cast<uint8_t>(i);
        read_vec3(r, e.x, e.y, e.z);
        read_vec3(r, e.ox, e.oy, e.oz);
    }
    return !r.overflow;
}

void packet_encode(const PacketWorldUpdate& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_WORLD_UPDATE);
    size_t n = std::min(p.count, PACKET_WORLD_UPDATE_MAX);
    for (size_t i = 0; i < n; i++) {
        const PacketWorldUpdateEntry& e = p.entries[i];
        if (p.explicit_ids)
            writer_u8(out, e.player_id);
        write_vec3(out, e.x, e.y, e.z);
        write_vec3(out, e.ox, e.oy, e.oz);
    }
    // 24 × k explicit entries make a length that receivers read as the by-index
    // form, which would move the wrong players. Repeating the last entry keeps the
    // length off the multiples of 24 and changes nothing on arrival.
    if (p.explicit_ids && n > 0 && (n * PACKET_SIZE_WORLD_UPDATE_ENTRY_ID) % PACKET_SIZE_WORLD_UPDATE_ENTRY == 0) {
        size_t last = out.size() - PACKET_SIZE_WORLD_UPDATE_ENTRY_ID;
        for (size_t i = 0; i < PACKET_SIZE_WORLD_UPDATE_ENTRY_ID; i++)
            out.push_back(out[last + i]);
    }
}

// ---- small player packets --------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketInputData& out) {
    return decode_two(p, out, &PacketInputData::player_id, &PacketInputData::keys);
}
void packet_encode(const PacketInputData& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_INPUT_DATA, &PacketInputData::player_id, &PacketInputData::keys);
}

bool packet_decode(std::span<const uint8_t> p, PacketWeaponInput& out) {
    return decode_two(p, out, &PacketWeaponInput::player_id, &PacketWeaponInput::input);
}
void packet_encode(const PacketWeaponInput& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_WEAPON_INPUT, &PacketWeaponInput::player_id, &PacketWeaponInput::input);
}

bool packet_decode(std::span<const uint8_t> p, PacketSetHP& out) {
    PacketReader r = reader_make(p);
    PacketSetHP local;
    local.hp = reader_u8(r);
    local.type = reader_u8(r);
    read_vec3(r, local.source_x, local.source_y, local.source_z);
    return commit(r, local, out);
}
void packet_encode(const PacketSetHP& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_SET_HP);
    writer_u8(out, p.hp);
    writer_u8(out, p.type);
    write_vec3(out, p.source_x, p.source_y, p.source_z);
}

bool packet_decode(std::span<const uint8_t> p, PacketHit& out) {
    return decode_two(p, out, &PacketHit::target_id, &PacketHit::hit_type);
}
void packet_encode(const PacketHit& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_HIT, &PacketHit::target_id, &PacketHit::hit_type);
}

bool packet_decode(std::span<const uint8_t> p, PacketGrenade& out) {
    PacketReader r = reader_make(p);
    PacketGrenade local;
    local.player_id = reader_u8(r);
    local.fuse = reader_f32(r);
    read_vec3(r, local.x, local.y, local.z);
    read_vec3(r, local.vx, local.vy, local.vz);
    return commit(r, local, out);
}
void packet_encode(const PacketGrenade& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_GRENADE);
    writer_u8(out, p.player_id);
    writer_f32(out, p.fuse);
    write_vec3(out, p.x, p.y, p.z);
    write_vec3(out, p.vx, p.vy, p.vz);
}

bool packet_decode(std::span<const uint8_t> p, PacketSetTool& out) {
    return decode_two(p, out, &PacketSetTool::player_id, &PacketSetTool::tool);
}
void packet_encode(const PacketSetTool& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_SET_TOOL, &PacketSetTool::player_id, &PacketSetTool::tool);
}

bool packet_decode(std::span<const uint8_t> p, PacketSetColor& out) {
    PacketReader r = reader_make(p);
    PacketSetColor local;
    local.player_id = reader_u8(r);
    local.color = read_color(r);
    return commit(r, local, out);
}
void packet_encode(const PacketSetColor& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_SET_COLOR);
    writer_u8(out, p.player_id);
    write_color(out, p.color);
}

bool packet_decode(std::span<const uint8_t> p, PacketExistingPlayer& out) {
    PacketReader r = reader_make(p);
    PacketExistingPlayer local;
    local.player_id = reader_u8(r);
    local.team = reader_u8(r);
    local.weapon = reader_u8(r);
    local.tool = reader_u8(r);
    local.kills = reader_u32(r);
    local.color = read_color(r);
    reader_text(r, local.name, sizeof local.name, SIZE_MAX);
    return commit(r, local, out);
}
void packet_encode(const PacketExistingPlayer& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_EXISTING_PLAYER);
    writer_u8(out, p.player_id);
    writer_u8(out, p.team);
    writer_u8(out, p.weapon);
    writer_u8(out, p.tool);
    writer_u32(out, p.kills);
    write_color(out, p.color);
    writer_text_nul(out, p.name, PACKET_NAME_MAX);
}

bool packet_decode(std::span<const uint8_t>, PacketShortPlayerData&) {
    return true;
}
void packet_encode(const PacketShortPlayerData&, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_SHORT_PLAYER_DATA);
}

bool packet_decode(std::span<const uint8_t> p, PacketMoveObject& out) {
    PacketReader r = reader_make(p);
    PacketMoveObject local;
    local.object_id = reader_u8(r);
    local.team = reader_u8(r);
    read_vec3(r, local.x, local.y, local.z);
    return commit(r, local, out);
}
void packet_encode(const PacketMoveObject& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_MOVE_OBJECT);
    writer_u8(out, p.object_id);
    writer_u8(out, p.team);
    write_vec3(out, p.x, p.y, p.z);
}

bool packet_decode(std::span<const uint8_t> p, PacketCreatePlayer& out) {
    PacketReader r = reader_make(p);
    PacketCreatePlayer local;
    local.player_id = reader_u8(r);
    local.weapon = reader_u8(r);
    local.team = reader_u8(r);
    read_vec3(r, local.x, local.y, local.z);
    reader_text(r, local.name, sizeof local.name, SIZE_MAX);
    return commit(r, local, out);
}
void packet_encode(const PacketCreatePlayer& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_CREATE_PLAYER);
    writer_u8(out, p.player_id);
    writer_u8(out, p.weapon);
    writer_u8(out, p.team);
    write_vec3(out, p.x, p.y, p.z);
    writer_text_nul(out, p.name, PACKET_NAME_MAX);
}

bool packet_decode(std::span<const uint8_t> p, PacketBlockAction& out) {
    PacketReader r = reader_make(p);
    PacketBlockAction local;
    local.player_id = reader_u8(r);
    local.action = reader_u8(r);
    local.x = reader_i32(r);
    local.y = reader_i32(r);
    local.z = reader_i32(r);
    return commit(r, local, out);
}
void packet_encode(const PacketBlockAction& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_BLOCK_ACTION);
    writer_u8(out, p.player_id);
    writer_u8(out, p.action);
    writer_i32(out, p.x);
    writer_i32(out, p.y);
    writer_i32(out, p.z);
}

bool packet_decode(std::span<const uint8_t> p, PacketBlockLine& out) {
    PacketReader r = reader_make(p);
    PacketBlockLine local;
    local.player_id = reader_u8(r);
    local.x1 = reader_i32(r);
    local.y1 = reader_i32(r);
    local.z1 = reader_i32(r);
    local.x2 = reader_i32(r);
    local.y2 = reader_i32(r);
    local.z2 = reader_i32(r);
    return commit(r, local, out);
}
void packet_encode(const PacketBlockLine& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_BLOCK_LINE);
    writer_u8(out, p.player_id);
    writer_i32(out, p.x1);
    writer_i32(out, p.y1);
    writer_i32(out, p.z1);
    writer_i32(out, p.x2);
    writer_i32(out, p.y2);
    writer_i32(out, p.z2);
}

// ---- state data ---------------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketStateData& out) {
    PacketReader r = reader_make(p);
    PacketStateData local;
    local.player_id = reader_u8(r);
    local.fog = read_color(r);
    local.team_color[0] = read_color(r);
    local.team_color[1] = read_color(r);
    reader_text(r, local.team_name[0], sizeof local.team_name[0], PACKET_TEAM_NAME_LEN);
    reader_text(r, local.team_name[1], sizeof local.team_name[1], PACKET_TEAM_NAME_LEN);
    local.mode = reader_u8(r);
    if (local.mode == PACKET_MODE_CTF) {
        PacketCtfData& c = local.ctf;
        c.score[0] = reader_u8(r);
        c.score[1] = reader_u8(r);
        c.capture_limit = reader_u8(r);
        c.intel_flags = reader_u8(r);
        for (PacketIntelState& intel : c.intel) {
            // Both readings of the 12-byte field are kept; the flags say which holds.
            size_t at = r.pos;
            intel.carrier = reader_u8(r);
            if (!r.overflow)
                r.pos = at;
            read_vec3(r, intel.x, intel.y, intel.z);
        }
        for (float* base : c.base)
            read_vec3(r, base[0], base[1], base[2]);
    } else if (local.mode == PACKET_MODE_TC) {
        PacketTcData& t = local.tc;
        // All 16 slots are on the wire whatever the count; a count above them
        // would send handlers past the table, so it is held to the slots.
        t.count = std::min<uint8_t>(reader_u8(r), PACKET_TERRITORY_MAX);
        for (PacketTerritory& terr : t.territories) {
            read_vec3(r, terr.x, terr.y, terr.z);
            terr.team = reader_u8(r);
        }
    }
    return commit(r, local, out);
}

void packet_encode(const PacketStateData& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_STATE_DATA);
    writer_u8(out, p.player_id);
    write_color(out, p.fog);
    write_color(out, p.team_color[0]);
    write_color(out, p.team_color[1]);
    writer_text_fixed(out, p.team_name[0], PACKET_TEAM_NAME_LEN);
    writer_text_fixed(out, p.team_name[1], PACKET_TEAM_NAME_LEN);
    writer_u8(out, p.mode);
    if (p.mode == PACKET_MODE_CTF) {
        const PacketCtfData& c = p.ctf;
        writer_u8(out, c.score[0]);
        writer_u8(out, c.score[1]);
        writer_u8(out, c.capture_limit);
        writer_u8(out, c.intel_flags);
        for (int team = 0; team < 2; team++) {
            const PacketIntelState& intel = c.intel[team];
            if (c.intel_flags & (1u << team)) {
                writer_u8(out, intel.carrier);
                for (int i = 0; i < 11; i++)
                    writer_u8(out, 0);
            } else {
                write_vec3(out, intel.x, intel.y, intel.z);
            }
        }
        for (const float* base : c.base)
            write_vec3(out, base[0], base[1], base[2]);
    } else if (p.mode == PACKET_MODE_TC) {
        writer_u8(out, std::min<uint8_t>(p.tc.count, PACKET_TERRITORY_MAX));
        for (const PacketTerritory& terr : p.tc.territories) {
            write_vec3(out, terr.x, terr.y, terr.z);
            writer_u8(out, terr.team);
        }
    }
}

// ---- kill, chat -----------------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketKillAction& out) {
    PacketReader r = reader_make(p);
    PacketKillAction local;
    local.victim_id = reader_u8(r);
    local.killer_id = reader_u8(r);
    local.kill_type = reader_u8(r);
    local.respawn_time = reader_u8(r);
    return commit(r, local, out);
}
void packet_encode(const PacketKillAction& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_KILL_ACTION);
    writer_u8(out, p.victim_id);
    writer_u8(out, p.killer_id);
    writer_u8(out, p.kill_type);
    writer_u8(out, p.respawn_time);
}

bool packet_decode(std::span<const uint8_t> p, PacketChatMessage& out) {
    PacketReader r = reader_make(p);
    PacketChatMessage local;
    local.player_id = reader_u8(r);
    local.type = reader_u8(r);
    reader_text(r, local.text, sizeof local.text, SIZE_MAX);
    return commit(r, local, out);
}
void packet_encode(const PacketChatMessage& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_CHAT_MESSAGE);
    writer_u8(out, p.player_id);
    writer_u8(out, p.type);
    writer_text_nul(out, p.text, PACKET_CHAT_MAX);
}

// ---- map transfer -------------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketMapStart& out) {
    PacketReader r = reader_make(p);
    PacketMapStart local;
    local.size = reader_u32(r);
    if (reader_remaining(r) > 0) {
        // Anything past the size is the long form, which needs its CRC whole.
        local.has_crc = true;
        local.crc = reader_u32(r);
        reader_text(r, local.name, sizeof local.name, SIZE_MAX);
    }
    return commit(r, local, out);
}
void packet_encode(const PacketMapStart& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_MAP_START);
    writer_u32(out, p.size);
    if (p.has_crc) {
        writer_u32(out, p.crc);
        writer_text_nul(out, p.name, PACKET_MAP_NAME_MAX);
    }
}

bool packet_decode(std::span<const uint8_t> p, PacketMapChunk& out) {
    out.data = p;
    return true;
}
void packet_encode(const PacketMapChunk& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_MAP_CHUNK);
    writer_bytes(out, p.data);
}

bool packet_decode(std::span<const uint8_t> p, PacketPlayerLeft& out) {
    PacketReader r = reader_make(p);
    PacketPlayerLeft local;
    local.player_id = reader_u8(r);
    return commit(r, local, out);
}
void packet_encode(const PacketPlayerLeft& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_PLAYER_LEFT);
    writer_u8(out, p.player_id);
}

// ---- game modes ---------------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketTerritoryCapture& out) {
    PacketReader r = reader_make(p);
    PacketTerritoryCapture local;
    local.territory_id = reader_u8(r);
    local.winning = reader_u8(r);
    local.team = reader_u8(r);
    return commit(r, local, out);
}
void packet_encode(const PacketTerritoryCapture& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_TERRITORY_CAPTURE);
    writer_u8(out, p.territory_id);
    writer_u8(out, p.winning);
    writer_u8(out, p.team);
}

bool packet_decode(std::span<const uint8_t> p, PacketProgressBar& out) {
    PacketReader r = reader_make(p);
    PacketProgressBar local;
    local.territory_id = reader_u8(r);
    local.team = reader_u8(r);
    local.rate = static_cast<int8_t>(reader_u8(r));
    local.progress = reader_f32(r);
    return commit(r, local, out);
}
void packet_encode(const PacketProgressBar& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_PROGRESS_BAR);
    writer_u8(out, p.territory_id);
    writer_u8(out, p.team);
    writer_u8(out, static_cast<uint8_t>(p.rate));
    writer_f32(out, p.progress);
}

bool packet_decode(std::span<const uint8_t> p, PacketIntelCapture& out) {
    return decode_two(p, out, &PacketIntelCapture::player_id, &PacketIntelCapture::winning);
}
void packet_encode(const PacketIntelCapture& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_INTEL_CAPTURE, &PacketIntelCapture::player_id, &PacketIntelCapture::winning);
}

bool packet_decode(std::span<const uint8_t> p, PacketIntelPickup& out) {
    PacketReader r = reader_make(p);
    PacketIntelPickup local;
    local.player_id = reader_u8(r);
    return commit(r, local, out);
}
void packet_encode(const PacketIntelPickup& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_INTEL_PICKUP);
    writer_u8(out, p.player_id);
}

bool packet_decode(std::span<const uint8_t> p, PacketIntelDrop& out) {
    PacketReader r = reader_make(p);
    PacketIntelDrop local;
    local.player_id = reader_u8(r);
    read_vec3(r, local.x, local.y, local.z);
    return commit(r, local, out);
}
void packet_encode(const PacketIntelDrop& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_INTEL_DROP);
    writer_u8(out, p.player_id);
    write_vec3(out, p.x, p.y, p.z);
}

bool packet_decode(std::span<const uint8_t>, PacketRestock&) {
    return true;
}
void packet_encode(const PacketRestock&, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_RESTOCK);
}

bool packet_decode(std::span<const uint8_t> p, PacketFogColor& out) {
    PacketReader r = reader_make(p);
    PacketFogColor local;
    local.unused = reader_u8(r);
    local.color = read_color(r);
    return commit(r, local, out);
}
void packet_encode(const PacketFogColor& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_FOG_COLOR);
    writer_u8(out, p.unused);
    write_color(out, p.color);
}

bool packet_decode(std::span<const uint8_t> p, PacketWeaponReload& out) {
    PacketReader r = reader_make(p);
    PacketWeaponReload local;
    local.player_id = reader_u8(r);
    local.clip = reader_u8(r);
    local.reserve = reader_u8(r);
    return commit(r, local, out);
}
void packet_encode(const PacketWeaponReload& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_WEAPON_RELOAD);
    writer_u8(out, p.player_id);
    writer_u8(out, p.clip);
    writer_u8(out, p.reserve);
}

bool packet_decode(std::span<const uint8_t> p, PacketChangeTeam& out) {
    return decode_two(p, out, &PacketChangeTeam::player_id, &PacketChangeTeam::team);
}
void packet_encode(const PacketChangeTeam& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_CHANGE_TEAM, &PacketChangeTeam::player_id, &PacketChangeTeam::team);
}

bool packet_decode(std::span<const uint8_t> p, PacketChangeWeapon& out) {
    return decode_two(p, out, &PacketChangeWeapon::player_id, &PacketChangeWeapon::weapon);
}
void packet_encode(const PacketChangeWeapon& p, std::vector<uint8_t>& out) {
    encode_two(p, out, PACKET_ID_CHANGE_WEAPON, &PacketChangeWeapon::player_id, &PacketChangeWeapon::weapon);
}

// ---- set-up ---------------------------------------------------------------------------

bool packet_decode(std::span<const uint8_t> p, PacketMapCached& out) {
    PacketReader r = reader_make(p);
    PacketMapCached local;
    local.cached = reader_u8(r);
    return commit(r, local, out);
}
void packet_encode(const PacketMapCached& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_MAP_CACHED);
    writer_u8(out, p.cached);
}

bool packet_decode(std::span<const uint8_t> p, PacketHandshakeInit& out) {
    out.challenge = p;
    return true;
}
void packet_encode(const PacketHandshakeInit& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_HANDSHAKE_INIT);
    writer_bytes(out, p.challenge);
}

bool packet_decode(std::span<const uint8_t> p, PacketHandshakeReturn& out) {
    out.challenge = p;
    return true;
}
void packet_encode(const PacketHandshakeReturn& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_HANDSHAKE_RETURN);
    writer_bytes(out, p.challenge);
}

bool packet_decode(std::span<const uint8_t>, PacketVersionGet&) {
    return true;
}
void packet_encode(const PacketVersionGet&, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_VERSION_GET);
}

bool packet_decode(std::span<const uint8_t> p, PacketVersionSend& out) {
    PacketReader r = reader_make(p);
    PacketVersionSend local;
    local.client = reader_u8(r);
    local.major = reader_u8(r);
    local.minor = reader_u8(r);
    local.revision = reader_u8(r);
    reader_text(r, local.text, sizeof local.text, SIZE_MAX);
    return commit(r, local, out);
}
void packet_encode(const PacketVersionSend& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_VERSION_SEND);
    writer_u8(out, p.client);
    writer_u8(out, p.major);
    writer_u8(out, p.minor);
    writer_u8(out, p.revision);
    size_t n = strnlen(p.text, PACKET_VERSION_TEXT_MAX);
    writer_bytes(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.text), n));
}

bool packet_decode(std::span<const uint8_t> p, PacketExtInfo& out) {
    PacketReader r = reader_make(p);
    PacketExtInfo local;
    local.count = reader_u8(r);
    for (size_t i = 0; i < local.count; i++) {
        local.entries[i].id = reader_u8(r);
        local.entries[i].version = reader_u8(r);
    }
    return commit(r, local, out);
}
void packet_encode(const PacketExtInfo& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_EXT_INFO);
    writer_u8(out, p.count);
    for (size_t i = 0; i < p.count; i++) {
        writer_u8(out, p.entries[i].id);
        writer_u8(out, p.entries[i].version);
    }
}

bool packet_decode(std::span<const uint8_t> p, PacketPlayerProperties& out) {
    PacketReader r = reader_make(p);
    PacketPlayerProperties local;
    local.subpacket = reader_u8(r);
    local.player_id = reader_u8(r);
    local.hp = reader_u8(r);
    local.blocks = reader_u8(r);
    local.grenades = reader_u8(r);
    local.clip = reader_u8(r);
    local.reserve = reader_u8(r);
    local.score = reader_u32(r);
    return commit(r, local, out);
}
void packet_encode(const PacketPlayerProperties& p, std::vector<uint8_t>& out) {
    start(out, PACKET_ID_PLAYER_PROPERTIES);
    writer_u8(out, p.subpacket);
    writer_u8(out, p.player_id);
    writer_u8(out, p.hp);
    writer_u8(out, p.blocks);
    writer_u8(out, p.grenades);
    writer_u8(out, p.clip);
    writer_u8(out, p.reserve);
    writer_u32(out, p.score);
}
