// Packet handlers and outgoing packet builders. See handlers.h.
#include "network/handlers.h"

#include "view/camera.h"
#include "core/config.h"
#include "view/effects.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "network/network.h"
#include "world/player.h"
#include "view/render.h"
#include "view/sound.h"
#include "sim/weapon.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace {

player_table* g_players = nullptr;  // the client's players, handed over by handlers_attach
camera_state* g_camera = nullptr;  // the camera, handed over by handlers_attach_camera

constexpr float MAP_TOP = 63.0f;                  // wire z of the bottom layer; height = 63 - z
// The two yaws differ by about pi, half a turn, which mirrors the +x and -x facings
// read_PacketCreatePlayer gives to team 0 and to the others.
constexpr float YAW_TEAM0 = 1.57075f;
constexpr float YAW_OTHER = 4.7122498f;
constexpr float DEATH_THROW = 3.0f;               // speed of the thrown death view
// Compared with a squared distance, so the limit is 0.1 block: a drift of 0.05 (0.0025 squared) is
// kept, one of 0.2 (0.04 squared) is corrected.
constexpr float WORLD_UPDATE_MIN_SQ = 0.01f;      // squared drift below which a remote position is kept
constexpr float GRENADE_FUSE_MAX = 60.0f;         // longer server fuses are held to this
constexpr uint8_t SPAWN_GREY = 111;

float now() {
    return gamestate_now();
}

// An edit's build sound and debris, as the world module reports them.
void play_block_effects(const block_effects& fx) {
    if (fx.build_sound && sound_on())
        sound_create(false, sound_get(sound_id::BUILD), -1, fx.sound_pos[0], fx.sound_pos[1], fx.sound_pos[2]);
    if (fx.debris)
        particle_burst(fx.debris_color, fx.debris_pos[0], fx.debris_pos[1], fx.debris_pos[2], 2.5f, 0.25f);
}

// Decodes a payload; a short one is dropped with a warning that names it.
template <typename T>
bool decode(uint8_t id, const uint8_t* data, int length, T& out) {
    // A null pointer or a length of zero or less becomes an empty span. Casting a negative length
    // straight to size_t would yield a huge size and let the codec read far past the data.
    size_t n = (data && length > 0) ? static_cast<size_t>(length) : 0;
    if (packet_decode(std::span<const uint8_t>(data, n), out))
        return true;
    // The id is passed in only for this message. Callers return at once on false, so a dropped
    // packet changes no player or game state.
    LOG_WARN("Dropped packet id %i: payload of %i bytes is shorter than its layout", id, length);
    return false;
}

// Looks the counts up by p.weapon, so the weapon must be assigned before this runs. A rifle gives
// 10 and 50; an unknown id gives 0 and 0.
void fill_ammo(Player& p) {
    p.ammo = gamestate_weapon_clip(p.weapon);
    p.ammo_reserve = gamestate_weapon_reserve(p.weapon);
}

// Copies at most PLAYER_NAME_MAX bytes, then zeroes the whole rest of the array. That removes the
// tail of a longer earlier name in the same slot and supplies the terminator, which relies on
// p.name being larger than PLAYER_NAME_MAX.
void set_name(Player& p, const char* name) {
    size_t n = strnlen(name, PLAYER_NAME_MAX);
    memcpy(p.name, name, n);
    memset(p.name + n, 0, sizeof p.name - n);
}

// Wire-axis view of a render-space point and vector.
void pos_to_wire(const float pos[3], float out[3]) {
    // Swaps the two horizontal axes into place and turns height into depth: render (10, 20, 30)
    // becomes wire (10, 30, 43). handlers_wire_to_pos is the inverse.
    out[0] = pos[0];
    out[1] = pos[2];
    out[2] = MAP_TOP - pos[1];
}
// A direction has no origin, so the vertical part is only negated; subtracting it from MAP_TOP as
// pos_to_wire does would add a false offset.
void dir_to_wire(const float dir[3], float out[3]) {
    out[0] = dir[0];
    out[1] = dir[2];
    out[2] = -dir[1];
}

// One reusable buffer for every outgoing packet: built by the codec, id first.
std::vector<uint8_t> out_buffer;

// Encodes into the shared out_buffer and splits it for network_send: byte 0 is the id, the rest is
// the payload. Each call overwrites the previous packet, so this must stay on one thread and must
// not be re-entered while a packet is being built.
template <typename T>
bool send(const T& packet) {
    // Tested before encoding, so builders may be called while offline; they simply report false.
    if (!network_connected)
        return false;
    packet_encode(packet, out_buffer);
    return network_send(out_buffer[0], out_buffer.data() + 1, out_buffer.size() - 1);
}

}  // namespace

// ---- conversions ----------------------------------------------------------------------

void handlers_wire_to_pos(float x, float y, float z, float pos[3]) {
    // All three inputs are settled before pos is written, because pos also supplies the fallbacks.
    // The wire y falls back to pos[2] and the wire z to 63 - pos[1], so a NaN in z converts back
    // to the old height. Wire (10, 30, 43) gives (10, 20, 30).
    float wx = gamestate_sane_coord(x, pos[0]);
    float wy = gamestate_sane_coord(y, pos[2]);
    float wz = gamestate_sane_coord(z, MAP_TOP - pos[1]);
    pos[0] = wx;
    pos[1] = MAP_TOP - wz;
    pos[2] = wy;
}

// Works out everything before it touches dir, so a rejected vector leaves the previous direction
// whole. Wire (0, 0, 2) has a squared length of 4, hence a scale of 0.5 and the result (0, -1, 0):
// wire z points down, render y up.
bool handlers_wire_to_dir(float x, float y, float z, float dir[3]) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    // In doubles: squares of huge floats overflow a float.
    double len_sq = static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z;
    // The limit is on the squared length, so vectors of about 1e-6 or shorter are refused;
    // dividing by such a length would blow up rounding noise into an arbitrary direction.
    if (!(len_sq > 1e-12))
        return false;
    // Servers send unit vectors; only a vector clearly off unit length is
    // rescaled, so that exact values pass through untouched.
    double scale = std::fabs(len_sq - 1.0) > 1e-3 ? 1.0 / std::sqrt(len_sq) : 1.0;
    dir[0] = static_cast<float>(x * scale);
    dir[1] = static_cast<float>(-z * scale);
    dir[2] = static_cast<float>(y * scale);
    return true;
}

handlers_grenade handlers_grenade_in(const PacketGrenade& p, float time) {
    handlers_grenade g;
    const Player& thrower = g_players->players[p.player_id];
    g.team = thrower.team;
    g.fuse = std::isfinite(p.fuse) ? std::clamp(p.fuse, 0.0f, GRENADE_FUSE_MAX) : 0.0f;
    g.throw_time = time;
    // A non-finite coordinate falls back to the thrower's position.
    memcpy(g.pos, thrower.pos, sizeof g.pos);
    handlers_wire_to_pos(p.x, p.y, p.z, g.pos);
    g.velocity[0] = gamestate_sane_coord(p.vx, 0.0f);
    g.velocity[1] = -gamestate_sane_coord(p.vz, 0.0f);
    g.velocity[2] = gamestate_sane_coord(p.vy, 0.0f);
    return g;
}

// ---- players and the world ------------------------------------------------------------

void read_PacketPositionData(const uint8_t* data, int length) {
    PacketPositionData p;
    if (!decode(PACKET_ID_POSITION_DATA, data, length, p))
        return;
    handlers_wire_to_pos(p.x, p.y, p.z, g_players->players[g_players->local_id].pos);
}

void read_PacketOrientationData(const uint8_t* data, int length) {
    PacketOrientationData p;
    if (!decode(PACKET_ID_ORIENTATION_DATA, data, length, p))
        return;
    handlers_wire_to_dir(p.x, p.y, p.z, g_players->players[g_players->local_id].orientation);
}

void read_PacketWorldUpdate(const uint8_t* data, int length) {
    static PacketWorldUpdate p;  // 256 entries: kept off the stack, reused every frame
    size_t n = (data && length > 0) ? static_cast<size_t>(length) : 0;
    if (!packet_decode(std::span<const uint8_t>(data, n), p)) {
        LOG_WARN("Ignored world update of %i bytes: not a whole number of entries", length);
        return;
    }
    for (size_t i = 0; i < p.count; i++) {
        const PacketWorldUpdateEntry& e = p.entries[i];
        Player& pl = g_players->players[e.player_id];
        if (e.player_id == g_players->local_id || !pl.connected || !pl.alive)
            continue;
        float pos[3] = {pl.pos[0], pl.pos[1], pl.pos[2]};
        handlers_wire_to_pos(e.x, e.y, e.z, pos);
        float dx = pos[0] - pl.pos[0], dy = pos[1] - pl.pos[1], dz = pos[2] - pl.pos[2];
        // Remote players are simulated locally; only a real drift is corrected,
        // so that small server jitter does not make them stutter.
        if (dx * dx + dy * dy + dz * dz > WORLD_UPDATE_MIN_SQ)
            memcpy(pl.pos, pos, sizeof pos);
        handlers_wire_to_dir(e.ox, e.oy, e.oz, pl.orientation);
    }
}

void read_PacketInputData(const uint8_t* data, int length) {
    PacketInputData p;
    if (!decode(PACKET_ID_INPUT_DATA, data, length, p))
        return;
    Player& pl = g_players->players[p.player_id];
    if (p.player_id != g_players->local_id)
        pl.input_keys = p.keys;
    pl.jump = (p.keys & INPUT_JUMP) ? 1 : 0;
}

void read_PacketWeaponInput(const uint8_t* data, int length) {
    PacketWeaponInput p;
    if (!decode(PACKET_ID_WEAPON_INPUT, data, length, p))
        return;
    if (p.player_id == g_players->local_id)
        return;
    Player& pl = g_players->players[p.player_id];
    constexpr uint8_t BUTTONS = WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
    pl.weapon_input = static_cast<uint8_t>((pl.weapon_input & ~BUTTONS) | (p.input & BUTTONS));
    if (p.input & WEAPON_INPUT_PRIMARY)
        pl.primary_time = now();
    if (p.input & WEAPON_INPUT_SECONDARY)
        pl.secondary_time = now();
}

void read_PacketSetHP(const uint8_t* data, int length) {
    PacketSetHP p;
    if (!decode(PACKET_ID_SET_HP, data, length, p))
        return;
    g_players->local.health = p.hp;
    if (p.type == 1) {
        g_players->local.damage_time = now();
        gamestate_play(gamestate_sound::HIT_PLAYER);
    }
    g_players->local.damage_source[0] = gamestate_sane_coord(p.source_x, g_players->local.damage_source[0]);
    g_players->local.damage_source[1] = gamestate_sane_coord(p.source_y, g_players->local.damage_source[1]);
}

void read_PacketGrenade(const uint8_t* data, int length) {
    PacketGrenade p;
    if (!decode(PACKET_ID_GRENADE, data, length, p))
        return;
    handlers_grenade g = handlers_grenade_in(p, now());
    grenade_add(g.team, g.fuse, g.throw_time, g.pos, g.velocity);
}

void read_PacketSetTool(const uint8_t* data, int length) {
    PacketSetTool p;
    if (!decode(PACKET_ID_SET_TOOL, data, length, p))
        return;
    if (p.tool <= TOOL_GRENADE)
        g_players->players[p.player_id].held_tool = p.tool;
}

void read_PacketSetColor(const uint8_t* data, int length) {
    PacketSetColor p;
    if (!decode(PACKET_ID_SET_COLOR, data, length, p))
        return;
    Player& pl = g_players->players[p.player_id];
    pl.color[0] = p.color.red;
    pl.color[1] = p.color.green;
    pl.color[2] = p.color.blue;
    // A colour the server set for us is one it already has.
    if (p.player_id == g_players->local_id)
        network_sent_color(pl.color);
}

void read_PacketExistingPlayer(const uint8_t* data, int length) {
    PacketExistingPlayer p;
    if (!decode(PACKET_ID_EXISTING_PLAYER, data, length, p))
        return;
    Player& pl = g_players->players[p.player_id];
    if (!pl.connected)
        gamestate_player_joined(p.player_id, p.name, p.team);
    memset(pl.velocity, 0, sizeof pl.velocity);
    pl.jump = 0;
    pl.airborne = 0;
    pl.wade = 0;
    pl.input_keys = 0;
    pl.weapon_input = 0;
    pl.alive = 1;
    pl.connected = 1;
    pl.team = p.team;
    pl.weapon = p.weapon;
    pl.held_tool = p.tool;
    // The kill count travels as 32 bits; the record keeps a signed score.
    pl.score = static_cast<int32_t>(p.kills);
    pl.color[0] = p.color.red;
    pl.color[1] = p.color.green;
    pl.color[2] = p.color.blue;
    fill_ammo(pl);
    set_name(pl, p.name);
}

void read_PacketShortPlayerData(const uint8_t*, int) {
    LOG_WARN("Unexpected ShortPlayerDataPacket");
}

void read_PacketMoveObject(const uint8_t* data, int length) {
    PacketMoveObject p;
    if (!decode(PACKET_ID_MOVE_OBJECT, data, length, p))
        return;
    gamestate_move_object(p);
}

void read_PacketCreatePlayer(const uint8_t* data, int length) {
    PacketCreatePlayer p;
    if (!decode(PACKET_ID_CREATE_PLAYER, data, length, p))
        return;
    Player& pl = g_players->players[p.player_id];
    if (!pl.connected)
        gamestate_player_joined(p.player_id, p.name, p.team);
    pl.jump = 0;
    pl.airborne = 0;
    pl.wade = 0;
    memset(pl.velocity, 0, sizeof pl.velocity);
    pl.connected = 1;
    pl.held_tool = TOOL_GUN;
    pl.alive = 1;
    pl.color[0] = pl.color[1] = pl.color[2] = SPAWN_GREY;
    pl.input_keys = 0;
    pl.weapon_input = 0;
    pl.team = p.team;
    pl.weapon = p.weapon;
    handlers_wire_to_pos(p.x, p.y, p.z, pl.pos);
    set_name(pl, p.name);
    float facing = p.team == 0 ? 1.0f : -1.0f;
    pl.orientation[0] = pl.orientation_smooth[0] = facing;
    pl.orientation[1] = pl.orientation_smooth[1] = 0.0f;
    pl.orientation[2] = pl.orientation_smooth[2] = 0.0f;
    fill_ammo(pl);

    if (p.player_id != g_players->local_id)
        return;
    if (p.team == TEAM_SPECTATOR) {
        g_camera->mode = CAMERA_FREE;
        g_camera->position = glm::vec3(pl.pos[0], pl.pos[1], pl.pos[2]);
        g_camera->yaw = YAW_OTHER;
    } else {
        g_camera->mode = CAMERA_FIRST_PERSON;
        g_camera->yaw = p.team == 0 ? YAW_TEAM0 : YAW_OTHER;
    }
    g_camera->pitch = CAMERA_PITCH_LEVEL;
    network_logged_in = true;
    // The server made a new player: the spawn grey, the gun and the facing
    // are ours, and no server can be assumed to share them (nor to have kept
    // the join's colour), so the first state sent tells it all three.
    network_sent_forget();
    g_players->local.health = 100;
    g_players->local.blocks = 50;
    g_players->local.grenades = 3;
    g_players->local.last_tool = TOOL_GUN;
    weapon_gun_fill(g_players->local.gun, g_players->players[g_players->local_id].weapon);
}

void read_PacketBlockAction(const uint8_t* data, int length) {
    PacketBlockAction p;
    if (!decode(PACKET_ID_BLOCK_ACTION, data, length, p))
        return;
    // The world module keeps outside coordinates out of the map.
    play_block_effects(block_action(player_block_color(g_players->players[p.player_id]), p.action, p.x, p.y, p.z));
}

void read_PacketBlockLine(const uint8_t* data, int length) {
    PacketBlockLine p;
    if (!decode(PACKET_ID_BLOCK_LINE, data, length, p))
        return;
    play_block_effects(block_line(player_block_color(g_players->players[p.player_id]),
                                  block_point{p.x1, p.y1, p.z1}, block_point{p.x2, p.y2, p.z2}));
}

void read_PacketKillAction(const uint8_t* data, int length) {
    PacketKillAction p;
    if (!decode(PACKET_ID_KILL_ACTION, data, length, p))
        return;
    if (p.kill_type > 6)
        return;
    Player& victim = g_players->players[p.victim_id];
    Player& killer = g_players->players[p.killer_id];
    if (p.victim_id == g_players->local_id) {
        float t = now();
        g_players->local.death_time = t;
        g_players->local.respawn_seconds = p.respawn_time;
        gamestate_play(gamestate_sound::DEATH);
        g_camera->mode = CAMERA_DEATH;
        g_camera->follow_player = g_players->local_id;
        g_camera->follow_distance = 0.0f;
        glm::vec3 throw_dir = g_camera->position;
        if (p.killer_id != p.victim_id) {
            g_players->local.damage_time = t;
            g_players->local.damage_source[0] = killer.pos[0];
            g_players->local.damage_source[1] = killer.pos[2];
            throw_dir = g_camera->position - glm::vec3(killer.pos[0], killer.pos[1], killer.pos[2]);
        }
        // A killer standing exactly at the camera has no direction to throw
        // the view in; normalising zero would fill the camera with NaNs.
        float len = glm::length(throw_dir);
        g_camera->death_velocity = (std::isfinite(len) && len > 1e-6f) ? throw_dir / len * DEATH_THROW : glm::vec3(0.0f);
    }
    victim.alive = 0;
    victim.input_keys = 0;
    victim.weapon_input = 0;
    // A score the server set (an existing player's kills) may already stand
    // at the top of its type; it stays there rather than overflow.
    if (p.killer_id != p.victim_id && killer.score < INT32_MAX)
        killer.score++;
    gamestate_kill(p);
}

void read_PacketChatMessage(const uint8_t* data, int length) {
    PacketChatMessage p;
    if (!decode(PACKET_ID_CHAT_MESSAGE, data, length, p))
        return;
    gamestate_chat_received(p);
}

void read_PacketPlayerLeft(const uint8_t* data, int length) {
    PacketPlayerLeft p;
    if (!decode(PACKET_ID_PLAYER_LEFT, data, length, p))
        return;
    gamestate_player_left(p.player_id);
}

void read_PacketRestock(const uint8_t*, int) {
    g_players->local.health = 100;
    g_players->local.blocks = 50;
    g_players->local.grenades = 3;
    weapon_gun_restock(g_players->local.gun, g_players->players[g_players->local_id].weapon);
    gamestate_play(gamestate_sound::SWITCH);
}

void read_PacketFogColor(const uint8_t* data, int length) {
    PacketFogColor p;
    if (!decode(PACKET_ID_FOG_COLOR, data, length, p))
        return;
    render_set_fog_color(p.color.red, p.color.green, p.color.blue);
}

void read_PacketWeaponReload(const uint8_t* data, int length) {
    PacketWeaponReload p;
    if (!decode(PACKET_ID_WEAPON_RELOAD, data, length, p))
        return;
    if (p.player_id == g_players->local_id) {
        g_players->local.gun.clip = p.clip;
        g_players->local.gun.reserve = p.reserve;
        return;
    }
    Player& pl = g_players->players[p.player_id];
    if (sound_on()) {
        if (const sound* reload = sound_weapon_reload(pl.weapon))
            sound_create(false, *reload, -1, pl.pos[0], pl.pos[1], pl.pos[2]);
    }
    fill_ammo(pl);
}

void read_PacketChangeWeapon(const uint8_t* data, int length) {
    PacketChangeWeapon p;
    if (!decode(PACKET_ID_CHANGE_WEAPON, data, length, p))
        return;
    if (p.player_id == g_players->local_id) {
        LOG_WARN("Unexpected ChangeWeaponPacket");
        return;
    }
    g_players->players[p.player_id].weapon = p.weapon;
}

void read_PacketPlayerProperties(const uint8_t* data, int length) {
    PacketPlayerProperties p;
    if (!decode(PACKET_ID_PLAYER_PROPERTIES, data, length, p))
        return;
    if (p.subpacket != 0)
        return;
    Player& pl = g_players->players[p.player_id];
    pl.ammo = p.clip;
    pl.ammo_reserve = p.reserve;
    pl.score = static_cast<int32_t>(p.score);
    if (p.player_id == g_players->local_id) {
        g_players->local.health = p.hp;
        g_players->local.blocks = p.blocks;
        g_players->local.grenades = p.grenades;
        g_players->local.gun.clip = p.clip;
        g_players->local.gun.reserve = p.reserve;
    }
}

// ---- game modes -----------------------------------------------------------------------

void read_PacketTerritoryCapture(const uint8_t* data, int length) {
    PacketTerritoryCapture p;
    if (!decode(PACKET_ID_TERRITORY_CAPTURE, data, length, p))
        return;
    gamestate_territory_capture(p);
}

void read_PacketProgressBar(const uint8_t* data, int length) {
    PacketProgressBar p;
    if (!decode(PACKET_ID_PROGRESS_BAR, data, length, p))
        return;
    gamestate_progress_bar(p);
}

void read_PacketIntelCapture(const uint8_t* data, int length) {
    PacketIntelCapture p;
    if (!decode(PACKET_ID_INTEL_CAPTURE, data, length, p))
        return;
    // Any non-zero byte counts as a winning capture.
    gamestate_intel_capture(p.player_id, p.winning != 0);
}

void read_PacketIntelPickup(const uint8_t* data, int length) {
    PacketIntelPickup p;
    if (!decode(PACKET_ID_INTEL_PICKUP, data, length, p))
        return;
    gamestate_intel_pickup(p.player_id);
}

void read_PacketIntelDrop(const uint8_t* data, int length) {
    PacketIntelDrop p;
    if (!decode(PACKET_ID_INTEL_DROP, data, length, p))
        return;
    gamestate_intel_drop(p);
}

// ---- registration -----------------------------------------------------------------------

void handlers_register() {
    // A new read_ function needs its entry in this list. The id must match the one the function
    // passes to decode, or a drop warning would name the wrong packet.
    network_register(PACKET_ID_POSITION_DATA, read_PacketPositionData);
    network_register(PACKET_ID_ORIENTATION_DATA, read_PacketOrientationData);
    network_register(PACKET_ID_WORLD_UPDATE, read_PacketWorldUpdate);
    network_register(PACKET_ID_INPUT_DATA, read_PacketInputData);
    network_register(PACKET_ID_WEAPON_INPUT, read_PacketWeaponInput);
    network_register(PACKET_ID_SET_HP, read_PacketSetHP);
    network_register(PACKET_ID_GRENADE, read_PacketGrenade);
    network_register(PACKET_ID_SET_TOOL, read_PacketSetTool);
    network_register(PACKET_ID_SET_COLOR, read_PacketSetColor);
    network_register(PACKET_ID_EXISTING_PLAYER, read_PacketExistingPlayer);
    network_register(PACKET_ID_SHORT_PLAYER_DATA, read_PacketShortPlayerData);
    network_register(PACKET_ID_MOVE_OBJECT, read_PacketMoveObject);
    network_register(PACKET_ID_CREATE_PLAYER, read_PacketCreatePlayer);
    network_register(PACKET_ID_BLOCK_ACTION, read_PacketBlockAction);
    network_register(PACKET_ID_BLOCK_LINE, read_PacketBlockLine);
    network_register(PACKET_ID_KILL_ACTION, read_PacketKillAction);
    network_register(PACKET_ID_CHAT_MESSAGE, read_PacketChatMessage);
    network_register(PACKET_ID_PLAYER_LEFT, read_PacketPlayerLeft);
    network_register(PACKET_ID_TERRITORY_CAPTURE, read_PacketTerritoryCapture);
    network_register(PACKET_ID_PROGRESS_BAR, read_PacketProgressBar);
    network_register(PACKET_ID_INTEL_CAPTURE, read_PacketIntelCapture);
    network_register(PACKET_ID_INTEL_PICKUP, read_PacketIntelPickup);
    network_register(PACKET_ID_INTEL_DROP, read_PacketIntelDrop);
    network_register(PACKET_ID_RESTOCK, read_PacketRestock);
    network_register(PACKET_ID_FOG_COLOR, read_PacketFogColor);
    network_register(PACKET_ID_WEAPON_RELOAD, read_PacketWeaponReload);
    network_register(PACKET_ID_CHANGE_WEAPON, read_PacketChangeWeapon);
    network_register(PACKET_ID_PLAYER_PROPERTIES, read_PacketPlayerProperties);
}

// ---- outgoing -----------------------------------------------------------------------------

bool handlers_send_position() {
    float w[3];
    pos_to_wire(g_players->players[g_players->local_id].pos, w);
    return send(PacketPositionData{w[0], w[1], w[2]});
}

bool handlers_send_orientation() {
    float w[3];
    dir_to_wire(g_players->players[g_players->local_id].orientation, w);
    return send(PacketOrientationData{w[0], w[1], w[2]});
}

bool handlers_send_input_data(uint8_t keys) {
    return send(PacketInputData{g_players->local_id, keys});
}

bool handlers_send_weapon_input(uint8_t bits) {
    return send(PacketWeaponInput{g_players->local_id, static_cast<uint8_t>(bits & (WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY))});
}

bool handlers_send_hit(uint8_t target, uint8_t hit_type) {
    return send(PacketHit{target, hit_type});
}

PacketGrenade handlers_local_grenade(float fuse) {
    const Player& me = g_players->players[g_players->local_id];
    PacketGrenade g;
    g.player_id = g_players->local_id;
    g.fuse = (std::isfinite(fuse) && fuse > 0.0f) ? fuse : 0.0f;
    float w[3];
    pos_to_wire(me.pos, w);
    g.x = w[0];
    g.y = w[1];
    g.z = w[2];
    if (g.fuse > 0.0f) {
        float v[3] = {me.orientation[0] + me.velocity[0], me.orientation[1] + me.velocity[1],
                      me.orientation[2] + me.velocity[2]};
        dir_to_wire(v, w);
        g.vx = w[0];
        g.vy = w[1];
        g.vz = w[2];
    }
    return g;
}

bool handlers_send_grenade(const PacketGrenade& g) {
    return send(g);
}

bool handlers_send_set_tool(uint8_t tool) {
    return send(PacketSetTool{g_players->local_id, tool});
}

bool handlers_send_set_color() {
    const Player& me = g_players->players[g_players->local_id];
    PacketSetColor p;
    p.player_id = g_players->local_id;
    p.color.red = me.color[0];
    p.color.green = me.color[1];
    p.color.blue = me.color[2];
    if (!send(p))
        return false;
    network_sent_color(me.color);
    return true;
}

bool handlers_send_join(uint8_t team, uint8_t weapon) {
    const Player& me = g_players->players[g_players->local_id];
    PacketExistingPlayer p;
    p.player_id = g_players->local_id;
    p.team = team;
    p.weapon = team == TEAM_SPECTATOR ? 0 : weapon;
    p.tool = TOOL_GUN;
    p.kills = 0;
    p.color.red = me.color[0];
    p.color.green = me.color[1];
    p.color.blue = me.color[2];
    snprintf(p.name, sizeof p.name, "%s", settings.name);
    return send(p);
}

bool handlers_send_block_action(uint8_t action, int32_t x, int32_t y, int32_t z) {
    return send(PacketBlockAction{g_players->local_id, action, x, y, z});
}

bool handlers_send_block_line(block_point start, block_point end) {
    return send(PacketBlockLine{g_players->local_id, start.x, start.y, start.z, end.x, end.y, end.z});
}

bool handlers_send_chat(uint8_t type, const char* text) {
    if (!text || !text[0])
        return false;
    PacketChatMessage p;
    p.player_id = g_players->local_id;
    p.type = type;
    snprintf(p.text, sizeof p.text, "%s", text);
    return send(p);
}

bool handlers_send_weapon_reload() {
    return send(PacketWeaponReload{g_players->local_id, g_players->local.gun.clip, g_players->local.gun.reserve});
}

bool handlers_send_change_team(uint8_t team) {
    return send(PacketChangeTeam{g_players->local_id, team});
}

bool handlers_send_change_weapon(uint8_t weapon) {
    return send(PacketChangeWeapon{g_players->local_id, weapon});
}

void handlers_attach(player_table& players) { g_players = &players; }

void handlers_attach_camera(camera_state& camera) { g_camera = &camera; }
