// The in-game screen's 3D view and mouse: the entity pass that the world pass
// runs after the world (local tool logic, the block-placement preview, the
// tool-switch follow-up or the first-person model, then every other player),
// the screen's render_3D (voxel models over the scene: the tool bar while
// switching, the team menu's two figures, the weapon menu's three guns, the
// carried intel or nearby territory), its mouse buttons and wheel, and the
// game-mode objects the world pass draws. The 2D overlay and the keys are
// ingame's.
//
// Threads: main thread only (the frame render and the window callbacks).
// The building halves (ingame_view_preview, ingame_view_build_3D,
// ingame_view_objectives, ingame_view_wheel_tool, the *_at callbacks) touch no
// GL; they read the player table, the camera, the game state and the model
// sizes, and take the clock as `now`.
//
// Tunables: the INGAME_VIEW_* constants below.
#pragma once

#include "world/player.h"

#include "view/player_render.h"
#include "view/render.h"

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <vector>

struct gamestate_match;

struct camera_state;

inline constexpr float INGAME_VIEW_FOV = 1.2217305f;        // render_3D: 70 degrees vertically
inline constexpr float INGAME_VIEW_FAR = 128.0f;
inline constexpr float INGAME_VIEW_DEPTH = 0.05f;           // far end of the depth range of models over the scene
inline constexpr float INGAME_VIEW_TOOL_SCALE = 0.05f;      // the tool bar's models
inline constexpr float INGAME_VIEW_TOOLBAR_SPIN = 57.4f;    // degrees per second
inline constexpr float INGAME_VIEW_MENU_SPIN = 90.0f;       // degrees per second: menu guns and the indicator
inline constexpr float INGAME_VIEW_INDICATOR_RANGE_SQ = 400.0f;  // squared blocks to the nearest territory
inline constexpr float INGAME_VIEW_MESSAGE_SECONDS = 0.4f;  // the "RELOAD" message of an empty click
inline constexpr int INGAME_VIEW_SCRATCH_ID = 256;          // the team figures: matches no player slot
inline constexpr int INGAME_VIEW_PREVIEW_FOLLOWED = 50;     // blocks a followed player's preview assumes

// The clock of the entity pass and render_3D: window_time unless a test or a
// benchmark installs its own.
void ingame_view_use_clock(float (*clock)());

// The in-game mouse as this module keeps it (program button numbering: 0 left,
// 1 middle, 2 right).
struct ingame_view_mouse {
    bool primary = false;      // the left button is down; read by the local input step
    bool secondary = false;    // the right button is down
    bool line_active = false;  // a block line is being dragged with the right button
    int line_start[3] = {};    // its first cell: x, y (map), height
};
const ingame_view_mouse& ingame_view_mouse_state();
void ingame_view_set_mouse(const ingame_view_mouse& mouse);  // as a test sets the buttons up

// ---- pure halves -------------------------------------------------------------------------
// One cell of the block preview in drawing order (the line's last cell first);
// white when the blocks in hand can fill it, red otherwise.
struct ingame_view_cell {
    int x, y, height;
    bool white;
};
// The preview of the viewed player (local in first person, the followed player
// of an attached spectator camera): its cells, or false (out cleared) for none.
bool ingame_view_preview(std::vector<ingame_view_cell>& out);
// The tool the wheel selects from `tool` (up: offset > 0), by what the local
// player has left.
uint8_t ingame_view_wheel_tool(uint8_t tool, bool up);

struct ingame_view_3d {
    std::vector<player_draw> draws;  // drawn in the whole window
    bool indicator = false;          // the game-mode indicator, drawn in the shifted viewport
    player_draw indicator_draw{};
};
// render_3D without GL: sets matrix_projection and matrix_view, clears the scope
// while sprinting or raising in first person, and lists the models to draw
// (nothing while a map downloads). chosen_team: the team menu's choice, whose
// colour the weapon menu's guns take before the player has joined.
void ingame_view_build_3D(float now, uint8_t chosen_team, ingame_view_3d& out);
// The game-mode objects of the world: each team's intel unless carried, each
// base once placed (capture the flag), every territory in its owner's colour.
void ingame_view_objectives(std::vector<render_object>& out);

// ---- callbacks ---------------------------------------------------------------------------
void ingame_view_click_at(int button, int action, float now);  // button 0/1/2; action 0 press, 1 release
void ingame_view_scroll_at(double yoffset, float now);
void ingame_view_entity_pass();                  // the world pass's entity step (GL)
void ingame_view_render_3D(uint8_t chosen_team);  // the screen's render_3D (GL)
// Whether the entity pass draws the local player's own model; the overlay
// decides it each frame (none for a spectator or behind a menu in first person).
void ingame_view_show_local(bool shown);
bool ingame_view_local_shown();
void ingame_view_mouseclick(double x, double y, int button, int action, int ctrl);  // at ingame_view_clock()
void ingame_view_mousescroll(double yoffset);    // at ingame_view_clock()

// The client's players this module reads and changes; app/main hands them over at start-up.
void ingame_view_attach(player_table& players);

// The camera this module reads; app/main hands it over at start-up.
void ingame_view_attach_camera(const camera_state& camera);

// The match this module reads; app/main hands it over at start-up.
void ingame_view_attach_match(const gamestate_match& match);
