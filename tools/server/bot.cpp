// Computer players of the local server. See bot.h.
#include "bot.h"

#include "bot_world.h"
#include "core/log.h"
#include "protocol/packets.h"
#include "sim/hitscan.h"
#include "sim/player_physics.h"
#include "sim/weapon.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

namespace {

constexpr float PI = 3.14159265f;
constexpr float TWO_PI = 6.2831853f;

// Guns, tool timings and reaches are the client's own (weapon module), so a
// bot can never out-shoot or out-reach a person.
constexpr float SHOT_RANGE = WEAPON_RANGE;
constexpr float SPADE_RANGE = WEAPON_SPADE_RANGE;     // a blow reaches this far from the eye
constexpr float SPADE_INTERVAL = WEAPON_DIG_INTERVAL; // between dig blows
constexpr float TOOL_READY = WEAPON_RAISE_SECONDS;    // a tool can be used this long after it is taken up
constexpr float PLACE_INTERVAL = 0.5f;     // between two placed blocks
constexpr float PLACE_REACH_SQ = WEAPON_PLACE_REACH_SQ;  // camera to the target cell's corner, squared
constexpr float GRENADE_FUSE = WEAPON_GRENADE_FUSE;
constexpr float GRENADE_NEAR = 12.0f;      // no closer: the blast reaches 8 blocks
constexpr float GRENADE_FAR = 50.0f;
constexpr float GROUP_RADIUS = 7.0f;       // enemies this close to each other are worth a grenade (its blast reaches 8)
constexpr float WALK_TURN_RATE = 9.0f;     // rad/s the view follows the path
constexpr float REACH = 0.4f;              // blocks from a waypoint's centre that count as there
constexpr float STUCK_TIME = 1.2f;         // s without progress toward the waypoint
constexpr float REPLAN_PERIOD = 15.0f;     // s: the world changes, paths age
constexpr float CHASE_REPLAN = 2.0f;       // s between plans toward a moving goal
constexpr float LOSE_TARGET = 1.5f;        // s out of sight before a target is forgotten
constexpr float TASK_TIMEOUT = 10.0f;      // s a dig, build or cover may take
constexpr int COVER_BLOCKS = 8;            // blocks a bot keeps before it builds cover
constexpr float KILL_CHAT_CHANCE = 0.35f;  // after the first kill, which always gets a line
constexpr float POSITION_MIN_SQ = 0.0001f; // blocks squared that count as a move worth reporting

constexpr const char* NAMES[BOT_MAX] = {
    "Bot Alder", "Bot Birch", "Bot Cedar", "Bot Dogwood", "Bot Elm", "Bot Fir", "Bot Ginkgo", "Bot Hazel",
    "Bot Ivy", "Bot Juniper", "Bot Kapok", "Bot Larch", "Bot Maple", "Bot Nutmeg", "Bot Oak", "Bot Pine",
    "Bot Quince", "Bot Rowan", "Bot Spruce", "Bot Teak", "Bot Ulmus", "Bot Vine", "Bot Willow", "Bot Yew",
    "Bot Zelkova", "Bot Aspen", "Bot Beech", "Bot Cherry", "Bot Hemlock", "Bot Linden", "Bot Poplar",
};
constexpr const char* KILL_LINES[] = {"got you", "one down", "nice try", "too slow", "stay down", "next!", "gg",
                                      "that one was easy"};
// Weapons by join order: rifles and SMGs, a shotgun now and then.
constexpr uint8_t WEAPON_ORDER[5] = {0, 1, 0, 1, 2};

}  // namespace

enum class BotRole : uint8_t { ATTACK, DEFEND };
enum class BotGoal : uint8_t { NONE, INTEL, HOME, GUARD, CHASE, TERRITORY, WANDER };
enum class BotTask : uint8_t { NONE, DIG, BUILD, COVER, GRENADE };

struct Bot {
    int slot = -1;
    uint8_t team = 0, weapon = 0;
    BotRole role = BotRole::ATTACK;
    BotRandom rng;
    const BotSkill* skill = &BOT_SKILLS[1];
    PacketColor color{};
    Player body{};                 // the mover's record, render space
    bool alive = false;

    // The view and the controls, and what the server was last told.
    float yaw = 0, pitch = 0;
    uint8_t keys = 0, keys_sent = 0, buttons = 0, buttons_sent = 0, tool = 2;
    int jump_hold = 0;             // steps the jump bit stays down, so that every client sees it
    float tool_ready = 0;          // the held tool may be used from then on
    float gun_down = -10;          // the gun last went down (a switch, a sprint, a reload's end)
    float reported_pos[3] = {}, reported_ori[3] = {};

    // Ammunition as the bot's own client counts it; a reload's outcome is the server's.
    player_gun gun;                // gun.reloading: asked for or under way on the server
    bool reload_asked = false;     // the reload packet has not reached the server yet
    float last_blow = -10, last_place = -10;
    float restock_seen = 0;

    // Where it is going.
    BotGoal goal = BotGoal::NONE;
    NavGoal target_cell;           // of the current plan
    float guard[3] = {};           // wire point it holds (guard, territory, wander)
    bool guard_set = false;
    int territory = -1;
    float hold_until = 0;
    std::vector<NavNode> path;
    size_t next = 0;
    NavStatus path_status = NavStatus::IDLE;
    uint32_t ticket = 0;
    bool waiting = false;
    NavOptions options;
    float replan_at = 0, plan_after = 0;
    int failures = 0;              // plans in a row that fell short of the same goal
    int replans = 0;               // plans for the same goal dropped before their end
    float walk_until = 0;          // no sprinting before then
    float best_dist = 1e9f, best_at = 0;
    int stuck = 0;

    // Whom it fights.
    int target = -1;
    bool visible = false;
    float seen_at = -10, react_at = 0, tracking_since = 0;
    bool aim_head = false;
    BotAimError error;
    float error_until = 0;
    float grenade_after = 0, cover_after = 0, strafe_until = 0;
    int grenade_target = -1;
    bool strafe_left = false;
    bool first_kill = true;
    bool had_intel = false;

    // What it is doing with its hands.
    BotTask task = BotTask::NONE;
    int phase = 0, tries = 0;
    float task_since = 0;
    int cell[3] = {};              // map cell the task works on
    int stand[2] = {};             // the column the bot works from (cover)
    int dig_cell[3] = {-1, -1, -1};
    int dig_damage = 0;
    float cook_start = 0;
    int placed = 0;
};

namespace {

// ---- small geometry -------------------------------------------------------------------

glm::vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }

glm::vec3 dir_of(float yaw, float pitch) {
    return {std::cos(pitch) * std::cos(yaw), std::sin(pitch), std::cos(pitch) * std::sin(yaw)};
}
float yaw_of(glm::vec3 d) { return std::atan2(d.z, d.x); }
float pitch_of(glm::vec3 d) { return std::atan2(d.y, std::hypot(d.x, d.z)); }

float wrap(float a) {
    while (a > PI)
        a -= TWO_PI;
    while (a < -PI)
        a += TWO_PI;
    return a;
}

bool crouched(const Player& p) { return (p.input_keys & INPUT_CROUCH) != 0; }
// Map z of the body's feet.
float feet_of(const Player& p) { return 63.0f - p.pos[1] + (crouched(p) ? 1.35f : 2.25f); }
float dist2_wire(const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

bool playing(const ServerPlayer& p) {
    return p.join == ServerJoin::READY && p.in_game && (p.team == 0 || p.team == 1);
}

// Middle of the torso and of the head boxes, where a person would aim.
glm::vec3 torso_point(const Player& p) { return vec(p.display_pos) + glm::vec3(0.0f, crouched(p) ? 0.45f : 0.35f, 0.0f); }
glm::vec3 head_point(const Player& p) { return vec(p.display_pos) + glm::vec3(0.0f, crouched(p) ? 1.05f : 1.1f, 0.0f); }

// Centre of a map cell in render space.
glm::vec3 cell_centre(int x, int y, int z) { return {x + 0.5f, 63.0f - z + 0.5f, y + 0.5f}; }

// ---- packets ------------------------------------------------------------------------------

template <typename T>
void send(ServerBots& B, const Bot& b, const T& rec) {
    packet_encode(rec, B.scratch);
    BotPacket p{b.slot, static_cast<uint32_t>(B.out_bytes.size()), static_cast<uint32_t>(B.scratch.size())};
    B.out_bytes.insert(B.out_bytes.end(), B.scratch.begin(), B.scratch.end());
    B.out.push_back(p);
}

// Now, not after the step: used while joining, before the bot plays.
template <typename T>
void send_now(ServerState& s, int slot, const T& rec) {
    std::vector<uint8_t> bytes;
    packet_encode(rec, bytes);
    server_handle_packet(s, slot, bytes);
}

uint8_t id_of(const Bot& b) { return static_cast<uint8_t>(b.slot); }

// Position and orientation as a client reports them, when they changed.
void report(ServerBots& B, Bot& b) {
    float wire[3];
    bot_wire_point(vec(b.body.pos), wire);
    if (dist2_wire(wire, b.reported_pos) > POSITION_MIN_SQ) {
        send(B, b, PacketPositionData{wire[0], wire[1], wire[2]});
        std::memcpy(b.reported_pos, wire, sizeof wire);
    }
    float o[3];
    bot_wire_dir(vec(b.body.orientation), o);
    if (bot_angle_between(glm::vec3(o[0], o[1], o[2]), glm::vec3(b.reported_ori[0], b.reported_ori[1], b.reported_ori[2])) >
        PACKET_ORIENTATION_MIN_ANGLE) {
        send(B, b, PacketOrientationData{o[0], o[1], o[2]});
        std::memcpy(b.reported_ori, o, sizeof o);
    }
}

void chat(ServerBots& B, Bot& b, uint8_t type, const char* text) {
    PacketChatMessage c;
    c.player_id = id_of(b);
    c.type = type;
    std::snprintf(c.text, sizeof c.text, "%s", text);
    send(B, b, c);
    B.stats.chats++;
}

void take_tool(ServerBots& B, Bot& b, uint8_t tool, float now) {
    if (b.tool == tool)
        return;
    b.tool = tool;
    b.tool_ready = now + TOOL_READY;
    b.gun_down = now;
    b.buttons = 0;
    b.body.held_tool = tool;
    send(B, b, PacketSetTool{id_of(b), tool});
}

// ---- the world ------------------------------------------------------------------------------

// Where the client's eye of a slot is during a step: its shots start there.
glm::vec3 eye_of(const ServerBots& B, int slot) { return player_eye(B.moved[slot]); }

// One 1/60 s tick of the shared mover for the body in `slot`: `body` goes in
// and comes out, and the step's table shows it where it has moved.
void move_body(ServerBots& B, int slot, Player& body, float now) {
    B.moved[slot] = body;
    player_move(B.world, slot, now, nullptr);   // nobody listens on the server
    body = B.moved[slot];
}

// The floor a body stands on: its centre's column, or, when the centre hangs
// over an edge, the column under one of its corners.
NavNode body_node(const voxel_map& map, const Player& p) {
    const float x = p.pos[0], y = p.pos[2], feet = feet_of(p);
    NavNode n;
    n.x = static_cast<int16_t>(std::clamp(static_cast<int>(std::floor(x)), 0, MAP_WIDTH - 1));
    n.y = static_cast<int16_t>(std::clamp(static_cast<int>(std::floor(y)), 0, MAP_HEIGHT - 1));
    int f = NAV_WATER_FLOOR;
    nav_floor_under(map, n.x, n.y, feet, f);
    n.z = static_cast<int8_t>(f);
    if (f - feet < 0.7f || p.airborne)
        return n;
    static constexpr float C[4][2] = {{-0.44f, -0.44f}, {0.44f, -0.44f}, {-0.44f, 0.44f}, {0.44f, 0.44f}};
    for (const auto& c : C) {
        const int cx = static_cast<int>(std::floor(x + c[0])), cy = static_cast<int>(std::floor(y + c[1]));
        int g;
        if (nav_floor_under(map, cx, cy, feet, g) && g - feet < 0.7f) {
            n.x = static_cast<int16_t>(cx);
            n.y = static_cast<int16_t>(cy);
            n.z = static_cast<int8_t>(g);
            return n;
        }
    }
    return n;
}

// The highest floor of a column a body fits on (the surface a person walks).
int top_floor(const voxel_map& map, int x, int y) {
    const uint64_t c = nav_column(map, x, y);
    for (int z = 0; z <= NAV_WATER_FLOOR; z++)
        if (nav_solid(c, z) && !nav_solid(c, z - 1) && nav_headroom(c, z) >= 2)
            return z;
    return NAV_WATER_FLOOR;
}

bool column_cell_solid(const voxel_map& map, int x, int y, int z) { return nav_solid(nav_column(map, x, y), z); }

// ---- planning -----------------------------------------------------------------------------

void clear_path(ServerBots& B, Bot& b) {
    b.path.clear();
    b.next = 0;
    b.waiting = false;
    b.path_status = NavStatus::IDLE;
    nav_cancel(B.planner, b.slot);
}

void plan(ServerBots& B, Bot& b, const NavGoal& g, float now) {
    const NavNode start = body_node(*B.world.map.store, b.body);
    b.target_cell = g;
    b.ticket = nav_request(B.planner, b.slot, start, g, b.options);
    b.waiting = true;
    b.replan_at = now + (b.goal == BotGoal::CHASE ? CHASE_REPLAN : REPLAN_PERIOD);
}

void take_result(ServerBots& B, Bot& b, float now) {
    const NavResult& r = B.planner.results[b.slot];
    if (!b.waiting || r.ticket != b.ticket)
        return;
    b.waiting = false;
    b.path.assign(r.path.begin(), r.path.end());
    b.path_status = r.status;
    B.stats.searches++;
    // Planning took a few steps: start from the node nearest the body.
    b.next = b.path.empty() ? 0 : 1;
    float best = 1e9f;
    const float x = b.body.pos[0], y = b.body.pos[2];
    for (size_t i = 0; i < std::min<size_t>(b.path.size(), 12); i++) {
        const float dx = b.path[i].x + 0.5f - x, dy = b.path[i].y + 0.5f - y;
        const float d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            b.next = i + 1;
        }
    }
    if (b.next > b.path.size())
        b.next = b.path.size();
    b.best_dist = 1e9f;
    b.best_at = now;
}

// The floor of a column a standing body fits on nearest to map z `near`
// (the ground around an objective, not the roof of a house over it).
bool floor_near(const voxel_map& map, int x, int y, int near, int& out) {
    const uint64_t c = nav_column(map, x, y);
    int best = -1;
    for (int z = 1; z <= NAV_WATER_FLOOR; z++)
        if (nav_solid(c, z) && !nav_solid(c, z - 1) && nav_headroom(c, z) >= 3 &&
            (best < 0 || std::abs(z - near) < std::abs(best - near)))
            best = z;
    out = best;
    return best >= 0 && std::abs(best - near) <= 6;
}

// A dry spot a body can stand on within `radius` of a wire point on the
// ground, for guarding and holding; the point itself when none turns up.
void pick_spot(Bot& b, const voxel_map& map, const float around[3], float radius, float out[3]) {
    for (int tries = 0; tries < 12; tries++) {
        const float a = bot_random(b.rng) * TWO_PI, r = radius * std::sqrt(bot_random(b.rng));
        const int x = std::clamp(static_cast<int>(around[0] + std::cos(a) * r), 1, MAP_WIDTH - 2);
        const int y = std::clamp(static_cast<int>(around[1] + std::sin(a) * r), 1, MAP_HEIGHT - 2);
        int z;
        if (floor_near(map, x, y, static_cast<int>(around[2]), z) && z < NAV_WATER_FLOOR) {
            out[0] = static_cast<float>(x);
            out[1] = static_cast<float>(y);
            out[2] = static_cast<float>(z);
            return;
        }
    }
    std::memcpy(out, around, 3 * sizeof(float));
}

NavGoal goal_at(const voxel_map& map, const float wire[3], float radius, bool surface) {
    NavGoal g;
    g.x = std::clamp(static_cast<int>(std::floor(wire[0])), 0, MAP_WIDTH - 1);
    g.y = std::clamp(static_cast<int>(std::floor(wire[1])), 0, MAP_HEIGHT - 1);
    if (surface) {
        g.z = top_floor(map, g.x, g.y);
    } else {
        int f = NAV_WATER_FLOOR;
        nav_floor_under(map, g.x, g.y, wire[2] + 2.25f, f);   // a player's wire z is its body's reference point
        g.z = f;
    }
    g.radius = radius;
    g.rise = 3;
    return g;
}

bool carrying(const ServerState& s, const Bot& b) {
    return s.cfg.mode == PACKET_MODE_CTF && s.intel_carrier[1 - b.team] == b.slot;
}

// What to go for now. Sets b.goal and the cell; true when the cell moved
// enough that the current path no longer serves.
bool choose_goal(ServerState& s, Bot& b, NavGoal& g, float now) {
    const voxel_map& map = s.world->map;
    const int own = b.team, enemy = 1 - b.team;
    BotGoal kind = BotGoal::WANDER;
    bool out_of_ammo = b.gun.clip == 0 && b.gun.reserve == 0;
    if (s.cfg.mode == PACKET_MODE_CTF) {
        if (carrying(s, b) || out_of_ammo) {
            kind = BotGoal::HOME;
            g = goal_at(map, s.base[own], 1.0f, true);
        } else if (b.role == BotRole::ATTACK) {
            if (s.intel_carrier[enemy] >= 0) {
                kind = BotGoal::HOME;   // a team mate has it: go home with it
                g = goal_at(map, s.base[own], 4.0f, true);
            } else {
                kind = BotGoal::INTEL;
                g = goal_at(map, s.intel[enemy], 0.8f, true);
            }
        } else if (s.intel_carrier[own] >= 0) {
            kind = BotGoal::CHASE;
            g = goal_at(map, s.players[s.intel_carrier[own]].pos, 2.0f, false);
        } else {
            kind = BotGoal::GUARD;
            if (!b.guard_set || (b.goal == BotGoal::GUARD && b.path_status == NavStatus::FOUND &&
                                 b.next >= b.path.size() && now > b.hold_until)) {
                pick_spot(b, map, s.intel[own], 12.0f, b.guard);
                b.guard_set = true;
                b.hold_until = now + bot_random_range(b.rng, 4.0f, 10.0f);
            }
            g = goal_at(map, b.guard, 1.0f, false);
            g.z = static_cast<int>(b.guard[2]);
        }
    } else if (!s.territories.empty()) {
        // Hold on to a choice until it is ours, so that bots do not dither.
        const int n = static_cast<int>(s.territories.size());
        auto dist = [&](int i) {
            const float dx = s.territories[i].pos[0] - b.body.pos[0], dy = s.territories[i].pos[1] - b.body.pos[2];
            return dx * dx + dy * dy;
        };
        int pick = b.territory >= 0 && b.territory < n && s.territories[b.territory].team != own ? b.territory : -1;
        if (b.role == BotRole::DEFEND) {
            for (int i = 0; i < n; i++)
                if (s.territories[i].team == own && s.territories[i].capturing == enemy &&
                    (pick < 0 || s.territories[pick].team != own || dist(i) < dist(pick)))
                    pick = i;
            if (pick < 0) {   // the front: our territory nearest the enemy's end
                for (int i = 0; i < n; i++)
                    if (s.territories[i].team == own &&
                        (pick < 0 || (own == 0 ? s.territories[i].pos[0] > s.territories[pick].pos[0]
                                               : s.territories[i].pos[0] < s.territories[pick].pos[0])))
                        pick = i;
            }
        }
        if (pick < 0)
            for (int i = 0; i < n; i++)
                if (s.territories[i].team != own && (pick < 0 || dist(i) < dist(pick)))
                    pick = i;
        if (pick < 0)
            pick = own == 0 ? n - 1 : 0;   // all ours: stand at the far end
        if (pick != b.territory || !b.guard_set ||
            (b.goal == BotGoal::TERRITORY && b.next >= b.path.size() && now > b.hold_until)) {
            b.territory = pick;
            pick_spot(b, map, s.territories[pick].pos, 5.0f, b.guard);
            b.guard_set = true;
            b.hold_until = now + bot_random_range(b.rng, 3.0f, 6.0f);
        }
        kind = BotGoal::TERRITORY;
        g = goal_at(map, b.guard, 1.5f, false);
        g.z = static_cast<int>(b.guard[2]);
    }
    if (kind == BotGoal::WANDER) {
        if (!b.guard_set) {
            const float centre[3] = {256, 256, 0};
            pick_spot(b, map, centre, 200.0f, b.guard);
            b.guard_set = true;
        }
        g = goal_at(map, b.guard, 2.0f, false);
        g.z = static_cast<int>(b.guard[2]);
    }
    const bool changed = kind != b.goal || std::abs(g.x - b.target_cell.x) + std::abs(g.y - b.target_cell.y) > 2 ||
                         std::abs(g.z - b.target_cell.z) > 2;
    b.goal = kind;
    return changed;
}

// ---- fighting ---------------------------------------------------------------------------------

void perceive(ServerState& s, ServerBots& B, Bot& b, float now) {
    const glm::vec3 eye = eye_of(B, b.slot), look = dir_of(b.yaw, b.pitch);
    int best = -1;
    float best_score = 1e9f;
    for (int j = 0; j < SERVER_SLOTS; j++) {
        const ServerPlayer& o = s.players[j];
        if (!playing(o) || !o.alive || o.team == b.team)
            continue;
        const Player& t = B.table[j];
        const glm::vec3 c = torso_point(t), d = c - eye;
        const float dist = glm::length(d);
        if (!(dist < b.skill->view_range))
            continue;
        const bool tracked = j == b.target && now - b.seen_at < LOSE_TARGET;
        if (!tracked && dist > 6.0f && glm::dot(d / dist, look) < b.skill->view_cos)
            continue;   // behind it: a person would not see it either
        if (!ray_clear(B.world.map, eye, c) && !ray_clear(B.world.map, eye, head_point(t)))
            continue;
        float score = dist;
        if (s.cfg.mode == PACKET_MODE_CTF && s.intel_carrier[b.team] == j)
            score *= 0.4f;   // the thief first
        if (j == b.target)
            score *= 0.7f;   // and no flicking between targets
        if (score < best_score) {
            best_score = score;
            best = j;
        }
    }
    if (best >= 0 && best != b.target) {
        b.target = best;
        b.react_at = now + bot_reaction_time(*b.skill, b.rng);
        b.tracking_since = b.react_at;
        b.error = bot_aim_draw(*b.skill, 0.0f, b.rng);
        b.error_until = b.react_at + bot_random_range(b.rng, 0.25f, 0.4f);
        b.aim_head = bot_random(b.rng) < 0.1f * static_cast<float>(b.skill - BOT_SKILLS);
    }
    b.visible = best >= 0;
    if (b.visible)
        b.seen_at = now;
    else if (b.target >= 0 && now - b.seen_at > LOSE_TARGET)
        b.target = -1;
}

// Adds the gun's spread to a direction by the client's rule, with the bot's own draws.
glm::vec3 spread(Bot& b, glm::vec3 d) {
    weapon_spread_with(
        b.body, &d.x,
        [](void* rng) { return static_cast<int>(std::floor(bot_random(*static_cast<BotRandom*>(rng)) * 32768.0f)); },
        &b.rng);
    return d;
}

void shoot(ServerState& s, ServerBots& B, Bot& b, float now) {
    const weapon_stats& g = weapon_stats_of(b.weapon);
    const glm::vec3 eye = eye_of(B, b.slot), look = vec(b.body.orientation);
    const float gap = now - b.gun.last_shot;
    B.stats.shortest_gap[b.weapon] = std::min(B.stats.shortest_gap[b.weapon], gap);
    report(B, b);
    bool reported = false;
    for (int i = 0; i < g.pellets; i++) {
        hitscan_result r;
        hitscan_at(B.world, r, b.slot, eye, spread(b, look), SHOT_RANGE, now);
        if (r.kind != HIT_PLAYER || r.player_id < 0 || r.player_id >= SERVER_SLOTS)
            continue;
        const ServerPlayer& t = s.players[r.player_id];
        if (!playing(t) || t.team == b.team)
            continue;
        if (!reported) {   // a client sends its orientation with every pellet it reports
            float o[3];
            bot_wire_dir(look, o);
            send(B, b, PacketOrientationData{o[0], o[1], o[2]});
            std::memcpy(b.reported_ori, o, sizeof o);
            reported = true;
        }
        send(B, b, PacketHit{static_cast<uint8_t>(r.player_id), r.part});
        B.stats.hits++;
        B.stats.longest_hit = std::max(B.stats.longest_hit, glm::length(torso_point(B.table[r.player_id]) - eye));
    }
    weapon_gun_shot(b.gun, now);
    B.stats.shots++;
}

void start_reload(ServerBots& B, Bot& b, float now) {
    if (!weapon_reload_start(b.gun, b.weapon, now))
        return;
    b.reload_asked = true;
    b.buttons &= ~WEAPON_INPUT_PRIMARY;
    send(B, b, PacketWeaponReload{id_of(b), b.gun.clip, b.gun.reserve});
}

// A reload's cartridges as the server moves them (shell by shell for the
// shotgun), as a client takes them from the server's answers; the gun comes
// up again when the reload is over.
void follow_reload(const ServerState& s, Bot& b, float now) {
    if (!b.gun.reloading)
        return;
    const player_gun& server = s.players[b.slot].gun;
    if (b.reload_asked) {   // the packet went out after the last step
        b.reload_asked = false;
        if (server.reloading)
            return;
    }
    b.gun.clip = server.clip;
    b.gun.reserve = server.reserve;
    if (!server.reloading) {
        b.gun.reloading = false;
        b.gun_down = now;
    }
}

// Direction and flight time of a grenade from the bot to a wire point under
// the server's grenade rules: speed 1 block per 1/32 s, SERVER_GRENADE_GRAVITY.
// The low arc; false when the point is out of reach.
bool solve_throw(const float from[3], const float to[3], glm::vec3& wire_dir, float& seconds) {
    const float dx = to[0] - from[0], dy = to[1] - from[1];
    const float d = std::hypot(dx, dy), up = from[2] - to[2];
    if (d < 1.0f)
        return false;
    const float g = SERVER_GRENADE_GRAVITY;
    const float disc = 1.0f - g * (g * d * d + 2.0f * up);
    if (disc < 0.0f)
        return false;
    const float angle = std::atan((1.0f - std::sqrt(disc)) / (g * d));
    const float c = std::cos(angle);
    wire_dir = {dx / d * c, dy / d * c, -std::sin(angle)};
    seconds = d / c / 32.0f;
    return seconds < GRENADE_FUSE - 0.3f;
}

// The middle of the group around the target, in wire coordinates, and its size.
int group_around(const ServerState& s, const Bot& b, int target, float centre[3]) {
    int n = 0;
    centre[0] = centre[1] = centre[2] = 0;
    for (int j = 0; j < SERVER_SLOTS; j++) {
        const ServerPlayer& o = s.players[j];
        if (!playing(o) || !o.alive || o.team == b.team)
            continue;
        if (dist2_wire(o.pos, s.players[target].pos) > GROUP_RADIUS * GROUP_RADIUS)
            continue;
        for (int k = 0; k < 3; k++)
            centre[k] += o.pos[k];
        n++;
    }
    for (int k = 0; k < 3 && n > 0; k++)
        centre[k] /= static_cast<float>(n);
    return n;
}

// A free arc: the parabola sampled against the blocks.
bool arc_clear(const sim_map& map, glm::vec3 from_render, glm::vec3 wire_dir, float seconds) {
    glm::vec3 prev = from_render;
    for (int i = 1; i <= 8; i++) {
        const float tau = seconds * 32.0f * static_cast<float>(i) / 8.0f;
        const float w[3] = {wire_dir.x * tau, wire_dir.y * tau, wire_dir.z * tau + 0.5f * SERVER_GRENADE_GRAVITY * tau * tau};
        const glm::vec3 p = from_render + glm::vec3(w[0], -w[2], w[1]);
        if (!ray_clear(map, prev, p))
            return false;
        prev = p;
    }
    return true;
}

void start_task(Bot& b, BotTask t, float now) {
    b.task = t;
    b.phase = 0;
    b.tries = 0;
    b.placed = 0;
    b.task_since = now;
    b.dig_damage = 0;
    b.dig_cell[0] = -1;
}

void end_task(ServerBots& B, Bot& b, float now) {
    b.task = BotTask::NONE;
    b.buttons = 0;
    take_tool(B, b, 2, now);
}

// Whether to throw a grenade or build cover, decided at the think rate.
void tactics(ServerState& s, ServerBots& B, Bot& b, float now) {
    if (b.task != BotTask::NONE || !b.visible || b.target < 0 || now < b.react_at || carrying(s, b))
        return;
    const ServerPlayer& me = s.players[b.slot];
    const float d = std::sqrt(dist2_wire(me.pos, s.players[b.target].pos));
    // A grenade for any group in sight and in reach, not only around the target.
    if (me.grenades > 0 && now >= b.grenade_after) {
        const glm::vec3 eye = eye_of(B, b.slot);
        for (int j = 0; j < SERVER_SLOTS; j++) {
            const ServerPlayer& o = s.players[j];
            if (!playing(o) || !o.alive || o.team == b.team)
                continue;
            const float dj = std::sqrt(dist2_wire(me.pos, o.pos));
            float centre[3];
            glm::vec3 dir;
            float t;
            if (dj <= GRENADE_NEAR || dj >= GRENADE_FAR || group_around(s, b, j, centre) < 2 ||
                !ray_clear(B.world.map, eye, torso_point(B.table[j])))
                continue;
            if (bot_random(b.rng) < b.skill->grenade_chance && solve_throw(b.reported_pos, centre, dir, t) &&
                arc_clear(B.world.map, vec(b.body.pos), dir, t)) {
                start_task(b, BotTask::GRENADE, now);
                b.grenade_target = j;
                b.grenade_after = now + bot_random_range(b.rng, 8.0f, 15.0f);
                return;
            }
            break;   // one group considered per decision
        }
    }
    if (me.blocks >= COVER_BLOCKS && now >= b.cover_after && d > 15.0f && !b.body.airborne && !b.body.wade &&
        bot_random(b.rng) < b.skill->cover_chance * 0.2f) {
        b.cover_after = now + bot_random_range(b.rng, 20.0f, 40.0f);
        // The side toward the enemy, if its floor is level with ours and there is room.
        const voxel_map& map = *B.world.map.store;
        const NavNode here = body_node(map, b.body);
        const float ex = s.players[b.target].pos[0] - b.body.pos[0], ey = s.players[b.target].pos[1] - b.body.pos[2];
        const int sx = std::fabs(ex) > std::fabs(ey) ? (ex > 0 ? 1 : -1) : 0;
        const int sy = sx == 0 ? (ey > 0 ? 1 : -1) : 0;
        const int cx = here.x + sx, cy = here.y + sy, z = here.z;
        if (cx < 0 || cy < 0 || cx >= MAP_WIDTH || cy >= MAP_HEIGHT || z - 2 < 1 || z - 1 > NAV_LOWEST_EDIT)
            return;
        const uint64_t c = nav_column(map, cx, cy);
        if (!nav_solid(c, z) || nav_solid(c, z - 1) || nav_solid(c, z - 2))
            return;
        start_task(b, BotTask::COVER, now);
        b.cell[0] = cx;
        b.cell[1] = cy;
        b.cell[2] = z;   // the floor the blocks go on
        b.stand[0] = here.x;
        b.stand[1] = here.y;
    }
}

// ---- tasks ------------------------------------------------------------------------------------

struct Controls {
    glm::vec2 want{0.0f};      // map direction to move, zero: stand
    bool jump = false, crouch = false, sprint = false;
    bool aim = false;          // look along `look` at the aiming turn rate
    glm::vec3 look{0.0f};      // render direction to turn to (zero: keep)
};

// Toward the middle of the body's own column, to stand still for a task.
void centre_on(const Bot& b, int x, int y, Controls& c, float slack) {
    const float dx = x + 0.5f - b.body.pos[0], dy = y + 0.5f - b.body.pos[2];
    if (dx * dx + dy * dy > slack * slack)
        c.want = glm::normalize(glm::vec2(dx, dy));
}

// Spade blows at the cells of the next node's column that stand in the body's way.
void run_dig(ServerBots& B, Bot& b, float now, Controls& c) {
    const voxel_map& map = *B.world.map.store;
    const NavNode& n = b.path[b.next];
    int target = -1;
    for (int z = n.z - 3; z <= n.z - 1; z++)
        if (z >= 0 && column_cell_solid(map, n.x, n.y, z)) {
            target = z;
            break;
        }
    if (target < 0 || now - b.task_since > TASK_TIMEOUT) {
        if (target >= 0)
            b.stuck++;
        end_task(B, b, now);
        return;
    }
    take_tool(B, b, 0, now);
    if (b.next > 0)
        centre_on(b, b.path[b.next - 1].x, b.path[b.next - 1].y, c, 0.3f);
    const glm::vec3 eye = eye_of(B, b.slot), aim = cell_centre(n.x, n.y, target) - eye;
    c.look = glm::normalize(aim);
    if (now < b.tool_ready || bot_angle_between(vec(b.body.orientation), aim) > 0.15f)
        return;
    b.buttons |= WEAPON_INPUT_PRIMARY;
    if (now - b.last_blow <= SPADE_INTERVAL)
        return;
    b.last_blow = now;
    const ray_cast_result r = ray_cast_blocks(B.world.map, 1, eye, vec(b.body.orientation));
    if (!r.found)
        return;
    const int hx = r.cell.x, hy = r.cell.y, hz = 63 - r.cell.height;
    const glm::vec3 centre = cell_centre(hx, hy, hz);
    const NavNode own = body_node(map, b.body);
    if (glm::length(centre - eye) > SPADE_RANGE || hz > NAV_LOWEST_EDIT || (hx == own.x && hy == own.y && hz >= own.z) ||
        (hx == n.x && hy == n.y && hz >= n.z))
        return;   // out of reach, protected, or the floor under a body: leave it
    if (hx != b.dig_cell[0] || hy != b.dig_cell[1] || hz != b.dig_cell[2]) {
        b.dig_cell[0] = hx, b.dig_cell[1] = hy, b.dig_cell[2] = hz;
        b.dig_damage = 0;
    }
    b.dig_damage += 50;   // the spade's block damage: two blows take a block
    if (b.dig_damage < 100)
        return;
    b.dig_damage = 0;
    report(B, b);
    send(B, b, PacketBlockAction{id_of(b), 1, hx, hy, hz});
    B.stats.dug++;
}

// Up one block on the spot: look down, jump, put a block where the feet were.
void run_build(ServerState& s, ServerBots& B, Bot& b, float now, Controls& c) {
    const NavNode& n = b.path[b.next];
    const int x = n.x, y = n.y, z = n.z;   // the cell the block goes into
    const voxel_map& map = *B.world.map.store;
    if (now - b.task_since > TASK_TIMEOUT || b.tries > 3 || s.players[b.slot].blocks <= 0) {
        b.stuck++;
        end_task(B, b, now);
        return;
    }
    take_tool(B, b, 1, now);
    c.look = dir_of(b.yaw, -1.5f);
    if (b.phase == 0) {
        if (column_cell_solid(map, x, y, z)) {   // already there (placed, or someone built it)
            b.phase = 2;
            return;
        }
        centre_on(b, x, y, c, 0.12f);
        const float speed2 = b.body.velocity[0] * b.body.velocity[0] + b.body.velocity[2] * b.body.velocity[2];
        if (c.want == glm::vec2(0.0f) && speed2 < 0.002f && !b.body.airborne && now >= b.tool_ready &&
            b.body.orientation[1] < -0.95f) {
            c.jump = true;
            b.phase = 1;
            b.task_since = std::max(b.task_since, now - TASK_TIMEOUT + 3.0f);
        }
        return;
    }
    if (b.phase == 1) {
        if (!b.body.airborne && b.body.velocity[1] <= 0.0f && now - b.last_place > 0.3f) {
            b.tries++;
            b.phase = 0;   // landed without placing: again
            return;
        }
        if (feet_of(b.body) > static_cast<float>(z) - 0.05f || now - b.last_place < PLACE_INTERVAL)
            return;
        const glm::vec3 eye = eye_of(B, b.slot);
        const ray_cast_result r = ray_cast_blocks(B.world.map, 0, eye, vec(b.body.orientation));
        const glm::vec3 corner(static_cast<float>(r.cell.x), static_cast<float>(r.cell.height), static_cast<float>(r.cell.y));
        const glm::vec3 to = corner - eye;
        if (!r.found || r.cell.x != x || r.cell.y != y || 63 - r.cell.height != z || glm::dot(to, to) >= PLACE_REACH_SQ)
            return;
        report(B, b);
        send(B, b, PacketBlockAction{id_of(b), 0, x, y, z});
        b.last_place = now;
        B.stats.built++;
        b.phase = 2;
        return;
    }
    if (!b.body.airborne) {   // landed on it
        end_task(B, b, now);
        b.next++;
        b.best_dist = 1e9f;
        b.best_at = now;
    }
}

// Two blocks stacked on the floor next to the bot, toward the enemy; then it
// crouches behind them for a while.
void run_cover(ServerState& s, ServerBots& B, Bot& b, float now, Controls& c) {
    if (now - b.task_since > 4.0f || b.placed >= 2 || s.players[b.slot].blocks <= 0) {
        end_task(B, b, now);
        b.hold_until = now + (b.placed > 0 ? bot_random_range(b.rng, 3.0f, 6.0f) : 0.0f);
        return;
    }
    take_tool(B, b, 1, now);
    // A body still moving from the fight would slide past its cover: it holds its column.
    centre_on(b, b.stand[0], b.stand[1], c, 0.3f);
    const int x = b.cell[0], y = b.cell[1], floor = b.cell[2] - b.placed;   // place on top of this cell
    const glm::vec3 eye = eye_of(B, b.slot);
    const glm::vec3 top(x + 0.5f, 64.0f - static_cast<float>(floor) - 0.05f, y + 0.5f);
    c.look = glm::normalize(top - eye);
    if (now < b.tool_ready || now - b.last_place < PLACE_INTERVAL ||
        bot_angle_between(vec(b.body.orientation), top - eye) > 0.05f)
        return;
    const ray_cast_result r = ray_cast_blocks(B.world.map, 0, eye, vec(b.body.orientation));
    const glm::vec3 corner(static_cast<float>(r.cell.x), static_cast<float>(r.cell.height), static_cast<float>(r.cell.y));
    const glm::vec3 to = corner - eye;
    if (!r.found || r.cell.x != x || r.cell.y != y || 63 - r.cell.height != floor - 1 || glm::dot(to, to) >= PLACE_REACH_SQ) {
        b.tries++;
        if (b.tries > 30)
            b.placed = 2;   // cannot see the spot: give up
        return;
    }
    report(B, b);
    send(B, b, PacketBlockAction{id_of(b), 0, x, y, floor - 1});
    b.last_place = now;
    b.placed++;
    B.stats.built++;
}

// Grenade: take it, pull it, hold it so the fuse runs out as it lands, throw.
void run_grenade(ServerState& s, ServerBots& B, Bot& b, float now, Controls& c) {
    const ServerPlayer& me = s.players[b.slot];
    const int target = b.grenade_target;
    if (me.grenades <= 0 || now - b.task_since > 6.0f || target < 0 || !s.players[target].alive) {
        end_task(B, b, now);
        return;
    }
    take_tool(B, b, 3, now);
    float centre[3];
    glm::vec3 dir;
    float t = 0;
    const bool ok = group_around(s, b, target, centre) > 0 && solve_throw(b.reported_pos, centre, dir, t);
    if (ok)
        c.look = bot_render_dir(&dir.x);
    c.aim = true;
    if (b.phase == 0) {
        if (now >= b.tool_ready && ok) {
            b.buttons |= WEAPON_INPUT_PRIMARY;
            b.cook_start = now;
            b.phase = 1;
        }
        return;
    }
    const float fuse = GRENADE_FUSE - (now - b.cook_start);
    if (ok && fuse > t + 0.02f && fuse > 0.4f)
        return;   // cooking
    if (!ok && fuse > 0.4f)
        return;   // lost the throw for a moment: hold on
    const float vel[3] = {b.body.velocity[0], b.body.velocity[2], -b.body.velocity[1]};
    float o[3];
    bot_wire_dir(vec(b.body.orientation), o);
    report(B, b);
    send(B, b, PacketGrenade{id_of(b), std::max(fuse, 0.0f), b.reported_pos[0], b.reported_pos[1], b.reported_pos[2],
                             o[0] + vel[0], o[1] + vel[1], o[2] + vel[2]});
    B.stats.grenades++;
    end_task(B, b, now);
}

// ---- moving -----------------------------------------------------------------------------------

void unstick(ServerBots& B, Bot& b, float now, Controls& c) {
    B.stats.stuck++;
    b.stuck++;
    b.best_at = now;
    b.best_dist = 1e9f;
    b.walk_until = now + 3.0f;   // a sprinting body climbs nothing, not even out of a hole
    if (b.stuck == 1) {
        c.jump = true;
        return;
    }
    b.options.dig = b.stuck >= 2;
    b.options.build = b.stuck >= 3;
    if (b.stuck >= 5) {   // give this goal a rest: wander somewhere else for a bit
        b.goal = BotGoal::WANDER;
        b.guard_set = false;
        b.stuck = 0;
    }
    clear_path(B, b);
}

void follow(ServerBots& B, Bot& b, float now, Controls& c) {
    if (b.next >= b.path.size())
        return;
    const NavNode& n = b.path[b.next];
    if (n.move == NAV_DIG) {
        const voxel_map& map = *B.world.map.store;
        for (int z = n.z - 3; z <= n.z - 1; z++)
            if (z >= 0 && column_cell_solid(map, n.x, n.y, z)) {
                start_task(b, BotTask::DIG, now);
                return;
            }
    }
    if (n.move == NAV_BUILD) {
        start_task(b, BotTask::BUILD, now);
        return;
    }
    const float dx = n.x + 0.5f - b.body.pos[0], dy = n.y + 0.5f - b.body.pos[2];
    const float d = std::hypot(dx, dy), feet = feet_of(b.body);
    const bool last = b.next + 1 == b.path.size();
    // Up one block the mover climbs by itself; two take a jump.
    const int rise = b.next > 0 ? b.path[b.next - 1].z - n.z : 0;
    // On open ground the next waypoint may be taken early, which keeps the
    // body running instead of stopping at every cell; before steps, crouched
    // passages and water the body must be on the spot.
    const NavNode* after = last ? nullptr : &b.path[b.next + 1];
    const bool open = n.move == NAV_WALK && !(n.flags & (NAV_FLAG_CROUCH | NAV_FLAG_WATER)) && b.next > 0 &&
                      b.path[b.next - 1].z == n.z &&
                      (!after || (after->move == NAV_WALK && after->z == n.z && !(after->flags & NAV_FLAG_CROUCH)));
    bool there = d < (last ? 0.6f : open ? 0.7f : REACH);
    if (rise > 0)   // on top of the step; or right over the cell if the world changed under the path
        there = there && (feet < static_cast<float>(n.z) + 0.4f || (d < 0.25f && !b.body.airborne));
    if (there) {
        b.next++;
        b.best_dist = 1e9f;
        b.best_at = now;
        if (b.stuck > 0 && n.move != NAV_WALK)
            b.stuck = 0;
        return;
    }
    // Knocked or fallen off the path: plan again from here.
    const int below = b.next > 0 ? static_cast<int>(std::floor(feet + 0.05f)) - b.path[b.next - 1].z : 0;
    // (A body standing higher than its path is normal: it rests on whichever
    // column under its corners is highest.)
    if (d > 4.0f || (!b.body.airborne && below >= 2 && n.move != NAV_DROP)) {
        clear_path(B, b);
        return;
    }
    if (d < b.best_dist - 0.2f) {
        b.best_dist = d;
        b.best_at = now;
    } else if (now - b.best_at > STUCK_TIME) {
        unstick(B, b, now, c);
        return;
    }
    c.want = glm::vec2(dx, dy) / std::max(d, 1e-4f);
    // A step, a low passage or a dug hole takes the body only when both
    // columns under its leading edge allow it, so the body must keep within
    // a twentieth of a block of the cell's middle line: it steers onto that
    // line a short way ahead instead of straight at the cell.
    const NavNode& from = b.path[b.next > 0 ? b.next - 1 : 0];
    const int ax = n.x - from.x, ay = n.y - from.y;
    bool aligned = true;
    if ((ax == 0) != (ay == 0) && (rise > 0 || n.move == NAV_DIG || ((n.flags | from.flags) & NAV_FLAG_CROUCH))) {
        const glm::vec2 axis(static_cast<float>(ax), static_cast<float>(ay));
        const glm::vec2 centre(n.x + 0.5f, n.y + 0.5f), body(b.body.pos[0], b.body.pos[2]);
        const float along = glm::dot(centre - body, axis);
        const glm::vec2 on_line = centre - axis * along;   // the body's foot on the middle line
        const glm::vec2 ahead = on_line + axis * std::min(0.35f, std::max(along, 0.0f));
        const glm::vec2 to = ahead - body;
        if (glm::length(to) > 1e-3f)
            c.want = glm::normalize(to);
        aligned = glm::length(on_line - body) < 0.08f;
    }
    if (rise >= 2 && d < 1.6f && !b.body.airborne && aligned)
        c.jump = true;
    const uint8_t prev = b.next > 0 ? b.path[b.next - 1].flags : 0;
    c.crouch = ((n.flags | prev) & NAV_FLAG_CROUCH) != 0;
    // Sprint only on level ground: a sprinting body does not climb steps.
    c.sprint = !c.crouch && d > 0.5f && now >= b.walk_until && below == 0;
    for (size_t i = b.next; i < std::min(b.path.size(), b.next + 4) && c.sprint; i++)
        if ((b.path[i].move != NAV_WALK && b.path[i].move != NAV_DROP) ||
            (b.path[i].flags & (NAV_FLAG_CROUCH | NAV_FLAG_WATER)))
            c.sprint = false;
}

uint8_t keys_toward(glm::vec2 want, float yaw) {
    if (want == glm::vec2(0.0f))
        return 0;
    // Eight key combinations, one per 45 degrees around the view; right turns
    // the forward direction by +90 degrees in map space.
    static constexpr uint8_t SECTOR[8] = {
        INPUT_FORWARD, INPUT_FORWARD | INPUT_RIGHT, INPUT_RIGHT, INPUT_BACKWARD | INPUT_RIGHT,
        INPUT_BACKWARD, INPUT_BACKWARD | INPUT_LEFT, INPUT_LEFT, INPUT_FORWARD | INPUT_LEFT,
    };
    const float rel = wrap(std::atan2(want.y, want.x) - yaw);
    const int k = static_cast<int>(std::lround(rel / (PI / 4.0f)));
    return SECTOR[(k % 8 + 8) % 8];
}

void turn(Bot& b, glm::vec3 to, float rate) {
    if (to == glm::vec3(0.0f))
        return;
    const float step = rate * BOT_STEP;
    b.yaw = wrap(b.yaw + std::clamp(wrap(yaw_of(to) - b.yaw), -step, step));
    b.pitch = std::clamp(b.pitch + std::clamp(pitch_of(to) - b.pitch, -step, step), -1.55f, 1.55f);
}

// ---- one bot, one step -----------------------------------------------------------------------------

void think(ServerState& s, ServerBots& B, Bot& b, float now) {
    if (s.cfg.mode == PACKET_MODE_CTF) {
        const bool has = carrying(s, b);
        if (has && !b.had_intel) {
            chat(B, b, 1, "I have the intel, cover me");
            B.stats.pickups++;
        }
        b.had_intel = has;
    }
    perceive(s, B, b, now);
    tactics(s, B, b, now);
    if (!b.waiting && b.task == BotTask::NONE && now >= b.plan_after) {
        NavGoal g;
        const bool changed = choose_goal(s, b, g, now);
        const bool done = b.next >= b.path.size();
        if (changed) {
            b.failures = 0;
            b.replans = 0;
            b.options = NavOptions{};
        } else if ((done && b.path_status != NavStatus::FOUND && b.path_status != NavStatus::IDLE) || b.replans >= 5) {
            // The last plan fell short of the goal: dig next time, then build
            // too; a spot that stays out of reach is given up for another.
            // A search that only ran out of nodes may well succeed from
            // nearer; a closed region needs tools at once.
            b.failures++;
            b.replans = 0;
            b.options.dig = b.failures >= 2 || b.path_status == NavStatus::UNREACHABLE;
            b.options.build = b.failures >= 3;
            b.path_status = NavStatus::IDLE;
            b.plan_after = now + bot_random_range(b.rng, 0.5f, 1.5f);
            if (b.failures >= 4) {
                b.failures = 0;
                b.options = NavOptions{};
                b.guard_set = false;
            }
            return;
        }
        const bool arrived = done && b.path_status == NavStatus::FOUND && !changed;
        if (!arrived && (changed || done || now >= b.replan_at)) {
            // Plans for the same goal that keep being dropped on the way count as a failure too.
            if (!changed && done)
                b.replans++;
            plan(B, b, g, now);
        }
    }
}

void control(ServerState& s, ServerBots& B, Bot& b, float now) {
    const ServerPlayer& me = s.players[b.slot];
    follow_reload(s, b, now);
    if (me.restock_at != b.restock_seen) {   // restocked at the base
        b.restock_seen = me.restock_at;
        weapon_gun_restock(b.gun, b.weapon);
        b.reload_asked = false;
    }
    Controls c;
    b.buttons = 0;
    switch (b.task) {
    case BotTask::DIG:
        run_dig(B, b, now, c);
        break;
    case BotTask::BUILD:
        run_build(s, B, b, now, c);
        break;
    case BotTask::COVER:
        run_cover(s, B, b, now, c);
        break;
    case BotTask::GRENADE:
        run_grenade(s, B, b, now, c);
        break;
    case BotTask::NONE:
        break;
    }
    const bool busy = b.task != BotTask::NONE;
    if (!busy) {
        if (now >= b.hold_until)
            follow(B, b, now, c);
        // At the end of a path to the intel or the base, the last steps go
        // straight for the point: the server counts a 3-block sphere, and a
        // path may end a little off it.
        if (b.next >= b.path.size() && b.path_status == NavStatus::FOUND &&
            (b.goal == BotGoal::INTEL || b.goal == BotGoal::HOME) && c.want == glm::vec2(0.0f)) {
            const float dx = b.target_cell.x + 0.5f - b.body.pos[0], dy = b.target_cell.y + 0.5f - b.body.pos[2];
            const float d = std::hypot(dx, dy);
            if (d > 0.3f && d < 4.0f)
                c.want = glm::vec2(dx, dy) / d;
        }
        if (b.task != BotTask::NONE)
            return;   // the path asked for a dig or a build: it starts next step
        const bool engaged = b.target >= 0 && b.visible && now >= b.react_at;
        if (engaged) {
            const Player& t = B.table[b.target];
            const glm::vec3 eye = eye_of(B, b.slot), point = b.aim_head ? head_point(t) : torso_point(t);
            const glm::vec3 exact = glm::normalize(point - eye);
            if (now >= b.error_until) {
                b.error = bot_aim_draw(*b.skill, now - b.tracking_since, b.rng);
                b.error_until = now + bot_random_range(b.rng, 0.25f, 0.4f);
            }
            c.look = bot_aim_apply(exact, b.error);
            c.aim = true;
            c.sprint = false;
            const float dist = glm::length(point - eye);
            const bool out = b.gun.clip == 0 && b.gun.reserve == 0;
            if (out && dist < 3.5f) {
                take_tool(B, b, 0, now);   // nothing left to shoot: the spade
            } else if (!out && b.tool != 2) {
                take_tool(B, b, 2, now);
            }
            // On the way somewhere a bot shoots on the move; holding a spot it
            // strafes, or takes long rifle shots crouched and still.
            const bool holding = b.next >= b.path.size() || now < b.hold_until;
            if (holding && dist > 30.0f && b.weapon == 0) {
                c.want = glm::vec2(0.0f);
                c.crouch = c.crouch || (b.slot & 1);
            } else if (holding) {
                if (now >= b.strafe_until) {
                    b.strafe_until = now + bot_random_range(b.rng, 0.6f, 1.6f);
                    b.strafe_left = bot_random(b.rng) < 0.5f;
                }
                const float side = b.yaw + (b.strafe_left ? -PI / 2 : PI / 2);
                c.want = glm::vec2(std::cos(side), std::sin(side));
            }
            const bool on_aim = bot_angle_between(vec(b.body.orientation), c.look) < 0.03f;
            if (b.tool == 2 && now >= b.tool_ready && !b.gun.reloading && b.gun.clip > 0 && on_aim)
                b.buttons |= WEAPON_INPUT_PRIMARY;
            if (b.tool == 0 && now >= b.tool_ready && dist < SPADE_RANGE) {
                b.buttons |= WEAPON_INPUT_PRIMARY;
                if (now - b.last_blow > SPADE_INTERVAL && on_aim) {
                    b.last_blow = now;
                    hitscan_result r;
                    hitscan_at(B.world, r, b.slot, eye, vec(b.body.orientation), SPADE_RANGE, now);
                    if (r.kind == HIT_PLAYER && r.player_id == b.target) {
                        report(B, b);
                        send(B, b, PacketHit{static_cast<uint8_t>(r.player_id), 4});
                        B.stats.hits++;
                        B.stats.longest_blow = std::max(B.stats.longest_blow,
                                                        std::sqrt(dist2_wire(me.pos, s.players[b.target].pos)));
                    }
                }
            }
        } else if (b.tool != 2 && !(b.gun.clip == 0 && b.gun.reserve == 0)) {
            take_tool(B, b, 2, now);
        }
        if (b.tool == 2 && !b.gun.reloading && b.gun.reserve > 0 &&
            (b.gun.clip == 0 || (!engaged && b.gun.clip < weapon_stats_of(b.weapon).magazine / 2)))
            start_reload(B, b, now);
        if (now < b.hold_until && !engaged && c.want == glm::vec2(0.0f)) {
            // Holding a spot: face the enemy's end of the map.
            c.look = dir_of(b.team == 0 ? 0.0f : PI, 0.0f);
        }
    }
    if (c.want != glm::vec2(0.0f) && !c.aim && c.look == glm::vec3(0.0f)) {
        const NavNode* n = b.next < b.path.size() ? &b.path[b.next] : nullptr;
        const float rise = n ? (feet_of(b.body) - static_cast<float>(n->z)) * 0.15f : 0.0f;
        c.look = glm::vec3(c.want.x, std::clamp(rise, -0.3f, 0.3f), c.want.y);
    }
    turn(b, c.look, c.aim ? b.skill->turn_rate : WALK_TURN_RATE);
    const glm::vec3 o = dir_of(b.yaw, b.pitch);
    for (int k = 0; k < 3; k++)
        b.body.orientation[k] = b.body.orientation_smooth[k] = o[k];

    uint8_t keys = keys_toward(c.want, b.yaw);
    player_posture(B.world.map, b.body, b.body.input_keys, c.crouch);
    keys |= b.body.input_keys & INPUT_CROUCH;
    if (c.sprint && !(keys & INPUT_CROUCH) && (keys & INPUT_FORWARD) && !(keys & INPUT_BACKWARD))
        keys |= INPUT_SPRINT;
    if (c.jump && !b.body.airborne && b.jump_hold == 0) {
        b.body.jump = 1;
        b.jump_hold = 4;
    }
    if (b.jump_hold > 0) {
        keys |= INPUT_JUMP;
        b.jump_hold--;
    }
    b.keys = keys;
    b.body.input_keys = keys;
    if (b.keys != b.keys_sent) {
        send(B, b, PacketInputData{id_of(b), b.keys});
        b.keys_sent = b.keys;
    }
    b.body.weapon_input = b.buttons;
    if (b.buttons != b.buttons_sent) {
        send(B, b, PacketWeaponInput{id_of(b), b.buttons});
        b.buttons_sent = b.buttons;
    }
    // A client's gun stays down while it sprints and comes up half a second later.
    if (keys & INPUT_SPRINT)
        b.gun_down = now;
    if (b.tool == 2 && (b.buttons & WEAPON_INPUT_PRIMARY) && now >= b.tool_ready &&
        weapon_gun_ready(b.gun, b.weapon, b.gun_down, now))
        shoot(s, B, b, now);
}

// Spawns and deaths as the server decided them.
void follow_life(ServerState& s, ServerBots& B, Bot& b, float now) {
    const ServerPlayer& p = s.players[b.slot];
    if (p.alive && !b.alive) {
        b.alive = true;
        Player& body = b.body;
        body = Player{};
        std::snprintf(body.name, sizeof body.name, "%s", p.name);
        const glm::vec3 at = bot_render_point(p.pos);
        body.pos[0] = body.display_pos[0] = at.x;
        body.pos[1] = body.display_pos[1] = at.y;
        body.pos[2] = body.display_pos[2] = at.z;
        b.yaw = b.team == 0 ? 0.0f : PI;
        b.pitch = 0;
        const glm::vec3 o = dir_of(b.yaw, b.pitch);
        for (int k = 0; k < 3; k++)
            body.orientation[k] = body.orientation_smooth[k] = o[k];
        body.team = b.team;
        body.weapon = b.weapon;
        body.held_tool = 2;
        body.alive = body.connected = 1;
        body.climb_time = -10;
        body.color[0] = b.color.red, body.color[1] = b.color.green, body.color[2] = b.color.blue;
        b.tool = 2;
        b.keys = b.keys_sent = b.buttons = b.buttons_sent = 0;
        b.tool_ready = now + TOOL_READY;
        weapon_gun_fill(b.gun, b.weapon);
        b.reload_asked = false;
        b.restock_seen = p.restock_at;
        std::memcpy(b.reported_pos, p.pos, sizeof b.reported_pos);
        std::memcpy(b.reported_ori, p.ori, sizeof b.reported_ori);
        b.task = BotTask::NONE;
        b.target = -1;
        b.visible = false;
        b.goal = BotGoal::NONE;
        b.guard_set = false;
        b.territory = -1;
        b.hold_until = 0;
        b.stuck = 0;
        b.options = NavOptions{};
        b.had_intel = false;
        clear_path(B, b);
    } else if (!p.alive && b.alive) {
        b.alive = false;
        b.task = BotTask::NONE;
        b.target = -1;
        clear_path(B, b);
    }
}

// Every slot as a client would see it: bots by their bodies; people by their
// last report, moved on by their inputs as clients move remote players.
void build_table(ServerState& s, ServerBots& B) {
    for (int i = 0; i < SERVER_SLOTS; i++) {
        const ServerPlayer& p = s.players[i];
        Player& t = B.table[i];
        const bool present = p.join == ServerJoin::READY && p.in_game;
        if (B.bot_of[i] >= 0) {
            const Bot& b = B.bots[B.bot_of[i]];
            t = b.body;
            t.connected = present;
            t.alive = p.alive && b.alive;
            t.team = p.team;
            continue;
        }
        Player& g = B.ghosts[i];
        if (!present) {
            g = Player{};
            t = g;
            continue;
        }
        if (!g.connected || !p.alive || dist2_wire(p.pos, B.ghost_seen[i].data()) > 0.01f) {
            const glm::vec3 at = bot_render_point(p.pos);
            g.pos[0] = g.display_pos[0] = at.x;
            g.pos[1] = g.display_pos[1] = at.y;
            g.pos[2] = g.display_pos[2] = at.z;
            std::memcpy(B.ghost_seen[i].data(), p.pos, sizeof p.pos);
        }
        if ((p.input & INPUT_JUMP) && !(g.input_keys & INPUT_JUMP) && !g.airborne)
            g.jump = 1;
        g.connected = 1;
        g.alive = p.alive;
        g.team = p.team;
        g.weapon = p.weapon;
        g.held_tool = p.tool;
        g.input_keys = p.input;
        g.weapon_input = p.weapon_input;
        glm::vec3 o = bot_render_dir(p.ori);
        const float len = glm::length(o);
        o = len > 1e-4f ? o / len : glm::vec3(1, 0, 0);
        for (int k = 0; k < 3; k++)
            g.orientation[k] = g.orientation_smooth[k] = o[k];
        t = g;
    }
}

// Hands the step's packets to the server, in order, as if they had arrived.
// Only living bots act in a step, so a sender that is dead now was killed by
// an earlier packet of this same step (another bot's hit): the rest of what
// it did in that instant belongs to a life the server has already ended, and
// the server would refuse it (a block or a grenade from the dead is a fault).
void deliver(ServerState& s, ServerBots& B) {
    for (const BotPacket& p : B.out) {
        if (!s.players[p.slot].alive)
            continue;
        const std::span<const uint8_t> bytes(B.out_bytes.data() + p.at, p.size);
        const bool hit = bytes.size() == 3 && bytes[0] == PACKET_ID_HIT;
        const int victim = hit ? bytes[1] : -1;
        const bool was_alive = hit && s.players[victim].alive;
        server_handle_packet(s, p.slot, bytes);
        if (!hit || !was_alive || s.players[victim].alive)
            continue;
        B.stats.kills++;
        Bot& b = B.bots[B.bot_of[p.slot]];
        if (b.first_kill || bot_random(b.rng) < KILL_CHAT_CHANCE) {
            b.first_kill = false;
            PacketChatMessage c;
            c.player_id = id_of(b);
            c.type = 0;
            std::snprintf(c.text, sizeof c.text, "%s",
                          KILL_LINES[static_cast<size_t>(bot_random(b.rng) * std::size(KILL_LINES))]);
            std::vector<uint8_t> line;
            packet_encode(c, line);
            server_handle_packet(s, b.slot, line);
            B.stats.chats++;
        }
    }
    B.out.clear();
    B.out_bytes.clear();
}

void step(ServerState& s, ServerBots& B, float now) {
    const auto started = std::chrono::steady_clock::now();
    for (Bot& b : B.bots)
        follow_life(s, B, b, now);
    build_table(s, B);
    {
        // The simulation works on the server's own world and a copy of the
        // table that each move updates: a bot sees the bodies that moved
        // before it in this step where they are now.
        B.moved = B.table;
        B.world = bot_world(*s.world, B.moved);
        for (int i = 0; i < SERVER_SLOTS; i++)
            if (B.bot_of[i] < 0 && B.ghosts[i].connected && B.ghosts[i].alive) {
                move_body(B, i, B.ghosts[i], now);
                B.table[i] = B.ghosts[i];
            }
        for (size_t i = 0; i < B.bots.size(); i++) {
            Bot& b = B.bots[i];
            if (!b.alive)
                continue;
            if ((B.stats.steps + i) % BOT_THINK_STEPS == 0)
                think(s, B, b, now);
            control(s, B, b, now);
            move_body(B, b.slot, b.body, now);
            if ((B.stats.steps + i) % BOT_REPORT_STEPS == 0)
                report(B, b);
        }
        const int used = nav_run(B.planner, *B.world.map.store, NAV_TICK_BUDGET);
        B.stats.most_nodes = std::max(B.stats.most_nodes, used);
        for (Bot& b : B.bots)
            take_result(B, b, now);
    }
    deliver(s, B);
    B.stats.steps++;
    const float ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
    B.stats.step_ms.push_back(ms);
    B.stats.worst_ms = std::max(B.stats.worst_ms, ms);
}

void join(ServerState& s, ServerBots& B, int index) {
    const int slot = server_connect(s, 3);
    if (slot < 0 || slot >= SERVER_SLOTS) {
        LOG_WARN("no free slot for bot %d", index);
        return;
    }
    Bot b;
    b.slot = slot;
    b.team = static_cast<uint8_t>(index % 2);
    b.weapon = WEAPON_ORDER[(index / 2) % 5];
    const int in_team = index / 2;
    b.role = in_team % 3 == 2 ? BotRole::DEFEND : BotRole::ATTACK;
    b.skill = &bot_skill(s.cfg.bot_skill);
    bot_random_seed(b.rng, static_cast<uint32_t>(slot) * 7919u + s.cfg.seed);
    // A shade of the team's colour for the blocks it builds.
    const PacketColor& team = s.cfg.team_color[b.team];
    const float shade = bot_random_range(b.rng, 0.55f, 0.95f);
    b.color = {static_cast<uint8_t>(team.blue * shade), static_cast<uint8_t>(team.green * shade),
               static_cast<uint8_t>(team.red * shade)};
    B.bot_of[slot] = static_cast<int>(B.bots.size());
    B.bots.push_back(b);
    // The join a client makes: the map answer, the join, its colour.
    send_now(s, slot, PacketMapCached{1});
    PacketExistingPlayer ep;
    ep.player_id = static_cast<uint8_t>(slot);
    ep.team = b.team;
    ep.weapon = b.weapon;
    ep.tool = 2;
    ep.color = b.color;
    std::snprintf(ep.name, sizeof ep.name, "%s", NAMES[index % BOT_MAX]);
    send_now(s, slot, ep);
    send_now(s, slot, PacketSetColor{static_cast<uint8_t>(slot), b.color});
}

float median(std::vector<float> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

ServerBots::ServerBots() {
    bot_of.fill(-1);
    // The search's node table is large: set it up now rather than in the first step that plans.
    nav_begin(planner.search, NavNode{}, NavGoal{}, NavOptions{});
}
ServerBots::~ServerBots() = default;

void bot_start(ServerState& s) {
    const int n = std::clamp(s.cfg.bots, 0, BOT_MAX);
    if (n == 0)
        return;
    s.bots = std::make_shared<ServerBots>();
    s.bots->time = s.now;
    s.bots->next_log = s.now + BOT_LOG_PERIOD;
    for (int i = 0; i < n; i++)
        join(s, *s.bots, i);
    LOG_INFO("%d bots joined (skill %d)", static_cast<int>(s.bots->bots.size()), s.cfg.bot_skill);
}

void bot_tick(ServerState& s, float now) {
    if (!s.bots)
        return;
    ServerBots& B = *s.bots;
    if (now - B.time > BOT_CATCH_UP)
        B.time = now - BOT_CATCH_UP;   // a stalled loop: skip what cannot be made up
    const float server_now = now;
    while (B.time + BOT_STEP <= now) {
        B.time += BOT_STEP;
        // Each step's packets arrive at the step's own time, so that the
        // server sees shots as far apart as the bots fired them.
        s.now = B.time;
        step(s, B, B.time);
    }
    s.now = server_now;
    if (now >= B.next_log) {
        LOG_INFO("%s", bot_report(s).c_str());
        B.stats.step_ms.clear();
        B.next_log = now + BOT_LOG_PERIOD;
    }
}

bool bot_is_bot(const ServerState& s, int slot) {
    return s.bots && slot >= 0 && slot < SERVER_SLOTS && s.bots->bot_of[slot] >= 0;
}

const BotStats& bot_stats(const ServerState& s) {
    static const BotStats none;
    return s.bots ? s.bots->stats : none;
}

std::string bot_report(const ServerState& s) {
    if (!s.bots)
        return "no bots";
    const BotStats& st = s.bots->stats;
    float worst = 0;
    for (float v : st.step_ms)
        worst = std::max(worst, v);
    char line[400];
    std::snprintf(line, sizeof line,
                  "bots: %.0f s of server time, %llu steps, step median %.3f ms worst %.3f ms (%.3f ms ever), "
                  "path search at most %d of %d nodes per step, %u shots, %u hits, %u kills, %u chats, "
                  "%u grenades, %u dug, %u built, %u intel pickups, %u path searches, %u times stuck",
                  static_cast<double>(s.bots->time), static_cast<unsigned long long>(st.steps),
                  static_cast<double>(median(st.step_ms)), static_cast<double>(worst),
                  static_cast<double>(st.worst_ms), st.most_nodes, NAV_TICK_BUDGET, st.shots, st.hits, st.kills,
                  st.chats, st.grenades, st.dug, st.built, st.pickups, st.searches, st.stuck);
    return line;
}

std::string bot_describe(const ServerState& s, int slot) {
    if (!bot_is_bot(s, slot))
        return "not a bot";
    static constexpr const char* GOALS[] = {"none", "intel", "home", "guard", "chase", "territory", "wander"};
    static constexpr const char* TASKS[] = {"none", "dig", "build", "cover", "grenade"};
    static constexpr const char* STATUS[] = {"idle", "running", "found", "partial", "unreachable", "none"};
    const Bot& b = s.bots->bots[s.bots->bot_of[slot]];
    char line[320];
    const NavNode* n = b.next < b.path.size() ? &b.path[b.next] : nullptr;
    std::snprintf(line, sizeof line,
                  "%s team %d %s at %.1f %.1f %.1f feet %.2f goal %s (%d %d %d) path %s %zu/%zu next %d %d %d move %d "
                  "task %s stuck %d target %d%s clip %d/%d tool %d",
                  s.players[slot].name, b.team, b.alive ? "alive" : "dead", b.body.pos[0], b.body.pos[2],
                  63.0f - b.body.pos[1], feet_of(b.body), GOALS[static_cast<int>(b.goal)], b.target_cell.x,
                  b.target_cell.y, b.target_cell.z, STATUS[static_cast<int>(b.path_status)], b.next, b.path.size(),
                  n ? n->x : -1, n ? n->y : -1, n ? n->z : -1, n ? n->move : -1, TASKS[static_cast<int>(b.task)],
                  b.stuck, b.target, b.visible ? " (seen)" : "", b.gun.clip, b.gun.reserve, b.tool);
    return line;
}
