#include "screens/serverbrowser.h"

#include "core/dotted_quad.h"
#include "view/camera.h"
#include "view/chunk.h"
#include "core/config.h"
#include "network/favourites.h"
#include "screens/hud.h"
#include "core/file.h"
#include "core/log.h"
#include "core/version.h"
#include "screens/menu.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "screens/ingame.h"
#include "network/ping.h"
#include "network/resolve.h"
#include "world/player.h"
#include "network/serverlist.h"
#include "view/texture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

namespace {

camera_state* g_camera = nullptr;  // the camera, handed over by serverbrowser_attach_camera

struct pending_action {
    enum kind_t : uint8_t { NONE, JOIN, STAR, SORT } kind = NONE;
    // The whole text of the address box or of a news link: an address cut
    // short could name another host.
    char identifier[SERVERBROWSER_JOIN_SIZE] = {};
    char name[SERVERLIST_NAME_SIZE] = {};
    serverlist_order order = serverlist_order::DEFAULT;
};

struct notice_state {
    char title[64] = {};
    char text[NETWORK_MESSAGE_SIZE] = {};
    bool fresh = false;  // its time starts with the next frame's clock
    float until = -1;
};

// A join waits for one frame that shows "Connecting to ...", and for the
// lookup of its host name; then its connect begins, in steps.
struct join_state {
    char address[SERVERBROWSER_JOIN_SIZE] = {};
    char name[SERVERLIST_NAME_SIZE] = {};
    bool queued = false;
    bool shown = false;  // its window has been drawn: the next frame connects
    // A server named by a host name: its lookup runs on a resolver helper
    // while the window shows, and the connect takes its answer.
    std::shared_ptr<resolve_replies> lookup;
    bool looked_up = false;
    network_resolved resolved;
};

// A join now: server_join's work, the host's lookup brought along when made.
void join_to(const char* address, const char* name, const network_resolved* resolved);
// The connect of a join begun in steps: the browser steps it every frame.
// A refusal in a connection's first phase re-enters the browser, whose start-up
// leaves this alone.
struct connect_job {
    char address[SERVERBROWSER_JOIN_SIZE] = {};
    char name[SERVERLIST_NAME_SIZE] = {};
    bool active = false;
};
connect_job g_connecting;
void join_begin(const join_state& join);
void join_failed(const char* address);
void join_succeeded(const char* address, const char* name);

// True once the join's address needs no more lookup: the connect may start.
// Frames go on meanwhile, however long the resolver takes.
bool join_looked_up(join_state& join) {
    if (join.looked_up)
        return true;
    network_address addr;
    uint32_t quad = 0;
    if (!network_parse_address(join.address, addr) || dotted_quad_parse(addr.host, quad))
        return true;  // nothing to look up (not an address: the connect says so)
    if (!join.lookup) {
        join.lookup = resolve_replies_create();
        resolve_ask(resolve_lane::HOSTS, addr.host, 0, join.lookup);
        return false;
    }
    resolve_answer answer;
    if (!channel_try_take(*join.lookup, answer))
        return false;
    join.resolved = network_resolved{answer.found, answer.host};
    join.looked_up = true;
    return true;
}

struct browser_state {
    char address[SERVERBROWSER_ADDRESS_SIZE] = {};
    join_state join;
    int favourites_only = 0;      // the "Favourites" toggle (the check box edits it in place)
    bool update_closed = false;   // "Close" in the update window, for this visit
    bool fetch_pending = false;   // start-up ran; the fetches start with the first frame shown
    pending_action pending;
    notice_state notice;
};

browser_state g;

int row_height(const ui_context* ctx) { return ctx->style.size.y + ctx->style.padding * 2; }

void copy_text(char* dst, size_t size, const char* src, size_t src_size) {
    size_t n = strnlen(src, std::min(size - 1, src_size));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void set_text_color(ui_context* ctx, ui_color c) { ctx->style.colors[UI_COLOR_TEXT] = c; }

// A centred window `w` x `h` units (yres / 600) wide and high, `top` units
// from the top, in front of "Main" every frame.
bool begin_dialog(ui_context* ctx, const char* title, float w, float h, float top, int xres, int yres) {
    float u = static_cast<float>(yres) / 600.0f;
    ui_rect r = {static_cast<int>((static_cast<float>(xres) - w * u) * 0.5f), static_cast<int>(top * u),
                 static_cast<int>(w * u), static_cast<int>(h * u)};
    ui_container* cnt = ui_get_container(ctx, title);
    cnt->rect = r;
    ui_bring_to_front(ctx, cnt);
    return ui_begin_window_ex(ctx, title, r, SERVERBROWSER_WINDOW_OPTIONS) != 0;
}

// ---- the tab row and the news ---------------------------------------------------------

static_assert(SERVERLIST_NEWS_MAX <= UI_MAX_WIDTHS, "the news is one row of kit columns");

void news_panel(ui_context* ctx, int yres) {
    int height = static_cast<int>(SERVERBROWSER_NEWS_HEIGHT * static_cast<float>(yres));
    int full = -1;
    ui_layout_row(ctx, 1, &full, height);
    ui_begin_panel(ctx, "News");
    int picture_h = std::max(1, static_cast<int>(static_cast<float>(height) -
                                                 SERVERBROWSER_NEWS_TEXT_LINES * static_cast<float>(ui_text_height(ctx))));
    int count = static_cast<int>(std::min(serverlist_news.size(), SERVERLIST_NEWS_MAX));
    int widths[UI_MAX_WIDTHS];
    int columns = std::min(count, UI_MAX_WIDTHS);
    for (int i = 0; i < columns; i++)
        widths[i] = std::max(1, static_cast<int>(static_cast<float>(picture_h) * serverlist_news[i].tilesize));
    ui_layout_row(ctx, columns, widths, 0);
    for (int i = 0; i < columns; i++) {
        const news_item& item = serverlist_news[static_cast<size_t>(i)];
        ui_layout_begin_column(ctx);
        ui_layout_row(ctx, 1, &widths[i], picture_h);
        if (ui_button_ex(ctx, nullptr, SERVERLIST_NEWS_ICON_FIRST + i, UI_OPT_NOFRAME) & UI_RES_SUBMIT) {
            if (std::strncmp(item.url, "vxw://", 6) == 0) {
                g.pending.kind = pending_action::JOIN;
                copy_text(g.pending.identifier, sizeof g.pending.identifier, item.url, sizeof item.url);
                copy_text(g.pending.name, sizeof g.pending.name, item.caption, sizeof item.caption);
            } else {
                serverbrowser_open_url(item.url);
            }
        }
        ui_layout_row(ctx, 1, &widths[i], 0);
        ui_color saved = ctx->style.colors[UI_COLOR_TEXT];
        set_text_color(ctx, ui_color_make(item.color & 0xFF, (item.color >> 8) & 0xFF, (item.color >> 16) & 0xFF, 255));
        ui_label(ctx, item.caption);
        set_text_color(ctx, saved);
        ui_layout_end_column(ctx);
    }
    ui_end_panel(ctx);
}

// ---- the address row -------------------------------------------------------------------

void address_row(ui_context* ctx) {
    const int box = ui_text_height(ctx) + ctx->style.padding;  // the check box of the toggle
    const int favourites = ui_text_width(ctx, "Favourites") + box + ctx->style.padding * 2;
    const int refresh = static_cast<int>(ui_text_width(ctx, "Refresh") * 1.6f);
    const int join = static_cast<int>(ui_text_width(ctx, "Join") * 2.0f);
    // The address box takes what the three others leave.
    const int widths[4] = {-(favourites + refresh + join + 3 * ctx->style.spacing), favourites, refresh, join};
    ui_layout_row(ctx, 4, widths, 0);
    static const char ADDRESS_ID[] = "address";
    ui_id id = ui_get_id(ctx, ADDRESS_ID, sizeof ADDRESS_ID - 1);
    const ui_rect box_rect = ui_layout_next(ctx);
    if (ui_textbox_raw(ctx, g.address, sizeof g.address, id, box_rect, 0) & UI_RES_SUBMIT) {
        g.pending.kind = pending_action::JOIN;
        copy_text(g.pending.identifier, sizeof g.pending.identifier, g.address, sizeof g.address);
        g.pending.name[0] = '\0';
    }
    // An empty box says what it is for: the filter and the address in one.
    if (!g.address[0] && ctx->focus != id) {
        set_text_color(ctx, serverbrowser_text_color(false));
        ui_draw_control_text(ctx, SERVERBROWSER_HINT, box_rect, UI_COLOR_TEXT, 0);
        set_text_color(ctx, MENU_TEXT);
    }
    ui_checkbox(ctx, "Favourites", &g.favourites_only);
    if (ui_button_ex(ctx, "Refresh", SERVERBROWSER_ICON_WAIT, UI_OPT_ALIGNRIGHT) & UI_RES_SUBMIT)
        serverbrowser_refresh();
    if (ui_button_ex(ctx, "Join", SERVERBROWSER_ICON_JOIN, UI_OPT_ALIGNRIGHT) & UI_RES_SUBMIT) {
        g.pending.kind = pending_action::JOIN;
        copy_text(g.pending.identifier, sizeof g.pending.identifier, g.address, sizeof g.address);
        g.pending.name[0] = '\0';
    }
}

// ---- the server panel -----------------------------------------------------------------------

// Each cell of a row is a frameless button; a click anywhere joins. Cells get
// their own identity so that equal texts in one row stay apart.
bool cell(ui_context* ctx, int index, const char* text, int icon, int opt) {
    ui_push_id(ctx, &index, sizeof index);
    bool clicked = (ui_button_ex(ctx, text, icon, opt) & UI_RES_SUBMIT) != 0;
    ui_pop_id(ctx);
    return clicked;
}

void server_row(ui_context* ctx, const server_entry& e, const int widths[7]) {
    const bool bright = serverbrowser_row_bright(e);
    const ui_color grey = serverbrowser_text_color(bright);
    char players[24], ping[24], name[SERVERLIST_NAME_SIZE], map[SERVERLIST_MAP_SIZE], mode[SERVERLIST_GAMEMODE_SIZE],
        country[SERVERLIST_COUNTRY_SIZE];
    serverbrowser_players_text(e, players, sizeof players);
    serverbrowser_ping_text(e.ping, ping, sizeof ping);
    copy_text(name, sizeof name, e.name, sizeof e.name);
    copy_text(map, sizeof map, e.map, sizeof e.map);
    copy_text(mode, sizeof mode, e.gamemode, sizeof e.gamemode);
    copy_text(country, sizeof country, e.country, sizeof e.country);
    char identifier[SERVERLIST_IDENTIFIER_SIZE];
    copy_text(identifier, sizeof identifier, e.identifier, sizeof e.identifier);

    ui_push_id(ctx, identifier, static_cast<int>(std::strlen(identifier)));
    ui_layout_row(ctx, 7, widths, 0);
    const bool starred = favourites_is_favourite(identifier);
    set_text_color(ctx, starred ? SERVERBROWSER_STAR_ON : grey);
    if (cell(ctx, 0, "*", 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME)) {
        g.pending.kind = pending_action::STAR;
        std::memcpy(g.pending.identifier, identifier, sizeof identifier);
        std::memcpy(g.pending.name, name, sizeof name);
    }
    bool join = false;
    set_text_color(ctx, grey);
    join |= cell(ctx, 1, players, 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME);
    join |= cell(ctx, 2, nullptr, serverlist_flag_icon(country), UI_OPT_NOFRAME);
    join |= cell(ctx, 3, name, 0, UI_OPT_NOFRAME);
    join |= cell(ctx, 4, map, 0, UI_OPT_NOFRAME);
    join |= cell(ctx, 5, mode, 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME);
    set_text_color(ctx, serverbrowser_ping_color(e.ping, bright));
    join |= cell(ctx, 6, ping, 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME);
    set_text_color(ctx, MENU_TEXT);
    ui_pop_id(ctx);
    if (join && g.pending.kind != pending_action::STAR) {
        g.pending.kind = pending_action::JOIN;
        std::memcpy(g.pending.identifier, identifier, sizeof identifier);
        std::memcpy(g.pending.name, name, sizeof name);
    }
}

void message_row(ui_context* ctx, const char* text, bool dim) {
    int full = -1;
    ui_layout_row(ctx, 1, &full, 0);
    if (dim)
        set_text_color(ctx, serverbrowser_text_color(false));
    ui_button_ex(ctx, text, 0, UI_OPT_ALIGNCENTER | UI_OPT_NOFRAME);
    set_text_color(ctx, MENU_TEXT);
}

// serverlist_lock held; `counts` are the frame's.
void server_rows(ui_context* ctx, const int widths[7], const serverlist_counts& counts) {
    const bool failed = serverlist_fetch_failed();
    if (g.favourites_only) {
        // The saved servers are always in the list (placeholders while no list names them).
        bool any = false;
        for (const favourites_server& s : favourites.favourites)
            if (const server_entry* e = serverlist_find(s.identifier); e && serverlist_matches(*e, g.address)) {
                server_row(ctx, *e, widths);
                any = true;
            }
        bool recent_header = false;
        for (const favourites_server& s : favourites.recent) {
            if (favourites_is_favourite(s.identifier))
                continue;
            const server_entry* e = serverlist_find(s.identifier);
            if (!e || !serverlist_matches(*e, g.address))
                continue;
            if (!recent_header) {
                message_row(ctx, "Recent", true);
                recent_header = true;
            }
            server_row(ctx, *e, widths);
            any = true;
        }
        if (!any)
            message_row(ctx, "No favourites or recent servers yet: * marks a favourite", true);
        return;
    }
    // Saved servers stand in the list from the start; until the list or the
    // LAN names a server, the rows say what the list is doing.
    if (counts.listed == 0) {
        const char* state = failed                       ? SERVERBROWSER_UNREACHABLE
                            : serverlist_fetch_answered() ? SERVERBROWSER_EMPTY
                                                          : SERVERBROWSER_FETCHING;
        message_row(ctx, state, false);
    }
    for (const server_entry& e : serverlist_entries)
        if (serverlist_matches(e, g.address))
            server_row(ctx, e, widths);
    if (counts.left_out > 0) {
        char text[128];
        std::snprintf(text, sizeof text, "... and %zu more servers the list names (the first %zu are shown)",
                      counts.left_out, SERVERLIST_MAX_ENTRIES);
        message_row(ctx, text, true);
    }
    if (failed && counts.listed > 0)
        message_row(ctx, SERVERBROWSER_UNREACHABLE, true);
}

void server_panel(ui_context* ctx, const serverlist_counts& counts) {
    int rest = -1;
    ui_layout_row(ctx, 1, &rest, -1);
    ui_begin_panel(ctx, "Servers");
    const int width = ui_get_layout(ctx)->body.w;
    int header[5];
    serverbrowser_header_widths(width, header);
    ui_layout_row(ctx, 5, header, 0);
    static const struct {
        const char* label;
        serverlist_order order;
    } HEADERS[5] = {{"Players", serverlist_order::PLAYERS}, {"Name", serverlist_order::NAME},
                    {"Map", serverlist_order::MAP},         {"Mode", serverlist_order::MODE},
                    {"Ping", serverlist_order::PING}};
    for (const auto& h : HEADERS)
        if (ui_button(ctx, h.label) & UI_RES_SUBMIT) {
            g.pending.kind = pending_action::SORT;
            g.pending.order = h.order;
        }
    int widths[7];
    serverbrowser_row_widths(width, row_height(ctx), ctx->style.spacing, widths);
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        server_rows(ctx, widths, counts);
    }
    ui_end_panel(ctx);
}

// ---- the windows in front -----------------------------------------------------------------------

void update_window(ui_context* ctx, int xres, int yres) {
    if (!serverlist_update_available || g.update_closed)
        return;
    if (!begin_dialog(ctx, "NEW CLIENT VERSION AVAILABLE!", 350, 200, 200, xres, yres))
        return;
    int full = -1;
    ui_layout_row(ctx, 1, &full, 0);
    char text[256];
    std::snprintf(text, sizeof text,
                  "Your game is outdated and should be updated immediately.\n\nThe newest version is on %s",
                  SERVERBROWSER_DOWNLOAD_PAGE);
    ui_text(ctx, text);
    const int buttons[2] = {ui_text_width(ctx, "Close") * 2, -1};
    ui_layout_row(ctx, 2, buttons, 0);
    if (ui_button(ctx, "Close") & UI_RES_SUBMIT)
        g.update_closed = true;
    if (ui_button(ctx, "Go to website") & UI_RES_SUBMIT)
        serverbrowser_open_url(SERVERBROWSER_DOWNLOAD_PAGE);
    ui_end_window(ctx);
}

void text_window(ui_context* ctx, const char* title, const char* label, const char* text, float w, float h, int xres,
                 int yres) {
    if (!begin_dialog(ctx, title, w, h, 250, xres, yres))
        return;
    int full = -1;
    ui_layout_row(ctx, 1, &full, 0);
    if (label)
        ui_text(ctx, label);  // as the text below it: flush left, no control padding
    ui_text(ctx, text);
    ui_end_window(ctx);
}

// ---- what a click asked for ------------------------------------------------------------------------

void carry_out(pending_action p) {
    switch (p.kind) {
    case pending_action::NONE:
        return;
    case pending_action::SORT: {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        serverlist_sort(serverlist_entries, p.order);
        return;
    }
    case pending_action::STAR:
        favourites_toggle(p.identifier, p.name);
        serverlist_set_saved(favourites_entries());
        return;
    case pending_action::JOIN:
        serverbrowser_join_later(p.identifier, p.name[0] ? p.name : nullptr);
        return;
    }
}

bool regular_file(const char* path) {
    std::error_code error;
    return std::filesystem::is_regular_file(fs_path(path), error);
}

serverbrowser_demo_fn g_demo_player = nullptr;

bool ends_with(const char* text, const char* end) {
    const size_t n = std::strlen(text), m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

void play_demo_file(const char* path) {
    char why[192] = "no demo player";
    if (g_demo_player && g_demo_player(path, why, sizeof why)) {
        serverlist_fetch_stop();
        return;
    }
    LOG_WARN("Demo %s refused: %s", path, why);
    char text[NETWORK_MESSAGE_SIZE];
    std::snprintf(text, sizeof text, "%.120s: %.120s.", path, why);
    serverbrowser_notice("Cannot play demo", text);
}

void join_map_file(const char* path) {
    voxel_map loaded;
    char why[160];
    if (!serverbrowser_read_map(path, loaded, why, sizeof why)) {
        LOG_WARN("Map file %s refused: %s", path, why);
        char text[NETWORK_MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "%.120s: %.80s. The current map is kept.", path, why);
        serverbrowser_notice("Cannot open map", text);
        return;
    }
    map_transfer_install(loaded);
    ingame_place_local();
    g_camera->mode = CAMERA_FIRST_PERSON;
    g_camera->pitch = CAMERA_PITCH_LEVEL;
    char title[192];
    std::snprintf(title, sizeof title, "Tessarock %s - %.127s", VERSION_NUMBER, path);
    window_title(title);
    LOG_INFO("Playing map file %s offline", path);
    serverlist_fetch_stop();
    hud_change(hud_screen::INGAME);
}

}  // namespace

// ---- pure pieces ---------------------------------------------------------------------------------

bool serverbrowser_row_bright(const server_entry& e) {
    return e.players_current > 0 && e.players_current < e.players_max;
}

ui_color serverbrowser_text_color(bool bright) {
    int v = bright ? SERVERBROWSER_GREY_BRIGHT : SERVERBROWSER_GREY_DIM;
    return ui_color_make(v, v, v, 255);
}

ui_color serverbrowser_ping_color(int ping, bool bright) {
    // "?" is not a fast answer: it keeps the row's grey rather than green.
    if (ping < 0)
        return serverbrowser_text_color(bright);
    int lit = bright ? SERVERBROWSER_LIT_BRIGHT : SERVERBROWSER_LIT_DIM;
    if (ping < SERVERBROWSER_PING_GOOD)
        return ui_color_make(0, lit, 0, 255);
    if (ping >= SERVERBROWSER_PING_BAD)
        return ui_color_make(lit, 0, 0, 255);
    return ui_color_make(lit, lit, 0, 255);
}

void serverbrowser_players_text(const server_entry& e, char* out, size_t size) {
    if (e.players_current < 0)
        std::snprintf(out, size, "-");
    else
        std::snprintf(out, size, "%i/%i", e.players_current, e.players_max);
}

void serverbrowser_ping_text(int ping, char* out, size_t size) {
    if (ping < 0)
        std::snprintf(out, size, "?");
    else
        std::snprintf(out, size, "%ims", ping);
}

bool serverbrowser_url_allowed(const char* url) {
    if (!url)
        return false;
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)
        return false;
    // A valid address has neither; the opener hands the text on to other programs.
    for (const char* p = url; *p; p++)
        if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F)
            return false;
    return true;
}

void serverbrowser_header_widths(int width, int out[5]) {
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<int>(static_cast<float>(width) * SERVERBROWSER_COLUMNS[i]);
    out[4] = -1;
}

void serverbrowser_row_widths(int width, int cell, int spacing, int out[7]) {
    int header[5];
    serverbrowser_header_widths(width, header);
    out[0] = cell;
    out[1] = std::max(1, header[0] - cell - spacing);
    out[2] = cell;
    out[3] = std::max(1, header[1] - cell - spacing);
    out[4] = header[2];
    out[5] = header[3];
    out[6] = -1;
}

bool serverbrowser_read_map(const char* path, voxel_map& out, char* why, size_t why_size) {
    auto refuse = [&](const char* reason) {
        std::snprintf(why, why_size, "%s", reason);
        return false;
    };
    std::vector<uint8_t> bytes;
    // No whole map is longer than MAP_TRANSFER_OUTPUT_MAX; a bigger file is not one.
    const file_read_result read = file_read(path, MAP_TRANSFER_OUTPUT_MAX, bytes);
    if (read == file_read_result::TOO_LARGE)
        return refuse("it is too large to be a VXL map");
    if (read != file_read_result::OK)
        return refuse("it cannot be read");
    // No bytes at all would make the flat floor of an empty map.
    if (bytes.empty())
        return refuse("it is empty");
    if (!map_create(&out, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, bytes.data(), bytes.size())) {
        map_free(&out);
        return refuse("it is not a 512 x 512 x 64 VXL map");
    }
    return true;
}

// ---- the screen ---------------------------------------------------------------------------------------

bool serverbrowser_spawn_opener(const char* url) {
    if (!process_open_url(url)) {
        LOG_WARN("Could not start the system's opener of web addresses");
        return false;
    }
    return true;
}

bool serverbrowser_open_url(const char* url) {
    if (!serverbrowser_url_allowed(url)) {
        LOG_WARN("Link refused (only http:// and https:// are opened): %.128s", url ? url : "");
        return false;
    }
    LOG_INFO("Opening %.128s", url);
    return serverbrowser_url_opener && serverbrowser_url_opener(url);
}

void serverbrowser_notice(const char* title, const char* text) {
    std::snprintf(g.notice.title, sizeof g.notice.title, "%s", title);
    std::snprintf(g.notice.text, sizeof g.notice.text, "%s", text);
    g.notice.fresh = true;
}

const char* serverbrowser_address() { return g.address; }

void serverbrowser_set_address(const char* text) { std::snprintf(g.address, sizeof g.address, "%s", text ? text : ""); }

bool serverbrowser_favourites_only() { return g.favourites_only != 0; }

void serverbrowser_init() {
    ping_clear_queues();
    if (network_connected && !network_connecting())
        network_disconnect();
    window_title(WINDOW_TITLE);
    if (window_cursor_captured())
        window_cursor_capture(false);
    serverlist_reset();  // count, player total and update flag to 0 (the saved servers stay listed)
    // Started when the browser is first drawn: a command-line address leaves
    // the browser before that, and then asks no list host (and waits on no
    // name lookup) at all.
    g.fetch_pending = true;
    g.address[0] = '\0';
    g.update_closed = false;
    g.pending = pending_action{};
    g.join = join_state{};
    g.notice = notice_state{};  // a new visit starts without the last one's notice
}

bool serverbrowser_busy() { return g.join.queued || g_connecting.active || serverlist_fetch_running(); }

bool serverbrowser_refresh() {
    if (serverlist_fetch_list_running())
        return false;
    serverbrowser_init();
    return true;
}

void serverbrowser_layout(ui_context* ctx, int xres, int yres, float now) {
    g.pending = pending_action{};
    if (g_connecting.active) {
        const network_connect_status status = network_connect_step();
        if (status != network_connect_status::IN_PROGRESS) {
            const connect_job done = g_connecting;
            g_connecting = connect_job{};
            if (status == network_connect_status::CONNECTED)
                join_succeeded(done.address, done.name[0] ? done.name : nullptr);
            else
                join_failed(done.address);
            if (!hud_showing(hud_screen::SERVERLIST))
                return;
        }
    }
    if (g.join.queued && g.join.shown && join_looked_up(g.join)) {
        // The last frame said where to: the connect begins, in steps.
        join_state join = g.join;
        g.join = join_state{};
        join_begin(join);
        if (!hud_showing(hud_screen::SERVERLIST))
            return;
    }
    char right[64];
    serverlist_counts counts;  // the frame's, for the title and the rows
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        counts = serverlist_count();
        if (counts.servers < 1)
            std::snprintf(right, sizeof right, "No servers");
        else
            std::snprintf(right, sizeof right, "%i players on %i servers", counts.players, counts.servers);
    }
    if (menu_begin(ctx, menu_tab::SERVERS, right, xres, yres)) {
        if (serverlist_news_loaded && settings.show_news && !serverlist_news.empty())
            news_panel(ctx, yres);
        address_row(ctx);
        server_panel(ctx, counts);
        menu_end(ctx);
    }
    update_window(ctx, xres, yres);
    if (network_message_visible(now))
        text_window(ctx, "Disconnected from server", "Reason:", network_screen_message.text, 300, 100, xres, yres);
    if (g.notice.fresh) {
        g.notice.fresh = false;
        g.notice.until = now + SERVERBROWSER_NOTICE_SECONDS;
    }
    if (g.join.queued || g_connecting.active) {
        char text[NETWORK_MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "Connecting to %.200s ...", g.join.queued ? g.join.address : g_connecting.address);
        text_window(ctx, "Connecting", nullptr, text, SERVERBROWSER_NOTICE_W, SERVERBROWSER_NOTICE_H, xres, yres);
        g.join.shown = g.join.queued;
    } else if (now < g.notice.until) {
        text_window(ctx, g.notice.title, nullptr, g.notice.text, SERVERBROWSER_NOTICE_W, SERVERBROWSER_NOTICE_H, xres,
                    yres);
    }
    // A tab click has already changed the screen; what else was clicked is done
    // now, with the list unlocked and the kit windows closed.
    if (hud_showing(hud_screen::SERVERLIST))
        carry_out(g.pending);
    g.pending = pending_action{};
}

void serverbrowser_begin_fetches() {
    // A join from the command line leaves the browser before any list host
    // is asked (or any name looked up); one that fails starts the fetches then.
    if (!g.fetch_pending || g.join.queued || g_connecting.active)
        return;
    g.fetch_pending = false;
    serverlist_fetch_start();
}

void serverbrowser_render_2D(ui_context* ctx, float scalex, float scaley) {
    (void)scalex;
    (void)scaley;
    serverbrowser_begin_fetches();
    serverbrowser_layout(ctx, settings.xres, settings.yres, window_time());
    if (hud_showing(hud_screen::SERVERLIST))
        serverlist_fetch_update();
}

const texture* serverbrowser_images(int icon_id, bool* resize) {
    *resize = false;
    switch (icon_id) {
    case SERVERBROWSER_ICON_JOIN:
        *resize = true;
        return &texture_get(texture_id::UI_JOIN);
    case SERVERBROWSER_ICON_WAIT:
        *resize = true;
        return &texture_get(texture_id::UI_WAIT);
    default:
        break;
    }
    int n = icon_id - SERVERLIST_NEWS_ICON_FIRST;
    if (n >= 0 && static_cast<size_t>(n) < serverlist_news.size() && serverlist_news[static_cast<size_t>(n)].image.texture_id)
        return &serverlist_news[static_cast<size_t>(n)].image;
    return menu_images(icon_id, resize);
}

void server_join(const char* address, const char* name) { join_to(address, name, nullptr); }

namespace {

void join_title(const char* name) {
    char title[192];
    if (name && name[0])
        std::snprintf(title, sizeof title, "Tessarock %s - %s", VERSION_NUMBER, name);
    else
        std::snprintf(title, sizeof title, "%s", WINDOW_TITLE);
    window_title(title);
}

void join_to(const char* address, const char* name, const network_resolved* resolved) {
    if (!address || !address[0])
        return;
    if (regular_file(address)) {
        if (ends_with(address, ".demo"))
            play_demo_file(address);
        else
            join_map_file(address);
        return;
    }
    join_title(name);
    if (network_connect(address, resolved))
        join_succeeded(address, name);
    else
        join_failed(address);
}

void join_begin(const join_state& join) {
    const char* name = join.name[0] ? join.name : nullptr;
    if (regular_file(join.address)) {
        join_to(join.address, name, nullptr);
        return;
    }
    join_title(name);
    if (!network_connect_begin(join.address, join.looked_up ? &join.resolved : nullptr)) {
        join_failed(join.address);
        return;
    }
    g_connecting = connect_job{};
    copy_text(g_connecting.address, sizeof g_connecting.address, join.address, sizeof join.address);
    copy_text(g_connecting.name, sizeof g_connecting.name, join.name, sizeof join.name);
    g_connecting.active = true;
}

void join_failed(const char* address) {
    window_title(WINDOW_TITLE);
    // One window says why, whatever went wrong (the attempt's own "No
    // response" or refusal stands in it, so the disconnect window stays shut).
    char text[NETWORK_MESSAGE_SIZE];
    if (!std::strstr(address, "vxw://")) {
        std::snprintf(text, sizeof text, "%.100s is neither a server address (vxw://host:port) nor a map file.",
                      address);
    } else {
        const char* reason = network_connect_problem;
        if (network_connect_result == network_connect_outcome::SILENT)
            reason = "No response";
        else if (network_connect_result == network_connect_outcome::REFUSED)
            reason = network_screen_message.text;
        std::snprintf(text, sizeof text, "Cannot join %.120s: %.120s", address, reason);
    }
    network_message_hide();
    LOG_WARN("%s", text);
    serverbrowser_notice("Cannot join", text);
}

void join_succeeded(const char* address, const char* name) {
    LOG_INFO("Connection to %s successful", address);
    favourites_add_recent(address, name);
    serverlist_set_saved(favourites_entries());
    serverlist_fetch_stop();
    hud_change(hud_screen::INGAME);
}

}  // namespace

void serverbrowser_set_demo_player(serverbrowser_demo_fn play) { g_demo_player = play; }

void serverbrowser_join_later(const char* address, const char* name) {
    // One join at a time: what is clicked while a connect is under way (the
    // second click of a double click on a row) changes nothing.
    if (!address || !address[0] || g_connecting.active)
        return;
    // A map file opens at once: only a connect keeps the frames waiting.
    if (regular_file(address)) {
        server_join(address, name);
        return;
    }
    g.join = join_state{};
    copy_text(g.join.address, sizeof g.join.address, address, SERVERBROWSER_JOIN_SIZE);
    if (name)
        copy_text(g.join.name, sizeof g.join.name, name, SERVERLIST_NAME_SIZE);
    g.join.queued = true;
}

void serverbrowser_fill_screen(hud& screen) {
    favourites_load();
    serverlist_set_saved(favourites_entries());
    screen.init = serverbrowser_init;
    screen.render_2D = serverbrowser_render_2D;
    screen.ui_images = serverbrowser_images;
}

void serverbrowser_attach_camera(camera_state& camera) { g_camera = &camera; }
