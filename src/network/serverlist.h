// The data side of the server browser: the list of `server_entry` records with
// its lock, the readers of the three fetched documents (the public server list,
// the newest version text, the news with Base64 PNG pictures) and of a LAN
// answer, the list orders and filter, the country-flag icons, and the fetch
// driver that starts the three HTTP fetches and reads their answers.
//
// Threads: serverlist_lock guards serverlist_entries and what the list left out;
// serverlist_add_or_ping takes it (the ping workers call it through
// serverlist_ping_callbacks); everything else that
// touches the globals runs on the main thread. The parsers, serverlist_sort,
// serverlist_matches and serverlist_flag_icon touch no global state.
//
// Tunables: the field sizes (fixed by the record layout), SERVERLIST_MAX_ENTRIES,
// SERVERLIST_NEWS_MAX, the picture and tile-size bounds and the retry delay.
// Every text and number from a server is checked for type and length.
#pragma once

#include "core/country_codes.h"
#include "network/ping.h"
#include "view/texture.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

inline constexpr size_t SERVERLIST_NAME_SIZE = 32;        // 31 characters
inline constexpr size_t SERVERLIST_MAP_SIZE = 21;         // 20 characters
inline constexpr size_t SERVERLIST_GAMEMODE_SIZE = 11;
inline constexpr size_t SERVERLIST_GAMEMODE_CHARS = 7;    // characters taken from "game_mode"
inline constexpr size_t SERVERLIST_IDENTIFIER_SIZE = 32;  // 31 characters
inline constexpr size_t SERVERLIST_COUNTRY_SIZE = 4;      // 3 characters
inline constexpr size_t SERVERLIST_CAPTION_SIZE = 65;     // 64 characters
inline constexpr size_t SERVERLIST_URL_SIZE = 129;        // 128 characters
inline constexpr size_t SERVERLIST_MAX_ENTRIES = 4096;    // rows the browser lists; a longer list says how many it leaves out
// The news panel draws one row of kit columns: items past it are never read,
// so a hostile news document cannot make the client hold pictures it cannot show.
inline constexpr size_t SERVERLIST_NEWS_MAX = 16;         // icons 32..47 (icon 63 up are flags)
inline constexpr int SERVERLIST_NEWS_ICON_FIRST = 32;
inline constexpr int SERVERLIST_PICTURE_MAX = 2048;       // largest news picture side, pixels
inline constexpr long SERVERLIST_PICTURE_PIXELS_MAX = 1L << 20;  // largest news picture, pixels (4 MiB as RGBA)
inline constexpr long SERVERLIST_NEWS_PIXELS_MAX = 4L << 20;     // all news pictures together, pixels
inline constexpr float SERVERLIST_TILESIZE_MAX = 64.0f;   // widest picture, in panel heights
inline constexpr int SERVERLIST_FLAG_UNKNOWN = 63;        // icon of a code not in the table
inline constexpr int SERVERLIST_FLAG_FIRST = 64;          // icon of the table's first code
inline constexpr int SERVERLIST_COUNTRY_COUNT = COUNTRY_CODE_COUNT;
inline constexpr float SERVERLIST_RETRY_SECONDS = 2.0f;   // after a failed list fetch; doubled after each further one
inline constexpr float SERVERLIST_RETRY_MAX_SECONDS = 60.0f;  // ... up to this
inline constexpr const char* SERVERLIST_LIST_PATH = "serverlist.json";
inline constexpr const char* SERVERLIST_VERSION_PATH = "tessarock/version/";
inline constexpr const char* SERVERLIST_NEWS_PATH = "tessarock/news/";

// The browser's list element (112 bytes, field order fixed).
struct server_entry {
    int players_current;  // negative: unknown, shown as "-"
    int players_max;
    char name[SERVERLIST_NAME_SIZE];
    char map[SERVERLIST_MAP_SIZE];
    char gamemode[SERVERLIST_GAMEMODE_SIZE];
    int ping;  // milliseconds; -1 unknown
    char identifier[SERVERLIST_IDENTIFIER_SIZE];  // "vxw://address:port"
    char country[SERVERLIST_COUNTRY_SIZE];        // two-letter code or "LAN"
};
static_assert(sizeof(server_entry) == 112);

struct news_item {
    texture image;  // decoded pixels; texture_id once uploaded (0: none)
    char caption[SERVERLIST_CAPTION_SIZE];
    char url[SERVERLIST_URL_SIZE];
    float tilesize;  // picture width over its height, 0..SERVERLIST_TILESIZE_MAX
    int color;       // caption colour 0x00BBGGRR
};

enum class serverlist_order : uint8_t {
    DEFAULT,  // LAN first, more players, lower ping, name
    PLAYERS,  // more current players first
    NAME,
    MAP,
    MODE,
    PING,     // lower first, unknown (-1) first of all
};

// The flag atlas cells in order; equal to the asset generator's table.
inline constexpr const char* const* SERVERLIST_COUNTRY_CODES = COUNTRY_CODES;  // the flag atlas order

// ---- state -------------------------------------------------------------------------
inline std::mutex serverlist_lock;
inline std::vector<server_entry> serverlist_entries;  // guarded by serverlist_lock
inline bool serverlist_update_available = false;      // main thread
inline std::vector<news_item> serverlist_news;        // main thread
inline bool serverlist_news_loaded = false;           // the news is fetched once per run
inline std::vector<server_entry> serverlist_saved;    // main thread; see serverlist_set_saved

// ---- readers (pure) ------------------------------------------------------------------
// The server list document: entries in document order (not sorted), ping -1.
// Returns the player total (sum of known current counts, saturating). Anything
// but an array gives no entries; elements that are not objects are skipped;
// objects past SERVERLIST_MAX_ENTRIES are counted in *left_out.
int serverlist_parse(std::string_view body, std::vector<server_entry>& out, size_t* left_out = nullptr);
// A LAN answer from host (network order) and port: the entry with country "LAN"
// and the identifier "vxw://a.b.c.d:port".
bool serverlist_parse_lan(std::string_view datagram, uint32_t host, uint16_t port, int ping, server_entry& out);
// The news document: its first SERVERLIST_NEWS_MAX items in order (the rest
// are skipped unread), pictures decoded (not uploaded). A picture larger than
// SERVERLIST_PICTURE_MAX a side or SERVERLIST_PICTURE_PIXELS_MAX pixels, or
// one past SERVERLIST_NEWS_PIXELS_MAX of the document, is refused with a WARN
// and leaves its item without one. False: not an array.
bool serverlist_parse_news(std::string_view body, std::vector<news_item>& out);
bool serverlist_version_newer(std::string_view body);  // logs both versions; true: differs from ours
bool serverlist_base64_decode(std::string_view text, std::vector<uint8_t>& out);  // false: a byte outside the alphabet
std::string_view serverlist_skip_bom(std::string_view text);

// ---- orders, filter, flags (pure) --------------------------------------------------------
void serverlist_sort(std::span<server_entry> entries, serverlist_order order);  // not stable
bool serverlist_matches(const server_entry& entry, const char* filter);  // name, identifier, map or mode contains it
const server_entry* serverlist_find(const char* identifier);  // the listed entry of that identifier or nullptr; serverlist_lock held
bool serverlist_is_placeholder(const server_entry& e);      // a saved server no list or LAN answer named; serverlist_lock held
struct serverlist_counts {
    int servers = 0;  // rows that stand for a server that answered: the list's, the LAN's, saved ones with a ping
    int listed = 0;   // of those, the rows the list or the LAN gave
    int players = 0;  // on the counted servers
    size_t left_out = 0;  // the list document's entries past SERVERLIST_MAX_ENTRIES
};
serverlist_counts serverlist_count();  // serverlist_lock held; a walk of every row: once a frame
int serverlist_flag_icon(const char* country);  // SERVERLIST_FLAG_FIRST + index, or SERVERLIST_FLAG_UNKNOWN

// ---- list changes (take serverlist_lock) ---------------------------------------------------
// The player's saved servers (favourites, recent) are part of the list at all
// times: whatever the public list holds, each saved identifier it lacks is
// added as its placeholder entry.
void serverlist_set_saved(std::vector<server_entry> saved);  // main thread; merged into the list at once
void serverlist_reset();  // only the saved entries, none left out, no update flag
// Replaces the public entries and sorts; servers found on the LAN meanwhile stay
// (in the place of the list's entry for the same address).
void serverlist_set(std::vector<server_entry> entries, size_t left_out = 0);
// The ping workers' callback: adds a copy of entry (replacing an entry with the
// same identifier, or for a LAN answer the same numeric address and port, so a
// server that answers twice, or from the list and the LAN, is listed once), or sets the
// ping of the entry with that identifier to elapsed rounded up to
// milliseconds; then sorts.
void serverlist_add_or_ping(const server_entry* entry, double elapsed, const char* identifier);
// What the list gives the ping workers: a round trip sets the ping as above; a
// LAN answer is read (serverlist_parse_lan), logged and added when it is a server.
ping_callbacks serverlist_ping_callbacks();

// ---- fetches (main thread) -------------------------------------------------------------------
void serverlist_fetch_start();         // list and version, and the news until it has been read once
bool serverlist_fetch_list_running();  // a list request is in flight (not while waiting to retry)
bool serverlist_fetch_running();       // any request (list, news, version) is in flight: it moves on each update
bool serverlist_fetch_failed();        // the list could not be fetched since the last start
bool serverlist_fetch_answered();      // a list arrived since the last start (it may name no server)
// One step of each running fetch; reads the answers that are complete. A failed
// list fetch starts the LAN discovery and the pings of the saved servers (a LAN
// game is found without internet access) and is tried again, alone, once the
// retry delay has passed: 2 s, then twice as long after each failure in a row,
// up to a minute (serverlist_fetch_start begins at 2 s again). The first
// failure is logged, and after it only a different reason or the list's return.
void serverlist_fetch_update(double now = -1);  // now: http_clock() seconds; -1 reads the clock
void serverlist_fetch_stop();          // drops every running fetch and what the last ones found
void serverlist_news_upload(std::vector<news_item>& items);  // GL: fit, upload with linear filtering, pixels released
void serverlist_news_clear();          // frees the news textures
