// Rules of the local game server driven through fake peers: the join flow and
// its packet order, block validation, chat relay, damage, kill and respawn,
// team and weapon changes, grenades, capture the flag, floods, malformed
// packets, the command line and the discovery answers.
#include "server.h"
#include "server_net.h"
#include "mapgen.h"

#include "received_packets.h"
#include "test_handlers_fixture.h"
#include "sim/weapon.h"

#include <gtest/gtest.h>

#include "test_platform.h"
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A map with flat ground at wire z = 40 over the whole world.
struct FixtureFile {
    // Held as a function-local static, so the destructor runs at process exit and removes the
    // directory after the last test has used it. An empty path means no directory was made.
    std::string dir, path;
    ~FixtureFile() {
        if (!path.empty())
            test_remove_all(dir);
    }
};

// ENet orders the two fields differently on each system: set them by name.
ENetBuffer piece(const void* data, size_t length) {
    // The cast is needed because dataLength and data describe a writable buffer in ENet, while the
    // callers here pass bytes that are merely read.
    ENetBuffer b;
    b.data = const_cast<void*>(data);
    b.dataLength = length;
    return b;
}

const std::string& fixture_map() {
    // Built on the first call and reused by later tests in the same process. Servers load the file
    // into their own state, so an edit in one test does not show up in the next.
    static FixtureFile file;
    std::string& path = file.path;
    if (path.empty()) {
        // One VXL span per column: top colour at z = 40, solid down to the bottom.
        std::vector<uint8_t> vxl;
        // 512 x 512 columns of 8 bytes make a file of 2 MiB. The columns are identical, so a test
        // may use whichever coordinates it likes and still find ground at 40 and air at 39.
        for (int i = 0; i < 512 * 512; i++)
            vxl.insert(vxl.end(), {0, 40, 40, 0, 0x99, 0x66, 0x33, 0x7F});
        // One directory per process: CTest runs each case as its own process in
        // parallel, and the map's name comes from the file name.
        file.dir = test_make_temp_dir("tessarock-server-test");
        path = file.dir + "/test_server_fixture.vxl";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(vxl.data(), 1, vxl.size(), f);
        std::fclose(f);
    }
    return path;
}

// A running server on the flat fixture map, without sockets: tests put packets in through send,
// move time with tick and read the answers from the outbox with take. The state sits on the heap
// for the whole life of this object, so pointers and references into it, such as a player's pos or
// gun, show live values and not copies.
struct Server {
    std::unique_ptr<ServerState> s = std::make_unique<ServerState>();

    // The config is taken by value and its map_path is overwritten, so a test sets just the rules
    // it cares about. A failed start is reported with the server's own error text.
    explicit Server(ServerConfig cfg = {}) {
        cfg.map_path = fixture_map();
        std::string error;
        EXPECT_TRUE(server_init(*s, cfg, error)) << error;
    }
    ~Server() { server_shutdown(*s); }

    // Packets queued for one slot, in order; the outbox is emptied.
    std::vector<Got> take(int slot) {
        // The first byte of a queued packet is its id and the rest its payload. Clearing drops the
        // packets for the other slots too, so a test that checks several recipients copies the
        // outbox first and puts it back before each take.
        std::vector<Got> out;
        for (const ServerOutPacket& o : s->outbox)
            if (o.to.test(slot))
                out.push_back({o.bytes[0], std::vector<uint8_t>(o.bytes.begin() + 1, o.bytes.end())});
        s->outbox.clear();
        return out;
    }
    template <typename T>
    void send(int slot, const T& rec) {
        // The slot is the real sender; a player id inside the record is merely what the client
        // claims, and several tests fill it with a wrong number on purpose.
        std::vector<uint8_t> bytes;
        packet_encode(rec, bytes);
        server_handle_packet(*s, slot, bytes);
    }
    // Connects, takes the map and joins a team; leaves the outbox empty.
    int join(const char* name, uint8_t team, uint8_t weapon = 0) {
        // Needs a free slot. The order matters: the answer that no cached map is held (0) lets the
        // server send the map and state, and after that the request to join is accepted. Clearing
        // the outbox at the end drops this traffic, so tests start from silence.
        int slot = server_connect(*s, 3);
        send(slot, PacketMapCached{0});
        PacketExistingPlayer ep;
        ep.player_id = static_cast<uint8_t>(slot);
        ep.team = team;
        ep.weapon = weapon;
        ep.tool = 2;
        std::snprintf(ep.name, sizeof ep.name, "%s", name);
        send(slot, ep);
        s->outbox.clear();
        return slot;
    }
    // Goes through the packet handler, so the server's own checks on positions apply. On the wire
    // z grows downwards: 37.6 puts the feet at 40, on top of the fixture's ground.
    void place(int slot, float x, float y, float z) { send(slot, PacketPositionData{x, y, z}); }
    // server_tick takes the absolute time, not a step, so the step is added to the server's
    // present clock.
    void tick(float dt) { server_tick(*s, s->now + dt); }
};

// Returns the first match, or null. The pointer leads into the given vector: with a temporary, as
// in find(sv.take(w), id), it may be used within the same full expression but must not be stored.
const Got* find(const std::vector<Got>& g, uint8_t id) {
    for (const Got& x : g)
        if (x.id == id)
            return &x;
    return nullptr;
}

TEST(Server, JoinFlowSendsMapThenStateThenQuestions) {
    Server sv;
    int first = sv.join("Alpha", 0);
    // This client connects with protocol version 4 while join uses 3, so both versions share one
    // server here.
    int slot = server_connect(*sv.s, 4);
    ASSERT_NE(slot, first);

    std::vector<Got> g = sv.take(slot);
    ASSERT_EQ(ids(g), std::vector<uint8_t>{PACKET_ID_MAP_START});
    PacketMapStart ms = decode<PacketMapStart>(g[0]);
    ASSERT_TRUE(ms.has_crc);
    EXPECT_STREQ(ms.name, "test_server_fixture");
    std::vector<uint8_t> vxl;
    map_encode(&sv.s->world->map, &vxl);
    // The announced checksum covers the encoded map before compression, which is why it is
    // compared with a fresh encoding of the world and not with the chunks.
    EXPECT_EQ(ms.crc, libdeflate_crc32(0, vxl.data(), vxl.size()));

    // Game packets before the answer are not for this client yet.
    sv.send(slot, PacketBlockAction{static_cast<uint8_t>(slot), 0, 10, 10, 30});
    EXPECT_FALSE(server_block_solid(*sv.s, 10, 10, 30));
    sv.send(first, PacketChatMessage{static_cast<uint8_t>(first), 0, "hi"});
    EXPECT_TRUE(sv.take(slot).empty());

    sv.send(slot, PacketMapCached{0});
    g = sv.take(slot);
    std::vector<uint8_t> compressed;
    // After the loop, i is the index of the first packet that is not a map chunk; the checks
    // further down count from it.
    size_t i = 0;
    for (; i < g.size() && g[i].id == PACKET_ID_MAP_CHUNK; i++) {
        EXPECT_LE(g[i].payload.size(), SERVER_MAP_CHUNK);
        compressed.insert(compressed.end(), g[i].payload.begin(), g[i].payload.end());
    }
    ASSERT_GT(i, 0u);
    EXPECT_EQ(compressed.size(), ms.size);
    // The 16 spare bytes let a slightly too long result decompress, so that it shows up in the
    // comparison below; a much longer one fails the call itself.
    std::vector<uint8_t> out(vxl.size() + 16);
    size_t n = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, compressed.data(), compressed.size(), out.data(), out.size(), &n),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    out.resize(n);
    EXPECT_EQ(out, vxl);

    std::vector<uint8_t> all = ids(g);
    // The order is the contract: state first, then the players already present, then the two
    // questions. The offsets i, i + 1 and i + 3 used below rely on it.
    std::vector<uint8_t> rest(all.begin() + static_cast<long>(i), all.end());
    EXPECT_EQ(rest, (std::vector<uint8_t>{PACKET_ID_STATE_DATA, PACKET_ID_EXISTING_PLAYER, PACKET_ID_VERSION_GET,
                                           PACKET_ID_EXT_INFO}));
    PacketStateData st = decode<PacketStateData>(g[i]);
    EXPECT_EQ(st.player_id, slot);
    EXPECT_EQ(st.mode, PACKET_MODE_CTF);
    EXPECT_STREQ(st.team_name[0], "Blue");
    PacketExistingPlayer ep = decode<PacketExistingPlayer>(g[i + 1]);
    EXPECT_EQ(ep.player_id, first);
    EXPECT_STREQ(ep.name, "Alpha");
    PacketExtInfo ext = decode<PacketExtInfo>(g[i + 3]);
    ASSERT_EQ(ext.count, 4);
    EXPECT_EQ(ext.entries[0].id, 0x00);
    EXPECT_EQ(ext.entries[1].id, 0xC0);

    // The client's answers are recorded.
    PacketVersionSend vs;
    vs.client = 'T';
    vs.minor = 1;
    vs.revision = 5;
    std::snprintf(vs.text, sizeof vs.text, "Tessarock (Windows) 0123abc");
    sv.send(slot, vs);
    // The server's own list of four extensions is sent back unchanged, so the recorded count must
    // be four as well.
    sv.send(slot, ext);
    EXPECT_TRUE(sv.s->players[slot].version_known);
    EXPECT_STREQ(sv.s->players[slot].version.text, "Tessarock (Windows) 0123abc");
    EXPECT_EQ(sv.s->players[slot].ext.count, 4);

    // Joining spawns on the team's side; everyone hears of it.
    PacketExistingPlayer join;
    // No player id is filled in, yet the announcement must carry the slot the packet came from.
    join.team = 1;
    std::snprintf(join.name, sizeof join.name, "Bravo");
    sv.send(slot, join);
    // Both the newcomer and the player already there must get the announcement. As take empties
    // the outbox, each check starts from this copy.
    std::vector<ServerOutPacket> sent = sv.s->outbox;
    for (int who : {first, slot}) {
        sv.s->outbox = sent;
        g = sv.take(who);
        ASSERT_EQ(g.size(), 1u);
        PacketCreatePlayer cp = decode<PacketCreatePlayer>(g[0]);
        EXPECT_EQ(cp.player_id, slot);
        EXPECT_EQ(cp.team, 1);
        // Team 1 owns the half from x = 256 up. A z below 40 means above the ground, since z grows
        // downwards.
        EXPECT_GE(cp.x, 256);
        EXPECT_LT(cp.z, 40);
        EXPECT_STREQ(cp.name, "Bravo");
    }
}

// Wire-coordinate cell of a spawn: what a player standing there has around it.
struct SpawnGround {
    bool dry, flat, supported, headroom;
    int view;  // free blocks ahead at head and chest height
};

// Measures the ground from the blocks themselves instead of asking the server's spawn code, so the
// two can disagree. dir is 1 when facing higher x and -1 when facing lower x.
SpawnGround spawn_ground(const ServerState& s, float x, float y, float z, int dir) {
    // The position is 2.4 blocks above the ground stood on: z = 37.6 gives feet = 40, the index of
    // the topmost solid block below the player.
    const int cx = static_cast<int>(x), cy = static_cast<int>(y), feet = static_cast<int>(std::lround(z + 2.4f));
    // The first solid block from the sky down, so a roof or treetop over the column counts as its
    // top and fails the flatness check. A column without any solid block gives 63.
    auto top = [&](int px, int py) {
        for (int k = 0; k < 64; k++)
            if (server_block_solid(s, px & 511, py & 511, k))
                return k;
        return 63;
    };
    SpawnGround g{};
    g.dry = feet < 62;
    g.flat = g.supported = g.headroom = true;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            // The nine columns around the player are judged together, with x and y wrapped at 512.
            // Tops may differ from the feet by one block: with feet = 40, tops of 39 to 41 pass.
            const int t = top(cx + dx, cy + dy);
            g.flat = g.flat && std::abs(t - feet) <= 1;
            // Four blocks down from the surface must be solid, which rules out thin shelves over a
            // hollow; the bound of 64 keeps the test inside the map's depth.
            for (int k = t; k < std::min(t + 4, 64); k++)
                g.supported = g.supported && server_block_solid(s, (cx + dx) & 511, (cy + dy) & 511, k);
            // Three free cells above the ground: for feet = 40 these are z = 37, 38 and 39. A
            // neighbouring top of 39 passes as flat but fails here, as this check covers the nine
            // columns too.
            for (int k = feet - 3; k < feet; k++)
                g.headroom = g.headroom && !server_block_solid(s, (cx + dx) & 511, (cy + dy) & 511, k);
        }
    g.view = 0;
    // Walks forward while both cells are free, for feet = 40 those at z = 38 and 37, and stops at
    // the first obstacle. The count ends at 64, so an open plain cannot loop forever.
    while (g.view < 64 && !server_block_solid(s, (cx + dir * (g.view + 1)) & 511, cy, feet - 2) &&
           !server_block_solid(s, (cx + dir * (g.view + 1)) & 511, cy, feet - 3))
        g.view++;
    return g;
}

TEST(Server, SpawnsOnOpenDryGroundFacingTheEnemy) {
    // Generated maps have lakes, cliffs, canyons, trees and buildings.
    for (uint32_t seed : {1u, 7u}) {
        SCOPED_TRACE(seed);
        // No map path is given, so the world comes from the seed. The Server helper is not used
        // because it would put the flat fixture in its place.
        ServerConfig cfg;
        cfg.seed = seed;
        ServerState s;
        std::string error;
        ASSERT_TRUE(server_init(s, cfg, error)) << error;
        for (int team = 0; team < 2; team++) {
            const int dir = team == 0 ? 1 : -1;
            for (int life = 0; life < 40; life++) {
                // 40 lives over 32 slots: slots 0 to 7 are used a second time.
                const int slot = life % 32;
                // The slot is made a ready player by writing its fields directly, with no
                // connection or join packet, so the respawn rule is reached without the join flow.
                s.players[slot].team = static_cast<uint8_t>(team);
                s.players[slot].kills = static_cast<uint32_t>(life);
                s.players[slot].join = ServerJoin::READY;
                s.players[slot].in_game = true;
                s.outbox.clear();
                server_tick(s, s.now + 0.37f);  // every life at another time: other candidates
                const ServerPlayer& p = s.players[slot];
                // The spawn rule itself, through a respawn of this slot.
                s.players[slot].alive = false;
                // Due at the present time, so the short tick below is enough to bring the player
                // back.
                s.players[slot].respawn_at = s.now;
                server_tick(s, s.now + 0.01f);
                ASSERT_TRUE(p.alive);
                SCOPED_TRACE(testing::Message() << "team " << team << " life " << life << " at " << p.pos[0] << ", "
                                                << p.pos[1] << ", " << p.pos[2]);
                // Compares two truths: team 0 must be below x = 256 and team 1 at or above it.
                EXPECT_EQ(p.pos[0] < 256, team == 0) << "on its own side";
                const SpawnGround g = spawn_ground(s, p.pos[0], p.pos[1], p.pos[2], dir);
                EXPECT_TRUE(g.dry);
                EXPECT_TRUE(g.flat);
                EXPECT_TRUE(g.supported);
                EXPECT_TRUE(g.headroom);
                EXPECT_GE(g.view, SERVER_SPAWN_VIEW);
            }
        }
        server_shutdown(s);
    }
}

TEST(Server, MapCachedAndSilentClients) {
    Server sv;
    int a = server_connect(*sv.s, 3);
    // Takes the map announcement out of the way, so that the next take shows just the reaction to
    // the answer.
    sv.take(a);
    sv.send(a, PacketMapCached{1});
    std::vector<Got> g = sv.take(a);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g[0].id, PACKET_ID_STATE_DATA);   // no chunks

    // No answer: the map follows after the wait.
    int b = server_connect(*sv.s, 3);
    sv.take(b);
    // Half the wait must bring nothing. The next tick adds a full wait, so 1.5 waits have passed
    // since the connection and the map must be on its way.
    sv.tick(SERVER_MAP_CACHED_WAIT * 0.5f);
    EXPECT_EQ(find(sv.take(b), PACKET_ID_MAP_CHUNK), nullptr);
    sv.tick(SERVER_MAP_CACHED_WAIT);
    EXPECT_NE(find(sv.take(b), PACKET_ID_MAP_CHUNK), nullptr);

    // The world changed since the announcement: a cached copy would be stale.
    int c = server_connect(*sv.s, 3);
    sv.take(c);
    int builder = sv.join("Builder", 0);
    // An edit after c was told the checksum. It lies on the surface, next to solid ground, so it
    // is accepted and changes the world.
    sv.send(builder, PacketBlockAction{0, 0, 5, 5, 39});
    sv.take(c);
    // Claims a valid cached copy. The answer must be a new announcement, alone, instead of the
    // game state that followed the same claim for the first client.
    sv.send(c, PacketMapCached{1});
    g = sv.take(c);
    ASSERT_EQ(ids(g), std::vector<uint8_t>{PACKET_ID_MAP_START});
}

TEST(Server, BlockActionsAreValidated) {
    // One edit and whether it should take effect. The ground's top is z = 40, so z = 39 builds on
    // it, while z = 62 and 63 are the layers that cannot be dug.
    struct Case {
        const char* name;
        uint8_t action;
        int x, y, z;
        bool applied;
    };
    const Case cases[] = {
        {"build on the ground", 0, 100, 100, 39, true},
        {"build outside x", 0, 512, 100, 39, false},
        {"build outside negative y", 0, 100, -1, 39, false},
        {"build above the top", 0, 100, 100, -1, false},
        {"dig a block", 1, 100, 100, 45, true},
        {"dig a protected layer", 1, 100, 100, 62, false},
        {"dig the bottom", 1, 100, 100, 63, false},
        {"dig air", 1, 100, 100, 10, false},
        {"spade column", 2, 100, 100, 50, true},
        {"grenade blast from a client", 3, 100, 100, 45, false},
        {"unknown action", 9, 100, 100, 45, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, because several cases use the same column and an earlier
        // edit would change the result.
        Server sv;
        int p = sv.join("Digger", 0);
        int other = sv.join("Watcher", 1);
        // Remembered because success means the opposite state afterwards: a build turns air solid
        // and a dig turns solid to air. A refused edit must leave it as it was.
        bool solid_before = server_block_solid(*sv.s, c.x, c.y, c.z);
        // The id 77 belongs to nobody here; the relayed packet has to name the sending slot
        // instead.
        sv.send(p, PacketBlockAction{77, c.action, c.x, c.y, c.z});
        std::vector<Got> g = sv.take(other);
        const Got* ba = find(g, PACKET_ID_BLOCK_ACTION);
        EXPECT_EQ(ba != nullptr, c.applied);
        if (ba) {
            EXPECT_EQ(decode<PacketBlockAction>(*ba).player_id, p);   // the sender, not what it claimed
            EXPECT_NE(server_block_solid(*sv.s, c.x, c.y, c.z), solid_before);
        } else {
            EXPECT_EQ(server_block_solid(*sv.s, c.x, c.y, c.z), solid_before);
        }
    }

    // Spectators and dead players cannot edit.
    Server sv;
    int spec = sv.join("Ghost", PACKET_TEAM_SPECTATOR);
    sv.send(spec, PacketBlockAction{0, 0, 100, 100, 39});
    EXPECT_FALSE(server_block_solid(*sv.s, 100, 100, 39));

    // Later joiners download the edited world.
    int p = sv.join("Builder", 0);
    sv.send(p, PacketBlockAction{0, 0, 200, 200, 39});
    // Connects after the edit and says it has no copy, so the chunks it gets must hold the block
    // built at 200, 200, 39.
    int late = server_connect(*sv.s, 3);
    sv.send(late, PacketMapCached{0});
    std::vector<uint8_t> compressed;
    for (const Got& g : sv.take(late))
        if (g.id == PACKET_ID_MAP_CHUNK)
            compressed.insert(compressed.end(), g.payload.begin(), g.payload.end());
    // 8 MiB is ample for the result: the fixture is 2 MiB and one more block adds little. The real
    // length comes back in n.
    std::vector<uint8_t> vxl(8u << 20);
    size_t n = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, compressed.data(), compressed.size(), vxl.data(), vxl.size(), &n),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    voxel_map m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl.data(), n);
    EXPECT_TRUE(map_is_solid(&m, 200, 200, 39));
    map_free(&m);
}

TEST(Server, BlockLines) {
    Server sv;
    int p = sv.join("Liner", 0);
    int w = sv.join("Watcher", 1);
    // Both ends belong to the line: x = 10 to 14 makes five blocks. The builder's stock is 45
    // afterwards, and the refused lines below must leave it there.
    sv.send(p, PacketBlockLine{0, 10, 10, 39, 14, 10, 39});
    EXPECT_NE(find(sv.take(w), PACKET_ID_BLOCK_LINE), nullptr);
    for (int x = 10; x <= 14; x++)
        EXPECT_TRUE(server_block_solid(*sv.s, x, 10, 39)) << x;
    EXPECT_EQ(sv.s->players[p].blocks, 45);

    struct Case { const char* name; PacketBlockLine l; };
    // Each line breaks one rule: x = 10 to 110 is 101 points, x = 600 lies beyond 511, and z = 38
    // to 62 is a short 25 points but ends in a layer that may not be changed.
    const Case rejected[] = {
        {"longer than 64 points", {0, 10, 20, 39, 110, 20, 39}},
        {"end outside the map", {0, 10, 30, 39, 600, 30, 39}},
        {"into the protected layers", {0, 10, 40, 38, 10, 40, 62}},
    };
    for (const Case& c : rejected) {
        SCOPED_TRACE(c.name);
        sv.send(p, c.l);
        EXPECT_EQ(find(sv.take(w), PACKET_ID_BLOCK_LINE), nullptr);
        // The line is taken whole or not at all, so the cell at its first point must still be air
        // after a refusal.
        EXPECT_FALSE(server_block_solid(*sv.s, c.l.x1, c.l.y1, c.l.z1));
        EXPECT_EQ(sv.s->players[p].blocks, 45);
    }
}

TEST(Server, ChatRelayRules) {
    Server sv;
    int a = sv.join("A", 0), b = sv.join("B", 0), c = sv.join("C", 1), spec = sv.join("S", PACKET_TEAM_SPECTATOR);
    // Connected but without an answer about the map, so it is not in the game yet and must not
    // hear chat.
    int loading = server_connect(*sv.s, 3);
    sv.s->outbox.clear();
    // One message, the slots that must get it and the slots that must not. Type 0 goes to everyone
    // in the game, spectators included, and type 1 to the sender's team; type 2 and empty text go
    // nowhere.
    struct Case { uint8_t type; const char* text; std::vector<int> hear; std::vector<int> deaf; };
    const Case cases[] = {
        {0, "hello all", {a, b, c, spec}, {loading}},
        {1, "hello team", {a, b}, {c, spec, loading}},
        {2, "fake system line", {}, {a, b, c, spec}},
        {0, "", {}, {a, b, c, spec}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        sv.send(a, PacketChatMessage{200, k.type, {}});
        sv.s->outbox.clear();
        // The claimed sender 200 is false on purpose; listeners must see the slot of a.
        PacketChatMessage m{200, k.type, {}};
        std::snprintf(m.text, sizeof m.text, "%s", k.text);
        sv.send(a, m);
        // Each listener is checked against the same set of packets, so the outbox is restored from
        // this copy before every take.
        std::vector<ServerOutPacket> out = sv.s->outbox;
        for (int who : k.hear) {
            sv.s->outbox = out;
            const std::vector<Got> g = sv.take(who);
            ASSERT_EQ(g.size(), 1u) << who;
            PacketChatMessage got = decode<PacketChatMessage>(g[0]);
            EXPECT_EQ(got.player_id, a);
            EXPECT_STREQ(got.text, k.text);
        }
        for (int who : k.deaf) {
            sv.s->outbox = out;
            EXPECT_TRUE(sv.take(who).empty()) << who;
        }
        sv.s->outbox.clear();
    }
    // Control characters never reach other clients.
    PacketChatMessage m{0, 0, "a\x1b[2Jb"};
    // The escape character becomes a space while the printable rest stays, so the text keeps its
    // length.
    sv.send(a, m);
    EXPECT_STREQ(decode<PacketChatMessage>(sv.take(c)[0]).text, "a [2Jb");
}

TEST(Server, DamageKillAndRespawn) {
    ServerConfig cfg;
    cfg.respawn_time = 3;
    Server sv(cfg);
    int shooter = sv.join("Shooter", 0, 0), victim = sv.join("Victim", 1, 0), mate = sv.join("Mate", 0);
    int ally = sv.join("Ally", 1);
    // Points at the victim's live position inside the server state, so it follows the victim when
    // that changes.
    const float* at = sv.s->players[victim].pos;
    sv.place(shooter, at[0] - 10.0f, at[1], at[2]);  // within a shot's reach
    // The ally presses the trigger too, so that its hit is refused for the shared team and not for
    // an idle gun.
    for (int from : {shooter, ally})
        sv.send(from, PacketWeaponInput{static_cast<uint8_t>(from), WEAPON_INPUT_PRIMARY});  // firing

    // The health adds up over the cases: 100 - 33 for the arms gives 67, two refused hits keep 67,
    // and 67 - 49 for the torso leaves 18.
    struct Case { const char* name; int from; uint8_t part; int hp_after; };
    const Case hits[] = {
        {"arms", shooter, 2, 67},
        {"friendly fire ignored", ally, 0, 67},
        {"bad body part ignored", shooter, 9, 67},
        {"torso", shooter, 0, 18},
    };
    for (const Case& h : hits) {
        SCOPED_TRACE(h.name);
        sv.tick(0.5f);  // a rifle shot each time
        sv.take(victim);
        sv.send(h.from, PacketHit{static_cast<uint8_t>(victim), h.part});
        EXPECT_EQ(sv.s->players[victim].hp, h.hp_after);
        std::vector<Got> g = sv.take(victim);
        // An accepted hit tells the victim its new health and nothing else; a refused one is
        // silent. Part 9 is outside the range that guns may hit.
        if (h.from == shooter && h.part < 4) {
            ASSERT_EQ(ids(g), std::vector<uint8_t>{PACKET_ID_SET_HP});
            PacketSetHP hp = decode<PacketSetHP>(g[0]);
            EXPECT_EQ(hp.hp, h.hp_after);
            EXPECT_EQ(hp.type, 1);
        } else {
            EXPECT_TRUE(g.empty());
        }
    }
    // Part 1 is the head. The victim has 18 health left, so this kills, and a bystander gets a
    // single kill message.
    sv.send(shooter, PacketHit{static_cast<uint8_t>(victim), 1});
    std::vector<Got> g = sv.take(mate);
    ASSERT_EQ(ids(g), std::vector<uint8_t>{PACKET_ID_KILL_ACTION});
    PacketKillAction k = decode<PacketKillAction>(g[0]);
    EXPECT_EQ(k.victim_id, victim);
    EXPECT_EQ(k.killer_id, shooter);
    EXPECT_EQ(k.kill_type, SERVER_KILL_HEADSHOT);
    EXPECT_EQ(k.respawn_time, 3);
    EXPECT_EQ(sv.s->players[shooter].kills, 1u);

    // The dead take no more hits and do not act.
    sv.send(shooter, PacketHit{static_cast<uint8_t>(victim), 0});
    // The position is a valid place to build, so the silence that follows is due to the sender
    // being dead.
    sv.send(victim, PacketBlockAction{0, 0, 300, 300, 39});
    EXPECT_TRUE(sv.take(mate).empty());

    // With a respawn time of 3 s, 2.9 s must bring nothing, and the 0.2 s after that pass the mark
    // at 3.1 s.
    sv.tick(2.9f);
    EXPECT_EQ(find(sv.take(mate), PACKET_ID_CREATE_PLAYER), nullptr);
    sv.tick(0.2f);
    g = sv.take(mate);
    const Got* cp = find(g, PACKET_ID_CREATE_PLAYER);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(decode<PacketCreatePlayer>(*cp).player_id, victim);
    EXPECT_TRUE(sv.s->players[victim].alive);
    EXPECT_EQ(sv.s->players[victim].hp, 100);
}

TEST(Server, HitsAreCheckedAgainstReachAndFireRate) {
    Server sv;
    int shooter = sv.join("Shooter", 0, WEAPON_RIFLE), victim = sv.join("Victim", 1);
    const float* at = sv.s->players[victim].pos;
    sv.send(shooter, PacketWeaponInput{static_cast<uint8_t>(shooter), WEAPON_INPUT_PRIMARY});  // firing
    // The steps run in order on one server and share its record of recent shots. Two rifle hits at
    // one moment pass, the third does not; half a second buys one more, which is then used up, so
    // 0.2 s later is too soon.
    struct Step {
        const char* name;
        float wait;      // seconds before the hit
        float distance;  // blocks from the victim
        uint8_t weapon;
        bool counted;
    } steps[] = {
        {"within reach", 1.0f, 100.0f, WEAPON_RIFLE, true},
        {"farther than a shot reaches", 1.0f, 140.0f, WEAPON_RIFLE, false},
        {"a shot", 0.0f, 10.0f, WEAPON_RIFLE, true},
        {"a second one bunched with it is forgiven", 0.0f, 10.0f, WEAPON_RIFLE, true},
        {"a third at once is faster than the rifle fires", 0.0f, 10.0f, WEAPON_RIFLE, false},
        {"half a second later: the next shot", 0.5f, 10.0f, WEAPON_RIFLE, true},
        {"too soon again", 0.2f, 10.0f, WEAPON_RIFLE, false},
    };
    int hp = 100;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        sv.tick(st.wait);
        // Refilled before each hit so that the victim does not die over the steps and any loss
        // means the hit was counted.
        sv.s->players[victim].hp = 100;
        // Written into the state directly, since a weapon change by packet would kill the shooter.
        sv.s->players[shooter].weapon = st.weapon;
        sv.place(shooter, at[0] - st.distance, at[1], at[2]);
        // The log is checked as well as the health: a refusal must be written down, and an
        // accepted hit must not produce that line.
        const std::string log = fixture::capture_log([&] { sv.send(shooter, PacketHit{static_cast<uint8_t>(victim), 3}); });
        hp = sv.s->players[victim].hp;
        EXPECT_EQ(hp < 100, st.counted);
        EXPECT_EQ(log.find("refused hit from player") != std::string::npos, !st.counted) << log;
        sv.take(victim);
    }
    // Every pellet of a shotgun shot counts, twice over for bunching, but no more.
    sv.tick(5.0f);
    sv.s->players[shooter].weapon = WEAPON_SHOTGUN;
    int counted = 0;
    // No time passes between the 20 hits. Sixteen count: two shots of eight pellets each, the same
    // allowance of two shots that the rifle had above.
    for (int i = 0; i < 20; i++) {
        sv.s->players[victim].hp = 100;
        sv.send(shooter, PacketHit{static_cast<uint8_t>(victim), 3});
        counted += sv.s->players[victim].hp < 100;
    }
    EXPECT_EQ(counted, 16);
}

TEST(Server, TeamAndWeaponChangesKillThenRespawn) {
    Server sv;
    int p = sv.join("Changer", 0, 0), w = sv.join("Watcher", 1);
    // Asks for weapon 2. The change is not made on the living player: it is killed with a reason
    // of its own, and the new weapon shows in the announcement of its respawn.
    sv.send(p, PacketChangeWeapon{0, 2});
    std::vector<Got> g = sv.take(w);
    const Got* k = find(g, PACKET_ID_KILL_ACTION);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(decode<PacketKillAction>(*k).kill_type, SERVER_KILL_WEAPON_CHANGE);
    sv.tick(sv.s->cfg.respawn_time + 0.1f);
    g = sv.take(w);
    ASSERT_NE(find(g, PACKET_ID_CREATE_PLAYER), nullptr);
    EXPECT_EQ(decode<PacketCreatePlayer>(*find(g, PACKET_ID_CREATE_PLAYER)).weapon, 2);

    sv.send(p, PacketChangeTeam{0, 1});
    g = sv.take(w);
    ASSERT_NE(find(g, PACKET_ID_KILL_ACTION), nullptr);
    EXPECT_EQ(decode<PacketKillAction>(*find(g, PACKET_ID_KILL_ACTION)).kill_type, SERVER_KILL_TEAM_CHANGE);
    sv.tick(sv.s->cfg.respawn_time + 0.1f);
    // The vector from take is a temporary, but the packet is decoded within the same expression,
    // so the pointer from find is still valid.
    PacketCreatePlayer cp = decode<PacketCreatePlayer>(*find(sv.take(w), PACKET_ID_CREATE_PLAYER));
    EXPECT_EQ(cp.team, 1);
    EXPECT_GE(cp.x, 256);

    // Spectators spawn high over the centre.
    sv.send(p, PacketChangeTeam{0, PACKET_TEAM_SPECTATOR});
    sv.tick(sv.s->cfg.respawn_time + 0.1f);
    cp = decode<PacketCreatePlayer>(*find(sv.take(w), PACKET_ID_CREATE_PLAYER));
    EXPECT_EQ(cp.team, PACKET_TEAM_SPECTATOR);
    // 256 is the middle of the 512 blocks, and a z below 10 is near the top of the map, far above
    // the ground at 40.
    EXPECT_FLOAT_EQ(cp.x, 256);
    EXPECT_LT(cp.z, 10);
}

TEST(Server, ReloadGrenadeAndLeave) {
    Server sv;
    int p = sv.join("P", 0, 1), e = sv.join("E", 1);
    sv.s->players[p].gun.clip = 3;
    // Claims the same clip the server holds, so both sides agree on what is missing.
    sv.send(p, PacketWeaponReload{0, 3, 120});
    EXPECT_EQ(find(sv.take(p), PACKET_ID_WEAPON_RELOAD), nullptr) << "answered when the reload is done";
    // 160 ticks of 1/60 s are about 2.67 s, just past the 2.5 s that this reload takes.
    for (int i = 0; i < 160; i++)
        sv.tick(1.0f / 60);
    PacketWeaponReload r = decode<PacketWeaponReload>(*find(sv.take(p), PACKET_ID_WEAPON_RELOAD));
    // A clip of 3 needs 27 more to be full at 30, and these come out of the reserve: 120 - 27 =
    // 93.
    EXPECT_EQ(r.clip, 30);
    EXPECT_EQ(r.reserve, 120 - 27);

    // A grenade next to the enemy: relayed, then the blast edits and hurts.
    sv.place(e, 300.5f, 300.5f, 37.6f);
    // The fuse is 0.5 s and the velocity zero, so it stays by the enemy. The 40 ticks below last
    // about 0.67 s and cover the explosion.
    sv.send(p, PacketGrenade{0, 0.5f, 300.5f, 300.5f, 39.5f, 0, 0, 0});
    EXPECT_NE(find(sv.take(e), PACKET_ID_GRENADE), nullptr);
    EXPECT_EQ(sv.s->players[p].grenades, 2);
    for (int i = 0; i < 40; i++)
        sv.tick(1.0f / 60);
    std::vector<Got> g = sv.take(e);
    const Got* ba = find(g, PACKET_ID_BLOCK_ACTION);
    ASSERT_NE(ba, nullptr);
    // Action 3 is the blast. The server sends it for its own explosions, while the same action
    // from a client is refused in BlockActionsAreValidated.
    EXPECT_EQ(decode<PacketBlockAction>(*ba).action, 3);
    EXPECT_FALSE(server_block_solid(*sv.s, 300, 300, 40));
    EXPECT_LT(sv.s->players[e].hp, 100);

    server_disconnect(*sv.s, e);
    g = sv.take(p);
    ASSERT_NE(find(g, PACKET_ID_PLAYER_LEFT), nullptr);
    EXPECT_EQ(decode<PacketPlayerLeft>(*find(g, PACKET_ID_PLAYER_LEFT)).player_id, e);
}

// The trigger held for 2.5 s (ticks of 1/100 s), then a reload asked for with
// a full magazine claimed: the server's count of the shots decides what is
// left, and the answer comes when the reload is done.
TEST(Server, GunsCountTheirShotsAndReloadFromWhatIsLeft) {
    // The rifle shows how the count arises: the press fires at once, then a shot follows every
    // half second, at 0, 0.5, 1, 1.5 and 2 s, which makes 5.
    struct Case {
        uint8_t weapon;
        int used;                  // cartridges the shots took: one per shot, whatever its pellets
        std::vector<float> answers;  // s after the reload was asked for that an answer comes
    } cases[] = {
        {WEAPON_RIFLE, 5, {2.5f}},
        {WEAPON_SMG, 21, {2.5f}},
        {WEAPON_SHOTGUN, 3, {0.5f, 1.0f, 1.5f}},  // shell by shell
    };
    for (const Case& c : cases) {
        const weapon_stats& w = weapon_stats_of(c.weapon);
        SCOPED_TRACE(w.name);
        Server sv;
        int p = sv.join("P", 0, c.weapon), e = sv.join("E", 1);
        sv.send(p, PacketWeaponInput{static_cast<uint8_t>(p), WEAPON_INPUT_PRIMARY});
        for (int i = 0; i < 250; i++)
            sv.tick(0.01f);
        // The trigger is let go before the reload, since a held or pressed one could take more
        // cartridges while the answers are measured.
        sv.send(p, PacketWeaponInput{static_cast<uint8_t>(p), 0});
        // A reference to the live gun: the last check of the loop body reads it again after the
        // reload.
        const player_gun& gun = sv.s->players[p].gun;
        EXPECT_EQ(gun.clip, w.magazine - c.used);
        EXPECT_EQ(gun.reserve, w.reserve);
        sv.take(e);

        // A client may not claim more cartridges than its shots left it.
        sv.send(p, PacketWeaponReload{0, static_cast<uint8_t>(w.magazine), static_cast<uint8_t>(w.reserve)});
        const float asked = sv.s->now;
        std::vector<PacketWeaponReload> got;
        std::vector<float> when;
        // 3 s of ticks, longer than the slowest reload of 2.5 s, so one answer too many would also
        // be caught by the size check.
        for (int i = 0; i < 300; i++) {
            sv.tick(0.01f);
            for (const Got& g : sv.take(e))
                if (g.id == PACKET_ID_WEAPON_RELOAD) {
                    got.push_back(decode<PacketWeaponReload>(g));
                    when.push_back(sv.s->now - asked);
                }
        }
        ASSERT_EQ(got.size(), c.answers.size());
        for (size_t k = 0; k < got.size(); k++) {
            // Never early; late by at most a tick for each shell (each waits from the tick that loaded the last).
            EXPECT_GE(when[k], c.answers[k] - 0.001f) << "answer " << k;
            EXPECT_LE(when[k], c.answers[k] + 0.011f * static_cast<float>(k + 1)) << "answer " << k;
            // A shotgun gains one shell per answer, the others their whole loss at once. From 6
            // shells and 48 in reserve, 3 shots leave 3, and the answers read 4 and 47, 5 and 46,
            // 6 and 45.
            const int moved = w.shells ? static_cast<int>(k) + 1 : c.used;
            EXPECT_EQ(got[k].player_id, p);
            EXPECT_EQ(got[k].clip, w.magazine - c.used + moved) << "answer " << k;
            EXPECT_EQ(got[k].reserve, w.reserve - moved) << "answer " << k;
        }
        EXPECT_FALSE(gun.reloading);
    }

    // A client that fired more than the count (its frames came quicker) is
    // believed: fewer cartridges are left for it.
    Server sv;
    int p = sv.join("P", 0, WEAPON_SMG);
    // The server has counted no shot, yet the client reports an empty clip. The lower number wins,
    // so the reload moves a full 30 and leaves 120 - 30 = 90.
    sv.send(p, PacketWeaponReload{0, 0, 120});
    for (int i = 0; i < 260; i++)
        sv.tick(0.01f);
    EXPECT_EQ(sv.s->players[p].gun.clip, 30);
    EXPECT_EQ(sv.s->players[p].gun.reserve, 90);
}

TEST(Server, ReloadsEndOnAShotTheRestockAndDeath) {
    Server sv;
    int p = sv.join("P", 0, WEAPON_SHOTGUN), e = sv.join("E", 1);
    // A live reference, used both to set the gun up and to watch it through the reloads, the
    // restock and the respawn.
    player_gun& gun = sv.s->players[p].gun;
    gun.clip = 1;
    sv.send(p, PacketWeaponReload{0, 1, 48});
    for (int i = 0; i < 60; i++)
        sv.tick(1.0f / 60);   // one shell in
    EXPECT_EQ(gun.clip, 2);
    // A press of the trigger ends a shell reload and fires at once.
    sv.send(p, PacketWeaponInput{static_cast<uint8_t>(p), WEAPON_INPUT_PRIMARY});
    EXPECT_FALSE(gun.reloading);
    EXPECT_EQ(gun.clip, 1);
    sv.send(p, PacketWeaponInput{static_cast<uint8_t>(p), 0});
    // 2 s would be enough for several more shells if the reload had merely paused.
    for (int i = 0; i < 120; i++)
        sv.tick(1.0f / 60);
    EXPECT_EQ(gun.clip, 1) << "no shells after the shot";

    // The restock at the base fills the reserve and ends a reload; the
    // magazine is what the client's restock leaves it.
    sv.send(p, PacketWeaponReload{0, 1, 47});
    ASSERT_TRUE(gun.reloading);
    // Player p is on team 0, so this is its own base.
    const float* base = sv.s->base[0];
    sv.place(p, base[0], base[1], base[2] - 1);
    sv.tick(0.01f);
    EXPECT_FALSE(gun.reloading);
    EXPECT_EQ(gun.clip, 1);
    // The claimed reserve of 47 is filled to 48, while the clip stays at 1 because the restock,
    // unlike a reload, moves nothing into it.
    EXPECT_EQ(gun.reserve, 48);

    // Death ends it too; the respawn fills the gun.
    sv.send(p, PacketWeaponReload{0, 1, 48});
    ASSERT_TRUE(gun.reloading);
    // A team change kills a living player, which serves here as the death in the middle of a
    // reload.
    sv.send(p, PacketChangeTeam{0, 1});
    EXPECT_FALSE(gun.reloading);
    sv.tick(sv.s->cfg.respawn_time + 0.1f);
    EXPECT_EQ(gun.clip, 6);
    EXPECT_EQ(gun.reserve, 48);
    sv.take(e);
}

TEST(Server, HitsNeedTheTriggerAndACartridge) {
    Server sv;
    int shooter = sv.join("Shooter", 0, WEAPON_RIFLE), victim = sv.join("Victim", 1);
    const float* at = sv.s->players[victim].pos;
    sv.place(shooter, at[0] - 10.0f, at[1], at[2]);
    // Sends one torso hit at full health. A null refusal means it must count; otherwise health
    // stays at 100 and the log must contain the given text.
    auto hit = [&](const char* refusal) {
        SCOPED_TRACE(refusal ? refusal : "counted");
        sv.s->players[victim].hp = 100;
        const std::string log = fixture::capture_log([&] { sv.send(shooter, PacketHit{static_cast<uint8_t>(victim), 0}); });
        EXPECT_EQ(sv.s->players[victim].hp < 100, refusal == nullptr);
        if (refusal) {
            EXPECT_NE(log.find(refusal), std::string::npos) << log;
        }
    };
    // Gives the rate check time to pass, so the refusal that follows is about the trigger.
    sv.tick(1.0f);
    hit("its trigger is not held");
    sv.send(shooter, PacketWeaponInput{static_cast<uint8_t>(shooter), WEAPON_INPUT_PRIMARY});
    hit(nullptr);
    // Held until the magazine is empty: the last shot's hit may still come,
    // a hit long after it comes from an empty gun.
    for (int i = 0; i < 600 && sv.s->players[shooter].gun.clip > 0; i++)
        sv.tick(0.01f);
    ASSERT_EQ(sv.s->players[shooter].gun.clip, 0);
    hit(nullptr);
    // Long enough after the last shot that a hit can no longer belong to it, although the trigger
    // is still held.
    sv.tick(1.5f);
    hit("its Rifle is empty");
    // Reloaded, and the gun up again half a second later, it shoots again.
    sv.send(shooter, PacketWeaponReload{0, 0, 50});
    // 200 ticks of 1/60 s are about 3.3 s: 2.5 s for the reload and half a second until the gun is
    // up, with some to spare.
    for (int i = 0; i < 200; i++)
        sv.tick(1.0f / 60);
    // Released and pressed again, so the server sees a new press. That press fires one cartridge
    // at once, which is why the clip ends at 9 and not 10.
    sv.send(shooter, PacketWeaponInput{static_cast<uint8_t>(shooter), 0});
    sv.send(shooter, PacketWeaponInput{static_cast<uint8_t>(shooter), WEAPON_INPUT_PRIMARY});
    hit(nullptr);
    EXPECT_EQ(sv.s->players[shooter].gun.clip, 9);
}

// The client's spade: a player within its reach by the horizontal distance
// (whatever the height between them), and one blow per dig interval.
TEST(Server, SpadeBlowsByTheClientsReachAndRate) {
    Server sv;
    int a = sv.join("Digger", 0), v = sv.join("Victim", 1);
    // The spade must be in hand before the blows; body part 4 in the packets below is the spade's
    // hit.
    sv.send(a, PacketSetTool{static_cast<uint8_t>(a), TOOL_SPADE});
    sv.place(a, 100.5f, 100.5f, 37.6f);
    // The fourth case tells the two ways of measuring apart: 3 along and 3 down is about 4.24 in
    // space, more than the 4.2 that is refused in the last case, but just 3 horizontally, so it
    // counts.
    struct Case {
        const char* name;
        float dx, dz;  // the victim's offset on the wire: along x, and down
        float wait;    // s since the last case
        bool counted;
    } cases[] = {
        {"beside", 2.0f, 0.0f, 1.0f, true},
        {"a second blow at once", 2.0f, 0.0f, 0.0f, false},
        {"a dig interval later", 2.0f, 0.0f, WEAPON_DIG_INTERVAL, true},
        {"three along and three below: farther than the reach in 3-D", 3.0f, 3.0f, 1.0f, true},
        {"beyond the reach", 4.2f, 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sv.tick(c.wait);
        sv.place(v, 100.5f + c.dx, 100.5f, 37.6f + c.dz);
        // Health is restored for each case, so the expected value is a single blow's damage below
        // 100 or exactly 100.
        sv.s->players[v].hp = 100;
        const std::string log = fixture::capture_log([&] { sv.send(a, PacketHit{static_cast<uint8_t>(v), 4}); });
        EXPECT_EQ(sv.s->players[v].hp, c.counted ? 100 - WEAPON_SPADE_DAMAGE : 100);
        EXPECT_EQ(log.find("refused spade hit") != std::string::npos, !c.counted) << log;
    }
}

// Only a block dug out with the spade goes into the hand.
TEST(Server, OnlyTheSpadeGivesBlocksBack) {
    struct Case {
        const char* name;
        uint8_t tool, action;
        int blocks_after;
    } cases[] = {
        {"dug with the spade", TOOL_SPADE, 1, 41},
        {"shot away", TOOL_GUN, 1, 40},
        {"a spade column", TOOL_SPADE, 2, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server sv;
        int p = sv.join("Digger", 0);
        sv.send(p, PacketSetTool{static_cast<uint8_t>(p), c.tool});
        // Set to a round 40, so that a block gained shows as 41 and is not hidden by a full stock.
        sv.s->players[p].blocks = 40;
        sv.send(p, PacketBlockAction{0, c.action, 100, 100, 45});
        // The block goes away in every case; what differs is whether the digger keeps it. A column
        // gives nothing even with the spade.
        EXPECT_FALSE(server_block_solid(*sv.s, 100, 100, 45));
        EXPECT_EQ(sv.s->players[p].blocks, c.blocks_after);
    }
}

TEST(Server, CaptureTheFlag) {
    ServerConfig cfg;
    cfg.capture_limit = 1;
    Server sv(cfg);
    int p = sv.join("Runner", 0), w = sv.join("Watcher", 1);
    // Points at the live position of team 1's intel, so when it is moved after the capture, the
    // second pickup further down goes to the new place.
    const float* enemy_intel = sv.s->intel[1];
    sv.place(p, enemy_intel[0], enemy_intel[1], enemy_intel[2] - 1);
    // Touching is judged in the tick and not when the position packet arrives, so a short tick
    // follows each move.
    sv.tick(0.01f);
    ASSERT_NE(find(sv.take(w), PACKET_ID_INTEL_PICKUP), nullptr);
    // The carrier is stored under the team that owns the intel, not the team that took it; -1
    // means nobody has it.
    EXPECT_EQ(sv.s->intel_carrier[1], p);

    const float* base = sv.s->base[0];
    sv.place(p, base[0], base[1], base[2] - 1);
    sv.tick(0.01f);
    std::vector<Got> g = sv.take(w);
    const Got* cap = find(g, PACKET_ID_INTEL_CAPTURE);
    ASSERT_NE(cap, nullptr);
    // With a limit of 1 the first capture already wins the round.
    EXPECT_EQ(decode<PacketIntelCapture>(*cap).winning, 1);
    ASSERT_NE(find(g, PACKET_ID_MOVE_OBJECT), nullptr);
    EXPECT_EQ(sv.s->score[0], 0);   // a win resets the scores
    EXPECT_EQ(sv.s->intel_carrier[1], -1);

    // Dying drops a carried intel where the carrier fell.
    sv.place(p, enemy_intel[0], enemy_intel[1], enemy_intel[2] - 1);
    sv.tick(0.01f);
    sv.take(w);
    // Put in place directly, as a weapon packet would kill the player. The head hit with this
    // weapon then takes the carrier from full health to dead.
    sv.s->players[w].weapon = 0;
    sv.send(w, PacketWeaponInput{static_cast<uint8_t>(w), WEAPON_INPUT_PRIMARY});
    sv.send(w, PacketHit{static_cast<uint8_t>(p), 1});
    g = sv.take(w);
    ASSERT_NE(find(g, PACKET_ID_INTEL_DROP), nullptr);
    EXPECT_EQ(sv.s->intel_carrier[1], -1);
}

TEST(Server, MalformedAndFloodedInputIsBounded) {
    Server sv;
    int p = sv.join("P", 0), w = sv.join("W", 1);
    // An empty packet, known ids cut short and an id that is not known. None may crash the handler
    // or make it send something to others.
    const std::vector<std::vector<uint8_t>> junk = {
        {}, {PACKET_ID_BLOCK_ACTION, 0, 0}, {PACKET_ID_HIT}, {PACKET_ID_EXISTING_PLAYER, 1},
        {PACKET_ID_GRENADE, 0, 0, 0}, {PACKET_ID_CHAT_MESSAGE}, {200, 1, 2, 3}, {PACKET_ID_BLOCK_LINE, 1},
    };
    for (const auto& j : junk)
        server_handle_packet(*sv.s, p, j);
    // A complete chat message, but from slot 300, which is outside the player table; the slot
    // itself has to be checked before use.
    server_handle_packet(*sv.s, 300, std::vector<uint8_t>{PACKET_ID_CHAT_MESSAGE, 0, 0, 'x', 0});
    EXPECT_TRUE(sv.take(w).empty());

    // NaN and far-away positions are not taken.
    float before = sv.s->players[p].pos[0];
    sv.place(p, std::nanf(""), 1, 1);
    sv.place(p, 1e30f, 1, 1);
    EXPECT_EQ(sv.s->players[p].pos[0], before);

    // A burst of chat beyond the budget is cut off; time restores it.
    for (int i = 0; i < 2 * SERVER_PACKET_BUDGET; i++)
        sv.send(p, PacketChatMessage{0, 0, "spam"});
    size_t relayed = sv.take(w).size();
    EXPECT_LE(relayed, static_cast<size_t>(SERVER_PACKET_BUDGET));
    EXPECT_GT(relayed, 0u);
    // The budget refills with the server's clock, so one second later a single message passes
    // again.
    sv.tick(1.0f);
    sv.s->outbox.clear();
    sv.send(p, PacketChatMessage{0, 0, "later"});
    EXPECT_EQ(sv.take(w).size(), 1u);
}

TEST(Server, ProtocolAcceptance) {
    struct Case { uint8_t setting; uint32_t version; bool ok; };
    const Case cases[] = {
        {SERVER_PROTOCOL_BOTH, 3, true}, {SERVER_PROTOCOL_BOTH, 4, true}, {SERVER_PROTOCOL_BOTH, 5, false},
        {SERVER_PROTOCOL_BOTH, 0, false}, {3, 3, true}, {3, 4, false}, {4, 3, false}, {4, 4, true},
    };
    // BOTH takes versions 3 and 4 and nothing beside them; a setting of 3 or 4 takes that version
    // alone.
    for (const Case& c : cases) {
        ServerConfig cfg;
        cfg.protocol = c.setting;
        EXPECT_EQ(server_protocol_accepted(cfg, c.version), c.ok) << int(c.setting) << " " << c.version;
    }
    ServerConfig cfg;
    cfg.max_players = 2;
    Server sv(cfg);
    EXPECT_GE(server_connect(*sv.s, 3), 0);
    EXPECT_GE(server_connect(*sv.s, 3), 0);
    // The limit is two, so the third connection gets -1 instead of a slot.
    EXPECT_EQ(server_connect(*sv.s, 3), -1);
}

TEST(Server, CommandLine) {
    // Arguments without the program name and whether they are accepted. The refused ones break one
    // rule each, for instance a port above 65535, a name of 11 characters, a colour of 5 digits or
    // a 33rd player.
    struct Case { std::vector<const char*> args; bool ok; };
    const Case cases[] = {
        {{"--port", "0", "--mode", "tc", "--seed", "7"}, true},
        {{"--team1", "Red", "--color1", "FF0000", "--fog", "808080", "--max-players", "8", "--protocol", "4"}, true},
        {{"--port", "70000"}, false},
        {{"--port"}, false},
        {{"--mode", "dm"}, false},
        {{"--team1", "ElevenChars"}, false},
        {{"--color2", "12345"}, false},
        {{"--max-players", "33"}, false},
        {{"--protocol", "5"}, false},
        {{"--map", "a.vxl", "--seed", "2"}, false},
        {{"--bogus"}, false},
        // An address to bind is a dotted quad, never a name to look up.
        {{"--bind", "0.0.0.0"}, true},
        {{"--bind", "192.168.1.20", "--port", "0"}, true},
        {{"--bind", "localhost"}, false},
        {{"--bind", "256.0.0.1"}, false},
        {{"--bind", "1.2.3"}, false},
        {{"--bind", "1.2.3.4.5"}, false},
        {{"--bind", "1..2.3"}, false},
        {{"--bind", "1.2.3.4 "}, false},
        {{"--bind", "0001.2.3.4"}, false},
        {{"--bind"}, false},
    };
    for (const Case& c : cases) {
        // The parser expects the usual layout with the program's name at index 0.
        std::vector<const char*> argv = {"tessarock-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ServerConfig cfg;
        bool help = false;
        std::string error;
        EXPECT_EQ(server_parse_args(static_cast<int>(argv.size()), argv.data(), cfg, help, error), c.ok) << error;
        if (!c.ok) {
            // A refusal has to come with a text that can be shown to the user.
            EXPECT_FALSE(error.empty());
        }
    }
    ServerConfig cfg;
    bool help = false;
    std::string error;
    // FF8000 is read as red, green and blue pairs: 255, 128 and 0.
    const char* argv[] = {"s", "--team1", "Red", "--color1", "FF8000", "--mode", "tc", "--protocol", "4"};
    ASSERT_TRUE(server_parse_args(9, argv, cfg, help, error));
    EXPECT_STREQ(cfg.team_name[0], "Red");
    EXPECT_EQ(cfg.team_color[0].red, 0xFF);
    EXPECT_EQ(cfg.team_color[0].green, 0x80);
    EXPECT_EQ(cfg.team_color[0].blue, 0);
    EXPECT_EQ(cfg.mode, PACKET_MODE_TC);
    EXPECT_EQ(cfg.protocol, 4);
    EXPECT_EQ(cfg.bind, "127.0.0.1") << "loopback unless asked";
    const char* lan[] = {"s", "--bind", "0.0.0.0"};
    // The same config is passed again, now holding the loopback default, so the option must
    // replace it.
    ASSERT_TRUE(server_parse_args(3, lan, cfg, help, error));
    EXPECT_EQ(cfg.bind, "0.0.0.0");

    ServerState s;
    // A map that cannot be read makes the start fail, and the message must name the path so that
    // the user can see which one was meant.
    EXPECT_FALSE(server_init(s, [] { ServerConfig c; c.map_path = "/nonexistent/x.vxl"; return c; }(), error));
    EXPECT_NE(error.find("/nonexistent/x.vxl"), std::string::npos);
}

TEST(Server, DiscoveryAnswers) {
    ServerConfig cfg;
    // Quotes and backslashes would break the answer if pasted in raw; parsing it and comparing the
    // name proves they are escaped.
    cfg.name = "Quote \" and \\ name";
    cfg.mode = PACKET_MODE_TC;
    cfg.max_players = 12;
    Server sv(cfg);
    sv.join("A", 0);
    // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
    // line catches.
    nlohmann::json lan = nlohmann::json::parse(server_lan_json(*sv.s), nullptr, false);
    ASSERT_FALSE(lan.is_discarded());
    EXPECT_EQ(lan["name"], cfg.name);
    EXPECT_EQ(lan["game_mode"], "tc");
    EXPECT_EQ(lan["map"], "test_server_fixture");
    EXPECT_EQ(lan["players_current"], 1);
    EXPECT_EQ(lan["players_max"], 12);
    nlohmann::json list = nlohmann::json::parse(server_list_json(*sv.s, 40000), nullptr, false);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    // The port comes from the argument of the call and not from the config.
    EXPECT_EQ(list[0]["identifier"], "vxw://127.0.0.1:40000");
    EXPECT_EQ(list[0]["country"], "LAN");
    EXPECT_EQ(list[0]["players_current"], 1);
}

// The texts the discovery sockets send, built without sockets.
TEST(Server, HttpAndLanAnswerTexts) {
    Server sv;
    const std::string list = server_list_json(*sv.s, 40000);
    struct Case {
        const char* request;
        bool listed;
    };
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET /serverlist.json HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"GET /serverlist.json.bak HTTP/1.0\r\n\r\n", false},
        {"POST / HTTP/1.0\r\n\r\n", false},
        {"GET /", false},  // no space after the path: cut short
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = server_http_reply(*sv.s, 40000, c.request);
        // A listed request gets exactly the text of server_list_json; anything else gets a short
        // plain text with a 404 status.
        const std::string body = c.listed ? list : "not found\n";
        // The whole reply is compared byte for byte, so header order, the line ends and a
        // Content-Length equal to the body's size are fixed by this test.
        EXPECT_EQ(reply, std::string(c.listed ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found") +
                             "\r\nContent-Type: " + (c.listed ? "application/json" : "text/plain") +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                             body);
    }
    // A request arrives in pieces; it is complete at its blank line or at the cap.
    std::string request;
    // The 16 bytes are one line with its line end. The blank line forms when the next piece starts
    // with another line end, so the search must look across pieces.
    EXPECT_FALSE(server_http_take(request, "GET / HTTP/1.0\r\n", 16));
    EXPECT_TRUE(server_http_take(request, "\r\nrest", 6));
    std::string flood;
    const std::string kib(1024, 'x');
    // Three KiB without a blank line are still unfinished; the fourth reaches the cap and counts
    // as complete. The fifth is dropped, so the stored text does not grow past the maximum.
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(server_http_take(flood, kib.data(), kib.size()));
    EXPECT_TRUE(server_http_take(flood, kib.data(), kib.size()));
    EXPECT_TRUE(server_http_take(flood, kib.data(), kib.size()));
    EXPECT_EQ(flood.size(), SERVER_HTTP_REQUEST_MAX);

    const std::string hello = "HELLOLAN", hello_more = "HELLOLAN and more", short_hello = "HELLOLA";
    // A view and not a copy, so the strings it is given must outlive the call; the three named
    // constants above do.
    auto bytes = [](const std::string& t) { return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()); };
    EXPECT_EQ(server_lan_reply(*sv.s, bytes(hello)), server_lan_json(*sv.s));
    // Bytes after the greeting do not matter, but a greeting one byte short, or no bytes, gets an
    // empty answer.
    EXPECT_EQ(server_lan_reply(*sv.s, bytes(hello_more)), server_lan_json(*sv.s));
    EXPECT_EQ(server_lan_reply(*sv.s, bytes(short_hello)), "");
    EXPECT_EQ(server_lan_reply(*sv.s, {}), "");
}

TEST(Server, TerritorialControlCaptures) {
    ServerConfig cfg;
    cfg.mode = PACKET_MODE_TC;
    Server sv(cfg);
    // The capturing player is on team 1 and the watcher on team 0, the owner of the territory.
    int p = sv.join("P", 1), w = sv.join("W", 0);
    ASSERT_EQ(sv.s->territories.size(), static_cast<size_t>(SERVER_TERRITORIES));
    // Stand on territory 0, owned by team 0, until team 1 takes it.
    const float* t = sv.s->territories[0].pos;
    sv.place(p, t[0], t[1], t[2] - 2);
    // The watcher is sent to a corner of the map, away from the territory, so that it does not
    // defend it.
    sv.place(w, 10, 10, 37);
    bool captured = false, bar = false;
    // At most 8 steps of just over a second; it ends at the capture. Both flags are gathered over
    // the steps, since the progress bar arrives before or with the capture.
    for (int i = 0; i < 8 && !captured; i++) {
        sv.tick(1.01f);
        for (const Got& g : sv.take(w)) {
            bar |= g.id == PACKET_ID_PROGRESS_BAR;
            if (g.id == PACKET_ID_TERRITORY_CAPTURE) {
                PacketTerritoryCapture c = decode<PacketTerritoryCapture>(g);
                EXPECT_EQ(c.territory_id, 0);
                EXPECT_EQ(c.team, 1);
                captured = true;
            }
        }
    }
    EXPECT_TRUE(bar);
    EXPECT_TRUE(captured);
    EXPECT_EQ(sv.s->territories[0].team, 1);
}

}  // namespace

// The transport sends a datagram uncoded only where the range coder could not
// have shrunk it: deflated map data in datagram-sized pieces, whatever the
// headers in front of it; game packets and short datagrams are still coded.
TEST(ServerNet, OnlyDatagramsTheCoderCannotShrinkGoUncoded) {
    std::vector<uint8_t> raw, zlib;
    ASSERT_TRUE(mapgen_generate_vxl(3, &raw));
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The buffer is first sized for the worst case and then cut to the length the compressor
    // returns.
    zlib.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    zlib.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), zlib.data(), zlib.size()));
    libdeflate_free_compressor(c);
    void* coder = enet_range_coder_create();
    std::vector<uint8_t> out(2048);
    uint8_t header[12] = {0x86, 0, 1, 0, 0, 0, 5, 0x40, 0, 0, 0x20, 0};  // protocol headers are not random
    auto coded_size = [&](const ENetBuffer* b, size_t n, size_t total) {
        // The output limit equals the input size, so the coder returns 0 when its result would not
        // fit in that, which means nothing was gained.
        return enet_range_coder_compress(coder, b, n, total, out.data(), total);
    };
    size_t uncoded = 0, pieces = 0;
    // Goes through full pieces of 1400 bytes and leaves out a shorter tail. The counter also grows
    // for pieces that are skipped with continue.
    for (size_t at = 0; at + 1400 <= zlib.size(); at += 1400, pieces++) {
        ENetBuffer b[2] = {piece(header, sizeof header), piece(zlib.data() + at, 1400)};
        if (!server_net_looks_random(b, 2))
            continue;
        uncoded++;
        // The input is 12 + 1400 = 1412 bytes. A result from 1 to 1411 would mean that sending it
        // uncoded wasted space.
        size_t got = coded_size(b, 2, sizeof header + 1400);
        EXPECT_TRUE(got == 0 || got >= sizeof header + 1400) << "piece " << pieces << " would have shrunk to " << got;
    }
    // Guards against a check that always says no: more than nine tenths of the pieces must go
    // uncoded. With no pieces at all this fails too, as 0 is not above 0.
    EXPECT_GT(uncoded, pieces * 9 / 10) << "deflated data is what the test skips";

    // Datagrams that must still be coded: one is dense but just 300 bytes long, the others are
    // large enough but repetitive.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"deflated but short", std::vector<uint8_t>(zlib.begin(), zlib.begin() + 300)},
        {"raw map columns", std::vector<uint8_t>(raw.begin(), raw.begin() + 1400)},
        {"repeated position packets", [] {
             std::vector<uint8_t> v;
             // The size is tested after each group of six bytes, so the result is 1404 bytes, the
             // first multiple of 6 from 1400 up.
             for (int i = 0; v.size() < 1400; i++)
                 for (uint8_t b : {uint8_t(0), uint8_t(i), uint8_t(0), uint8_t(0x43), uint8_t(0x80), uint8_t(0x42)})
                     v.push_back(b);
             return v;
         }()},
        {"chat text", [] {
             std::string t;
             while (t.size() < 1400)
                 t += "the quick brown fox jumps over the lazy dog and builds a wall ";
             return std::vector<uint8_t>(t.begin(), t.end());
         }()},
    };
    for (const Case& k : cases) {
        ENetBuffer b = piece(k.bytes.data(), k.bytes.size());
        EXPECT_FALSE(server_net_looks_random(&b, 1)) << k.name;
    }
    enet_range_coder_destroy(coder);
}
