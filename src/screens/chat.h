// Chat input, the drawing of the chat and kill-feed lines, and the scoreboard.
// Owns the chat input state (closed, global or team), the typed line's editing
// (it lives in row 0 of the match's chat list), name completion, sending through
// handlers_send_chat, and the overlay layout of the lines and the scoreboard.
// The line lists themselves belong to the game state.
//
// Threads: main thread only (window callbacks, the in-game keys, render_2D).
// The layout functions are pure apart from reading the game state, the player
// table and the line lists; they produce plain records that chat_render draws.
//
// Layout is in window pixels, origin bottom-left, y up; u = yres / 600, and text
// is placed by the top-left corner of its first line (the overlay's rules).
// Tunables: the limits, action ids and sizes below.
#pragma once

#include "world/player.h"

#include "platform/window.h"
#include "sim/gamestate.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct camera_state;

struct texture;

// ---- input state ---------------------------------------------------------------
inline constexpr int CHAT_CLOSED = 0;
inline constexpr int CHAT_GLOBAL = 1;
inline constexpr int CHAT_TEAM = 2;

inline constexpr size_t CHAT_TYPED_MAX = 128;   // typed characters: one more is accepted only below this
inline constexpr size_t CHAT_LINE_MAX = GAMESTATE_LINE_SIZE - 1;  // 255: what a paste may fill
inline constexpr size_t CHAT_COMPLETE_BELOW = 128;  // line + candidate lengths must stay below this

// Actions that mean something while chat input is open (the binding table's ids).
inline constexpr int CHAT_ACTION_COMPLETE = 13;   // Tab (the scoreboard key)
inline constexpr int CHAT_ACTION_QUIT = 14;       // Escape: close without sending
inline constexpr int CHAT_ACTION_SEND = WINDOW_ACTION_ENTER;
inline constexpr int CHAT_ACTION_BACKSPACE = WINDOW_ACTION_BACKSPACE;
inline constexpr int CHAT_ACTION_PASTE = WINDOW_ACTION_PASTE;  // V, with Control

inline constexpr std::string_view CHAT_COMMANDS[] = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};

// Opening and closing also give and take the window's text focus, which
// freezes toggles and the movement keys while a line is typed.
void chat_open(int mode, std::string_view line, int key);  // mode 1 or 2; the line starts as given; key: raw key that opened it (0: none)
void chat_close();                                         // leaves the typed text in row 0
int chat_mode();                                           // CHAT_CLOSED, CHAT_GLOBAL or CHAT_TEAM
bool chat_typing();                                        // chat input is open
char* chat_line();                                         // row 0 of the chat list
bool chat_char(unsigned codepoint);                        // appends the low 8 bits while open and below CHAT_TYPED_MAX
bool chat_paste(const char* text);                         // appends, cut to CHAT_LINE_MAX; false when nothing fits or closed
bool chat_backspace();                                     // removes the last character
bool chat_send();                                          // Enter: sends a non-empty line while connected, then closes
bool chat_keyboard(int action, int key_action, int ctrl, int key);  // keys while open; false (untouched) when closed
bool chat_complete_line();                                 // Tab: completes the last word from the live candidates

// ---- completion (pure) -----------------------------------------------------------
int chat_completion_score(std::string_view word, std::string_view candidate);  // 2 per same byte, 1 ignoring case or '*'; 0 at a mismatch
// Replaces the last word of the terminated line (capacity size) with the best
// candidate when its score is above 0 and line + candidate stay below
// CHAT_COMPLETE_BELOW. Ties go to the earlier candidate.
bool chat_complete(char* line, size_t size, std::span<const std::string_view> candidates);
void chat_candidates(std::vector<std::string_view>& out);  // connected players' names, both team names, the commands

// ---- layout (pure) -----------------------------------------------------------------
inline constexpr int CHAT_VISIBLE_ROWS = 6;             // rows 1..6 of each list
inline constexpr float CHAT_LINE_SECONDS = 10.0f;       // a row shows this long after it was written
inline constexpr float CHAT_TEXT_SIZE = 8.0f;           // u
inline constexpr float CHAT_LEFT = 11.0f;               // u
inline constexpr float CHAT_ROW_STEP = 10.0f;           // u between rows
inline constexpr float CHAT_BLOCK_TOP = 0.15f;          // x yres: top of the newest chat row
inline constexpr float CHAT_FEED_TOP = 22.0f;           // u below the window's top: newest kill-feed row
// The kill feed is read at a glance over sky or grass: larger than the chat,
// each line on a dark strip.
inline constexpr float CHAT_FEED_SIZE = 12.0f;          // u
inline constexpr float CHAT_FEED_STEP = 14.0f;          // u between kill-feed rows
inline constexpr float CHAT_FEED_PAD = 2.0f;            // u of strip around a kill-feed line
inline constexpr float CHAT_FEED_ALPHA = 0.45f;
inline constexpr float CHAT_SHADOW_LEFT = 3.0f;         // u
inline constexpr float CHAT_SHADOW_PAD = 16.0f;         // u added to the widest line
inline constexpr float CHAT_SHADOW_EXTRA = 6.0f;        // u added to the rows' height
inline constexpr float CHAT_SHADOW_ALPHA = 0.5f;

inline constexpr float CHAT_PING_TOP = 0.92f;           // x yres
inline constexpr float CHAT_SCORE_SIZE = 53.0f;         // u, team score
inline constexpr float CHAT_SCORE_TOP = 487.0f;         // u
inline constexpr float CHAT_TEAM_SIZE = 18.0f;          // u, team name
// The team name goes under the score's digits, which reach down to the score's
// baseline (FONT_BASELINE x its size below its top, 447.25 u); a top of 460 u
// would draw the name across the digits.
inline constexpr float CHAT_TEAM_GAP = 1.0f;           // u between the score's baseline and the name's top
inline constexpr float CHAT_ROW_SIZE = 18.0f;           // u, player rows
inline constexpr float CHAT_ROWS_TOP = 427.0f;          // u, row 0
inline constexpr float CHAT_ROWS_STEP = 18.0f;          // u
inline constexpr float CHAT_ID_OFFSET = 8.82f;          // u right of the column: "#id"
inline constexpr float CHAT_KILLS_OFFSET = 44.1f;       // u right of the column: the score
inline constexpr float CHAT_INTEL_OFFSET = 27.0f;       // u left of the name: the intel icon
inline constexpr float CHAT_INTEL_SIZE = 18.0f;         // u, the icon's side

inline constexpr uint32_t CHAT_YELLOW = 0x00FFFF;       // 0x00BBGGRR: the local player
inline constexpr uint32_t CHAT_GREY = 0x999999;         // 0.6 grey: dead players

inline constexpr size_t CHAT_TEXT_BYTES = GAMESTATE_LINE_SIZE + 2;  // a full row plus the cursor

struct chat_text {           // one text, top-left corner at (x, y)
    float x, y, size;        // pixels
    uint32_t color;          // 0x00BBGGRR
    char text[CHAT_TEXT_BYTES];
};
struct chat_box {            // a quad, top-left corner at (x, y), extending w right and h down
    float x, y, w, h;
    uint32_t color;          // 0x00BBGGRR
    float alpha;
    const texture* image;    // none: a plain box
};
struct chat_draw_list {      // boxes are drawn before texts
    std::vector<chat_box> boxes;
    std::vector<chat_text> texts;
};
using chat_measure = float (*)(float size, std::string_view text);  // width in pixels (font_length)
// One text into a list, cut to what a record holds (pure).
void chat_add_text(chat_draw_list& out, float x, float y, float size, uint32_t color, const char* text);

// The chat block (shadow, input, rows 1..6 of the chat list) and the kill feed.
// The chat block, the typed line and the kill feed. A chat line wider than the
// window wraps onto the rows below it (the block keeps its six rows: older
// lines give way); a typed line shows its end, where the cursor is.
void chat_layout_lines(chat_draw_list& out, float xres, float yres, float now, bool shadow, chat_measure measure);
// Bytes of `text` that fit `width` at `size`: all of it, else up to (not
// including) the last blank that fits, or as many bytes as fit; at least one (pure).
size_t chat_fit(std::string_view text, float width, float size, chat_measure measure);
// The scoreboard; ping_ms < 0 leaves out the ping line.
void chat_layout_scoreboard(chat_draw_list& out, float xres, float yres, int ping_ms, chat_measure measure);

// ---- drawing (main thread, GL) --------------------------------------------------------
void chat_render(const chat_draw_list& list);   // boxes, then texts with font_render in the current font
void chat_draw(float scalex, float scaley);     // overlay step: lines and input (nothing on the overview help screen)
void chat_draw_scoreboard(float scalex, float scaley);  // overlay step: the scoreboard

// The client's players this module reads and changes; app/main hands them over at start-up.
void chat_attach(player_table& players);

// The camera this module reads; app/main hands it over at start-up.
void chat_attach_camera(const camera_state& camera);

// The match this module reads and changes; app/main hands it over at start-up.
void chat_attach_match(gamestate_match& match);
