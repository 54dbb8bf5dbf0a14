// Recording demos: every packet the server sends, written as it arrives to
// "demos/%Y-%m-%d_%H-%M-%S.demo" (protocol/demo_file), with a small text file
// of the same name ending in ".txt" beside it that says which server and map
// the game came from and, once the recording ends, the CRC-32 of the world as
// this client had it then (so a replay can be checked against it).
//
// Besides the server's packets the file gets, when this client sends them, the
// packets the server passes on about the recording player to everyone else
// (its keys, its fire buttons, its grenades, its tool and its block colour):
// servers do not echo them to the sender, and without the colour a replay
// would build the recording player's blocks in the wrong colour. They are
// ordinary server packets, so every player of the format plays them. When
// the map came from the map cache (the server sends no map then), the cached
// map is written as the map's chunks; a recording started in the middle of a
// game opens with the game so far (the map, the state, the players), all at
// time 0. docs/demos.md has the details.
//
// The frame never waits for the disk: the frame's records collect in a buffer
// that demo_record_flush hands to a writer thread, which writes and flushes
// them, so a killed client leaves a file that plays up to its last whole
// record. Map snapshots are compressed and hashed on that thread too. When
// the disk falls DEMO_RECORD_QUEUE_MAX behind, or a write fails, the recording
// stops and says why (the file stays as written). The folder keeps at most
// `keep_files` demos and `keep_mb` megabytes: the oldest of this client's own
// demos (names of the form above, nothing else) and their text files go first.
//
// Threads: every function on the main thread; the writer thread is the
// recorder's own (started by the first recording, joined by
// demo_record_shutdown). It takes map_lock shared only through the copies the
// main thread hands it: no lock of the game is held while it compresses.
#pragma once

#include "protocol/packets.h"
#include "sim/gamestate.h"
#include "world/map.h"
#include "world/player.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

inline constexpr const char* DEMO_RECORD_FOLDER = "demos";
inline constexpr size_t DEMO_RECORD_QUEUE_MAX = size_t(64) << 20;  // bytes waiting for the writer
inline constexpr size_t DEMO_RECORD_MAP_CHUNK = 8192;              // map chunk packets the recorder makes itself
inline constexpr int DEMO_RECORD_MAP_LEVEL = 6;                    // zlib level of those chunks
inline constexpr size_t DEMO_RECORD_NAME_SIZE = 96;                // a demo's path, terminator included

struct demo_record_options {
    std::string folder = DEMO_RECORD_FOLDER;
    int keep_files = 100;   // demos the folder keeps; below 1: no limit
    int keep_mb = 1000;     // megabytes of demos and their text files; below 1: no limit
};

// One piece of work for the writer thread.
struct demo_record_job {
    enum class kind : uint8_t { OPEN, RECORDS, MAP, NOTE, CLOSE } what = kind::RECORDS;
    std::vector<uint8_t> bytes;          // OPEN: the header; RECORDS: whole records; MAP: records after the map
    std::unique_ptr<voxel_map> world;    // MAP (an opening) and CLOSE: a copy of the world
    std::string text;                    // OPEN: the path; MAP: the cache file (no world); NOTE: a map name
    std::string sidecar;                 // OPEN: the text file's first lines; MAP: the map's name
    float time = 0;                      // MAP: the time of its records; CLOSE: the length of the game
    bool map_start = false;              // MAP: a map start goes first (an opening)
    bool long_form = false;              // MAP: the map start with CRC and name
    bool has_game = false;               // CLOSE: a state data was recorded (else the files go)
    int file = 0;                        // the recording it belongs to (demo_recorder::file)
    int keep_files = 0, keep_mb = 0;     // OPEN and CLOSE: the folder's limits
};

struct demo_recorder {
    // ---- main thread ----
    bool active = false;
    double start = 0;                    // clock reading of time 0
    std::string path;                    // the current demo
    std::vector<uint8_t> pending;        // this frame's records
    bool has_game = false;               // a state data is in the file
    bool cache_fill = false;             // the map comes from the cache: the server's chunks are not written
    bool long_form_map = false;          // the last map start had a CRC and a name
    bool warned_long = false;            // a packet too long for a record was reported
    int file = 0;                        // counts recordings: a job and a failure name theirs
    demo_record_options options;
    // ---- shared with the writer, under `lock` ----
    std::mutex lock;
    std::condition_variable wake;
    std::deque<demo_record_job> jobs;
    std::vector<std::vector<uint8_t>> spare;  // emptied record buffers for reuse
    size_t queued = 0;                   // bytes in jobs
    bool quit = false;
    std::string problem;                 // why the writer gave up on recording `failed_file`
    std::atomic<int> failed_file{0};     // the recording the writer gave up on (0: none)
    bool busy = false;                   // the writer is running a job
    std::condition_variable idle;        // signalled when the writer has run out of jobs
    std::thread writer;
};

struct demo_record_start_info {
    const char* server = "";   // the address joined, for the text file
    uint8_t protocol = PACKET_PROTOCOL_FIRST;  // the connection's protocol version
    // The game is under way: the file opens with the game so far, these
    // players and this match in it (both or neither).
    const player_table* opening = nullptr;
    const gamestate_match* match = nullptr;
};

// ---- main thread ------------------------------------------------------------------------
// Opens a new demo with time 0 at `now` (seconds of one monotonic clock) and
// returns false (nothing recorded) when one is already being written.
bool demo_record_start(demo_recorder& r, const demo_record_start_info& info, double now, time_t wall);
void demo_record_packet(demo_recorder& r, const uint8_t* bytes, size_t length, double now);  // received
void demo_record_sent(demo_recorder& r, const uint8_t* bytes, size_t length, double now);    // sent by this client
// Hands the frame's records to the writer. False when the recording has
// stopped because the writer gave up or fell too far behind (`problem` says why).
bool demo_record_flush(demo_recorder& r, std::string* problem = nullptr);
void demo_record_stop(demo_recorder& r, double now);  // the world's CRC-32 goes into the text file
void demo_record_shutdown(demo_recorder& r);          // stops a recording, finishes every job, joins the writer
void demo_record_wait(demo_recorder& r);              // until the writer has done every job handed to it (tests)

// ---- pieces (tests, the benchmark) ---------------------------------------------------------
size_t demo_record_name(time_t wall, const char* folder, char* out, size_t size);  // "folder/…demo"; 0 on failure
bool demo_record_is_own_name(const std::string& file_name);  // a name this client gives its demos
// Removes the oldest of the folder's own demos (and their text files) until
// at most `keep_files` - `room` demos and `keep_mb` megabytes are left; never
// the file `keep`. Returns the demos removed.
int demo_record_rotate(const std::string& folder, int keep_files, int keep_mb, int room, const std::string& keep);
// The game so far as packets, each id byte first: the state data as this
// client knows it (the match), then every connected player of the table.
void demo_record_state_packets(const player_table& players, const gamestate_match& match,
                               std::vector<std::vector<uint8_t>>& out);
// Appends map start (when asked), the chunks of the zlib stream of `vxl` and
// returns the stream's length; 0 when it cannot be compressed.
size_t demo_record_map_records(std::vector<uint8_t>& out, std::span<const uint8_t> vxl, float time, bool map_start,
                               bool long_form, const char* name);
