// Wire layouts of the packet codec: golden payloads decoded and re-encoded,
// short payloads rejected, padded payloads accepted, bounded text fields and
// the length-chosen forms of world update and map start.
#include "protocol/packets.h"

#include <gtest/gtest.h>

#include "payload_bytes.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Runs hand-laid payload bytes through packet_decode and packet_encode and compares the results in
// both directions. The table made by cases() is the main input: a row pairs payload bytes with a
// record built from named fields and a function that hides the record's type, so one loop can walk
// packets of different types. The table is built anew at each call, so tests cannot disturb one
// another, but some tests find the CTF and TC rows by counting back from the end. Encoded output
// begins with the id byte while decoders take the payload without it, so tests skip one byte when
// they compare output or feed it back.
std::span<const uint8_t> sp(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// Decodes a payload as T and re-encodes it; the decoded record comes back too.
using Reencode = std::function<bool(std::span<const uint8_t>, std::vector<uint8_t>&)>;
// T lives on only inside the returned function. That lets Case hold decoders for unrelated record
// types behind one signature, and lets a loop run them without naming the type.
template <typename T>
Reencode reencode() {
    return [](std::span<const uint8_t> p, std::vector<uint8_t>& out) {
        T rec{};
        // Returning before the encoder runs leaves out as the caller passed it. The short-payload
        // test relies on this when it looks for its 0xAB marker.
        if (!packet_decode(p, rec))
            return false;
        packet_encode(rec, out);
        return true;
    };
}

// Where T stands in the list of every record.
template <typename T, typename... R>
constexpr size_t record_index(PacketList<R...>) {
    // The fold below visits the types in list order and counts with i, so a match on the third
    // type stores 2. If T is not in the list, at stays SIZE_MAX, which the bounds assertion in
    // EveryRecordHasAGoldenPayload turns into a failure.
    size_t i = 0, at = SIZE_MAX;
    ((std::is_same_v<T, R> ? at = i : 0, i++), ...);
    return at;
}
// Expands in the same order as record_index counts, so element i is the id of the record whose
// place is i. Ids may repeat in the result.
template <typename... R>
std::vector<uint8_t> record_ids(PacketList<R...>) { return {R::ID...}; }

struct Case {
    const char* name;
    uint8_t id;
    std::vector<uint8_t> payload;  // as an encoder makes it
    // Lengths from here up to the full payload are not necessarily all valid: a map start of 5 to
    // 7 bytes is refused although its min is 4.
    size_t min;                    // shortest prefix of it the decoder accepts
    Reencode run;                  // decodes the payload, encodes the record again
    std::vector<uint8_t> encoded;  // the case's record, built field by field, as encoded
    // The id cannot serve as the key for coverage, because set_hp and hit share 5, and map_cached
    // and handshake_init share 31.
    size_t record;                 // its place in PacketRecords
};

std::vector<Case> cases() {
    std::vector<Case> c;
    // T is deduced from the record, so the decoder, the encoder and the list place always belong
    // to the same type, while id and min are given by hand and act as checks. The record is
    // encoded before add returns and is not kept, so callers may change it afterwards and pass it
    // again, as the state rows do.
    auto add = [&]<typename T>(const char* name, uint8_t id, Bytes b, size_t min, const T& rec) {
        std::vector<uint8_t> encoded;
        packet_encode(rec, encoded);
        c.push_back({name, id, b.v, min, reencode<T>(), encoded, record_index<T>(PacketRecords{})});
    };
    add("position", 0, Bytes().f32(1.5f).f32(-2.25f).f32(63.0f), 12,
        PacketPositionData{.x = 1.5f, .y = -2.25f, .z = 63.0f});
    add("orientation", 1, Bytes().f32(0.6f).f32(0.8f).f32(0.0f), 12,
        PacketOrientationData{.x = 0.6f, .y = 0.8f, .z = 0.0f});
    // This form has no id bytes, so the ids must equal the entry's place for the round trip to
    // hold. Two entries of six floats make 48 bytes. The min is 0 because an empty update is valid
    // too.
    PacketWorldUpdate by_index;
    by_index.count = 2;
    by_index.entries[0] = {.player_id = 0, .x = 1, .y = 2, .z = 3, .ox = 0.5f, .oy = 0.5f, .oz = 0};
    by_index.entries[1] = {.player_id = 1, .x = 4, .y = 5, .z = 6, .ox = 0, .oy = 1, .oz = 0};
    add("world_update_by_index", 2,
        Bytes().f32(1).f32(2).f32(3).f32(0.5f).f32(0.5f).f32(0).f32(4).f32(5).f32(6).f32(0).f32(1).f32(0), 0,
        by_index);
    // One id byte per entry makes 2 * 25 = 50 bytes. The ids 9 and 30 differ from the places 0 and
    // 1, so a decoder that numbered the entries itself would fail.
    PacketWorldUpdate with_ids = by_index;
    with_ids.explicit_ids = true;
    with_ids.entries[0].player_id = 9;
    with_ids.entries[1].player_id = 30;
    add("world_update_with_ids", 2,
        Bytes().u8(9).f32(1).f32(2).f32(3).f32(0.5f).f32(0.5f).f32(0).u8(30).f32(4).f32(5).f32(6).f32(0).f32(1).f32(0),
        0, with_ids);
    add("input", 3, Bytes().u8(7).u8(0x91), 2, PacketInputData{.player_id = 7, .keys = 0x91});
    add("weapon_input", 4, Bytes().u8(7).u8(3), 2, PacketWeaponInput{.player_id = 7, .input = 3});
    add("set_hp", 5, Bytes().u8(45).u8(1).f32(10).f32(20).f32(30), 14,
        PacketSetHP{.hp = 45, .type = 1, .source_x = 10, .source_y = 20, .source_z = 30});
    add("hit", 5, Bytes().u8(9).u8(2), 2, PacketHit{.target_id = 9, .hit_type = 2});
    add("grenade", 6, Bytes().u8(3).f32(2.5f).f32(1).f32(2).f32(3).f32(-0.5f).f32(0.25f).f32(1), 29,
        PacketGrenade{.player_id = 3, .fuse = 2.5f, .x = 1, .y = 2, .z = 3, .vx = -0.5f, .vy = 0.25f, .vz = 1});
    add("set_tool", 7, Bytes().u8(1).u8(3), 2, PacketSetTool{.player_id = 1, .tool = 3});
    // Colours travel as blue, green, red, so 0x10 is the blue byte and 0x30 the red one.
    add("set_color", 8, Bytes().u8(2).u8(0x10).u8(0x20).u8(0x30), 4,
        PacketSetColor{.player_id = 2, .color = {.blue = 0x10, .green = 0x20, .red = 0x30}});
    // Four single bytes, a four-byte kill count and three colour bytes make the minimum of 11. The
    // name and its terminator may be absent.
    add("existing_player", 9, Bytes().u8(4).u8(1).u8(2).u8(2).u32(77).u8(1).u8(2).u8(3).text("Deuce").u8(0), 11,
        PacketExistingPlayer{.player_id = 4, .team = 1, .weapon = 2, .tool = 2, .kills = 77,
                             .color = {.blue = 1, .green = 2, .red = 3}, .name = "Deuce"});
    add("short_player_data", 10, Bytes(), 0, PacketShortPlayerData{});
    add("move_object", 11, Bytes().u8(2).u8(0).f32(100).f32(200).f32(40), 14,
        PacketMoveObject{.object_id = 2, .team = 0, .x = 100, .y = 200, .z = 40});
    add("create_player", 12, Bytes().u8(5).u8(1).u8(0).f32(10).f32(20).f32(30).text("Alpha").u8(0), 15,
        PacketCreatePlayer{.player_id = 5, .weapon = 1, .team = 0, .x = 10, .y = 20, .z = 30, .name = "Alpha"});
    add("block_action", 13, Bytes().u8(1).u8(3).i32(511).i32(-1).i32(62), 14,
        PacketBlockAction{.player_id = 1, .action = 3, .x = 511, .y = -1, .z = 62});
    add("block_line", 14, Bytes().u8(1).i32(1).i32(2).i32(3).i32(4).i32(5).i32(6), 25,
        PacketBlockLine{.player_id = 1, .x1 = 1, .y1 = 2, .z1 = 3, .x2 = 4, .y2 = 5, .z2 = 6});
    add("kill_action", 16, Bytes().u8(1).u8(2).u8(3).u8(5), 4,
        PacketKillAction{.victim_id = 1, .killer_id = 2, .kill_type = 3, .respawn_time = 5});
    add("chat", 17, Bytes().u8(3).u8(1).text("hello team").u8(0), 2,
        PacketChatMessage{.player_id = 3, .type = 1, .text = "hello team"});
    add("map_start_short", 18, Bytes().u32(123456), 4, PacketMapStart{.size = 123456});
    // The first four bytes alone are a complete short form, so the minimum stays 4 even for this
    // long row. The lengths in between are checked in MapStartForms.
    add("map_start_long", 18, Bytes().u32(5000).u32(0x12345678).text("hills").u8(0), 4,
        PacketMapStart{.size = 5000, .has_crc = true, .crc = 0x12345678, .name = "hills"});
    const uint8_t chunk[] = {0x78, 0x9C, 0x01, 0x02};
    add("map_chunk", 19, Bytes().u8(0x78).u8(0x9C).u8(0x01).u8(0x02), 0, PacketMapChunk{.data = chunk});
    add("player_left", 20, Bytes().u8(31), 1, PacketPlayerLeft{.player_id = 31});
    add("territory_capture", 21, Bytes().u8(3).u8(1).u8(0), 3,
        PacketTerritoryCapture{.territory_id = 3, .winning = 1, .team = 0});
    // The rate is a signed byte: 0xFE is 254, and 254 - 256 = -2.
    add("progress_bar", 22, Bytes().u8(2).u8(1).u8(0xFE).f32(0.75f), 7,
        PacketProgressBar{.territory_id = 2, .team = 1, .rate = -2, .progress = 0.75f});
    add("intel_capture", 23, Bytes().u8(4).u8(1), 2, PacketIntelCapture{.player_id = 4, .winning = 1});
    add("intel_pickup", 24, Bytes().u8(4), 1, PacketIntelPickup{.player_id = 4});
    add("intel_drop", 25, Bytes().u8(4).f32(1).f32(2).f32(3), 13,
        PacketIntelDrop{.player_id = 4, .x = 1, .y = 2, .z = 3});
    add("restock", 26, Bytes(), 0, PacketRestock{});
    add("fog_color", 27, Bytes().u8(0).u8(0xFF).u8(0x80).u8(0x40), 4,
        PacketFogColor{.unused = 0, .color = {.blue = 0xFF, .green = 0x80, .red = 0x40}});
    add("weapon_reload", 28, Bytes().u8(3).u8(10).u8(50), 3,
        PacketWeaponReload{.player_id = 3, .clip = 10, .reserve = 50});
    add("change_team", 29, Bytes().u8(3).u8(255), 2, PacketChangeTeam{.player_id = 3, .team = 255});
    add("change_weapon", 30, Bytes().u8(3).u8(2), 2, PacketChangeWeapon{.player_id = 3, .weapon = 2});
    add("map_cached", 31, Bytes().u8(1), 1, PacketMapCached{.cached = 1});
    const uint8_t challenge[] = {0xDE, 0xAD, 0xBE, 0xEF};
    add("handshake_init", 31, Bytes().u8(0xDE).u8(0xAD).u8(0xBE).u8(0xEF), 0,
        PacketHandshakeInit{.challenge = challenge});
    add("handshake_return", 32, Bytes().u8(0xDE).u8(0xAD).u8(0xBE).u8(0xEF), 0,
        PacketHandshakeReturn{.challenge = challenge});
    add("version_get", 33, Bytes(), 0, PacketVersionGet{});
    // The text has no terminator on the wire: it ends where the payload ends, so the row must not
    // add a zero byte.
    add("version_send", 34, Bytes().u8(0x54).u8(0).u8(1).u8(5).text("Tessarock (Windows) 0123abc"), 4,
        PacketVersionSend{.client = 0x54, .major = 0, .minor = 1, .revision = 5, .text = "Tessarock (Windows) 0123abc"});
    // The count byte promises four entries of two bytes each, so nothing shorter than 1 + 4 * 2 =
    // 9 bytes is accepted.
    PacketExtInfo ext{.count = 4, .entries = {{{0, 1}, {0xC0, 1}, {0xC1, 1}, {0xC2, 1}}}};
    add("ext_info", 60, Bytes().u8(4).u8(0).u8(1).u8(0xC0).u8(1).u8(0xC1).u8(1).u8(0xC2).u8(1), 9, ext);
    add("player_properties", 64, Bytes().u8(0).u8(3).u8(90).u8(40).u8(2).u8(8).u8(30).u32(1234), 11,
        PacketPlayerProperties{.subpacket = 0, .player_id = 3, .hp = 90, .blocks = 40, .grenades = 2, .clip = 8,
                               .reserve = 30, .score = 1234});
    // Mode 2 is neither CTF nor TC, so the ctf and tc members stay empty and must add nothing to
    // the encoding.
    PacketStateData state{.player_id = 2, .fog = {1, 2, 3}, .team_color = {{4, 5, 6}, {7, 8, 9}},
                          .team_name = {"Blue", "Green"}, .mode = 2, .ctf = {}, .tc = {}};
    Bytes none;
    // Player id, fog colour, two team colours and two names of 10 bytes padded with zeros: 1 + 3 +
    // 6 + 20 = 30 bytes. The mode byte added in the next statement brings it to 31.
    none.u8(2).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(9).text("Blue").fill(6, 0).text("Green").fill(5, 0);
    add("state_no_mode_data", 15, none.u8(2), 31, state);
    // The last two rows are the mode data the tests below pick out.
    Bytes ctf;
    // The second name takes all 10 bytes, so no padding and no terminator separate it from the
    // mode byte.
    ctf.u8(2).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(9).text("Blue").fill(6, 0).text("Greenteam!");
    ctf.u8(0).u8(1).u8(2).u8(5).u8(2);  // mode, scores, limit, flags: team 1's intel carried
    // Each intel slot is 12 bytes whatever it holds. Flag value 2 has bit 1 set, so slot 0 is a
    // position of three floats and slot 1 is a carrier id followed by 11 filler bytes. With the
    // two bases the payload comes to 31 + 4 + 24 + 24 = 83 bytes.
    ctf.f32(10).f32(20).f32(30).u8(17).fill(11, 0).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    state.mode = PACKET_MODE_CTF;
    // Copies 11 bytes with the terminator, so the record's field has to be larger than its 10
    // bytes on the wire.
    std::strcpy(state.team_name[1], "Greenteam!");
    state.ctf = {.score = {1, 2}, .capture_limit = 5, .intel_flags = 2,
                 .intel = {{.carrier = 0, .x = 10, .y = 20, .z = 30}, {.carrier = 17}}, .base = {{1, 2, 3}, {4, 5, 6}}};
    add("state_ctf", 15, ctf, 83, state);
    Bytes tc;
    tc.u8(2).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(9).text("Blue").fill(6, 0).text("Green").fill(5, 0);
    tc.u8(1).u8(3);
    state.mode = PACKET_MODE_TC;
    // The shorter name leaves "eam!" behind its terminator from the previous one. The row matches
    // only if the encoder stops at the terminator and fills the rest with zeros. The CTF values
    // also stay in the record and must not be written in this mode.
    std::strcpy(state.team_name[1], "Green");
    state.tc.count = 3;
    // All 16 slots are on the wire although the count is 3, which gives 31 + 1 + 16 * 13 = 240
    // bytes. Teams cycle through 0, 1 and 255, so slot 2 has 255, and slot 15 has x = 480.
    for (int i = 0; i < 16; i++) {
        uint8_t team = i % 3 == 2 ? 255 : uint8_t(i % 3);
        tc.f32(float(i * 32)).f32(float(i * 16)).f32(40).u8(team);
        state.tc.territories[size_t(i)] = {.x = float(i * 32), .y = float(i * 16), .z = 40, .team = team};
    }
    add("state_tc", 15, tc, 240, state);
    return c;
}

// A round trip alone would not notice two fields swapped in both the decoder and the encoder. The
// comparison with c.encoded does, because that encoding starts from named fields.
TEST(Packets, GoldenPayloadsRoundTrip) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        ASSERT_TRUE(c.run(sp(c.payload), out));
        // Has to stop the test when it fails, since the next lines read out[0] and step past it.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], c.id);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.payload);
        // The record written out field by field encodes to the same bytes, so
        // decoding its encoding gives it back.
        EXPECT_EQ(c.encoded, out);
    }
}

TEST(Packets, EveryRecordHasAGoldenPayload) {
    const std::vector<uint8_t> ids = record_ids(PacketRecords{});
    // One flag per record type. Several rows may set the same flag, as the three state rows do,
    // and a type added to PacketRecords without a row leaves its flag false.
    std::vector<bool> covered(ids.size());
    for (const Case& c : cases()) {
        // Guards the two index uses below, including the SIZE_MAX that record_index gives for a
        // type outside the list.
        ASSERT_LT(c.record, ids.size()) << c.name;
        EXPECT_EQ(ids[c.record], c.id) << c.name;
        covered[c.record] = true;
    }
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_TRUE(covered[i]) << "no golden payload for record " << i << " (id " << int(ids[i]) << ")";
}

// The dispatcher drops what is shorter than these before any handler runs,
// so they must be each layout's shortest whole form.
TEST(Packets, ShortestPayloadsOfEveryLayout) {
    struct Size { const char* name; size_t got, want; };
    // The expected sizes are plain numbers, so a field added or removed shows up here. They can be
    // lower than the min of a row: ext info is 1 without entries but 9 for the row with four, and
    // state data is 31 but 83 for CTF and 240 for TC.
    const Size sizes[] = {
        {"position", PACKET_MIN_PAYLOAD<PacketPositionData>, 12},
        {"orientation", PACKET_MIN_PAYLOAD<PacketOrientationData>, 12},
        {"world update", PACKET_MIN_PAYLOAD<PacketWorldUpdate>, 0},
        {"world update entry", PACKET_SIZE_WORLD_UPDATE_ENTRY, 24},
        {"world update entry with id", PACKET_SIZE_WORLD_UPDATE_ENTRY_ID, 25},
        {"input", PACKET_MIN_PAYLOAD<PacketInputData>, 2},
        {"weapon input", PACKET_MIN_PAYLOAD<PacketWeaponInput>, 2},
        {"set hp", PACKET_MIN_PAYLOAD<PacketSetHP>, 14},
        {"hit", PACKET_MIN_PAYLOAD<PacketHit>, 2},
        {"grenade", PACKET_MIN_PAYLOAD<PacketGrenade>, 29},
        {"set tool", PACKET_MIN_PAYLOAD<PacketSetTool>, 2},
        {"set color", PACKET_MIN_PAYLOAD<PacketSetColor>, 4},
        {"existing player (name may be missing)", PACKET_MIN_PAYLOAD<PacketExistingPlayer>, 11},
        {"short player data", PACKET_MIN_PAYLOAD<PacketShortPlayerData>, 0},
        {"move object", PACKET_MIN_PAYLOAD<PacketMoveObject>, 14},
        {"create player", PACKET_MIN_PAYLOAD<PacketCreatePlayer>, 15},
        {"block action", PACKET_MIN_PAYLOAD<PacketBlockAction>, 14},
        {"block line", PACKET_MIN_PAYLOAD<PacketBlockLine>, 25},
        {"state data (no mode data)", PACKET_MIN_PAYLOAD<PacketStateData>, 31},
        {"state data base", PACKET_SIZE_STATE_DATA_BASE, 31},
        {"kill action", PACKET_MIN_PAYLOAD<PacketKillAction>, 4},
        {"chat", PACKET_MIN_PAYLOAD<PacketChatMessage>, 2},
        {"map start (short form)", PACKET_MIN_PAYLOAD<PacketMapStart>, 4},
        {"map chunk", PACKET_MIN_PAYLOAD<PacketMapChunk>, 0},
        {"player left", PACKET_MIN_PAYLOAD<PacketPlayerLeft>, 1},
        {"territory capture", PACKET_MIN_PAYLOAD<PacketTerritoryCapture>, 3},
        {"progress bar", PACKET_MIN_PAYLOAD<PacketProgressBar>, 7},
        {"intel capture", PACKET_MIN_PAYLOAD<PacketIntelCapture>, 2},
        {"intel pickup", PACKET_MIN_PAYLOAD<PacketIntelPickup>, 1},
        {"intel drop", PACKET_MIN_PAYLOAD<PacketIntelDrop>, 13},
        {"restock", PACKET_MIN_PAYLOAD<PacketRestock>, 0},
        {"fog color", PACKET_MIN_PAYLOAD<PacketFogColor>, 4},
        {"weapon reload", PACKET_MIN_PAYLOAD<PacketWeaponReload>, 3},
        {"change team", PACKET_MIN_PAYLOAD<PacketChangeTeam>, 2},
        {"change weapon", PACKET_MIN_PAYLOAD<PacketChangeWeapon>, 2},
        {"map cached", PACKET_MIN_PAYLOAD<PacketMapCached>, 1},
        {"handshake init", PACKET_MIN_PAYLOAD<PacketHandshakeInit>, 0},
        {"handshake return", PACKET_MIN_PAYLOAD<PacketHandshakeReturn>, 0},
        {"version get", PACKET_MIN_PAYLOAD<PacketVersionGet>, 0},
        {"version send", PACKET_MIN_PAYLOAD<PacketVersionSend>, 4},
        {"ext info (no entries)", PACKET_MIN_PAYLOAD<PacketExtInfo>, 1},
        {"player properties", PACKET_MIN_PAYLOAD<PacketPlayerProperties>, 11},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(s.got, s.want) << s.name;
}

TEST(Packets, ShortPayloadsRejectedAndRecordUntouched) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Tries every prefix below the minimum, the empty one included. Rows with a minimum of 0
        // have nothing to refuse, so the loop does not run for them.
        for (size_t len = 0; len < c.min; len++) {
            std::vector<uint8_t> out{0xAB};
            EXPECT_FALSE(c.run(std::span<const uint8_t>(c.payload.data(), len), out)) << "length " << len;
            EXPECT_EQ(out, std::vector<uint8_t>{0xAB});
        }
    }
    // A decoder that fails must not have committed a half-read record.
    PacketGrenade g;
    g.player_id = 99;
    // Nine of the 29 bytes a grenade needs. The player id byte is present and readable, so a
    // decoder that wrote fields as it read them would replace the 99 with 1.
    std::vector<uint8_t> p = Bytes().u8(1).f32(3).f32(4).v;
    EXPECT_FALSE(packet_decode(sp(p), g));
    EXPECT_EQ(g.player_id, 99);
}

TEST(Packets, PaddedPayloadsDecodeAsUsual) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        if (c.id == PACKET_ID_MAP_START || c.id == PACKET_ID_STATE_DATA || c.id == PACKET_ID_VERSION_SEND ||
            c.id == PACKET_ID_HANDSHAKE_INIT || c.id == PACKET_ID_HANDSHAKE_RETURN || c.id == PACKET_ID_WORLD_UPDATE ||
            c.id == PACKET_ID_MAP_CHUNK)
            continue;  // forms chosen by length, or text/bytes running to the end
        std::vector<uint8_t> padded = c.payload;
        // The output must equal the payload without these three bytes. For chat and names the
        // added zeros come after the terminator, and for ext info they come after the counted
        // entries.
        padded.insert(padded.end(), {0, 0, 0});
        std::vector<uint8_t> out;
        ASSERT_TRUE(c.run(sp(padded), out));
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.payload);
    }
    // The loop skips every state row, so padding is tried here on the CTF form, whose mode data
    // has a fixed size: 83 bytes grow to 103 and must still decode.
    std::vector<uint8_t> state = cases()[cases().size() - 2].payload;  // CTF
    state.insert(state.end(), 20, 0xEE);
    PacketStateData s;
    EXPECT_TRUE(packet_decode(sp(state), s));
}

TEST(Packets, FieldsSitAtTheirOffsets) {
    PacketSetColor col;
    std::vector<uint8_t> p = Bytes().u8(2).u8(0x10).u8(0x20).u8(0x30).v;
    ASSERT_TRUE(packet_decode(sp(p), col));
    EXPECT_EQ(col.color.blue, 0x10);
    EXPECT_EQ(col.color.red, 0x30);

    PacketExistingPlayer ep;
    // Neighbouring bytes have different values, so reading a field from the wrong offset gives a
    // wrong number. The name ends with the payload here instead of with a zero byte.
    p = Bytes().u8(4).u8(1).u8(2).u8(3).u32(0x01020304).u8(9).u8(8).u8(7).text("Deuce").v;  // no terminator
    ASSERT_TRUE(packet_decode(sp(p), ep));
    EXPECT_EQ(ep.team, 1);
    EXPECT_EQ(ep.weapon, 2);
    EXPECT_EQ(ep.tool, 3);
    EXPECT_EQ(ep.kills, 0x01020304u);
    EXPECT_EQ(ep.color.red, 7);
    EXPECT_STREQ(ep.name, "Deuce");

    PacketProgressBar pb;
    p = Bytes().u8(2).u8(1).u8(0xFE).f32(0.75f).v;
    ASSERT_TRUE(packet_decode(sp(p), pb));
    EXPECT_EQ(pb.rate, -2);
    EXPECT_FLOAT_EQ(pb.progress, 0.75f);

    // NaN passes through untouched: judging values is the handler's work.
    PacketPositionData pos;
    // The value is written as raw bits: an exponent of all ones with a nonzero fraction is a NaN.
    // The check uses isnan because a NaN never compares equal, not even to itself.
    p = Bytes().u32(0x7FC00001).f32(1).f32(2).v;
    ASSERT_TRUE(packet_decode(sp(p), pos));
    EXPECT_TRUE(std::isnan(pos.x));

    PacketBlockAction ba;
    // Coordinates such as -5 and 600 must come through unchanged: the decoder is not expected to
    // clamp them.
    p = Bytes().u8(1).u8(0).i32(-5).i32(600).i32(63).v;
    ASSERT_TRUE(packet_decode(sp(p), ba));
    EXPECT_EQ(ba.x, -5);
    EXPECT_EQ(ba.y, 600);
}

TEST(Packets, TextFieldsAreBounded) {
    struct TextCase {
        const char* name;
        std::vector<uint8_t> payload;
        // Returns "fail" when the payload is refused, which differs from every expected text, so a
        // rejection cannot pass for an empty name.
        std::function<std::string(std::span<const uint8_t>)> decode;
        std::string want;
    };
    // Each text is longer than its field: 40 against 16, 300 against 255 and 100 against 63. The
    // payloads must be accepted with the text cut, not refused.
    std::string longname(40, 'n');
    std::string longchat(300, 'c');
    std::string longmap(100, 'm');
    std::vector<TextCase> t = {
        {"player name cut at 16", Bytes().u8(1).u8(0).u8(0).u8(0).u32(0).u8(0).u8(0).u8(0).text(longname).v,
         [](std::span<const uint8_t> p) { PacketExistingPlayer r; return packet_decode(p, r) ? std::string(r.name) : "fail"; },
         std::string(16, 'n')},
        {"create name stops at NUL", Bytes().u8(1).u8(0).u8(0).f32(0).f32(0).f32(0).text("ab").u8(0).text("cd").v,
         [](std::span<const uint8_t> p) { PacketCreatePlayer r; return packet_decode(p, r) ? std::string(r.name) : "fail"; },
         "ab"},
        {"empty name", Bytes().u8(1).u8(0).u8(0).f32(0).f32(0).f32(0).v,
         [](std::span<const uint8_t> p) { PacketCreatePlayer r; return packet_decode(p, r) ? std::string(r.name) : "fail"; },
         ""},
        {"chat cut at 255", Bytes().u8(1).u8(0).text(longchat).v,
         [](std::span<const uint8_t> p) { PacketChatMessage r; return packet_decode(p, r) ? std::string(r.text) : "fail"; },
         std::string(255, 'c')},
        {"map name cut at 63", Bytes().u32(10).u32(1).text(longmap).v,
         [](std::span<const uint8_t> p) { PacketMapStart r; return packet_decode(p, r) ? std::string(r.name) : "fail"; },
         std::string(63, 'm')},
        {"version text runs to the end", Bytes().u8(0x54).u8(0).u8(1).u8(5).text("abc").v,
         [](std::span<const uint8_t> p) { PacketVersionSend r; return packet_decode(p, r) ? std::string(r.text) : "fail"; },
         "abc"},
    };
    for (const TextCase& c : t) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(sp(c.payload)), c.want);
    }

    // Team names fill their 10 bytes without a terminator and stay 10 characters.
    PacketStateData s;
    std::vector<uint8_t> p = cases()[cases().size() - 2].payload;
    ASSERT_TRUE(packet_decode(sp(p), s));
    EXPECT_STREQ(s.team_name[0], "Blue");
    EXPECT_STREQ(s.team_name[1], "Greenteam!");

    // Encoders never write more than the field holds.
    PacketExistingPlayer ep;
    std::memset(ep.name, 'x', sizeof ep.name - 1);
    std::vector<uint8_t> out;
    packet_encode(ep, out);
    // The id byte, 11 fixed bytes, 16 name characters and a terminator make 29 bytes.
    EXPECT_EQ(out.size(), 1 + 11 + 16 + 1u);
    PacketStateData st;
    std::strcpy(st.team_name[0], "0123456789");
    // A mode with no data of its own, so that only the base layout follows the id byte.
    st.mode = 7;
    // The vector still holds the 29 bytes of the player record. The expected 1 + 31 = 32 bytes
    // hold only if the encoder replaces the old content instead of appending to it.
    packet_encode(st, out);
    EXPECT_EQ(out.size(), 1 + PACKET_SIZE_STATE_DATA_BASE);
}

TEST(Packets, WorldUpdateFormsByLength) {
    // Builds n entries of 24 bytes, or 25 with an id. Ids start at 200 to stand apart from the
    // places that the other form uses as ids.
    auto entries = [](size_t n, bool ids) {
        Bytes b;
        for (size_t i = 0; i < n; i++) {
            if (ids)
                b.u8(uint8_t(200 + i));
            b.f32(float(i)).f32(1).f32(2).f32(0.5f).f32(0.5f).f32(0);
        }
        return b.v;
    };
    struct WuCase { const char* name; std::vector<uint8_t> payload; bool ok; bool ids; size_t count; uint8_t first_id; };
    // A multiple of 24 is read by index, otherwise a multiple of 25 is read with ids, and anything
    // else is refused. 600 is both 25 * 24 and 24 * 25, and counts as 25 entries by index. 257
    // entries are 6168 bytes, of which the first 256 entries are kept.
    std::vector<WuCase> t = {
        {"48 bytes: players 0 and 1", entries(2, false), true, false, 2, 0},
        {"50 bytes: explicit ids", entries(2, true), true, true, 2, 200},
        {"49 bytes: neither form", std::vector<uint8_t>(49, 0), false, false, 0, 0},
        {"empty", {}, true, false, 0, 0},
        {"600 bytes: by index wins", std::vector<uint8_t>(600, 0), true, false, 25, 0},
        {"257 entries: kept to 256", entries(257, false), true, false, 256, 0},
    };
    for (const WuCase& c : t) {
        SCOPED_TRACE(c.name);
        PacketWorldUpdate wu;
        ASSERT_EQ(packet_decode(sp(c.payload), wu), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(wu.explicit_ids, c.ids);
        EXPECT_EQ(wu.count, c.count);
        if (c.count > 0) {
            EXPECT_EQ(wu.entries[0].player_id, c.first_id);
            // Checks the far end too: by index the last id is count - 1, so 256 entries end at
            // 255, the largest id a byte can hold.
            EXPECT_EQ(wu.entries[c.count - 1].player_id, uint8_t(c.ids ? 200 + c.count - 1 : c.count - 1));
        }
    }

    // 24 explicit entries would be 600 bytes and read by index; the encoder
    // keeps them apart and the ids arrive intact.
    PacketWorldUpdate wu;
    wu.explicit_ids = true;
    wu.count = 24;
    for (size_t i = 0; i < 24; i++)
        wu.entries[i].player_id = uint8_t(100 + i);
    std::vector<uint8_t> out;
    packet_encode(wu, out);
    PacketWorldUpdate back;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(out).subspan(1), back));
    EXPECT_TRUE(back.explicit_ids);
    // The encoder may send more than 24 entries to avoid the ambiguous length; 25 would be 625
    // bytes, which is no multiple of 24. Any extra entry must repeat the last real id, 100 + 23 =
    // 123, so that no new player appears.
    for (size_t i = 0; i < back.count; i++)
        EXPECT_EQ(back.entries[i].player_id, i < 24 ? 100 + i : 123u);
}

TEST(Packets, MapStartForms) {
    PacketMapStart m;
    std::vector<uint8_t> p = Bytes().u32(5000).v;
    ASSERT_TRUE(packet_decode(sp(p), m));
    EXPECT_FALSE(m.has_crc);
    EXPECT_EQ(m.size, 5000u);

    // The CRC bytes are laid out singly to pin the byte order: the lowest byte comes first, so 78
    // 56 34 12 reads as 0x12345678.
    p = Bytes().u32(5000).u8(0x78).u8(0x56).u8(0x34).u8(0x12).text("hills").u8(0).v;
    ASSERT_TRUE(packet_decode(sp(p), m));
    EXPECT_TRUE(m.has_crc);
    EXPECT_EQ(m.crc, 0x12345678u);
    EXPECT_STREQ(m.name, "hills");

    // Between the two forms the CRC would be read past the end.
    for (size_t len = 5; len < 8; len++) {
        PacketMapStart r;
        EXPECT_FALSE(packet_decode(std::span<const uint8_t>(p.data(), len), r)) << len;
    }
    // The long form with an empty name still encodes as the long form.
    PacketMapStart lm;
    // The name is left empty so that only has_crc can tell the encoder which form to write.
    lm.has_crc = true;
    lm.crc = 1;
    std::vector<uint8_t> out;
    packet_encode(lm, out);
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(out).subspan(1), m));
    EXPECT_TRUE(m.has_crc);
}

TEST(Packets, StateDataModes) {
    // Kept in one variable because p below is built from a begin and an end iterator, which must
    // belong to the same vector. Two calls to cases() would give two separate tables.
    std::vector<Case> all = cases();
    PacketStateData s;
    ASSERT_TRUE(packet_decode(sp(all[all.size() - 2].payload), s));
    EXPECT_EQ(s.player_id, 2);
    EXPECT_EQ(s.fog.blue, 1);
    EXPECT_EQ(s.fog.red, 3);
    EXPECT_EQ(s.team_color[1].red, 9);
    EXPECT_EQ(s.ctf.capture_limit, 5);
    EXPECT_EQ(s.ctf.intel_flags, 2);
    EXPECT_FLOAT_EQ(s.ctf.intel[0].x, 10);
    EXPECT_EQ(s.ctf.intel[1].carrier, 17);
    EXPECT_FLOAT_EQ(s.ctf.base[1][2], 6);

    ASSERT_TRUE(packet_decode(sp(all[all.size() - 1].payload), s));
    EXPECT_EQ(s.mode, PACKET_MODE_TC);
    EXPECT_EQ(s.tc.count, 3);
    EXPECT_FLOAT_EQ(s.tc.territories[15].x, 480);
    EXPECT_EQ(s.tc.territories[2].team, 255);

    // An unknown mode carries no data; its 31 bytes are whole.
    std::vector<uint8_t> p(all[all.size() - 1].payload.begin(), all[all.size() - 1].payload.begin() + 31);
    // Byte 30 is the mode, after 1 + 3 + 6 + 20 bytes of id, colours and names. Changing it from
    // TC to 2 makes the 31-byte cut a whole payload, and dropping that byte makes it too short
    // again.
    p[30] = 2;
    ASSERT_TRUE(packet_decode(sp(p), s));
    EXPECT_EQ(s.mode, 2);
    p.pop_back();
    EXPECT_FALSE(packet_decode(sp(p), s));

    // A territory count past the 16 slots is held to them.
    p = all[all.size() - 1].payload;
    // Byte 31 is the territory count, right after the mode. The payload still carries all 16
    // slots, so only the count is out of range, and it becomes 16 instead of causing a refusal.
    p[31] = 200;
    ASSERT_TRUE(packet_decode(sp(p), s));
    EXPECT_EQ(s.tc.count, PACKET_TERRITORY_MAX);
}

TEST(Packets, ExtInfoNeedsEveryEntry) {
    PacketExtInfo e;
    // Three entries need 1 + 3 * 2 = 7 bytes. Here the last entry has its id but not its second
    // byte, which the push_back below supplies.
    std::vector<uint8_t> p = Bytes().u8(3).u8(1).u8(1).u8(2).u8(1).u8(3).v;  // 6 bytes for n = 3
    EXPECT_FALSE(packet_decode(sp(p), e));
    p.push_back(1);
    ASSERT_TRUE(packet_decode(sp(p), e));
    EXPECT_EQ(e.count, 3);
    EXPECT_EQ(e.entries[2].id, 3);
    // A lone count byte that promises 255 entries, or 510 more bytes, must be refused.
    p = Bytes().u8(255).v;
    EXPECT_FALSE(packet_decode(sp(p), e));
}

TEST(Packets, ReaderOverflowSticks) {
    std::vector<uint8_t> p = {1, 2, 3};
    PacketReader r = reader_make(sp(p));
    EXPECT_EQ(reader_u8(r), 1);
    // Two bytes are left and four are needed, so the read gives 0 and sets the overflow flag. From
    // then on every read below must give its empty result.
    EXPECT_EQ(reader_u32(r), 0u);  // runs past the end
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(reader_u8(r), 0);    // even though a byte is left
    // Left uninitialised on purpose: even after an overflow, reader_text has to write a terminator
    // for the comparison to be valid.
    char buf[8];
    reader_text(r, buf, sizeof buf, 4);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(reader_rest(r).empty());
}

}  // namespace
