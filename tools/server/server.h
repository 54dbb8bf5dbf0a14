// Game logic of the local game server: players and their join flow, the
// server's own copy of the world, the game modes, and the rules that turn
// client packets into packets for the clients. No sockets here: packets come
// in as (player slot, bytes) and leave through the outbox as (recipients,
// bytes); server_net sends them over ENet. That keeps the rules testable and
// fuzzable with fake peers.
//
// Threads: one thread (the server loop) owns a ServerState and calls every
// function on it; nothing here locks.
//
// Tunables: the limits below; the per-match settings are in ServerConfig.
#pragma once

#include "protocol/packets.h"
#include "server_world.h"
#include "world/player.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int SERVER_SLOTS = 32;                // hard cap of --max-players
inline constexpr int SERVER_DEFAULT_PORT = 32887;
inline constexpr float SERVER_MAP_CACHED_WAIT = 2.0f;  // seconds to wait for the map-cached answer
inline constexpr size_t SERVER_MAP_CHUNK = 8192;       // bytes per map chunk packet
inline constexpr float SERVER_WORLD_UPDATE_PERIOD = 0.1f;
inline constexpr float SERVER_GRENADE_GRAVITY = 0.0155f;  // blocks per (1/32 s) squared, toward larger z
inline constexpr float SERVER_TICK = 1.0f / 60.0f;     // simulation step of grenades
inline constexpr int SERVER_PACKET_BUDGET = 300;       // packets a client may burst
inline constexpr int SERVER_PACKET_REFILL = 150;       // packets per second refilled
inline constexpr int SERVER_PROTECTED_Z = 62;          // wire z from here down cannot change
inline constexpr float SERVER_INTEL_RADIUS = 3.0f;     // pickup, capture and restock distance
inline constexpr float SERVER_GRENADE_RADIUS = 8.0f;   // damage reaches this far
inline constexpr float SERVER_TERRITORY_RADIUS = 8.0f; // capture zone of a territory
inline constexpr int SERVER_TERRITORIES = 5;
inline constexpr float SERVER_HIT_SLACK = 8.0f;        // blocks a target may have moved since its last position
inline constexpr float SERVER_HIT_BURST = 2.0f;        // shots' worth of hits that may arrive bunched together
// Clients fire on their frames, never sooner than a weapon's delay after the
// last shot: counting shots one 60 Hz frame later than the delay never counts
// a shot that a client of 60 frames a second or more did not fire.
inline constexpr float SERVER_SHOT_SLACK = 1.0f / 60.0f;
inline constexpr float SERVER_HIT_WINDOW = 1.0f;       // s after the last counted shot its hits may still arrive
inline constexpr float SERVER_BLOW_JITTER = 0.05f;     // s two spade blows may arrive closer than they were struck
// Spawn ground: wire z of the surface at most this (above the water layer),
// solid this many blocks down, free this many blocks up, and a view of this
// many blocks toward the enemy; this many candidates are looked at.
inline constexpr int SERVER_SPAWN_DRY_Z = 61;
inline constexpr int SERVER_SPAWN_SUPPORT = 6;
inline constexpr int SERVER_SPAWN_HEADROOM = 4;
inline constexpr int SERVER_SPAWN_VIEW = 16;
inline constexpr int SERVER_SPAWN_TRIES = 256;

inline constexpr uint8_t SERVER_KILL_WEAPON = 0, SERVER_KILL_HEADSHOT = 1, SERVER_KILL_SPADE = 2,
                         SERVER_KILL_GRENADE = 3, SERVER_KILL_FALL = 4, SERVER_KILL_TEAM_CHANGE = 5,
                         SERVER_KILL_WEAPON_CHANGE = 6;
inline constexpr uint8_t SERVER_PROTOCOL_BOTH = 0;

struct ServerConfig {
    int port = SERVER_DEFAULT_PORT;              // 0: any free port
    std::string bind = "127.0.0.1";              // the address every socket listens on (a dotted quad)
    std::string map_path;                        // a .vxl file, or empty for a generated map
    uint32_t seed = 1;                           // of the generated map
    uint8_t mode = PACKET_MODE_CTF;
    std::string name = "Tessarock local server";
    char team_name[2][PACKET_TEAM_NAME_LEN + 1] = {"Blue", "Green"};
    PacketColor team_color[2] = {{255, 64, 0}, {0, 192, 0}};   // blue, green, red
    PacketColor fog = {255, 232, 128};
    int max_players = SERVER_SLOTS;
    uint8_t protocol = SERVER_PROTOCOL_BOTH;     // 3, 4 or both
    bool verbose = false;                        // log every packet
    int http_port = -1;                          // -1: no serverlist.json; 0: on a free port
    uint8_t capture_limit = 5;
    uint8_t respawn_time = 5;                    // seconds
    int bots = 0;                                // computer players (bot.h)
    uint8_t bot_skill = 1;                       // 0..3
    float time_scale = 1.0f;                     // server seconds per wall-clock second (tests)
};

// Parses the command line; false with a message in `error` for a bad option.
// "--help" sets `help` and returns true.
bool server_parse_args(int argc, const char* const* argv, ServerConfig& cfg, bool& help, std::string& error);
const char* server_usage();

enum class ServerJoin : uint8_t {
    FREE,          // slot unused
    MAP_ANNOUNCED, // map start sent, waiting for the map-cached answer
    READY,         // map and state sent: receives the game's packets
};

struct ServerPlayer {
    ServerJoin join = ServerJoin::FREE;
    float announced_at = 0;        // when the map start went out
    uint32_t announced_revision = 0;
    bool in_game = false;          // sent its existing-player packet
    bool alive = false;
    float respawn_at = -1;         // a create-player is due then (negative: none)
    char name[PACKET_NAME_MAX + 1] = {};
    uint8_t team = PACKET_TEAM_SPECTATOR, weapon = 0, tool = 2;
    PacketColor color = {111, 111, 111};
    float pos[3] = {}, ori[3] = {1, 0, 0};
    uint8_t input = 0, weapon_input = 0;
    int hp = 100, blocks = 50, grenades = 3;
    player_gun gun{.last_shot = -10};  // its gun by the weapon rules: shots counted, reloads timed here
    float tool_down_time = -10;    // the tool last went down (a switch, a sprint, a reload's end)
    uint32_t kills = 0;
    float restock_at = 0;          // earliest next restock at the base
    uint32_t connect_data = 0;     // protocol version the client asked for
    bool version_known = false;
    PacketVersionSend version;     // the client's answer to version get
    bool ext_known = false;
    PacketExtInfo ext;             // the client's extension list
    float budget = SERVER_PACKET_BUDGET, budget_time = 0;
    int dropped = 0;               // packets dropped since the last log line
    float hit_credit = 16, hit_credit_time = 0;  // gun hits this player may still report (fire-rate check)
    float blow_time = -10;         // the last spade blow that counted
};

struct ServerGrenade {
    uint8_t owner = 0, team = 0;
    float explode_at = 0;
    float pos[3] = {}, vel[3] = {};   // wire axes, velocity in blocks per 1/32 s
};

struct ServerOutPacket {
    std::bitset<256> to;           // recipient slots
    std::vector<uint8_t> bytes;    // id byte + payload
};

struct ServerTerritory { float pos[3] = {}; uint8_t team = 0; float progress = 0; uint8_t capturing = 255; };

struct ServerBots;   // bot.h

struct ServerState {
    ServerConfig cfg;
    std::unique_ptr<ServerWorld> world;
    std::array<ServerPlayer, 256> players;
    float now = 0;
    float next_world_update = 0;
    float sim_time = 0;            // grenades are stepped up to here
    // capture the flag, wire coordinates
    uint8_t score[2] = {};
    int intel_carrier[2] = {-1, -1};  // who carries each team's intel
    float intel[2][3] = {}, base[2][3] = {};
    // territorial control
    std::vector<ServerTerritory> territories;
    float next_progress = 0;
    std::vector<ServerGrenade> grenades;
    std::vector<ServerOutPacket> outbox;  // drained by the transport after each call
    std::vector<uint8_t> scratch;         // reused encode buffer
    std::shared_ptr<ServerBots> bots;     // none without --bots
};

// Creation: loads cfg.map_path or generates from cfg.seed. False with `error`
// when the map cannot be read.
bool server_init(ServerState& s, const ServerConfig& cfg, std::string& error);
bool server_init_bytes(ServerState& s, const ServerConfig& cfg, std::span<const uint8_t> vxl, std::string& error);  // map from memory
void server_shutdown(ServerState& s);

// Connection events from the transport. Connect returns the slot, or -1 when
// the server is full; a slot is then announced the map.
int server_connect(ServerState& s, uint32_t connect_data);
void server_disconnect(ServerState& s, int slot);
bool server_protocol_accepted(const ServerConfig& cfg, uint32_t connect_data);

// One client packet (id byte + payload). Malformed packets are dropped with a
// log line; nothing a client sends can touch another slot's state directly.
void server_handle_packet(ServerState& s, int slot, std::span<const uint8_t> packet);

// Advances time to `now` (seconds): map transfers waiting for an answer,
// respawns, grenades, world updates, mode rules.
void server_tick(ServerState& s, float now);

// Queries used by the transport, the discovery answers and the tests.
int server_player_count(const ServerState& s);
const char* server_mode_name(uint8_t mode);       // "ctf" or "tc"
std::string server_map_name(const ServerState& s);
bool server_block_solid(const ServerState& s, int x, int y, int z);   // wire coordinates
uint32_t server_block_color(const ServerState& s, int x, int y, int z);
uint32_t server_map_revision(const ServerState& s);                   // bumps on every edit
std::string server_lan_json(const ServerState& s);
std::string server_list_json(const ServerState& s, int port);
