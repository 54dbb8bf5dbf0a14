// Game logic of the local game server. See server.h.
#include "server.h"

#include "bot.h"
#include "core/log.h"
#include "server_world.h"
#include "sim/weapon.h"
#include "world/world.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Runs the match rules on one ServerState: client packets and server_tick change it, and each
// reply is encoded into an outbox entry with the set of slots it is for. A connection takes a slot
// from FREE to MAP_ANNOUNCED, send_world makes it READY, and its join packet sets in_game and
// spawns it. Deadlines and stamps are compared with s.now, which server_tick sets. An init
// function must succeed first, because the map queries dereference s.world. Damage, kills and
// dropped intel go through shared helpers, so a shot, a blast and a team change leave the same
// state behind.
bool finite3(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

float dist2(const float* a, const float* b) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// A spectator is in_game but belongs to neither team 0 nor 1, so it fails here. Callers rely on
// that when they index two-element arrays by team.
bool playing(const ServerPlayer& p) {
    return p.join == ServerJoin::READY && p.in_game && (p.team == 0 || p.team == 1);
}

// ---- outbox ---------------------------------------------------------------------

std::bitset<256> ready_slots(const ServerState& s) {
    // Slots still waiting for their map are left out, so a broadcast cannot reach a client before
    // send_world has queued its map and state.
    std::bitset<256> to;
    for (int i = 0; i < 256; i++)
        if (s.players[i].join == ServerJoin::READY)
            to.set(i);
    return to;
}

template <typename T>
void send_to(ServerState& s, std::bitset<256> to, const T& rec) {
    if (to.none())
        return;
    packet_encode(rec, s.scratch);
    s.outbox.push_back({to, s.scratch});
}

template <typename T>
void send_one(ServerState& s, int slot, const T& rec) {
    // Unlike send_all this does not look at the join state, which lets announce_map and send_world
    // reach a slot that is not READY yet.
    std::bitset<256> to;
    to.set(slot);
    send_to(s, to, rec);
}

template <typename T>
void send_all(ServerState& s, const T& rec, int except = -1) {
    std::bitset<256> to = ready_slots(s);
    if (except >= 0)
        to.reset(except);
    send_to(s, to, rec);
}

// ---- world queries ------------------------------------------------------------

bool inside(int x, int y, int z) {
    return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 64;
}

// Wire z of the first solid block from the top of column (x, y), 63 if none.
int surface_z(const ServerState& s, int x, int y) {
    // z grows downward, so the scan starts at the top: with blocks at 40 and 50 the answer is 40.
    for (int z = 0; z < 64; z++)
        if (world_solid(*s.world, x, y, z))
            return z;
    return 63;
}

void ground_point(const ServerState& s, float x, float y, float out[3]) {
    out[0] = x;
    out[1] = y;
    // The casts pick the column, so x and y must lie on the map, from 0 to 511.
    out[2] = static_cast<float>(surface_z(s, static_cast<int>(x), static_cast<int>(y)));
}

// ---- players ----------------------------------------------------------------------

// What a spawn gives: everything full.
void refill(ServerPlayer& p) {
    p.hp = 100;
    p.blocks = 50;
    p.grenades = 3;
    weapon_gun_fill(p.gun, p.weapon);
}

// What a restock at the base gives, as the client's restock handler counts
// it: the magazine stays as it is.
void restock(ServerPlayer& p) {
    p.hp = 100;
    p.blocks = 50;
    p.grenades = 3;
    weapon_gun_restock(p.gun, p.weapon);
}

// ---- the gun ----------------------------------------------------------------------
// Shots are simulated by the clients; the server follows each gun by the
// client's own rules from what it is told (the tool, the trigger, sprinting,
// reloads): a shot every time the gate opens while the trigger is held, a
// frame late (SERVER_SHOT_SLACK) so that it never counts one the client did
// not fire. One shotgun shot is one cartridge.

void count_shots(ServerState& s, int slot) {
    ServerPlayer& p = s.players[slot];
    // At most one shot is counted per call, however long the gap since the last one, so this has
    // to run often while the trigger is held.
    if (!p.alive || p.tool != TOOL_GUN || !(p.weapon_input & WEAPON_INPUT_PRIMARY) || p.weapon >= WEAPON_COUNT)
        return;
    if (weapon_gun_ready(p.gun, p.weapon, p.tool_down_time, s.now) &&
        s.now - p.gun.last_shot >= weapon_stats_of(p.weapon).delay + SERVER_SHOT_SLACK)
        weapon_gun_shot(p.gun, s.now);
}

void answer_reload(ServerState& s, int slot) {
    const ServerPlayer& p = s.players[slot];
    send_all(s, PacketWeaponReload{static_cast<uint8_t>(slot), p.gun.clip, p.gun.reserve});
}

// The reload's progress: the answer goes out when the magazine is loaded, or
// with every shell of the shotgun.
void step_reload(ServerState& s, int slot) {
    ServerPlayer& p = s.players[slot];
    switch (weapon_reload_step(p.gun, p.weapon, s.now)) {
    case weapon_reload_step_result::NONE:
        return;
    case weapon_reload_step_result::SHELL:
        answer_reload(s, slot);
        return;
    case weapon_reload_step_result::LAST_SHELL:
    case weapon_reload_step_result::LOADED:
        p.tool_down_time = s.now;  // the gun comes up again after a reload
        answer_reload(s, slot);
        return;
    }
}

// How good a spawn column is, 0 when it must not be used: dry, walkable
// ground under it, room to stand, and a clear view toward the enemy's side
// (a player spawned in a canyon facing rock is blind and slow to get going).
// `dir` is +1 or -1 along x, the way the client turns a new player of the team.
int spawn_score(const ServerState& s, int x, int y, int dir, int& ground) {
    // The ground is set even when the score is 0, because spawn_point may have to use the column
    // anyway.
    ground = surface_z(s, x, y);
    if (ground > SERVER_SPAWN_DRY_Z)
        return 0;  // the water layer, or a shore that is awash
    // All 3 by 3 columns around the spawn must pass. The mask wraps a neighbour past the map's
    // edge to the other side, so x 512 reads column 0.
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int gx = (x + dx) & 511, gy = (y + dy) & 511;
            const int g = surface_z(s, gx, gy);
            // Flat enough to walk off in any direction, no cliff edge, no step
            // higher than a jump.
            if (std::abs(g - ground) > 1)
                return 0;
            // Ground, not a tree top or a bridge deck: solid well below the surface.
            for (int z = g; z < std::min(g + SERVER_SPAWN_SUPPORT, 64); z++)
                if (!world_solid(*s.world, gx, gy, z))
                    return 0;
            // Headroom is measured from the centre's ground, so a neighbour one block higher fails
            // here too: its top block lies at ground - 1, inside the checked range.
            for (int z = ground - SERVER_SPAWN_HEADROOM; z < ground; z++)
                if (z >= 0 && world_solid(*s.world, gx, gy, z))
                    return 0;
        }
    // The view ahead at head and chest height: how far before rock.
    int clear = 0;
    for (; clear < SERVER_SPAWN_VIEW; clear++) {
        const int vx = (x + dir * (clear + 1)) & 511;
        if (world_solid(*s.world, vx, y, ground - 2) || world_solid(*s.world, vx, y, ground - 3))
            break;
    }
    // The 1 keeps a usable column above 0 even with rock right ahead. Ten free columns score 11,
    // and a full view scores SERVER_SPAWN_VIEW + 1, the highest there is.
    return 1 + clear;
}

void spawn_point(ServerState& s, int slot, float out[3]) {
    const ServerPlayer& p = s.players[slot];
    if (p.team != 0 && p.team != 1) {
        out[0] = 256;
        out[1] = 256;
        out[2] = 0;   // spectators float high over the centre
        return;
    }
    // Spread spawns over the team's own end of the map, deterministic per slot
    // and life so that tests can predict the side; among the candidates the
    // first with a full view ahead wins, else the best seen.
    const int dir = p.team == 0 ? 1 : -1;
    // The seed mixes the slot, its kills and the clock in sevenths of a second, so on an unchanged
    // map the same three values lead to the same point.
    uint32_t h = static_cast<uint32_t>(slot) * 2654435761u + p.kills * 40503u + static_cast<uint32_t>(s.now * 7);
    int best = -1, best_x = 0, best_y = 0, best_ground = 63;
    for (int k = 0; k < SERVER_SPAWN_TRIES; k++) {
        const uint32_t c = (h + static_cast<uint32_t>(k) * 0x9E3779B9u) * 2246822519u;
        // The low bits choose x and the bits from 8 up choose y. For c = 1000, 1000 % 64 is 40, so
        // x is 72 for team 0 or 456 for team 1, and 1000 >> 8 is 3, so y is 195.
        const int x = (p.team == 0 ? 32 : 416) + static_cast<int>(c % 64);
        const int y = 192 + static_cast<int>((c >> 8) % 128);
        int ground = 63;
        const int score = spawn_score(s, x, y, dir, ground);
        // best starts at -1, so the first candidate is kept even with score 0 and a map without
        // one good column still gives a spawn. Of equal scores the earlier one stays.
        if (score > best) {
            best = score;
            best_x = x;
            best_y = y;
            best_ground = ground;
        }
        if (score > SERVER_SPAWN_VIEW)
            break;
    }
    // Half a block centres the player in the column. Subtracting 2.4 lifts the position above the
    // surface, because z points down: ground 40 gives 37.6.
    out[0] = static_cast<float>(best_x) + 0.5f;
    out[1] = static_cast<float>(best_y) + 0.5f;
    out[2] = static_cast<float>(best_ground) - 2.4f;
}

void spawn(ServerState& s, int slot) {
    ServerPlayer& p = s.players[slot];
    refill(p);
    spawn_point(s, slot, p.pos);
    p.ori[0] = p.team == 0 ? 1.0f : -1.0f;
    p.ori[1] = p.ori[2] = 0;
    p.alive = p.team == 0 || p.team == 1;
    // Clearing the timer matters for spectators: they come out of here not alive, and with the old
    // time still set server_tick would spawn them again on each tick.
    p.respawn_at = -1;
    p.tool = 2;
    p.input = p.weapon_input = 0;
    PacketCreatePlayer cp;
    cp.player_id = static_cast<uint8_t>(slot);
    cp.weapon = p.weapon;
    cp.team = p.team;
    cp.x = p.pos[0];
    cp.y = p.pos[1];
    cp.z = p.pos[2];
    std::memcpy(cp.name, p.name, sizeof cp.name);
    send_all(s, cp);
}

void move_intel(ServerState& s, int team) {
    PacketMoveObject mo;
    mo.object_id = static_cast<uint8_t>(team);
    mo.team = static_cast<uint8_t>(team);
    mo.x = s.intel[team][0];
    mo.y = s.intel[team][1];
    mo.z = s.intel[team][2];
    send_all(s, mo);
}

void drop_intel(ServerState& s, int slot) {
    for (int team = 0; team < 2; team++) {
        if (s.intel_carrier[team] != slot)
            continue;
        s.intel_carrier[team] = -1;
        const ServerPlayer& p = s.players[slot];
        // A player may report a position up to 64 blocks outside the map, so it is clamped to a
        // real column. The intel lands on the column's top, even if the carrier died in a tunnel
        // below it.
        ground_point(s, std::clamp(p.pos[0], 0.0f, 511.0f), std::clamp(p.pos[1], 0.0f, 511.0f), s.intel[team]);
        PacketIntelDrop d;
        d.player_id = static_cast<uint8_t>(slot);
        d.x = s.intel[team][0];
        d.y = s.intel[team][1];
        d.z = s.intel[team][2];
        send_all(s, d);
    }
}

void kill(ServerState& s, int victim, int killer, uint8_t type) {
    ServerPlayer& v = s.players[victim];
    // on_change_weapon may call this for a player who is already dead; the running respawn timer
    // must not start again then, nor the death be announced twice.
    if (!v.alive)
        return;
    v.alive = false;
    v.hp = 0;
    v.input = v.weapon_input = 0;
    weapon_reload_cancel(v.gun);
    v.respawn_at = s.now + s.cfg.respawn_time;
    // A death by one's own hand, such as the one a team change causes, earns no kill.
    if (killer != victim && killer >= 0)
        s.players[killer].kills++;
    drop_intel(s, victim);
    PacketKillAction k;
    k.victim_id = static_cast<uint8_t>(victim);
    k.killer_id = static_cast<uint8_t>(killer >= 0 ? killer : victim);
    k.kill_type = type;
    k.respawn_time = s.cfg.respawn_time;
    send_all(s, k);
}

void damage(ServerState& s, int victim, int attacker, int amount, uint8_t kill_type) {
    ServerPlayer& v = s.players[victim];
    if (!v.alive || amount <= 0)
        return;
    v.hp -= amount;
    // Death is announced by the kill packet, so no health packet follows. As refill and restock
    // give 100, what is left for the cast below is 1 to 99 and fits a byte.
    if (v.hp <= 0) {
        kill(s, victim, attacker, kill_type);
        return;
    }
    PacketSetHP hp;
    hp.hp = static_cast<uint8_t>(v.hp);
    hp.type = attacker >= 0 && attacker != victim ? 1 : 0;
    const float* from = attacker >= 0 ? s.players[attacker].pos : v.pos;
    hp.source_x = from[0];
    hp.source_y = from[1];
    hp.source_z = from[2];
    send_one(s, victim, hp);
}

// ---- blocks -----------------------------------------------------------------------

uint32_t rgb(const PacketColor& c) {
    return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 | c.blue;
}

void remove_block(ServerState& s, int x, int y, int z) {
    // Each block is checked by itself, because a column or cube around a valid block can still
    // reach past the map or into the protected layers at the bottom.
    if (inside(x, y, z) && z < SERVER_PROTECTED_Z)
        world_air(*s.world, x, y, z);
}

// Applies a validated block action to the server's map.
void apply_action(ServerState& s, const PacketBlockAction& a, const PacketColor& color) {
    switch (a.action) {
    case 0:
        world_set(*s.world, a.x, a.y, a.z, rgb(color));
        break;
    case 1:
        remove_block(s, a.x, a.y, a.z);
        break;
    case 2:
        // The blocks above and below go too: an action at z 40 clears 39, 40 and 41.
        for (int dz = -1; dz <= 1; dz++)
            remove_block(s, a.x, a.y, a.z + dz);
        break;
    case 3:
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    remove_block(s, a.x + dx, a.y + dy, a.z + dz);
        break;
    default:
        break;
    }
}

void explode(ServerState& s, const ServerGrenade& g) {
    // floor and not a plain cast, because a cast rounds toward zero and would put -0.5 into block
    // 0, inside the map.
    int bx = static_cast<int>(std::floor(g.pos[0]));
    int by = static_cast<int>(std::floor(g.pos[1]));
    int bz = static_cast<int>(std::floor(g.pos[2]));
    if (inside(bx, by, bz)) {
        PacketBlockAction a;
        a.player_id = g.owner;
        a.action = 3;
        a.x = bx;
        a.y = by;
        a.z = bz;
        apply_action(s, a, {});
        send_all(s, a);
    }
    for (int i = 0; i < 256; i++) {
        ServerPlayer& p = s.players[i];
        if (!p.alive || !playing(p))
            continue;
        if (p.team == g.team && i != g.owner)
            continue;   // no friendly fire, but a thrower can hurt itself
        float d = std::sqrt(dist2(p.pos, g.pos));
        if (d >= SERVER_GRENADE_RADIUS)
            continue;
        // Falls off in a straight line and is cut to a whole number: 150 at the centre, 75 at half
        // the radius. Close to the rim it becomes 0, which damage ignores.
        int amount = static_cast<int>(150.0f * (1.0f - d / SERVER_GRENADE_RADIUS));
        damage(s, i, g.owner, amount, SERVER_KILL_GRENADE);
    }
}

void step_grenade(ServerState& s, ServerGrenade& g) {
    // Velocities are blocks per 1/32 s; gravity pulls toward larger z.
    float dt = SERVER_TICK * 32.0f;
    g.vel[2] += SERVER_GRENADE_GRAVITY * dt;   // about one block per s² in tick units
    float next[3] = {g.pos[0] + g.vel[0] * dt, g.pos[1] + g.vel[1] * dt, g.pos[2] + g.vel[2] * dt};
    int nx = static_cast<int>(std::floor(next[0])), ny = static_cast<int>(std::floor(next[1]));
    int nz = static_cast<int>(std::floor(next[2]));
    // Past the sides or above the map a grenade flies on freely; only the floor at z 63 stops it
    // everywhere.
    if (nz >= 63 || (inside(nx, ny, nz) && world_solid(*s.world, nx, ny, nz))) {
        // A crude bounce: keep it out of the block and lose most of the speed.
        g.vel[0] *= 0.4f;
        g.vel[1] *= 0.4f;
        g.vel[2] *= -0.3f;
        // The position is left as it was for this step. A velocity of (1, 0, 2) has become (0.4,
        // 0, -0.6) and takes effect from the next step.
        return;
    }
    std::memcpy(g.pos, next, sizeof next);
}

// ---- join flow -----------------------------------------------------------------------

void announce_map(ServerState& s, int slot) {
    ServerPlayer& p = s.players[slot];
    const WorldSnapshot& snap = world_snapshot(*s.world);
    PacketMapStart ms;
    ms.size = static_cast<uint32_t>(snap.download.stream.size());
    ms.has_crc = true;
    ms.crc = snap.download.crc;
    std::string name = server_map_name(s);
    std::snprintf(ms.name, sizeof ms.name, "%s", name.c_str());
    p.join = ServerJoin::MAP_ANNOUNCED;
    // server_tick measures the wait for an answer from this time, and the revision shows later
    // whether a cached copy is still current. Announcing again renews both.
    p.announced_at = s.now;
    p.announced_revision = snap.revision;
    send_one(s, slot, ms);
}

PacketStateData state_data(const ServerState& s, int slot) {
    PacketStateData st;
    st.player_id = static_cast<uint8_t>(slot);
    st.fog = s.cfg.fog;
    for (int t = 0; t < 2; t++) {
        st.team_color[t] = s.cfg.team_color[t];
        std::memcpy(st.team_name[t], s.cfg.team_name[t], sizeof st.team_name[t]);
    }
    st.mode = s.cfg.mode;
    if (s.cfg.mode == PACKET_MODE_CTF) {
        st.ctf.score[0] = s.score[0];
        st.ctf.score[1] = s.score[1];
        st.ctf.capture_limit = s.cfg.capture_limit;
        for (int t = 0; t < 2; t++) {
            if (s.intel_carrier[t] >= 0) {
                // Bit t says that team t's intel is being carried, so a value of 2 means only team
                // 1's. The position sent along is where it last lay, as it does not follow the
                // carrier.
                st.ctf.intel_flags |= static_cast<uint8_t>(1u << t);
                st.ctf.intel[t].carrier = static_cast<uint8_t>(s.intel_carrier[t]);
            }
            st.ctf.intel[t].x = s.intel[t][0];
            st.ctf.intel[t].y = s.intel[t][1];
            st.ctf.intel[t].z = s.intel[t][2];
            for (int i = 0; i < 3; i++)
                st.ctf.base[t][i] = s.base[t][i];
        }
    } else {
        st.tc.count = static_cast<uint8_t>(std::min<size_t>(s.territories.size(), PACKET_TERRITORY_MAX));
        for (size_t i = 0; i < st.tc.count; i++) {
            st.tc.territories[i].x = s.territories[i].pos[0];
            st.tc.territories[i].y = s.territories[i].pos[1];
            st.tc.territories[i].z = s.territories[i].pos[2];
            st.tc.territories[i].team = s.territories[i].team;
        }
    }
    return st;
}

// The map (unless cached), the state, everyone already here, then the
// questions about the client. All in one go so that world packets queued
// afterwards reach the client after its map is loaded.
void send_world(ServerState& s, int slot, bool cached) {
    ServerPlayer& p = s.players[slot];
    if (!cached) {
        const WorldSnapshot& snap = world_snapshot(*s.world);
        packet_map_chunks(snap.download.stream, SERVER_MAP_CHUNK, [&](const PacketMapChunk& c) { send_one(s, slot, c); });
    }
    send_one(s, slot, state_data(s, slot));
    for (int i = 0; i < 256; i++) {
        const ServerPlayer& o = s.players[i];
        // READY slots that have not joined yet are skipped; the client hears of them from the
        // create packet when they spawn.
        if (i == slot || o.join != ServerJoin::READY || !o.in_game)
            continue;
        PacketExistingPlayer ep;
        ep.player_id = static_cast<uint8_t>(i);
        ep.team = o.team;
        ep.weapon = o.weapon;
        ep.tool = o.tool;
        ep.kills = o.kills;
        ep.color = o.color;
        std::memcpy(ep.name, o.name, sizeof ep.name);
        send_one(s, slot, ep);
    }
    send_one(s, slot, PacketVersionGet{});
    PacketExtInfo ext;
    const uint8_t ids[4] = {0x00, 0xC0, 0xC1, 0xC2};
    ext.count = 4;
    for (int i = 0; i < 4; i++)
        ext.entries[i] = {ids[i], 1};
    send_one(s, slot, ext);
    // Set last: from here on broadcasts include this slot, and its map, state and player records
    // already stand ahead of them in the outbox.
    p.join = ServerJoin::READY;
}

void sanitize_name(char* name, int slot) {
    size_t n = 0;
    for (size_t i = 0; name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // One byte is written for each byte read, so this works in place. A letter stored as two
        // bytes above 127 turns into two question marks.
        name[n++] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    name[n] = '\0';
    // Bad characters are replaced, not removed, so n is 0 only for an empty name; slot 7 is then
    // called Player7.
    if (n == 0)
        std::snprintf(name, PACKET_NAME_MAX + 1, "Player%d", slot);
}

void sanitize_text(char* text) {
    for (size_t i = 0; text[i]; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127)
            text[i] = ' ';
    }
}

// ---- packet handlers ---------------------------------------------------------------

template <typename T>
bool decode_or_drop(int slot, uint8_t id, std::span<const uint8_t> payload, T& rec) {
    if (packet_decode(payload, rec))
        return true;
    LOG_WARN("dropped short packet %d (%zu bytes) from player %d", id, payload.size(), slot);
    return false;
}

void on_existing_player(ServerState& s, int slot, const PacketExistingPlayer& ep) {
    ServerPlayer& p = s.players[slot];
    // One join per connection; later changes of team or weapon have their own packets, which also
    // see to the death and respawn.
    if (p.in_game) {
        LOG_WARN("player %d sent a second join", slot);
        return;
    }
    if (ep.team > 1 && ep.team != PACKET_TEAM_SPECTATOR) {
        LOG_WARN("player %d asked for team %d", slot, ep.team);
        return;
    }
    p.in_game = true;
    p.team = ep.team;
    // An unknown weapon becomes 0 instead of failing the join, since this number later selects the
    // weapon's stats.
    p.weapon = ep.weapon <= 2 ? ep.weapon : 0;
    p.color = ep.color;
    p.kills = 0;
    std::memcpy(p.name, ep.name, sizeof p.name);
    sanitize_name(p.name, slot);
    LOG_INFO("player %d (%s) joined team %d", slot, p.name, p.team);
    spawn(s, slot);
}

void on_block_action(ServerState& s, int slot, PacketBlockAction a) {
    ServerPlayer& p = s.players[slot];
    // Action 3 is the server's own grenade blast; clients never send it.
    if (!p.alive || !playing(p) || a.action > 2 || !inside(a.x, a.y, a.z) || a.z >= SERVER_PROTECTED_Z) {
        LOG_WARN("rejected block action %d at %d %d %d from player %d", a.action, a.x, a.y, a.z, slot);
        return;
    }
    // Building costs one block, digging with the spade earns one up to 50, and action 2 changes no
    // count.
    if (a.action == 0) {
        if (p.blocks <= 0 || world_solid(*s.world, a.x, a.y, a.z))
            return;
        p.blocks--;
    } else if (a.action == 1 && !world_solid(*s.world, a.x, a.y, a.z)) {
        return;
    } else if (p.blocks < 50 && a.action == 1 && p.tool == TOOL_SPADE) {
        p.blocks++;  // a dug block goes into the hand; one shot away does not
    }
    // The sender's slot replaces whatever id the packet held, so the others see who really acted.
    a.player_id = static_cast<uint8_t>(slot);
    apply_action(s, a, p.color);
    send_all(s, a);
}

void on_block_line(ServerState& s, int slot, PacketBlockLine l) {
    ServerPlayer& p = s.players[slot];
    int a[3] = {l.x1, l.y1, l.z1}, b[3] = {l.x2, l.y2, l.z2};
    if (!p.alive || !playing(p) || !inside(a[0], a[1], a[2]) || !inside(b[0], b[1], b[2]) ||
        a[2] >= SERVER_PROTECTED_Z || b[2] >= SERVER_PROTECTED_Z) {
        LOG_WARN("rejected block line from player %d", slot);
        return;
    }
    // The client's own line walk, so that both sides agree on every voxel.
    block_point pts[BLOCK_LINE_MAX];
    int n = block_line_points({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, pts);
    // The walk fills at most BLOCK_LINE_MAX points, so the line is whole only if its last point is
    // the end that was asked for.
    if (n <= 0 || !(pts[n - 1] == block_point{b[0], b[1], b[2]})) {
        LOG_WARN("rejected block line of more than %d points from player %d", BLOCK_LINE_MAX, slot);
        return;
    }
    int placed = 0;
    // Goes from the far end back to the start, so a short supply leaves the gap at the start: with
    // 3 blocks for a free line of 5, points 4, 3 and 2 are filled. Cells already solid cost
    // nothing.
    for (int i = n - 1; i >= 0; i--) {
        if (pts[i].z >= SERVER_PROTECTED_Z || world_solid(*s.world, pts[i].x, pts[i].y, pts[i].z))
            continue;
        if (placed >= p.blocks)
            break;
        world_set(*s.world, pts[i].x, pts[i].y, pts[i].z, rgb(p.color));
        placed++;
    }
    if (placed == 0)
        return;
    p.blocks -= placed;
    LOG_INFO("player %d built a line of %d blocks, %d left", slot, placed, p.blocks);
    l.player_id = static_cast<uint8_t>(slot);
    send_all(s, l);
}

// A hit is only believed when a shot could have made it: from within a shot's
// reach of the target, with the trigger held on a gun that has fired (the hits
// of its last cartridge may still be on their way), and no faster than the
// weapon fires (every pellet of a shot may hit; a little bunching on the way
// is forgiven).
bool plausible_gun_hit(ServerState& s, int slot, const ServerPlayer& t) {
    ServerPlayer& p = s.players[slot];
    const float dx = p.pos[0] - t.pos[0], dy = p.pos[1] - t.pos[1];
    const float reach = WEAPON_RANGE + SERVER_HIT_SLACK;
    // Only the horizontal distance counts. The test is negated so that a distance that is not a
    // number is refused as well.
    if (!(dx * dx + dy * dy <= reach * reach)) {
        LOG_WARN("refused hit from player %d: %.0f blocks from its target, farther than a shot reaches", slot,
                 std::sqrt(dx * dx + dy * dy));
        return false;
    }
    const weapon_stats& w = weapon_stats_of(p.weapon);
    // A shot may be due that the tick has not counted yet, so the clip and the time of the last
    // shot are brought up to date before they are judged.
    count_shots(s, slot);
    if (!(p.weapon_input & WEAPON_INPUT_PRIMARY)) {
        LOG_WARN("refused hit from player %d: its trigger is not held", slot);
        return false;
    }
    if (p.gun.clip == 0 && !(s.now - p.gun.last_shot <= SERVER_HIT_WINDOW)) {
        LOG_WARN("refused hit from player %d: its %s is empty", slot, w.name);
        return false;
    }
    const float pellets = static_cast<float>(w.pellets);
    const float since = std::max(0.0f, s.now - p.hit_credit_time);
    // Credit grows by one shot's pellets per weapon delay, and each accepted hit spends 1. With 8
    // pellets and a delay of 1 s, half a second adds 4. The cap of SERVER_HIT_BURST shots limits
    // what a pause can save up.
    p.hit_credit = std::min(SERVER_HIT_BURST * pellets, p.hit_credit + since / w.delay * pellets);
    // Moved forward even if the hit is refused below, or the same stretch of time would be
    // credited twice.
    p.hit_credit_time = s.now;
    if (p.hit_credit < 1.0f) {
        LOG_WARN("refused hit from player %d: faster than the %s fires", slot, w.name);
        return false;
    }
    p.hit_credit -= 1.0f;
    return true;
}

void on_hit(ServerState& s, int slot, const PacketHit& h) {
    ServerPlayer& p = s.players[slot];
    ServerPlayer& t = s.players[h.target_id];
    if (!p.alive || !playing(p) || !t.alive || !playing(t) || h.target_id == slot || t.team == p.team ||
        h.hit_type > 4) {
        LOG_DEBUG("ignored hit from %d on %d", slot, h.target_id);
        return;
    }
    if (h.hit_type == 4) {
        if (p.tool != TOOL_SPADE)
            return;
        // The client's hit-scan finds a player within the spade's reach by the
        // horizontal distance from the eye, whatever the height between them.
        const float dx = p.pos[0] - t.pos[0], dy = p.pos[1] - t.pos[1];
        if (!(dx * dx + dy * dy < WEAPON_SPADE_RANGE * WEAPON_SPADE_RANGE)) {
            LOG_WARN("refused spade hit from player %d: its target is out of reach", slot);
            return;
        }
        if (s.now - p.blow_time < WEAPON_DIG_INTERVAL - SERVER_BLOW_JITTER) {
            LOG_WARN("refused spade hit from player %d: faster than a spade swings", slot);
            return;
        }
        // Only an accepted blow sets the time, so refused ones do not put off the next.
        p.blow_time = s.now;
        damage(s, h.target_id, slot, WEAPON_SPADE_DAMAGE, SERVER_KILL_SPADE);
        return;
    }
    if (p.weapon >= WEAPON_COUNT || p.tool != TOOL_GUN || !plausible_gun_hit(s, slot, t))
        return;
    // Type 4 has returned above, so hit_type is 0 to 3 here and picks the entry in the weapon's
    // damage table; 1 is the headshot.
    uint8_t type = h.hit_type == 1 ? SERVER_KILL_HEADSHOT : SERVER_KILL_WEAPON;
    damage(s, h.target_id, slot, weapon_stats_of(p.weapon).damage[h.hit_type], type);
}

void on_grenade(ServerState& s, int slot, PacketGrenade g) {
    ServerPlayer& p = s.players[slot];
    float pos[3] = {g.x, g.y, g.z}, vel[3] = {g.vx, g.vy, g.vz};
    // Values that are not finite are refused before the clamps, because std::clamp lets a NaN
    // through and the position is later cast to int.
    if (!p.alive || !playing(p) || p.grenades <= 0 || !finite3(pos) || !finite3(vel) || !std::isfinite(g.fuse)) {
        LOG_WARN("rejected grenade from player %d", slot);
        return;
    }
    p.grenades--;
    ServerGrenade sg;
    sg.owner = static_cast<uint8_t>(slot);
    sg.team = p.team;
    // The fuse runs from the server's time: fuse 2 thrown at s.now 10 bursts at 12, and a longer
    // one than 3 seconds is cut to 3.
    sg.explode_at = s.now + std::clamp(g.fuse, 0.0f, 3.0f);
    for (int i = 0; i < 3; i++) {
        sg.pos[i] = std::clamp(pos[i], -64.0f, 576.0f);
        sg.vel[i] = std::clamp(vel[i], -4.0f, 4.0f);
    }
    s.grenades.push_back(sg);
    g.player_id = static_cast<uint8_t>(slot);
    send_all(s, g, slot);
}

void on_chat(ServerState& s, int slot, PacketChatMessage c) {
    ServerPlayer& p = s.players[slot];
    if (c.type > 1 || c.text[0] == '\0') {
        LOG_WARN("rejected chat type %d from player %d", c.type, slot);
        return;
    }
    sanitize_text(c.text);
    c.player_id = static_cast<uint8_t>(slot);
    LOG_INFO("chat %s%s: %s", c.type == 1 ? "(team) " : "", p.name, c.text);
    // Global chat goes to all READY slots, the sender and those who have not joined included. Team
    // chat also asks for in_game, since team means nothing before the join.
    std::bitset<256> to = ready_slots(s);
    if (c.type == 1)
        for (int i = 0; i < 256; i++)
            if (!s.players[i].in_game || s.players[i].team != p.team)
                to.reset(i);
    send_to(s, to, c);
}

void on_change_team(ServerState& s, int slot, const PacketChangeTeam& c) {
    ServerPlayer& p = s.players[slot];
    if (!p.in_game || (c.team > 1 && c.team != PACKET_TEAM_SPECTATOR) || c.team == p.team)
        return;
    bool was_alive = p.alive;
    // The death comes before the new team is set, so the intel is dropped and the kill announced
    // while the player still belongs to the old one.
    kill(s, slot, slot, SERVER_KILL_TEAM_CHANGE);
    p.team = c.team;
    // A living player got its timer from kill, and a dead one keeps the timer already running. A
    // spectator is not alive and has none, so it needs one here to come in.
    if (!was_alive && p.respawn_at < 0)
        p.respawn_at = s.now + s.cfg.respawn_time;
}

void on_change_weapon(ServerState& s, int slot, const PacketChangeWeapon& c) {
    ServerPlayer& p = s.players[slot];
    if (!p.in_game || c.weapon > 2 || c.weapon == p.weapon)
        return;
    p.weapon = c.weapon;
    PacketChangeWeapon out{static_cast<uint8_t>(slot), c.weapon};
    send_all(s, out, slot);
    // The death is what brings the new gun into use, as spawn fills it for the new weapon. For a
    // player already dead this does nothing and the next spawn does the filling.
    kill(s, slot, slot, SERVER_KILL_WEAPON_CHANGE);
}

// A reload is answered when it is done (step_reload). The client knows best
// how many it fired (the count here runs a frame late): it may say fewer
// cartridges are left, never more.
void on_reload(ServerState& s, int slot, const PacketWeaponReload& r) {
    ServerPlayer& p = s.players[slot];
    if (!p.alive || p.weapon >= WEAPON_COUNT)
        return;
    count_shots(s, slot);
    // The lower count wins: with 7 cartridges here and 6 in the packet the clip becomes 6, while a
    // packet that says 9 leaves it at 7.
    p.gun.clip = std::min(p.gun.clip, r.clip);
    if (p.gun.reloading)
        return;   // the reload under way answers
    if (!weapon_reload_start(p.gun, p.weapon, s.now))
        answer_reload(s, slot);   // nothing to load: what there is
}

bool within_budget(ServerState& s, int slot) {
    ServerPlayer& p = s.players[slot];
    // A store of at most SERVER_PACKET_BUDGET packets that refills with time. Packets handled at
    // the same s.now share a single refill.
    p.budget = std::min<float>(SERVER_PACKET_BUDGET, p.budget + (s.now - p.budget_time) * SERVER_PACKET_REFILL);
    p.budget_time = s.now;
    if (p.budget < 1) {
        // Only the first dropped packet is logged, and the total follows once packets pass again,
        // so a flood does not fill the log.
        if (p.dropped++ == 0)
            LOG_WARN("player %d floods: dropping packets", slot);
        return false;
    }
    if (p.dropped > 0) {
        LOG_WARN("player %d: %d packets dropped", slot, p.dropped);
        p.dropped = 0;
    }
    p.budget -= 1;
    return true;
}

// ---- game modes -------------------------------------------------------------------

void setup_mode(ServerState& s) {
    // Runs at init and again after a TC win, so it also clears old carriers, scores and
    // territories.
    for (int t = 0; t < 2; t++) {
        float bx = t == 0 ? 64.0f : 448.0f;
        float ix = t == 0 ? 96.0f : 416.0f;
        ground_point(s, bx, 256.0f, s.base[t]);
        ground_point(s, ix, 256.0f, s.intel[t]);
        s.intel_carrier[t] = -1;
        s.score[t] = 0;
    }
    s.territories.clear();
    if (s.cfg.mode == PACKET_MODE_TC) {
        for (int i = 0; i < SERVER_TERRITORIES; i++) {
            ServerTerritory t;
            ground_point(s, 64.0f + i * 96.0f, 256.0f, t.pos);
            // The territory at index SERVER_TERRITORIES / 2 starts neutral. With 5 of them, 0 and
            // 1 belong to team 0, 2 to nobody, and 3 and 4 to team 1.
            t.team = i < SERVER_TERRITORIES / 2 ? 0 : (i > SERVER_TERRITORIES / 2 ? 1 : PACKET_TEAM_SPECTATOR);
            s.territories.push_back(t);
        }
    }
}

void ctf_rules(ServerState& s) {
    for (int i = 0; i < 256; i++) {
        ServerPlayer& p = s.players[i];
        if (!p.alive || !playing(p))
            continue;
        int own = p.team, enemy = 1 - p.team;
        // Slots are walked in order, so of two players reaching the intel in one tick the lower
        // slot gets it. Touching one's own intel does nothing.
        if (s.intel_carrier[enemy] < 0 && dist2(p.pos, s.intel[enemy]) < SERVER_INTEL_RADIUS * SERVER_INTEL_RADIUS) {
            s.intel_carrier[enemy] = i;
            send_all(s, PacketIntelPickup{static_cast<uint8_t>(i)});
        }
        if (dist2(p.pos, s.base[own]) >= SERVER_INTEL_RADIUS * SERVER_INTEL_RADIUS)
            continue;
        if (s.now >= p.restock_at) {
            p.restock_at = s.now + 10.0f;
            restock(p);
            send_one(s, i, PacketRestock{});
        }
        // The carrier only has to reach its own base; where its own team's intel is plays no part.
        if (s.intel_carrier[enemy] == i) {
            s.intel_carrier[enemy] = -1;
            p.kills += 10;
            s.score[own]++;
            // Decided before the scores are cleared, so that the packet can carry the win. With a
            // limit of 3 the third capture wins, and the next match starts at 0 to 0.
            bool win = s.score[own] >= s.cfg.capture_limit;
            send_all(s, PacketIntelCapture{static_cast<uint8_t>(i), static_cast<uint8_t>(win ? 1 : 0)});
            if (win)
                s.score[0] = s.score[1] = 0;
            // The same home column as in setup_mode, but its ground is looked up again, since it
            // may have been dug or built on.
            ground_point(s, enemy == 0 ? 96.0f : 416.0f, 256.0f, s.intel[enemy]);
            move_intel(s, enemy);
        }
    }
}

void tc_rules(ServerState& s) {
    if (s.now < s.next_progress)
        return;
    s.next_progress = s.now + 1.0f;
    for (size_t ti = 0; ti < s.territories.size(); ti++) {
        ServerTerritory& t = s.territories[ti];
        int count[2] = {};
        for (const ServerPlayer& p : s.players)
            if (p.alive && playing(p) && dist2(p.pos, t.pos) < SERVER_TERRITORY_RADIUS * SERVER_TERRITORY_RADIUS)
                count[p.team]++;
        // -1 stands for an area with nobody or with both teams in it. Numbers do not help: three
        // players against one still leave it contested.
        int team = count[0] > 0 && count[1] == 0 ? 0 : (count[1] > 0 && count[0] == 0 ? 1 : -1);
        if (team < 0 || team == t.team) {
            // 255 means that no capture is running, so the stopped bar is sent once and not in
            // every round.
            if (t.capturing != 255) {   // contested or left: the bar stops
                t.capturing = 255;
                t.progress = 0;
                send_all(s, PacketProgressBar{static_cast<uint8_t>(ti), t.team, 0, 0.0f});
            }
            continue;
        }
        // When the other team takes over, the bar starts from zero, so nobody finishes a rival's
        // progress.
        if (t.capturing != team) {
            t.capturing = static_cast<uint8_t>(team);
            t.progress = 0;
        }
        // Five rounds without a break, at least a second apart, fill the bar: 0.2, 0.4, 0.6, 0.8,
        // 1.
        t.progress = std::min(1.0f, t.progress + 0.2f);
        send_all(s, PacketProgressBar{static_cast<uint8_t>(ti), t.capturing, 1, t.progress});
        if (t.progress < 1.0f)
            continue;
        t.team = t.capturing;
        t.capturing = 255;
        t.progress = 0;
        bool win = std::all_of(s.territories.begin(), s.territories.end(),
                               [&](const ServerTerritory& o) { return o.team == t.team; });
        // Must be sent before setup_mode, which clears the vector that t refers into.
        send_all(s, PacketTerritoryCapture{static_cast<uint8_t>(ti), static_cast<uint8_t>(win ? 1 : 0), t.team});
        if (win) {
            setup_mode(s);
            for (size_t k = 0; k < s.territories.size(); k++) {
                const ServerTerritory& r = s.territories[k];
                send_all(s, PacketMoveObject{static_cast<uint8_t>(k), r.team, r.pos[0], r.pos[1], r.pos[2]});
            }
            // t no longer refers to a live entry, so the round ends here and the new territories
            // wait for the next.
            break;
        }
    }
}

}  // namespace

// ---- public -------------------------------------------------------------------------

const char* server_mode_name(uint8_t mode) {
    return mode == PACKET_MODE_TC ? "tc" : "ctf";
}

bool server_protocol_accepted(const ServerConfig& cfg, uint32_t connect_data) {
    if (cfg.protocol == SERVER_PROTOCOL_BOTH)
        return packet_protocol_known(connect_data);
    return connect_data == cfg.protocol;
}

bool server_init(ServerState& s, const ServerConfig& cfg, std::string& error) {
    s.cfg = cfg;
    // server_connect hands out slots below this number, so it is kept between 1 and SERVER_SLOTS.
    s.cfg.max_players = std::clamp(cfg.max_players, 1, SERVER_SLOTS);
    s.world = std::make_unique<ServerWorld>();
    bool ok = cfg.map_path.empty() ? world_generate(*s.world, cfg.seed, error)
                                   : world_load_file(*s.world, cfg.map_path, error);
    if (!ok)
        return false;
    // Comes after loading, because it looks up the ground under the bases, the intel and the
    // territories.
    setup_mode(s);
    bot_start(s);
    return true;
}

bool server_init_bytes(ServerState& s, const ServerConfig& cfg, std::span<const uint8_t> vxl, std::string& error) {
    s.cfg = cfg;
    s.cfg.max_players = std::clamp(cfg.max_players, 1, SERVER_SLOTS);
    s.world = std::make_unique<ServerWorld>();
    // The map's name does not come from these bytes: server_map_name still goes by cfg.map_path or
    // the seed.
    if (!world_load_bytes(*s.world, vxl.data(), vxl.size(), error))
        return false;
    setup_mode(s);
    bot_start(s);
    return true;
}

void server_shutdown(ServerState& s) {
    // The map queries and the tick have no world to read after this, so the state needs a new init
    // before further use.
    s.world.reset();
}

int server_player_count(const ServerState& s) {
    int n = 0;
    // Clients still loading the map count too, so they hold a place against max_players.
    for (const ServerPlayer& p : s.players)
        n += p.join != ServerJoin::FREE;
    return n;
}

std::string server_map_name(const ServerState& s) {
    if (s.cfg.map_path.empty())
        return "generated-" + std::to_string(s.cfg.seed);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    // maps/hill.vxl becomes hill, while a file called just .vxl keeps its name.
    std::string base = s.cfg.map_path.substr(s.cfg.map_path.find_last_of('/') + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".vxl") == 0)
        base.resize(base.size() - 4);
    return base;
}

bool server_block_solid(const ServerState& s, int x, int y, int z) {
    // Takes any coordinates: a point outside the map counts as empty and is never looked up.
    return inside(x, y, z) && world_solid(*s.world, x, y, z);
}

uint32_t server_block_color(const ServerState& s, int x, int y, int z) {
    return inside(x, y, z) ? world_color(*s.world, x, y, z) : 0;
}

uint32_t server_map_revision(const ServerState& s) {
    return world_revision(*s.world);
}

int server_connect(ServerState& s, uint32_t connect_data) {
    if (server_player_count(s) >= s.cfg.max_players)
        return -1;
    for (int i = 0; i < s.cfg.max_players; i++) {
        if (s.players[i].join != ServerJoin::FREE)
            continue;
        // A fresh record wipes what the slot's last user left. The budget's clock starts now, so
        // time before the connection earns no refill.
        s.players[i] = ServerPlayer{};
        s.players[i].connect_data = connect_data;
        s.players[i].budget_time = s.now;
        announce_map(s, i);
        return i;
    }
    return -1;
}

void server_disconnect(ServerState& s, int slot) {
    if (slot < 0 || slot > 255 || s.players[slot].join == ServerJoin::FREE)
        return;
    // The order matters: drop_intel needs the position and was_ready the join state, and the wipe
    // clears both. The notice is queued after it, so the leaver is not among its receivers.
    drop_intel(s, slot);
    bool was_ready = s.players[slot].join == ServerJoin::READY;
    s.players[slot] = ServerPlayer{};
    if (was_ready)
        send_all(s, PacketPlayerLeft{static_cast<uint8_t>(slot)});
}

void server_handle_packet(ServerState& s, int slot, std::span<const uint8_t> packet) {
    if (slot < 0 || slot > 255 || s.players[slot].join == ServerJoin::FREE || packet.empty())
        return;
    if (!within_budget(s, slot))
        return;
    ServerPlayer& p = s.players[slot];
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    if (s.cfg.verbose)
        LOG_INFO("player %d sent packet %d (%zu bytes)", slot, id, payload.size());
    if (p.join == ServerJoin::MAP_ANNOUNCED) {
        // Until the map is on its way only the answer to the map start counts.
        PacketMapCached mc;
        if (id != PACKET_ID_MAP_CACHED || !decode_or_drop(slot, id, payload, mc))
            return;
        // Only a cached answer can be stale. A client told of revision 5 while the world is now at
        // 6 gets a new map start and has to answer again.
        if (mc.cached && p.announced_revision != world_snapshot(*s.world).revision) {
            announce_map(s, slot);   // the world changed since: the cached copy is stale
            return;
        }
        send_world(s, slot, mc.cached != 0);
        return;
    }
    switch (id) {
    case PACKET_ID_POSITION_DATA: {
        PacketPositionData r;
        float v[3];
        if (!decode_or_drop(slot, id, payload, r))
            return;
        v[0] = r.x, v[1] = r.y, v[2] = r.z;
        // A refused position is dropped silently and the last good one stays.
        if (p.alive && finite3(v) && v[0] > -64 && v[0] < 576 && v[1] > -64 && v[1] < 576 && v[2] > -64 && v[2] < 128)
            std::memcpy(p.pos, v, sizeof v);
        return;
    }
    case PACKET_ID_ORIENTATION_DATA: {
        PacketOrientationData r;
        if (!decode_or_drop(slot, id, payload, r))
            return;
        float v[3] = {r.x, r.y, r.z};
        // Components up to 2 pass, so the stored direction need not have length 1.
        if (p.alive && finite3(v) && std::fabs(v[0]) <= 2 && std::fabs(v[1]) <= 2 && std::fabs(v[2]) <= 2)
            std::memcpy(p.ori, v, sizeof v);
        return;
    }
    case PACKET_ID_INPUT_DATA: {
        PacketInputData r;
        if (!decode_or_drop(slot, id, payload, r) || !p.alive)
            return;
        // Old and new keys are joined so that the packet that ends a sprint stamps the time as
        // well; the tool's way up is counted from there.
        if ((p.input | r.keys) & INPUT_SPRINT)
            p.tool_down_time = s.now;  // sprinting keeps the tool down; it comes up after the sprint
        p.input = r.keys;
        if (s.cfg.verbose)
            LOG_INFO("player %d input keys 0x%02x", slot, r.keys);
        send_all(s, PacketInputData{static_cast<uint8_t>(slot), r.keys}, slot);
        return;
    }
    case PACKET_ID_WEAPON_INPUT: {
        PacketWeaponInput r;
        if (!decode_or_drop(slot, id, payload, r) || !p.alive)
            return;
        // Compared with the old input before that is overwritten, so a packet that repeats a held
        // trigger is not a new press.
        const bool pressed = (r.input & WEAPON_INPUT_PRIMARY) && !(p.weapon_input & WEAPON_INPUT_PRIMARY);
        p.weapon_input = r.input & 3;
        if (pressed && p.tool == TOOL_GUN && p.gun.reloading && weapon_stats_of(p.weapon).shells) {
            weapon_reload_cancel(p.gun);  // a shell reload gives way to a shot
            // Dated back by the whole raise time, so the gun counts as up already and count_shots
            // below can take this press as a shot.
            p.tool_down_time = s.now - WEAPON_RAISE_SECONDS;
        }
        count_shots(s, slot);  // the press fires at once
        send_all(s, PacketWeaponInput{static_cast<uint8_t>(slot), p.weapon_input}, slot);
        return;
    }
    case PACKET_ID_HIT: {
        PacketHit r;
        if (decode_or_drop(slot, id, payload, r))
            on_hit(s, slot, r);
        return;
    }
    case PACKET_ID_GRENADE: {
        PacketGrenade r;
        if (decode_or_drop(slot, id, payload, r))
            on_grenade(s, slot, r);
        return;
    }
    case PACKET_ID_SET_TOOL: {
        PacketSetTool r;
        if (!decode_or_drop(slot, id, payload, r) || r.tool > 3 || !p.alive)
            return;
        if (r.tool != p.tool)
            p.tool_down_time = s.now;  // a switched tool comes up before it is used
        p.tool = r.tool;
        send_all(s, PacketSetTool{static_cast<uint8_t>(slot), r.tool}, slot);
        return;
    }
    case PACKET_ID_SET_COLOR: {
        PacketSetColor r;
        if (!decode_or_drop(slot, id, payload, r) || !p.in_game)
            return;
        p.color = r.color;
        send_all(s, PacketSetColor{static_cast<uint8_t>(slot), r.color}, slot);
        return;
    }
    case PACKET_ID_EXISTING_PLAYER: {
        PacketExistingPlayer r;
        if (decode_or_drop(slot, id, payload, r))
            on_existing_player(s, slot, r);
        return;
    }
    case PACKET_ID_BLOCK_ACTION: {
        PacketBlockAction r;
        if (decode_or_drop(slot, id, payload, r))
            on_block_action(s, slot, r);
        return;
    }
    case PACKET_ID_BLOCK_LINE: {
        PacketBlockLine r;
        if (decode_or_drop(slot, id, payload, r))
            on_block_line(s, slot, r);
        return;
    }
    case PACKET_ID_CHAT_MESSAGE: {
        PacketChatMessage r;
        if (decode_or_drop(slot, id, payload, r))
            on_chat(s, slot, r);
        return;
    }
    case PACKET_ID_WEAPON_RELOAD: {
        PacketWeaponReload r;
        if (decode_or_drop(slot, id, payload, r))
            on_reload(s, slot, r);
        return;
    }
    case PACKET_ID_CHANGE_TEAM: {
        PacketChangeTeam r;
        if (decode_or_drop(slot, id, payload, r))
            on_change_team(s, slot, r);
        return;
    }
    case PACKET_ID_CHANGE_WEAPON: {
        PacketChangeWeapon r;
        if (decode_or_drop(slot, id, payload, r))
            on_change_weapon(s, slot, r);
        return;
    }
    case PACKET_ID_MAP_CACHED:
        return;   // a late answer; the map is already on its way
    case PACKET_ID_VERSION_SEND:
        if (decode_or_drop(slot, id, payload, p.version)) {
            p.version_known = true;
            LOG_INFO("player %d runs client 0x%02X %d.%d.%d \"%s\"", slot, p.version.client, p.version.major,
                     p.version.minor, p.version.revision, p.version.text);
        }
        return;
    case PACKET_ID_EXT_INFO:
        if (decode_or_drop(slot, id, payload, p.ext)) {
            p.ext_known = true;
            LOG_INFO("player %d lists %d extensions", slot, p.ext.count);
        }
        return;
    case PACKET_ID_HANDSHAKE_RETURN:
        return;
    default:
        LOG_WARN("dropped unknown packet %d from player %d", id, slot);
        return;
    }
}

void server_tick(ServerState& s, float now) {
    // Set first, because the helpers called below read s.now and not the argument.
    s.now = now;
    for (int i = 0; i < 256; i++) {
        ServerPlayer& p = s.players[i];
        // A silent client gets the current map; if it changed since the map
        // start only the announced size is off, which the client merely shows.
        if (p.join == ServerJoin::MAP_ANNOUNCED && now - p.announced_at >= SERVER_MAP_CACHED_WAIT)
            send_world(s, i, false);
        // Stands before the block for living players, so one who spawns now is already stepped in
        // this tick.
        if (p.in_game && !p.alive && p.respawn_at >= 0 && now >= p.respawn_at)
            spawn(s, i);
        if (p.alive) {
            if (p.input & INPUT_SPRINT)
                p.tool_down_time = now;
            count_shots(s, i);
            step_reload(s, i);
        }
    }
    // Grenades in fixed steps so that their paths do not depend on the loop's rate.
    if (s.sim_time < now - 1.0f)
        s.sim_time = now - 1.0f;
    // At most one second is caught up: after a stall of 10 s the simulation clock has just jumped
    // 9 s ahead. A rest shorter than SERVER_TICK waits for the next call.
    while (s.sim_time + SERVER_TICK <= now) {
        s.sim_time += SERVER_TICK;
        for (ServerGrenade& g : s.grenades)
            step_grenade(s, g);
    }
    for (size_t i = 0; i < s.grenades.size();) {
        if (now >= s.grenades[i].explode_at) {
            // Copied and erased before the blast. i stays as it is, because the next grenade has
            // moved into this place.
            ServerGrenade g = s.grenades[i];
            s.grenades.erase(s.grenades.begin() + static_cast<std::ptrdiff_t>(i));
            explode(s, g);
        } else {
            i++;
        }
    }
    // Runs before the mode rules and the world update, so both see whatever the bots changed in
    // this tick.
    bot_tick(s, now);
    if (s.cfg.mode == PACKET_MODE_CTF)
        ctf_rules(s);
    else
        tc_rules(s);
    if (now >= s.next_world_update) {
        // Counted from now and not from the last deadline, so a stall is followed by one update,
        // not several.
        s.next_world_update = now + SERVER_WORLD_UPDATE_PERIOD;
        int last = -1;
        for (int i = 0; i < 256; i++)
            if (s.players[i].join == ServerJoin::READY)
                last = i;
        if (last >= 0) {
            PacketWorldUpdate wu;
            // The list runs from slot 0 to the last READY one with the gaps included, so entry i
            // is slot i: with only 0 and 5 ready it holds 6 entries.
            wu.count = static_cast<size_t>(last + 1);
            for (int i = 0; i <= last; i++) {
                const ServerPlayer& p = s.players[i];
                wu.entries[i] = {static_cast<uint8_t>(i), p.pos[0], p.pos[1], p.pos[2], p.ori[0], p.ori[1], p.ori[2]};
            }
            send_all(s, wu);
        }
    }
}

namespace {
// Names come from the command line and file names: keep the JSON valid whatever they hold.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Quotes and backslashes get a backslash in front; control characters are dropped, as JSON
        // does not allow them raw in a string.
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) >= 32)
            out += c;
    }
    return out + "\"";
}
}  // namespace

std::string server_lan_json(const ServerState& s) {
    // The closing brace must stay the last character, because server_list_json takes it off to add
    // fields.
    return "{\"name\":" + json_string(s.cfg.name) + ",\"game_mode\":" + json_string(server_mode_name(s.cfg.mode)) +
           ",\"map\":" + json_string(server_map_name(s)) + ",\"players_current\":" +
           std::to_string(server_player_count(s)) + ",\"players_max\":" + std::to_string(s.cfg.max_players) + "}";
}

std::string server_list_json(const ServerState& s, int port) {
    std::string lan = server_lan_json(s);
    lan.pop_back();   // reopen the object to add the list's own fields
    // Bound to every address, the server is still reached through loopback from here.
    const char* host = s.cfg.bind == "0.0.0.0" ? "127.0.0.1" : s.cfg.bind.c_str();
    char extra[128];
    // Ends with the brace that pop_back removed; the result is an array holding this one server.
    std::snprintf(extra, sizeof extra, ",\"identifier\":\"vxw://%s:%d\",\"country\":\"LAN\"}", host, port);
    return "[" + lan + extra + "]";
}
