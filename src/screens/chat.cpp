/*
 * Holds the chat input mode, edits the typed line in place in row 0 of the match's chat list, and
 * lays out the chat, the kill feed and the scoreboard for the overlay. Keys arrive through
 * chat_keyboard, which passes them on to completion, paste, send, close or backspace, while
 * characters arrive separately through chat_char. Drawing has two steps: a layout function fills a
 * chat_draw_list with pixel positions and copied text, then chat_render turns it into GL calls.
 * The pointers set by the attach functions are used unchecked, so they must be handed over before
 * a line is opened or anything is drawn.
 */
#include "screens/chat.h"

#include "view/camera.h"
#include "core/config.h"
#include "view/font.h"
#include "network/handlers.h"
#include "network/network.h"
#include "world/player.h"
#include "view/texture.h"
#include "platform/window.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {
player_table* g_players = nullptr;  // the client's players, handed over by chat_attach
gamestate_match* g_match = nullptr;  // the match, handed over by chat_attach_match
const camera_state* g_camera = nullptr;  // the camera, handed over by chat_attach_camera
}  // namespace


namespace {

int g_mode = CHAT_CLOSED;  // CHAT_CLOSED, CHAT_GLOBAL or CHAT_TEAM

// The key that opened chat input types its own character right after the
// press (the window system sends the key, then the character): that one
// character is not part of the line. Any other key event first means the
// opening key typed nothing, and the next character is the player's.
bool g_swallow_char = false;
// Compared only while g_swallow_char is set; chat_keyboard uses it to tell the opening key from
// any other.
int g_open_key = 0;

size_t line_length() { return strnlen(chat_line(), GAMESTATE_LINE_SIZE); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Colours are 0x00BBGGRR, so shift 0 gives red, 8 green and 16 blue. CHAT_GREY has 0x99 in each
// byte: 153 / 255 = 0.6.
float rgb_part(uint32_t color, int shift) { return static_cast<float>((color >> shift) & 0xFF) / 255.0f; }

// Copies text into a draw record, cut to what it holds.
void put_text(chat_draw_list& out, float x, float y, float size, uint32_t color, std::string_view text) {
    chat_text& t = out.texts.emplace_back();
    t.x = x;
    t.y = y;
    t.size = size;
    t.color = color;
    // One byte is kept back for the terminator. A full input line of 255 bytes plus the cursor is
    // 256, which still fits.
    const size_t n = std::min(text.size(), sizeof t.text - 1);
    memcpy(t.text, text.data(), n);
    t.text[n] = 0;
}

// The view points into the list itself, so it holds only until that row is rewritten. strnlen
// keeps it inside the row even if no terminator is found.
std::string_view row_text(const gamestate_lines& list, int row) {
    return std::string_view(list.text[row], strnlen(list.text[row], GAMESTATE_LINE_SIZE));
}

// The comparison is strict: a row written exactly 10 seconds ago no longer counts. The times in
// the list must come from the same clock as now.
bool row_recent(const gamestate_lines& list, int row, float now) {
    return now - list.time[row] < CHAT_LINE_SECONDS;
}

}  // namespace

// ---- input state ----------------------------------------------------------------------

char* chat_line() { return g_match->chat.text[0]; }

// Any mode other than global or team is ignored and leaves the current state alone. A longer
// starting line is cut to CHAT_LINE_MAX bytes, and a nonzero key arms the swallowing of its own
// character.
void chat_open(int mode, std::string_view line, int key) {
    if (mode != CHAT_GLOBAL && mode != CHAT_TEAM)
        return;
    g_mode = mode;
    window_text_focus(true);
    const size_t n = std::min(line.size(), CHAT_LINE_MAX);
    memcpy(chat_line(), line.data(), n);
    chat_line()[n] = 0;
    g_open_key = key;
    g_swallow_char = key != 0;
}

void chat_close() {
    g_mode = CHAT_CLOSED;
    window_text_focus(false);
    g_swallow_char = false;
}

int chat_mode() { return g_mode; }

bool chat_typing() { return g_mode != CHAT_CLOSED; }

// False means the line did not change: input is closed, the character belonged to the opening key,
// or it was refused.
bool chat_char(unsigned codepoint) {
    if (!chat_typing())
        return false;
    if (g_swallow_char) {
        g_swallow_char = false;
        return false;
    }
    // Only the low byte is kept, so U+0141 is stored as 0x41, 'A'. U+0100 becomes 0 and is refused
    // below, since a zero byte would just end the string.
    const char c = static_cast<char>(codepoint & 0xFF);
    const size_t len = line_length();
    if (c == 0 || len >= CHAT_TYPED_MAX)
        return false;
    chat_line()[len] = c;
    // len is at most 127 here, so the new terminator lands at index 128 at the latest, well inside
    // the row.
    chat_line()[len + 1] = 0;
    return true;
}

bool chat_paste(const char* text) {
    if (!chat_typing() || !text)
        return false;
    const size_t len = line_length();
    // The subtraction is unsigned and relies on the row being terminated, which keeps len at 255
    // or less. With 200 bytes typed, at most 55 more are taken; a full line gives n = 0.
    const size_t n = strnlen(text, CHAT_LINE_MAX - len);
    if (n == 0)
        return false;
    memcpy(chat_line() + len, text, n);
    chat_line()[len + n] = 0;
    return true;
}

bool chat_backspace() {
    const size_t len = line_length();
    if (!chat_typing() || len == 0)
        return false;
    chat_line()[len - 1] = 0;
    return true;
}

bool chat_send() {
    if (!chat_typing())
        return false;
    bool sent = false;
    if (chat_line()[0] && network_connected)
        sent = handlers_send_chat(g_mode == CHAT_TEAM ? GAMESTATE_CHAT_TEAM : GAMESTATE_CHAT_ALL, chat_line());
    // Closing comes after the send because it resets g_mode, which picks the team or global
    // channel. It happens even when nothing was sent, so Enter on an empty line simply closes the
    // input.
    chat_close();
    return sent;
}

// While input is open the result is true for every key, including those with no chat action, so
// the caller can tell that chat took it.
bool chat_keyboard(int action, int key_action, int ctrl, int key) {
    if (!chat_typing())
        return false;
    // A press or repeat of the opening key leaves the flag armed, as its character may still be on
    // the way. Another key, or any release, disarms it.
    if (g_swallow_char && (key != g_open_key || key_action == WINDOW_RELEASE))
        g_swallow_char = false;
    const bool press = key_action == WINDOW_PRESS;
    // Paste and backspace also act on key repeat, so holding the key keeps editing; completion,
    // sending and quitting need a fresh press.
    const bool edit = press || key_action == WINDOW_REPEAT;
    switch (action) {
    case CHAT_ACTION_COMPLETE:
        if (press)
            chat_complete_line();
        break;
    case CHAT_ACTION_PASTE:
        if (edit && ctrl)
            chat_paste(window_clipboard());
        break;
    case CHAT_ACTION_SEND:
        if (press)
            chat_send();
        break;
    case CHAT_ACTION_QUIT:
        if (press)
            chat_close();
        break;
    case CHAT_ACTION_BACKSPACE:
        if (edit)
            chat_backspace();
        break;
    default:
        break;
    }
    return true;
}

// ---- completion -----------------------------------------------------------------------

int chat_completion_score(std::string_view word, std::string_view candidate) {
    // Only the overlap is compared, so a candidate shorter than the word can still match: "bobby"
    // against "bob" scores 6. "Bo" against "bob" scores 1 + 2 = 3, and an empty word scores 0.
    const size_t n = std::min(word.size(), candidate.size());
    int score = 0;
    for (size_t i = 0; i < n; i++) {
        if (word[i] == candidate[i])
            score += 2;
        else if (word[i] == '*' || ascii_lower(word[i]) == ascii_lower(candidate[i]))
            score += 1;
        else
            return 0;
    }
    return score;
}

bool chat_complete(char* line, size_t size, std::span<const std::string_view> candidates) {
    if (!line || size == 0)
        return false;
    const size_t len = strnlen(line, size - 1);
    if (len == 0)
        return false;
    const std::string_view text(line, len);
    const size_t blank = text.rfind(' ');
    // A line ending in a blank gives an empty word, which scores 0 with every candidate and leaves
    // the line as it was.
    const size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    const std::string_view word = text.substr(start);
    int best = 0;
    std::string_view chosen;
    for (std::string_view c : candidates) {
        const int score = chat_completion_score(word, c);
        // For "hello /he", "/help" scores 6 while "/medkit" drops to 0 at its second byte, so the
        // line becomes "hello /help".
        if (score > best) {
            best = score;
            chosen = c;
        }
    }
    // The first length test counts the word about to be replaced as well, so it is stricter than
    // the final length requires. The second protects buffers smaller than that limit, terminator
    // included.
    if (best <= 0 || len + chosen.size() >= CHAT_COMPLETE_BELOW || start + chosen.size() >= size)
        return false;
    memcpy(line + start, chosen.data(), chosen.size());
    line[start + chosen.size()] = 0;
    return true;
}

// The order decides ties in chat_complete: players, then teams, then commands. The names are views
// into the player table and the match, valid only while those stay unchanged.
void chat_candidates(std::vector<std::string_view>& out) {
    out.clear();
    for (const Player& p : g_players->players)
        if (p.connected)
            out.emplace_back(p.name, strnlen(p.name, sizeof p.name));
    for (const gamestate_team& t : g_match->teams)
        out.emplace_back(t.name, strnlen(t.name, sizeof t.name));
    for (std::string_view c : CHAT_COMMANDS)
        out.push_back(c);
}

bool chat_complete_line() {
    if (!chat_typing())
        return false;
    static std::vector<std::string_view> candidates;  // reused: completion runs on key presses
    // Refilled on each call, because views kept from the previous one may refer to names that have
    // changed since.
    chat_candidates(candidates);
    return chat_complete(chat_line(), GAMESTATE_LINE_SIZE, candidates);
}

// ---- layout -----------------------------------------------------------------------------

size_t chat_fit(std::string_view text, float width, float size, chat_measure measure) {
    // A single byte is returned whole even when it is too wide. Callers that strip the returned
    // count from non-empty text therefore always advance.
    if (text.size() <= 1 || measure(size, text) <= width)
        return text.size();
    // The longest prefix that fits (text widths grow with the prefix).
    size_t lo = 1, hi = text.size();
    // Throughout the search hi is a length that is too wide, and lo is one that fits, or the
    // minimum of 1. If 40 of 100 bytes fit, it ends with lo = 40 and hi = 41.
    while (lo + 1 < hi) {
        const size_t mid = (lo + hi) / 2;
        if (measure(size, text.substr(0, mid)) <= width)
            lo = mid;
        else
            hi = mid;
    }
    // A break between words (the blank itself is not drawn), unless that
    // would leave less than half the row.
    const size_t blank = text.substr(0, lo + 1).rfind(' ');
    // The search for a blank includes the byte just after the fit, so a word ending exactly at the
    // edge stays whole. With lo = 40, a blank at 25 breaks the row there, while one at 12 is below
    // 20 and the row is cut at 40.
    return blank != std::string_view::npos && blank >= lo / 2 && blank > 0 ? blank : lo;
}

void chat_layout_lines(chat_draw_list& out, float xres, float yres, float now, bool shadow, chat_measure measure) {
    out.boxes.clear();
    out.texts.clear();
    const float u = yres / 600.0f;
    const float size = CHAT_TEXT_SIZE * u;
    const float block_top = CHAT_BLOCK_TOP * yres;
    // The floor of one text size keeps the width positive in a very narrow window. At 800 x 600
    // the room is 800 - 22 = 778 pixels.
    const float room = std::max(xres - 2.0f * CHAT_LEFT * u, size);
    const bool open = chat_typing();

    // The typed line shows its end (where the next character goes) once it is wider than the window.
    char typed_full[CHAT_TEXT_BYTES];
    snprintf(typed_full, sizeof typed_full, "%s_", chat_line());
    std::string_view typed = typed_full;
    // Bytes are dropped from the front by the count that did not fit: if 60 of 100 fit, 40 go. The
    // remaining tail has other letters and may still be too wide, so it is measured again.
    while (typed.size() > 1 && measure(size, typed) > room)
        typed.remove_prefix(std::max<size_t>(1, typed.size() - chat_fit(typed, room, size, measure)));
    const char* label = g_mode == CHAT_TEAM ? "Team:" : "Global:";

    // The rows of the block, newest on top, each line wrapped onto as many
    // rows as it needs; six rows in all.
    struct row_piece {
        std::string_view text;
        uint32_t color;
    };
    row_piece rows[CHAT_VISIBLE_ROWS];
    int visible = 0;
    float widest = 0.0f;
    for (int k = 0; k < CHAT_VISIBLE_ROWS && visible < CHAT_VISIBLE_ROWS; k++) {
        // Row 0 is the line being typed, so the messages start at row 1.
        std::string_view text = row_text(g_match->chat, k + 1);
        // Open input brings back old rows too; closed, only recent ones show. Skipped rows take no
        // space, as visible counts just the rows placed.
        if (text.empty() || !(open || row_recent(g_match->chat, k + 1, now)))
            continue;
        while (!text.empty() && visible < CHAT_VISIBLE_ROWS) {
            const size_t n = chat_fit(text, room, size, measure);
            // The pieces are views into the match's list; put_text copies them before this
            // function returns.
            rows[visible++] = row_piece{text.substr(0, n), g_match->chat.color[k + 1]};
            widest = std::max(widest, measure(size, text.substr(0, n)));
            text.remove_prefix(n);
            if (!text.empty() && text.front() == ' ')
                text.remove_prefix(1);  // the blank the line broke at
        }
    }
    if (open) {
        widest = std::max(widest, measure(size, typed));
        widest = std::max(widest, measure(size, label));
    }

    // The shadow goes behind whatever of the block shows; with nothing to show
    // there is nothing to darken.
    if (shadow && (visible > 0 || open)) {
        // Two extra steps cover the typed line and the label above the messages.
        const float extra = open ? 2.0f * CHAT_ROW_STEP * u : 0.0f;
        float w = widest + CHAT_SHADOW_PAD * u;
        if (open)
            w = std::max(w, xres / 2.0f);
        const float h = CHAT_ROW_STEP * u * static_cast<float>(visible) + CHAT_SHADOW_EXTRA * u + extra;
        // The pad is (6 + 10 - 8) / 2 = 4 u. With input open and three rows at yres 600, the box
        // runs from 114 down to 58 and the text from 110 down to 62, leaving 4 on both sides.
        const float pad = (CHAT_SHADOW_EXTRA + CHAT_ROW_STEP - CHAT_TEXT_SIZE) * 0.5f * u;  // 4 u above the top row
        out.boxes.push_back(chat_box{CHAT_SHADOW_LEFT * u, block_top + extra + pad, w, h, GAMESTATE_BLACK,
                                     CHAT_SHADOW_ALPHA, nullptr});
    }

    if (open) {
        put_text(out, CHAT_LEFT * u, block_top + 2.0f * CHAT_ROW_STEP * u, size, GAMESTATE_WHITE, label);
        put_text(out, CHAT_LEFT * u, block_top + CHAT_ROW_STEP * u, size, GAMESTATE_WHITE, typed);
    }
    for (int i = 0; i < visible; i++)
        put_text(out, CHAT_LEFT * u, block_top - CHAT_ROW_STEP * u * static_cast<float>(i), size, rows[i].color,
                 rows[i].text);

    const float feed_size = CHAT_FEED_SIZE * u;
    const float pad = CHAT_FEED_PAD * u;
    for (int k = 0; k < CHAT_VISIBLE_ROWS; k++) {
        const std::string_view text = row_text(g_match->killfeed, k + 1);
        if (text.empty() || !row_recent(g_match->killfeed, k + 1, now))
            continue;
        // The slot follows the list row, so unlike in the chat block a skipped row leaves its
        // place empty. Lines here are not wrapped.
        const float top = yres - CHAT_FEED_TOP * u - CHAT_FEED_STEP * u * static_cast<float>(k);
        out.boxes.push_back(chat_box{CHAT_LEFT * u - pad, top + pad, measure(feed_size, text) + 2.0f * pad,
                                     feed_size + 2.0f * pad, GAMESTATE_BLACK, CHAT_FEED_ALPHA, nullptr});
        put_text(out, CHAT_LEFT * u, top, feed_size, g_match->killfeed.color[k + 1], text);
    }
}

void chat_layout_scoreboard(chat_draw_list& out, float xres, float yres, int ping_ms, chat_measure measure) {
    out.boxes.clear();
    out.texts.clear();
    const float u = yres / 600.0f;
    char buf[32];

    auto centred = [&](float cx, float top, float size, uint32_t color, std::string_view text) {
        put_text(out, cx - measure(size, text) / 2.0f, top, size, color, text);
    };

    if (ping_ms >= 0) {
        snprintf(buf, sizeof buf, "PING: %ims", ping_ms);
        centred(xres / 2.0f, CHAT_PING_TOP * yres, CHAT_TEXT_SIZE * u, GAMESTATE_RED, buf);
    }

    const bool ctf = g_match->state.mode == GAMESTATE_MODE_CTF;
    // The cap keeps the loop below within PACKET_TERRITORY_MAX entries, whatever count the state
    // holds.
    const int territories = std::min<int>(g_match->state.tc.count, static_cast<int>(PACKET_TERRITORY_MAX));
    for (int t = 0; t < 2; t++) {
        const float cx = t == 0 ? xres / 4.0f : 3.0f * xres / 4.0f;
        // Any mode other than CTF is shown as territories: 4 owned out of 10 reads "4-10".
        if (ctf) {
            snprintf(buf, sizeof buf, "%i-%i", g_match->state.ctf.score[t], g_match->state.ctf.capture_limit);
        } else {
            int owned = 0;
            for (int i = 0; i < territories; i++)
                owned += g_match->state.tc.territories[i].team == t;
            snprintf(buf, sizeof buf, "%i-%i", owned, territories);
        }
        const uint32_t color = gamestate_team_color(static_cast<uint8_t>(t));
        centred(cx, CHAT_SCORE_TOP * u, CHAT_SCORE_SIZE * u, color, buf);
        const gamestate_team& team = g_match->teams[t];
        centred(cx, (CHAT_SCORE_TOP - FONT_BASELINE * CHAT_SCORE_SIZE - CHAT_TEAM_GAP) * u, CHAT_TEAM_SIZE * u, color,
                std::string_view(team.name, strnlen(team.name, sizeof team.name)));
    }

    // Ids are stored in one byte each, so PLAYERS_MAX must not exceed 256.
    std::array<uint8_t, PLAYERS_MAX> order;
    int listed = 0;
    for (int id = 0; id < PLAYERS_MAX; id++)
        if (g_players->players[id].connected)
            order[listed++] = static_cast<uint8_t>(id);
    // Highest score first; the stable sort keeps players with equal scores in id order, so their
    // rows do not swap between frames.
    std::stable_sort(order.begin(), order.begin() + listed,
                     [](uint8_t a, uint8_t b) { return g_players->players[a].score > g_players->players[b].score; });

    const float size = CHAT_ROW_SIZE * u;
    int rows[3] = {};
    for (int i = 0; i < listed; i++) {
        const uint8_t id = order[i];
        const Player& p = g_players->players[id];
        // Team 0 goes left, team 1 right, and any other team in the middle, at one, three and two
        // quarters of the width.
        const int column = p.team == 0 ? 0 : p.team == 1 ? 2 : 1;
        const float cx = xres * static_cast<float>(column + 1) / 4.0f;
        // Each column counts its own rows. Row 23 has its top at 427 - 18 * 23 = 13 u and is
        // drawn; row 24 would be at -5 u and is skipped.
        const float top = (CHAT_ROWS_TOP - CHAT_ROWS_STEP * static_cast<float>(rows[column]++)) * u;
        if (top <= 0.0f)
            continue;  // below the window: nothing of the row would show
        // The local player's colour is tested first, so that row stays yellow even when dead.
        const uint32_t color = id == g_players->local_id ? CHAT_YELLOW : p.alive ? GAMESTATE_WHITE : CHAT_GREY;
        const std::string_view name(p.name, strnlen(p.name, sizeof p.name));
        // The name ends at the column's centre line, and the id and score start at fixed offsets
        // to its right, so they line up whatever the name's length.
        const float name_x = cx - measure(size, name);
        put_text(out, name_x, top, size, color, name);
        snprintf(buf, sizeof buf, "#%i", id);
        put_text(out, cx + CHAT_ID_OFFSET * u, top, size, color, buf);
        if (column != 1) {
            snprintf(buf, sizeof buf, "%i", static_cast<int>(p.score));
            put_text(out, cx + CHAT_KILLS_OFFSET * u, top, size, color, buf);
        }
        if (ctf) {
            for (int t = 0; t < 2; t++) {
                // The carrier is compared only when that team's bit is set in intel_flags;
                // otherwise the field is ignored.
                if ((g_match->state.ctf.intel_flags & (1u << t)) && g_match->state.ctf.intel[t].carrier == id)
                    out.boxes.push_back(chat_box{name_x - CHAT_INTEL_OFFSET * u, top, CHAT_INTEL_SIZE * u,
                                                 CHAT_INTEL_SIZE * u, gamestate_team_color(static_cast<uint8_t>(t)),
                                                 1.0f, &texture_get(texture_id::INTEL)});
            }
        }
    }
}

// ---- drawing ----------------------------------------------------------------------------

void chat_add_text(chat_draw_list& out, float x, float y, float size, uint32_t color, const char* text) {
    chat_text t{};
    t.x = x;
    t.y = y;
    t.size = size;
    t.color = color;
    // The text goes in as an argument, not as the format, so a '%' in it is printed as it stands.
    std::snprintf(t.text, sizeof t.text, "%s", text);
    out.texts.push_back(t);
}

void chat_render(const chat_draw_list& list) {
    for (const chat_box& b : list.boxes) {
        glColor4f(rgb_part(b.color, 0), rgb_part(b.color, 8), rgb_part(b.color, 16), b.alpha);
        // A box without an image uses the white texture, so the colour set just before shows
        // unaltered.
        texture_draw_sector(b.image ? *b.image : texture_get(texture_id::WHITE), b.x, b.y, b.w, b.h, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    for (const chat_text& t : list.texts) {
        glColor4f(rgb_part(t.color, 0), rgb_part(t.color, 8), rgb_part(t.color, 16), 1.0f);
        font_render(t.x, t.y, t.size, t.text);
    }
    // GL keeps the current colour, so without this reset whatever is drawn next could be tinted by
    // the last text.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

void chat_draw(float scalex, float scaley) {
    if (g_camera->mode == CAMERA_OVERVIEW)
        return;  // the help screen covers this corner
    static chat_draw_list list;  // reused every frame
    // The scales are relative to an 800 x 600 window: 1.6 and 1.2 give 1280 x 720 pixels.
    chat_layout_lines(list, 800.0f * scalex, 600.0f * scaley, gamestate_now(), settings.chat_shadow != 0, font_length);
    chat_render(list);
}

void chat_draw_scoreboard(float scalex, float scaley) {
    static chat_draw_list list;  // reused every frame
    // Until the client is both connected and logged in, -1 makes the layout leave out the ping
    // line.
    const int ping = network_connected && network_logged_in ? network_stats[0].avg_ping : -1;
    chat_layout_scoreboard(list, 800.0f * scalex, 600.0f * scaley, ping, font_length);
    chat_render(list);
}

// Only the address is kept, here and in the two functions below, so the object must outlive all
// use of this module.
void chat_attach(player_table& players) { g_players = &players; }

void chat_attach_camera(const camera_state& camera) { g_camera = &camera; }

void chat_attach_match(gamestate_match& match) { g_match = &match; }
