#include "network/serverlist.h"

#include "core/dotted_quad.h"
#include "core/config.h"
#include "network/http.h"
#include "core/log.h"
#include "core/version.h"
#include "network/network.h"
#include "network/ping.h"

#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using json = nlohmann::json;


namespace {

// A string member, at most max_chars bytes of it; absent or not a string leaves "".
void take_text(const json& object, const char* key, char* dst, size_t size, size_t max_chars) {
    dst[0] = '\0';
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return;
    const std::string& s = it->get_ref<const std::string&>();
    size_t n = std::min({s.size(), max_chars, size - 1});
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// A string member that means nothing cut short (an address cut short names
// another host, which would be looked up, pinged and joined): one longer than
// fits reads as absent.
void take_whole_text(const json& object, const char* key, char* dst, size_t size) {
    take_text(object, key, dst, size, size - 1);
    if (dst[0] && object.find(key)->get_ref<const std::string&>().size() >= size)
        dst[0] = '\0';
}

// A number member truncated toward zero; absent, not a number or out of range
// of int saturates or gives 0 instead of an undefined conversion.
int take_int(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    double v = it->get<double>();
    if (!(v > static_cast<double>(INT_MIN)))
        return v != v ? 0 : INT_MIN;
    if (!(v < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(v);
}

float take_float(const json& object, const char* key, float lo, float hi) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0.0f;
    double v = it->get<double>();
    if (!(v >= lo))
        return lo;
    if (!(v <= hi))
        return hi;
    return static_cast<float>(v);
}

void take_common(const json& o, server_entry& e) {
    e.players_current = take_int(o, "players_current");
    e.players_max = take_int(o, "players_max");
    take_text(o, "name", e.name, sizeof e.name, SERVERLIST_NAME_SIZE - 1);
    take_text(o, "map", e.map, sizeof e.map, SERVERLIST_MAP_SIZE - 1);
    take_text(o, "game_mode", e.gamemode, sizeof e.gamemode, SERVERLIST_GAMEMODE_CHARS);
}

bool is_lan(const server_entry& e) { return std::strncmp(e.country, "LAN", sizeof e.country) == 0; }

int text_order(const char* a, const char* b, size_t size) { return std::strncmp(a, b, size); }

bool default_less(const server_entry& a, const server_entry& b) {
    bool la = is_lan(a), lb = is_lan(b);
    if (la != lb)
        return la;
    if (a.players_current != b.players_current)
        return a.players_current > b.players_current;
    if (a.ping != b.ping)
        return a.ping < b.ping;
    return text_order(a.name, b.name, sizeof a.name) < 0;
}

bool contains(const char* field, size_t size, const char* needle) {
    std::string_view hay(field, strnlen(field, size));
    return hay.find(needle) != std::string_view::npos;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The picture of a news item: Base64 -> PNG -> RGBA. A picture that cannot be
// read, or whose declared size is too large by itself or for what the news
// still has room for (`room`, pixels), leaves the item without one.
void take_picture(const json& o, news_item& item, long& room) {
    auto it = o.find("image");
    if (it == o.end() || !it->is_string())
        return;
    std::vector<uint8_t> png;
    if (!serverlist_base64_decode(it->get_ref<const std::string&>(), png)) {
        LOG_WARN("News picture is not Base64");
        return;
    }
    // The declared size is checked before decoding: a tiny file may claim
    // gigabytes of pixels.
    unsigned w = 0, h = 0;
    lodepng::State state;
    if (lodepng_inspect(&w, &h, &state, png.data(), png.size()) != 0 || w == 0 || h == 0) {
        LOG_WARN("News picture refused: not a PNG");
        return;
    }
    if (w > static_cast<unsigned>(SERVERLIST_PICTURE_MAX) || h > static_cast<unsigned>(SERVERLIST_PICTURE_MAX) ||
        static_cast<long>(w) * static_cast<long>(h) > SERVERLIST_PICTURE_PIXELS_MAX) {
        LOG_WARN("News picture refused (%u x %u): larger than %i pixels a side or %li pixels", w, h,
                 SERVERLIST_PICTURE_MAX, SERVERLIST_PICTURE_PIXELS_MAX);
        return;
    }
    if (static_cast<long>(w) * static_cast<long>(h) > room) {
        LOG_WARN("News picture refused (%u x %u): the news holds at most %li pixels", w, h, SERVERLIST_NEWS_PIXELS_MAX);
        return;
    }
    if (texture_decode_png(item.image, png))
        room -= static_cast<long>(w) * static_cast<long>(h);
}

struct fetches {
    std::unique_ptr<http_request> list;
    std::unique_ptr<http_request> version;
    std::unique_ptr<http_request> news;
    double list_retry_at = -1;  // >= 0: the list failed and waits until then
    double list_retry_delay = SERVERLIST_RETRY_SECONDS;  // the wait after the next failure
    std::string list_problem;   // the failure last logged; empty: the list was reached (or never asked)
    bool failed = false;        // a list fetch failed since the last start and none succeeded
    bool answered = false;      // a list arrived since the last start
    bool searched = false;      // the LAN search and saved pings were given since the last start
};
fetches fetch;

// Identifiers of the entries that stand for saved servers no list has named
// (guarded by serverlist_lock): they go when the server is no longer saved, and
// give way to a real entry of the same server.
std::vector<std::string> placeholders;
size_t left_out_count = 0;  // serverlist_lock: the list's entries past SERVERLIST_MAX_ENTRIES (serverlist_count tells)

bool same_id(const char* a, const char* b) { return std::strncmp(a, b, SERVERLIST_IDENTIFIER_SIZE) == 0; }

std::vector<server_entry>::iterator find_entry(std::vector<server_entry>& list, const char* identifier) {
    return std::find_if(list.begin(), list.end(), [&](const server_entry& e) { return same_id(e.identifier, identifier); });
}

// One server under two identifiers: the same text, or addresses that read as
// the same numeric host and port (a dotted and an integer form). Host names
// are not looked up here: this runs under the list's lock.
bool same_server(const char* a, const char* b) {
    if (same_id(a, b))
        return true;
    char ta[SERVERLIST_IDENTIFIER_SIZE], tb[SERVERLIST_IDENTIFIER_SIZE];
    std::snprintf(ta, sizeof ta, "%.*s", static_cast<int>(strnlen(a, sizeof ta - 1)), a);
    std::snprintf(tb, sizeof tb, "%.*s", static_cast<int>(strnlen(b, sizeof tb - 1)), b);
    network_address x, y;
    uint32_t hx = 0, hy = 0;
    return network_parse_address(ta, x) && network_parse_address(tb, y) && x.port == y.port &&
           dotted_quad_parse(x.host, hx) && dotted_quad_parse(y.host, hy) && hx == hy;
}

std::vector<server_entry>::iterator find_server(std::vector<server_entry>& list, const char* identifier) {
    return std::find_if(list.begin(), list.end(),
                        [&](const server_entry& e) { return same_server(e.identifier, identifier); });
}

std::string id_text(const server_entry& e) { return std::string(e.identifier, strnlen(e.identifier, sizeof e.identifier)); }

void drop_placeholder_locked(const char* identifier) {
    std::erase_if(placeholders, [&](const std::string& id) { return same_id(id.c_str(), identifier); });
}

// Adds the saved servers the list lacks (serverlist_lock held).
void merge_saved_locked() {
    for (const server_entry& s : serverlist_saved) {
        if (serverlist_entries.size() >= SERVERLIST_MAX_ENTRIES)
            break;
        if (find_entry(serverlist_entries, s.identifier) != serverlist_entries.end())
            continue;
        serverlist_entries.push_back(s);
        placeholders.push_back(id_text(s));
    }
}

std::string url_of(const char* host, const char* path) { return std::string("http://") + host + "/" + path; }

// One server may be listed under several identifiers (dotted and integer
// forms, a list entry and a saved one): the table holds each address once, and
// the other identifiers take the same answer (serverlist_add_or_ping).
std::vector<std::pair<std::string, std::string>> ping_aliases;  // (in the table, same address); serverlist_lock

// Servers named by host names go to the ping worker as they are: it has them
// looked up, off the frame.
void give_ping_jobs(const std::vector<server_entry>& entries) {
    std::unique_ptr<ping_table> table = ping_table_create();
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const server_entry& e : entries) {
        char id[SERVERLIST_IDENTIFIER_SIZE];
        std::memcpy(id, e.identifier, sizeof id);
        id[sizeof id - 1] = '\0';
        ping_key key;
        const ping_address kind = std::strstr(id, "vxw://") ? ping_key_of(id, key) : ping_address::NONE;
        if (kind == ping_address::NAME)
            names.emplace_back(id);
        if (kind != ping_address::NUMERIC)
            continue;
        if (const ping_target* known = ht_lookup(*table, key)) {
            if (std::strcmp(known->identifier, id) != 0)
                aliases.emplace_back(known->identifier, id);
            continue;
        }
        ping_table_put(*table, key, id);
    }
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        ping_aliases = std::move(aliases);
    }
    if (!ping_give_jobs(std::move(table), std::move(names), serverlist_ping_callbacks(), config_hosts.lan_broadcast))
        LOG_WARN("LAN broadcast address is not a dotted quad");
}

void read_list(const http_request& r) {
    std::vector<server_entry> entries;
    size_t left_out = 0;
    int total = serverlist_parse(std::string_view(r.body, static_cast<size_t>(r.body_length)), entries, &left_out);
    LOG_INFO("Server list: %zu servers, %i players", entries.size(), total);
    if (left_out)
        LOG_WARN("The server list names %zu servers more than the %zu the browser lists", left_out,
                 SERVERLIST_MAX_ENTRIES);
    serverlist_set(entries, left_out);
    // The saved servers are pinged with the public ones.
    for (const server_entry& s : serverlist_saved)
        if (find_entry(entries, s.identifier) == entries.end())
            entries.push_back(s);
    give_ping_jobs(entries);
    fetch.failed = false;
    fetch.answered = true;
    fetch.searched = true;
    fetch.list_retry_delay = SERVERLIST_RETRY_SECONDS;
    if (!fetch.list_problem.empty())
        LOG_INFO("The server list %s answers again", config_hosts.serverlist_host);
    fetch.list_problem.clear();
}

// Without a list the LAN and the saved servers are still worth asking. A
// machine without a network fails every time the same way: the line is
// written once, and again only when the reason changes.
void list_failed(double now, const std::string& why) {
    fetch.failed = true;
    fetch.list_retry_at = now + fetch.list_retry_delay;
    if (why != fetch.list_problem) {
        LOG_WARN("Could not fetch the server list from %s: %s (asking again after %.0f s, then less often)",
                 config_hosts.serverlist_host, why.c_str(), fetch.list_retry_delay);
        fetch.list_problem = why;
    }
    fetch.list_retry_delay = std::min(fetch.list_retry_delay * 2.0, static_cast<double>(SERVERLIST_RETRY_MAX_SECONDS));
    if (!fetch.searched) {
        fetch.searched = true;
        give_ping_jobs(serverlist_saved);
    }
}

void ask_for_list(double now) {
    std::string why;
    fetch.list = http_get(url_of(config_hosts.serverlist_host, SERVERLIST_LIST_PATH).c_str(), &why);
    if (!fetch.list)
        list_failed(now, why);
}

void read_news(const http_request& r) {
    std::vector<news_item> items;
    bool ok = serverlist_parse_news(std::string_view(r.body, static_cast<size_t>(r.body_length)), items);
    serverlist_news_clear();
    if (!ok)
        return;
    serverlist_news_upload(items);
    serverlist_news = std::move(items);
    serverlist_news_loaded = true;
}

}  // namespace

std::string_view serverlist_skip_bom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return text;
}

int serverlist_parse(std::string_view body, std::vector<server_entry>& out, size_t* left_out) {
    out.clear();
    if (left_out)
        *left_out = 0;
    json doc = json::parse(serverlist_skip_bom(body), nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return 0;
    long long total = 0;
    for (const json& o : doc) {
        if (!o.is_object())
            continue;
        if (out.size() >= SERVERLIST_MAX_ENTRIES) {
            if (left_out)
                ++*left_out;
            continue;
        }
        server_entry e{};
        take_common(o, e);
        e.ping = -1;
        take_whole_text(o, "identifier", e.identifier, sizeof e.identifier);
        take_text(o, "country", e.country, sizeof e.country, SERVERLIST_COUNTRY_SIZE - 1);
        // An unknown count ("-") adds nothing rather than taking players away.
        if (e.players_current > 0)
            total = std::min<long long>(total + e.players_current, INT_MAX);
        out.push_back(e);
    }
    return static_cast<int>(total);
}

bool serverlist_parse_lan(std::string_view datagram, uint32_t host, uint16_t port, int ping, server_entry& out) {
    json doc = json::parse(serverlist_skip_bom(datagram), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return false;
    server_entry e{};
    take_common(doc, e);
    std::memcpy(e.country, "LAN", 4);
    e.ping = ping;
    // The sender's address as the player reads and types one: dotted, its
    // bytes in network order whatever the order of this machine's integers
    // (so the same server from the list and from the LAN has one identifier).
    uint8_t octets[4];
    std::memcpy(octets, &host, 4);
    std::snprintf(e.identifier, sizeof e.identifier, "vxw://%u.%u.%u.%u:%u", octets[0], octets[1], octets[2], octets[3],
                  static_cast<unsigned>(port));
    out = e;
    return true;
}

bool serverlist_base64_decode(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        int v = base64_value(c);
        if (v < 0)
            return false;
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return true;
}

bool serverlist_parse_news(std::string_view body, std::vector<news_item>& out) {
    out.clear();
    // Objects of the document's array past the ones that can be shown, and
    // its elements that are no items, are read over without being kept: they
    // never take memory.
    size_t objects = 0, skipped = 0;
    json::parser_callback_t keep_shown = [&](int depth, json::parse_event_t event, json&) {
        if (depth != 1)
            return true;
        if (event == json::parse_event_t::array_start || event == json::parse_event_t::value)
            return false;
        if (event != json::parse_event_t::object_start)
            return true;
        if (objects < SERVERLIST_NEWS_MAX) {
            objects++;
            return true;
        }
        skipped++;
        return false;
    };
    json doc = json::parse(serverlist_skip_bom(body), keep_shown, false);
    if (doc.is_discarded() || !doc.is_array())
        return false;
    if (skipped)
        LOG_WARN("News: %zu items past the %zu that can be shown are left out", skipped, SERVERLIST_NEWS_MAX);
    long room = SERVERLIST_NEWS_PIXELS_MAX;
    for (const json& o : doc) {
        if (out.size() >= SERVERLIST_NEWS_MAX)
            break;
        if (!o.is_object())
            continue;
        news_item item{};
        take_text(o, "caption", item.caption, sizeof item.caption, SERVERLIST_CAPTION_SIZE - 1);
        take_text(o, "url", item.url, sizeof item.url, SERVERLIST_URL_SIZE - 1);
        item.tilesize = take_float(o, "tilesize", 0.0f, SERVERLIST_TILESIZE_MAX);
        item.color = take_int(o, "color");
        take_picture(o, item, room);
        out.push_back(std::move(item));
    }
    return true;
}

bool serverlist_version_newer(std::string_view body) {
    // The whole text is compared, but only its start is logged: it is a
    // server's text and may be long.
    LOG_INFO("newest game version: %.*s", static_cast<int>(std::min<size_t>(body.size(), 64)), body.data());
    LOG_INFO("current game version: %s", VERSION_NUMBER);
    return body != VERSION_NUMBER;
}

bool serverlist_is_placeholder(const server_entry& e) {
    return std::any_of(placeholders.begin(), placeholders.end(),
                       [&](const std::string& id) { return same_id(id.c_str(), e.identifier); });
}

serverlist_counts serverlist_count() {
    serverlist_counts c;
    long long players = 0;
    for (const server_entry& e : serverlist_entries) {
        // A saved server no list names is only a row to click until it answers.
        if (serverlist_is_placeholder(e)) {
            if (e.ping < 0)
                continue;
        } else {
            c.listed++;
        }
        c.servers++;
        if (e.players_current > 0)
            players += e.players_current;
    }
    c.players = static_cast<int>(std::min<long long>(players, INT_MAX));
    c.left_out = left_out_count;
    return c;
}

const server_entry* serverlist_find(const char* identifier) {
    auto it = find_entry(serverlist_entries, identifier);
    return it == serverlist_entries.end() ? nullptr : &*it;
}

void serverlist_sort(std::span<server_entry> entries, serverlist_order order) {
    auto by = [&](auto less) { std::sort(entries.begin(), entries.end(), less); };
    switch (order) {
    case serverlist_order::DEFAULT:
        by(default_less);
        break;
    case serverlist_order::PLAYERS:
        by([](const server_entry& a, const server_entry& b) { return a.players_current > b.players_current; });
        break;
    case serverlist_order::NAME:
        by([](const server_entry& a, const server_entry& b) { return text_order(a.name, b.name, sizeof a.name) < 0; });
        break;
    case serverlist_order::MAP:
        by([](const server_entry& a, const server_entry& b) { return text_order(a.map, b.map, sizeof a.map) < 0; });
        break;
    case serverlist_order::MODE:
        by([](const server_entry& a, const server_entry& b) {
            return text_order(a.gamemode, b.gamemode, sizeof a.gamemode) < 0;
        });
        break;
    case serverlist_order::PING:
        by([](const server_entry& a, const server_entry& b) { return a.ping < b.ping; });
        break;
    }
}

bool serverlist_matches(const server_entry& e, const char* filter) {
    if (!filter || !filter[0])
        return true;
    return contains(e.name, sizeof e.name, filter) || contains(e.identifier, sizeof e.identifier, filter) ||
           contains(e.map, sizeof e.map, filter) || contains(e.gamemode, sizeof e.gamemode, filter);
}

int serverlist_flag_icon(const char* country) {
    if (!country)
        return SERVERLIST_FLAG_UNKNOWN;
    std::string_view code(country, strnlen(country, SERVERLIST_COUNTRY_SIZE));
    const char* const* begin = SERVERLIST_COUNTRY_CODES;
    const char* const* end = begin + SERVERLIST_COUNTRY_COUNT;
    const char* const* it = std::lower_bound(begin, end, code, [](const char* a, std::string_view b) {
        return std::string_view(a) < b;
    });
    if (it == end || std::string_view(*it) != code)
        return SERVERLIST_FLAG_UNKNOWN;
    return SERVERLIST_FLAG_FIRST + static_cast<int>(it - begin);
}

void serverlist_set_saved(std::vector<server_entry> saved) {
    serverlist_saved = std::move(saved);
    std::lock_guard<std::mutex> guard(serverlist_lock);
    std::erase_if(serverlist_entries, [](const server_entry& e) {
        bool placeholder = std::any_of(placeholders.begin(), placeholders.end(),
                                       [&](const std::string& id) { return same_id(id.c_str(), e.identifier); });
        if (!placeholder)
            return false;
        return std::none_of(serverlist_saved.begin(), serverlist_saved.end(),
                            [&](const server_entry& s) { return same_id(s.identifier, e.identifier); });
    });
    std::erase_if(placeholders, [](const std::string& id) {
        return std::none_of(serverlist_saved.begin(), serverlist_saved.end(),
                            [&](const server_entry& s) { return same_id(s.identifier, id.c_str()); });
    });
    merge_saved_locked();
    serverlist_sort(serverlist_entries, serverlist_order::DEFAULT);
}

void serverlist_reset() {
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        serverlist_entries.clear();
        placeholders.clear();
        left_out_count = 0;
        merge_saved_locked();
        serverlist_sort(serverlist_entries, serverlist_order::DEFAULT);
    }
    serverlist_update_available = false;
}

void serverlist_set(std::vector<server_entry> entries, size_t left_out) {
    std::lock_guard<std::mutex> guard(serverlist_lock);
    // Servers that answered the LAN search before the list came in stay
    // listed, in the place of the list's row of the same server: the LAN's
    // answer is the fresher one.
    for (const server_entry& e : serverlist_entries) {
        // (A LAN answer that met a saved server's placeholder has already taken
        // the placeholder's place, so no placeholder is among these.)
        if (!is_lan(e))
            continue;
        auto same = find_server(entries, e.identifier);
        if (same != entries.end())
            *same = e;
        else if (entries.size() < SERVERLIST_MAX_ENTRIES)
            entries.push_back(e);
    }
    serverlist_entries = std::move(entries);
    placeholders.clear();
    merge_saved_locked();
    serverlist_sort(serverlist_entries, serverlist_order::DEFAULT);
    left_out_count = left_out;
}

void serverlist_add_or_ping(const server_entry* entry, double elapsed, const char* identifier) {
    std::lock_guard<std::mutex> guard(serverlist_lock);
    if (entry) {
        // A LAN answer is the server under whatever identifier the list gave it.
        auto it = is_lan(*entry) ? find_server(serverlist_entries, entry->identifier)
                                 : find_entry(serverlist_entries, entry->identifier);
        if (it != serverlist_entries.end()) {
            drop_placeholder_locked(it->identifier);
            *it = *entry;
        } else {
            if (serverlist_entries.size() >= SERVERLIST_MAX_ENTRIES)
                return;
            serverlist_entries.push_back(*entry);
        }
    } else {
        if (!identifier)
            return;
        const int ms = ping_ms(elapsed);
        auto set_ping = [&](const char* id) {
            auto it = find_entry(serverlist_entries, id);
            if (it != serverlist_entries.end())
                it->ping = ms;
        };
        set_ping(identifier);
        for (const auto& [known, alias] : ping_aliases)
            if (same_id(known.c_str(), identifier))
                set_ping(alias.c_str());
    }
    serverlist_sort(serverlist_entries, serverlist_order::DEFAULT);
}

namespace {

void pinged(double elapsed, const char* identifier) { serverlist_add_or_ping(nullptr, elapsed, identifier); }

bool lan_answer(std::string_view answer, uint32_t host, uint16_t port, int ms) {
    server_entry e;
    if (!serverlist_parse_lan(answer, host, port, ms, e))
        return false;
    LOG_INFO("LAN server %.31s at %s", e.name, e.identifier);
    serverlist_add_or_ping(&e, 0, nullptr);
    return true;
}

}  // namespace

ping_callbacks serverlist_ping_callbacks() {
    ping_callbacks callbacks;
    callbacks.pinged = pinged;
    callbacks.lan_answer = lan_answer;
    return callbacks;
}

void serverlist_fetch_start() {
    serverlist_fetch_stop();
    fetch.failed = false;
    fetch.answered = false;
    fetch.searched = false;
    fetch.list_retry_delay = SERVERLIST_RETRY_SECONDS;  // the player asked (or came back): soon again
    ask_for_list(http_clock());
    // The version and the news are extras: no line when they cannot be had.
    fetch.version = http_get(url_of(config_hosts.web_host, SERVERLIST_VERSION_PATH).c_str());
    if (!serverlist_news_loaded)
        fetch.news = http_get(url_of(config_hosts.web_host, SERVERLIST_NEWS_PATH).c_str());
}

bool serverlist_fetch_list_running() { return fetch.list != nullptr; }

bool serverlist_fetch_running() { return fetch.list || fetch.version || fetch.news; }

bool serverlist_fetch_failed() { return fetch.failed; }

bool serverlist_fetch_answered() { return fetch.answered; }

void serverlist_fetch_update(double now) {
    if (now < 0)
        now = http_clock();
    if (fetch.version) {
        int st = http_process(*fetch.version);
        if (st == HTTP_SUCCESS)
            serverlist_update_available = serverlist_version_newer(
                std::string_view(fetch.version->body, static_cast<size_t>(fetch.version->body_length)));
        if (st != HTTP_IN_PROGRESS)
            http_free(fetch.version);
    }
    if (fetch.news) {
        int st = http_process(*fetch.news);
        if (st == HTTP_SUCCESS)
            read_news(*fetch.news);
        if (st != HTTP_IN_PROGRESS)
            http_free(fetch.news);
    }
    if (fetch.list) {
        int st = http_process(*fetch.list);
        if (st == HTTP_SUCCESS)
            read_list(*fetch.list);
        else if (st == HTTP_FAILED)
            list_failed(now, fetch.list->error);
        if (st != HTTP_IN_PROGRESS)
            http_free(fetch.list);
    }
    // Waiting a moment before asking again keeps a host that refuses at once
    // from being asked every frame; only the list is asked again, so what the
    // player typed and what the LAN search found stay.
    if (!fetch.list && fetch.list_retry_at >= 0 && now >= fetch.list_retry_at) {
        fetch.list_retry_at = -1;
        ask_for_list(now);
    }
}

void serverlist_fetch_stop() {
    http_free(fetch.list);
    http_free(fetch.version);
    http_free(fetch.news);
    fetch.list_retry_at = -1;
    fetch.failed = false;
    fetch.answered = false;
}

void serverlist_news_upload(std::vector<news_item>& items) {
    for (news_item& item : items) {
        if (item.image.pixels.empty())
            continue;
        texture_resize_pow2(item.image, 0);
        texture_upload(item.image);
        texture_filter_linear(item.image.texture_id);
        // Drawn from the GL copy only.
        std::vector<uint8_t>().swap(item.image.pixels);
    }
}

void serverlist_news_clear() {
    for (news_item& item : serverlist_news)
        texture_destroy(item.image);
    serverlist_news.clear();
    serverlist_news_loaded = false;
}
