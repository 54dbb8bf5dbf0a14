// The match as the server drives it: the two teams (names and colours), the
// `gamestate` record (game mode with its capture-the-flag or territorial-control
// data, the capture progress, the team/weapon selection state), the chat and
// kill-feed line lists, and the rules that turn incoming events (joins, leaves,
// kills, chat, intel and territory events, the state data) into those lines.
// What else an event asks for (a screen message, a cue, the server's last word,
// the view and fog of a new state) is raised through gamestate_events, which
// the program answers.
//
// Threads: main thread only (packet handlers, the HUD's drawing and keys).
// Tunables: the line-list sizes, the event colours and the screen-message time
// below. Server text (names, chat) is data: it is only ever copied or passed to
// "%s", never used as a format.
#pragma once

#include "world/player.h"

#include "protocol/packets.h"

#include <cstddef>
#include <cstdint>

inline constexpr int GAMESTATE_LINE_ROWS = 10;         // row 0: chat input (chat) / unused (kill feed); 1..9 received
inline constexpr size_t GAMESTATE_LINE_SIZE = 256;     // bytes per row, terminator included
inline constexpr size_t GAMESTATE_TEAM_NAME_SIZE = PACKET_TEAM_NAME_LEN + 1;
inline constexpr float GAMESTATE_MESSAGE_SECONDS = 5.0f;  // big/info/warning/error chat and round wins
inline constexpr int GAMESTATE_CELL_BLOCKS = 64;       // map blocks per grid cell of the territory names
inline constexpr int GAMESTATE_CELLS = 8;              // cells per map side (A-H, 1-8)
// Server coordinates are clamped into this band so that later arithmetic and
// float-to-int conversions stay defined; the map is 512 x 512 x 64.
inline constexpr float GAMESTATE_COORD_LIMIT = 4096.0f;

// Line colours, 0x00BBGGRR.
inline constexpr uint32_t GAMESTATE_RED = 0x0000FF;
inline constexpr uint32_t GAMESTATE_WHITE = 0xFFFFFF;
inline constexpr uint32_t GAMESTATE_YELLOW = 0x00FFFF;
inline constexpr uint32_t GAMESTATE_BLACK = 0x000000;

inline constexpr uint8_t GAMESTATE_MODE_CTF = PACKET_MODE_CTF;
inline constexpr uint8_t GAMESTATE_MODE_TC = PACKET_MODE_TC;

enum GamestateSelection : int {
    GAMESTATE_SELECT_NONE = 0,
    GAMESTATE_SELECT_TEAM = 1,
    GAMESTATE_SELECT_WEAPON = 2,
};

// Chat types of the chat packet.
enum GamestateChatType : uint8_t {
    GAMESTATE_CHAT_ALL = 0,
    GAMESTATE_CHAT_TEAM = 1,
    GAMESTATE_CHAT_SYSTEM = 2,
    GAMESTATE_CHAT_BIG = 3,
    GAMESTATE_CHAT_INFO = 4,
    GAMESTATE_CHAT_WARNING = 5,
    GAMESTATE_CHAT_ERROR = 6,
};

// Non-positional sounds an event asks for; gamestate_play is their one call point.
enum class gamestate_sound : uint8_t {
    NONE,
    INTRO,       // "wav/intro.wav": state data
    PICKUP,      // "wav/pickup.wav": intel pickup, captures without a win
    HORN,        // "wav/horn.wav": a winning capture
    BEEP1,       // "wav/beep1.wav": warning message
    BEEP2,       // "wav/beep2.wav": error message
    HIT_PLAYER,  // "wav/hitplayer.wav": the local player hit by another
    DEATH,       // "wav/death.wav": the local player killed
    SWITCH,      // "wav/switch.wav": restock
};

struct gamestate_team {
    char name[GAMESTATE_TEAM_NAME_SIZE];  // always terminated
    uint8_t red, green, blue;
};

struct gamestate_progress {   // territorial control: the bar the HUD draws
    uint8_t territory_id;
    uint8_t team;             // capturing team
    float progress;           // 0..1 at arrival
    float rate;               // the packet's signed rate
    float update_time;        // arrival, gamestate_now seconds
};

inline constexpr uint8_t GAMESTATE_CTF_ALL_KNOWN = 0x0F;

struct gamestate_record {
    uint8_t mode;             // GAMESTATE_MODE_CTF or GAMESTATE_MODE_TC
    PacketCtfData ctf;        // positions in wire coordinates; intel[i].carrier valid while its flag bit is set
    // Which capture-the-flag positions the server has given: bit i for move-object
    // id i (intels 0 and 1, bases 2 and 3). A state data without its mode data
    // leaves them unknown, and nothing is drawn where they would be.
    uint8_t ctf_known;
    PacketTcData tc;          // count at most PACKET_TERRITORY_MAX; positions in wire coordinates
    gamestate_progress progress;
    int selection;            // GamestateSelection
    // The state data of the current map has come, so team names are known. A
    // server may introduce the players already in the game before it; their
    // join lines wait in `join_pending` (by player id) until the names are there.
    bool teams_known;
    uint8_t join_pending[256 / 8];
};

// One list of text lines (chat or kill feed); rows 1..9 newest first.
struct gamestate_lines {
    char text[GAMESTATE_LINE_ROWS][GAMESTATE_LINE_SIZE];
    uint32_t color[GAMESTATE_LINE_ROWS];  // 0x00BBGGRR
    float time[GAMESTATE_LINE_ROWS];      // when the row was written
};

// The match as this client knows it. The one record is app/main's, handed to
// the modules that read or change it (gamestate_attach_match here).
struct gamestate_match {
    gamestate_team teams[2];
    gamestate_record state;
    gamestate_lines chat;      // chat list (row 0: the line being typed)
    gamestate_lines killfeed;  // kill-feed list (row 0 unused)
};

// Time stamps of lines and events: the clock handed over (the client hands its
// game clock; tests their own), before that seconds since the first read.
using gamestate_clock_fn = float (*)();
gamestate_clock_fn gamestate_use_clock(gamestate_clock_fn clock);  // returns the clock it replaces
float gamestate_now();

// What the rules ask of the rest of the client; main installs the answers.
struct gamestate_events {
    // A screen message of GAMESTATE_MESSAGE_SECONDS from `now` (gamestate_now).
    void (*message)(const char* text, uint32_t color, float now) = nullptr;
    void (*sound)(gamestate_sound which) = nullptr;  // a cue (never NONE from the rules themselves)
    // The server's system line from player 255, its last word before it drops
    // us: the reason the next disconnect shows.
    void (*last_word)(const char* text) = nullptr;
    // A state data was applied (raised last, once the state is in): its fog
    // colour, and the overview until a team is chosen.
    void (*state_applied)(const PacketStateData& p) = nullptr;
};
void gamestate_set_events(const gamestate_events& events);

// ---- lines and names ---------------------------------------------------------------
void chat_add(gamestate_lines& list, uint32_t color, const char* text);  // push down, write row 1 (text cut to 255, not from the list itself); the chat list also logs it
void gamestate_note(uint32_t color, const char* text);  // a line of the program's own into the chat list
const char* gamestate_team_name(uint8_t team);          // team 0/1 name, "Spectator" for any other team
uint32_t gamestate_team_color(uint8_t team);            // 0x00BBGGRR; black for any team but 0 and 1
void gamestate_cell_name(float x, float y, char out[3]);  // "A1".."H8"; outside the map: the nearest cell
void gamestate_play(gamestate_sound sound);             // raises the cue's event
void gamestate_reset();                                  // start-up values (teams, mode data, lists, selection)
void gamestate_select(int selection);                    // GamestateSelection: the menu a key opens or closes
float gamestate_sane_coord(float v, float fallback);    // non-finite: fallback; else clamped to +-GAMESTATE_COORD_LIMIT
// Full magazine and reserve of a weapon from the weapon table (rifle 10/50, SMG
// 30/120, shotgun 6/48; 0 for an unknown id).
int gamestate_weapon_clip(uint8_t weapon);
int gamestate_weapon_reserve(uint8_t weapon);

// ---- events (the handlers call these after decoding and range checks) -------------
// Team/mode part of the state data, local supplies, the state's event, selection,
// then the join lines that waited for the team names. mode_data false: the packet ended
// before its mode's data, which is then taken as no objectives yet.
void gamestate_apply_state(const PacketStateData& p, bool mode_data = true);
// "%s joined the %s team" (caller: the slot was not connected); held back until
// the current map's state data names the teams.
void gamestate_player_joined(uint8_t id, const char* name, uint8_t team);
void gamestate_map_started();                            // a new map: team names wait for its state data
void gamestate_player_left(uint8_t id);                  // clears the record's flags and score, "%s disconnected"
void gamestate_kill(const PacketKillAction& p);          // kill-feed line for kill types 0..6
void gamestate_chat_received(const PacketChatMessage& p);  // by chat type (the decoder bounds the text)
gamestate_sound gamestate_intel_pickup(uint8_t id);      // CTF only
void gamestate_intel_drop(const PacketIntelDrop& p);     // CTF only; position already sanitized
gamestate_sound gamestate_intel_capture(uint8_t id, bool winning);  // CTF only
void gamestate_move_object(const PacketMoveObject& p);   // intel, base or territory position; sanitized
gamestate_sound gamestate_territory_capture(const PacketTerritoryCapture& p);  // TC only
void gamestate_progress_bar(const PacketProgressBar& p); // TC only; progress clamped to 0..1

// The client's players this module reads and changes; app/main hands them over at start-up.
void gamestate_attach(player_table& players);
// The match this module keeps and changes; app/main hands it over at start-up.
void gamestate_attach_match(gamestate_match& match);
