// Path search for the local server's bots. See bot_nav.h.
#include "bot_nav.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t TABLE_SIZE = 1u << NAV_TABLE_BITS;
constexpr uint32_t TABLE_FULL = TABLE_SIZE / 4 * 3;   // probing slows down past this

uint32_t pack(int x, int y, int z) {
    return static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 9 | static_cast<uint32_t>(z) << 18;
}
int key_x(uint32_t k) { return static_cast<int>(k & 511); }
int key_y(uint32_t k) { return static_cast<int>(k >> 9 & 511); }
int key_z(uint32_t k) { return static_cast<int>(k >> 18); }

bool inside(int x, int y) { return x >= 0 && x < MAP_WIDTH && y >= 0 && y < MAP_HEIGHT; }

// Free for a body: the mover's view of a cell.
bool clear(uint64_t column, int z) { return !nav_solid(column, z); }

struct Step {
    int x, y, z;
    uint8_t move, flags;
    float cost;
};

// The moves out of a node. The rules follow the mover's probes: a standing
// body needs its floor cell's three cells above free, a crouched one two; the
// step-up lifts a standing body one block when the three cells above the step
// are free; a jump clears two blocks when five cells above the start are free.
int moves_from(const voxel_map& map, int x, int y, int z, bool dug, const NavOptions& o, Step out[16]) {
    int n = 0;
    const uint64_t here = nav_column(map, x, y);
    // A node reached by digging has its three cells dug out by the time the body stands there.
    const int room = dug ? std::max(3, nav_headroom(here, z)) : nav_headroom(here, z);
    const bool standing = room >= 3;
    static constexpr int DX[4] = {1, -1, 0, 0}, DY[4] = {0, 0, 1, -1};
    for (int d = 0; d < 4; d++) {
        const int nx = x + DX[d], ny = y + DY[d];
        if (!inside(nx, ny))
            continue;   // the edge: the mover treats everything beyond it as solid
        const uint64_t c = nav_column(map, nx, ny);
        if (clear(c, z - 1) && clear(c, z - 2)) {
            int f = z;
            while (clear(c, f))
                f++;   // ends at the latest on the virtual floor under the water layer
            if (f - z > NAV_MAX_DROP)
                continue;
            uint8_t flags = 0;
            if (!clear(c, z - 3))
                flags |= NAV_FLAG_CROUCH;   // the body passes (or stays) under a low ceiling
            if (f == NAV_WATER_FLOOR)
                flags |= NAV_FLAG_WATER;
            float cost = (flags & NAV_FLAG_CROUCH) ? NAV_COST_CROUCH : 1.0f;
            if (flags & NAV_FLAG_WATER)
                cost *= NAV_COST_WATER;
            cost += 0.05f * static_cast<float>(f - z);
            out[n++] = {nx, ny, f, static_cast<uint8_t>(f == z ? NAV_WALK : NAV_DROP), flags, cost};
            continue;
        }
        if (standing && !clear(c, z - 1) && clear(c, z - 2) && nav_headroom(c, z - 1) >= 3) {
            out[n++] = {nx, ny, z - 1, NAV_CLIMB, 0, 1.2f};
            continue;
        }
        if (room >= 5 && !clear(c, z - 1) && !clear(c, z - 2) && nav_headroom(c, z - 2) >= 3) {
            out[n++] = {nx, ny, z - 2, NAV_JUMP, 0, NAV_COST_JUMP};
            continue;
        }
        if (!o.dig || !standing)
            continue;
        // Dig out the three cells over a floor of that column: level with
        // ours, or one or two higher to climb or jump onto. Protected cells
        // stay, so a pond's bank of three is dug down to a jump.
        for (int f = z; f >= z - 2; f--) {
            if (f - 1 > NAV_LOWEST_EDIT || f - 3 < 0 || clear(c, f) || (f == z - 2 && room < 5))
                continue;
            int solid = 0;
            for (int k = 1; k <= 3; k++)
                solid += !clear(c, f - k);
            const float climb = f == z ? 1.0f : (f == z - 1 ? 1.2f : NAV_COST_JUMP);
            out[n++] = {nx, ny, f, NAV_DIG, 0, climb + NAV_COST_DIG * static_cast<float>(solid)};
            break;
        }
    }
    // Diagonals only across level, standing ground with both corners open, so
    // that the body's box never catches on a corner or falls off one.
    if (standing) {
        auto level = [&](int cx, int cy) {
            if (!inside(cx, cy))
                return false;
            const uint64_t c = nav_column(map, cx, cy);
            return !clear(c, z) && clear(c, z - 1) && clear(c, z - 2) && clear(c, z - 3);
        };
        static constexpr int QX[4] = {1, 1, -1, -1}, QY[4] = {1, -1, 1, -1};
        for (int d = 0; d < 4; d++) {
            const int nx = x + QX[d], ny = y + QY[d];
            if (level(nx, ny) && level(nx, y) && level(x, ny)) {
                const uint8_t flags = z == NAV_WATER_FLOOR ? NAV_FLAG_WATER : 0;
                const float cost = NAV_COST_DIAGONAL * (flags ? NAV_COST_WATER : 1.0f);
                out[n++] = {nx, ny, z, NAV_WALK, flags, cost};
            }
        }
    }
    // Up on the spot: jump and put a block where the feet were.
    if (o.build && room >= 5 && z - 1 >= 1 && z - 1 <= NAV_LOWEST_EDIT)
        out[n++] = {x, y, z - 1, NAV_BUILD, 0, NAV_COST_BUILD};
    return n;
}

float heuristic(const NavGoal& g, int x, int y) {
    const float dx = std::fabs(static_cast<float>(x - g.x)), dy = std::fabs(static_cast<float>(y - g.y));
    const float octile = std::max(dx, dy) + (NAV_COST_DIAGONAL - 1.0f) * std::min(dx, dy);
    return std::max(0.0f, octile - g.radius);
}

bool reached(const NavGoal& g, int x, int y, int z) {
    const float dx = static_cast<float>(x - g.x), dy = static_cast<float>(y - g.y);
    return dx * dx + dy * dy <= g.radius * g.radius && std::abs(z - g.z) <= g.rise;
}

uint32_t slot_of(uint32_t k) { return (k * 2654435761u) >> (32 - NAV_TABLE_BITS); }

// The entry for k, inserted with infinite cost when new; -1 when the table is full.
int entry(NavSearch& s, uint32_t k) {
    uint32_t i = slot_of(k);
    for (;;) {
        if (s.stamp[i] != s.generation) {
            if (static_cast<uint32_t>(s.used) >= TABLE_FULL)
                return -1;
            s.stamp[i] = s.generation;
            s.key[i] = k;
            s.g[i] = INFINITY;
            s.parent[i] = -1;
            s.move[i] = NAV_START;
            s.flags[i] = 0;
            s.closed[i] = 0;
            s.used++;
            return static_cast<int>(i);
        }
        if (s.key[i] == k)
            return static_cast<int>(i);
        i = (i + 1) & (TABLE_SIZE - 1);
    }
}

bool heap_less(const std::pair<float, int32_t>& a, const std::pair<float, int32_t>& b) { return a.first > b.first; }

void finish(NavSearch& s, NavStatus status, int end) {
    s.status = status;
    s.end = end;
    s.open.clear();
}

}  // namespace

// ---- the world as the mover sees it -----------------------------------------------------

uint64_t nav_column(const voxel_map& map, int x, int y) {
    if (!inside(x, y) || map.depth != 64 || map.width != MAP_WIDTH || map.geometry.empty())
        return ~0ull;   // no store, or outside: solid like the mover's edge
    // The bitmap holds bit z + 64 * (x + 512 * y): a column is two whole words.
    const size_t w = 2 * (static_cast<size_t>(x) + static_cast<size_t>(MAP_WIDTH) * static_cast<size_t>(y));
    return static_cast<uint64_t>(map.geometry[w]) | static_cast<uint64_t>(map.geometry[w + 1]) << 32;
}

bool nav_solid(uint64_t column, int z) {
    if (z < 0)
        return false;
    if (z >= 64)
        return true;
    if (z == 63)
        z = 62;   // the mover lets bodies sink into the water layer
    return (column >> z) & 1u;
}

int nav_headroom(uint64_t column, int floor) {
    int n = 0;
    while (n < 5 && !nav_solid(column, floor - 1 - n))
        n++;
    return n;
}

bool nav_standable(const voxel_map& map, int x, int y, int floor, uint8_t* flags) {
    if (!inside(x, y))
        return false;
    const uint64_t c = nav_column(map, x, y);
    if (!nav_solid(c, floor) || nav_solid(c, floor - 1))
        return false;
    const int room = nav_headroom(c, floor);
    if (flags)
        *flags = static_cast<uint8_t>((room == 2 ? NAV_FLAG_CROUCH : 0) | (floor == NAV_WATER_FLOOR ? NAV_FLAG_WATER : 0));
    return room >= 2;
}

bool nav_floor_under(const voxel_map& map, int x, int y, float feet, int& floor) {
    if (!inside(x, y) || !std::isfinite(feet))
        return false;
    const uint64_t c = nav_column(map, x, y);
    // Feet resting on a floor sit a hair above its top face.
    int z = static_cast<int>(std::floor(std::clamp(feet, -8.0f, 64.0f) + 0.05f));
    while (!nav_solid(c, z))
        z++;
    floor = z;
    return true;
}

// ---- one search ------------------------------------------------------------------------------

void nav_begin(NavSearch& s, const NavNode& start, const NavGoal& goal, const NavOptions& options) {
    if (s.stamp.empty()) {
        s.stamp.assign(TABLE_SIZE, 0);
        s.key.resize(TABLE_SIZE);
        s.g.resize(TABLE_SIZE);
        s.parent.resize(TABLE_SIZE);
        s.move.resize(TABLE_SIZE);
        s.flags.resize(TABLE_SIZE);
        s.closed.resize(TABLE_SIZE);
    }
    if (++s.generation == 0) {   // after four billion searches the stamps must really be cleared
        std::fill(s.stamp.begin(), s.stamp.end(), 0);
        s.generation = 1;
    }
    s.goal = goal;
    s.options = options;
    s.expanded = 0;
    s.used = 0;
    s.open.clear();
    s.end = -1;
    s.best = -1;
    if (!inside(start.x, start.y) || start.z < 0 || start.z > NAV_WATER_FLOOR) {
        s.status = NavStatus::NONE;
        return;
    }
    const int e = entry(s, pack(start.x, start.y, start.z));
    s.g[e] = 0;
    s.flags[e] = start.flags;
    s.best = e;
    s.best_h = heuristic(goal, start.x, start.y);
    s.open.push_back({s.best_h * NAV_HEURISTIC_WEIGHT, e});
    s.status = NavStatus::RUNNING;
}

NavStatus nav_step(NavSearch& s, const voxel_map& map, int budget, int* used) {
    int done = 0;
    Step steps[16];
    while (s.status == NavStatus::RUNNING && done < budget) {
        if (s.open.empty()) {
            finish(s, NavStatus::UNREACHABLE, s.best);
            break;
        }
        std::pop_heap(s.open.begin(), s.open.end(), heap_less);
        const int e = s.open.back().second;
        s.open.pop_back();
        if (s.closed[e])
            continue;   // a stale heap entry of a node reached more cheaply since
        s.closed[e] = 1;
        done++;
        s.expanded++;
        const uint32_t k = s.key[e];
        const int x = key_x(k), y = key_y(k), z = key_z(k);
        if (reached(s.goal, x, y, z)) {
            finish(s, NavStatus::FOUND, e);
            break;
        }
        const float h = heuristic(s.goal, x, y);
        if (h < s.best_h || (h == s.best_h && s.g[e] < s.g[s.best])) {
            s.best = e;
            s.best_h = h;
        }
        if (s.expanded >= s.options.max_nodes) {
            finish(s, NavStatus::PARTIAL, s.best);
            break;
        }
        const int n = moves_from(map, x, y, z, s.move[e] == NAV_DIG, s.options, steps);
        for (int i = 0; i < n; i++) {
            const Step& st = steps[i];
            const int f = entry(s, pack(st.x, st.y, st.z));
            if (f < 0) {
                finish(s, NavStatus::PARTIAL, s.best);
                break;
            }
            const float g = s.g[e] + st.cost;
            if (s.closed[f] || g >= s.g[f])
                continue;
            s.g[f] = g;
            s.parent[f] = e;
            s.move[f] = st.move;
            s.flags[f] = st.flags;
            s.open.push_back({g + heuristic(s.goal, st.x, st.y) * NAV_HEURISTIC_WEIGHT, f});
            std::push_heap(s.open.begin(), s.open.end(), heap_less);
        }
    }
    if (used)
        *used = done;
    return s.status;
}

void nav_path(const NavSearch& s, std::vector<NavNode>& out) {
    out.clear();
    if (s.end < 0 || s.status == NavStatus::RUNNING || s.status == NavStatus::NONE)
        return;
    for (int e = s.end; e >= 0; e = s.parent[e]) {
        const uint32_t k = s.key[e];
        NavNode n;
        n.x = static_cast<int16_t>(key_x(k));
        n.y = static_cast<int16_t>(key_y(k));
        n.z = static_cast<int8_t>(key_z(k));
        n.move = s.move[e];
        n.flags = s.flags[e];
        out.push_back(n);
    }
    std::reverse(out.begin(), out.end());
    if (out.size() == 1 && s.status != NavStatus::FOUND)
        out.clear();   // the nearest node is the start: nothing to walk
}

NavStatus nav_find(NavSearch& s, const voxel_map& map, const NavNode& start, const NavGoal& goal,
                   const NavOptions& options, std::vector<NavNode>& path) {
    nav_begin(s, start, goal, options);
    while (s.status == NavStatus::RUNNING)
        nav_step(s, map, 1 << 20);
    nav_path(s, path);
    return s.status;
}

// ---- the planner ---------------------------------------------------------------------------------

uint32_t nav_request(NavPlanner& p, int owner, const NavNode& start, const NavGoal& goal, const NavOptions& options) {
    nav_cancel(p, owner);
    NavRequest r;
    r.owner = owner;
    r.ticket = p.next_ticket++;
    if (p.next_ticket == 0)
        p.next_ticket = 1;
    r.start = start;
    r.goal = goal;
    r.options = options;
    p.queue.push_back(r);
    return r.ticket;
}

void nav_cancel(NavPlanner& p, int owner) {
    p.queue.erase(std::remove_if(p.queue.begin(), p.queue.end(), [&](const NavRequest& r) { return r.owner == owner; }),
                  p.queue.end());
    if (p.current.owner == owner)
        p.current.owner = -1;
}

bool nav_pending(const NavPlanner& p, int owner) {
    if (p.current.owner == owner)
        return true;
    return std::any_of(p.queue.begin(), p.queue.end(), [&](const NavRequest& r) { return r.owner == owner; });
}

int nav_run(NavPlanner& p, const voxel_map& map, int budget) {
    int spent = 0;
    while (spent < budget) {
        if (p.current.owner < 0) {
            if (p.queue.empty())
                break;
            p.current = p.queue.front();
            p.queue.erase(p.queue.begin());
            nav_begin(p.search, p.current.start, p.current.goal, p.current.options);
        }
        int used = 0;
        const NavStatus st = nav_step(p.search, map, budget - spent, &used);
        spent += used;
        if (st == NavStatus::RUNNING)
            continue;
        if (p.current.owner >= 0 && p.current.owner < NAV_OWNERS) {
            NavResult& r = p.results[p.current.owner];
            r.ticket = p.current.ticket;
            r.status = st;
            nav_path(p.search, r.path);
        }
        p.current.owner = -1;
        p.searches++;
    }
    p.most_per_tick = std::max(p.most_per_tick, spent);
    return spent;
}
