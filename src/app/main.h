// The process: start-up in its fixed order, the frame loop that owns every
// frame, the command line and the exit handler. The frame stepping and the
// command-line reading are pure functions so that they can be checked without
// a window.
//
// Threads: main thread only (start-up, the loop, the exit handler).
// Tunables: MAIN_FIXED_STEP (simulation rate), MAIN_VERSION (title and usage).
#pragma once

inline constexpr double MAIN_FIXED_STEP = 1.0 / 60.0;  // simulation step and the largest variable slice
inline constexpr int MAIN_MENU_FPS = 60;  // menu screens without a frame sync (or an unknown display rate)
inline constexpr const char* MAIN_VERSION = "v0.1.5";

// ---- frame stepping (pure) -------------------------------------------------
// The two accumulators of the frame loop. They only gain time while the active
// screen simulates the world, and keep their values otherwise.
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

// ---- command line (pure) -------------------------------------------------
enum class main_command : unsigned char {
    BROWSER,  // no argument: the server browser
    HELP,     // "--help": the usage lines, exit 0
    CONNECT,  // anything else: connect to `address`
};

struct main_cmdline {
    main_command command = main_command::BROWSER;
    const char* address = nullptr;  // CONNECT: the first argument minus its first character
};

main_cmdline main_parse_args(int argc, char** argv);  // looks at the first argument only

// ---- the process -----------------------------------------------------------
extern int fps;                     // frames per second of the last frame (read by the HUD)
int main_run(int argc, char** argv);  // start-up, command line, frame loop; 0 when the window is closed
