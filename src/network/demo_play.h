// Playing a demo back: the file's bytes and the index of its records (read
// whole when opened, so the length of the game is known and a damaged record
// is found before playback reaches it), the playback clock (position, pause,
// speed) and the skips. Records due at the position are handed to the
// dispatch hook the program installs: the same handlers live packets reach.
// Nothing here opens a socket or sends.
//
// A skip forward hands over the records up to the new position at once; a
// skip back asks the program to return to the state before the first record
// (the restart hook) and then hands over every record up to the new position,
// also at once, so the world is what it was there. No frame is drawn between.
//
// Threads: main thread only (the frame loop, the playback screen's keys).
// Tunables: the speeds, the skip and the largest file below.
#pragma once

#include "protocol/demo_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::array<float, 6> DEMO_PLAY_SPEEDS = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
inline constexpr int DEMO_PLAY_NORMAL_SPEED = 2;           // index of 1.0
inline constexpr double DEMO_PLAY_SKIP_SECONDS = 10.0;     // one press of a skip key
// A file is read whole into memory: larger ones (days of play) are refused
// rather than allowed to take what memory there is.
inline constexpr size_t DEMO_PLAY_FILE_MAX = size_t(1) << 30;
inline constexpr size_t DEMO_PLAY_WHY_SIZE = 192;          // room for a refusal's text

struct demo_play_entry {
    uint32_t offset = 0;   // the packet's first byte in the file
    uint16_t length = 0;
    float time = 0;        // as the reader gives it: never below the previous record's
};

struct demo_playback {
    std::vector<uint8_t> bytes;             // the whole file
    std::vector<demo_play_entry> records;   // every whole record before any damage
    demo_header header;
    demo_damage damage = demo_damage::NONE; // why the records end early, if they do
    double total = 0;                       // the last record's time
    double position = 0;                    // seconds of the demo played
    size_t next = 0;                        // the first record not yet handed over
    int speed = DEMO_PLAY_NORMAL_SPEED;     // index into DEMO_PLAY_SPEEDS
    bool paused = false;
};

struct demo_play_hooks {
    void (*dispatch)(const uint8_t* packet, size_t length) = nullptr;  // one packet, id byte first
    void (*restart)() = nullptr;  // back to the state before the first record (skips back)
    // Around the records of a skip (true before, false after): nothing of what
    // they set off in passing should be heard or left flying.
    void (*skipping)(bool started) = nullptr;
};

// ---- opening ----------------------------------------------------------------------------
// Reads and indexes a file; false with the reason in `why` (a file that cannot
// be read, is too large, or is refused by the format). A damaged file opens:
// its records up to the damage play.
bool demo_play_open(demo_playback& p, const char* path, char* why, size_t why_size);
bool demo_play_load(demo_playback& p, std::vector<uint8_t> bytes, char* why, size_t why_size);  // the same, from memory
void demo_play_close(demo_playback& p);  // bytes and index freed; back to an empty playback

// ---- the clock ------------------------------------------------------------------------------
// One frame of `dt` wall seconds: the position moves by dt times the speed (not
// while paused, never past the end) and every record now due is dispatched.
// Returns the demo seconds that passed, which the simulation is stepped by.
double demo_play_advance(demo_playback& p, double dt, const demo_play_hooks& hooks);
// To `to` seconds (held to 0..total) with the records in between dispatched;
// a position before the current one restarts first.
void demo_play_seek(demo_playback& p, double to, const demo_play_hooks& hooks);
void demo_play_skip(demo_playback& p, double seconds, const demo_play_hooks& hooks);  // seek by +-seconds
void demo_play_toggle_pause(demo_playback& p);
void demo_play_change_speed(demo_playback& p, int steps);  // through DEMO_PLAY_SPEEDS, held at both ends
float demo_play_speed(const demo_playback& p);
bool demo_play_at_end(const demo_playback& p);  // every record dispatched and the position at the last
