// The world pass on real OpenGL (Mesa under Xvfb, through scripts/headless.sh):
// a generated map with a flat red test strip cut into it is meshed by the
// game's workers and drawn from fixed cameras with both fog techniques, both
// meshers and both draw-list modes. The checks read colour and depth back:
// sky, near terrain, the fog profile against its formula, the world
// continuing across the map edge, the damage overlay, falling blocks, the
// camera inside a block.
// Reference pictures land in <build>/artefacts/render_*.png.
#include "../../tools/worldview/worldview.h"
#include "client_camera.h"

#include "headless_gl.h"
#include "platform/window.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int W = 800, H = 600;
constexpr uint32_t SEED = 1;

// The strip: columns x 100..299, map y 230..269, solid red at height 30 with
// air above it, so its top faces lie at height 31.
constexpr int STRIP_X0 = 100, STRIP_X1 = 300, STRIP_Y0 = 230, STRIP_Y1 = 270, STRIP_H = 30;
constexpr uint32_t STRIP_RED = 0xFF0000;  // store colour 0xRRGGBB
constexpr float STRIP_TOP = STRIP_H + 1.0f;
constexpr float CENTRE_Z = 250.5f;

void cut_strip(voxel_map* map) {
    for (int y = STRIP_Y0; y < STRIP_Y1; y++)
        for (int x = STRIP_X0; x < STRIP_X1; x++) {
            for (int h = STRIP_H + 1; h < MAP_DEPTH; h++)
                map_set_air(map, x, y, MAP_DEPTH - 1 - h);
            map_set(map, x, y, MAP_DEPTH - 1 - STRIP_H, STRIP_RED);
        }
}

struct Frame {
    std::vector<uint8_t> rgba;
    std::vector<float> depth;
    const uint8_t* at(int x, int y) const { return rgba.data() + 4 * (static_cast<size_t>(y) * W + x); }
    float depth_at(int x, int y) const { return depth[static_cast<size_t>(y) * W + x]; }
};

Frame draw() {
    worldview_frame();
    Frame f;
    worldview_read(f.rgba, W, H);
    f.depth.resize(static_cast<size_t>(W) * H);
    glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, f.depth.data());
    return f;
}

void save(const Frame& f, const std::string& name) {
    worldview_save_png(artefact_path("render_" + name + ".png").string(), f.rgba, W, H);
}

// World position under a pixel, from the depth buffer and this frame's matrices.
glm::vec3 world_at(const Frame& f, int x, int y) {
    glm::vec3 win(x + 0.5f, y + 0.5f, f.depth_at(x, y));
    return glm::unProject(win, matrix_view, matrix_projection, glm::vec4(0, 0, W, H));
}

uint8_t fog_byte(int channel) { return static_cast<uint8_t>(render_fog()[channel] * 255.0f + 0.5f); }

bool is_fog(const uint8_t* p, int tolerance = 1) {
    for (int c = 0; c < 3; c++)
        if (std::abs(static_cast<int>(p[c]) - fog_byte(c)) > tolerance)
            return false;
    return true;
}

// What the frame must leave behind: every fog set-up undone, the matrix stack empty.
void expect_state_restored() {
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    float ambient[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    EXPECT_FLOAT_EQ(ambient[0], 0.2f);
    glActiveTexture(GL_TEXTURE1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
    GLint bound = -1, mode = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(mode, GL_MODULATE);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(matrix_stack_depth(), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The share of fog in a strip pixel: the strip is pure red, so green and blue
// come from the fog alone.
float fog_share(const uint8_t* p) { return (p[1] / render_fog()[1] + p[2] / render_fog()[2]) / (2 * 255.0f); }

// The fog share the two techniques give at horizontal distance d from the camera.
float texture_fog_expected(float d) { return std::min(d / 128.0f, 1.0f); }
float smooth_fog_expected(float d) {
    // The overhead spot light 4 x 128 blocks up: lit inside its cone, ambient
    // fog colour outside it.
    float angle = std::atan(d / (4 * 128.0f - STRIP_TOP)) * 180.0f / 3.14159265f;
    if (angle > RENDER_SPOT_CUTOFF)
        return 1.0f;
    return 1.0f - std::pow(std::cos(angle * 3.14159265f / 180.0f), RENDER_SPOT_EXPONENT);
}

struct MeshMode {
    bool greedy;
    bool displaylist;
    const char* name;
};

class RenderGl : public ::testing::TestWithParam<MeshMode> {
public:
    static HeadlessGl gl;
    static bool ready;
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H);
        if (!ready)
            return;
        worldview_start(W, H, 4);
        ready = worldview_load_map(SEED, cut_strip);
    }
    static void TearDownTestSuite() {
        if (gl.window) {
            world_shutdown();
            headless_gl_close(gl);
        }
    }
    void SetUp() override {
        ASSERT_TRUE(ready) << "no GL context or no map";
        settings.smooth_fog = 0;
        settings.ambient_occlusion = 0;
        render_reset_fog_color();
    }
};
HeadlessGl RenderGl::gl;
bool RenderGl::ready = false;

TEST_P(RenderGl, SkyTerrainAndFogProfile) {
    const MeshMode m = GetParam();
    ASSERT_TRUE(worldview_rebuild(m.greedy, m.displaylist));
    for (const chunk& c : chunks) {
        ASSERT_TRUE(c.created);
        ASSERT_EQ(c.mesh.buffer_mode != 0, !m.displaylist && draw_list_gl_major >= 2);
    }
    for (int smooth = 0; smooth <= 1; smooth++) {
        SCOPED_TRACE(smooth ? "smooth fog" : "texture fog");
        settings.smooth_fog = smooth;
        const std::string tag = std::string(smooth ? "smooth_" : "texture_") + m.name;

        // Along the strip from its start, looking slightly down: the top rows
        // are open sky, the bottom of the picture is the strip next to the camera.
        const glm::vec3 eye(102.0f, STRIP_TOP + 8.0f, CENTRE_Z);
        worldview_camera(camera, eye.x, eye.y, eye.z, 1.5707964f, 1.5707964f + 0.3f);
        Frame f = draw();
        expect_state_restored();
        save(f, "strip_" + tag);

        EXPECT_TRUE(is_fog(f.at(W / 2, H - 1))) << "sky pixel " << int(f.at(W / 2, H - 1)[0]) << ","
                                                 << int(f.at(W / 2, H - 1)[1]) << "," << int(f.at(W / 2, H - 1)[2]);
        EXPECT_EQ(f.depth_at(W / 2, H - 1), 1.0f);
        const uint8_t* near = f.at(W / 2, 2);
        EXPECT_GT(near[0], 200) << "the red strip just below the camera";
        EXPECT_LT(near[1], 50);
        EXPECT_LT(near[2], 60);

        // The fog profile up the centre column, where the view runs along the strip.
        int samples = 0, far_samples = 0;
        float last_d = 0.0f;
        for (int y = 0; y < H; y++) {
            if (f.depth_at(W / 2, y) >= 1.0f)
                continue;
            glm::vec3 p = world_at(f, W / 2, y);
            if (std::fabs(p.y - STRIP_TOP) > 0.05f || std::fabs(p.z - CENTRE_Z) > 10.0f || p.x >= STRIP_X1)
                continue;
            float d = std::hypot(p.x - eye.x, p.z - eye.z);
            float share = fog_share(f.at(W / 2, y));
            float expected = smooth ? smooth_fog_expected(d) : texture_fog_expected(d);
            // Per-vertex lighting is constant over a flat-shaded quad: exact
            // enough on single blocks, one value per merged quad with greedy meshing.
            if (!smooth) {
                EXPECT_NEAR(share, expected, 0.04f) << "distance " << d;
            } else if (!m.greedy) {
                EXPECT_NEAR(share, expected, 0.05f) << "distance " << d;
            } else if (d < 8.0f || d > 136.0f) {
                EXPECT_NEAR(share, expected, 0.2f) << "distance " << d;
            }
            if (d >= 128.0f) {
                EXPECT_GT(share, 0.95f) << "full fog at the render distance, distance " << d;
                far_samples++;
            }
            EXPECT_GE(d, last_d - 0.5f) << "rows further up look further away";
            last_d = d;
            samples++;
        }
        EXPECT_GT(samples, 100);
        EXPECT_GT(far_samples, 0) << "the strip is visible up to the render distance";

        // A view of the generated terrain itself, for a person to look at.
        worldview_camera(camera, 256.0f, 46.0f, 160.0f, 2.04f, 1.75f);  // away from the strip
        save(draw(), "terrain_" + tag);
        expect_state_restored();
    }
}

TEST_P(RenderGl, WorldContinuesAcrossTheMapEdge) {
    const MeshMode m = GetParam();
    ASSERT_TRUE(worldview_rebuild(m.greedy, m.displaylist));
    // Looking towards -x from (10, y, 10) shows columns 511, 510, ... drawn
    // shifted by -512; the same view from one map width further along shows
    // them unshifted (and the columns past 512 shifted by +512). Both frames
    // must agree.
    const float heights[] = {40.0f, 56.0f};
    for (int smooth = 0; smooth <= 1; smooth++) {
        settings.smooth_fog = smooth;
        for (float h : heights) {
            SCOPED_TRACE(std::string(smooth ? "smooth fog" : "texture fog") + ", height " + std::to_string(h));
            worldview_camera(camera, 10.0f, h, 10.0f, 4.712f, 1.8f);
            Frame across = draw();
            worldview_camera(camera, 10.0f + CHUNK_WORLD, h, 10.0f, 4.712f, 1.8f);
            Frame inside = draw();
            expect_state_restored();
            save(across, std::string("edge") + std::to_string(int(h)) + (smooth ? "_smooth_" : "_texture_") + m.name);
            long differing = 0, fog_below = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const uint8_t *a = across.at(x, y), *b = inside.at(x, y);
                    int diff = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
                    differing += diff > 30;
                    fog_below += y < H / 2 && is_fog(a, 0);
                }
            EXPECT_LT(differing, W * H / 100) << "pixels that differ between the two frames";
            // At height 40 the camera sits in a tree crown on this map and looks
            // out through leaves; from 56 it sees open ground past the edge.
            if (h > 50.0f) {
                EXPECT_LT(fog_below, W * H / 20) << "the lower half shows terrain, not the clear colour";
            }
        }
    }
}

TEST_P(RenderGl, DamageOverlayShowsOnTheFace) {
    const MeshMode m = GetParam();
    ASSERT_TRUE(worldview_rebuild(m.greedy, m.displaylist));
    // Straight down at a damaged block of the strip: with greedy meshing its
    // top is part of a large merged quad, without it the overlay relies on
    // equal depth with the block's own face.
    const int bx = 150, by = 250;
    // Stamped an hour ahead: however slowly the frames below are drawn, the
    // overlay cannot expire before they are.
    damaged_block_hit(bx, STRIP_H, by, DAMAGE_SPADE, window_time() + 3600.0f);
    for (int smooth = 0; smooth <= 1; smooth++) {
        SCOPED_TRACE(smooth ? "smooth fog" : "texture fog");
        settings.smooth_fog = smooth;
        worldview_camera(camera, bx + 0.5f, STRIP_TOP + 14.0f, by + 0.5f, 0.0f, 3.14f);
        Frame f = draw();
        expect_state_restored();
        if (smooth == 0)
            save(f, std::string("damage_") + m.name);
        const uint8_t* hit = f.at(W / 2, H / 2);
        const uint8_t* clean = f.at(W / 2 + 60, H / 2);  // two blocks away
        EXPECT_GT(clean[0], 200);
        EXPECT_LT(hit[0], clean[0] * 0.8f) << "the overlay darkens the damaged block";
        EXPECT_GT(hit[0], clean[0] * 0.4f) << "half damage is a translucent overlay";
        // Every pixel of the face is covered evenly: no depth fighting.
        const int half = 12;  // pixels, well inside the block's 30-pixel face
        for (int dy = -half; dy <= half; dy += 4)
            for (int dx = -half; dx <= half; dx += 4)
                EXPECT_NEAR(f.at(W / 2 + dx, H / 2 + dy)[0], hit[0], 6) << dx << "," << dy;
    }
    damaged_blocks_clear();
}

INSTANTIATE_TEST_SUITE_P(Meshes, RenderGl,
                         ::testing::Values(MeshMode{false, false, "simple_buffers"},
                                           MeshMode{false, true, "simple_lists"},
                                           MeshMode{true, false, "greedy_buffers"},
                                           MeshMode{true, true, "greedy_lists"}),
                         [](const ::testing::TestParamInfo<MeshMode>& info) { return std::string(info.param.name); });

// A falling group is drawn by the pass, translucent, over whatever is behind it.
TEST_F(RenderGl, FallingBlocksAreDrawnTranslucent) {
    ASSERT_TRUE(worldview_rebuild(false, false));
    const glm::vec3 eye(102.0f, STRIP_TOP + 8.0f, CENTRE_Z);
    const float yaw = 1.5707964f, pitch = 1.5707964f - 0.3f;  // up into the open sky
    const glm::vec3 at = eye + camera_direction(yaw, pitch) * 8.0f;
    // A blue 2 x 2 x 2 cube with its pivot at the centre.
    falling_block fb;
    fb.voxels = std::make_unique<hashtable<uint32_t, uint32_t>>();
    ht_create(*fb.voxels, 16);
    fb.voxels->hash = ht_int_hash<uint32_t>;
    fb.voxels->equal = ht_int_equal<uint32_t>;
    for (int x = 0; x < 2; x++)
        for (int h = 0; h < 2; h++)
            for (int y = 0; y < 2; y++)
                ASSERT_TRUE(ht_insert(*fb.voxels, world_key(x, h, y), 0xFF0000u));
    fb.voxel_count = 8;
    for (float& p : fb.pivot)
        p = 1.0f;
    fb.position[0] = at.x;
    fb.position[1] = at.y;
    fb.position[2] = at.z;
    falling_blocks_add(std::move(fb));
    for (int smooth = 0; smooth <= 1; smooth++) {
        SCOPED_TRACE(smooth ? "smooth fog" : "texture fog");
        settings.smooth_fog = smooth;
        worldview_camera(camera, eye.x, eye.y, eye.z, yaw, pitch);
        Frame f = draw();
        expect_state_restored();
        save(f, std::string("falling_") + (smooth ? "smooth" : "texture"));
        const uint8_t* p = f.at(W / 2, H / 2);
        EXPECT_GT(p[2], 200);
        EXPECT_LT(p[0], 70) << "mostly the group's blue";
        EXPECT_GT(p[1], 20) << "with some of the sky through it";
        EXPECT_LT(p[1], 110);
        EXPECT_TRUE(is_fog(f.at(W / 2, H - 1))) << "the sky around it";
    }
    falling_blocks_clear();
    Frame after = draw();
    EXPECT_TRUE(is_fog(after.at(W / 2, H / 2))) << "gone with its record";
}

// Inside a block only the clear colour shows, while the depth buffer keeps the
// world; during a map download that colour is black.
TEST_F(RenderGl, CameraInsideABlockShowsTheClearColour) {
    ASSERT_TRUE(worldview_rebuild(false, false));
    const glm::vec3 eye(200.5f, 0.5f, 200.5f);  // the bottom layer is always solid
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        ASSERT_TRUE(render_camera_in_block(&map_store, eye));
    }
    for (int downloading = 0; downloading <= 1; downloading++) {
        worldview_camera(camera, eye.x, eye.y, eye.z, 1.0f, 1.2f);
        worldview_frame(downloading != 0);
        Frame f;
        worldview_read(f.rgba, W, H);
        f.depth.resize(static_cast<size_t>(W) * H);
        glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, f.depth.data());
        expect_state_restored();
        save(f, downloading ? "inside_block_downloading" : "inside_block");
        long other = 0, depth_written = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint8_t* p = f.at(x, y);
                bool clear = downloading ? (p[0] == 0 && p[1] == 0 && p[2] == 0) : is_fog(p);
                other += !clear;
                depth_written += f.depth_at(x, y) < 1.0f;
            }
        EXPECT_EQ(other, 0) << (downloading ? "downloading" : "fog");
        EXPECT_GT(depth_written, 0) << "only the colour buffer is cleared";
    }
    // Above the terrain the world is drawn again.
    worldview_camera(camera, 200.5f, 62.5f, 200.5f, 1.0f, 2.0f);
    Frame f = draw();
    long terrain = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            terrain += !is_fog(f.at(x, y));
    EXPECT_GT(terrain, W * H / 4);
}

}  // namespace

// Faces merged by shape with their colours in a texture draw the picture of
// the mode they come from: the same views, pixel by pixel, every mesher, both
// fog techniques, both draw-list modes. At most this many pixels of the
// 480 000 (0.05 %) may differ.
constexpr long TEXTURED_PIXEL_SLACK = 240;

TEST_F(RenderGl, TexturedMeshingDrawsTheSamePicture) {
    struct Mode {
        bool greedy, occlusion, displaylist;
        const char* name;
    } modes[] = {
        {false, false, false, "simple"},     {false, true, false, "simple_occlusion"},
        {true, false, false, "greedy"},      {false, false, true, "simple_lists"},
        {false, true, true, "simple_occlusion_lists"},
    };
    struct View {
        float x, y, z, yaw, pitch;
    } views[] = {
        {256.0f, 44.0f, 256.0f, 2.04f, 1.75f}, {10.0f, 56.0f, 10.0f, 4.712f, 1.8f},
        {256.0f, 90.0f, 200.0f, 0.0f, 2.3f},   {200.0f, STRIP_TOP + 6.0f, 240.0f, 1.2f, 1.9f},
    };
    for (const Mode& m : modes) {
        settings.ambient_occlusion = m.occlusion;
        std::vector<Frame> want[2], got[2];
        for (int textured = 0; textured <= 1; textured++) {
            settings.smooth_fog = 0;  // meshes are textured only for the texture fog
            ASSERT_TRUE(worldview_rebuild(m.greedy, m.displaylist, textured != 0));
            if (textured) {
                bool any = false;
                for (const chunk& c : chunks)
                    any |= c.mesh.has_texcoords != 0;
                ASSERT_TRUE(any) << "the rebuild made textured meshes";
            }
            for (int smooth = 0; smooth <= 1; smooth++) {
                settings.smooth_fog = smooth;
                for (const View& v : views) {
                    worldview_camera(camera, v.x, v.y, v.z, v.yaw, v.pitch);
                    (textured ? got : want)[smooth].push_back(draw());
                    expect_state_restored();
                }
            }
        }
        for (int smooth = 0; smooth <= 1; smooth++)
            for (size_t i = 0; i < std::size(views); i++) {
                SCOPED_TRACE(std::string(m.name) + (smooth ? " smooth fog" : " texture fog") + " view " +
                             std::to_string(i));
                const Frame &a = want[smooth][i], &b = got[smooth][i];
                long off1 = 0, off4 = 0, off16 = 0;
                int worst = 0;
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        int d = 0;
                        for (int c = 0; c < 3; c++)
                            d = std::max(d, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
                        off1 += d > 1;
                        off4 += d > 4;
                        off16 += d > 16;
                        worst = std::max(worst, d);
                    }
                std::printf("%s %s view %zu: off by more than 1: %ld, by more than 4: %ld, by more than 16: %ld; "
                            "worst %d\n",
                            m.name, smooth ? "smooth fog" : "texture fog", i, off1, off4, off16, worst);
                if (i == 0 && smooth == 0) {
                    save(b, std::string("textured_") + m.name);
                }
                // Texture fog (where the mode is used): the same picture but for
                // single pixels where a merged face meets smaller ones (a sliver
                // of what lies behind) and texel edges round the other way.
                if (!smooth) {
                    EXPECT_LE(off1, TEXTURED_PIXEL_SLACK);
                } else if (!m.greedy) {
                    // Smooth fog lights the corners of the faces, so a merged
                    // face shades a little differently from its unit faces; the
                    // mode is not used there, but a mesh built before the fog was
                    // switched still draws close to the picture.
                    EXPECT_LE(off16, TEXTURED_PIXEL_SLACK);
                }
            }
    }
    settings.ambient_occlusion = 0;
    settings.smooth_fog = 0;
    settings.textured_meshing = 0;
}
