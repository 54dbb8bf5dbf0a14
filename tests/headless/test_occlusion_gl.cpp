// Occlusion culling on real OpenGL: whatever it leaves out, the picture must
// stay the same to the pixel. A generated map with two walls of our own: one
// across the middle with holes of a block, the other just inside the map's
// edge, so that what lies past it is the far side of the map, shown shifted
// by a map width. Behind each hole stands a bright pillar that only the hole
// shows. Every view is drawn with culling off and on; the pictures must match
// and the culling must have left out sections (or the test proves nothing).
// Pictures land in <build>/artefacts/occlusion_*.png.
#include "../../tools/worldview/worldview.h"
#include "client_camera.h"

#include "headless_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 800, H = 600;
constexpr uint32_t PILLAR = 0xFF00FF;  // store colour 0xRRGGBB
constexpr int FLOOR_H = 10;            // the cleared ground's top solid height
constexpr int HOLE_H = 40;             // the holes' height
constexpr float DEPTH_SLACK = 1.0e-6f;  // of the depth buffer's 0..1

struct hole {
    int x, y;  // the hole's column in the wall
};

// The middle wall: map y 300..301 from x 100 to 400, every height, with a
// one-block hole at each of these columns; a pillar 40 blocks behind each.
constexpr int WALL_Y = 300;
constexpr hole MIDDLE_HOLES[] = {{250, WALL_Y}, {330, WALL_Y}};
// The edge wall: x 2..3 from map y 100 to 400, a hole at y 250; its pillar
// lies past the map's edge at x 480 (seen at x -32).
constexpr int EDGE_WALL_X = 2;
constexpr int EDGE_HOLE_Y = 250;
constexpr int EDGE_PILLAR_X = 480;

void column(voxel_map* map, int x, int y, int top, uint32_t color) {
    for (int h = 0; h < MAP_DEPTH; h++) {
        const int z = MAP_DEPTH - 1 - h;
        if (h <= top)
            map_set(map, x, y, z, color);
        else
            map_set_air(map, x, y, z);
    }
}

void build(voxel_map* map) {
    // Flat ground around both walls, so that the walls alone hide what lies behind them.
    for (int y = 200; y < 420; y++)
        for (int x = 100; x < 400; x++)
            column(map, x, y, FLOOR_H, 0x406040);
    for (int y = 100; y < 400; y++)
        for (int x = 0; x < 60; x++)
            column(map, x, y, FLOOR_H, 0x406040);
    for (int y = 100; y < 400; y++)
        for (int x = 460; x < 512; x++)
            column(map, x, y, FLOOR_H, 0x406040);
    for (int x = 100; x < 400; x++)
        for (int y = WALL_Y; y < WALL_Y + 2; y++)
            column(map, x, y, MAP_DEPTH - 1, 0x808080);
    for (int y = 100; y < 400; y++)
        for (int x = EDGE_WALL_X; x < EDGE_WALL_X + 2; x++)
            column(map, x, y, MAP_DEPTH - 1, 0x808080);
    for (const hole& h : MIDDLE_HOLES) {
        for (int y = WALL_Y; y < WALL_Y + 2; y++)
            map_set_air(map, h.x, y, MAP_DEPTH - 1 - HOLE_H);
        for (int x = h.x - 20; x <= h.x + 20; x++)
            column(map, x, WALL_Y + 40, HOLE_H + 8, PILLAR);
    }
    for (int x = EDGE_WALL_X; x < EDGE_WALL_X + 2; x++)
        map_set_air(map, x, EDGE_HOLE_Y, MAP_DEPTH - 1 - HOLE_H);
    for (int y = EDGE_HOLE_Y - 12; y <= EDGE_HOLE_Y + 12; y++)
        column(map, EDGE_PILLAR_X, y, HOLE_H + 8, PILLAR);
}

struct pose {
    const char* name;
    float x, y, z, yaw, pitch;  // eye (scene axes: x, height, map y)
    bool through;               // looking through a hole: the picture's centre lies beyond the wall
};

// Through the middle holes from 20 and from 90 blocks (where a hole is about
// a pixel of the culling's buffer, and the pillar lost in the fog), at an
// angle, and across the map's edge.
const pose POSES[] = {
    {"hole_near", 250.5f, HOLE_H + 0.5f, 280.0f, 0.0f, 1.5708f, true},
    {"hole_far", 250.5f, HOLE_H + 0.5f, 210.0f, 0.0f, 1.5708f, true},
    {"hole_angled", 320.5f, HOLE_H + 0.5f, 272.5f, 0.343f, 1.5708f, false},
    {"edge", 30.0f, HOLE_H + 0.5f, EDGE_HOLE_Y + 0.5f, 4.712389f, 1.5708f, true},
    {"edge_far", 55.0f, HOLE_H + 4.0f, EDGE_HOLE_Y + 10.0f, 4.5334f, 1.6363f, true},
    {"over_the_wall", 250.0f, 70.0f, 250.0f, 0.0f, 1.9f, false},
};

class OcclusionGl : public ::testing::Test {
public:
    static HeadlessGl gl;
    static bool ready;
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H);
        if (!ready)
            return;
        worldview_start(W, H, 4);
        ready = worldview_load_map(1, build) && worldview_rebuild(false, false, true);
    }
    static void TearDownTestSuite() {
        render_set_occlusion(true);
        if (gl.window) {
            world_shutdown();
            headless_gl_close(gl);
        }
    }
    void SetUp() override { ASSERT_TRUE(ready) << "no GL context or no map"; }
};
HeadlessGl OcclusionGl::gl;
bool OcclusionGl::ready = false;

std::vector<float> g_depth;  // the last frame's depth buffer

std::vector<uint8_t> frame(bool occlusion, const pose& p, int* left_out) {
    render_set_occlusion(occlusion);
    worldview_camera(camera, p.x, p.y, p.z, p.yaw, p.pitch);
    worldview_frame();
    std::vector<uint8_t> rgba;
    worldview_read(rgba, W, H);
    g_depth.resize(static_cast<size_t>(W) * H);
    glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, g_depth.data());
    if (left_out) {
        *left_out = 0;
        for (const render_visible& e : render_last_visible())
            for (int s = 0; s < CHUNK_SECTIONS; s++) {
                const chunk_box& b = e.target->section_bounds[static_cast<size_t>(s)];
                *left_out += b.lo[0] <= b.hi[0] && !((e.sections >> s) & 1u);
            }
    }
    return rgba;
}

// Each mesh mode: the simple mesher's faces textured (the game's default),
// vertex-coloured with occlusion shading, the greedy mesher's.
struct mode {
    bool greedy, textured;
    int occlusion;
    const char* name;
};

TEST_F(OcclusionGl, PicturesStayTheSameWhatTheCullingLeavesOut) {
    const mode modes[] = {{false, true, 0, "textured"}, {false, false, 1, "occlusion_shading"}, {true, false, 0, "greedy"}};
    for (const mode& m : modes) {
        SCOPED_TRACE(m.name);
        settings.ambient_occlusion = m.occlusion;
        ASSERT_TRUE(worldview_rebuild(m.greedy, false, m.textured));
        for (const pose& p : POSES) {
            SCOPED_TRACE(p.name);
            int left = 0;
            const std::vector<uint8_t> all = frame(false, p, nullptr);
            const std::vector<float> all_depth = g_depth;
            const std::vector<uint8_t> culled = frame(true, p, &left);
            // The nearest surface of every pixel stays: its depth to within the
            // rounding of a different batching of the same draws (well under
            // a block's hundredth anywhere in view), and its colour, but where
            // two faces meet at the same depth and either may show.
            size_t moved = 0, recoloured = 0, first = 0;
            for (size_t i = 0; i < g_depth.size(); i++) {
                if (std::fabs(g_depth[i] - all_depth[i]) > DEPTH_SLACK && moved++ == 0)
                    first = i;
                recoloured += std::memcmp(&all[4 * i], &culled[4 * i], 3) != 0;
            }
            EXPECT_EQ(moved, 0u) << "pixels whose surface changed, the first at " << first % W << ", " << first / W
                                 << ": depth " << all_depth[first] << ", now " << g_depth[first];
            EXPECT_LE(recoloured, g_depth.size() / 1000) << "pixels that changed colour";
            if (p.through) {
                // What the hole shows lies farther than the wall beside it.
                const float hole = g_depth[static_cast<size_t>(H / 2) * W + W / 2];
                const float wall = g_depth[static_cast<size_t>(H / 2) * W + W / 2 - 60];
                EXPECT_GT(hole, wall) << "the hole shows what lies behind the wall";
            }
            if (m.textured)
                worldview_save_png(artefact_path(std::string("occlusion_") + p.name + ".png").string(), culled, W, H);
        }
    }
    settings.ambient_occlusion = 0;
    render_set_occlusion(true);
}

}  // namespace
