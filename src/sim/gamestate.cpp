// Game state and the event rules. See gamestate.h.
#include "sim/gamestate.h"

#include "core/log.h"
#include "world/player.h"
#include "sim/weapon.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// Both pointers start null and are dereferenced without a check, so gamestate_attach and
// gamestate_attach_match must run before any event, reset or chat line comes in. Only the
// addresses are kept, so the attached objects have to outlive this module's use of them.
player_table* g_players = nullptr;  // the client's players, handed over by gamestate_attach
gamestate_match* g_match = nullptr;  // the match, handed over by gamestate_attach_match
// Until a clock is handed over (the client's game clock, a test's): seconds
// since the first read, small enough for float to keep them fine.
float monotonic_clock() {
    // The start is fixed by the first call and kept for the rest of the run. The difference is
    // taken in double and only then narrowed, because narrowing two large clock values first would
    // lose the fractions of a second.
    static const double start = clock_seconds();
    return static_cast<float>(clock_seconds() - start);
}
gamestate_clock_fn g_clock = monotonic_clock;
}  // namespace


namespace {

constexpr const char* SPECTATOR_NAME = "Spectator";

// Each member defaults to null, and every raise checks its member first, so the rules run without
// any answers installed, as a test may want.
gamestate_events g_events;

float now() {
    return g_clock();
}

// Guards each use of a team number as an index: teams, scores and intels have two entries, and `1
// - team` names the opponent only for 0 and 1.
bool playing_team(uint8_t team) {
    return team == 0 || team == 1;
}

// Copies at most `n` characters of `src` into a team-name field, terminated.
void set_team_name(gamestate_team& t, const char* src) {
    // strnlen stops at the field length, so a source that fills its field without a terminator is
    // not read past its end. The destination is one byte longer, which leaves room for the
    // terminator even then.
    size_t n = strnlen(src, PACKET_TEAM_NAME_LEN);
    memcpy(t.name, src, n);
    t.name[n] = '\0';
}

void show_message(const char* text, uint32_t color) {
    if (g_events.message)
        g_events.message(text, color, now());
}

// Servers often name their teams "Blue Team": the word the lines add after a
// team's name is left out when the name already ends with it.
// `word` is a blank and the word (" Team"); a name that is the word, or ends
// with it as a word of its own, ignoring case, takes nothing ("Steam" does).
const char* team_word(uint8_t team, const char* word) {
    const char* name = gamestate_team_name(team);
    // The blank at the front of `word` is not counted in w. For "Blue Team" and " Team", n is 9
    // and w is 4: name[4] is a blank, the last four letters match, and nothing is added. "Blue" is
    // just as long as the word, skips the blank test, fails on the letters and gets " Team".
    const size_t n = strlen(name), w = strlen(word) - 1;
    if (n < w || (n > w && name[n - w - 1] != ' '))
        return word;
    // Folds ASCII letters only, so the result does not depend on the locale and bytes above 127 in
    // a server's team name are compared as they are.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < w; i++)
        if (lower(name[n - w + i]) != lower(word[1 + i]))
            return word;
    return "";
}

// "%s Team Wins!" for a team; both capture-the-flag scores return to 0 when the
// caller says so.
void announce_win(uint8_t team) {
    // Only builds and shows the line, which goes to the screen message and not to the chat list.
    // The scores are not touched here: gamestate_intel_capture clears them itself after this call.
    char line[GAMESTATE_LINE_SIZE];
    snprintf(line, sizeof line, "%s%s Wins!", gamestate_team_name(team), team_word(team, " Team"));
    show_message(line, GAMESTATE_RED);
}

void join_line(const char* name, uint8_t team) {
    char line[GAMESTATE_LINE_SIZE];
    snprintf(line, sizeof line, "%s joined the %s%s", name, gamestate_team_name(team), team_word(team, " team"));
    chat_add(g_match->chat, GAMESTATE_RED, line);
}

// Each coordinate falls back on its own, so one non-finite value does not discard the other two.
void sane_position(float& x, float& y, float& z, float fx, float fy, float fz) {
    x = gamestate_sane_coord(x, fx);
    y = gamestate_sane_coord(y, fy);
    z = gamestate_sane_coord(z, fz);
}

}  // namespace

// ---- lines and names ---------------------------------------------------------------

void chat_add(gamestate_lines& list, uint32_t color, const char* text) {
    // Runs from the oldest row upwards so that each row is copied before it is overwritten: row 8
    // goes to row 9, and last row 1 to row 2. What stood in row 9 is lost. Row 0 is left alone,
    // since in the chat list it holds the line being typed.
    for (int row = GAMESTATE_LINE_ROWS - 1; row > 1; row--) {
        memcpy(list.text[row], list.text[row - 1], GAMESTATE_LINE_SIZE);
        list.color[row] = list.color[row - 1];
        list.time[row] = list.time[row - 1];
    }
    // Written after the shift, when the old row 1 already stands in row 2. Null text gives an
    // empty line, and longer text is cut to fit the row.
    snprintf(list.text[1], GAMESTATE_LINE_SIZE, "%s", text ? text : "");
    list.color[1] = color;
    list.time[1] = now();
    if (&list == &g_match->chat)
        LOG_INFO("%s", list.text[1]);
}

// For teams 0 and 1 this points into the match record, so a later state data or reset changes the
// text behind it. Copy the name if it has to last.
const char* gamestate_team_name(uint8_t team) {
    return playing_team(team) ? g_match->teams[team].name : SPECTATOR_NAME;
}

uint32_t gamestate_team_color(uint8_t team) {
    if (!playing_team(team))
        return GAMESTATE_BLACK;
    const gamestate_team& t = g_match->teams[team];
    // Red goes into the lowest byte, as in the line colour constants: red 255, green 128, blue 0
    // gives 0x0080FF.
    return static_cast<uint32_t>(t.red) | static_cast<uint32_t>(t.green) << 8 | static_cast<uint32_t>(t.blue) << 16;
}

void gamestate_cell_name(float x, float y, char out[3]) {
    // Positions are sanitized on arrival, but a name must never index outside
    // the eight letters and digits, so the cell is held to the map's grid.
    auto cell = [](float v) {
        // Tested first because a NaN passes through std::clamp unchanged, and converting it to int
        // is undefined.
        if (!std::isfinite(v))
            return 0;
        // The inner clamp keeps the conversion to int defined for huge values, and the outer one
        // holds the cell to 0..7. For example x = 130 gives 130 / 64 = 2, letter C, and y = 70
        // gives 1, digit 2: "C2". A position of 600 gives 9, which is held to 7.
        return std::clamp(static_cast<int>(std::clamp(v, -1.0f, 1024.0f)) / GAMESTATE_CELL_BLOCKS, 0, GAMESTATE_CELLS - 1);
    };
    out[0] = static_cast<char>('A' + cell(x));
    out[1] = static_cast<char>('1' + cell(y));
    out[2] = '\0';
}

void gamestate_set_events(const gamestate_events& events) { g_events = events; }

void gamestate_play(gamestate_sound sound) {
    if (g_events.sound)
        g_events.sound(sound);
}

float gamestate_sane_coord(float v, float fallback) {
    // Infinities also take the fallback instead of being clamped to the limit. Callers pass 0 for
    // a fresh state and the old coordinate for an update, so a bad value leaves the object where
    // it was.
    if (!std::isfinite(v))
        return fallback;
    return std::clamp(v, -GAMESTATE_COORD_LIMIT, GAMESTATE_COORD_LIMIT);
}

int gamestate_weapon_clip(uint8_t weapon) {
    return weapon_stats_of(weapon).magazine;
}

int gamestate_weapon_reserve(uint8_t weapon) {
    return weapon_stats_of(weapon).reserve;
}

void gamestate_reset() {
    // Clears the match only; the player table, clock, events and attached pointers stay.
    // teams_known becomes false too, so joins are held back again until the next state data.
    memset(g_match->teams, 0, sizeof g_match->teams);
    g_match->state = gamestate_record{};
    memset(&g_match->chat, 0, sizeof g_match->chat);
    memset(&g_match->killfeed, 0, sizeof g_match->killfeed);
}

// ---- state data --------------------------------------------------------------------

void gamestate_apply_state(const PacketStateData& p, bool mode_data) {
    for (int i = 0; i < 2; i++) {
        set_team_name(g_match->teams[i], p.team_name[i]);
        g_match->teams[i].red = p.team_color[i].red;
        g_match->teams[i].green = p.team_color[i].green;
        g_match->teams[i].blue = p.team_color[i].blue;
    }

    if (!mode_data && (p.mode == GAMESTATE_MODE_CTF || p.mode == GAMESTATE_MODE_TC)) {
        // Nothing to place: no territories, and the flags and bases unknown
        // until move-object packets name them.
        g_match->state.mode = p.mode;
        // Cleared so that positions, scores and carrier flags of an earlier map do not live on.
        // ctf_known at 0 marks the zeroed positions as unknown rather than as a place at the map's
        // corner.
        g_match->state.ctf = PacketCtfData{};
        g_match->state.ctf_known = 0;
        g_match->state.tc = PacketTcData{};
    } else if (p.mode == GAMESTATE_MODE_CTF) {
        g_match->state.mode = p.mode;
        g_match->state.ctf = p.ctf;
        g_match->state.ctf_known = GAMESTATE_CTF_ALL_KNOWN;
        for (PacketIntelState& intel : g_match->state.ctf.intel)
            sane_position(intel.x, intel.y, intel.z, 0, 0, 0);
        for (float* base : g_match->state.ctf.base)
            sane_position(base[0], base[1], base[2], 0, 0, 0);
    } else if (p.mode == GAMESTATE_MODE_TC) {
        g_match->state.mode = p.mode;
        g_match->state.tc = p.tc;
        // The count bounds later lookups: move-object, capture and progress-bar events compare
        // their territory id with it before indexing, so it must not exceed the array.
        g_match->state.tc.count = std::min<uint8_t>(g_match->state.tc.count, PACKET_TERRITORY_MAX);
        for (PacketTerritory& t : g_match->state.tc.territories)
            sane_position(t.x, t.y, t.z, 0, 0, 0);
    } else {
        // An unknown mode leaves the previous mode and its data in place. The rest still runs, so
        // the local id, supplies, team selection and waiting join lines are handled as usual.
        LOG_ERROR("Unknown gamemode!");
    }

    gamestate_play(gamestate_sound::INTRO);

    // Set before the lookup below, which needs the new id to find our own record. The id is used
    // as an index unchecked, so the caller must have checked its range.
    g_players->local_id = p.player_id;
    Player& me = g_players->players[g_players->local_id];
    g_players->local.health = 100;
    g_players->local.blocks = 50;
    g_players->local.grenades = 3;
    // Fills for the weapon the record already holds, since the player has yet to choose a team and
    // weapon.
    weapon_gun_fill(g_players->local.gun, me.weapon);
    me.color[0] = me.color[1] = me.color[2] = 111;
    g_match->state.selection = GAMESTATE_SELECT_TEAM;

    // From here on gamestate_player_joined writes its line at once. The team names were set above,
    // so the waiting lines can be written now; they come out in order of player id, not of
    // arrival.
    g_match->state.teams_known = true;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        uint8_t& bits = g_match->state.join_pending[id / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (id % 8));
        if (!(bits & bit))
            continue;
        // Cleared before the connected test, so a player who left while waiting gets no line and
        // the bit does not carry over to a later user of the slot.
        bits = static_cast<uint8_t>(bits & ~bit);
        if (g_players->players[id].connected)  // still here: the line, now with its team's name
            join_line(g_players->players[id].name, g_players->players[id].team);
    }
    // Last, so that the answer sees the state as it now stands (a demo's
    // viewer takes a slot of its own here).
    if (g_events.state_applied)
        g_events.state_applied(p);
}

// ---- players -----------------------------------------------------------------------

void gamestate_player_joined(uint8_t id, const char* name, uint8_t team) {
    if (!g_match->state.teams_known) {
        // One bit per player id: id 10 sets bit 2 of byte 1. Neither name nor team is kept, as
        // gamestate_apply_state reads both from the player table, which must hold them by then.
        g_match->state.join_pending[id / 8] = static_cast<uint8_t>(g_match->state.join_pending[id / 8] | 1u << (id % 8));
        return;
    }
    join_line(name, team);
}

void gamestate_map_started() {
    // Drops the joins still waiting as well, so a line is not announced under the next map's team
    // names unless the join is reported again.
    g_match->state.teams_known = false;
    memset(g_match->state.join_pending, 0, sizeof g_match->state.join_pending);
}

void gamestate_player_left(uint8_t id) {
    Player& p = g_players->players[id];
    // The name stays in the record, which is why the line below can still use it. The slot counts
    // as free through `connected` alone.
    p.alive = 0;
    p.connected = 0;
    p.score = 0;
    char line[GAMESTATE_LINE_SIZE];
    snprintf(line, sizeof line, "%s disconnected", p.name);
    chat_add(g_match->chat, GAMESTATE_RED, line);
}

void gamestate_kill(const PacketKillAction& p) {
    // Both ids index the table unchecked, so the handler has to check their range first.
    const Player& killer = g_players->players[p.killer_id];
    const char* k = killer.name;
    const char* v = g_players->players[p.victim_id].name;
    char line[GAMESTATE_LINE_SIZE];
    switch (p.kill_type) {
    case 0:
        // Servers report a death they caused themselves (a command, a map
        // hazard) as the victim's own weapon kill; the weapon is not the cause.
        if (p.killer_id == p.victim_id)
            snprintf(line, sizeof line, "%s died", v);
        // A weapon id the table does not know has no name; the kill still shows.
        else if (killer.weapon < WEAPON_COUNT)
            snprintf(line, sizeof line, "%s killed %s (%s)", k, v, weapon_stats_of(killer.weapon).name);
        else
            snprintf(line, sizeof line, "%s killed %s (Gun)", k, v);
        break;
    case 1: snprintf(line, sizeof line, "%s killed %s (Headshot)", k, v); break;
    case 2: snprintf(line, sizeof line, "%s killed %s (Spade)", k, v); break;
    case 3: snprintf(line, sizeof line, "%s killed %s (Grenade)", k, v); break;
    case 4: snprintf(line, sizeof line, "%s fell too far", v); break;
    case 5: snprintf(line, sizeof line, "%s changed teams", v); break;
    case 6: snprintf(line, sizeof line, "%s changed weapons", v); break;
    // Other kill types add no line, and `line` has not been written at this point.
    default: return;
    }
    uint32_t color;
    // Kills that involve the local player stand out in red; others take the killer's team colour.
    // If the killer is on neither team and we are not involved, the kill gets no line at all.
    if (p.killer_id == g_players->local_id || p.victim_id == g_players->local_id)
        color = GAMESTATE_RED;
    else if (playing_team(killer.team))
        color = gamestate_team_color(killer.team);
    else
        return;
    chat_add(g_match->killfeed, color, line);
}

// ---- chat --------------------------------------------------------------------------

void gamestate_chat_received(const PacketChatMessage& p) {
    char prefix[GAMESTATE_LINE_SIZE] = "";
    const Player& sender = g_players->players[p.player_id];
    switch (p.type) {
    case GAMESTATE_CHAT_ALL:
    case GAMESTATE_CHAT_TEAM:
        // A message from an empty slot gets only ": " in front, because the record may still hold
        // the name of a player who left. A connected sender on neither team nor among the
        // spectators has an empty name part and looks the same.
        if (sender.connected) {
            char name_part[GAMESTATE_LINE_SIZE] = "";
            if (playing_team(sender.team))
                snprintf(name_part, sizeof name_part, "%s (%s)", sender.name, g_match->teams[sender.team].name);
            else if (sender.team == TEAM_SPECTATOR)
                snprintf(name_part, sizeof name_part, "%s (Spectator)", sender.name);
            snprintf(prefix, sizeof prefix, "%s: ", name_part);
        } else {
            snprintf(prefix, sizeof prefix, ": ");
        }
        break;
    case GAMESTATE_CHAT_SYSTEM:
        if (p.player_id == 255) {
            // The server's last word before it drops us: shown by the next
            // disconnect instead of the generic reason.
            if (g_events.last_word)
                g_events.last_word(p.text);
            // Leaves early so that the last word does not also appear as a chat line. System text
            // from any other id goes into the chat list without a prefix, in red.
            return;
        }
        break;
    case GAMESTATE_CHAT_BIG:
        show_message(p.text, GAMESTATE_RED);
        return;
    case GAMESTATE_CHAT_INFO:
        show_message(p.text, GAMESTATE_WHITE);
        return;
    case GAMESTATE_CHAT_WARNING:
        gamestate_play(gamestate_sound::BEEP1);
        show_message(p.text, GAMESTATE_YELLOW);
        return;
    case GAMESTATE_CHAT_ERROR:
        gamestate_play(gamestate_sound::BEEP2);
        show_message(p.text, GAMESTATE_RED);
        return;
    // Unknown types are still shown, as a white chat line without a sender.
    default:
        break;
    }

    uint32_t color = GAMESTATE_WHITE;
    if (p.type == GAMESTATE_CHAT_TEAM)
        color = gamestate_team_color(sender.connected ? sender.team : g_players->players[g_players->local_id].team);
    else if (p.type == GAMESTATE_CHAT_SYSTEM)
        color = GAMESTATE_RED;

    // Prefix and text together keep 255 characters; the text itself never holds
    // more than the payload carried (the decoder stops at its end).
    char line[GAMESTATE_LINE_SIZE];
    snprintf(line, sizeof line, "%s%s", prefix, p.text);
    chat_add(g_match->chat, color, line);
}

// ---- capture the flag --------------------------------------------------------------

gamestate_sound gamestate_intel_pickup(uint8_t id) {
    if (g_match->state.mode != GAMESTATE_MODE_CTF)
        return gamestate_sound::NONE;
    const Player& p = g_players->players[id];
    if (playing_team(p.team)) {
        // A player on team 0 takes intel 1, which sets bit 1 (value 2) in intel_flags. The carrier
        // id means something only while that bit is set, so the two are written together.
        int intel = 1 - p.team;  // the other team's intel
        g_match->state.ctf.intel_flags |= static_cast<uint8_t>(1 << intel);
        g_match->state.ctf.intel[intel].carrier = id;
        char line[GAMESTATE_LINE_SIZE];
        snprintf(line, sizeof line, "%s has the %s Intel", p.name, g_match->teams[intel].name);
        chat_add(g_match->chat, GAMESTATE_RED, line);
    }
    // Outside the team test, so the cue also sounds when the player's record has no playing team;
    // only the flag, carrier and line are skipped then.
    gamestate_play(gamestate_sound::PICKUP);
    return gamestate_sound::PICKUP;
}

void gamestate_intel_drop(const PacketIntelDrop& d) {
    if (g_match->state.mode != GAMESTATE_MODE_CTF)
        return;
    const Player& p = g_players->players[d.player_id];
    if (!playing_team(p.team))
        return;
    int intel = 1 - p.team;
    PacketIntelState& s = g_match->state.ctf.intel[intel];
    // Clears only this intel's bit: for intel 1 the mask is 0xFD, so the other intel may still be
    // carried. The carrier id is left behind and no longer counts.
    g_match->state.ctf.intel_flags &= static_cast<uint8_t>(~(1 << intel));
    s.x = gamestate_sane_coord(d.x, s.x);
    s.y = gamestate_sane_coord(d.y, s.y);
    s.z = gamestate_sane_coord(d.z, s.z);
    char line[GAMESTATE_LINE_SIZE];
    snprintf(line, sizeof line, "%s has dropped the %s Intel", p.name, g_match->teams[intel].name);
    chat_add(g_match->chat, GAMESTATE_RED, line);
}

gamestate_sound gamestate_intel_capture(uint8_t id, bool winning) {
    if (g_match->state.mode != GAMESTATE_MODE_CTF)
        return gamestate_sound::NONE;
    Player& p = g_players->players[id];
    bool on_team = playing_team(p.team);
    char line[GAMESTATE_LINE_SIZE];
    if (on_team) {
        // Adds to the team's score in the record. The intel's flag bit is not touched here; a
        // drop, a move-object or a new state data changes it.
        g_match->state.ctf.score[p.team]++;
        snprintf(line, sizeof line, "%s has captured the %s Intel", p.name, g_match->teams[1 - p.team].name);
    }
    gamestate_sound sound = winning ? gamestate_sound::HORN : gamestate_sound::PICKUP;
    gamestate_play(sound);
    // A score the server set may already stand near the top of its type; it
    // stops there rather than overflow.
    p.score = p.score > INT32_MAX - 10 ? INT32_MAX : p.score + 10;
    if (on_team)
        chat_add(g_match->chat, GAMESTATE_RED, line);
    // The winner is announced before both scores go back to 0 for the next round.
    if (winning) {
        announce_win(p.team);
        g_match->state.ctf.score[0] = 0;
        g_match->state.ctf.score[1] = 0;
    }
    return sound;
}

void gamestate_move_object(const PacketMoveObject& m) {
    if (g_match->state.mode == GAMESTATE_MODE_CTF) {
        // Tells the HUD that this position is now given by the server, which matters after a state
        // data without its mode data. Id 3, the second base, sets bit 3 (value 8).
        if (m.object_id < 4)
            g_match->state.ctf_known = static_cast<uint8_t>(g_match->state.ctf_known | 1u << m.object_id);
        if (m.object_id < 2) {
            PacketIntelState& s = g_match->state.ctf.intel[m.object_id];
            // An intel placed by the server lies on the ground, so it stops counting as carried.
            g_match->state.ctf.intel_flags &= static_cast<uint8_t>(~(1 << m.object_id));
            s.x = gamestate_sane_coord(m.x, s.x);
            s.y = gamestate_sane_coord(m.y, s.y);
            s.z = gamestate_sane_coord(m.z, s.z);
        } else if (m.object_id < 4) {
            // Ids 2 and 3 are the bases of teams 0 and 1, hence the offset of 2.
            float* b = g_match->state.ctf.base[m.object_id - 2];
            b[0] = gamestate_sane_coord(m.x, b[0]);
            b[1] = gamestate_sane_coord(m.y, b[1]);
            b[2] = gamestate_sane_coord(m.z, b[2]);
        }
    } else if (g_match->state.mode == GAMESTATE_MODE_TC) {
        // In this mode the object id is the territory's index, and the packet's team becomes its
        // owner along with the new position.
        if (m.object_id < g_match->state.tc.count) {
            PacketTerritory& t = g_match->state.tc.territories[m.object_id];
            t.x = gamestate_sane_coord(m.x, t.x);
            t.y = gamestate_sane_coord(m.y, t.y);
            t.z = gamestate_sane_coord(m.z, t.z);
            t.team = m.team;
        }
    }
}

// ---- territorial control -----------------------------------------------------------

gamestate_sound gamestate_territory_capture(const PacketTerritoryCapture& c) {
    // The count is at most PACKET_TERRITORY_MAX, so this test also keeps the index within the
    // array.
    if (g_match->state.mode != GAMESTATE_MODE_TC || c.territory_id >= g_match->state.tc.count)
        return gamestate_sound::NONE;
    PacketTerritory& t = g_match->state.tc.territories[c.territory_id];
    t.team = c.team;
    gamestate_sound sound = c.winning ? gamestate_sound::HORN : gamestate_sound::PICKUP;
    gamestate_play(sound);
    // A territory that goes to neither team changes owner and plays its cue but adds no line,
    // since there is no team name to put in it.
    if (playing_team(c.team)) {
        char cell[3];
        gamestate_cell_name(t.x, t.y, cell);
        char line[GAMESTATE_LINE_SIZE];
        snprintf(line, sizeof line, "%s have captured %c%c", g_match->teams[c.team].name, cell[0], cell[1]);
        chat_add(g_match->chat, GAMESTATE_RED, line);
        if (c.winning)
            announce_win(c.team);
    }
    return sound;
}

void gamestate_progress_bar(const PacketProgressBar& b) {
    if (g_match->state.mode != GAMESTATE_MODE_TC || b.territory_id >= g_match->state.tc.count)
        return;
    gamestate_progress& g = g_match->state.progress;
    g.territory_id = b.territory_id;
    g.team = b.team;
    g.rate = static_cast<float>(b.rate);
    // NaN is replaced by 0 before the clamp, which would let it through. The value is the progress
    // at arrival; together with the rate and the time stamped below, a reader can work out the
    // progress since then.
    g.progress = std::isfinite(b.progress) ? std::clamp(b.progress, 0.0f, 1.0f) : 0.0f;
    g.update_time = now();
}

void gamestate_attach(player_table& players) { g_players = &players; }

void gamestate_attach_match(gamestate_match& match) { g_match = &match; }

// Handing back the old clock lets a caller restore it afterwards. The new one must not be null,
// because it is called without a check.
gamestate_clock_fn gamestate_use_clock(gamestate_clock_fn clock) {
    const gamestate_clock_fn before = g_clock;
    g_clock = clock;
    return before;
}

float gamestate_now() { return g_clock(); }

void gamestate_note(uint32_t color, const char* text) { chat_add(g_match->chat, color, text); }

void gamestate_select(int selection) { g_match->state.selection = selection; }
