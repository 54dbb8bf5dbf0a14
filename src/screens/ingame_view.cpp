// The in-game 3D view and mouse. See ingame_view.h.
#include "screens/ingame_view.h"

#include "view/camera.h"
#include "view/light.h"
#include "core/config.h"
#include "sim/hitscan.h"
#include "core/matrix.h"
#include "view/model.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "screens/play.h"
#include "world/player.h"
#include "view/sound.h"
#include "sim/weapon.h"
#include "platform/window.h"
#include "world/world.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Turns mouse buttons and the wheel into tool use, block lines and camera following, and builds
// and draws the 3D side of the in-game screen: menu models, tool bar, objective indicator, block
// preview and the local player's own model. The mouse handlers change the local player's record
// and g_mouse, and the frame passes read both afterwards. What to draw is first worked out into
// lists by ingame_view_preview and ingame_view_build_3D, then sent to GL by draw_preview and
// draw_models. The attach functions have to run first: the three pointers start null and are
// followed without a check.
float (*g_clock)() = window_time;
// Buttons held now and the block line being dragged. line_start[2] is a height counted upward, not
// a wire z, so it goes through MAP_TOP - height before it is used as a block_point.
ingame_view_mouse g_mouse;
player_table* g_players = nullptr;  // the client's players, handed over by ingame_view_attach
const gamestate_match* g_match = nullptr;  // the match, handed over by ingame_view_attach_match
const camera_state* g_camera = nullptr;  // the camera, handed over by ingame_view_attach_camera
}  // namespace


namespace {

bool g_show_local = false;  // the in-game overlay's last answer: draw the local player's own model

constexpr float PI = 3.14159265f;
constexpr float DEG = PI / 180.0f;
constexpr int MAP_TOP = MAP_DEPTH - 1;
// A press is 0 here, so testing an action for non-zero would read the buttons backwards.
constexpr int PRESS = 0;
constexpr int RELEASE = 1;
constexpr int BUTTON_LEFT = 0;
constexpr int BUTTON_MIDDLE = 1;
constexpr int BUTTON_RIGHT = 2;

bool sprinting(const Player& p) { return (p.input_keys & INPUT_SPRINT) != 0; }
bool menu_open() {
    return g_match->state.selection == GAMESTATE_SELECT_TEAM || g_match->state.selection == GAMESTATE_SELECT_WEAPON;
}

// An angle of a slow spin at the clock: reduced first, so that a long-running
// clock keeps the rotation smooth instead of stepping with the float's precision.
float spin(float now, float degrees_per_second) {
    // The product and the remainder are taken in double, and the result is narrowed once it is
    // below a full turn. At 101 s and 90 degrees per second, 9090 degrees leave 90.
    const double turns = std::fmod(static_cast<double>(now) * degrees_per_second, 360.0);
    return static_cast<float>(turns) * DEG;
}

// Cells count height upward and wire blocks count z downward from MAP_TOP: height 0 becomes z =
// MAP_TOP. The same subtraction turns z back into height.
block_point wire(const hitscan_cell& c) { return {c.x, c.y, MAP_TOP - c.height}; }

bool camera_target(ray_cast_result& t) {
    // t is overwritten even when the answer is false, so callers may use t.cell only after a true
    // result. Reach is measured from the camera's position.
    t = camera_block_target(camera_sim_world().map);
    return t.found &&
           weapon_target_in_reach(t.cell, g_camera->position.x, g_camera->position.y, g_camera->position.z);
}

// The player whose preview and view this is: the local one in first person, the
// followed one of an attached spectator camera; -1 for none.
int preview_player() {
    if (g_camera->mode == CAMERA_FIRST_PERSON)
        return g_players->local_id;
    // The mask keeps the followed id within 0..255 before it is used as an index into the player
    // table.
    if ((g_camera->mode == CAMERA_FREE || g_camera->mode == CAMERA_THIRD_PERSON) && g_camera->follow_attached)
        return g_camera->follow_player & 0xFF;
    return -1;
}

void add_model(std::vector<player_draw>& out, int id, const glm::mat4& frame, int team) {
    out.push_back(player_draw{id, frame, team, false, {1.0f, 1.0f, 1.0f}});
}

// Moves a model so that its middle, not its pivot, sits at the frame's origin.
void centre(glm::mat4& m, const model& k, float scale, bool whole_halves) {
    // With whole_halves the half is an integer division: a side of 5 gives 2 instead of 2.5, so
    // the offset stays on a whole voxel of the model.
    const float hx = whole_halves ? static_cast<float>(k.size_x / 2) : k.size_x * 0.5f;
    const float hy = whole_halves ? static_cast<float>(k.size_y / 2) : k.size_y * 0.5f;
    const float hz = whole_halves ? static_cast<float>(k.size_z / 2) : k.size_z * 0.5f;
    // The model's z is its vertical axis, so it goes into the frame's y, and the model's y goes
    // into the frame's z.
    matrix_translate(m, (k.pivot_x - hx) * scale, (k.pivot_z - hz) * scale, (k.pivot_y - hy) * scale);
}

// The tool bar shows a rifle for a weapon that has no model of its own.
int gun_model(uint8_t weapon) {
    const int model_id = player_gun_model(weapon);
    return model_id >= 0 ? model_id : KV6_SEMI;
}

void build_tool_bar(float now, std::vector<player_draw>& out) {
    const Player& me = g_players->players[g_players->local_id];
    // The order of the slots has to follow the tool numbers, because the loop compares held_tool
    // with the slot's index.
    const struct {
        int model;
        bool shown;
    } slots[4] = {
        {KV6_SPADE, true},
        {KV6_BLOCK, g_players->local.blocks > 0},
        {gun_model(me.weapon), g_players->local.gun.clip + g_players->local.gun.reserve > 0},
        {KV6_GRENADE, g_players->local.grenades > 0},
    };
    for (int k = 0; k < 4; k++) {
        if (!slots[k].shown)
            continue;
        const bool held = me.held_tool == k;
        glm::mat4 m(1.0f);
        matrix_translate(m, -2.25f, held ? -2.0f : -1.5f, -6.0f);
        // The place comes from the slot's index, so a tool that has run out leaves a gap and the
        // others stay put. The four x values are -2.25, -0.75, 0.75 and 2.25, even about the
        // centre.
        matrix_translate(m, 1.5f * static_cast<float>(k), 0.0f, 0.0f);
        matrix_rotate(m, spin(now, INGAME_VIEW_TOOLBAR_SPIN), 0.0f, 1.0f, 0.0f);
        centre(m, kv6_get(slots[k].model), INGAME_VIEW_TOOL_SCALE, true);
        if (held)
            matrix_scale(m, 1.5f);
        add_model(out, slots[k].model, m, me.team);
        if (slots[k].model == KV6_BLOCK) {
            player_draw& d = out.back();
            // The block takes the player's colour, scaled from 0..255 to 0..1; draw_models applies
            // the tint just before the model is drawn.
            d.tinted = true;
            for (int c = 0; c < 3; c++)
                d.tint[c] = me.color[c] / 255.0f;
        }
    }
}

// A figure of the team menu: a record of no player, standing in a team's colour.
void build_figure(float now, uint8_t team, float x, float turn, std::vector<player_draw>& out) {
    static Player scratch;
    // The record is static, so it is reset on each call; otherwise the second figure would start
    // from what the first one left in it.
    scratch = Player{};
    scratch.orientation[0] = scratch.orientation_smooth[0] = 1.0f;
    scratch.alive = 1;
    scratch.spade_time = FLT_MAX;  // no swing
    scratch.team = team;
    glm::mat4 m(1.0f);
    matrix_translate(m, x, -2.0f, -3.0f);
    matrix_rotate(m, turn, 0.0f, 1.0f, 0.0f);
    player_build(scratch, INGAME_VIEW_SCRATCH_ID, m, now, out);
}

void build_weapon_menu(float now, uint8_t chosen_team, std::vector<player_draw>& out) {
    const bool joined = network_logged_in;
    // Once logged in, the player table holds the real team; before that, the team menu's choice is
    // all there is to colour the guns with.
    const int team = joined ? g_players->players[g_players->local_id].team : chosen_team;
    for (int i = 0; i < WEAPON_COUNT; i++) {
        // There is no fallback model here, unlike in gun_model: each weapon number below
        // WEAPON_COUNT needs a gun model of its own.
        const int gun = player_gun_model(static_cast<uint8_t>(i));
        const model& k = kv6_get(gun);
        glm::mat4 m(1.0f);
        matrix_translate(m, -1.5f + 1.5f * static_cast<float>(i), -1.25f, -3.25f);
        matrix_rotate(m, spin(now, INGAME_VIEW_MENU_SPIN), 0.0f, 1.0f, 0.0f);
        centre(m, k, k.scale, false);
        add_model(out, gun, m, team);
    }
}

// The carried enemy intel, or the first territory within 20 blocks: model and team.
bool indicator_model(int* model_id, int* team) {
    const Player& me = g_players->players[g_players->local_id];
    if (g_match->state.mode == GAMESTATE_MODE_CTF) {
        for (int t = 0; t < 2; t++) {
            const bool carried = g_match->state.ctf.intel_flags & (1 << t);
            // Bit t of intel_flags says that team t's intel is being carried. The carrier must be
            // the local player and on the other team; with t = 0 that is team 1.
            if (carried && g_match->state.ctf.intel[t].carrier == g_players->local_id && me.team == 1 - t) {
                *model_id = KV6_INTEL;
                *team = t;
                return true;
            }
        }
        return false;
    }
    if (g_match->state.mode != GAMESTATE_MODE_TC)
        return false;
    // The count comes from the game state, so it is capped at the size of the territories array.
    const int count = std::min<int>(g_match->state.tc.count, PACKET_TERRITORY_MAX);
    for (int i = 0; i < count; i++) {
        const PacketTerritory& t = g_match->state.tc.territories[static_cast<size_t>(i)];
        const float dx = me.pos[0] - t.x;
        // Player positions are in render order (x, height, y) while a territory is in wire order
        // (x, y, z down), hence the crossed indices and the flipped z.
        const float dy = me.pos[1] - (static_cast<float>(MAP_TOP) - t.z);
        const float dz = me.pos[2] - t.y;
        // Squared distances are compared, which saves a root. The first territory in range by
        // index wins, even if a later one is nearer.
        if (dx * dx + dy * dy + dz * dz <= INGAME_VIEW_INDICATOR_RANGE_SQ) {
            *model_id = KV6_CP;
            *team = t.team;
            return true;
        }
    }
    return false;
}

void draw_models(const std::vector<player_draw>& draws) {
    for (const player_draw& d : draws) {
        if (d.tinted)
            kv6_tint(d.model, d.tint[0], d.tint[1], d.tint[2]);
        matrix_model = d.frame;
        kv6_draw(d.model, d.team);
    }
    // matrix_model is shared by the drawing code; without this reset the last model's frame would
    // carry over into whatever is drawn next.
    matrix_identity(matrix_model);
    matrix_upload();
}

// The 12 edges of each cell's unit cube as int16 lines, over everything.
void draw_preview(const std::vector<ingame_view_cell>& cells) {
    if (cells.empty())
        return;
    matrix_identity(matrix_model);
    matrix_upload();
    // Saves the enables, colour, line width and depth mask changed below, so that glPopAttrib puts
    // them all back. The vertex array enable is client state, which this does not cover, so it is
    // switched off by hand.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1.0f, 0.0f, 0.0f);
    glLineWidth(1.0f);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    for (const ingame_view_cell& c : cells) {
        // The colour turns from red to white once and never goes back, so the list must hold its
        // red cells first, as ingame_view_preview delivers it. With the depth test off, white
        // edges also cover the red ones they share.
        if (c.white)
            glColor3f(1.0f, 1.0f, 1.0f);
        // The cell's y becomes the GL z, and its height the GL y.
        const GLshort x0 = static_cast<GLshort>(c.x), x1 = static_cast<GLshort>(c.x + 1);
        const GLshort h0 = static_cast<GLshort>(c.height), h1 = static_cast<GLshort>(c.height + 1);
        const GLshort z0 = static_cast<GLshort>(c.y), z1 = static_cast<GLshort>(c.y + 1);
        // Four edges of the bottom face, four of the top and four uprights, as pairs of end
        // points: 24 vertices of three shorts.
        const GLshort edges[24 * 3] = {
            x0, h0, z0, x1, h0, z0,  x1, h0, z0, x1, h0, z1,  x1, h0, z1, x0, h0, z1,  x0, h0, z1, x0, h0, z0,
            x0, h1, z0, x1, h1, z0,  x1, h1, z0, x1, h1, z1,  x1, h1, z1, x0, h1, z1,  x0, h1, z1, x0, h1, z0,
            x0, h0, z0, x0, h1, z0,  x1, h0, z0, x1, h1, z0,  x1, h0, z1, x1, h1, z1,  x0, h0, z1, x0, h1, z1,
        };
        // The array lives on the stack for one pass of the loop, so the pointer is set again for
        // each cell and the draw call reads it before it goes out of scope.
        glVertexPointer(3, GL_SHORT, 0, edges);
        glDrawArrays(GL_LINES, 0, 24);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopAttrib();
    glColor3f(1.0f, 1.0f, 1.0f);
}

// The local player's own model: arms and tool in first person (in front of
// everything, slightly lowered), the whole body in the other views.
void first_person_pass() {
    Player& me = g_players->players[g_players->local_id];
    if (!g_show_local || !me.connected)
        return;
    // The model is drawn at the local view height. The stored height is swapped out just for this
    // call and put back below, so that other readers of display_pos do not see the change.
    const float saved = me.display_pos[1];
    me.display_pos[1] = g_players->local.view_height;
    // Squeezes the arms and tool into the nearest slice of the depth buffer, so that a wall the
    // player stands against does not cut into them.
    if (g_camera->mode == CAMERA_FIRST_PERSON)
        glDepthRange(0.0, INGAME_VIEW_DEPTH);
    matrix_push(matrix_projection);
    // The lowering is done in the projection, so the model's own frame is left alone. The changed
    // matrix has to be uploaded before the model is drawn, and the restored one again after the
    // pop.
    matrix_translate(matrix_projection, 0.0f, -0.25f, 0.0f);
    matrix_upload_projection();
    player_render(me, g_players->local_id, g_clock());
    matrix_pop(matrix_projection);
    glDepthRange(0.0, 1.0);
    me.display_pos[1] = saved;
    matrix_upload_projection();
    matrix_identity(matrix_model);
    matrix_upload();
}

// Handles both edges of the button: any action other than PRESS counts as a release. A grenade
// leaves the hand on the release; for the other tools a release just clears g_mouse.primary.
void left_button(Player& me, int action, float now) {
    const bool press = action == PRESS;
    g_mouse.primary = press;
    if (g_camera->mode == CAMERA_FIRST_PERSON && me.held_tool == TOOL_GRENADE &&
        now - me.tool_use_time >= WEAPON_RAISE_SECONDS && g_players->local.grenades > 0) {
        // A press plays the pin and runs on to set primary_time, which the release then measures
        // the fuse from. Held for 1 s, the grenade flies with WEAPON_GRENADE_FUSE - 1 s left; held
        // past the fuse, it is thrown with 0.
        if (!press) {
            g_players->local.grenades--;
            // Cooked in the hand: the fuse left is what the pull has not used up.
            const float fuse = WEAPON_GRENADE_FUSE - (now - me.primary_time);
            play_grenade_throw(fuse > 0.0f ? fuse : 0.0f, now);
            me.tool_use_time = now;
            return;
        }
        sound_create_local(sound_get(sound_id::GRENADE_PIN));
    }
    if (!press)
        return;
    me.primary_time = now;
    if (g_camera->mode == CAMERA_FIRST_PERSON && me.held_tool == TOOL_GUN) {
        if (g_players->local.gun.reloading && me.weapon == WEAPON_SHOTGUN) {  // a shell reload gives way to a shot
            weapon_reload_cancel(g_players->local.gun);
            // Clearing the use time also lets the wait tested just below count as over, once the
            // clock itself is past WEAPON_RAISE_SECONDS.
            me.tool_use_time = 0.0f;
            me.tool_raising = 0;
            me.tool_down_time = 0.0f;
        }
        // This gives the click and the message for an empty clip; the wait keeps them from coming
        // while the tool is still being raised.
        if (g_players->local.gun.clip == 0 && now - me.tool_use_time >= WEAPON_RAISE_SECONDS) {
            sound_create_local(sound_get(sound_id::EMPTY));
            network_message_show("RELOAD", NETWORK_COLOR_RED, INGAME_VIEW_MESSAGE_SECONDS, now);
        }
    }
    if (g_camera->mode == CAMERA_FREE || g_camera->mode == CAMERA_THIRD_PERSON)
        camera_follow_cycle(-1);  // in free flight this also attaches the view
}

// Ends a dragged line. It is sent if the block is still in hand and the camera still has a cell in
// reach; otherwise the line is dropped and costs nothing.
void right_release(Player& me, float now) {
    if (g_mouse.line_active) {
        ray_cast_result t;
        if (me.held_tool == TOOL_BLOCK && camera_target(t)) {
            const block_point start{g_mouse.line_start[0], g_mouse.line_start[1], MAP_TOP - g_mouse.line_start[2]};
            const block_point end = wire(t.cell);
            // With nullptr for the points, the call is used just for its count. With 5 blocks in
            // hand, a line of 6 cells is not sent and the 5 remain; a line of 4 leaves 1. The test
            // also keeps the subtraction from going below zero.
            const int n = block_line_points(start, end, nullptr);
            if (n <= g_players->local.blocks) {  // a line the hand cannot fill is not sent at all
                handlers_send_block_line(start, end);
                g_players->local.blocks = static_cast<uint8_t>(g_players->local.blocks - n);
            }
            // Set even when the line was too long to send, so the wait before the next line
            // applies either way.
            me.tool_use_time = now;
        }
        g_mouse.line_active = false;
    }
    g_mouse.secondary = false;
}

void right_press(Player& me, float now) {
    if (me.held_tool == TOOL_GUN) {
        // With hold_down_sights on, the press leaves the scope bit alone. While raising or
        // sprinting a toggle is refused, in step with ingame_view_build_3D, which clears the bit
        // in first person in those states.
        if (!settings.hold_down_sights && !me.tool_raising && !sprinting(me))
            me.weapon_input ^= WEAPON_INPUT_SECONDARY;  // the scope toggles
        g_mouse.line_active = false;
    } else {
        // Any older line is forgotten first, so a press without a valid target cannot leave the
        // previous start active.
        g_mouse.line_active = false;
        ray_cast_result t;
        if (me.held_tool == TOOL_BLOCK && now - me.tool_use_time >= WEAPON_RAISE_SECONDS && camera_target(t)) {
            g_mouse.line_active = true;
            g_mouse.line_start[0] = t.cell.x;
            g_mouse.line_start[1] = t.cell.y;
            g_mouse.line_start[2] = t.cell.height;
        }
    }
    g_mouse.secondary = true;
    me.secondary_time = now;
    if (g_camera->mode == CAMERA_FREE || g_camera->mode == CAMERA_THIRD_PERSON)
        camera_follow_cycle(+1);
}

}  // namespace

// ---- pure halves -------------------------------------------------------------------------

bool ingame_view_preview(std::vector<ingame_view_cell>& out) {
    out.clear();
    // Fills out with the cells to outline and returns whether there are any. It shows nothing for
    // a free camera that follows nobody, a sprinting player, another tool than the block, or a
    // cell out of reach.
    const int v = preview_player();
    if (v < 0)
        return false;
    const Player& p = g_players->players[v];
    if (p.held_tool != TOOL_BLOCK || sprinting(p))
        return false;
    const bool local = v == g_players->local_id;
    const sim_map map = camera_sim_world().map;
    // For a followed player the ray starts at the camera but runs along that player's smoothed
    // view direction; the local player uses the same target as camera_target, so the preview
    // matches the line that is sent.
    const ray_cast_result t =
        local ? camera_block_target(map)
              : ray_cast_blocks(map, 0, g_camera->position,
                                glm::vec3(p.orientation_smooth[0], p.orientation_smooth[1], p.orientation_smooth[2]));
    if (!t.found || !weapon_target_in_reach(t.cell, g_camera->position.x, g_camera->position.y, g_camera->position.z))
        return false;
    block_point line[BLOCK_LINE_MAX];
    int n = 0;
    // A line needs both the remembered start and the secondary bit of weapon_input; without
    // either, the single cell under the sight is shown.
    if (local && g_mouse.line_active && (p.weapon_input & WEAPON_INPUT_SECONDARY)) {
        const block_point start{g_mouse.line_start[0], g_mouse.line_start[1], MAP_TOP - g_mouse.line_start[2]};
        n = block_line_points(start, wire(t.cell), line);
    } else {
        line[0] = wire(t.cell);
        n = 1;
    }
    const int limit = local ? g_players->local.blocks : INGAME_VIEW_PREVIEW_FOLLOWED;
    // Runs from the far end back to the start, so that the cells beyond the limit come first, as
    // draw_preview needs. For 5 cells and 3 blocks, cells 5 and 4 are red, then 3, 2 and 1 are
    // white.
    for (int i = n; i >= 1; i--) {
        const block_point& c = line[i - 1];
        out.push_back(ingame_view_cell{c.x, c.y, MAP_TOP - c.z, i <= limit});
    }
    return !out.empty();
}

// Gives the tool one wheel step away without changing anything. Up runs spade, grenade, gun,
// block, spade. It tests the stock of the next tool, and takes the one after it when that is
// empty.
uint8_t ingame_view_wheel_tool(uint8_t tool, bool up) {
    const bool blocks = g_players->local.blocks > 0;
    const bool cartridges = g_players->local.gun.clip + g_players->local.gun.reserve > 0;
    const bool grenades = g_players->local.grenades > 0;
    if (up) {
        switch (tool) {
        case TOOL_SPADE: return grenades ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_GRENADE: return cartridges ? TOOL_GUN : TOOL_BLOCK;
        case TOOL_GUN: return blocks ? TOOL_BLOCK : TOOL_SPADE;
        default: return TOOL_SPADE;
        }
    }
    // Down runs spade, block, gun, grenade, spade and passes over whatever has run out: from the
    // block without cartridges it goes to the grenade. The spade never runs out, so it ends each
    // chain.
    switch (tool) {
    case TOOL_SPADE: return blocks ? TOOL_BLOCK : cartridges ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_BLOCK: return cartridges ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_GUN: return grenades ? TOOL_GRENADE : TOOL_SPADE;
    default: return TOOL_SPADE;
    }
}

void ingame_view_show_local(bool shown) { g_show_local = shown; }

bool ingame_view_local_shown() { return g_show_local; }

// Works out the overlay's models and sets up the projection and view for them, without drawing. It
// also drops the scope, so it changes the local player as well as out.
void ingame_view_build_3D(float now, uint8_t chosen_team, ingame_view_3d& out) {
    out.draws.clear();
    out.indicator = false;
    // A height of zero gives a square aspect instead of a division by zero.
    const float aspect = settings.yres > 0 ? static_cast<float>(settings.xres) / static_cast<float>(settings.yres) : 1.0f;
    matrix_perspective(matrix_projection, INGAME_VIEW_FOV, aspect, CAMERA_NEAR, INGAME_VIEW_FAR);
    matrix_identity(matrix_view);
    Player& me = g_players->players[g_players->local_id];
    if (g_camera->mode == CAMERA_FIRST_PERSON && (sprinting(me) || me.tool_raising))
        me.weapon_input &= static_cast<uint8_t>(~WEAPON_INPUT_SECONDARY);
    // Returns after the matrices are set, because ingame_view_render_3D uploads the projection
    // even when there is nothing to draw.
    if (map_transfer.loading)
        return;
    if (g_camera->mode == CAMERA_FIRST_PERSON && me.tool_raising)
        build_tool_bar(now, out.draws);
    if (g_match->state.selection == GAMESTATE_SELECT_TEAM) {
        // The two figures are mirror images: their turns are -67.5 and -112.5 degrees, 22.5 to
        // either side of -90.
        build_figure(now, 0, -1.4f, -1.1780972f, out.draws);
        build_figure(now, 1, 1.4f, -1.9634954f, out.draws);
    } else if (g_match->state.selection == GAMESTATE_SELECT_WEAPON) {
        build_weapon_menu(now, chosen_team, out.draws);
    }
    int model_id = 0, team = 0;
    if (indicator_model(&model_id, &team)) {
        const model& k = kv6_get(model_id);
        glm::mat4 m(1.0f);
        matrix_translate(m, 0.0f, -(k.size_z * 0.5f + k.pivot_z) * k.scale, -10.0f);
        matrix_rotate(m, spin(now, INGAME_VIEW_MENU_SPIN), 0.0f, 1.0f, 0.0f);
        out.indicator = true;
        out.indicator_draw = player_draw{model_id, m, team, false, {1.0f, 1.0f, 1.0f}};
    }
}

void ingame_view_objectives(std::vector<render_object>& out) {
    out.clear();
    if (g_match->state.mode == GAMESTATE_MODE_CTF) {
        // ctf_known holds two bits per team: 1 << t for the intel and 4 << t for the base. For
        // team 1 these are 2 and 8. A carried intel is left out, since its stored place is not
        // where it is.
        for (int t = 0; t < 2; t++) {
            const PacketIntelState& intel = g_match->state.ctf.intel[t];
            // Positions the server has not given (a state data cut short) are not drawn.
            if (!(g_match->state.ctf.intel_flags & (1 << t)) && (g_match->state.ctf_known & (1 << t)))
                out.push_back(render_object{KV6_INTEL, t, intel.x, intel.y, intel.z});
            const float* base = g_match->state.ctf.base[t];
            if ((g_match->state.ctf_known & (4 << t)) &&
                (base[0] > 0.0f || base[1] > 0.0f))  // a base the server has not placed yet sits at 0, 0
                out.push_back(render_object{KV6_CP, t, base[0], base[1], base[2]});
        }
    } else if (g_match->state.mode == GAMESTATE_MODE_TC) {
        const int count = std::min<int>(g_match->state.tc.count, PACKET_TERRITORY_MAX);
        for (int i = 0; i < count; i++) {
            const PacketTerritory& t = g_match->state.tc.territories[static_cast<size_t>(i)];
            // Owners above 2 are drawn as 2, so the team number handed on stays within 0..2.
            out.push_back(render_object{KV6_CP, t.team > 2 ? 2 : t.team, t.x, t.y, t.z});
        }
    }
}

// ---- callbacks ---------------------------------------------------------------------------

void ingame_view_click_at(int button, int action, float now) {
    Player& me = g_players->players[g_players->local_id];
    if (button == BUTTON_LEFT) {
        // Every action is passed on, because left_button needs the release too; the right button
        // below is split into two functions and ignores any other action.
        left_button(me, action, now);
    } else if (button == BUTTON_MIDDLE) {
        if (action == PRESS && g_camera->mode == CAMERA_THIRD_PERSON)
            camera_follow_nearest();
    } else if (button == BUTTON_RIGHT) {
        if (action == RELEASE)
            right_release(me, now);
        else if (action == PRESS)
            right_press(me, now);
    }
}

void ingame_view_scroll_at(double yoffset, float now) {
    // The last test is false for NaN alone, so a broken offset is ignored along with a zero one.
    if (g_camera->mode != CAMERA_FIRST_PERSON || yoffset == 0.0 || !(yoffset == yoffset))
        return;
    Player& me = g_players->players[g_players->local_id];
    // Like the last-tool key, the wheel remembers the tool it leaves; a quick
    // run of turns keeps the one held before the run began.
    if (!me.tool_raising)
        g_players->local.last_tool = me.held_tool;
    // The tool has to change after last_tool is saved above and before tool_switch_start runs,
    // which works on the tool now in hand.
    me.held_tool = ingame_view_wheel_tool(me.held_tool, yoffset > 0.0);
    if (sound_on())
        sound_create(true, sound_get(sound_id::SWITCH), -1, 0.0f, 0.0f, 0.0f);
    tool_switch_start(me, now, g_mouse.primary, g_mouse.secondary);
}

// One frame of play and drawing in the world: tools first, then the block outline, the local
// player's model and the other players. The tools come first so that the outline reflects the
// blocks left after this frame's use.
void ingame_view_entity_pass() {
    const float now = g_clock();
    play_tools_update(now, menu_open());

    static std::vector<ingame_view_cell> cells;  // reused every frame
    if (ingame_view_preview(cells))
        draw_preview(cells);

    Player& me = g_players->players[g_players->local_id];
    // The follow-up runs in every frame, whether or not the model is shown; when it returns true,
    // the local model is left out for this frame.
    if (!weapon_switch_followup(me, now, g_mouse.primary, g_mouse.secondary))
        first_person_pass();

    // The spade and remote fire actions are handed over as hooks, so drawing the players can also
    // trigger play actions.
    player_render_all(now, player_render_hooks{play_spade, play_fire_remote});
}

// Draws the menu figures, guns, tool bar and indicator in front of the world, in the near slice of
// the depth buffer.
void ingame_view_render_3D(uint8_t chosen_team) {
    static ingame_view_3d scene;  // reused every frame
    glDepthRange(0.0, INGAME_VIEW_DEPTH);  // the next world pass sets it back
    ingame_view_build_3D(g_clock(), chosen_team, scene);
    matrix_upload_projection();
    if (scene.draws.empty() && !scene.indicator)
        return;
    // Models over the scene get the even light of a place outside the map.
    light_sun_at(-1, -1, -1);
    draw_models(scene.draws);
    if (scene.indicator) {
        // Moves a full-size viewport instead of the model, so the shape is not distorted. At 1280
        // x 720 it starts at (-512, 144), which puts its centre at (128, 504), near the upper left
        // corner.
        const int w = settings.xres, h = settings.yres;
        glViewport(static_cast<int>(-0.4f * static_cast<float>(w)), static_cast<int>(0.2f * static_cast<float>(h)), w,
                   h);
        static std::vector<player_draw> one(1);
        one[0] = scene.indicator_draw;
        draw_models(one);
        // The viewport stays in force for later drawing, so it must return to the whole window.
        glViewport(0, 0, w, h);
    }
}

void ingame_view_mouseclick(double, double, int button, int action, int) {
    ingame_view_click_at(button, action, g_clock());
}

void ingame_view_mousescroll(double yoffset) { ingame_view_scroll_at(yoffset, g_clock()); }

// Keeps the address, not a copy, so the table has to outlive this module's use of it; the camera
// and the match are held the same way.
void ingame_view_attach(player_table& players) { g_players = &players; }

void ingame_view_attach_camera(const camera_state& camera) { g_camera = &camera; }

// The clock is compared with times stored in the player records, such as tool_use_time and
// primary_time, so a replacement must count from the same start.
void ingame_view_use_clock(float (*clock)()) { g_clock = clock; }

const ingame_view_mouse& ingame_view_mouse_state() { return g_mouse; }

void ingame_view_set_mouse(const ingame_view_mouse& mouse) { g_mouse = mouse; }

void ingame_view_attach_match(const gamestate_match& match) { g_match = &match; }
