// Packet codec of the game wire protocol, shared by the client and the local
// game server: one plain record per packet, its id, its payload size, and an
// encoder and a decoder for it. No game state lives here; handlers that change
// the world sit on top of this module.
//
// Threads: every function is pure (no globals) and may be called from any
// thread.
//
// Wire conventions: byte 0 of every packet is the id, the payload follows and
// payload offsets count from the first byte after the id. Integers and floats
// are little-endian, colours are the three bytes blue, green, red, positions
// are wire coordinates (z = 0 at the top of the map, 63 at the bottom).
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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// ---- payload sizes (the minimum a decoder accepts) -------------------------------
inline constexpr size_t PACKET_SIZE_POSITION_DATA = 12;
inline constexpr size_t PACKET_SIZE_ORIENTATION_DATA = 12;
inline constexpr size_t PACKET_SIZE_WORLD_UPDATE_ENTRY = 24;      // players by index
inline constexpr size_t PACKET_SIZE_WORLD_UPDATE_ENTRY_ID = 25;   // explicit player id first
inline constexpr size_t PACKET_SIZE_INPUT_DATA = 2;
inline constexpr size_t PACKET_SIZE_WEAPON_INPUT = 2;
inline constexpr size_t PACKET_SIZE_SET_HP = 14;
inline constexpr size_t PACKET_SIZE_HIT = 2;
inline constexpr size_t PACKET_SIZE_GRENADE = 29;
inline constexpr size_t PACKET_SIZE_SET_TOOL = 2;
inline constexpr size_t PACKET_SIZE_SET_COLOR = 4;
inline constexpr size_t PACKET_SIZE_EXISTING_PLAYER = 11;         // plus the name
inline constexpr size_t PACKET_SIZE_MOVE_OBJECT = 14;
inline constexpr size_t PACKET_SIZE_CREATE_PLAYER = 15;           // plus the name
inline constexpr size_t PACKET_SIZE_BLOCK_ACTION = 14;
inline constexpr size_t PACKET_SIZE_BLOCK_LINE = 25;
inline constexpr size_t PACKET_SIZE_STATE_DATA_BASE = 31;         // before the mode data
inline constexpr size_t PACKET_SIZE_STATE_DATA_CTF = 83;
inline constexpr size_t PACKET_SIZE_STATE_DATA_TC = 240;
inline constexpr size_t PACKET_SIZE_KILL_ACTION = 4;
inline constexpr size_t PACKET_SIZE_CHAT_MESSAGE = 2;             // plus the text
inline constexpr size_t PACKET_SIZE_MAP_START_SHORT = 4;
inline constexpr size_t PACKET_SIZE_MAP_START_LONG = 8;           // plus the name
inline constexpr size_t PACKET_SIZE_PLAYER_LEFT = 1;
inline constexpr size_t PACKET_SIZE_TERRITORY_CAPTURE = 3;
inline constexpr size_t PACKET_SIZE_PROGRESS_BAR = 7;
inline constexpr size_t PACKET_SIZE_INTEL_CAPTURE = 2;
inline constexpr size_t PACKET_SIZE_INTEL_PICKUP = 1;
inline constexpr size_t PACKET_SIZE_INTEL_DROP = 13;
inline constexpr size_t PACKET_SIZE_FOG_COLOR = 4;
inline constexpr size_t PACKET_SIZE_WEAPON_RELOAD = 3;
inline constexpr size_t PACKET_SIZE_CHANGE_TEAM = 2;
inline constexpr size_t PACKET_SIZE_CHANGE_WEAPON = 2;
inline constexpr size_t PACKET_SIZE_MAP_CACHED = 1;
inline constexpr size_t PACKET_SIZE_VERSION_SEND = 4;             // plus the build text
inline constexpr size_t PACKET_SIZE_EXT_INFO = 1;                 // plus 2 bytes per entry
inline constexpr size_t PACKET_SIZE_PLAYER_PROPERTIES = 11;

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
PacketReader reader_make(std::span<const uint8_t> data);
uint8_t reader_u8(PacketReader& r);
uint16_t reader_u16(PacketReader& r);
uint32_t reader_u32(PacketReader& r);
int32_t reader_i32(PacketReader& r);
float reader_f32(PacketReader& r);                        // bit copy: NaNs pass through
// Copies a text field of `field_len` bytes (SIZE_MAX: the rest of the payload)
// into dst: up to the first NUL, at most cap - 1 characters, always terminated.
// A fixed field that runs past the end sets the overflow flag.
void reader_text(PacketReader& r, char* dst, size_t cap, size_t field_len);
std::span<const uint8_t> reader_rest(PacketReader& r);    // the unread bytes, consumed
size_t reader_remaining(const PacketReader& r);

void writer_u8(std::vector<uint8_t>& out, uint8_t v);
void writer_u16(std::vector<uint8_t>& out, uint16_t v);
void writer_u32(std::vector<uint8_t>& out, uint32_t v);
void writer_i32(std::vector<uint8_t>& out, int32_t v);
void writer_f32(std::vector<uint8_t>& out, float v);
void writer_text_fixed(std::vector<uint8_t>& out, const char* text, size_t field_len);  // NUL padded
void writer_text_nul(std::vector<uint8_t>& out, const char* text, size_t max_len);       // text, NUL
void writer_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

// ---- records -----------------------------------------------------------------------
struct PacketColor { uint8_t blue = 0, green = 0, red = 0; };  // wire order

struct PacketPositionData { float x = 0, y = 0, z = 0; };
struct PacketOrientationData { float x = 0, y = 0, z = 0; };

struct PacketWorldUpdateEntry {
    uint8_t player_id = 0;          // the entry's index in the 24-byte form
    float x = 0, y = 0, z = 0;      // position
    float ox = 0, oy = 0, oz = 0;   // orientation
};
struct PacketWorldUpdate {
    bool explicit_ids = false;      // 25-byte entries with the player id first
    size_t count = 0;               // entries in use
    std::array<PacketWorldUpdateEntry, PACKET_WORLD_UPDATE_MAX> entries{};
};

struct PacketInputData { uint8_t player_id = 0; uint8_t keys = 0; };
struct PacketWeaponInput { uint8_t player_id = 0; uint8_t input = 0; };
struct PacketSetHP {
    uint8_t hp = 0;
    uint8_t type = 0;               // 1 hit by a player, 0 other damage
    float source_x = 0, source_y = 0, source_z = 0;
};
struct PacketHit { uint8_t target_id = 0; uint8_t hit_type = 0; };
struct PacketGrenade {
    uint8_t player_id = 0;
    float fuse = 0;                 // seconds left
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
};
struct PacketSetTool { uint8_t player_id = 0; uint8_t tool = 0; };
struct PacketSetColor { uint8_t player_id = 0; PacketColor color; };
struct PacketExistingPlayer {
    uint8_t player_id = 0, team = 0, weapon = 0, tool = 0;
    uint32_t kills = 0;
    PacketColor color;
    char name[PACKET_NAME_MAX + 1] = {};
};
struct PacketShortPlayerData {};    // not used by this protocol's clients; payload ignored
struct PacketMoveObject {
    uint8_t object_id = 0, team = 0;
    float x = 0, y = 0, z = 0;
};
struct PacketCreatePlayer {
    uint8_t player_id = 0, weapon = 0, team = 0;
    float x = 0, y = 0, z = 0;
    char name[PACKET_NAME_MAX + 1] = {};
};
struct PacketBlockAction {
    uint8_t player_id = 0;
    uint8_t action = 0;             // 0 build, 1 remove, 2 spade column, 3 grenade cube
    int32_t x = 0, y = 0, z = 0;
};
struct PacketBlockLine {
    uint8_t player_id = 0;
    int32_t x1 = 0, y1 = 0, z1 = 0;
    int32_t x2 = 0, y2 = 0, z2 = 0;
};

struct PacketIntelState {           // one team's intel in the capture-the-flag data
    uint8_t carrier = 0;            // first byte of the field; meaningful while carried
    float x = 0, y = 0, z = 0;      // meaningful while not carried
};
struct PacketCtfData {
    uint8_t score[2] = {};
    uint8_t capture_limit = 0;
    uint8_t intel_flags = 0;        // bit 0: team 0's intel carried, bit 1: team 1's
    PacketIntelState intel[2];
    float base[2][3] = {};
};
struct PacketTerritory { float x = 0, y = 0, z = 0; uint8_t team = 0; };
struct PacketTcData {
    uint8_t count = 0;              // clamped to PACKET_TERRITORY_MAX by the decoder
    std::array<PacketTerritory, PACKET_TERRITORY_MAX> territories{};
};
struct PacketStateData {
    uint8_t player_id = 0;
    PacketColor fog;
    PacketColor team_color[2];
    char team_name[2][PACKET_TEAM_NAME_LEN + 1] = {};
    uint8_t mode = 0;               // 0 CTF, 1 TC; others carry no mode data
    PacketCtfData ctf;              // filled for mode 0
    PacketTcData tc;                // filled for mode 1
};
struct PacketKillAction {
    uint8_t victim_id = 0, killer_id = 0;
    uint8_t kill_type = 0;          // 0 weapon, 1 headshot, 2 spade, 3 grenade, 4 fall, 5 team, 6 weapon change
    uint8_t respawn_time = 0;       // seconds
};
struct PacketChatMessage {
    uint8_t player_id = 0;
    uint8_t type = 0;               // 0 all, 1 team, 2 system, 3 big, 4 info, 5 warning, 6 error
    char text[PACKET_CHAT_MAX + 1] = {};
};
struct PacketMapStart {
    uint32_t size = 0;              // compressed map bytes
    bool has_crc = false;           // the long form with CRC and name
    uint32_t crc = 0;
    char name[PACKET_MAP_NAME_MAX + 1] = {};
};
struct PacketMapChunk { std::span<const uint8_t> data; };   // a view into the decoded payload
struct PacketPlayerLeft { uint8_t player_id = 0; };
struct PacketTerritoryCapture { uint8_t territory_id = 0, winning = 0, team = 0; };
struct PacketProgressBar {
    uint8_t territory_id = 0, team = 0;
    int8_t rate = 0;
    float progress = 0;
};
struct PacketIntelCapture { uint8_t player_id = 0; uint8_t winning = 0; };
struct PacketIntelPickup { uint8_t player_id = 0; };
struct PacketIntelDrop { uint8_t player_id = 0; float x = 0, y = 0, z = 0; };
struct PacketRestock {};            // payload not read
struct PacketFogColor { uint8_t unused = 0; PacketColor color; };
struct PacketWeaponReload { uint8_t player_id = 0, clip = 0, reserve = 0; };
struct PacketChangeTeam { uint8_t player_id = 0, team = 0; };
struct PacketChangeWeapon { uint8_t player_id = 0, weapon = 0; };
struct PacketMapCached { uint8_t cached = 0; };
struct PacketHandshakeInit { std::span<const uint8_t> challenge; };    // a view into the payload
struct PacketHandshakeReturn { std::span<const uint8_t> challenge; };  // echoed as received
struct PacketVersionGet {};         // payload not read
struct PacketVersionSend {
    uint8_t client = 0, major = 0, minor = 0, revision = 0;
    char text[PACKET_VERSION_TEXT_MAX + 1] = {};   // not terminated on the wire
};
struct PacketExtEntry { uint8_t id = 0, version = 0; };
struct PacketExtInfo {
    uint8_t count = 0;
    std::array<PacketExtEntry, PACKET_EXT_MAX> entries{};
};
struct PacketPlayerProperties {
    uint8_t subpacket = 0;          // 0 is the only known sub-packet
    uint8_t player_id = 0, hp = 0, blocks = 0, grenades = 0, clip = 0, reserve = 0;
    uint32_t score = 0;
};

// ---- decoders (payload without the id byte; false when shorter than the layout) ---
bool packet_decode(std::span<const uint8_t> p, PacketPositionData& out);
bool packet_decode(std::span<const uint8_t> p, PacketOrientationData& out);
bool packet_decode(std::span<const uint8_t> p, PacketWorldUpdate& out);   // false unless n*24 or n*25
bool packet_decode(std::span<const uint8_t> p, PacketInputData& out);
bool packet_decode(std::span<const uint8_t> p, PacketWeaponInput& out);
bool packet_decode(std::span<const uint8_t> p, PacketSetHP& out);
bool packet_decode(std::span<const uint8_t> p, PacketHit& out);
bool packet_decode(std::span<const uint8_t> p, PacketGrenade& out);
bool packet_decode(std::span<const uint8_t> p, PacketSetTool& out);
bool packet_decode(std::span<const uint8_t> p, PacketSetColor& out);
bool packet_decode(std::span<const uint8_t> p, PacketExistingPlayer& out);
bool packet_decode(std::span<const uint8_t> p, PacketShortPlayerData& out);
bool packet_decode(std::span<const uint8_t> p, PacketMoveObject& out);
bool packet_decode(std::span<const uint8_t> p, PacketCreatePlayer& out);
bool packet_decode(std::span<const uint8_t> p, PacketBlockAction& out);
bool packet_decode(std::span<const uint8_t> p, PacketBlockLine& out);
bool packet_decode(std::span<const uint8_t> p, PacketStateData& out);     // length by mode
bool packet_decode(std::span<const uint8_t> p, PacketKillAction& out);
bool packet_decode(std::span<const uint8_t> p, PacketChatMessage& out);
bool packet_decode(std::span<const uint8_t> p, PacketMapStart& out);      // 4 bytes: short form
bool packet_decode(std::span<const uint8_t> p, PacketMapChunk& out);
bool packet_decode(std::span<const uint8_t> p, PacketPlayerLeft& out);
bool packet_decode(std::span<const uint8_t> p, PacketTerritoryCapture& out);
bool packet_decode(std::span<const uint8_t> p, PacketProgressBar& out);
bool packet_decode(std::span<const uint8_t> p, PacketIntelCapture& out);
bool packet_decode(std::span<const uint8_t> p, PacketIntelPickup& out);
bool packet_decode(std::span<const uint8_t> p, PacketIntelDrop& out);
bool packet_decode(std::span<const uint8_t> p, PacketRestock& out);
bool packet_decode(std::span<const uint8_t> p, PacketFogColor& out);
bool packet_decode(std::span<const uint8_t> p, PacketWeaponReload& out);
bool packet_decode(std::span<const uint8_t> p, PacketChangeTeam& out);
bool packet_decode(std::span<const uint8_t> p, PacketChangeWeapon& out);
bool packet_decode(std::span<const uint8_t> p, PacketMapCached& out);
bool packet_decode(std::span<const uint8_t> p, PacketHandshakeInit& out);
bool packet_decode(std::span<const uint8_t> p, PacketHandshakeReturn& out);
bool packet_decode(std::span<const uint8_t> p, PacketVersionGet& out);
bool packet_decode(std::span<const uint8_t> p, PacketVersionSend& out);
bool packet_decode(std::span<const uint8_t> p, PacketExtInfo& out);       // false below 1 + 2n
bool packet_decode(std::span<const uint8_t> p, PacketPlayerProperties& out);

// ---- encoders (out = id byte + payload) -------------------------------------------
void packet_encode(const PacketPositionData& p, std::vector<uint8_t>& out);
void packet_encode(const PacketOrientationData& p, std::vector<uint8_t>& out);
void packet_encode(const PacketWorldUpdate& p, std::vector<uint8_t>& out);  // see packets.cpp on 600-byte forms
void packet_encode(const PacketInputData& p, std::vector<uint8_t>& out);
void packet_encode(const PacketWeaponInput& p, std::vector<uint8_t>& out);
void packet_encode(const PacketSetHP& p, std::vector<uint8_t>& out);
void packet_encode(const PacketHit& p, std::vector<uint8_t>& out);
void packet_encode(const PacketGrenade& p, std::vector<uint8_t>& out);
void packet_encode(const PacketSetTool& p, std::vector<uint8_t>& out);
void packet_encode(const PacketSetColor& p, std::vector<uint8_t>& out);
void packet_encode(const PacketExistingPlayer& p, std::vector<uint8_t>& out);  // name NUL-terminated
void packet_encode(const PacketShortPlayerData& p, std::vector<uint8_t>& out);
void packet_encode(const PacketMoveObject& p, std::vector<uint8_t>& out);
void packet_encode(const PacketCreatePlayer& p, std::vector<uint8_t>& out);    // name NUL-terminated
void packet_encode(const PacketBlockAction& p, std::vector<uint8_t>& out);
void packet_encode(const PacketBlockLine& p, std::vector<uint8_t>& out);
void packet_encode(const PacketStateData& p, std::vector<uint8_t>& out);       // 83, 240 or 31 bytes by mode
void packet_encode(const PacketKillAction& p, std::vector<uint8_t>& out);
void packet_encode(const PacketChatMessage& p, std::vector<uint8_t>& out);     // text NUL-terminated
void packet_encode(const PacketMapStart& p, std::vector<uint8_t>& out);        // short form unless has_crc
void packet_encode(const PacketMapChunk& p, std::vector<uint8_t>& out);
void packet_encode(const PacketPlayerLeft& p, std::vector<uint8_t>& out);
void packet_encode(const PacketTerritoryCapture& p, std::vector<uint8_t>& out);
void packet_encode(const PacketProgressBar& p, std::vector<uint8_t>& out);
void packet_encode(const PacketIntelCapture& p, std::vector<uint8_t>& out);
void packet_encode(const PacketIntelPickup& p, std::vector<uint8_t>& out);
void packet_encode(const PacketIntelDrop& p, std::vector<uint8_t>& out);
void packet_encode(const PacketRestock& p, std::vector<uint8_t>& out);
void packet_encode(const PacketFogColor& p, std::vector<uint8_t>& out);
void packet_encode(const PacketWeaponReload& p, std::vector<uint8_t>& out);
void packet_encode(const PacketChangeTeam& p, std::vector<uint8_t>& out);
void packet_encode(const PacketChangeWeapon& p, std::vector<uint8_t>& out);
void packet_encode(const PacketMapCached& p, std::vector<uint8_t>& out);
void packet_encode(const PacketHandshakeInit& p, std::vector<uint8_t>& out);
void packet_encode(const PacketHandshakeReturn& p, std::vector<uint8_t>& out);
void packet_encode(const PacketVersionGet& p, std::vector<uint8_t>& out);
void packet_encode(const PacketVersionSend& p, std::vector<uint8_t>& out);     // text not terminated
void packet_encode(const PacketExtInfo& p, std::vector<uint8_t>& out);
void packet_encode(const PacketPlayerProperties& p, std::vector<uint8_t>& out);
