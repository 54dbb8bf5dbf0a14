// The process: start-up in its fixed order, the frame loop that owns every
// frame, the command line and the exit handler, and the wiring of the program:
// the five screens (their records and UI contexts are main's), the window's
// input sent to the active screen, the packet handler table, and the answers to
// what lower modules report (a disconnect, applied settings); the demo being
// recorded (the recorder hears the connection's packets) and the one being
// played (its clock is the game's clock while it plays). The frame stepping
// and the command-line reading are pure functions so that they can be checked
// without a window; tests and fuzzers call the wiring they need.
//
// Threads: main thread only (start-up, the loop, the exit handler).
// Tunables: MAIN_FIXED_STEP (simulation rate), MAIN_MENU_FPS and the menus'
// idle pace below, MAIN_DEMO_VIEWER_SLOT.
#pragma once

#include <cstdint>

#include "network/demo_play.h"

inline constexpr double MAIN_FIXED_STEP = 1.0 / 60.0;  // simulation step and the largest variable slice
inline constexpr int MAIN_MENU_FPS = 60;  // menu screens without a frame sync (or an unknown display rate)
inline constexpr double MAIN_MENU_ACTIVE_SECONDS = 2.0;  // a menu counts as in use this long after input
inline constexpr double MAIN_MENU_IDLE_TICK = 0.05;      // seconds between idle menu ticks (input wakes one at once)
inline constexpr int64_t MAIN_MENU_IDLE_DRIFT = 4;       // background pixels an idle menu lets drift between pictures

// ---- frame stepping (pure) -------------------------------------------------
// The two accumulators of the frame loop. They only gain time while the active
// screen simulates the world, and keep their values otherwise.
struct camera_state;
struct gamestate_match;
struct player_table;

struct main_clock {
    double fixed_acc = 0.0;     // seconds not yet simulated by 60 Hz steps
    double variable_acc = 0.0;  // seconds not yet given to the variable steps
};

// What one frame of dt seconds asks for: `fixed` steps of MAIN_FIXED_STEP,
// then `variable` slices of `slice` seconds each (slice <= MAIN_FIXED_STEP).
struct main_steps {
    int fixed = 0;
    int variable = 0;
    double slice = 0.0;
};

main_steps main_advance(main_clock& clock, double dt);  // adds dt to both accumulators and takes the steps out
double main_frame_sleep(double elapsed, int vsync);     // seconds to sleep for the frame limit; 0 for none
// Frames per second the loop holds this frame to (0: none). In game only a
// `vsync` above 1 limits; a menu screen is never drawn faster than the display
// (`display_rate` Hz, 0 when unknown) or, with frames unsynced, MAIN_MENU_FPS.
int main_frame_limit(int vsync, bool menu, int display_rate);
int main_fps(double dt, int previous);                  // 1 / dt truncated; previous when dt gives no finite rate

// ---- menu frames (pure) ------------------------------------------------------
// A menu screen runs its logic (fetches, clicks) and builds its kit frame every
// tick, but draws it only when the picture would change: the kit's commands
// (main_menu_frames.signature, ui_render_signature), the background's drift by
// a pixel while the menu is in use or by MAIN_MENU_IDLE_DRIFT pixels once it
// has been left alone, or the window asking for its picture again (and a
// press of a key or button, which may ask for a screenshot). Idle ticks come
// every MAIN_MENU_IDLE_TICK unless input wakes the loop earlier.
struct main_menu_frames {
    double last_input = -1.0e30;  // window_time of the last input event
    bool refresh = true;          // draw the next tick whatever it shows (at first, after a press, on the window's request)
    uint64_t drawn = 0;           // signature of the picture last drawn
    int64_t drawn_step = 0;       // the background's drift step then
};
bool main_menu_active(const main_menu_frames& f, double now);  // input within MAIN_MENU_ACTIVE_SECONDS
// Whether the tick at `now` draws its frame; when it does, it is recorded as drawn.
bool main_menu_draw(main_menu_frames& f, double now, uint64_t signature, int64_t background_step);
// Seconds the loop may wait for input before the next tick: 0 while the menu
// is in use or `busy` (a fetch moves on every tick), else MAIN_MENU_IDLE_TICK.
double main_menu_wait(const main_menu_frames& f, double now, bool busy);

// ---- command line (pure) -------------------------------------------------
enum class main_command : unsigned char {
    BROWSER,  // no argument: the server browser
    HELP,     // "--help" or "-h": the usage lines, exit 0
    CONNECT,  // anything else: join `address`, or play the map file `argument`
    DEMO,     // "--demo FILE": play the demo `address` names ("--demo" alone: HELP)
};

struct main_cmdline {
    main_command command = main_command::BROWSER;
    // CONNECT: the first argument as written ("vxw://...") or minus its first
    // character (the form "-vxw://..."), as the browser's box would take it.
    // DEMO: the demo's file.
    const char* address = nullptr;
    const char* argument = nullptr;  // CONNECT: the first argument as written (a map file's path)
};

// The usage lines --help prints.
inline constexpr const char* MAIN_USAGE[] = {
    "Usage: tessarock                      [the server browser]",
    "       tessarock -vxw://<ip>:<port>   [join that server; vxw://<ip>:<port> works too]",
    "       tessarock <file.vxl>           [play a map file offline]",
    "       tessarock --demo <file.demo>   [play a recorded game; a .demo path alone works too]",
    "       tessarock --help | -h          [this text]",
};

main_cmdline main_parse_args(int argc, char** argv);  // looks at the first argument (and a demo's file) only

// ---- wiring (main thread) ----------------------------------------------------
// Fills the in-game, browser, settings and controls records from their modules
// and registers them with the screen framework (none is made active; the
// browser's filling loads the saved servers).
void main_wire_screens();
// The window's input to the active screen and its UI context, the screenshot
// and map-export keys, and typed characters to the chat line.
void main_wire_input();
void main_wire_packets();  // the packet handler table: players, world, chat, modes, map transfer, extensions
// A disconnect shows the browser; a connection made starts a recording when
// record_demos is on, its packets (received and sent) reach the recorder and
// its end stops it; the match's messages, cues, the server's last word and a
// new state's fog and view reach the network, sound, render and camera modules
// (a demo's viewer takes its own slot there); applied settings reach the
// window, the volume and the models.
void main_wire_events();
// Hands the client's players to every module that reads or changes them
// (main's own at start-up; tests and fuzzers hand over theirs).
void main_attach_players(player_table& players);
// Hands the camera to every module that moves or reads it, main's own answers
// included (main's at start-up; tests and fuzzers hand over theirs).
void main_attach_camera(camera_state& camera);
// Hands the match to every module that keeps, changes or reads it (main's at
// start-up; tests and fuzzers hand over theirs).
void main_attach_match(gamestate_match& match);

// ---- demos (main thread) -----------------------------------------------------
// A demo's viewer watches from a slot of its own, the last of the table, as a
// spectator: the player who recorded it is then one of the players like any other.
inline constexpr uint8_t MAIN_DEMO_VIEWER_SLOT = 255;
// Plays a demo file on the demo screen (the browser's text box and --demo come
// here): the match from the start, seen by a viewer in a slot of its own
// (MAIN_DEMO_VIEWER_SLOT, a spectator) with the free camera. False with the reason
// in `why` when the file is refused; nothing changes then.
bool main_play_demo(const char* path, char* why, size_t why_size);
void main_leave_demo();               // the demo screen's Esc: back to the browser
demo_playback& main_demo_playback();  // the demo being played (tests drive its clock)
demo_play_hooks main_demo_hooks();    // the demo screen's: records to the handlers, the restart of a skip back
// One frame while a demo plays: its clock by dt wall seconds with the records
// due, the match stepped by the demo seconds that passed, the camera by dt.
void main_demo_step(double dt);
void main_render_frame();             // one frame drawn as the loop draws it (GL)

// ---- the process -----------------------------------------------------------
int main_run(int argc, char** argv);  // start-up, command line, frame loop; 0 when the window is closed
