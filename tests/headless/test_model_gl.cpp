// Voxel models drawn with real OpenGL: the quad path and the point path (GLSL
// program and fixed-function points), in display lists and buffer objects,
// with team colours, the tint of a colorize model and the state left behind.
// Pictures of the generated models land in <build>/artefacts/model_*.png.
#include "headless_gl.h"
#include "client_match.h"

#include "core/config.h"
#include "core/matrix.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "view/texture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 128;
using rgb = std::array<int, 3>;

// 4 x 4 x 2 fixture: the top layer's x < 2 half is black (team colour), the
// other half red; the bottom layer grey. Top voxels carry an upward normal.
std::vector<uint8_t> fixture_bytes() {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto putf = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put32(v);
    };
    put32(KV6_MAGIC);
    put32(4), put32(4), put32(2);
    putf(2.0f), putf(2.0f), putf(2.0f);  // pivot at the centre of the bottom
    put32(32);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++) {
            const bool team = x < 2;
            // z 0 is the top: b, g, r, a, z, faces, normal (0: nearly straight up)
            out.insert(out.end(), {static_cast<uint8_t>(team ? 0 : 40), static_cast<uint8_t>(team ? 0 : 40),
                                   static_cast<uint8_t>(team ? 0 : 200), 128, 0, 0, KV6_FACE_TOP, 0});
            out.insert(out.end(), {120, 120, 120, 128, 1, 0, KV6_FACE_BOTTOM, 255});
        }
    for (int x = 0; x < 4; x++)
        put32(8);
    for (int c = 0; c < 16; c++)
        out.insert(out.end(), {2, 0});
    return out;
}

class ModelGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!headless_gl_open(gl, SIZE, SIZE))
            std::exit(1);
        draw_list_detect_version();
        gl_major = draw_list_gl_major;
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        const uint8_t white[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        texture white_texture;
        white_texture.texture_id = name;
        texture_put(texture_id::WHITE, white_texture);
        match.teams[0].red = 40, match.teams[0].green = 200, match.teams[0].blue = 80;
        match.teams[1].red = 220, match.teams[1].green = 60, match.teams[1].blue = 40;
    }
    static void TearDownTestSuite() {
        kv6_release_all();
        headless_gl_close(gl);
    }
    void SetUp() override {
        draw_list_gl_major = gl_major;
        settings.voxlap_models = 0;
        settings.force_displaylist = 0;
        settings.greedy_meshing = 1;
        settings.yres = SIZE;
        glViewport(0, 0, SIZE, SIZE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        // Light 0 passes vertex colours through unchanged: no global ambient,
        // full ambient, no diffuse.
        const GLfloat zero[4] = {0, 0, 0, 1}, one[4] = {1, 1, 1, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
        glLightfv(GL_LIGHT0, GL_AMBIENT, one);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, zero);
        // Looking straight down on the 4 x 4 unit model in the middle of an
        // 8 x 8 view (16 pixels per voxel): +x right, model +y down.
        matrix_ortho(matrix_projection, -4, 4, -4, 4, -10, 10);
        matrix_upload_projection();
        matrix_lookat(matrix_view, {0, 5, 0}, {0, 0, 0}, {0, 0, -1});
        matrix_identity(matrix_model);
        matrix_stack_reset();
        ASSERT_TRUE(kv6_parse(fixture, fixture_bytes(), 1.0f));
    }
    void TearDown() override { kv6_release(fixture); }

    static rgb pixel(int x, int y) {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    static void expect_near(const rgb& got, const rgb& want, int tolerance = 3) {
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(got[k], want[k], tolerance) << "channel " << k << " of (" << got[0] << ", " << got[1] << ", "
                                                    << got[2] << ")";
    }
    static void expect_state_restored() {
        EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
        EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
        EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        GLint mode = 0, program = -1, bound = -1;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        EXPECT_EQ(mode, GL_MODULATE);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        if (draw_list_gl_major > 1) {
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            EXPECT_EQ(program, 0);
            EXPECT_FALSE(glIsEnabled(GL_VERTEX_PROGRAM_POINT_SIZE));
        }
        EXPECT_EQ(matrix_stack_depth(), 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    static HeadlessGl gl;
    static int gl_major;
    model fixture;
};
HeadlessGl ModelGl::gl;
int ModelGl::gl_major = 1;

// Centres of top voxels (1, 1) (team colour) and (2, 1) (red).
constexpr int LEFT_X = 56, RIGHT_X = 72, MID_Y = 72;
const rgb RED = {200, 40, 40};

rgb team_shade(int team) {
    if (team != 0 && team != 1)
        return {0, 0, 0};
    const gamestate_team& t = match.teams[team];
    return {static_cast<int>(t.red * 0.75f), static_cast<int>(t.green * 0.75f), static_cast<int>(t.blue * 0.75f)};
}

// What the point shader's own light does to a colour lit by normal index 0
// (nearly straight up): d = clamp(N . L) * 0.5 + 0.5 with L = (0, -1, 1) / sqrt 2.
rgb shader_lit(const rgb& c) {
    const glm::vec3 n = kv6_normal(0);
    const glm::vec3 render(n.x, -n.z, n.y);
    const float d = std::clamp(glm::dot(glm::normalize(render), glm::normalize(glm::vec3(0, -1, 1))), 0.0f, 1.0f) * 0.5f +
                    0.5f;
    return {static_cast<int>(c[0] * d), static_cast<int>(c[1] * d), static_cast<int>(c[2] * d)};
}

struct draw_case {
    const char* name;
    int team;
    bool colorize;
    bool display_lists;
};
const draw_case CASES[] = {
    {"team 0, buffers", 0, false, false},
    {"team 1, display lists", 1, false, true},
    {"no team draws black", 255, false, false},
    {"tinted, team 1", 1, true, false},
    {"tinted, display lists, no team", 2, true, true},
};
const float TINT[3] = {0.2f, 0.4f, 0.6f};

}  // namespace

TEST_F(ModelGl, QuadPathColoursTeamVoxelsAndTints) {
    for (const draw_case& c : CASES) {
        SCOPED_TRACE(c.name);
        settings.force_displaylist = c.display_lists;
        fixture.colorize = c.colorize;
        fixture.red = TINT[0], fixture.green = TINT[1], fixture.blue = TINT[2];
        kv6_release(fixture);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kv6_render(&fixture, c.team);
        EXPECT_EQ(fixture.mesh.buffer_mode, (!c.display_lists && gl_major > 1) ? 1 : 0);
        expect_near(pixel(LEFT_X, MID_Y), team_shade(c.team));
        expect_near(pixel(RIGHT_X, MID_Y), c.colorize ? rgb{51, 102, 153} : RED);
        expect_near(pixel(2, 2), {0, 0, 0});  // outside the model
        expect_state_restored();
    }
}

TEST_F(ModelGl, PointPathWithTheProgramAndWithFixedFunctionPoints) {
    settings.voxlap_models = 1;
    for (bool program : {true, false}) {
        if (program && gl_major < 2)
            continue;
        // A context below 2 takes the fixed-function points; pretend to be one.
        draw_list_gl_major = program ? gl_major : 1;
        for (const draw_case& c : CASES) {
            SCOPED_TRACE(testing::Message() << c.name << (program ? ", program" : ", fixed function"));
            settings.force_displaylist = c.display_lists;
            fixture.colorize = c.colorize;
            fixture.red = TINT[0], fixture.green = TINT[1], fixture.blue = TINT[2];
            kv6_release(fixture);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            kv6_render(&fixture, c.team);
            EXPECT_EQ(fixture.uploaded_points, 1);
            const rgb tint = {51, 102, 153};
            const rgb right = c.colorize ? tint : RED;
            expect_near(pixel(LEFT_X, MID_Y), program ? shader_lit(team_shade(c.team)) : team_shade(c.team));
            expect_near(pixel(RIGHT_X, MID_Y), program ? shader_lit(right) : right);
            expect_near(pixel(2, 2), {0, 0, 0});
            expect_state_restored();
        }
    }
}

TEST_F(ModelGl, ChangingThePathRebuildsOnTheNextDraw) {
    kv6_render(&fixture, 0);
    EXPECT_EQ(fixture.uploaded, 1);
    EXPECT_EQ(fixture.uploaded_points, 0);
    settings.voxlap_models = 1;
    kv6_release(fixture);  // what applying the settings does
    EXPECT_EQ(fixture.uploaded, 0);
    EXPECT_FALSE(fixture.mesh.created);
    kv6_render(&fixture, 0);
    EXPECT_EQ(fixture.uploaded_points, 1);
    EXPECT_EQ(fixture.mesh.vertex_count, 24);  // one point per voxel: 8 red on top, 16 grey below
    EXPECT_EQ(fixture.mesh_team.vertex_count, 8);
    settings.voxlap_models = 0;  // changed without a release: still the current kind is drawn
    kv6_render(&fixture, 0);
    EXPECT_EQ(fixture.uploaded_points, 0);
    expect_near(pixel(RIGHT_X, MID_Y), RED);
    expect_state_restored();
}

TEST_F(ModelGl, OversizedModelDrawsNothing) {
    kv6_check_size(fixture, 3.0f);  // 4 voxels at scale 1
    kv6_render(&fixture, 0);
    EXPECT_EQ(fixture.uploaded, 0);
    expect_near(pixel(RIGHT_X, MID_Y), {0, 0, 0});
}

// Pictures for a person to look at: a few generated models from an angle, in
// both paths, lit by light 0 from its usual direction.
TEST_F(ModelGl, GeneratedModelsArtefacts) {
    const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
    kv6_init_from(dir.c_str());
    const GLfloat grey[4] = {0.5f, 0.5f, 0.5f, 1}, position[4] = {0, -1, 1, 0};
    const int shown[] = {KV6_PLAYERHEAD, KV6_PLAYERTORSO, KV6_PLAYERARMS, KV6_SMG, KV6_SPADE, KV6_INTEL};
    constexpr int CELL = SIZE;
    const int columns = static_cast<int>(std::size(shown));
    std::vector<uint8_t> sheet(static_cast<size_t>(CELL * columns * CELL * 2) * 4);
    glEnable(GL_CULL_FACE);  // as in the world pass: a face wound inward would leave a hole in the picture
    for (int path = 0; path < 2; path++) {
        settings.voxlap_models = path;
        for (int i = 0; i < columns; i++) {
            const model& m = kv6_get(shown[i]);
            kv6_release_all();  // built again by the path this picture is drawn with
            glClearColor(0.5f, 0.9098f, 1.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            const rgb background = pixel(0, 0);
            const float extent = std::max({m.size_x, m.size_y, m.size_z}) * m.scale;
            matrix_perspective(matrix_projection, 0.9f, 1.0f, 0.1f, 100.0f);
            matrix_upload_projection();
            // Aim at the middle of the model's box, wherever its pivot lies.
            const glm::vec3 centre = glm::vec3(m.size_x * 0.5f - m.pivot_x, m.size_z * 0.5f - m.pivot_z,
                                               m.size_y * 0.5f - m.pivot_y) *
                                     m.scale;
            matrix_lookat(matrix_view, centre + glm::vec3(1.3f, 1.0f, 1.6f) * extent, centre, {0, 1, 0});
            matrix_identity(matrix_model);
            matrix_upload();  // light position in eye space of this view
            glLightfv(GL_LIGHT0, GL_POSITION, position);
            glLightfv(GL_LIGHT0, GL_AMBIENT, grey);
            glLightfv(GL_LIGHT0, GL_DIFFUSE, grey);
            kv6_draw(shown[i], i % 2);
            expect_state_restored();
            std::vector<uint8_t> px(static_cast<size_t>(CELL * CELL) * 4);
            glFinish();
            glReadPixels(0, 0, CELL, CELL, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            int drawn = 0;
            for (int y = 0; y < CELL; y++)
                for (int x = 0; x < CELL; x++) {
                    const uint8_t* p = &px[static_cast<size_t>((y * CELL + x) * 4)];
                    drawn += rgb{p[0], p[1], p[2]} != background ? 1 : 0;
                    uint8_t* q = &sheet[static_cast<size_t>((((1 - path) * CELL + (CELL - 1 - y)) * CELL * columns +
                                                            i * CELL + x) * 4)];
                    std::memcpy(q, p, 3);
                    q[3] = 255;
                }
            EXPECT_GT(drawn, CELL * CELL / 100) << kv6_table[shown[i]].path << " path " << path;
        }
    }
    EXPECT_EQ(lodepng::encode(artefact_path("model_sheet.png").string(), sheet, CELL * columns, CELL * 2), 0u);
    glClearColor(0, 0, 0, 1);
}
