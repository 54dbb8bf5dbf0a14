// Path search for the local server's computer players: where in the world a
// body can stand (column floors with the clearances of the shared mover), the
// moves between such places (walk, climb one block, jump two, drop, wade,
// crouch under an overhang, and on request dig through or build up), an A*
// search over them that works a bounded number of node expansions per call,
// and a planner that shares one expansion budget per server tick among every
// bot's requests, so that no search can stall the tick.
//
// The world wraps for drawing, but the mover treats everything outside
// 0..511 as solid: no move ever crosses the map's edge.
//
// Nodes are in map space: column (x, y) and the floor z, the map z of the
// cell a body stands on (its feet rest on that cell's top face). In the bottom
// water layer the floor is 64: the mover lets bodies sink into layer 63.
//
// Threads: the server loop only, while it owns the store it passes in (the
// bot step lends the server's world to map_store; see bot_world.h). Reads the
// store's solidity bitmap directly and takes no lock.
// Tunables: the NAV_* constants below.
#pragma once

#include "world/map.h"

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int NAV_WATER_FLOOR = 64;       // floor of a body standing in the water layer
inline constexpr int NAV_MAX_DROP = 24;          // blocks one move may fall (no fall damage here, but no leaps of faith)
inline constexpr int NAV_LOWEST_EDIT = 61;       // deepest map z a player may dig or build at (62, 63 are protected)
inline constexpr float NAV_COST_DIAGONAL = 1.41421356f;
inline constexpr float NAV_COST_WATER = 1.6f;    // wading moves at two thirds of the walking speed
inline constexpr float NAV_COST_CROUCH = 2.5f;   // crouched bodies move at a third of the walking speed
inline constexpr float NAV_COST_JUMP = 1.5f;
inline constexpr float NAV_COST_DIG = 10.0f;     // per block dug: a second or so of blows, so only thin walls are dug
inline constexpr float NAV_COST_BUILD = 10.0f;   // per block placed underfoot
inline constexpr float NAV_HEURISTIC_WEIGHT = 1.3f;  // a little greedy: paths within 30 % of the best, far fewer expansions
inline constexpr int NAV_SEARCH_NODES = 80000;   // expansions before a search settles for the best partial path
inline constexpr int NAV_TABLE_BITS = 18;        // node table of a search: 262144 entries (5 MiB)
inline constexpr int NAV_OWNERS = 32;            // planner clients (server slots)
inline constexpr int NAV_TICK_BUDGET = 2500;     // expansions per server tick, all searches together

enum NavMove : uint8_t {
    NAV_START,  // the first node of a path
    NAV_WALK,   // level, or any diagonal
    NAV_CLIMB,  // one block up: the mover's automatic step-up
    NAV_JUMP,   // two blocks up
    NAV_DROP,   // down, falling
    NAV_DIG,    // level into a column whose body cells must be dug out first
    NAV_BUILD,  // one block up on the same column: jump and place a block underfoot
};

inline constexpr uint8_t NAV_FLAG_CROUCH = 1;    // only a crouched body fits here
inline constexpr uint8_t NAV_FLAG_WATER = 2;

struct NavNode {
    int16_t x = 0, y = 0;
    int8_t z = 0;         // floor
    uint8_t move = NAV_START;  // how this node is reached from the previous one
    uint8_t flags = 0;
};

struct NavGoal {
    int x = 0, y = 0, z = 0;   // a floor cell
    float radius = 1.0f;       // reached within this horizontal distance (blocks, centre to centre) ...
    int rise = 3;              // ... and this many floors above or below
};

struct NavOptions {
    bool dig = false;          // may tunnel through solid cells (never the protected layers)
    bool build = false;        // may build a block underfoot to climb
    int max_nodes = NAV_SEARCH_NODES;
};

enum class NavStatus : uint8_t {
    IDLE,      // nothing asked
    RUNNING,   // more steps needed
    FOUND,     // a path to the goal
    PARTIAL,   // the expansion or table limit was hit: a path toward the node nearest the goal
    UNREACHABLE,  // every reachable node was searched: the path leads to the one nearest the goal
    NONE,      // no usable start
};

// ---- the world as the mover sees it ------------------------------------------------
// Bit z of a column: solid at map z (z 0..63), read straight from the bitmap.
uint64_t nav_column(const voxel_map& map, int x, int y);
bool nav_solid(uint64_t column, int z);            // the mover's view: above the map free, 63 as 62, 64 on solid
int nav_headroom(uint64_t column, int floor);      // free cells above a floor, at most 5
bool nav_standable(const voxel_map& map, int x, int y, int floor, uint8_t* flags = nullptr);
// The floor under a body whose feet are at map z `feet` in column (x, y): the
// first solid cell at or below them; false outside the map.
bool nav_floor_under(const voxel_map& map, int x, int y, float feet, int& floor);

// ---- one search -------------------------------------------------------------------------
struct NavSearch {
    NavGoal goal;
    NavOptions options;
    NavStatus status = NavStatus::IDLE;
    int expanded = 0;
    int best = -1;            // entry nearest the goal so far
    float best_h = 0;
    int end = -1;             // entry the path ends at (FOUND, PARTIAL)
    uint32_t generation = 0;  // entries of older searches are stale
    // The node table: open addressing keyed by (x, y, z); entries stay put, so
    // parents are entry indices.
    std::vector<uint32_t> stamp, key;
    std::vector<float> g;
    std::vector<int32_t> parent;
    std::vector<uint8_t> move, flags, closed;
    int used = 0;
    std::vector<std::pair<float, int32_t>> open;  // heap on f, smallest first
};

void nav_begin(NavSearch& s, const NavNode& start, const NavGoal& goal, const NavOptions& options);
// Expands at most `budget` nodes; *used (if given) says how many it did.
NavStatus nav_step(NavSearch& s, const voxel_map& map, int budget, int* used = nullptr);
void nav_path(const NavSearch& s, std::vector<NavNode>& out);   // start .. end; empty for NONE or when the end is the start
// A whole search at once (tests, tools).
NavStatus nav_find(NavSearch& s, const voxel_map& map, const NavNode& start, const NavGoal& goal,
                   const NavOptions& options, std::vector<NavNode>& path);

// ---- the planner: every bot's requests under one budget per tick -------------------------------
struct NavResult {
    uint32_t ticket = 0;          // of the request this answers
    NavStatus status = NavStatus::IDLE;
    std::vector<NavNode> path;
};

struct NavRequest {
    int owner = -1;
    uint32_t ticket = 0;
    NavNode start;
    NavGoal goal;
    NavOptions options;
};

struct NavPlanner {
    std::vector<NavRequest> queue;   // waiting, oldest first
    NavRequest current;              // owner -1: none running
    NavSearch search;
    std::array<NavResult, NAV_OWNERS> results;
    uint32_t next_ticket = 1;
    int most_per_tick = 0;           // the largest number of expansions one tick has used
    uint32_t searches = 0;           // searches finished
};

// Queues a search for `owner`, replacing any it had waiting or running; the
// answer appears in results[owner] with the returned ticket.
uint32_t nav_request(NavPlanner& p, int owner, const NavNode& start, const NavGoal& goal, const NavOptions& options);
void nav_cancel(NavPlanner& p, int owner);
bool nav_pending(const NavPlanner& p, int owner);
// Works the queue for at most `budget` expansions; returns how many it used.
int nav_run(NavPlanner& p, const voxel_map& map, int budget);
