// The JSON a server sends us: the server list, the news and a LAN answer. The
// first byte picks the reader, the rest is the document. Every record that
// comes out must be whole: terminated texts, bounded counts and numbers, an
// identifier of our own making for LAN entries, and sortable by every order.
#include "core/log.h"
#include "network/serverlist.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Shared by the list and LAN cases. strnlen gives the full array size when it finds no zero, so a
// result equal to sizeof means an unterminated text. The game mode is held to its own character
// limit instead.
void check_entry(const server_entry& e) {
    if (strnlen(e.name, sizeof e.name) >= sizeof e.name || strnlen(e.map, sizeof e.map) >= sizeof e.map ||
        strnlen(e.gamemode, sizeof e.gamemode) > SERVERLIST_GAMEMODE_CHARS ||
        strnlen(e.identifier, sizeof e.identifier) >= sizeof e.identifier ||
        strnlen(e.country, sizeof e.country) >= sizeof e.country)
        abort();
    // The icon is either the unknown one or in a half-open range: FIRST + COUNT is already one too
    // far.
    int icon = serverlist_flag_icon(e.country);
    if (icon != SERVERLIST_FLAG_UNKNOWN && (icon < SERVERLIST_FLAG_FIRST ||
                                            icon >= SERVERLIST_FLAG_FIRST + SERVERLIST_COUNTRY_COUNT))
        abort();
    // The result is ignored: the call only runs the search over the entry's texts, after they have
    // passed the checks above.
    serverlist_matches(e, "a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        log_set_level(LOG_LEVEL_ERROR);
        return true;
    }();
    (void)quiet;
    // Without a first byte there is no reader to pick, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder picks the reader: a first byte of 49 gives 49 % 3 = 1, the news.
    switch (data[0] % 3) {
    case 0: {
        std::vector<server_entry> list;
        int total = serverlist_parse(text, list);
        if (list.size() > SERVERLIST_MAX_ENTRIES || total < 0)
            abort();
        for (const server_entry& e : list) {
            check_entry(e);
            if (e.ping != -1)
                abort();
        }
        // Each sort works on the order the previous one left, not on the parsed order.
        for (serverlist_order o : {serverlist_order::DEFAULT, serverlist_order::PLAYERS, serverlist_order::NAME,
                                   serverlist_order::MAP, serverlist_order::MODE, serverlist_order::PING})
            serverlist_sort(list, o);
        break;
    }
    case 1: {
        std::vector<news_item> items;
        serverlist_parse_news(text, items);
        if (items.size() > SERVERLIST_NEWS_MAX)
            abort();
        long pixels = 0;
        for (const news_item& n : items) {
            // The tile size test is a negated range so that NaN, which fails both comparisons,
            // aborts too. Pixels take four bytes each: a 2 x 3 picture must hold exactly 24.
            if (strnlen(n.caption, sizeof n.caption) >= sizeof n.caption ||
                strnlen(n.url, sizeof n.url) >= sizeof n.url ||
                !(n.tilesize >= 0.0f && n.tilesize <= SERVERLIST_TILESIZE_MAX) ||
                n.image.pixels.size() != size_t(n.image.width) * size_t(n.image.height) * 4 ||
                n.image.width > SERVERLIST_PICTURE_MAX || n.image.height > SERVERLIST_PICTURE_MAX ||
                long(n.image.width) * n.image.height > SERVERLIST_PICTURE_PIXELS_MAX)
                abort();
            pixels += long(n.image.width) * n.image.height;
        }
        // Pictures that each pass their own limit must also stay within one total for the whole
        // news list.
        if (pixels > SERVERLIST_NEWS_PIXELS_MAX)
            abort();
        break;
    }
    default: {
        server_entry e;
        if (serverlist_parse_lan(text, 0x0100007Fu, 32887, 5, e)) {
            check_entry(e);
            if (std::strncmp(e.identifier, "vxw://", 6) != 0 || std::strcmp(e.country, "LAN") != 0)
                abort();
        }
        break;
    }
    }
    return 0;
}
