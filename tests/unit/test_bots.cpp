// The local server's bots: the path search on small fixture worlds (around a
// wall, up a staircase, at the map's edge, no path, water, bridges, crouching,
// digging and building), the planner's budget, line of sight, the aim error
// and reaction time per skill, a bot walking fixture courses with the shared
// mover, a whole bot match on a generated map, and the command line.
#include "bot.h"
#include "bot_aim.h"
#include "bot_nav.h"
#include "bot_world.h"
#include "log_capture.h"
#include "core/log.h"
#include "world/map.h"
#include "protocol/packets.h"
#include "server.h"
#include "server_world.h"
#include "sim/weapon.h"
#include "sim/hitscan.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// VXL bytes of a world whose ground at column (x, y) has its top at map z top(x, y).
std::vector<uint8_t> world_bytes(const std::function<int(int, int)>& top) {
    std::vector<uint8_t> vxl;
    // Each column takes exactly eight bytes below, so this reserves the whole world in one
    // allocation.
    vxl.reserve(512 * 512 * 8);
    // The bytes carry no coordinates: a column is known only by its place in the stream, so y must
    // stay the outer loop and x the inner one.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            // Map z fits a byte. It grows downward, so a smaller value means higher ground: a top
            // of 34 is a plateau six blocks above one of 40.
            const uint8_t z = static_cast<uint8_t>(top(x, y));
            // The surface run starts and ends at the same z, so each column has one coloured block
            // on top, followed by that block's four colour bytes.
            vxl.insert(vxl.end(), {0, z, z, 0, 0x40, 0x80, 0x40, 0x7F});
        }
    return vxl;
}

// Owns one voxel map for the length of a test: the constructor builds it from a ground function,
// and solid() and air() then carve the obstacles. It is handed to the build steps by reference,
// since the destructor frees the map.
struct Fixture {
    voxel_map map;
    explicit Fixture(const std::function<int(int, int)>& top = [](int, int) { return 40; }) {
        const std::vector<uint8_t> vxl = world_bytes(top);
        // This has to be an EXPECT: the fatal ASSERT macros contain a return statement, which a
        // constructor cannot use.
        EXPECT_EQ(map_create(&map, 512, 512, 64, vxl.data(), vxl.size()), 1);
    }
    ~Fixture() { map_free(&map); }
    // Both ends of each range are included, and z0 is the upper block because z grows downward. On
    // ground with its top at 40, z 30 to 39 makes a wall ten high that rests on the ground without
    // a gap.
    void solid(int x0, int y0, int x1, int y1, int z0, int z1) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                for (int z = z0; z <= z1; z++)
                    map_set(&map, x, y, z, 0x808080);
    }
    // Takes the same inclusive box as solid(). It is meant to run after it, to cut an opening into
    // a wall that was just filled in.
    void air(int x0, int y0, int x1, int y1, int z0, int z1) {
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                for (int z = z0; z <= z1; z++)
                    map_set_air(&map, x, y, z);
    }
};

// Sets the position only; the move and flags fields stay as a default NavNode has them. The casts
// match the narrow fields, which are wide enough for x and y up to 511 and z up to 63.
NavNode node(int x, int y, int z) {
    NavNode n;
    n.x = static_cast<int16_t>(x);
    n.y = static_cast<int16_t>(y);
    n.z = static_cast<int8_t>(z);
    return n;
}

// With the default radius of 0.5 only the goal's own column will do: the nearest other column is a
// distance of 1 away, and the test compares 1 with 0.25 after squaring.
NavGoal goal(int x, int y, int z, float radius = 0.5f) {
    NavGoal g;
    g.x = x;
    g.y = y;
    g.z = z;
    g.radius = radius;
    return g;
}

// Every step of a path goes to a neighbouring column (or up the same one by
// building) and stays inside the map.
::testing::AssertionResult connected(const std::vector<NavNode>& path) {
    // An empty path runs no iteration and counts as connected, which the cases that find no way
    // rely on.
    for (size_t i = 0; i < path.size(); i++) {
        const NavNode& n = path[i];
        if (n.x < 0 || n.x > 511 || n.y < 0 || n.y > 511)
            return ::testing::AssertionFailure() << "node " << i << " outside the map";
        // The first node has no predecessor, so only its bounds are checked.
        if (i == 0)
            continue;
        // Diagonal steps pass, since dx and dy may both be 1. Height is left out here; the cases
        // check climbs and jumps by counting moves.
        const int dx = std::abs(n.x - path[i - 1].x), dy = std::abs(n.y - path[i - 1].y);
        if (dx > 1 || dy > 1 || (dx + dy == 0 && n.move != NAV_BUILD))
            return ::testing::AssertionFailure() << "step " << i << " jumps from " << path[i - 1].x << "," << path[i - 1].y
                                                 << " to " << n.x << "," << n.y;
    }
    return ::testing::AssertionSuccess();
}

// A comparison adds 1 or 0, so this counts the nodes that were entered by exactly this kind of
// move.
int count_moves(const std::vector<NavNode>& path, uint8_t move) {
    int n = 0;
    for (const NavNode& p : path)
        n += p.move == move;
    return n;
}

// Flags are bits that can be combined, so they are masked and not compared: a node that is both in
// water and crouched counts for either flag.
int count_flags(const std::vector<NavNode>& path, uint8_t flag) {
    int n = 0;
    for (const NavNode& p : path)
        n += (p.flags & flag) != 0;
    return n;
}

}  // namespace

// ---- the path search ------------------------------------------------------------------------

TEST(BotNav, ColumnsAsTheMoverSeesThem) {
    // Ground at 62, a water pond at (10, 10), a two-high gap under a slab at (20, 20).
    Fixture f([](int x, int y) { return x == 10 && y == 10 ? 63 : 62; });
    // The slab at z 59 over ground at 62 leaves z 60 and 61 open, two blocks, which is enough only
    // for a crouched body.
    f.solid(20, 20, 20, 20, 59, 59);
    uint8_t flags = 0;
    EXPECT_TRUE(nav_standable(f.map, 5, 5, 62, &flags));
    EXPECT_EQ(flags, 0);
    // The z asked about is that of the floor block itself. Block 61 is air above the ground, so
    // nothing can stand on it.
    EXPECT_FALSE(nav_standable(f.map, 5, 5, 61));
    // In the water layer bodies stand one block lower than the layer's top.
    EXPECT_TRUE(nav_standable(f.map, 10, 10, NAV_WATER_FLOOR, &flags));
    EXPECT_EQ(flags, NAV_FLAG_WATER);
    EXPECT_FALSE(nav_standable(f.map, 10, 10, 63));
    EXPECT_TRUE(nav_standable(f.map, 20, 20, 62, &flags));
    EXPECT_EQ(flags, NAV_FLAG_CROUCH);
    int floor = 0;
    // The search goes downward from a fractional height: 61.98 is just above the ground, so the
    // floor found is 62. ASSERT is used because floor is read on the next line.
    ASSERT_TRUE(nav_floor_under(f.map, 5, 5, 61.98f, floor));
    EXPECT_EQ(floor, 62);
    ASSERT_TRUE(nav_floor_under(f.map, 10, 10, 50.0f, floor));
    EXPECT_EQ(floor, NAV_WATER_FLOOR);
    // Columns -1 and 512 are the first ones outside either edge; they have no floor and must not
    // wrap round to the far side.
    EXPECT_FALSE(nav_floor_under(f.map, -1, 5, 50.0f, floor));
    EXPECT_FALSE(nav_floor_under(f.map, 512, 5, 50.0f, floor));
}

TEST(BotNav, PathsOnFixtureWorlds) {
    // One row is a world, a request and the expected outcome. The build step runs after the ground
    // is loaded, and check receives the path even when the goal was not reached; it may be null.
    struct Case {
        const char* name;
        std::function<int(int, int)> ground;
        std::function<void(Fixture&)> build;
        NavNode start;
        NavGoal goal;
        NavOptions options;
        NavStatus status;   // UNREACHABLE only where the reachable part is small; PARTIAL: any failure to find
        std::function<void(const std::vector<NavNode>&)> check;
    };
    auto flat = [](int, int) { return 40; };
    auto none = [](Fixture&) {};
    // Digging and building are switched on separately, so a case shows which of the two opened the
    // way.
    NavOptions plain, dig, build;
    dig.dig = true;
    build.build = true;
    const Case cases[] = {
        {"around a wall", flat, [](Fixture& f) { f.solid(100, 0, 100, 300, 30, 39); }, node(90, 100, 40),
         goal(110, 100, 40), plain, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) {
             // The wall covers y 0 to 300, so the path has to go from y 100 to at least 301 and
             // back. That is 201 steps each way, far above the 200 asked for.
             for (const NavNode& n : p)
                 EXPECT_FALSE(n.x == 100 && n.y <= 300) << n.y;
             EXPECT_GT(p.size(), 200u);   // round the end of the wall and back
         }},
        {"up a staircase", [](int x, int) { return x >= 110 ? 34 : 40; },
         [](Fixture& f) {
             // The treads rise one block per column: x 104 has its top at 39 and x 109 at 34,
             // level with the plateau that begins at x 110.
             for (int i = 0; i < 6; i++)
                 f.solid(104 + i, 50, 104 + i, 52, 39 - i, 39);
         },
         node(100, 51, 40), goal(115, 51, 34), plain, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) {
             // From 40 to 34 is six single steps, each a climb. A jump would mean that the search
             // skipped a tread.
             EXPECT_EQ(count_moves(p, NAV_CLIMB), 6);
             EXPECT_EQ(count_moves(p, NAV_JUMP), 0);
         }},
        {"two blocks take a jump", [](int x, int) { return x >= 110 ? 38 : 40; }, none, node(100, 51, 40),
         goal(115, 51, 38), plain, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) { EXPECT_EQ(count_moves(p, NAV_JUMP), 1); }},
        {"a cliff of three without stairs", [](int x, int) { return x >= 110 ? 37 : 40; }, none, node(100, 51, 40),
         goal(115, 51, 37), plain, NavStatus::PARTIAL,
         [](const std::vector<NavNode>& p) { EXPECT_EQ(p.back().x, 109) << "as near as it gets"; }},
        {"the same cliff built up", [](int x, int) { return x >= 110 ? 37 : 40; }, none, node(100, 51, 40),
         goal(115, 51, 37), build, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) { EXPECT_EQ(count_moves(p, NAV_BUILD), 1); }},
        // The world wraps for drawing, but bodies cannot cross the edge: the
        // short way from x 2 to x 509 is closed, the long way is walked.
        {"not across the wrap", flat, [](Fixture& f) { f.solid(256, 0, 256, 511, 20, 39); }, node(2, 100, 40),
         goal(509, 100, 40), plain, NavStatus::PARTIAL,
         [](const std::vector<NavNode>& p) {
             // The wall at x 256 covers every y, so a node at 256 or beyond could only come from
             // passing through it or from wrapping round the edge.
             for (const NavNode& n : p)
                 EXPECT_LT(n.x, 256);
         }},
        {"the long way round instead", flat, [](Fixture& f) { f.solid(256, 0, 256, 150, 20, 39); }, node(2, 100, 40),
         goal(509, 100, 40), plain, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) {
             // Walking from x 2 to x 509 takes at least 507 steps, while a path across the wrap
             // would need only a handful.
             EXPECT_GT(p.size(), 500u);
             for (const NavNode& n : p)
                 EXPECT_FALSE(n.x == 256 && n.y <= 150);
         }},
        {"a pillar has no way up", flat, [](Fixture& f) { f.solid(60, 60, 62, 62, 35, 39); }, node(50, 61, 40),
         goal(61, 61, 35), plain, NavStatus::PARTIAL, nullptr},
        {"no way out of a closed room", flat,
         [](Fixture& f) {
             // The walls leave an inside of x and y 201 to 209, just 81 columns. The search can
             // exhaust that, so the answer is a definite UNREACHABLE and not merely PARTIAL.
             f.solid(200, 200, 210, 200, 30, 39);
             f.solid(200, 210, 210, 210, 30, 39);
             f.solid(200, 200, 200, 210, 30, 39);
             f.solid(210, 200, 210, 210, 30, 39);
         },
         node(205, 205, 40), goal(190, 205, 40), plain, NavStatus::UNREACHABLE,
         [](const std::vector<NavNode>& p) {
             // Calling back() on an empty vector is undefined, so this stops first. It leaves only
             // the lambda; the loop over the cases goes on.
             ASSERT_FALSE(p.empty());
             EXPECT_EQ(p.back().x, 201) << "to the wall nearest the goal";
         }},
        // Ground one above the water layer: in, wade, and jump out on the far side.
        {"wading across a channel", [](int x, int) { return x >= 100 && x < 104 ? 63 : 62; }, none, node(95, 20, 62),
         goal(108, 20, 62), plain, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) {
             // The channel is four columns wide, x 100 to 103, and each one crossed adds a water
             // node. A wading body stands one below the layer's top at 63, so the bank at 62 is
             // two blocks up, which takes the single jump.
             EXPECT_GE(count_flags(p, NAV_FLAG_WATER), 4);
             EXPECT_EQ(count_moves(p, NAV_JUMP), 1);
         }},
        // Deep water with high banks is a trap; the bridge over it is the way.
        {"over a bridge", [](int x, int) { return x >= 100 && x < 110 ? 63 : 40; },
         [](Fixture& f) { f.solid(100, 30, 109, 31, 40, 40); }, node(95, 10, 40), goal(115, 10, 40), plain,
         NavStatus::FOUND,
         [](const std::vector<NavNode>& p) {
             // The bridge lies at y 30 and 31 while start and goal are at y 10, so the detour of
             // about twenty columns each way has to win over stepping into the water.
             EXPECT_EQ(count_flags(p, NAV_FLAG_WATER), 0);
             // Column 105 is in the middle of the span. A node there at z 40 proves that the path
             // went over the deck and not below it.
             bool crossed = false;
             for (const NavNode& n : p)
                 crossed |= n.x == 105 && (n.y == 30 || n.y == 31) && n.z == 40;
             EXPECT_TRUE(crossed);
         }},
        {"crouching under an overhang", flat,
         [](Fixture& f) {
             // The order matters: the wall is filled over the whole map first, and then z 38 and
             // 39 are opened at y 40. The ground is at 40, so the opening is two blocks high and
             // has to be crouched through.
             f.solid(100, 0, 100, 511, 30, 39);   // a wall with one low opening
             f.air(100, 40, 100, 40, 38, 39);
         },
         node(95, 40, 40), goal(105, 40, 40), plain, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) { EXPECT_GE(count_flags(p, NAV_FLAG_CROUCH), 1); }},
        {"digging into a closed room", flat,
         [](Fixture& f) {
             // The same room as above, but entered from outside and with digging allowed. Its
             // walls are one block thick, so a single dig move must be enough.
             f.solid(200, 200, 210, 200, 30, 39);
             f.solid(200, 210, 210, 210, 30, 39);
             f.solid(200, 200, 200, 210, 30, 39);
             f.solid(210, 200, 210, 210, 30, 39);
         },
         node(190, 205, 40), goal(205, 205, 40), dig, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) { EXPECT_EQ(count_moves(p, NAV_DIG), 1); }},
        // The protected bottom layers are never dug: a pond under a bank three
        // high is left by digging the bank down to a jump.
        {"out of a pond by digging a step", [](int x, int) { return x >= 100 && x < 104 ? 63 : 61; }, none,
         node(101, 20, NAV_WATER_FLOOR), goal(110, 20, 61), dig, NavStatus::FOUND,
         [](const std::vector<NavNode>& p) {
             // At least one dig is required before the loop, since a path without any would pass
             // the height check below without testing it.
             ASSERT_GE(count_moves(p, NAV_DIG), 1);
             for (const NavNode& n : p) {
                 if (n.move == NAV_DIG) {
                     EXPECT_LE(n.z, 62);
                 }
             }
         }},
    };
    // One search object serves all the cases in turn, so this also checks that nothing left over
    // from one world leaks into the next result.
    NavSearch search;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.ground);
        c.build(f);
        std::vector<NavNode> path;
        const NavStatus got = nav_find(search, f.map, c.start, c.goal, c.options, path);
        // A row marked PARTIAL accepts UNREACHABLE as well, because which of them comes back
        // depends on whether the search ran out of nodes to try.
        if (c.status == NavStatus::PARTIAL) {
            EXPECT_TRUE(got == NavStatus::PARTIAL || got == NavStatus::UNREACHABLE) << static_cast<int>(got);
        } else {
            EXPECT_EQ(got, c.status);
        }
        if (c.status == NavStatus::FOUND) {
            // front() and back() are read below, which needs at least one node.
            ASSERT_FALSE(path.empty());
            EXPECT_TRUE(connected(path));
            EXPECT_EQ(path.front().x, c.start.x);
            EXPECT_EQ(path.front().y, c.start.y);
            // Compares squared distances, so no root is needed. With the default radius the last
            // node must be in the goal's column exactly.
            const float dx = static_cast<float>(path.back().x - c.goal.x), dy = static_cast<float>(path.back().y - c.goal.y);
            EXPECT_LE(dx * dx + dy * dy, c.goal.radius * c.goal.radius);
        } else {
            EXPECT_TRUE(connected(path));   // toward the nearest reachable node, if anywhere
        }
        if (c.check)
            c.check(path);
    }
}

TEST(BotNav, PlannerSharesOneBudgetPerTick) {
    Fixture f;
    // The wall is closed from y 0 to 480, so crossing x 256 is possible only at y 481 to 511. The
    // requests start at y 10 to 90, hundreds of rows away.
    f.solid(256, 0, 256, 480, 20, 39);   // long detours for every request
    NavPlanner p;
    // Each owner keeps the ticket of its latest request; comparing it with the result tells a
    // fresh answer from a stale one.
    uint32_t tickets[5];
    for (int i = 0; i < 5; i++)
        tickets[i] = nav_request(p, i, node(10, 10 + i * 20, 40), goal(500, 10 + i * 20, 40), NavOptions{});
    // A newer request of the same owner replaces its older one.
    tickets[4] = nav_request(p, 4, node(10, 100, 40), goal(20, 100, 40), NavOptions{});
    constexpr int BUDGET = 500;
    // The cap on calls turns a planner that never finishes into a failed test and not a hang.
    int calls = 0;
    while ((nav_pending(p, 0) || nav_pending(p, 1) || nav_pending(p, 2) || nav_pending(p, 3) || nav_pending(p, 4)) &&
           calls < 10000) {
        // nav_run returns what it spent, and that may not exceed what it was given, even when one
        // search ends and the next begins within the same call.
        EXPECT_LE(nav_run(p, f.map, BUDGET), BUDGET);
        calls++;
    }
    // More than 10 calls of at most 500 each means that the searches were interrupted and resumed,
    // not completed in one go.
    EXPECT_GT(calls, 10) << "long searches are spread over many ticks";
    EXPECT_LE(p.most_per_tick, BUDGET);
    for (int i = 0; i < 5; i++) {
        // For owner 4 this is the second ticket, so an answer to the replaced request would fail
        // here.
        EXPECT_EQ(p.results[i].ticket, tickets[i]) << i;
        EXPECT_NE(p.results[i].status, NavStatus::NONE) << i;
        EXPECT_FALSE(p.results[i].path.empty()) << i;
    }
    // Six requests were made but only five searches ran: the replaced one was dropped before any
    // work went into it.
    EXPECT_EQ(p.searches, 5u);
    EXPECT_EQ(p.results[4].status, NavStatus::FOUND);
    // A search that hits its node limit still points the way.
    NavOptions small;
    // The goal is 490 columns away, more than 200 nodes can reach even in a straight line, so the
    // limit is certain to be hit.
    small.max_nodes = 200;
    NavSearch s;
    std::vector<NavNode> path;
    EXPECT_EQ(nav_find(s, f.map, node(10, 10, 40), goal(500, 10, 40), small, path), NavStatus::PARTIAL);
    // More than one node is needed for the path to lead anywhere; the next line then checks that
    // it heads toward the goal's side.
    ASSERT_GT(path.size(), 1u);
    EXPECT_GT(path.back().x, 10);
}

// ---- seeing and aiming ----------------------------------------------------------------------

TEST(BotWorld, LineOfSightThroughTheServersWorld) {
    // Block z is drawn, and struck, between heights 63 - z and 64 - z: the
    // ground (top at z 40) reaches height 24, the wall at x = 100 (z 35..39)
    // height 29 with a hole at z 37 (heights 26..27), the ceiling over
    // x 200..210 (z 30) spans heights 33..34.
    std::vector<uint8_t> vxl = world_bytes([](int, int) { return 40; });
    ServerWorld w;
    std::string error;
    ASSERT_TRUE(world_load_bytes(w, vxl.data(), vxl.size(), error)) << error;
    for (int y = 0; y < 512; y++)
        for (int z = 35; z <= 39; z++)
            if (!(y == 50 && z == 37))
                world_set(w, 100, y, z, 0x808080);
    for (int x = 200; x <= 210; x++)
        world_set(w, x, 60, 30, 0x808080);
    const uint32_t revision = world_revision(w);
    std::array<Player, SERVER_SLOTS> table{};
    struct Case {
        const char* name;
        glm::vec3 from, to;   // render space (x, height, map y)
        bool clear;
    };
    const Case cases[] = {
        {"open ground", {50.5f, 26.0f, 50.5f}, {90.5f, 26.0f, 80.5f}, true},
        {"through the wall", {95.5f, 26.5f, 60.5f}, {105.5f, 26.5f, 60.5f}, false},
        {"through its hole", {95.5f, 26.5f, 50.5f}, {105.5f, 26.5f, 50.5f}, true},
        {"over its top", {95.5f, 29.5f, 60.5f}, {105.5f, 29.5f, 60.5f}, true},
        {"into the ground", {50.5f, 26.0f, 50.5f}, {60.5f, 23.5f, 50.5f}, false},
        {"under the ceiling", {199.5f, 30.0f, 60.5f}, {211.5f, 30.0f, 60.5f}, true},
        {"through the ceiling", {205.5f, 30.0f, 60.5f}, {205.5f, 36.0f, 60.5f}, false},
        {"toward the edge", {5.5f, 26.0f, 5.5f}, {0.2f, 26.0f, 5.5f}, true},
    };
    // The client's store in the same process holds another world (a wall
    // across the open ground): the bots' rays must never read it.
    {
        std::unique_lock<std::shared_mutex> write(map_lock);
        map_free(&map_store);
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        for (int h = 20; h < 40; h++)
            map_set(&map_store, 70, 65, MAP_DEPTH - 1 - h, 0x808080);
    }
    const sim_world world = bot_world(w, table);
    EXPECT_EQ(world.map.store, &w.map);
    EXPECT_EQ(world.map.lock, nullptr) << "the server loop owns its world";
    EXPECT_EQ(world.local, -1) << "no slot is the local player";
    for (const Case& c : cases) {
        EXPECT_EQ(ray_clear(world.map, c.from, c.to), c.clear) << c.name;
        EXPECT_EQ(ray_clear(world.map, c.to, c.from), c.clear) << c.name << " (backward)";
    }
    EXPECT_FALSE(ray_clear(sim_map{&map_store, &map_lock}, cases[0].from, cases[0].to)) << "the client's own wall";
    // Looking did not change the world.
    EXPECT_EQ(world_revision(w), revision);
    EXPECT_TRUE(world_solid(w, 100, 60, 37));
    EXPECT_FALSE(world_solid(w, 100, 50, 37));
}

TEST(BotAim, ErrorStaysWithinTheSkillsBound) {
    BotRandom r;
    // A fixed seed makes the draws repeatable, so the statistical limits below cannot fail by
    // chance on some runs only.
    bot_random_seed(r, 12345);
    // Larger than any real bound, so the first level always passes the comparison.
    float previous_fresh = 1e9f;
    for (int level = 0; level < BOT_SKILL_LEVELS; level++) {
        const BotSkill& k = bot_skill(level);
        SCOPED_TRACE(level);
        // Better bots aim closer and react sooner.
        const float fresh = bot_aim_bound(k, 0.0f);
        EXPECT_LT(fresh, previous_fresh);
        previous_fresh = fresh;
        // Level 0 has no lower neighbour: an index of -1 is clamped to 0, and the level would be
        // compared with itself.
        if (level > 0) {
            EXPECT_LT(k.reaction_max, bot_skill(level - 1).reaction_max);
            EXPECT_LT(k.reaction_min, bot_skill(level - 1).reaction_min);
        }
        // The bound starts at its fresh value with no tracking time and shrinks as the bot follows
        // its target, but never below the fresh value times the skill's settled share. The factor
        // 0.999 only allows for rounding.
        for (float tracking : {0.0f, 0.5f, 2.0f, 10.0f}) {
            const float bound = bot_aim_bound(k, tracking);
            EXPECT_LE(bound, fresh);
            EXPECT_GE(bound, fresh * k.settled * 0.999f);   // never perfect
            float widest = 0, sum = 0;
            for (int i = 0; i < 2000; i++) {
                // Directions are drawn all round, including steep ones, so the error has to hold
                // its size whichever way the bot looks.
                const glm::vec3 exact = glm::normalize(glm::vec3(bot_random(r) - 0.5f, bot_random(r) - 0.5f, bot_random(r) - 0.5f));
                const float angle = bot_angle_between(exact, bot_aim_apply(exact, bot_aim_draw(k, tracking, r)));
                // The relative and the absolute allowance cover float rounding, which matters most
                // when the angle is very small.
                EXPECT_LE(angle, bound * 1.0001f + 1e-6f);
                widest = std::max(widest, angle);
                sum += angle;
            }
            // If the draws are even over the disc, the ring beyond 95 percent of the radius holds
            // about a tenth of the area, so some 195 of 2000 draws should fall there.
            EXPECT_GT(widest, bound * 0.95f) << "the draws fill the whole disc";
            // The mean distance from the centre of an evenly filled disc is two thirds of its
            // radius. Half is a limit that such draws clear easily, but draws crowded at the
            // centre do not.
            EXPECT_GT(sum / 2000.0f, bound * 0.5f) << "misses are not mostly tiny";
        }
        for (int i = 0; i < 200; i++) {
            const float t = bot_reaction_time(k, r);
            EXPECT_GE(t, k.reaction_min);
            EXPECT_LE(t, k.reaction_max);
        }
    }
    // Levels outside the range are clamped to the nearest end. The addresses are compared, so it
    // must be the same table entry and not an equal one.
    EXPECT_EQ(&bot_skill(-3), &bot_skill(0));
    EXPECT_EQ(&bot_skill(9), &bot_skill(3));
}

// ---- bots on courses ----------------------------------------------------------------------------

namespace {

// One bot (team 0, an attacker) on a fixture world; the enemy intel lies
// beyond an obstacle that spans the whole width of the map, so that the bot
// must pass it wherever it spawned.
struct Course {
    const char* name;
    std::function<int(int, int)> ground;
    std::function<void(ServerWorld&)> build;
    // Map coordinates x, y and z, where z equals the top of the ground at that spot; a course with
    // a plateau has to give the plateau's height.
    float intel[3];
};

// The counterpart of Fixture::solid for a running server's world, with the same inclusive ranges.
// It edits through world_set, so the server sees the change as it does any other.
void fill(ServerWorld& w, int x0, int y0, int x1, int y1, int z0, int z1) {
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                world_set(w, x, y, z, 0x707070);
}

}  // namespace

TEST(BotMovement, ReachesTheIntelAcrossCourses) {
    // Each course needs a different skill. The slab at z 37 over ground at 40 leaves two blocks to
    // crouch in, the wall two blocks thick has no gap at all, and the cliff rises four blocks,
    // from 40 to 36, where a jump manages two.
    const Course courses[] = {
        {"around a wall", [](int, int) { return 40; },
         [](ServerWorld& w) {
             // The two parts leave y 250 to 252 open, a gap three columns wide that the bot has to
             // find from wherever it spawned.
             fill(w, 150, 0, 150, 249, 30, 39);
             fill(w, 150, 253, 150, 511, 30, 39);
         },
         {200, 256, 40}},
        {"up a staircase", [](int x, int) { return x >= 160 ? 30 : 40; },
         [](ServerWorld& w) {
             // Ten treads from z 39 at x 150 to z 30 at x 159 meet the plateau at x 160. Beside
             // the stairs the cliff is ten blocks high.
             for (int i = 0; i < 10; i++)
                 fill(w, 150 + i, 250, 150 + i, 252, 39 - i, 39);
         },
         {200, 256, 30}},
        {"through water", [](int x, int) { return x >= 150 && x < 158 ? 63 : 62; }, [](ServerWorld&) {}, {200, 256, 62}},
        {"under an overhang", [](int, int) { return 40; }, [](ServerWorld& w) { fill(w, 150, 0, 160, 511, 37, 37); },
         {200, 256, 40}},
        {"through a wall", [](int, int) { return 40; }, [](ServerWorld& w) { fill(w, 150, 0, 151, 511, 20, 39); },
         {200, 256, 40}},
        {"up a cliff", [](int x, int) { return x >= 150 ? 36 : 40; }, [](ServerWorld&) {}, {200, 256, 36}},
    };
    for (const Course& c : courses) {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<ServerState>();
        ServerConfig cfg;
        cfg.bots = 1;
        cfg.bot_skill = 2;
        const std::vector<uint8_t> vxl = world_bytes(c.ground);
        std::string error;
        ASSERT_TRUE(server_init_bytes(*s, cfg, vxl, error)) << error;
        // The obstacles can be added only now, because the world exists once the server is
        // initialised.
        c.build(*s->world);
        // Index 1 is the other team's intel, the one a bot of team 0 goes for. It is placed beyond
        // the obstacle in place of the position the server chose.
        std::memcpy(s->intel[1], c.intel, sizeof c.intel);
        ASSERT_TRUE(bot_is_bot(*s, 0));
        float t = 0;
        // Ends as soon as slot 0, the bot, carries the intel, or after 120 seconds of server time,
        // which is at most about 7200 ticks and does not depend on the real clock.
        while (s->intel_carrier[1] != 0 && t < 120.0f) {
            t += 1.0f / 60.0f;
            server_tick(*s, t);
            // Nothing delivers packets in this test, so the queue is emptied each tick or it would
            // grow for the whole run.
            s->outbox.clear();
        }
        EXPECT_EQ(s->intel_carrier[1], 0) << bot_describe(*s, 0) << "\n" << bot_report(*s);
        server_shutdown(*s);
    }
}

// ---- bots against people, on a flat fixture ------------------------------------------------------

namespace {

// A server on flat ground (top at z 40) with bots, where the test can also
// join people through the same packets a client sends and read what the
// server would send to them.
struct Arena {
    std::unique_ptr<ServerState> s = std::make_unique<ServerState>();
    // Absolute server time. It carries on from one run() to the next, because server_tick expects
    // the current time and not a step.
    float t = 0;
    std::vector<std::pair<int, std::vector<uint8_t>>> sent;   // (first recipient, packet) of everything sent

    explicit Arena(ServerConfig cfg, const std::function<int(int, int)>& ground = [](int, int) { return 40; }) {
        log_set_level(LOG_LEVEL_WARN);
        const std::vector<uint8_t> vxl = world_bytes(ground);
        std::string error;
        EXPECT_TRUE(server_init_bytes(*s, cfg, vxl, error)) << error;
        // Without this spectator a test with bots only would record nothing, since run() keeps
        // just the packets that have a recipient who is not a bot.
        join(PACKET_TEAM_SPECTATOR, "watcher");   // receives what any client would
    }
    ~Arena() { server_shutdown(*s); }
    template <typename T>
    void send(int slot, const T& rec) {
        // Goes through the encoder and the server's packet handler, so whatever a test does as a
        // person is subject to the same checks as a real client's message.
        std::vector<uint8_t> bytes;
        packet_encode(rec, bytes);
        server_handle_packet(*s, slot, bytes);
    }
    int join(uint8_t team, const char* name) {
        // The slot comes from the server and must be known first. The map answer goes out next and
        // the player record last, which is what puts the person into a team.
        const int slot = server_connect(*s, 3);
        send(slot, PacketMapCached{0});
        PacketExistingPlayer ep;
        ep.player_id = static_cast<uint8_t>(slot);
        ep.team = team;
        ep.tool = 2;
        // Cuts a name that is too long and always ends it with a zero.
        std::snprintf(ep.name, sizeof ep.name, "%s", name);
        send(slot, ep);
        return slot;
    }
    void run(float seconds, const std::function<bool()>& until = nullptr) {
        // The end is fixed on entry, so a run lasts the given seconds from the present time, in
        // ticks of a sixtieth.
        for (float end = t + seconds; t < end;) {
            t += 1.0f / 60.0f;
            server_tick(*s, t);
            for (const ServerOutPacket& o : s->outbox)
                for (int i = 0; i < 256; i++)
                    if (o.to.test(i) && !bot_is_bot(*s, i)) {
                        // Each packet is kept once, under its first recipient who is not a bot,
                        // however many it was sent to. Packets addressed to bots alone are
                        // dropped.
                        sent.push_back({i, o.bytes});
                        break;
                    }
            s->outbox.clear();
            // Checked after the tick's packets have been stored, so a condition that uses find()
            // sees them at once. It runs every tick and may also change the state.
            if (until && until())
                return;
        }
    }
    // Returns the earliest match since the arena was made, not the latest. The pointer leads into
    // sent, which may move when another run() adds to it, so use the result before running on.
    // Byte 0 of a packet is its id, and the fields follow from byte 1.
    const std::vector<uint8_t>* find(uint8_t id, const std::function<bool(const std::vector<uint8_t>&)>& match) const {
        for (const auto& p : sent)
            if (p.second[0] == id && match(p.second))
                return &p.second;
        return nullptr;
    }
};

ServerConfig one_bot(int skill = 3) {
    ServerConfig cfg;
    cfg.bots = 1;
    cfg.bot_skill = static_cast<uint8_t>(skill);
    // A short respawn time in seconds, so that a test can wait for a bot to come back.
    cfg.respawn_time = 2;
    return cfg;
}

}  // namespace

TEST(BotCombat, ShootsWhatItSeesThroughTheServersHitRules) {
    Arena a(one_bot());
    // A pointer and not a copy: it shows the bot's current position. That is right here, because
    // it is read before the first tick moves the bot.
    const float* bot = a.s->players[0].pos;
    // Someone of the other team standing 20 blocks ahead on open ground.
    const int enemy = a.join(1, "target");
    // The ground's top is at z 40, and 37.6 puts the position 2.4 blocks above it, as for someone
    // standing.
    a.send(enemy, PacketPositionData{bot[0] + 20.0f, bot[1], 37.6f});
    a.run(20.0f, [&] { return !a.s->players[enemy].alive; });
    ASSERT_FALSE(a.s->players[enemy].alive) << bot_describe(*a.s, 0);
    const std::vector<uint8_t>* kill = a.find(PACKET_ID_KILL_ACTION, [&](const std::vector<uint8_t>& p) {
        return p[1] == enemy && p[2] == 0;
    });
    ASSERT_NE(kill, nullptr) << "the server's own kill, credited to the bot";
    // Either kind will do, since the aim error decides whether the shot lands on the head or the
    // body.
    EXPECT_TRUE((*kill)[3] == SERVER_KILL_WEAPON || (*kill)[3] == SERVER_KILL_HEADSHOT);
    const BotStats& st = bot_stats(*a.s);
    EXPECT_GE(st.hits, 1u);
    EXPECT_GE(st.shots, st.hits);
    // Entry 0 belongs to the rifle, which fires every half second; the small allowance is for
    // float rounding in the tick times.
    EXPECT_GE(st.shortest_gap[0], 0.5f - 1e-4f) << "never faster than the rifle's delay";
    EXPECT_LE(st.longest_hit, 128.0f);
    // Other clients saw the bot's trigger and, after the kill, its line in chat.
    EXPECT_NE(a.find(PACKET_ID_WEAPON_INPUT, [](const std::vector<uint8_t>& p) { return p[1] == 0 && (p[2] & 1); }),
              nullptr);
    EXPECT_NE(a.find(PACKET_ID_CHAT_MESSAGE, [](const std::vector<uint8_t>& p) { return p[1] == 0; }), nullptr);
}

TEST(BotCombat, NoShotsWithoutLineOfSight) {
    // The same enemy, with a wall across the whole map between them.
    Arena a(one_bot());
    const float* bot = a.s->players[0].pos;
    // Fifteen blocks high, z 25 to 39, and across every y, halfway to the enemy, so there is no
    // view over it or past it.
    for (int y = 0; y < 512; y++)
        for (int z = 25; z <= 39; z++)
            world_set(*a.s->world, static_cast<int>(bot[0]) + 10, y, z, 0x606060);
    const int enemy = a.join(1, "hidden");
    a.send(enemy, PacketPositionData{bot[0] + 20.0f, bot[1], 37.6f});
    // No stop condition: the full six seconds have to pass, since the test is that something does
    // not happen.
    a.run(6.0f);
    EXPECT_EQ(bot_stats(*a.s).shots, 0u) << bot_describe(*a.s, 0);
    EXPECT_TRUE(a.s->players[enemy].alive);
}

TEST(BotCombat, GrenadeAtAGroup) {
    Arena a(one_bot());
    // Copied by value, unlike a pointer into the player: the bot moves during the runs, and the
    // blast is later measured from where the bot first stood.
    const float bot[2] = {a.s->players[0].pos[0], a.s->players[0].pos[1]};
    int group[2];
    for (int i = 0; i < 2; i++) {
        group[i] = a.join(1, i == 0 ? "one" : "two");
        a.send(group[i], PacketPositionData{bot[0] + 25.0f, bot[1] + 2.0f * static_cast<float>(i), 37.6f});
    }
    a.run(15.0f, [&] { return a.s->players[0].grenades < 3; });
    // The run stops when fewer than three are left, and exactly two means that one grenade was
    // thrown, not several at once.
    ASSERT_EQ(a.s->players[0].grenades, 2) << bot_describe(*a.s, 0);
    const std::vector<uint8_t>* g = a.find(PACKET_ID_GRENADE, [](const std::vector<uint8_t>& p) { return p[1] == 0; });
    ASSERT_NE(g, nullptr) << "relayed to the others like a person's throw";
    PacketGrenade rec;
    // The decoder expects the fields only, so the id byte in front is skipped.
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(*g).subspan(1), rec));
    EXPECT_GT(rec.fuse, 0.3f);
    EXPECT_LT(rec.fuse, 3.0f);
    // It bursts near them: a blast by the server and damage to both.
    a.run(3.0f, [&] { return a.find(PACKET_ID_BLOCK_ACTION, [](const std::vector<uint8_t>& p) { return p[2] == 3; }); });
    // The bot and the others also send block actions of their own; the action value 3 in byte 2
    // picks out the blast.
    const std::vector<uint8_t>* blast =
        a.find(PACKET_ID_BLOCK_ACTION, [](const std::vector<uint8_t>& p) { return p[2] == 3; });
    ASSERT_NE(blast, nullptr);
    PacketBlockAction at;
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(*blast).subspan(1), at));
    // The two stand at y offsets 0 and 2, so the middle of the group is at offset 1; the burst
    // must be within three blocks of it.
    EXPECT_LT(std::hypot(static_cast<float>(at.x) - (bot[0] + 25.0f), static_cast<float>(at.y) - (bot[1] + 1.0f)), 3.0f);
    // A member who died counts as hit whatever the hp field says; a survivor must have lost some.
    for (int slot : group)
        EXPECT_TRUE(!a.s->players[slot].alive || a.s->players[slot].hp < 100) << slot;
}

TEST(BotCombat, BuildsCoverInALongFight) {
    Arena a(one_bot());
    const float bot[2] = {a.s->players[0].pos[0], a.s->players[0].pos[1]};
    const int enemy = a.join(1, "tough");
    a.send(enemy, PacketPositionData{bot[0] + 40.0f, bot[1], 37.6f});
    const int blocks = a.s->players[0].blocks;
    // An enemy that will not fall, so the fight goes on.
    a.run(60.0f, [&] {
        // The stop condition doubles as the healer: it runs after every tick, so damage does not
        // add up from one tick to the next.
        a.s->players[enemy].hp = 100;
        return a.find(PACKET_ID_BLOCK_ACTION, [](const std::vector<uint8_t>& p) { return p[1] == 0 && p[2] == 0; });
    });
    const std::vector<uint8_t>* built =
        a.find(PACKET_ID_BLOCK_ACTION, [](const std::vector<uint8_t>& p) { return p[1] == 0 && p[2] == 0; });
    ASSERT_NE(built, nullptr) << bot_describe(*a.s, 0);
    PacketBlockAction at;
    // Decoding checks the recorded packet as clients would read it; the world and the block count
    // are checked afterwards, so message and state must agree.
    ASSERT_TRUE(packet_decode(std::span<const uint8_t>(*built).subspan(1), at));
    // On the ground (top at 40), right beside the bot, on the enemy's side.
    EXPECT_EQ(at.z, 39);
    // Read after the run, since the bot may have moved before it built.
    const float* now = a.s->players[0].pos;
    // Adding 0.5 takes the block's centre, not its corner, as the point to measure from.
    EXPECT_LT(std::hypot(at.x + 0.5f - now[0], at.y + 0.5f - now[1]), 2.0f);
    // The enemy stands toward greater x, so cover on its side has its centre at or beyond the
    // bot's own x.
    EXPECT_GE(at.x + 0.5f, now[0]);
    EXPECT_TRUE(world_solid(*a.s->world, at.x, at.y, at.z));
    EXPECT_LT(a.s->players[0].blocks, blocks);
}

TEST(BotGoals, CarriesTheIntelHomeAndRespawnsAfterDeath) {
    Arena a(one_bot(1));
    a.run(0.5f);
    a.s->intel_carrier[1] = 0;   // as if just picked up
    a.run(60.0f, [&] { return a.s->score[0] > 0; });
    EXPECT_EQ(a.s->score[0], 1) << bot_describe(*a.s, 0);
    EXPECT_NE(a.find(PACKET_ID_INTEL_CAPTURE, [](const std::vector<uint8_t>& p) { return p[1] == 0; }), nullptr);
    // Killed by a person, it comes back at a spawn point and plays on.
    const int enemy = a.join(1, "avenger");
    // From within a shot's reach, with the trigger held and no faster than
    // the rifle fires: the server refuses anything else.
    const float near[3] = {a.s->players[0].pos[0] - 10.0f, a.s->players[0].pos[1], a.s->players[0].pos[2]};
    a.send(enemy, PacketPositionData{near[0], near[1], near[2]});
    a.send(enemy, PacketWeaponInput{static_cast<uint8_t>(enemy), WEAPON_INPUT_PRIMARY});
    for (int i = 0; i < 3 && a.s->players[0].alive; i++) {
        a.send(enemy, PacketHit{0, 0});
        a.run(0.5f);
    }
    ASSERT_FALSE(a.s->players[0].alive);
    a.run(5.0f, [&] { return a.s->players[0].alive; });
    ASSERT_TRUE(a.s->players[0].alive);
    const float x = a.s->players[0].pos[0], y = a.s->players[0].pos[1];
    a.run(3.0f);
    EXPECT_GT(std::hypot(a.s->players[0].pos[0] - x, a.s->players[0].pos[1] - y), 3.0f) << bot_describe(*a.s, 0);
}

// ---- whole matches on a generated map --------------------------------------------------------------

namespace {

}  // namespace

// A long fight: the bot's shots use up the cartridges the server counts, its
// reloads take them from the server's reserve and the bot holds what the
// server says it holds; none of its hits is refused.
TEST(BotCombat, CartridgesRunOutAndReloadAsTheServerCounts) {
    LogCapture log;
    Arena a(one_bot());
    log_set_level(LOG_LEVEL_WARN);
    const float* bot = a.s->players[0].pos;
    const int enemy = a.join(1, "tough");
    a.send(enemy, PacketPositionData{bot[0] + 20.0f, bot[1], 37.6f});
    const weapon_stats& rifle = weapon_stats_of(WEAPON_RIFLE);
    ASSERT_EQ(a.s->players[0].weapon, WEAPON_RIFLE);
    a.run(40.0f, [&] {
        a.s->players[enemy].hp = 100;
        return a.s->players[0].gun.reserve <= rifle.reserve - 2 * rifle.magazine;
    });
    const player_gun& gun = a.s->players[0].gun;
    EXPECT_LE(gun.reserve, rifle.reserve - 2 * rifle.magazine) << bot_describe(*a.s, 0);
    EXPECT_GE(bot_stats(*a.s).shots, static_cast<uint32_t>(rifle.reserve - gun.reserve)) << "only shots fired are gone";
    std::smatch m;
    const std::string described = bot_describe(*a.s, 0);
    ASSERT_TRUE(std::regex_search(described, m, std::regex("clip (\\d+)/(\\d+)"))) << described;
    EXPECT_EQ(std::stoi(m[2]), gun.reserve) << "the bot's reserve is the server's";
    EXPECT_EQ(log.text().find("refused"), std::string::npos) << log.text();
}

TEST(BotMatch, SixteenBotsPlayCaptureTheFlagByTheRules) {
    // Declared before the server, so it is destroyed after it and still catches anything logged
    // while the server goes away.
    LogCapture log;
    // The figures looked for at the end are ordinary information; at the warning level they would
    // not appear.
    log_set_level(LOG_LEVEL_INFO);
    auto s = std::make_unique<ServerState>();
    ServerConfig cfg;
    // A fixed seed gives the same generated map on each run.
    cfg.seed = 1;
    cfg.bots = 16;
    cfg.bot_skill = 2;
    std::string error;
    ASSERT_TRUE(server_init(*s, cfg, error)) << error;
    int teams[2] = {};
    for (int i = 0; i < 16; i++) {
        ASSERT_TRUE(bot_is_bot(*s, i));
        ASSERT_EQ(s->players[i].join, ServerJoin::READY);
        ASSERT_TRUE(s->players[i].in_game);
        teams[s->players[i].team]++;
    }
    EXPECT_EQ(teams[0], 8);
    EXPECT_EQ(teams[1], 8);
    // Indexed by a packet's first byte, its id, so 256 entries cover every value it can have.
    std::array<int, 256> seen{};
    float start[16][2];
    for (int i = 0; i < 16; i++)
        start[i][0] = s->players[i].pos[0], start[i][1] = s->players[i].pos[1];
    float moved = 0;
    for (float t = 0; t < 90.0f;) {
        t += 1.0f / 60.0f;
        server_tick(*s, t);
        for (const ServerOutPacket& o : s->outbox)
            seen[o.bytes[0]]++;
        s->outbox.clear();
        // Adding sixtieths in floats need not hit 30 exactly, so the tick within half a step of it
        // is taken. Dividing each distance by 16 makes the sum an average over the bots.
        if (std::fabs(t - 30.0f) < 0.5f / 60.0f)
            for (int i = 0; i < 16; i++)
                moved += std::hypot(s->players[i].pos[0] - start[i][0], s->players[i].pos[1] - start[i][1]) / 16.0f;
    }
    const BotStats& st = bot_stats(*s);
    const std::string report = bot_report(*s);
    // What a client connected to this server would have been sent.
    for (uint8_t id : {PACKET_ID_CREATE_PLAYER, PACKET_ID_WORLD_UPDATE, PACKET_ID_INPUT_DATA, PACKET_ID_WEAPON_INPUT,
                       PACKET_ID_SET_TOOL, PACKET_ID_SET_COLOR, PACKET_ID_KILL_ACTION, PACKET_ID_CHAT_MESSAGE})
        EXPECT_GT(seen[id], 0) << static_cast<int>(id) << "\n" << report;
    EXPECT_GT(moved, 40.0f) << "blocks walked in 30 s, on average\n" << report;
    EXPECT_GE(st.kills, 3u) << report;
    // Their hits pass any check a person's would: no faster than each gun
    // fires, no farther than a shot or a spade reaches.
    const float delays[3] = {0.5f, 0.1f, 1.0f};
    // The delays are in the order of the gap table: 0.5, 0.1 and 1.0 seconds. The test holds the
    // shortest gap of the whole match against them, so one shot fired too early is enough to fail.
    for (int w = 0; w < 3; w++)
        EXPECT_GE(st.shortest_gap[w], delays[w] - 1e-4f) << w;
    EXPECT_LE(st.longest_hit, 128.0f);
    EXPECT_LE(st.longest_blow, 4.0f);
    EXPECT_LE(st.most_nodes, NAV_TICK_BUDGET);
    // Everything they sent went through the server's checks without a complaint.
    const std::string text = log.text();
    // On failure only the first 4000 characters are printed, to keep the output readable.
    EXPECT_EQ(text.find("WARN"), std::string::npos) << text.substr(0, 4000);
    // The match lasts 90 seconds, so the line for 80 must have been written by now.
    EXPECT_NE(text.find("bots: 80 s of server time"), std::string::npos) << "the figures are logged";
    server_shutdown(*s);
}

// Bots act in the same steps, and the server takes their packets in order: a
// bot killed by another's hit must not then place a block or throw a grenade
// from that same step (the server refuses both from the dead, with a
// warning). Matches of twelve bots and a person, on the even ticks of an idle
// server and the uneven ones of a busy machine, found such actions before.
TEST(BotMatch, NoActionFromTheDeadOnEvenOrUnevenTicks) {
    const struct {
        uint32_t seed;
        float longest_tick;  // ticks are drawn between 1/60 s and this
        float seconds;
    } cases[] = {
        {12, 1.0f / 60.0f, 60.0f},
        {15, 1.0f, 120.0f},
        {17, 1.0f, 120.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        LogCapture log(LOG_LEVEL_WARN);
        auto s = std::make_unique<ServerState>();
        ServerConfig cfg;
        cfg.seed = c.seed;
        cfg.bots = 12;
        cfg.bot_skill = 2;
        cfg.respawn_time = 3;
        std::string error;
        ASSERT_TRUE(server_init(*s, cfg, error)) << error;
        const int person = server_connect(*s, 3);
        std::vector<uint8_t> bytes;
        packet_encode(PacketMapCached{0}, bytes);
        server_handle_packet(*s, person, bytes);
        PacketExistingPlayer ep;
        ep.player_id = static_cast<uint8_t>(person);
        ep.team = 1;
        ep.tool = 2;
        std::snprintf(ep.name, sizeof ep.name, "person");
        packet_encode(ep, bytes);
        server_handle_packet(*s, person, bytes);
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<float> tick(1.0f / 60.0f, c.longest_tick);
        for (float t = 0; t < c.seconds;) {
            t += tick(rng);
            server_tick(*s, t);
            s->outbox.clear();
        }
        EXPECT_EQ(log.text(), "") << bot_report(*s);
        server_shutdown(*s);
    }
}

TEST(BotMatch, TerritoriesAreTakenAndHeld) {
    log_set_level(LOG_LEVEL_WARN);
    auto s = std::make_unique<ServerState>();
    ServerConfig cfg;
    cfg.seed = 1;
    cfg.bots = 6;
    cfg.mode = PACKET_MODE_TC;
    std::string error;
    ASSERT_TRUE(server_init(*s, cfg, error)) << error;
    int captures = 0;
    // Stops at the first capture. The 300 seconds are server time and only bound a match in which
    // nobody takes a territory.
    for (float t = 0; t < 300.0f && captures == 0;) {
        t += 1.0f / 60.0f;
        server_tick(*s, t);
        for (const ServerOutPacket& o : s->outbox)
            captures += o.bytes[0] == PACKET_ID_TERRITORY_CAPTURE;
        s->outbox.clear();
    }
    EXPECT_GE(captures, 1) << bot_report(*s);
    server_shutdown(*s);
}

// ---- the command line ---------------------------------------------------------------------------------

TEST(BotOptions, CommandLine) {
    // Rows that must be refused carry zeros for the values, which are never compared.
    struct Case {
        std::vector<const char*> args;
        bool ok;
        int bots, skill;
        float scale;
    };
    // The rows sit on both sides of each limit: 31 bots pass and 32 do not, skill 4 is refused,
    // and so are time scales of 0 and 17. The empty row fixes the defaults: no bots, skill 1,
    // normal speed.
    const Case cases[] = {
        {{}, true, 0, 1, 1.0f},
        {{"--bots", "6", "--bot-skill", "3"}, true, 6, 3, 1.0f},
        {{"--bots", "31"}, true, 31, 1, 1.0f},
        {{"--bots", "32"}, false, 0, 0, 0},
        {{"--bots", "-1"}, false, 0, 0, 0},
        {{"--bots", "8", "--max-players", "8"}, false, 0, 0, 0},   // no room left for a person
        {{"--bots", "7", "--max-players", "8"}, true, 7, 1, 1.0f},
        {{"--bot-skill", "4"}, false, 0, 0, 0},
        {{"--bot-skill", "x"}, false, 0, 0, 0},
        {{"--time-scale", "4"}, true, 0, 1, 4.0f},
        {{"--time-scale", "0.5"}, true, 0, 1, 0.5f},
        {{"--time-scale", "0"}, false, 0, 0, 0},
        {{"--time-scale", "17"}, false, 0, 0, 0},
        {{"--time-scale", "fast"}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The first argument is the program's name, as in a real call, so even the empty row
        // passes one argument.
        std::vector<const char*> argv = {"tessarock-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A new configuration per row, so that no option carries over from the row before.
        ServerConfig cfg;
        bool help = false;
        std::string error;
        const bool ok = server_parse_args(static_cast<int>(argv.size()), argv.data(), cfg, help, error);
        EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "" : c.args[0]) << " " << error;
        // The values mean something only if the arguments were accepted, as expected; a mismatch
        // has already been reported above.
        if (ok && c.ok) {
            EXPECT_EQ(cfg.bots, c.bots);
            EXPECT_EQ(cfg.bot_skill, c.skill);
            EXPECT_FLOAT_EQ(cfg.time_scale, c.scale);
        }
    }
    EXPECT_NE(std::string(server_usage()).find("--bots N"), std::string::npos);
}
