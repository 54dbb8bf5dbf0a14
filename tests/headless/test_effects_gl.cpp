// Effects drawn with real OpenGL: cube particles in one mesh (in their colour,
// culled by the render distance), casings, tracers and grenades as voxel models,
// with the matrix stack left as it was found and nothing removed by drawing.
#include "client_match.h"
#include "headless_gl.h"
#include "client_camera.h"

#include "view/camera.h"
#include "core/config.h"
#include "view/effects.h"
#include "world/map.h"
#include "core/matrix.h"
#include "view/model.h"
#include "view/tesselator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Draws particles, casings, tracers and grenades into a 96 x 96 GL window and judges them by the
// pixels read back. The suite opens the context and loads the models and the map once, while SetUp
// empties the effect lists and restores the matrix stack and render distance. A test then adds an
// effect and passes its draw function to frame(), which clears, aims the camera, draws and returns
// RGBA bytes. The tests look at the centre pixel or count the lit ones.
constexpr int SIZE = 96;
// Nothing here advances it, so an effect stamped with gl_now has age zero when drawn.
float gl_now = 100.0f;
float gl_clock() { return gl_now; }

struct EffectsGl : ::testing::Test {
    static inline HeadlessGl gl;

    static void SetUpTestSuite() {
        if (!headless_gl_open(gl, SIZE, SIZE))
            std::exit(1);
        draw_list_detect_version();
        const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
        kv6_init_from(dir.c_str());
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        settings.xres = settings.yres = SIZE;
    }
    static void TearDownTestSuite() { headless_gl_close(gl); }

    // Also called by hand at the top of each case loop, so it must stay repeatable within one
    // test.
    void SetUp() override {
        effects_use_clock(gl_clock);
        particle_init();
        tracer_init();
        grenade_init();
        matrix_stack_reset();
        settings.render_distance = 128.0f;
    }

    // Looks from (100, 10, 96) at (100, 10, 100), runs draw, returns the pixels.
    template <typename F>
    static std::vector<uint8_t> frame(F draw) {
        glClearColor(0, 0, 0, 1);
        // Depth goes too: a test draws several frames, and old depths could hide the next one's
        // effect.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        camera.position = {100.0f, 10.0f, 96.0f};
        matrix_perspective(matrix_projection, 0.9f, 1.0f, 0.05f, 200.0f);
        matrix_upload_projection();
        matrix_lookat(matrix_view, camera.position, {100.0f, 10.0f, 100.0f}, {0, 1, 0});
        matrix_identity(matrix_model);
        matrix_upload();
        draw();
        // A push without its pop inside draw() shows up here, since SetUp starts the stack afresh.
        EXPECT_EQ(matrix_stack_depth(), 0);
        std::vector<uint8_t> px(static_cast<size_t>(SIZE) * SIZE * 4);
        glFinish();
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    // Counts pixels with any colour; alpha is left out because the clear sets it to 1 everywhere.
    static int lit_pixels(const std::vector<uint8_t>& px) {
        int n = 0;
        for (size_t i = 0; i < px.size(); i += 4)
            n += (px[i] | px[i + 1] | px[i + 2]) != 0;
        return n;
    }
};

particle cube_at(float x, float y, float z, float size, uint32_t color) {
    particle p{};
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = z;
    p.kind = PARTICLE_CUBE;
    p.size = size;
    p.time = gl_now;
    p.color = color;
    return p;
}

TEST_F(EffectsGl, CubeParticlesAreDrawnInTheirColourWithinTheRenderDistance) {
    struct Case {
        const char* name;
        float distance;
        bool seen;
    } cases[] = {{"near", 128.0f, true}, {"beyond the render distance", 2.0f, false}};
    for (const Case& c : cases) {
        // Drops the last case's cube, or the count below would be 2 in the second case. It also
        // sets the render distance to 128, so the case's own value must come after it.
        SetUp();
        settings.render_distance = c.distance;
        particle_put(cube_at(100.0f, 10.0f, 100.0f, 1.0f, 0x0000FF));  // red
        std::vector<uint8_t> px = frame([] { particles_draw(); });
        // The cube lies 4 ahead on the line of sight, inside 128 but beyond 2. The middle pixel
        // starts at byte (48 * 96 + 48) * 4 = 18624.
        const uint8_t* centre = &px[(static_cast<size_t>(SIZE / 2) * SIZE + SIZE / 2) * 4];
        if (c.seen) {
            EXPECT_GT(centre[0], 150) << c.name;
            EXPECT_LT(centre[1], 40) << c.name;
            EXPECT_LT(centre[2], 40) << c.name;
        } else {
            EXPECT_EQ(lit_pixels(px), 0) << c.name;
        }
        EXPECT_EQ(particles_count(), 1u) << c.name << ": drawing never removes";
    }
}

TEST_F(EffectsGl, CasingsTracersAndGrenadesAreDrawnAsModels) {
    // Plain function pointers: the lambdas capture nothing and reach the clock through the global
    // gl_now.
    struct Case {
        const char* name;
        void (*add)();
        void (*draw)();
    } cases[] = {
        {"casing",
         [] {
             // Half a unit ahead of the camera at z = 96, still beyond the near plane at 0.05.
             const float pos[3] = {100.0f, 10.0f, 96.5f}, dir[3] = {0, 0, 0}, o[3] = {1, 0, 0};  // tiny: close up
             casing_spawn(1, pos, dir, o);
         },
         particles_draw},
        {"tracer",
         [] {
             tracer t{};
             t.cur[0] = 100.0f, t.cur[1] = 10.0f, t.cur[2] = 99.0f;
             // Flies along x, across the view, so it is seen from the side.
             t.vel[0] = 8.0f;
             t.weapon = 2;
             t.time = gl_now;
             tracer_put(t);
         },
         tracers_draw},
        {"grenade, moving",
         [] {
             const float pos[3] = {100.0f, 9.8f, 99.0f}, vel[3] = {0.5f, 0.0f, 0.2f};
             grenade_add(0, 3.0f, gl_now, pos, vel);
         },
         grenades_draw},
        {"grenade, falling straight down",
         [] {
             // With x and z both zero, the velocity gives no horizontal heading to turn the model
             // by.
             const float pos[3] = {100.0f, 9.8f, 99.0f}, vel[3] = {0.0f, -1.0f, 0.0f};
             grenade_add(1, 3.0f, gl_now, pos, vel);
         },
         grenades_draw},
    };
    for (const Case& c : cases) {
        SetUp();
        // Proves the frame black beforehand, so pixels lit after add() come from the new effect
        // alone.
        EXPECT_EQ(lit_pixels(frame(c.draw)), 0) << c.name << ": empty lists draw nothing";
        c.add();
        EXPECT_GT(lit_pixels(frame(c.draw)), 4) << c.name;
    }
}

}  // namespace
