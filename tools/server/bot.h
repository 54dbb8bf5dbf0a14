// Computer players of the local server (--bots N, --bot-skill 0..3): they
// take server slots like people do, join the two teams in turn, and play
// capture the flag or territorial control by the same rules. A bot is an
// in-process client: everything it does reaches the game as the packets a
// client sends (join, input and weapon-input bits, tool, colour, position,
// orientation, hits, block actions and lines, grenades, reloads, chat),
// handed to server_handle_packet for its own slot, so the server's checks,
// relays and damage apply unchanged and other clients see an ordinary remote
// player. Packets the server sends to a bot's slot go nowhere: the bot reads
// the server's state instead.
//
// A bot moves its body with the client's own 60 Hz mover and sees, shoots and
// digs with the client's ray code on the server's world (bot_world.h), counts
// its cartridges by the client's weapon rules and takes the server's word at
// the end of a reload, as a client does; it plans with bot_nav.h and
// aims by its skill (bot_aim.h). The server calls bot_tick from server_tick;
// it steps all bots in fixed 1/60 s steps of server time, decides at 10 Hz per
// bot (staggered), and shares one path-search budget per step among them.
//
// Threads: the server loop only.
// Tunables: the BOT_* constants below, BOT_SKILLS, NAV_TICK_BUDGET.
#pragma once

#include "bot_aim.h"
#include "bot_nav.h"
#include "server.h"
#include "sim/sim_world.h"
#include "world/player.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int BOT_MAX = SERVER_SLOTS - 1;      // one slot always stays free for a person
inline constexpr float BOT_STEP = 1.0f / 60.0f;       // the mover's tick
inline constexpr int BOT_THINK_STEPS = 6;             // decisions every 6 steps (10 Hz)
inline constexpr int BOT_REPORT_STEPS = 2;            // position and orientation packets at 30 Hz
inline constexpr float BOT_CATCH_UP = 0.25f;          // s of server time a late call may make up; older steps are skipped
inline constexpr float BOT_LOG_PERIOD = 10.0f;        // s of server time between the figures in the log

// What the bots did and what it cost, for the log, the tests and the benchmark.
struct BotStats {
    uint64_t steps = 0;
    uint32_t shots = 0, hits = 0, kills = 0, chats = 0, grenades = 0, dug = 0, built = 0, pickups = 0;
    uint32_t searches = 0, stuck = 0;
    float shortest_gap[3] = {1e9f, 1e9f, 1e9f};   // s between two shots of one bot, per weapon
    float longest_hit = 0;                         // blocks from eye to target of a gun hit
    float longest_blow = 0;                        // blocks between bodies of a spade hit
    int most_nodes = 0;                            // path-search expansions in one step
    std::vector<float> step_ms;                    // wall time of each step since the last log line
    float worst_ms = 0;                            // the slowest step ever
};

struct Bot;
struct BotPacket {
    int slot;            // the bot that sends it
    uint32_t at, size;   // in ServerBots::out_bytes
};

struct ServerBots {
    std::vector<Bot> bots;
    std::array<int, SERVER_SLOTS> bot_of;          // index into bots by slot, -1 for people
    std::array<Player, SERVER_SLOTS> table{};      // every slot as the client code sees it, at a step's start
    std::array<Player, SERVER_SLOTS> moved{};      // the same during a step, each body as it has moved so far
    sim_world world;                               // the server's map and `moved`, during a step
    std::array<Player, SERVER_SLOTS> ghosts{};     // people, moved between their reports as clients move them
    std::array<std::array<float, 3>, SERVER_SLOTS> ghost_seen{};  // the position each person last reported
    NavPlanner planner;
    float time = 0;                                // server time of the last step
    float next_log = BOT_LOG_PERIOD;
    std::vector<BotPacket> out;                    // packets of this step, handed over after it
    std::vector<uint8_t> out_bytes, scratch;
    BotStats stats;
    ServerBots();
    ~ServerBots();
};

// Joins cfg.bots bots (alternating teams); they spawn like players.
void bot_start(ServerState& s);
// Steps the bots to `now` (server seconds); called by server_tick.
void bot_tick(ServerState& s, float now);
bool bot_is_bot(const ServerState& s, int slot);
const BotStats& bot_stats(const ServerState& s);
std::string bot_report(const ServerState& s);   // one line of figures, also logged every BOT_LOG_PERIOD
std::string bot_describe(const ServerState& s, int slot);  // what one bot is up to, for logs and test messages
