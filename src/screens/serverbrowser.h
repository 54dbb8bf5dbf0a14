// The server browser screen (hud_screen::SERVERLIST): shown at start without an
// address and after every disconnect. Its start-up (ping queues emptied,
// connection closed, title, cursor, counts, fetches, address box), the frame
// (background, the shared tab row, news with clickable pictures, the address
// row that is also the filter, the sortable server panel with flags, pings,
// stars and the "Favourites" view, the update window, the "Disconnected from
// server" window while the screen message lives, the fetches advanced), and
// `server_join`: a network address, a demo file played back, or a local VXL
// map file played offline (anything that is not a valid map is refused and
// the current map kept).
//
// The layout only talks to the UI kit, so tests read its command list without
// GL; serverbrowser_render_2D adds the fetches (the frame draws the menus'
// background under every menu screen). Clicks that
// leave the screen or change the list are carried out after the list's lock is
// released and the kit windows are closed.
//
// News links come from a remote server: only http:// and https:// addresses
// go to the system's URL opener, started without a shell; the opener can be
// replaced (tests never open anything).
//
// Threads: main thread only; the list is read under serverlist_lock.
// Tunables: the column shares, ping thresholds, colours and window sizes below.
#pragma once

#include "world/map.h"
#include "core/ui.h"

#include <cstddef>

struct camera_state;

struct hud;
struct texture;
struct server_entry;

inline constexpr size_t SERVERBROWSER_ADDRESS_SIZE = 128;  // the address box, terminator included
inline constexpr size_t SERVERBROWSER_JOIN_SIZE = 129;     // what a join takes whole: the box or a news link (128)
inline constexpr float SERVERBROWSER_COLUMNS[4] = {0.12f, 0.418f, 0.22f, 0.117f};  // players, name, map, mode; ping the rest
inline constexpr int SERVERBROWSER_PING_GOOD = 110;  // ms: green below
inline constexpr int SERVERBROWSER_PING_BAD = 200;   // ms: red from here, yellow between
inline constexpr int SERVERBROWSER_GREY_BRIGHT = 230;
inline constexpr int SERVERBROWSER_GREY_DIM = 115;
inline constexpr int SERVERBROWSER_LIT_BRIGHT = 255;  // the lit channels of a ping colour
inline constexpr int SERVERBROWSER_LIT_DIM = 127;
inline constexpr ui_color SERVERBROWSER_STAR_ON = {255, 210, 0, 255};
inline constexpr float SERVERBROWSER_NEWS_HEIGHT = 0.3f;       // x yres
inline constexpr float SERVERBROWSER_NEWS_TEXT_LINES = 4.125f;  // the picture leaves this many text heights
inline constexpr int SERVERBROWSER_ICON_JOIN = 16;
inline constexpr int SERVERBROWSER_ICON_WAIT = 17;
inline constexpr int SERVERBROWSER_WINDOW_OPTIONS = UI_OPT_HOLDFOCUS | UI_OPT_NOCLOSE | UI_OPT_NORESIZE;  // 336
inline constexpr float SERVERBROWSER_NOTICE_SECONDS = 6.0f;    // how long a refused join is explained
inline constexpr float SERVERBROWSER_NOTICE_W = 420.0f;         // its window, units (yres / 600)
inline constexpr float SERVERBROWSER_NOTICE_H = 100.0f;
inline constexpr const char* SERVERBROWSER_DOWNLOAD_PAGE = "https://tessarock.net/download/";
inline constexpr const char* SERVERBROWSER_FETCHING = "Fetching servers...";
inline constexpr const char* SERVERBROWSER_UNREACHABLE = "could not reach the server list";
inline constexpr const char* SERVERBROWSER_EMPTY = "The server list names no servers";
// Drawn in the empty address box.
inline constexpr const char* SERVERBROWSER_HINT = "Filter, vxw://host:port or file.vxl";

// Replaceable for tests; the default starts the system's opener (xdg-open) with
// the address as its one argument, without a shell, and does not wait for it.
using serverbrowser_opener_fn = bool (*)(const char* url);
bool serverbrowser_spawn_opener(const char* url);
inline serverbrowser_opener_fn serverbrowser_url_opener = serverbrowser_spawn_opener;

// ---- pure pieces -----------------------------------------------------------------
bool serverbrowser_row_bright(const server_entry& e);          // 0 < players < maximum
ui_color serverbrowser_text_color(bool bright);                // grey 230 or 115
ui_color serverbrowser_ping_color(int ping, bool bright);      // green, yellow, red; a row's grey when unknown
void serverbrowser_players_text(const server_entry& e, char* out, size_t size);  // "%i/%i", "-" when unknown
void serverbrowser_ping_text(int ping, char* out, size_t size);                  // "%ims", "?" when unknown
bool serverbrowser_url_allowed(const char* url);               // "http://" or "https://", no blanks or control bytes
// The widths of a row's cells (star, players, flag, name, map, mode, ping) in a
// panel body `width` wide: the header's five columns, the star cut from the
// first and the flag from the name, each `cell` wide.
void serverbrowser_row_widths(int width, int cell, int spacing, int out[7]);
void serverbrowser_header_widths(int width, int out[5]);
// A local map file read and checked without touching the game's map: false
// with the reason in `why` when it is empty, too large or not a whole
// 512 x 512 x 64 VXL map.
bool serverbrowser_read_map(const char* path, voxel_map& out, char* why, size_t why_size);

// ---- the screen (main thread) -------------------------------------------------------
void serverbrowser_init();
void serverbrowser_begin_fetches();      // the fetches of the last start-up, once (the first frame calls it)
void serverbrowser_layout(ui_context* ctx, int xres, int yres, float now);  // the kit part of a frame
void serverbrowser_render_2D(ui_context* ctx, float scalex, float scaley);  // layout, fetches
const texture* serverbrowser_images(int icon_id, bool* resize);
bool serverbrowser_refresh();            // init again unless a list request is in flight; false: ignored
bool serverbrowser_busy();               // a join, its lookup or its connect, or a fetch is under way: it moves on every frame
bool serverbrowser_open_url(const char* url);  // checks, logs a refusal, hands it to the opener
void serverbrowser_notice(const char* title, const char* text);  // a window for SERVERBROWSER_NOTICE_SECONDS from the next frame
const char* serverbrowser_address();     // the address box
void serverbrowser_set_address(const char* text);
bool serverbrowser_favourites_only();
void serverbrowser_fill_screen(hud& screen);  // the callbacks; loads the saved servers
// Joins a server ("vxw://host:port", with the name for the title and the
// recent list) or, when the address names an existing file, plays it: a demo
// (a name ending in ".demo") through the demo player main installs, anything
// else as a VXL map offline in first person at the map's centre. A join that
// fails stays in the browser with a window that says why ("Cannot join ...:
// No response").
void server_join(const char* address, const char* name);
// The same from a click or the command line: a file at once, a server after
// one frame of "Connecting to ...", the lookup of its host name (on a resolver
// helper) and the connect in steps, all while the frames go on and the window
// says where to. Ignored while a connect is under way.
void serverbrowser_join_later(const char* address, const char* name);
// Plays a demo file; false with the reason in `why` when it is refused.
using serverbrowser_demo_fn = bool (*)(const char* path, char* why, size_t why_size);
void serverbrowser_set_demo_player(serverbrowser_demo_fn play);

// The camera this module reads and changes; app/main hands it over at start-up.
void serverbrowser_attach_camera(camera_state& camera);
