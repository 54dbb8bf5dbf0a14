// The in-game view on real OpenGL, frame by frame as the client draws it (world
// pass with the objectives and the entity pass, render_3D, the 2D overlay), on
// a generated map with a flat test field: the first-person view with every
// tool, the scope, the tool bar while switching, the block preview in white and
// red, the team menu's figures, the weapon menu's guns, tracers and casings in
// flight, and the intel, base and territory models in the world.
// Pictures land in <build>/artefacts/combat_*.png.
#include "../../tools/worldview/worldview.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "headless_gl.h"

#include "view/effects.h"
#include "screens/hud.h"
#include "screens/ingame.h"
#include "screens/ingame_view.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "network/map_transfer.h"
#include "world/player.h"
#include "view/sound.h"
#include "screens/play.h"
#include "sim/weapon.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int W = 800, H = 600;
// The view and the effects see one fixed instant, so however long a frame takes
// to draw, a raise or a tracer started at NOW is still where the test put it.
constexpr float NOW = 1000.0f;
float test_clock() { return NOW; }
constexpr uint32_t SEED = 1;

// The field: columns x 100..199, map y 200..299, solid at height 30 and air
// above, so a player stands at height 31. One marker block stands on it.
constexpr int FIELD_X0 = 100, FIELD_X1 = 200, FIELD_Y0 = 200, FIELD_Y1 = 300, FIELD_H = 30;
constexpr uint32_t FIELD_COLOR = 0x5E7F3A;  // store colour 0xRRGGBB
constexpr float GROUND = FIELD_H + 1.0f;
constexpr float STAND_X = 120.5f, STAND_Z = 250.5f;
constexpr int PILLAR_X = 123, PILLAR_Y = 250;

void cut_field(voxel_map* map) {
    for (int y = FIELD_Y0; y < FIELD_Y1; y++)
        for (int x = FIELD_X0; x < FIELD_X1; x++) {
            for (int h = FIELD_H + 1; h < MAP_DEPTH; h++)
                map_set_air(map, x, y, MAP_DEPTH - 1 - h);
            map_set(map, x, y, MAP_DEPTH - 1 - FIELD_H, FIELD_COLOR);
        }
    map_set(map, PILLAR_X, PILLAR_Y, MAP_DEPTH - 1 - (FIELD_H + 1), 0x808080);
}

struct Frame {
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return rgba.data() + 4 * (static_cast<size_t>(y) * W + x); }
    int count(int x0, int y0, int x1, int y1, const std::function<bool(const uint8_t*)>& pick) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += pick(at(x, y)) ? 1 : 0;
        return n;
    }
    int differing(const Frame& o, int x0 = 0, int y0 = 0, int x1 = W, int y1 = H) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t *a = at(x, y), *b = o.at(x, y);
                n += (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) > 30 ? 1 : 0;
            }
        return n;
    }
};

bool bluish(const uint8_t* p) { return p[2] > p[0] + 60 && p[2] > p[1] + 40; }
bool greenish(const uint8_t* p) { return p[1] > p[0] + 50 && p[1] > p[2] + 50; }
bool white(const uint8_t* p) { return p[0] > 235 && p[1] > 235 && p[2] > 235; }
bool red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool dark(const uint8_t* p) { return p[0] < 20 && p[1] < 20 && p[2] < 20; }
bool warm(const uint8_t* p) { return p[0] > 100 && p[0] > p[1] && p[0] > p[2] + 50; }  // tracers and brass, lit by half

// The 2D projection of the frame render.
void projection_2d() {
    glDisable(GL_DEPTH_TEST);
    matrix_ortho(matrix_projection, 0.0f, static_cast<float>(W), 0.0f, static_cast<float>(H), -1.0f, 1.0f);
    matrix_identity(matrix_view);
    matrix_identity(matrix_model);
    matrix_upload_projection();
    matrix_upload();
}

// One client frame: world pass with the screen's parts, render_3D, overlay.
Frame frame(bool overlay = true) {
    render_clear_color(map_transfer.loading);
    static std::vector<render_object> objects;
    ingame_view_objectives(objects);
    ingame_view_show_local(ingame_render_localplayer());
    render_world_pass(render_scene{objects, ingame_view_entity_pass});
    ingame_view_render_3D(TEAM_SPECTATOR);
    projection_2d();
    if (overlay)
        ingame_render_2D(nullptr, W / 800.0f, H / 600.0f);
    glFinish();
    EXPECT_EQ(matrix_stack_depth(), 0);
    Frame f;
    worldview_read(f.rgba, W, H);
    return f;
}

void save(const Frame& f, const std::string& name) {
    worldview_save_png(artefact_path("combat_" + name + ".png").string(), f.rgba, W, H);
}

class CombatGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H) && headless_gl_load_assets("png/splash.png");
        if (!ready)
            return;
        render_gl_defaults();
        glViewport(0, 0, W, H);
        settings.xres = W;
        settings.yres = H;
        draw_list_detect_version();
        world_init(false);
        chunk_init_workers(4);
        const std::string dir = std::string(TESSAROCK_ASSET_DIR) + "/";
        kv6_init_from(dir.c_str());
        particle_init();
        tracer_init();
        grenade_init();
        sound_set_on(false);  // no device here; what is seen is what is checked
        ingame_view_use_clock(test_clock);
        effects_use_clock(test_clock);
        ready = worldview_load_map(SEED, cut_field) && worldview_rebuild(true, false);
    }
    static void TearDownTestSuite() {
        ingame_view_use_clock(window_time);
        effects_use_clock(window_time);
        if (gl.window) {
            world_shutdown();
            headless_gl_close(gl);
        }
    }

    void SetUp() override {
        ASSERT_TRUE(ready) << "no GL context, assets or map";
        player_init(game);
        gamestate_reset();
        snprintf(match.teams[0].name, sizeof match.teams[0].name, "Blue");
        match.teams[0].red = 30, match.teams[0].green = 80, match.teams[0].blue = 240;
        snprintf(match.teams[1].name, sizeof match.teams[1].name, "Green");
        match.teams[1].red = 30, match.teams[1].green = 210, match.teams[1].blue = 50;
        match.state.mode = 255;  // no game mode unless a test sets one
        render_reset_fog_color();
        settings.smooth_fog = 0;
        settings.show_player_arms = 1;
        particle_init();
        tracer_init();
        map_transfer.loading = false;
        ingame_view_set_mouse(ingame_view_mouse{});
        game.local_id = 0;
        game.local.blocks = 50;
        game.local.grenades = 3;
        game.local.gun.clip = 10;
        game.local.gun.reserve = 50;
        game.local.gun.reloading = false;
        game.local.gun.last_shot = -100.0f;
        stand(TOOL_GUN, WEAPON_RIFLE);
        look(1.5707964f, 1.5707964f);
    }

    // The local player on the field in first person, its tool up and ready.
    static Player& stand(uint8_t tool, uint8_t weapon) {
        camera.mode = CAMERA_FIRST_PERSON;
        Player& me = game.players[0];
        me.connected = 1;
        me.alive = 1;
        me.team = 0;
        me.weapon = weapon;
        me.held_tool = tool;
        me.pos[0] = me.display_pos[0] = STAND_X;
        me.pos[1] = me.display_pos[1] = GROUND;
        me.pos[2] = me.display_pos[2] = STAND_Z;
        game.local.view_height = GROUND;
        me.tool_use_time = me.tool_down_time = me.tool_up_time = -100.0f;
        me.tool_raising = 0;
        me.spade_time = -100.0f;
        me.weapon_input = 0;
        me.color[0] = 230, me.color[1] = 40, me.color[2] = 200;  // a magenta block
        return me;
    }
    static void look(float yaw, float pitch) {
        camera.yaw = yaw;
        camera.pitch = pitch;
        const Player& me = game.players[0];
        camera.position = glm::vec3(me.display_pos[0], me.display_pos[1] + 1.1f, me.display_pos[2]);
        const glm::vec3 d = camera_direction(yaw, pitch);
        Player& p = game.players[0];
        for (int k = 0; k < 3; k++)
            p.orientation[k] = p.orientation_smooth[k] = d[k];
    }
    // Another player standing on the field.
    static Player& other(int id, uint8_t team, float x, float z, glm::vec3 facing) {
        Player& p = game.players[id];
        p.connected = 1;
        p.alive = 1;
        p.team = team;
        p.weapon = WEAPON_SMG;
        p.held_tool = TOOL_GUN;
        p.pos[0] = p.display_pos[0] = x;
        p.pos[1] = p.display_pos[1] = GROUND;
        p.pos[2] = p.display_pos[2] = z;
        for (int k = 0; k < 3; k++)
            p.orientation[k] = p.orientation_smooth[k] = facing[k];
        p.tool_use_time = -100.0f;
        p.spade_time = -100.0f;
        return p;
    }

    static HeadlessGl gl;
    static bool ready;
};
HeadlessGl CombatGl::gl;
bool CombatGl::ready = false;

TEST_F(CombatGl, FirstPersonWithEveryTool) {
    struct Case {
        const char* name;
        uint8_t tool, weapon;
    } cases[] = {
        {"spade", TOOL_SPADE, WEAPON_RIFLE}, {"block", TOOL_BLOCK, WEAPON_RIFLE},
        {"rifle", TOOL_GUN, WEAPON_RIFLE},   {"smg", TOOL_GUN, WEAPON_SMG},
        {"shotgun", TOOL_GUN, WEAPON_SHOTGUN}, {"grenade", TOOL_GRENADE, WEAPON_RIFLE},
    };
    settings.show_player_arms = 0;
    stand(TOOL_GUN, WEAPON_RIFLE);
    game.players[0].connected = 0;  // no own model at all: the reference
    const Frame bare = frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stand(c.tool, c.weapon);
        const Frame f = frame();
        save(f, std::string("first_person_") + c.name);
        // The tool sits in the lower right quarter of the view.
        EXPECT_GT(f.differing(bare, W / 2, 0, W, H / 2), 1500);
        if (c.tool == TOOL_BLOCK) {
            EXPECT_GT(f.count(W / 2, 0, W, H / 2, [](const uint8_t* p) { return p[0] > 120 && p[2] > 100 && p[1] < 60; }),
                      500)
                << "the block in the selected colour";
        }
    }
}

TEST_F(CombatGl, ScopeSight) {
    Player& me = stand(TOOL_GUN, WEAPON_RIFLE);
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    const Frame f = frame();
    save(f, "scope_rifle");
    // The square sight is as high as the window: its corners are the mask.
    EXPECT_TRUE(dark(f.at(W / 2 - H / 2 + 10, 10)) && dark(f.at(W / 2 + H / 2 - 10, 10)))
        << "the mask around the round view";
    EXPECT_FALSE(dark(f.at(W / 2 + 40, H / 2 + 40))) << "the world through the glass";
}

TEST_F(CombatGl, ToolBarWhileSwitching) {
    Player& me = stand(TOOL_GUN, WEAPON_SMG);
    const Frame before = frame();
    tool_switch_start(me, NOW, false, false);
    const Frame f = frame();
    save(f, "tool_bar");
    // The bar's models across the lower middle, the first-person model gone.
    EXPECT_GT(f.differing(before, W / 4, H / 6, 3 * W / 4, H / 2), 1500);
}

TEST_F(CombatGl, BlockPreviewWhiteAndRed) {
    stand(TOOL_BLOCK, WEAPON_RIFLE);
    look(1.5707964f, 2.2f);  // down at the ground in front
    const Frame with = frame();
    save(with, "preview_white");
    EXPECT_GT(with.count(0, 0, W, H, white), 150);
    game.local.blocks = 0;
    const Frame without = frame();
    save(without, "preview_red");
    EXPECT_GT(without.count(0, 0, W, H, red), 150);
    EXPECT_LT(without.count(0, H / 4, W, 3 * H / 4, white), with.count(0, H / 4, W, 3 * H / 4, white));
}

TEST_F(CombatGl, TeamMenuFigures) {
    camera.mode = CAMERA_OVERVIEW;
    camera.position = glm::vec3(256.0f, 79.0f, 256.0f);
    game.players[0].connected = 0;
    game.players[0].team = TEAM_SPECTATOR;
    match.state.selection = GAMESTATE_SELECT_TEAM;
    const Frame f = frame();
    save(f, "team_menu");
    EXPECT_GT(f.count(0, 0, W / 2, H / 2, bluish), 400) << "team 0 on the left";
    EXPECT_GT(f.count(W / 2, 0, W, H / 2, greenish), 400) << "team 1 on the right";
}

TEST_F(CombatGl, WeaponMenuGuns) {
    camera.mode = CAMERA_OVERVIEW;
    camera.position = glm::vec3(256.0f, 79.0f, 256.0f);
    game.players[0].connected = 0;
    match.state.selection = GAMESTATE_SELECT_NONE;
    const Frame none = frame();
    match.state.selection = GAMESTATE_SELECT_WEAPON;
    const Frame f = frame();
    save(f, "weapon_menu");
    for (int third = 0; third < 3; third++)
        EXPECT_GT(f.differing(none, third * W / 3, H / 6, (third + 1) * W / 3, H / 2), 300) << "gun " << third;
}

TEST_F(CombatGl, TracersAndCasingsInFlight) {
    stand(TOOL_SPADE, WEAPON_RIFLE);
    // A player six blocks ahead fires across the view into the sky.
    Player& shooter = other(1, 1, STAND_X + 6.0f, STAND_Z - 3.0f, glm::normalize(glm::vec3(0.0f, 0.15f, 1.0f)));
    shooter.ammo = 30;
    const Frame quiet = frame();
    shooter.weapon_input = WEAPON_INPUT_PRIMARY;
    for (int i = 0; i < 4; i++) {
        shooter.shot_time = -100.0f;
        shooter.casing_pos[0] = STAND_X + 5.8f - 0.2f * static_cast<float>(i);
        shooter.casing_pos[1] = GROUND + 1.3f + 0.1f * static_cast<float>(i);
        shooter.casing_pos[2] = STAND_Z - 3.0f;
        shooter.casing_dir[0] = -1.0f;
        play_fire_remote(shooter, 1, NOW);
        effects_events heard;
        tracers_update_at(0.002f, NOW, heard);  // half a block further each
    }
    shooter.weapon_input = 0;  // no more shots while the picture is taken
    EXPECT_EQ(tracers_count(), 4u);
    const Frame f = frame();
    save(f, "tracers_casings");
    // Counted where the tracers and casings fly, above the first-person tool
    // and left of the minimap: both have warm pixels of their own, which a busy
    // machine's frames have shown in other states (hundreds fewer after the
    // shots than before them).
    // (The frame's rows come bottom first.)
    const int x1 = 3 * W / 4, y0 = H / 2;
    EXPECT_GT(f.count(0, y0, x1, H, warm) - quiet.count(0, y0, x1, H, warm), 40);
}

TEST_F(CombatGl, ObjectivesInTheWorld) {
    stand(TOOL_SPADE, WEAPON_RIFLE);
    look(1.5707964f, 1.75f);
    settings.show_player_arms = 0;
    game.players[0].connected = 0;
    // Capture the flag: team 0's intel and team 1's base ahead, team 1's intel carried.
    match.state.mode = GAMESTATE_MODE_CTF;
    const float wire_z = static_cast<float>(MAP_DEPTH - 1 - FIELD_H);  // the block they stand on
    match.state.ctf.intel[0] = PacketIntelState{0, STAND_X + 5.0f, STAND_Z - 1.5f, wire_z};
    match.state.ctf.intel[1] = PacketIntelState{0, STAND_X + 5.0f, STAND_Z + 1.5f, wire_z};
    match.state.ctf.intel_flags = 2;
    match.state.ctf.base[1][0] = STAND_X + 8.0f, match.state.ctf.base[1][1] = STAND_Z + 2.0f, match.state.ctf.base[1][2] = wire_z;
    match.state.ctf_known = GAMESTATE_CTF_ALL_KNOWN;  // as a whole state data leaves it
    const Frame ctf = frame();
    save(ctf, "objectives_ctf");
    EXPECT_GT(ctf.count(0, 0, W, H, bluish), 200) << "team 0's intel";
    EXPECT_GT(ctf.count(0, 0, W, H, greenish), 200) << "team 1's base";

    // Territorial control: three territories, owned by team 0, team 1 and nobody.
    match.state.mode = GAMESTATE_MODE_TC;
    match.state.tc.count = 3;
    const uint8_t owners[3] = {0, 1, 255};
    for (int i = 0; i < 3; i++)
        match.state.tc.territories[static_cast<size_t>(i)] =
            PacketTerritory{STAND_X + 7.0f, STAND_Z - 4.0f + 4.0f * static_cast<float>(i), wire_z, owners[i]};
    const Frame tc = frame();
    save(tc, "objectives_tc");
    EXPECT_GT(tc.count(0, 0, W, H, bluish), 200);
    EXPECT_GT(tc.count(0, 0, W, H, greenish), 200);
    EXPECT_GT(tc.count(W / 2, H / 4, W, 3 * H / 4, dark), 100) << "the unowned one in black";
}

}  // namespace
