// Players drawn with real OpenGL from the generated models: the body in its
// team's colour where the torso stands, a dead body on the ground, the local
// first-person view with and without arms. Pictures land in
// <build>/artefacts/player_*.png.
#include "headless_gl.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "view/camera.h"
#include "core/config.h"
#include "world/map.h"
#include "core/matrix.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "world/player.h"
#include "view/player_render.h"
#include "view/tesselator.h"
#include "view/texture.h"
#include "platform/window.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 192;
// The figure's base point; the camera sits 4 units along +x and a little higher, so a figure
// turned to +x faces it.
constexpr float X = 100, Y = 30, Z = 100;  // display_pos of the figure
const glm::vec3 CAMERA(X + 4, Y + 0.2f, Z);

// One RGBA picture as glReadPixels delivers it: row 0 is the bottom of the view and y grows
// upward, the same direction project() uses. Coordinates are not checked, so x and y must lie in 0
// to SIZE - 1.
struct image {
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * SIZE + x) * 4]; }
    // The clear colour is black, so a pixel with any red, green or blue counts as drawn. Alpha is
    // ignored because the clear sets it to 1 as well.
    bool drawn(int x, int y) const {
        const uint8_t* p = at(x, y);
        return p[0] + p[1] + p[2] > 0;
    }
    int count(bool (*pick)(const uint8_t*)) const {
        int n = 0;
        for (int y = 0; y < SIZE; y++)
            for (int x = 0; x < SIZE; x++)
                n += pick(at(x, y)) ? 1 : 0;
        return n;
    }
};

// The margin of 40 tolerates shading: team 0's (40, 200, 80) at half light is (20, 100, 40), and
// 100 still exceeds 40 + 40. Grey and white pixels match neither this nor reddish().
bool greenish(const uint8_t* p) { return p[1] > p[0] + 40 && p[1] > p[2] + 40; }
bool reddish(const uint8_t* p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }
bool any(const uint8_t* p) { return p[0] + p[1] + p[2] > 0; }

class PlayerRenderGl : public testing::Test {
protected:
    // Opens one context for the whole suite. It comes first because the texture calls below need a
    // current context; without one no test can run, so the process exits.
    static void SetUpTestSuite() {
        if (!headless_gl_open(gl, SIZE, SIZE))
            std::exit(1);
        draw_list_detect_version();
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        const uint8_t white[4] = {255, 255, 255, 255};
        // At 1x1 pixel, level 0 is already the full mipmap chain, so the texture is complete under
        // OpenGL's default minifying filter.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glBindTexture(GL_TEXTURE_2D, 0);
        texture white_texture;
        white_texture.texture_id = name;
        texture_put(texture_id::WHITE, white_texture);
        const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
        kv6_init_from(dir.c_str());
        map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);  // open sky: full sun light
        settings.xres = settings.yres = SIZE;
    }
    static void TearDownTestSuite() { headless_gl_close(gl); }

    // Puts shared globals back to a known state before each test. The team colours and local_id
    // are written after the resets, so the values here are the ones that hold.
    void SetUp() override {
        player_init(game);
        gamestate_reset();
        match.teams[0].red = 40, match.teams[0].green = 200, match.teams[0].blue = 80;
        match.teams[1].red = 210, match.teams[1].green = 40, match.teams[1].blue = 40;
        // Tests that show whole bodies use ids from 1 up, so only the first-person test draws the
        // local player.
        game.local_id = 0;
        camera.mode = CAMERA_FREE;
        camera.follow_attached = false;
        settings.show_player_arms = 0;
        matrix_stack_reset();
    }

    // Fills a living player at the figure's x and y. pos and display_pos are set alike; a test
    // that needs another pose changes the returned reference before calling draw().
    static Player& place(int id, uint8_t team, float z = Z) {
        Player& p = game.players[id];
        p.connected = 1;
        p.alive = 1;
        p.team = team;
        p.pos[0] = p.display_pos[0] = X;
        p.pos[1] = p.display_pos[1] = Y;
        p.pos[2] = p.display_pos[2] = z;
        p.orientation[0] = p.orientation_smooth[0] = 1.0f;  // facing the camera
        p.held_tool = TOOL_GUN;
        // Tool use and digging are dated far in the past, so neither is meant to be under way in
        // the picture.
        p.tool_use_time = -100.0f;
        p.spade_time = -100.0f;
        p.stride_time = window_time();
        return p;
    }

    // Clears, looks from eye toward target, draws the listed players.
    static image draw(glm::vec3 eye, glm::vec3 target, std::initializer_list<int> ids) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        camera.position = eye;
        matrix_perspective(matrix_projection, 0.9f, 1.0f, 0.05f, 100.0f);
        matrix_upload_projection();
        matrix_lookat(matrix_view, eye, target, {0, 1, 0});
        matrix_identity(matrix_model);
        matrix_upload();
        const GLfloat position[4] = {0, 1, 1, 0};
        // OpenGL transforms a light position by the modelview matrix current at this call, so it
        // must follow matrix_upload(). The last component 0 makes it a direction, not a point.
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        for (int id : ids)
            player_render(game.players[id], id, window_time());
        // Every matrix pushed while drawing a player must have been popped again.
        EXPECT_EQ(matrix_stack_depth(), 0);
        image out;
        out.rgba.resize(static_cast<size_t>(SIZE) * SIZE * 4);
        glFinish();
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
        return out;
    }

    // Maps a world point to a pixel of the last draw(), so call it after the draw in question. The
    // divide by w needs a point in front of the camera; the point looked at has clip x and y of 0
    // and lands at about 0.5 * 192 = 96 both ways.
    static glm::ivec2 project(glm::vec3 world) {
        const glm::vec4 c = matrix_projection * matrix_view * glm::vec4(world, 1.0f);
        return {static_cast<int>((c.x / c.w * 0.5f + 0.5f) * SIZE), static_cast<int>((c.y / c.w * 0.5f + 0.5f) * SIZE)};
    }

    static void save(const image& img, const char* name) {
        EXPECT_TRUE(headless_gl_save_artefact(img.rgba, SIZE, SIZE, name, false));
    }

    static HeadlessGl gl;
};
// Shared by all tests of the suite, from SetUpTestSuite() to TearDownTestSuite().
HeadlessGl PlayerRenderGl::gl;

TEST_F(PlayerRenderGl, BodyInTeamColourWhereTheTorsoStands) {
    struct Case {
        uint8_t team;
        bool (*own)(const uint8_t*);
        bool (*other)(const uint8_t*);
        const char* file;
    } cases[] = {{0, greenish, reddish, "player_team0.png"}, {1, reddish, greenish, "player_team1.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // GoogleTest runs SetUp() once per test, not per loop pass, so the second team gets its
        // fresh state here.
        SetUp();
        place(1, c.team);
        const image img = draw(CAMERA, {X, Y + 0.2f, Z}, {1});
        save(img, c.file);
        EXPECT_GT(img.count(c.own), 300);
        // A few stray pixels of the other colour are allowed: with 305 of its own, the limit is 30
        // and at most 29 pass.
        EXPECT_LT(img.count(c.other), img.count(c.own) / 10);
        // The torso's middle, half a block under the body base, is drawn in
        // the team's colour; beside the body there is nothing.
        const glm::ivec2 torso = project({X, Y + 0.85f - 0.5f, Z});
        EXPECT_TRUE(c.own(img.at(torso.x, torso.y)))
            << "(" << int(img.at(torso.x, torso.y)[0]) << ", " << int(img.at(torso.x, torso.y)[1]) << ", "
            << int(img.at(torso.x, torso.y)[2]) << ")";
        const glm::ivec2 beside = project({X, Y, Z + 1.2f});
        EXPECT_FALSE(img.drawn(beside.x, beside.y));
        // Head to feet: drawn near the head top and the soles, not above.
        const glm::ivec2 head = project({X, Y + 0.85f + 0.4f, Z});
        const glm::ivec2 over = project({X, Y + 0.85f + 0.9f, Z});
        EXPECT_TRUE(img.drawn(head.x, head.y));
        EXPECT_FALSE(img.drawn(over.x, over.y));
    }
}

TEST_F(PlayerRenderGl, DeadBodyLiesOnTheGround) {
    Player& p = place(1, 1);
    p.alive = 0;
    // The camera is raised by 1.5 to look down on the body.
    const image img = draw(CAMERA + glm::vec3(0, 1.5f, 0), {X, Y, Z}, {1});
    save(img, "player_dead.png");
    EXPECT_GT(img.count(any), 100);
    EXPECT_GT(img.count(reddish), 20);
    const int waist = project({X, Y + 0.9f, Z}).y;
    // Rows grow upward, so this covers everything from waist height to the top edge. The assertion
    // stops at the first drawn pixel instead of reporting each one.
    for (int y = waist; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++)
            ASSERT_FALSE(img.drawn(x, y)) << "drawn at " << x << ", " << y << " above the body";
}

TEST_F(PlayerRenderGl, FirstPersonViewWithAndWithoutArms) {
    camera.mode = CAMERA_FIRST_PERSON;
    // Id 0 is game.local_id, which together with the first-person mode selects the player's own
    // view.
    Player& p = place(0, 0);
    p.orientation[0] = p.orientation_smooth[0] = -1.0f;  // looking away from +x
    const glm::vec3 eye(X, Y + 1.1f, Z);
    settings.show_player_arms = 0;
    const image tool_only = draw(eye, eye + glm::vec3(-1, 0, 0), {0});
    settings.show_player_arms = 1;
    // Only the arms setting differs from the picture before, so the extra pixels can be put down
    // to the arms. Team 0 is green, hence the greenish comparison below.
    const image with_arms = draw(eye, eye + glm::vec3(-1, 0, 0), {0});
    save(tool_only, "player_first_person.png");
    save(with_arms, "player_first_person_arms.png");
    EXPECT_GT(tool_only.count(any), 200);               // the gun
    EXPECT_GT(with_arms.count(any), tool_only.count(any) + 200);  // and the arms besides
    EXPECT_GT(with_arms.count(greenish), tool_only.count(greenish));
}

TEST_F(PlayerRenderGl, ContactSheet) {
    // A standing rifleman, a crouched spade holder of the other team and a
    // dead body, seen from the front and a little above: for a person to look at.
    place(1, 0, Z - 1.5f);
    Player& c = place(2, 1, Z);
    c.input_keys = INPUT_CROUCH;
    c.held_tool = TOOL_SPADE;
    Player& b = place(3, 0, Z + 1.5f);
    b.held_tool = TOOL_BLOCK;
    // This yellow counts for neither team: 200 is not above 230 + 40, nor 230 above 200 + 40, so
    // the block cannot help the colour counts below.
    b.color[0] = 230, b.color[1] = 200, b.color[2] = 20;
    // Equal x and z parts of 0.7071 keep the direction at unit length and turn the figure 45
    // degrees from the camera.
    b.orientation[0] = b.orientation_smooth[0] = 0.7071f;
    b.orientation[2] = b.orientation_smooth[2] = 0.7071f;
    Player& d = place(4, 1, Z);
    d.alive = 0;
    d.pos[0] = X + 2.0f;  // lying in front of the others
    const image img = draw({X + 5, Y + 1.5f, Z}, {X, Y, Z}, {1, 2, 3, 4});
    save(img, "player_sheet.png");
    // Only a coarse check that both teams show up; the arrangement itself is left to the eye.
    EXPECT_GT(img.count(greenish), 300);
    EXPECT_GT(img.count(reddish), 300);
}

}  // namespace
