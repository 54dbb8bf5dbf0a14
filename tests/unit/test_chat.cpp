// Chat input (typing, limits, editing keys, sending, completion), the layout of
// the chat block, the kill feed and the scoreboard, and the typing state as the
// window layer and the movement code see it. Sent packets are caught by
// network_send_hook; text widths come from a fixed-advance stand-in for the font.
#include "app/main.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "screens/chat.h"

#include "core/config.h"
#include "screens/hud.h"
#include "sim/gamestate.h"
#include "network/network.h"
#include "world/player.h"
#include "screens/play.h"
#include "view/texture.h"
#include "platform/window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "test_platform.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The time the tests see. Chat::SetUp puts it back to 100 and a test moves it by hand, so the age
// of a line is exact: a line added at 89 and laid out at 100 is 11 seconds old.
float g_now = 100.0f;
float fake_clock() { return g_now; }

// One entry per call of the send hook. The bytes are copied, so a packet can still be compared
// after the sender's buffer has gone. The count matters too: a test that expects no packet checks
// that this is empty.
std::vector<std::vector<uint8_t>> g_sent;
void capture(const uint8_t* bytes, size_t length) { g_sent.emplace_back(bytes, bytes + length); }

// Every byte advances half the text height.
float half_size_advance(float size, std::string_view text) { return 0.5f * size * static_cast<float>(text.size()); }

// Not zero, so a packet that carried a default id would not match. It is the second byte of the
// expected packets and the "#7" on the scoreboard.
constexpr uint8_t LOCAL = 7;

// Writes straight into the global player table and always marks the player connected; a test that
// needs somebody who has left clears the flag afterwards. A name longer than the field is cut by
// snprintf.
void put_player(uint8_t id, const char* name, uint8_t team, int score, bool alive = true) {
    Player& p = game.players[id];
    snprintf(p.name, sizeof p.name, "%s", name);
    p.team = team;
    p.score = score;
    p.connected = 1;
    p.alive = alive ? 1 : 0;
}

// Takes the channels in red, green, blue order, while the layouts give packed colours with red in
// the lowest byte: (0, 0, 255) is expected as 0xFF0000 and (0, 200, 0) as 0x00C800.
void set_team(int t, const char* name, uint8_t r, uint8_t g, uint8_t b) {
    snprintf(match.teams[t].name, sizeof match.teams[t].name, "%s", name);
    match.teams[t].red = r;
    match.teams[t].green = g;
    match.teams[t].blue = b;
}

// Copies the shared line buffer into a string, so the comparisons go by content rather than by
// address and the result does not change with later typing.
std::string line() { return chat_line(); }

// Matches the whole text, not a part of it, and returns the first hit, so texts that a test looks
// up must be unique in the list. The pointer goes into list.texts and must not be used after the
// list is filled again.
const chat_text* find_text(const chat_draw_list& list, std::string_view text) {
    for (const chat_text& t : list.texts)
        if (text == t.text)
            return &t;
    return nullptr;
}

struct Chat : testing::Test {
    // The clock that was in use before the test, as returned by gamestate_use_clock; TearDown
    // hands it back.
    float (*saved_clock)() = nullptr;
    // Every test starts from a reset game state, a closed chat, no recorded packets and a
    // connection that counts as up. Without the connected flag chat_send would refuse, as the
    // "hello" row with connected = false in EnterSendsTheChatPacket shows.
    void SetUp() override {
        gamestate_reset();
        player_init(game);
        chat_close();
        g_sent.clear();
        network_send_hook = capture;
        network_connected = true;
        game.local_id = LOCAL;
        saved_clock = gamestate_use_clock(fake_clock);
        g_now = 100.0f;
    }
    // The hook, the connected flag and the clock are globals that outlive the fixture, so they are
    // put back here; otherwise a later test in the same process would still send into g_sent or
    // read the frozen time.
    void TearDown() override {
        chat_close();
        network_send_hook = nullptr;
        network_connected = false;
        gamestate_use_clock(saved_clock);
    }
};

// ---- typing ---------------------------------------------------------------------------

TEST_F(Chat, OpeningSetsModeAndLineAndClosingKeepsTheText) {
    // The last argument is the key that opened the chat. Zero means no key, so the first character
    // is typed instead of being taken for the opening key's own.
    chat_open(CHAT_TEAM, "", 0);
    for (char c : std::string("gg"))
        chat_char(static_cast<unsigned char>(c));
    chat_close();
    EXPECT_FALSE(chat_typing());
    EXPECT_EQ(line(), "gg");
    EXPECT_FALSE(chat_char('x')) << "closed chat takes no characters";
    EXPECT_EQ(line(), "gg");

    // One attempt to open: the mode and starting text given, then the mode and line that must
    // result.
    struct Case {
        int mode;
        const char* start;
        int expect_mode;
        const char* expect_line;
    };
    const Case cases[] = {
        {CHAT_GLOBAL, "", CHAT_GLOBAL, ""},
        {CHAT_TEAM, "", CHAT_TEAM, ""},
        {CHAT_GLOBAL, "/", CHAT_GLOBAL, "/"},
        {3, "", CHAT_CLOSED, "gg"},  // not a mode: nothing opens, nothing is cleared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        chat_close();
        // Refilled for each row, because the row before has replaced the text. Starting from "gg"
        // makes a cleared line differ from an untouched one, which the invalid mode 3 depends on.
        snprintf(chat_line(), GAMESTATE_LINE_SIZE, "gg");
        chat_open(c.mode, c.start, 0);
        EXPECT_EQ(chat_mode(), c.expect_mode);
        EXPECT_EQ(chat_typing(), c.expect_mode != CHAT_CLOSED);
        EXPECT_EQ(line(), c.expect_line);
    }
}

// Typing has a lower limit than pasting: 127 letters and the 'b' make 128, and the next character
// is refused without changing the line.
TEST_F(Chat, TypedLineStopsAt128Characters) {
    chat_open(CHAT_GLOBAL, "", 0);
    for (int i = 0; i < 127; i++)
        ASSERT_TRUE(chat_char('a'));
    EXPECT_TRUE(chat_char('b')) << "the 128th character still fits";
    EXPECT_FALSE(chat_char('c'));
    EXPECT_EQ(line().size(), CHAT_TYPED_MAX);
    EXPECT_EQ(line().back(), 'b');

    chat_open(CHAT_GLOBAL, "", 0);
    // 0x141 & 0xFF is 0x41, the letter A, while 0x100 & 0xFF is 0 and is refused. The line
    // therefore holds only "A" after both calls.
    EXPECT_TRUE(chat_char(0x141)) << "only the low 8 bits count";
    EXPECT_FALSE(chat_char(0x100)) << "a zero byte would end the line";
    EXPECT_EQ(line(), "A");
}

// The window layer reports a key press and the character it produces as separate events, so the
// press of T that opens the chat is followed by a 't'. The chat drops that one character, but only
// while no other key has been pressed in between.
TEST_F(Chat, TheOpeningKeysOwnCharacterIsNotTyped) {
    // A key event as chat_keyboard gets it: the raw key and whether it was pressed or released.
    struct Event {
        int key, code;
    };
    struct Case {
        const char* what;
        int open_key;
        std::vector<Event> before;  // key events between the opening and the characters
        const char* expect;
    };
    const Case cases[] = {
        {"T types its t right after opening", GLFW_KEY_T, {}, "xy"},
        {"a second action of the same press", GLFW_KEY_T, {{GLFW_KEY_T, WINDOW_PRESS}}, "xy"},
        {"a gamepad button types nothing", 0, {}, "txy"},
        {"a key without a character, then its release", GLFW_KEY_F7, {{GLFW_KEY_F7, WINDOW_RELEASE}}, "txy"},
        {"another key pressed first", GLFW_KEY_T, {{GLFW_KEY_A, WINDOW_PRESS}}, "txy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat_open(CHAT_GLOBAL, "", c.open_key);
        // The action is 0 in these calls, so only the raw key and its code can decide whether the
        // chat still waits for the opening key's character. A repeated press of T keeps the wait;
        // a press of A ends it, and the 't' that follows is typed.
        for (const Event& e : c.before)
            chat_keyboard(0, e.code, 0, e.key);
        for (char ch : std::string("txy"))
            chat_char(static_cast<unsigned char>(ch));
        EXPECT_EQ(line(), c.expect);
    }
}

// Pasting may go past the 128 typed characters, up to CHAT_LINE_MAX. Once there, typing is refused
// but backspace still works.
TEST_F(Chat, PasteFillsTo255AndBackspaceRemovesTheLast) {
    EXPECT_FALSE(chat_paste("x")) << "closed";
    chat_open(CHAT_GLOBAL, "", 0);
    EXPECT_FALSE(chat_paste(nullptr));
    EXPECT_FALSE(chat_paste(""));
    EXPECT_TRUE(chat_paste("hello "));
    const std::string long_text(300, 'z');
    // Only part of the 300 characters fits, and the paste still reports success: 6 for "hello "
    // and 249 of the z's make 255. A paste that adds nothing, as the next one, reports false.
    EXPECT_TRUE(chat_paste(long_text.c_str()));
    EXPECT_EQ(line(), "hello " + std::string(CHAT_LINE_MAX - 6, 'z'));
    EXPECT_FALSE(chat_paste("more")) << "full";
    EXPECT_FALSE(chat_char('q')) << "beyond the typing limit";

    EXPECT_TRUE(chat_backspace());
    EXPECT_EQ(line().size(), CHAT_LINE_MAX - 1);
    chat_open(CHAT_GLOBAL, "ab", 0);
    // Two characters allow two removals; the third call finds an empty line and returns false.
    EXPECT_TRUE(chat_backspace());
    EXPECT_TRUE(chat_backspace());
    EXPECT_FALSE(chat_backspace());
    EXPECT_EQ(line(), "");
}

// ---- keys ----------------------------------------------------------------------------------

TEST_F(Chat, KeysWhileOpen) {
    // The player that "ab" completes to in the CHAT_ACTION_COMPLETE row; without a matching name
    // the line would stay "ab".
    put_player(3, "Abby", 0, 0);
    // What one key event does to an open chat that holds "ab". Backspace acts on press and on
    // repeat, while sending and completing act on the press only, so holding Enter or Tab does not
    // fire again.
    struct Case {
        int action, code, ctrl;
        const char* expect_line;
        bool expect_open;
        size_t expect_sent;
    };
    const Case cases[] = {
        {CHAT_ACTION_BACKSPACE, WINDOW_PRESS, 0, "a", true, 0},
        {CHAT_ACTION_BACKSPACE, WINDOW_REPEAT, 0, "a", true, 0},
        {CHAT_ACTION_BACKSPACE, WINDOW_RELEASE, 0, "ab", true, 0},
        {CHAT_ACTION_SEND, WINDOW_PRESS, 0, "ab", false, 1},
        {CHAT_ACTION_SEND, WINDOW_REPEAT, 0, "ab", true, 0},
        {CHAT_ACTION_SEND, WINDOW_RELEASE, 0, "ab", true, 0},
        {CHAT_ACTION_QUIT, WINDOW_PRESS, 0, "ab", false, 0},
        {CHAT_ACTION_QUIT, WINDOW_RELEASE, 0, "ab", true, 0},
        {CHAT_ACTION_COMPLETE, WINDOW_PRESS, 0, "Abby", true, 0},
        {CHAT_ACTION_COMPLETE, WINDOW_REPEAT, 0, "ab", true, 0},
        {CHAT_ACTION_PASTE, WINDOW_PRESS, 0, "ab", true, 0},  // without Control V is a letter
        {1, WINDOW_PRESS, 0, "ab", true, 0},                   // movement keys do nothing here
        {32, WINDOW_PRESS, 0, "ab", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "action " << c.action << " code " << c.code);
        g_sent.clear();
        // Opened afresh for each row, since a send or quit row leaves the chat closed and others
        // change the line.
        chat_open(CHAT_GLOBAL, "ab", 0);
        // True even for keys that do nothing here: an open chat consumes them, so the caller must
        // not act on them as well. Once closed it returns false, and routing_keyboard below relies
        // on that to go on to its own keys.
        EXPECT_TRUE(chat_keyboard(c.action, c.code, c.ctrl, 0));
        EXPECT_EQ(line(), c.expect_line);
        EXPECT_EQ(chat_typing(), c.expect_open);
        EXPECT_EQ(g_sent.size(), c.expect_sent);
    }
    chat_close();
    EXPECT_FALSE(chat_keyboard(CHAT_ACTION_SEND, WINDOW_PRESS, 0, 0)) << "closed: the key is the overlay's";
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Chat, EnterSendsTheChatPacket) {
    // The longest line there can be, to show that the packet carries all of it: 3 bytes of head,
    // 255 of text and the closing zero.
    const std::string full(CHAT_LINE_MAX, 'w');
    struct Case {
        int mode;
        std::string text;
        bool connected;
        // Empty when no packet may go out, which is the case for an empty line and for a lost
        // connection.
        std::optional<std::vector<uint8_t>> expect;
    };
    // Builds the expected bytes: packet id 17, the sender's id, the chat type (0 for global, 1 for
    // team), the text and a zero byte. For "hello" that is 3 + 5 + 1 = 9 bytes.
    auto packet = [](uint8_t type, const std::string& text) {
        std::vector<uint8_t> v = {17, LOCAL, type};
        for (char ch : text)
            v.push_back(static_cast<uint8_t>(ch));
        v.push_back(0);
        return v;
    };
    const Case cases[] = {
        {CHAT_GLOBAL, "hello", true, packet(0, "hello")},
        {CHAT_TEAM, "push left", true, packet(1, "push left")},
        {CHAT_GLOBAL, "/votekick 3", true, packet(0, "/votekick 3")},
        {CHAT_GLOBAL, full, true, packet(0, full)},
        {CHAT_GLOBAL, "", true, std::nullopt},
        {CHAT_TEAM, "hello", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_sent.clear();
        network_connected = c.connected;
        chat_open(c.mode, "", 0);
        // Pasted rather than typed, because the 255-character row would stop at 128 if typed.
        chat_paste(c.text.c_str());
        EXPECT_EQ(chat_send(), c.expect.has_value());
        // The chat closes whether or not a packet went out, so an empty line or a lost connection
        // does not leave the player stuck in typing.
        EXPECT_FALSE(chat_typing());
        if (c.expect) {
            ASSERT_EQ(g_sent.size(), 1u);
            EXPECT_EQ(g_sent[0], *c.expect);
        } else {
            EXPECT_TRUE(g_sent.empty());
        }
    }
}

// ---- completion ------------------------------------------------------------------------

TEST(ChatCompletion, Scores) {
    // The scores add up by position: 2 for the same character, 1 for the same letter in the other
    // case or for a star. "ab" against "Abby" gives 1 + 2 = 3. A position that differs makes the
    // whole score 0, even after a match, as the shared slash of "/VO" and "/ping" shows.
    struct Case {
        const char* word;
        const char* candidate;
        int score;
    };
    const Case cases[] = {
        {"/VO", "/votekick", 4},  // 2 + 1 + 1
        {"/VO", "/ping", 0},      // the second characters differ
        {"ab", "Abby", 3},
        {"ab", "xy", 0},
        {"a*", "ab", 3},          // a star matches anything for 1
        {"**", "**", 4},
        {"abcdef", "ab", 4},      // the walk stops at the shorter one
        {"", "Abby", 0},
        {"ab", "", 0},
        {"[Z]", "[z]x", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chat_completion_score(c.word, c.candidate), c.score) << c.word << " vs " << c.candidate;
}

TEST(ChatCompletion, ReplacesTheLastWord) {
    // A pair on both sides of the length limit. The sum in the rows below takes the old line
    // whole, including the "ab" that is replaced, so the accepted result is shorter than the sum:
    // 120 + 1 + 4 = 125 characters.
    const std::string head123 = std::string(120, 'h') + " ab";  // 123 characters
    const std::string head124 = std::string(121, 'h') + " ab";
    struct Case {
        std::string line;
        std::vector<std::string_view> candidates;
        std::string expect;
    };
    const Case cases[] = {
        {"ab", {"xy", "Abby"}, "Abby"},
        {"xy", {"Abby"}, "xy"},
        {"/VO", {"/ping", "/votekick"}, "/votekick"},
        {"tell ab", {"Abby"}, "tell Abby"},
        {"tell ", {"Abby"}, "tell "},                   // nothing after the blank to complete
        {"", {"Abby"}, ""},
        {"a", {"ax", "ay"}, "ax"},                      // a tie keeps the first
        {"Ab", {"abc", "Abc"}, "Abc"},                  // exact case scores higher
        {head123, {"Abby"}, std::string(120, 'h') + " Abby"},  // 123 + 4 = 127
        {head124, {"Abby"}, head124},                   // 124 + 4 = 128: not applied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // chat_complete edits the line in place, so the row's text is copied into a buffer of the
        // real line's size.
        char buf[GAMESTATE_LINE_SIZE];
        snprintf(buf, sizeof buf, "%s", c.line.c_str());
        // The return value says whether the line was changed, so a row whose expected text equals
        // its input must give false.
        EXPECT_EQ(chat_complete(buf, sizeof buf, c.candidates), c.expect != c.line);
        EXPECT_EQ(std::string(buf), c.expect);
    }
}

TEST_F(Chat, TabCompletesFromConnectedPlayersTeamsAndCommands) {
    // Names and teams start with different letters, so each short word below can match only one of
    // them; case is ignored, as "de" finds "Deuce".
    put_player(3, "Deuce", 0, 0);
    put_player(4, "Ghost", 1, 0);
    game.players[4].connected = 0;  // left: no longer a candidate
    set_team(0, "Blue", 0, 0, 255);
    set_team(1, "Green", 0, 200, 0);
    struct Case {
        const char* typed;
        const char* expect;
    };
    const Case cases[] = {
        {"hi de", "hi Deuce"}, {"gr", "Green"}, {"gh", "gh"}, {"/ti", "/time"}, {"bl", "Blue"}, {"/adm", "/admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        chat_open(CHAT_GLOBAL, c.typed, 0);
        chat_keyboard(CHAT_ACTION_COMPLETE, WINDOW_PRESS, 0, GLFW_KEY_TAB);
        EXPECT_EQ(line(), c.expect);
    }
    std::vector<std::string_view> candidates;
    chat_candidates(candidates);
    // One connected player (Deuce), two team names and the fixed commands. Ghost keeps his name in
    // the table but is left out because his connected flag is clear.
    EXPECT_EQ(candidates.size(), 1u + 2u + std::size(CHAT_COMMANDS));
}

// ---- chat and kill-feed layout --------------------------------------------------------

// 1000 x 900: u = 1.5, different from the horizontal unit 1.25.
constexpr float XRES = 1000.0f, YRES = 900.0f, U = 1.5f;

// Age hides both kinds of line in the same way while the chat is closed. Opening it brings old
// chat lines back for reading but leaves the kill feed to its time limit.
TEST_F(Chat, LinesShowForTenSecondsAndOpenChatKeepsOnlyChat) {
    struct Case {
        float age;
        bool open;
        bool chat_shown, feed_shown;
    };
    const Case cases[] = {
        {0.0f, false, true, true},
        {9.0f, false, true, true},
        {11.0f, false, false, false},
        {11.0f, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "age " << c.age << " open " << c.open);
        gamestate_reset();
        // chat_add takes no time argument, so the clock is turned back while the lines are added
        // and then set to 100 again for the layout.
        g_now = 100.0f - c.age;
        chat_add(match.chat, GAMESTATE_WHITE, "said");
        chat_add(match.killfeed, GAMESTATE_RED, "killed");
        g_now = 100.0f;
        if (c.open)
            chat_open(CHAT_GLOBAL, "", 0);
        else
            chat_close();
        chat_draw_list list;
        chat_layout_lines(list, XRES, YRES, g_now, false, half_size_advance);
        EXPECT_EQ(find_text(list, "said") != nullptr, c.chat_shown);
        EXPECT_EQ(find_text(list, "killed") != nullptr, c.feed_shown);
    }
}

TEST_F(Chat, LinePositionsColoursAndInput) {
    for (int i = 1; i <= 8; i++) {  // row 1 ends up "line 8", row 6 "line 3"
        const std::string s = "line " + std::to_string(i);
        // The number is multiplied into a different byte for each block, so a line drawn with its
        // neighbour's colour, or with one from the other block, fails the check.
        chat_add(match.chat, 0x010000u * i, s.c_str());
        chat_add(match.killfeed, 0x000100u * i, ("kill " + std::to_string(i)).c_str());
    }
    chat_draw_list list;
    chat_layout_lines(list, XRES, YRES, g_now, false, half_size_advance);
    // Eight lines were added to each block, but both draw only six rows: 6 + 6 = 12.
    ASSERT_EQ(list.texts.size(), 12u);
    ASSERT_EQ(list.boxes.size(), 6u) << "a dark strip under each kill-feed line, no shadow";
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        const chat_text* chat = find_text(list, "line " + std::to_string(8 - k));
        ASSERT_NE(chat, nullptr);
        // With u = 1.5 this is 16.5; a layout that used the horizontal unit would give 13.75.
        EXPECT_FLOAT_EQ(chat->x, 11 * U);
        EXPECT_FLOAT_EQ(chat->y, 0.15f * YRES - 10 * U * k);
        EXPECT_FLOAT_EQ(chat->size, 8 * U);
        EXPECT_EQ(chat->color, 0x010000u * (8 - k));
        const chat_text* feed = find_text(list, "kill " + std::to_string(8 - k));
        ASSERT_NE(feed, nullptr);
        EXPECT_FLOAT_EQ(feed->x, 11 * U);
        // Measured from the top of the window: 900 - 33 = 867 for the newest kill, then 21 less
        // for each older one.
        EXPECT_FLOAT_EQ(feed->y, YRES - 22 * U - 14 * U * k);
        EXPECT_FLOAT_EQ(feed->size, 12 * U) << "larger than the chat, to be read at a glance";
        EXPECT_EQ(feed->color, 0x000100u * (8 - k));
        // Its strip: under the whole text, a little larger, half see-through black.
        const chat_box& strip = list.boxes[size_t(k)];
        EXPECT_LT(strip.x, feed->x);
        EXPECT_GT(strip.x + strip.w, feed->x + half_size_advance(feed->size, feed->text));
        EXPECT_GT(strip.y, feed->y);
        // A box's y is its top edge and h reaches down from it, just as a text's size reaches down
        // from its y, so the bottoms are compared by subtracting.
        EXPECT_LT(strip.y - strip.h, feed->y - feed->size);
        EXPECT_EQ(strip.color, GAMESTATE_BLACK);
        EXPECT_LT(strip.alpha, 1.0f);
    }
    EXPECT_EQ(find_text(list, "line 2"), nullptr) << "row 7 is kept but not drawn";

    for (int mode : {CHAT_GLOBAL, CHAT_TEAM}) {
        chat_open(mode, "gg", 0);
        chat_layout_lines(list, XRES, YRES, g_now, false, half_size_advance);
        const chat_text* label = find_text(list, mode == CHAT_TEAM ? "Team:" : "Global:");
        ASSERT_NE(label, nullptr);
        // The label and the typed line take the two rows above the newest message, at 165 and 150,
        // so opening the chat does not move the messages. The underscore after "gg" is the cursor.
        EXPECT_FLOAT_EQ(label->x, 11 * U);
        EXPECT_FLOAT_EQ(label->y, 0.15f * YRES + 20 * U);
        EXPECT_EQ(label->color, GAMESTATE_WHITE);
        const chat_text* typed = find_text(list, "gg_");
        ASSERT_NE(typed, nullptr);
        EXPECT_FLOAT_EQ(typed->y, 0.15f * YRES + 10 * U);
        EXPECT_FLOAT_EQ(typed->size, 8 * U);
    }
}

// A line as long as the chat allows (255 characters) stays inside the window:
// it wraps onto the rows below it, between words where it can, and the block
// keeps its six rows (the oldest lines give way). The typed line shows its end.
TEST_F(Chat, LongLinesWrapInsideTheWindow) {
    std::string words;
    // Each word takes 6 characters with its blank, so the loop stops at 258 and the resize cuts
    // the last word to "wor". The digit varies from word to word, so a lost or swapped piece shows
    // up in the comparison.
    while (words.size() < 255)
        words += "word" + std::to_string(words.size() % 10) + " ";
    words.resize(255);
    for (int i = 1; i <= 5; i++)
        chat_add(match.chat, GAMESTATE_WHITE, ("older " + std::to_string(i)).c_str());
    chat_add(match.chat, GAMESTATE_RED, words.c_str());
    chat_draw_list list;
    // A character is 6 pixels wide here and the margins leave 1000 - 2 x 16.5 = 967 pixels, about
    // 161 characters. The 255 need 1530 pixels and so more than one row.
    chat_layout_lines(list, XRES, YRES, g_now, false, half_size_advance);
    std::string joined;
    int pieces = 0;
    float last_y = 1e9f;
    for (const chat_text& t : list.texts) {
        // Only the long message is red, so the colour picks out its pieces from the older white
        // lines.
        if (t.color != GAMESTATE_RED)
            continue;
        EXPECT_LE(t.x + half_size_advance(t.size, t.text), XRES - 11 * U) << t.text;
        EXPECT_LT(t.y, last_y) << "each piece a row lower";
        last_y = t.y;
        // The blank at a break is not drawn, so one is put back between pieces before comparing
        // with the original.
        joined += std::string(pieces ? " " : "") + t.text;
        pieces++;
    }
    EXPECT_EQ(joined, words.substr(0, words.find_last_not_of(' ') + 1)) << "broken at blanks, nothing lost";
    EXPECT_GE(pieces, 2);
    int rows = 0;
    // Counts by the chat's text size. A long message uses up rows of its own, so with two pieces
    // only four of the five older lines remain.
    for (const chat_text& t : list.texts)
        rows += t.size == 8 * U;
    EXPECT_EQ(rows, 6) << "the block's six rows";
    EXPECT_NE(find_text(list, "older 5"), nullptr) << "the newest of the older lines stays";

    chat_open(CHAT_GLOBAL, words.substr(0, 127), 0);
    // The paste fills the line from 127 to 255 characters, far wider than the window once the
    // cursor is added.
    chat_paste(words.c_str());
    chat_layout_lines(list, XRES, YRES, g_now, false, half_size_advance);
    bool typed_found = false;
    for (const chat_text& t : list.texts) {
        const std::string text = t.text;
        // The start of the line may be cut off, so it is recognised by the cursor at its end and
        // not by its full text.
        if (text.empty() || text.back() != '_')
            continue;
        typed_found = true;
        EXPECT_LE(t.x + half_size_advance(t.size, t.text), XRES - 11 * U) << text;
    }
    EXPECT_TRUE(typed_found) << "the end of the typed line, with its cursor";
}

TEST_F(Chat, ShadowBoxCoversTheVisibleLines) {
    // 13 bytes at half of the 8 u text size: 13 x 4 x 1.5 = 78 pixels.
    const float widest = 13 * 4 * U;
    struct Case {
        bool shadow, open, lines;
        std::optional<chat_box> expect;
    };
    const float top = 0.15f * YRES + 4 * U;
    // The height is 10 u per row plus 6 u: two messages give 26 u, and an open chat adds its label
    // and typed line for 46 u, or 26 u with no messages. Those two rows also raise the top by 20
    // u. Closed, the width follows the widest line plus 16 u; open, it is at least half the
    // window.
    const Case cases[] = {
        {false, false, true, std::nullopt},
        {true, false, true, chat_box{3 * U, top, widest + 16 * U, 26 * U, GAMESTATE_BLACK, 0.5f, nullptr}},
        {true, true, true, chat_box{3 * U, top + 20 * U, XRES / 2, 46 * U, GAMESTATE_BLACK, 0.5f, nullptr}},
        {true, true, false, chat_box{3 * U, top + 20 * U, XRES / 2, 26 * U, GAMESTATE_BLACK, 0.5f, nullptr}},
        {true, false, false, std::nullopt},  // nothing shows, nothing to darken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shadow << c.open << c.lines);
        gamestate_reset();
        if (c.lines) {
            chat_add(match.chat, GAMESTATE_WHITE, "short");
            chat_add(match.chat, GAMESTATE_WHITE, "a longer line");  // 13 bytes: 13 x 4 u wide
        }
        if (c.open)
            chat_open(CHAT_GLOBAL, "", 0);
        else
            chat_close();
        chat_draw_list list;
        chat_layout_lines(list, XRES, YRES, g_now, c.shadow, half_size_advance);
        if (!c.expect) {
            EXPECT_TRUE(list.boxes.empty());
            continue;
        }
        ASSERT_EQ(list.boxes.size(), 1u);
        const chat_box& b = list.boxes[0];
        EXPECT_FLOAT_EQ(b.x, c.expect->x);
        EXPECT_FLOAT_EQ(b.y, c.expect->y);
        EXPECT_FLOAT_EQ(b.w, c.expect->w);
        EXPECT_FLOAT_EQ(b.h, c.expect->h);
        EXPECT_EQ(b.color, GAMESTATE_BLACK);
        EXPECT_FLOAT_EQ(b.alpha, 0.5f);
        EXPECT_EQ(b.image, nullptr);
    }
    // A typed line wider than half the window widens the box past it.
    chat_open(CHAT_GLOBAL, std::string(120, 'x'), 0);
    chat_draw_list list;
    chat_layout_lines(list, XRES, YRES, g_now, true, half_size_advance);
    ASSERT_EQ(list.boxes.size(), 1u);
    // The cursor counts as a character: 121 x 6 + 24 = 750 pixels, more than the 500 of half the
    // window.
    EXPECT_FLOAT_EQ(list.boxes[0].w, 121 * 4 * U + 16 * U);
}

// ---- scoreboard --------------------------------------------------------------------------

TEST_F(Chat, ScoreboardColumnsOrderAndColours) {
    // Ids and scores run in opposite order within the first team, so a board sorted by id would
    // put ann above bo and fail. No two shown scores are equal, so find_text can tell the rows
    // apart by score alone.
    put_player(1, "ann", 0, 5);
    put_player(2, "bo", 0, 9);
    put_player(3, "cy", 1, 1, false);
    put_player(LOCAL, "me", 1, 4, false);  // the local player: yellow even when dead
    put_player(9, "spec", TEAM_SPECTATOR, 3);
    put_player(10, "gone", 0, 50);
    game.players[10].connected = 0;
    chat_draw_list list;
    // A negative ping means there is none to show.
    chat_layout_scoreboard(list, XRES, YRES, -1, half_size_advance);

    struct Row {
        const char* name;
        float column;  // x of the column
        int row;
        uint32_t color;
        const char* id;
        const char* score;  // none for spectators
    };
    const Row rows[] = {
        {"bo", XRES / 4, 0, GAMESTATE_WHITE, "#2", "9"},
        {"ann", XRES / 4, 1, GAMESTATE_WHITE, "#1", "5"},
        {"me", 3 * XRES / 4, 0, CHAT_YELLOW, "#7", "4"},
        {"cy", 3 * XRES / 4, 1, CHAT_GREY, "#3", "1"},
        {"spec", XRES / 2, 0, GAMESTATE_WHITE, "#9", nullptr},
    };
    const float size = 18 * U;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // y of a row's top edge: 427 x 1.5 = 640.5 for the first, then 27 lower for each next one.
        const float top = (427 - 18 * r.row) * U;
        const chat_text* name = find_text(list, r.name);
        ASSERT_NE(name, nullptr);
        // Names are aligned to the right, so their start depends on their width: "bo" is 27 pixels
        // wide and starts at 250 - 27 = 223.
        EXPECT_FLOAT_EQ(name->x + half_size_advance(size, r.name), r.column) << "the name ends at the column";
        EXPECT_FLOAT_EQ(name->y, top);
        EXPECT_FLOAT_EQ(name->size, size);
        EXPECT_EQ(name->color, r.color);
        const chat_text* id = find_text(list, r.id);
        ASSERT_NE(id, nullptr);
        EXPECT_FLOAT_EQ(id->x, r.column + 8.82f * U);
        EXPECT_FLOAT_EQ(id->y, top);
        EXPECT_EQ(id->color, r.color);
        if (r.score) {
            const chat_text* score = find_text(list, r.score);
            ASSERT_NE(score, nullptr);
            EXPECT_FLOAT_EQ(score->x, r.column + 44.1f * U);
            EXPECT_FLOAT_EQ(score->y, top);
            EXPECT_EQ(score->color, r.color);
        }
    }
    EXPECT_EQ(find_text(list, "3"), nullptr) << "the spectator's score is not shown";
    EXPECT_EQ(find_text(list, "gone"), nullptr);
    EXPECT_TRUE(list.boxes.empty()) << "no intel carried";
}

// The number beside each team is captures against the capture limit in one mode and territories
// held against their total in the other.
TEST_F(Chat, ScoreboardHeadersAndPing) {
    set_team(0, "Blue", 0, 0, 255);
    set_team(1, "Green", 0, 200, 0);
    struct Case {
        uint8_t mode;
        int ping;
        const char* score0;
        const char* score1;
    };
    const Case cases[] = {
        {GAMESTATE_MODE_CTF, 42, "2-10", "0-10"},
        {GAMESTATE_MODE_TC, -1, "2-5", "1-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        match.state.mode = c.mode;
        match.state.ctf.score[0] = 2;
        match.state.ctf.capture_limit = 10;
        match.state.tc.count = 5;
        // Team 0 holds two, team 1 holds one, and the two marked 255 count for neither team but
        // are still part of the total: "2-5" and "1-5".
        const uint8_t owners[] = {0, 1, 0, 255, 255};
        for (int i = 0; i < 5; i++)
            match.state.tc.territories[i].team = owners[i];
        match.state.tc.territories[6].team = 0;  // beyond the count: not counted
        chat_draw_list list;
        chat_layout_scoreboard(list, XRES, YRES, c.ping, half_size_advance);

        // (487 - 39.75 - 1) x 1.5 = 669.375, against 730.5 for the top of the score above it.
        const float NAME_TOP = (487 - 0.75f * 53 - 1) * U;  // just under the score's baseline
        struct Header {
            const char* text;
            float cx, top, size;
            uint32_t color;
        };
        const Header headers[] = {
            {c.score0, XRES / 4, 487 * U, 53 * U, 0xFF0000},
            {"Blue", XRES / 4, NAME_TOP, 18 * U, 0xFF0000},
            {c.score1, 3 * XRES / 4, 487 * U, 53 * U, 0x00C800},
            {"Green", 3 * XRES / 4, NAME_TOP, 18 * U, 0x00C800},
        };
        for (const Header& h : headers) {
            SCOPED_TRACE(h.text);
            const chat_text* t = find_text(list, h.text);
            ASSERT_NE(t, nullptr);
            // Adding half the width to the start gives the centre: "2-10" is 159 pixels wide, so
            // it starts at 170.5 to be centred on 250.
            EXPECT_FLOAT_EQ(t->x + half_size_advance(h.size, h.text) / 2, h.cx) << "centred";
            EXPECT_FLOAT_EQ(t->y, h.top);
            EXPECT_FLOAT_EQ(t->size, h.size);
            EXPECT_EQ(t->color, h.color);
        }
        const chat_text* ping = find_text(list, "PING: 42ms");
        EXPECT_EQ(ping != nullptr, c.ping >= 0);
        if (ping) {
            EXPECT_FLOAT_EQ(ping->x + half_size_advance(8 * U, "PING: 42ms") / 2, XRES / 2);
            EXPECT_FLOAT_EQ(ping->y, 0.92f * YRES);
            EXPECT_EQ(ping->color, GAMESTATE_RED);
        }
    }
}

TEST_F(Chat, IntelCarrierIconLeftOfTheName) {
    set_team(0, "Blue", 0, 0, 255);
    set_team(1, "Green", 0, 200, 0);
    put_player(2, "runner", 0, 0);
    put_player(3, "other", 1, 0);
    match.state.mode = GAMESTATE_MODE_CTF;
    // One bit per team: the value 2 sets bit 1 and leaves bit 0 clear. The carrier field means
    // something only while its team's bit is set, so player 3 must get no icon.
    match.state.ctf.intel_flags = 2;  // team 1's intel is carried, by player 2
    match.state.ctf.intel[1].carrier = 2;
    match.state.ctf.intel[0].carrier = 3;  // not carried: the id is stale
    chat_draw_list list;
    chat_layout_scoreboard(list, XRES, YRES, -1, half_size_advance);
    ASSERT_EQ(list.boxes.size(), 1u);
    const chat_text* name = find_text(list, "runner");
    ASSERT_NE(name, nullptr);
    const chat_box& icon = list.boxes[0];
    EXPECT_EQ(icon.image, &texture_get(texture_id::INTEL));
    // The name's left edge moves with its length, and the icon follows it: "runner" starts at 250
    // - 81 = 169, the icon 40.5 further left.
    EXPECT_FLOAT_EQ(icon.x, name->x - 27 * U);
    EXPECT_FLOAT_EQ(icon.y, name->y);
    // The runner is on team 0, so taking the colour from the carrier's own team would give
    // 0xFF0000 instead.
    EXPECT_EQ(icon.color, 0x00C800u) << "the carried intel's team colour";

    // The flags and carriers stay as they were, so only the mode removes the icon. The list is
    // reused, which also shows that a new layout drops the boxes of the last one.
    match.state.mode = GAMESTATE_MODE_TC;
    chat_layout_scoreboard(list, XRES, YRES, -1, half_size_advance);
    EXPECT_TRUE(list.boxes.empty()) << "territorial control has no intel";
}

// ---- through the window layer -----------------------------------------------------------

// A screen that routes keys the way the in-game screen does: to chat input while
// it is open, otherwise T opens global chat.
void routing_keyboard(int action, int code, int ctrl, int key) {
    // The chat is asked first, so while it is open a T is a letter and cannot open the chat again.
    if (chat_keyboard(action, code, ctrl, key))
        return;
    if (action == 23 && code == WINDOW_PRESS)
        chat_open(CHAT_GLOBAL, "", key);
}

// Adds real key and character events to the Chat fixture: they enter at the window layer and reach
// the chat through the current screen's keyboard handler.
struct ChatWindow : Chat {
    fs::path old_dir, dir;
    hud screen{};
    void SetUp() override {
        Chat::SetUp();
        old_dir = fs::current_path();
        const std::string pattern = test_make_temp_dir("tessarock-chat");
        ASSERT_FALSE(pattern.empty());
        dir = pattern;
        // The directory changes before config.ini is written and reloaded, so the empty file lands
        // in the temporary directory and not in the one the tests were started from.
        fs::current_path(dir);
        std::ofstream("config.ini") << "";
        config_reload();
        // Toggled keys keep their state after release, so a map left on by an earlier test would
        // upset the checks of key 32.
        window_keys_reset();
        main_wire_input();
        screen.input_keyboard = routing_keyboard;
        hud_change(&screen);
    }
    void TearDown() override {
        // The process leaves the directory before it is removed, since some systems refuse to
        // delete the current one. The error code keeps a failed removal from throwing.
        fs::current_path(old_dir);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        Chat::TearDown();
    }
    // Sends the character events between the press and the release, the order in which a real key
    // stroke arrives. The text is given separately because some keys, such as Enter and Backspace,
    // type nothing.
    void tap(int key, const char* typed) {
        window_key_event(key, GLFW_PRESS, 0);
        for (const char* c = typed; *c; c++)
            window_char_event(static_cast<unsigned char>(*c));
        window_key_event(key, GLFW_RELEASE, 0);
    }
};

TEST_F(ChatWindow, TypingThroughTheWindowLayer) {
    // Opens the chat, and the 't' is dropped as the opening key's own character; the packet
    // checked at the end starts with 'w'.
    tap(GLFW_KEY_T, "t");
    ASSERT_TRUE(chat_typing());
    // W is left down while the letters arrive, so that the controls are read with a movement key
    // really held.
    window_key_event(GLFW_KEY_W, GLFW_PRESS, 0);
    for (char c : std::string("whi"))
        window_char_event(static_cast<unsigned char>(c));
    EXPECT_TRUE(play_controls_read(false, false).typing) << "held movement keys do not move the player";
    window_key_event(GLFW_KEY_W, GLFW_RELEASE, 0);
    // Types the m of "whim", and the key must not reach the map toggle on the way. The backspace
    // then takes the letter off again, leaving "whi" to send.
    tap(GLFW_KEY_M, "m");
    EXPECT_EQ(window_key_down(32), 0) << "the map toggle stays while typing";
    tap(GLFW_KEY_BACKSPACE, "");
    EXPECT_EQ(line(), "whi");
    tap(GLFW_KEY_ENTER, "");
    EXPECT_FALSE(chat_typing());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (std::vector<uint8_t>{17, LOCAL, 0, 'w', 'h', 'i', 0}));
    EXPECT_FALSE(play_controls_read(false, false).typing);
    // The same tap as before, now with the chat closed. The key has been released by the time it
    // is read, so the 1 is the toggled state and not a key held down.
    tap(GLFW_KEY_M, "m");
    EXPECT_EQ(window_key_down(32), 1) << "closed: the map toggles again";
}

}  // namespace
